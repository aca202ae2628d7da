/*
 * Plays the recordings of audio blocks, keyed by block id. play() reads and converts the WAV file
 * in the background, then builds a sink, a buffer and a polling timer and files them in players_.
 * An ended sound and an explicit stop both go through finish(), which removes the entry, releases
 * its objects and reports the change. A serial number ties each poll to the player it was made
 * for.
 */
#include "ui/blocks/AudioPlayback.h"

#include <QApplication>
#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QMediaDevices>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "audio/WavFile.h"
#include "core/Background.h"
#include "ui/Timings.h"

namespace qn::ui {

namespace {

struct Pcm {
    QByteArray bytes;  // 16-bit signed mono
    int rate = 0;
};

// Reads the artifact's WAV file as 16-bit mono at its own rate (worker thread).
std::optional<Pcm> readRecording(const MediaService::ArtifactReader& readArtifact, const QString& artifactID) {
    std::optional<ArtifactRecord> record;
    try {
        record = readArtifact(artifactID);
    } catch (const std::exception&) {
        // Only the lookup is forgiven this way. Errors from opening or decoding the file below are
        // not caught and reach the caller of play().
        return std::nullopt;  // a failed lookup counts as no recording
    }
    if (!record) return std::nullopt;
    const WavFile file = WavFile::open(record->blobPath);
    const int rate = int(file.format().sampleRate);
    const std::vector<float> samples = file.readMono(rate);
    Pcm pcm;
    pcm.rate = rate;
    // Two bytes for each 16-bit sample.
    pcm.bytes.resize(qsizetype(samples.size() * 2));
    auto* out = reinterpret_cast<qint16*>(pcm.bytes.data());
    for (size_t i = 0; i < samples.size(); ++i) {
        // Clamping first keeps louder samples from overflowing 16 bits: 1.5 becomes 1.0 and is
        // stored as 32767, and -1.0 as -32767.
        const float s = std::clamp(samples[i], -1.0f, 1.0f);
        out[i] = qint16(std::lrint(s * 32767.0f));
    }
    return pcm;
}

}  // namespace

AudioPlayback& AudioPlayback::shared() {
    // The application object owns the instance. When it deletes it the QPointer turns null, so a
    // later call makes a new one instead of returning a dangling reference.
    static QPointer<AudioPlayback> instance;
    if (!instance) instance = new AudioPlayback(QCoreApplication::instance());
    return *instance;
}

AudioPlayback::AudioPlayback(QObject* parent) : QObject(parent) {}

bool AudioPlayback::isPlaying(const QString& blockID) const { return players_.contains(blockID); }

QCoro::Task<bool> AudioPlayback::play(QString blockID, MediaService::ArtifactReader readArtifact, QString artifactID) {
    // loading_ covers the time between the click and the entry in players_; without it a second
    // click during the read would start the same sound twice.
    if (players_.contains(blockID) || loading_.value(blockID)) co_return true;
    loading_.insert(blockID, true);
    QPointer<AudioPlayback> self(this);
    std::optional<Pcm> pcm;
    try {
        auto task = inBackground([readArtifact, artifactID] { return readRecording(readArtifact, artifactID); });
        pcm = co_await std::move(task);
    } catch (...) {
        // The mark has to go on failure too, or the block could never be played again.
        if (self) loading_.remove(blockID);
        throw;
    }
    if (!self) co_return false;
    loading_.remove(blockID);
    if (!pcm) co_return false;

    QAudioFormat format;
    format.setSampleRate(pcm->rate);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    Player player;
    player.serial = nextSerial_++;
    player.buffer = new QBuffer(this);
    player.buffer->setData(pcm->bytes);
    player.buffer->open(QIODevice::ReadOnly);
    player.sink = new QAudioSink(QMediaDevices::defaultAudioOutput(), format, this);
    player.poll = new QTimer(this);
    player.poll->setInterval(timings().playbackPollMs);
    const quint64 serial = player.serial;
    connect(player.poll, &QTimer::timeout, this, [this, blockID, serial] {
        const auto it = players_.constFind(blockID);
        if (it == players_.constEnd() || it->serial != serial) return;
        const QAudio::State state = it->sink->state();
        if (state == QAudio::IdleState || state == QAudio::StoppedState) finish(blockID, serial);
    });
    // The sink pulls from the buffer while it plays, so the buffer must stay alive and open until
    // the sink is stopped.
    player.sink->start(player.buffer);
    // Entered before the signal, so that a listener asking isPlaying() already gets true.
    players_.insert(blockID, player);
    player.poll->start();
    Q_EMIT playingChanged(blockID);
    co_return true;
}

void AudioPlayback::release(Player& player) {
    // finish() can be running inside this timer's own timeout, so the timer is deleted later and
    // not on the spot.
    if (player.poll) player.poll->deleteLater();
    if (player.sink) {
        player.sink->stop();
        player.sink->deleteLater();
    }
    if (player.buffer) player.buffer->deleteLater();
    player = Player{};
}

void AudioPlayback::finish(const QString& blockID, quint64 serial) {
    auto it = players_.find(blockID);
    if (it == players_.end() || it->serial != serial) return;
    // The entry is copied and erased before the signal goes out, so listeners find the block no
    // longer playing.
    Player player = *it;
    players_.erase(it);
    release(player);
    Q_EMIT playingChanged(blockID);
}

void AudioPlayback::stop(const QString& blockID) {
    const auto it = players_.constFind(blockID);
    if (it == players_.constEnd()) return;
    finish(blockID, it->serial);
}

void AudioPlayback::stopAll() {
    // Works on a copy of the keys, because stop() erases from players_.
    const QStringList ids = players_.keys();
    for (const QString& id : ids) stop(id);
}

}  // namespace qn::ui
