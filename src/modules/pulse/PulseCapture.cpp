/*
 * Records application or output sound from a PulseAudio server as mono float samples over one
 * connection that libpulse serves on its own thread. connect() must succeed first;
 * startRecording() then either opens the default output's monitor or follows one program, whose
 * later playback streams are picked up by server events. The caller's methods and the libpulse
 * callbacks share the stream, the followed program's name and the loss callback. Blocking requests
 * sleep on the loop until a callback signals it, while code already on the loop's thread chains
 * requests instead. teardown() undoes everything, and connect() and the destructor both go through
 * it.
 */
#include <pulse/pulseaudio.h>

#include <QElapsedTimer>
#include <QThread>
#include <QtGlobal>
#include <cstring>
#include <optional>
#include <vector>

#include "modules/pulse/PulseModule.h"

namespace {

using qn::pulsemodule::PlaybackStream;

// A missing list or key gives an empty string, so a stream without a program name never equals a
// non-empty `waitingFor`.
QString prop(const pa_proplist* list, const char* key) {
    const char* v = list ? pa_proplist_gets(list, key) : nullptr;
    return v ? QString::fromUtf8(v) : QString();
}

class PulseCapture final : public qn::pulsemodule::Capture {
public:
    PulseCapture() = default;
    ~PulseCapture() override { teardown(); }
    PulseCapture(const PulseCapture&) = delete;
    PulseCapture& operator=(const PulseCapture&) = delete;

    // An early return leaves the loop or context in place; the next connect() or the destructor
    // releases them through teardown(). No lock is needed until pa_threaded_mainloop_start(),
    // because no other thread runs before it.
    bool connect(int timeoutMs) override {
        teardown();
        loop = pa_threaded_mainloop_new();
        if (!loop) return false;
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "orvex-note");
        context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop), "orvex-note", props);
        pa_proplist_free(props);
        if (!context) return false;
        pa_context_set_state_callback(context, onContextState, this);
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
        if (pa_threaded_mainloop_start(loop) < 0) return false;
        QElapsedTimer waited;
        waited.start();
        pa_threaded_mainloop_lock(loop);
        pa_context_state_t state = pa_context_get_state(context);
        // Polls every 5 ms instead of using pa_threaded_mainloop_wait(), which has no time limit.
        // The lock is released during the sleep, otherwise the loop's thread could not advance the
        // connection. A failed or terminated context ends the wait early.
        while (state != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(state) && waited.elapsed() < timeoutMs) {
            pa_threaded_mainloop_unlock(loop);
            QThread::msleep(5);
            pa_threaded_mainloop_lock(loop);
            state = pa_context_get_state(context);
        }
        pa_threaded_mainloop_unlock(loop);
        return state == PA_CONTEXT_READY;
    }

    QList<PlaybackStream> playbackStreams() override {
        QList<PlaybackStream> streams;
        if (!loop || !context) return streams;
        pa_threaded_mainloop_lock(loop);
        // listSinkInputs() needs the lock held here, since it sleeps in
        // pa_threaded_mainloop_wait(), which gives the lock up and takes it back.
        for (const SinkInput& input : listSinkInputs()) streams.append(input.info);
        pa_threaded_mainloop_unlock(loop);
        return streams;
    }

    // With a program that plays nothing yet this still succeeds: no stream is opened, the returned
    // text is empty, and onSubscription() opens one later. Only a stream that was tried and did
    // not become ready counts as a failure.
    QString startRecording(const QString& binary, double sampleRate,
                           qn::pulsemodule::SampleCallback onSamples, std::function<void()> onLost) override {
        if (!loop || !context) return QString::fromUtf8(pa_strerror(PA_ERR_CONNECTIONREFUSED));
        rate = sampleRate;
        sink = std::move(onSamples);
        pa_threaded_mainloop_lock(loop);
        lossCallback = std::move(onLost);
        bool failed = false;
        if (!binary.isEmpty()) {
            waitingFor = binary;
            // Subscribing comes before listing, so that a stream appearing between the two is
            // still announced. In the opposite order it would be in neither the list nor the
            // events.
            pa_context_set_subscribe_callback(context, onSubscription, this);
            waitFor(pa_context_subscribe(
                context, PA_SUBSCRIPTION_MASK_SINK_INPUT, [](pa_context*, int, void* self) { signal(self); }, this));
            for (const SinkInput& input : listSinkInputs()) {
                if (input.info.binary != binary) continue;
                // The monitor belongs to the sink the program plays on, which need not be the
                // default one. If that sink has gone meanwhile, nothing is opened and capture
                // stays waiting for the next stream.
                if (auto monitor = monitorOfSink(input.sink)) {
                    failed = !openStream(QByteArray::number(*monitor), input.index) || !waitUntilRecording();
                }
                // One stream is recorded at a time, so the first match in the list is taken and
                // further streams of the same program are ignored.
                break;
            }
        } else {
            failed = !openStream(QByteArrayLiteral("@DEFAULT_MONITOR@"), std::nullopt) || !waitUntilRecording();
        }
        // The error text is fetched before the lock is released, while the loop's thread cannot
        // change the context's last error.
        const QString failure = failed ? serverError() : QString();
        // Set even when no stream is open yet, so that losing the server while waiting for the
        // program is reported too.
        recording = !failed;
        pa_threaded_mainloop_unlock(loop);
        return failure;
    }

    void teardown() override {
        if (loop) {
            pa_threaded_mainloop_lock(loop);
            // Cleared first, together with the loss callback, so that the disconnect below is not
            // reported as a lost connection.
            recording = false;
            lossCallback = nullptr;
            dropStream();
            if (context) {
                pa_context_set_state_callback(context, nullptr, nullptr);
                pa_context_set_subscribe_callback(context, nullptr, nullptr);
                pa_context_disconnect(context);
                pa_context_unref(context);
                context = nullptr;
            }
            pa_threaded_mainloop_unlock(loop);
            // Must be called without the lock: it joins the loop's thread, which needs the lock to
            // finish its current turn. Freeing the loop comes last, once nothing runs on it.
            pa_threaded_mainloop_stop(loop);
            pa_threaded_mainloop_free(loop);
            loop = nullptr;
        } else if (context) {
            pa_context_unref(context);
            context = nullptr;
        }
        waitingFor.clear();
    }

