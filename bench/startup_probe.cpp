/*
 * Answers line requests on the Qt event loop, so a reply also shows that the main thread is free
 * to run. The notifier fires when standard input is readable; readRequests then drains it into
 * pending_, cuts off the complete lines and hands each to answer, which replies through say. A
 * line that has not fully arrived waits in pending_ for the next call.
 */
#include "startup_probe.h"

#include <QSocketNotifier>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "app/store/AppNotifier.h"
#include "app/store/AppStore.h"

namespace qn::bench {

namespace {

void say(const QByteArray& line) {
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    // Output to a pipe is buffered in blocks, so without the flush the benchmark would wait for a
    // reply still held here.
    std::fflush(stdout);
}

}  // namespace

void StartupProbe::firstPaint() { say("first-paint"); }

StartupProbe::StartupProbe(AppStore& store, QObject* parent)
    : QObject(parent), store_(store), notifier_(new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this)) {
    ::fcntl(STDIN_FILENO, F_SETFL, ::fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
    connect(notifier_, &QSocketNotifier::activated, this, &StartupProbe::readRequests);
}

void StartupProbe::readRequests() {
    char buffer[256];
    for (;;) {
        // The descriptor is non-blocking: once input is drained, read returns -1 and the loop ends
        // instead of stalling the main thread.
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n > 0) {
            pending_.append(buffer, n);
            continue;
        }
        // At end of file the descriptor stays readable, so an enabled notifier would keep firing.
        if (n == 0) notifier_->setEnabled(false);  // the benchmark went
        break;
    }
    for (qsizetype end = pending_.indexOf('\n'); end >= 0; end = pending_.indexOf('\n')) {
        const QByteArray request = pending_.left(end).trimmed();
        pending_.remove(0, end + 1);
        answer(request);
    }
}

void StartupProbe::answer(const QByteArray& request) {
    if (request == "ping") {
        say("pong");
    } else if (request == "activate") {
        AppNotifier::postApplicationBecameActive();
        // Queued after the reaction the notification posts, so it answers once that ran.
        QMetaObject::invokeMethod(this, [] { say("pong"); }, Qt::QueuedConnection);
    } else if (request == "cards") {
        say("cards " + QByteArray::number(store_.cards().size()));
    }
}

}  // namespace qn::bench
