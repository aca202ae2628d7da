#include "audio/SystemAudioRecorder.h"

#include <pulse/pulseaudio.h>

#include <QCollator>
#include <QDateTime>
#include <QElapsedTimer>
#include <QSet>
#include <QThread>
#include <algorithm>
#include <cstring>
#include <mutex>

#include "blocks/Block.h"
#include "core/Background.h"
#include "core/Clock.h"

namespace qn {
namespace {

constexpr int kConnectTimeoutMs = 5000;

QString prop(const pa_proplist* list, const char* key) {
    const char* v = list ? pa_proplist_gets(list, key) : nullptr;
    return v ? QString::fromUtf8(v) : QString();
}

}  // namespace

struct SystemAudioRecorder::Impl {
    std::mutex operation;  // one start, stop or teardown at a time

    // Touched with the main loop's lock held (the loop's own thread holds it in callbacks).
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    QString waitingFor;  // the chosen program, while capture follows one application

    // Captured samples and the sink, guarded by `data`.
    std::mutex data;
    QList<float> samples;
    SampleSink sink;
    std::optional<QDateTime> startTime;

    void deliver(QList<float> chunk) {
        std::lock_guard lock(data);
        samples.append(chunk);
        if (sink) sink(chunk);
    }

    static void signal(void* self) { pa_threaded_mainloop_signal(static_cast<Impl*>(self)->loop, 0); }