private:
    // What is needed to record one playback stream: its own index to single it out, and its sink's
    // index to find the monitor source.
    struct SinkInput {
        uint32_t index;
        uint32_t sink;
        PlaybackStream info;
    };

    // Touched with the main loop's lock held (the loop's own thread holds it in callbacks).
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    // Null while nothing is recorded, which is also what lets onSubscription() open the next
    // stream.
    pa_stream* stream = nullptr;
    QString waitingFor;  // the chosen program, while capture follows one application
    double rate = 48000.0;
    // Called from onRead() on the loop's thread with the lock held, so a slow callback holds up
    // the whole connection.
    qn::pulsemodule::SampleCallback sink;
    bool recording = false;  // a recording is set up and not yet lost
    std::function<void()> lossCallback;

    // Wakes the thread sleeping in waitFor() or waitUntilRecording(). A callback these depend on
    // has to call it, or the sleeper stays asleep; extra signals do no harm, as both check their
    // condition again.
    static void signal(void* self) { pa_threaded_mainloop_signal(static_cast<PulseCapture*>(self)->loop, 0); }

    // Clearing `recording` before the call makes the loss callback run at most once per recording.
    // It runs on the loop's thread, so it must not call teardown() directly, which locks the loop
    // and joins that thread. The signal lets a waitFor() in progress notice that the context is no
    // longer ready.
    static void onContextState(pa_context* c, void* self) {
        auto* d = static_cast<PulseCapture*>(self);
        if (d->recording && !PA_CONTEXT_IS_GOOD(pa_context_get_state(c))) {
            d->recording = false;
            if (d->lossCallback) d->lossCallback();
        }
        signal(self);
    }

    // Callbacks are removed before disconnecting, so that late data or state changes of the old
    // stream cannot reach this object. Does nothing without a stream; the lock must be held.
    void dropStream() {
        if (!stream) return;
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        stream = nullptr;
    }

    // Blocks until the operation ends or the connection is lost, then releases it. Call it with
    // the lock held and never from a callback, as the loop's thread would be waiting for itself. A
    // null operation, meaning the request could not be made, returns at once and leaves the
    // caller's result empty.
    void waitFor(pa_operation* op) {
        if (!op) return;
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING && pa_context_get_state(context) == PA_CONTEXT_READY) {
            pa_threaded_mainloop_wait(loop);
        }
        pa_operation_unref(op);
    }

    static void onRead(pa_stream* s, size_t, void* self) {
        auto* d = static_cast<PulseCapture*>(self);
        while (pa_stream_readable_size(s) > 0) {
            const void* bytes = nullptr;
            size_t n = 0;
            // A size of zero means the buffer is empty, and then there is nothing to drop.
            if (pa_stream_peek(s, &bytes, &n) < 0 || n == 0) return;
            // A null pointer with a size above zero is a hole in the recording: it is passed over
            // without calling the sink, but still dropped below so that reading moves on. A sample
            // takes 4 bytes, so 16384 bytes hand over 4096 samples.
            if (bytes && n >= 4 && d->sink) d->sink(static_cast<const float*>(bytes), n / 4);
            pa_stream_drop(s);
        }
    }

    static void onStreamState(pa_stream* s, void* self) {
        auto* d = static_cast<PulseCapture*>(self);
        const pa_stream_state_t state = pa_stream_get_state(s);
        // A followed application closed its stream: wait for its next one.
        if (s == d->stream && !d->waitingFor.isEmpty() && !PA_STREAM_IS_GOOD(state)) d->dropStream();
        signal(self);
    }

    // Opens the record stream on `device` (a source name or index); for one
    // application, only its playback stream `sinkInput`.
    pa_stream* openStream(const QByteArray& device, std::optional<uint32_t> sinkInput) {
        // The server resamples and mixes down to this format; a fractional rate is truncated, so
        // 44100.5 asks for 44100.
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, uint32_t(rate), 1};
        pa_stream* s = pa_stream_new(context, "orvex-note application audio", &spec, nullptr);
        if (!s) return nullptr;
        // Has to precede the connect call. It narrows the sink's monitor to this one playback
        // stream, leaving out other programs on the same sink.
        if (sinkInput) pa_stream_set_monitor_stream(s, *sinkInput);
        pa_stream_set_read_callback(s, onRead, this);
        pa_stream_set_state_callback(s, onStreamState, this);
        pa_buffer_attr attr;
        // All bits set is the value by which libpulse fields ask for the server's default; only
        // the fragment size is then chosen. 4096 samples are 16384 bytes, about 85 ms at 48000 Hz.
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
        auto* d = static_cast<PulseCapture*>(self);
        if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT) return;
        if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) != PA_SUBSCRIPTION_EVENT_NEW) return;
        // A stream already being recorded is kept, and a new one of the same program is ignored.
        if (d->stream || d->waitingFor.isEmpty()) return;
        // This runs on the loop's thread and cannot wait, so the lookup is chained: the event
        // gives only an index, the first reply gives program and sink, the second gives the
        // monitor source to open.
        pa_operation* op = pa_context_get_sink_input_info(
            c, index,
            [](pa_context* ctx, const pa_sink_input_info* info, int eol, void* me) {
                auto* dd = static_cast<PulseCapture*>(me);
                if (eol || !info || dd->stream || prop(info->proplist, PA_PROP_APPLICATION_PROCESS_BINARY) != dd->waitingFor) {
                    return;
                }
                // Carries the stream's index to the second reply, which arrives after this
                // callback has returned; hence the heap.
                struct Pending {
                    PulseCapture* capture;
                    uint32_t sinkInput;
                };
                auto* pending = new Pending{dd, info->index};
                pa_operation* sinkOp = pa_context_get_sink_info_by_index(
                    ctx, info->sink,
                    [](pa_context*, const pa_sink_info* sinkInfo, int end, void* p) {
                        auto* pend = static_cast<Pending*>(p);
                        // The closing call, for the end of the list or an error, brings no sink
                        // and is where the request's data is freed.
                        if (end) {
                            delete pend;
                            return;
                        }
                        // Checked again because another event may have opened a stream between the
                        // two replies.
                        if (sinkInfo && !pend->capture->stream && !pend->capture->waitingFor.isEmpty()) {
                            pend->capture->openStream(QByteArray::number(sinkInfo->monitor_source), pend->sinkInput);
                        }
                    },
                    pending);
                if (sinkOp) {
                    // Gives up only this reference; the request goes on and its callback still
                    // runs.
                    pa_operation_unref(sinkOp);
                } else {
                    delete pending;
                }
            },
            d);
        if (op) pa_operation_unref(op);
    }

    // The callback runs once per stream and once more at the end. Its context can live on this
    // stack frame because waitFor() does not return while the operation runs on a ready
    // connection. Needs the lock.
    std::vector<SinkInput> listSinkInputs() {
        std::vector<SinkInput> out;
        struct Ctx {
            PulseCapture* capture;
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
                signal(c->capture);
            },
            &ctx));
        return out;
    }

    // Returns the index of the source that carries what the sink plays, or nothing when the sink
    // is unknown or the connection fails.
    std::optional<uint32_t> monitorOfSink(uint32_t sinkIndex) {
        struct Ctx {
            PulseCapture* capture;
            std::optional<uint32_t> monitor;
        } ctx{this, std::nullopt};
        waitFor(pa_context_get_sink_info_by_index(
            context, sinkIndex,
            [](pa_context*, const pa_sink_info* info, int eol, void* p) {
                auto* c = static_cast<Ctx*>(p);
                if (!eol && info) c->monitor = info->monitor_source;
                signal(c->capture);
            },
            &ctx));
        return ctx.monitor;
    }

    // Waits until the stream is recording; false (stream dropped) when it failed.
    bool waitUntilRecording() {
        while (stream && pa_stream_get_state(stream) == PA_STREAM_CREATING) pa_threaded_mainloop_wait(loop);
        // onStreamState() may already have dropped a followed stream that failed, so `stream` can
        // be null after the wait; that counts as a failure too.
        if (stream && pa_stream_get_state(stream) == PA_STREAM_READY) return true;
        dropStream();
        return false;
    }

    QString serverError() const {
        return QString::fromUtf8(pa_strerror(context ? pa_context_errno(context) : PA_ERR_CONNECTIONREFUSED));
    }
};

}  // namespace

// The caller owns the object and has to call connect() before it is of use.
extern "C" Q_DECL_EXPORT qn::pulsemodule::Capture* qn_pulse_new_capture() { return new PulseCapture(); }

// Checks the declared type against the definition.
[[maybe_unused]] static constexpr qn::pulsemodule::NewCaptureFunction kCheckNewCapture = &qn_pulse_new_capture;
