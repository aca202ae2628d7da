#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QCoro/QCoroTask>
#include <memory>

#include "app/store/MediaService.h"

class QAudioSink;
class QBuffer;
class QTimer;

namespace qn::ui {

// The recordings that play, one player per audio block, shared by the whole process.
// Rows of the card editor come and go with the card shown; the sound goes on, and a
// row built again for the same block shows it playing. The end of a playback is found
// by polling the player (ui::timings().playbackPollMs); a poll only ever resets the
// player it watches, so a quick Stop and Play is never undone by the earlier watch.
class AudioPlayback : public QObject {
    Q_OBJECT
public:
    // The process's instance (a child of the application object).
    static AudioPlayback& shared();

    bool isPlaying(const QString& blockID) const;

    // Looks up the artifact and reads its WAV file off the main thread, then plays it.
    // Returns false when there is nothing to play (no artifact row); throws the reader's
    // error (qn::Error) when the file is missing or not a WAV file it can read. A block
    // that already plays, or whose file is being read, is left alone.
    QCoro::Task<bool> play(QString blockID, MediaService::ArtifactReader readArtifact, QString artifactID);
    // Stops the block's playback at once (nothing when it does not play).
    void stop(const QString& blockID);
    // Stops everything (the application's end).
    void stopAll();

Q_SIGNALS:
    // A block's playback started or ended.
    void playingChanged(const QString& blockID);

private:
    explicit AudioPlayback(QObject* parent);
    struct Player {
        QAudioSink* sink = nullptr;
        QBuffer* buffer = nullptr;
        QTimer* poll = nullptr;
        quint64 serial = 0;
    };
    void finish(const QString& blockID, quint64 serial);
    void release(Player& player);

    QHash<QString, Player> players_;
    QHash<QString, bool> loading_;
    quint64 nextSerial_ = 1;
};

}  // namespace qn::ui
