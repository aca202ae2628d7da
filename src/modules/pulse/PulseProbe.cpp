/*
 * Asks the sound server, within a time limit, whether it answers and how many real capture sources
 * it has. It drives a plain libpulse main loop by hand on the calling thread, so no locking is
 * needed: the callbacks run inside the dispatch step and only set flags that the loop then reads.
 * The source list is requested once the context is ready, and its count is passed on only when the
 * list has ended.
 */
#include <pulse/pulseaudio.h>

#include <QtGlobal>
#include <algorithm>
#include <chrono>

#include "modules/pulse/PulseModule.h"

namespace {

// Shared by both callbacks and the loop; it lives on the query's stack, so the context must be
// released before the query returns.
struct ProbeState {
    bool failed = false;
    bool ready = false;
    bool listed = false;
    int capture = 0;
};

void onState(pa_context* c, void* userdata) {
    auto* s = static_cast<ProbeState*>(userdata);
    switch (pa_context_get_state(c)) {
        case PA_CONTEXT_READY: s->ready = true; break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED: s->failed = true; break;
        default: break;
    }
}

void onSource(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* s = static_cast<ProbeState*>(userdata);
    // Non-zero marks the end of the list or an error; either way no more sources come.
    if (eol != 0) {
        s->listed = true;
        return;
    }
    // A source that monitors an output is not counted: with one microphone and one output the
    // server lists two sources and the count is 1.
    if (info && info->monitor_of_sink == PA_INVALID_INDEX) ++s->capture;
}

}  // namespace

extern "C" Q_DECL_EXPORT void qn_pulse_query_server(int timeoutMs, bool* reachable, int* captureSources) {
    *reachable = false;
    *captureSources = 0;
    pa_mainloop* loop = pa_mainloop_new();
    if (!loop) return;
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "orvex-note permission probe");
    if (!context) {
        pa_mainloop_free(loop);
        return;
    }
    ProbeState state;
    pa_context_set_state_callback(context, &onState, &state);
    // No autospawn: the probe must not start a sound server of its own.
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        pa_operation* listing = nullptr;
        while (!state.failed && !state.listed) {
            // In microseconds, as pa_mainloop_prepare() takes them. Each wait is capped at 100000,
            // so 250 ms left without events are spent as 100, 100 and 50 ms. A limit of zero ends
            // the loop before the first step.
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            // Wait at most until the deadline for the next event.
            if (pa_mainloop_prepare(loop, static_cast<int>(std::min<long long>(left.count(), 100000))) < 0) break;
            // Prepare, poll and dispatch must follow one another in this order in each turn;
            // dispatch is where the callbacks run.
            if (pa_mainloop_poll(loop) < 0) break;
            if (pa_mainloop_dispatch(loop) < 0) break;
            // `ready` stays set, so the operation pointer is what keeps the list from being
            // requested twice.
            if (state.ready && !listing) {
                *reachable = true;
                listing = pa_context_get_source_info_list(context, &onSource, &state);
                if (!listing) break;
            }
        }
        if (listing) {
            // On a timeout the request is cancelled, so that its callback no longer runs.
            if (!state.listed) pa_operation_cancel(listing);
            pa_operation_unref(listing);
        }
        // A server that answered but did not finish its list in time is reported as reachable with
        // 0 sources, not with a partial count.
        if (state.listed) *captureSources = state.capture;
        pa_context_disconnect(context);
    }
    // The context uses the loop's API, so it is released before the loop is freed.
    pa_context_unref(context);
    pa_mainloop_free(loop);
}

// Checks the declared type against the definition.
[[maybe_unused]] static constexpr qn::pulsemodule::QueryFunction kCheckQuery = &qn_pulse_query_server;
