#include "ui/DeliveredInput.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QGuiApplication>
#include <QTimer>
#include <algorithm>
#include <xcb/xcb.h>

namespace qn::ui {

namespace {

// Sees the mark come back (and keeps it from Qt, which knows nothing of its window).
class MarkFilter : public QAbstractNativeEventFilter {
public:
    MarkFilter(xcb_window_t window, QEventLoop& loop) : window_(window), loop_(loop) {}
    bool back() const { return back_; }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
        if (reinterpret_cast<const xcb_client_message_event_t*>(event)->window != window_) return false;
        back_ = true;
        loop_.quit();
        return true;
    }

private:
    xcb_window_t window_;
    QEventLoop& loop_;
    bool back_ = false;
};

// Runs the event loop until `filter` saw the mark or the deadline came.
bool waitForMark(MarkFilter& filter, QEventLoop& loop, const QDeadlineTimer& deadline) {
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    limit.start(static_cast<int>(std::max<qint64>(0, deadline.remainingTime())));
    QCoreApplication::instance()->installNativeEventFilter(&filter);
    loop.exec();
    QCoreApplication::instance()->removeNativeEventFilter(&filter);
    return filter.back();
}

bool applyThroughX(xcb_connection_t* connection, const QDeadlineTimer& deadline) {
    // A window of our own that nobody sees, the mark's address: an event sent to it with
    // no mask goes to the program that made it, behind everything sent to it before.
    const xcb_window_t window = xcb_generate_id(connection);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_client_message_event_t mark = {};
    mark.response_type = XCB_CLIENT_MESSAGE;
    mark.format = 32;
    mark.window = window;
    mark.type = XCB_ATOM_NONE;
    xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&mark));
    xcb_flush(connection);
    QEventLoop loop;
    MarkFilter filter(window, loop);
    const bool back = waitForMark(filter, loop, deadline);
    xcb_destroy_window(connection, window);
    xcb_flush(connection);
    return back;
}

// A mark on its way for afterDeliveredInput(): gone with its context, or once it is back
// or its bound passed.
class MarkWatch : public QObject, public QAbstractNativeEventFilter {
public:
    MarkWatch(QObject* context, xcb_connection_t* connection, std::function<void()> then, int boundMs)
        : QObject(context), connection_(connection), then_(std::move(then)) {
        window_ = xcb_generate_id(connection);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_client_message_event_t mark = {};
        mark.response_type = XCB_CLIENT_MESSAGE;
        mark.format = 32;
        mark.window = window_;
        mark.type = XCB_ATOM_NONE;
        xcb_send_event(connection, 0, window_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&mark));
        xcb_flush(connection);
        QCoreApplication::instance()->installNativeEventFilter(this);
        QTimer::singleShot(boundMs, this, [this] { back(); });
    }
    ~MarkWatch() override { stop(); }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
        if (reinterpret_cast<const xcb_client_message_event_t*>(event)->window != window_) return false;
        // Not from inside Qt's reading of the X events: from the loop, once it is over.
        QTimer::singleShot(0, this, [this] { back(); });
        return true;
    }

private:
    void stop() {
        if (!window_) return;
        QCoreApplication::instance()->removeNativeEventFilter(this);
        xcb_destroy_window(connection_, window_);
        xcb_flush(connection_);
        window_ = 0;
    }
    void back() {
        if (!window_) return;
        stop();
        // The keys handed on with the mark reach their widgets in the same pass of the
        // loop; one more pass, whatever the event dispatcher (as applyDeliveredInput).
        const QPointer<MarkWatch> self(this);
        QCoreApplication::processEvents();
        if (!self) return;  // its context went meanwhile
        const std::function<void()> then = std::move(then_);
        deleteLater();
        if (then) then();
    }

    xcb_connection_t* connection_;
    xcb_window_t window_ = 0;
    std::function<void()> then_;
};

}  // namespace

void afterDeliveredInput(QObject* context, std::function<void()> then, int boundMs) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) {
        QTimer::singleShot(0, context, [then = std::move(then)] {
            QGuiApplication::sync();
            then();
        });
        return;
    }
    new MarkWatch(context, x11->connection(), std::move(then), boundMs);
}

bool applyDeliveredInput(const QDeadlineTimer& deadline) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) {
        QGuiApplication::sync();
        return true;
    }
    const bool back = applyThroughX(x11->connection(), deadline);
    // The keys handed on with the mark reach their widgets in the same pass of the loop;
    // one more pass, whatever the event dispatcher.
    QCoreApplication::processEvents();
    return back;
}

}  // namespace qn::ui