    // Connects a fresh context; false when no server answers in time.
    bool connect() {
        loop = pa_threaded_mainloop_new();
        if (!loop) return false;
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "orvex-note");
        context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop), "orvex-note", props);
        pa_proplist_free(props);
        if (!context) return false;
        pa_context_set_state_callback(context, [](pa_context*, void* self) { signal(self); }, this);
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
        if (pa_threaded_mainloop_start(loop) < 0) return false;
        QElapsedTimer waited;
        waited.start();
        pa_threaded_mainloop_lock(loop);
        pa_context_state_t state = pa_context_get_state(context);
        while (state != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(state) && waited.elapsed() < kConnectTimeoutMs) {
            pa_threaded_mainloop_unlock(loop);
            QThread::msleep(5);
            pa_threaded_mainloop_lock(loop);
            state = pa_context_get_state(context);
        }
        pa_threaded_mainloop_unlock(loop);
        return state == PA_CONTEXT_READY;
    }

    // Ends the stream and the connection; safe in any state.
    void teardown() {
        if (loop) {
            pa_threaded_mainloop_lock(loop);
            dropStream();
            if (context) {
                pa_context_set_state_callback(context, nullptr, nullptr);
                pa_context_set_subscribe_callback(context, nullptr, nullptr);
                pa_context_disconnect(context);
                pa_context_unref(context);
                context = nullptr;
            }
            pa_threaded_mainloop_unlock(loop);
            pa_threaded_mainloop_stop(loop);
            pa_threaded_mainloop_free(loop);
            loop = nullptr;
        } else if (context) {
            pa_context_unref(context);
            context = nullptr;
        }
        waitingFor.clear();
    }

    void dropStream() {
        if (!stream) return;
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        stream = nullptr;
    }

    void waitFor(pa_operation* op) {
        if (!op) return;
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING &&
               pa_context_get_state(context) == PA_CONTEXT_READY) {
            pa_threaded_mainloop_wait(loop);
        }
        pa_operation_unref(op);
    }

    static void onRead(pa_stream* s, size_t, void* self) {
        auto* d = static_cast<Impl*>(self);
        while (pa_stream_readable_size(s) > 0) {
            const void* bytes = nullptr;
            size_t n = 0;
            if (pa_stream_peek(s, &bytes, &n) < 0 || n == 0) return;
            if (bytes && n >= 4) {
                QList<float> chunk(qsizetype(n / 4));
                std::memcpy(chunk.data(), bytes, size_t(chunk.size()) * 4);
                d->deliver(std::move(chunk));
            }
            pa_stream_drop(s);
        }
    }

    static void onStreamState(pa_stream* s, void* self) {
        auto* d = static_cast<Impl*>(self);
        const pa_stream_state_t state = pa_stream_get_state(s);
        // A followed application closed its stream: wait for its next one.
        if (s == d->stream && !d->waitingFor.isEmpty() && !PA_STREAM_IS_GOOD(state)) d->dropStream();
        signal(self);
    }

    // Opens the record stream on `device` (a source name or index); for one
    // application, only its playback stream `sinkInput`.
    pa_stream* openStream(const QByteArray& device, std::optional<uint32_t> sinkInput) {
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, uint32_t(sampleRate), 1};
        pa_stream* s = pa_stream_new(context, "orvex-note application audio", &spec, nullptr);
        if (!s) return nullptr;
        if (sinkInput) pa_stream_set_monitor_stream(s, *sinkInput);
        pa_stream_set_read_callback(s, onRead, this);
        pa_stream_set_state_callback(s, onStreamState, this);
        pa_buffer_attr attr;
        std::memset(&attr, 0xff, sizeof attr);
        attr.fragsize = 4096 * sizeof(float);
        if (pa_stream_connect_record(s, device.constData(), &attr, PA_STREAM_ADJUST_LATENCY) < 0) {
            pa_stream_unref(s);
            return nullptr;
        }
        stream = s;
        return s;
    }

    // Follows the chosen application: a playback stream of its program that appears
    // while nothing is recorded becomes the recorded one. Runs on the loop's thread.
    static void onSubscription(pa_context* c, pa_subscription_event_type_t type, uint32_t index, void* self) {
        auto* d = static_cast<Impl*>(self);
        if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT) return;
        if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) != PA_SUBSCRIPTION_EVENT_NEW) return;
        if (d->stream || d->waitingFor.isEmpty()) return;
        pa_operation* op = pa_context_get_sink_input_info(
            c, index,
            [](pa_context* ctx, const pa_sink_input_info* info, int eol, void* me) {
                auto* dd = static_cast<Impl*>(me);
                if (eol || !info || dd->stream || prop(info->proplist, PA_PROP_APPLICATION_PROCESS_BINARY) != dd->waitingFor) {
                    return;
                }
                struct Pending {
                    Impl* impl;
                    uint32_t sinkInput;
                };
                auto* pending = new Pending{dd, info->index};
                pa_operation* sinkOp = pa_context_get_sink_info_by_index(
                    ctx, info->sink,
                    [](pa_context*, const pa_sink_info* sink, int end, void* p) {
                        auto* pend = static_cast<Pending*>(p);
                        if (end) {
                            delete pend;
                            return;
                        }
                        if (sink && !pend->impl->stream && !pend->impl->waitingFor.isEmpty()) {
                            pend->impl->openStream(QByteArray::number(sink->monitor_source), pend->sinkInput);
                        }
                    },
                    pending);
                if (sinkOp) {
                    pa_operation_unref(sinkOp);
                } else {
                    delete pending;
                }
            },
            d);
        if (op) pa_operation_unref(op);
    }

    struct SinkInput {
        uint32_t index;
        uint32_t sink;
        PlaybackStreamInfo info;
    };

    std::vector<SinkInput> listSinkInputs() {
        std::vector<SinkInput> out;
        struct Ctx {
            Impl* impl;
            std::vector<SinkInput>* out;
        } ctx{this, &out};
        waitFor(pa_context_get_sink_input_info_list(
            context,
            [](pa_context*, const pa_sink_input_info* info, int eol, void* p) {
                auto* c = static_cast<Ctx*>(p);
                if (!eol && info) {
                    c->out->push_back({info->index, info->sink,
                                       {prop(info->proplist, PA_PROP_APPLICATION_PROCESS_ID),
                                        prop(info->proplist, PA_PROP_APPLICATION_NAME),
                                        prop(info->proplist, PA_PROP_APPLICATION_PROCESS_BINARY)}});
                }
                signal(c->impl);
            },
            &ctx));
        return out;
    }

    std::optional<uint32_t> monitorOfSink(uint32_t sinkIndex) {
        struct Ctx {
            Impl* impl;
            std::optional<uint32_t> monitor;
        } ctx{this, std::nullopt};
        waitFor(pa_context_get_sink_info_by_index(
            context, sinkIndex,
            [](pa_context*, const pa_sink_info* info, int eol, void* p) {
                auto* c = static_cast<Ctx*>(p);
                if (!eol && info) c->monitor = info->monitor_source;
                signal(c->impl);
            },
            &ctx));
        return ctx.monitor;
    }

    // Waits until the stream is recording; false (stream dropped) when it failed.
    bool waitUntilRecording() {
        while (stream && pa_stream_get_state(stream) == PA_STREAM_CREATING) pa_threaded_mainloop_wait(loop);
        if (stream && pa_stream_get_state(stream) == PA_STREAM_READY) return true;
        dropStream();
        return false;
    }

    QString serverError() const {
        return QStringLiteral("Could not record application audio: %1")
            .arg(QString::fromUtf8(pa_strerror(context ? pa_context_errno(context) : PA_ERR_CONNECTIONREFUSED)));
    }

    void start(const std::optional<AppAudioSource>& source) {
        std::lock_guard op(operation);
        {
            std::lock_guard lock(data);
            if (startTime) return;
        }
        teardown();
        if (!connect()) {
            teardown();
            throw SystemAudioError::permissionDenied();
        }
        {
            std::lock_guard lock(data);
            samples.clear();
        }
        pa_threaded_mainloop_lock(loop);
        QString failure;
        if (source && source->isSpecificApp) {
            waitingFor = source->id;
            pa_context_set_subscribe_callback(context, onSubscription, this);
            waitFor(pa_context_subscribe(
                context, PA_SUBSCRIPTION_MASK_SINK_INPUT, [](pa_context*, int, void* self) { signal(self); }, this));
            for (const SinkInput& input : listSinkInputs()) {
                if (input.info.binary != source->id) continue;
                if (auto monitor = monitorOfSink(input.sink)) {
                    if (!openStream(QByteArray::number(*monitor), input.index) || !waitUntilRecording()) {
                        failure = serverError();
                    }
                }
                break;
            }
        } else if (!openStream(QByteArrayLiteral("@DEFAULT_MONITOR@"), std::nullopt) || !waitUntilRecording()) {
            failure = serverError();
        }
        pa_threaded_mainloop_unlock(loop);
        if (!failure.isEmpty()) {
            teardown();
            throw Error(failure);
        }
        std::lock_guard lock(data);
        startTime = Clock::now();
    }

    AudioRecording stop() {
        std::lock_guard op(operation);
        {
            std::lock_guard lock(data);
            if (!startTime) throw SystemAudioError::notRecording();
        }
        teardown();
        std::lock_guard lock(data);
        AudioRecording out;
        out.duration = double(startTime->msecsTo(Clock::now())) / 1000.0;
        out.sampleRate = sampleRate;
        QList<float> taken;
        taken.swap(samples);
        startTime.reset();
        out.data = makeWAVData(taken, sampleRate, 1);
        return out;
    }
};

SystemAudioRecorder::SystemAudioRecorder() : impl_(std::make_shared<Impl>()) {}

SystemAudioRecorder::~SystemAudioRecorder() {
    std::lock_guard op(impl_->operation);
    impl_->teardown();
}

QList<AppAudioSource> SystemAudioRecorder::choicesFrom(const QList<PlaybackStreamInfo>& streams) {
    QList<AppAudioSource> apps;
    QSet<QString> seen;
    for (const PlaybackStreamInfo& s : streams) {
        if (s.name.isEmpty()) continue;
        const QString key = s.processID.isEmpty() ? s.binary + QLatin1Char('\n') + s.name : s.processID;
        if (seen.contains(key)) continue;
        seen.insert(key);
        apps.append({s.binary, s.name, true});
    }
    QCollator collator;  // the user's locale
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(apps.begin(), apps.end(),
                     [&](const AppAudioSource& a, const AppAudioSource& b) { return collator.compare(a.name, b.name) < 0; });
    apps.prepend(AppAudioSource::allApps());
    return apps;
}

QCoro::Task<QList<AppAudioSource>> SystemAudioRecorder::listApps() {
    auto work = [] {
        Impl d;
        if (!d.connect()) {
            d.teardown();
            throw SystemAudioError::permissionDenied();
        }
        pa_threaded_mainloop_lock(d.loop);
        QList<PlaybackStreamInfo> streams;
        for (const Impl::SinkInput& input : d.listSinkInputs()) streams.append(input.info);
        pa_threaded_mainloop_unlock(d.loop);
        d.teardown();
        return choicesFrom(streams);
    };
    co_return co_await inBackground(std::move(work));
}

QCoro::Task<void> SystemAudioRecorder::start(std::optional<AppAudioSource> source) {
    auto work = [impl = impl_, source = std::move(source)] { impl->start(source); };
    co_await inBackground(std::move(work));
}

QCoro::Task<AudioRecording> SystemAudioRecorder::stop() {
    auto work = [impl = impl_] { return impl->stop(); };
    co_return co_await inBackground(std::move(work));
}

void SystemAudioRecorder::setSampleSink(SampleSink sink) {
    std::lock_guard lock(impl_->data);
    impl_->sink = std::move(sink);
}

bool SystemAudioRecorder::isCapturing() const {
    std::lock_guard lock(impl_->data);
    return impl_->startTime.has_value();
}

SystemAudioCoordinator& SystemAudioCoordinator::shared() {
    static SystemAudioCoordinator coordinator;
    return coordinator;
}

QCoro::Task<void> SystemAudioCoordinator::start(AppAudioSource source) {
    auto recorder = std::make_unique<SystemAudioRecorder>();
    co_await recorder->start(std::move(source));
    recorder_ = std::move(recorder);  // the one held before ends with its stream
}

void SystemAudioCoordinator::setSampleSink(SampleSink sink) {
    if (recorder_) recorder_->setSampleSink(std::move(sink));
}

QCoro::Task<AudioRecording> SystemAudioCoordinator::stop() {
    if (!recorder_) throw AudioError::notRecording();
    SystemAudioRecorder* recorder = recorder_.get();
    AudioRecording out = co_await recorder->stop();
    if (recorder_.get() == recorder) recorder_.reset();
    co_return out;
}

}  // namespace qn
