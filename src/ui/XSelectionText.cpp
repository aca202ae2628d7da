#include "ui/XSelectionText.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QByteArray>
#include <QList>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qn::ui {

namespace {

using Clock = std::chrono::steady_clock;

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, FreeDeleter>;

struct Disconnect {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

// An eventfd that a cancel makes readable, so that a wait on the X connection ends at once.
class Wake {
public:
    explicit Wake(const CancelToken& cancel)
        : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        scope_.emplace(cancel, [fd = fd_] {
            const uint64_t one = 1;
            if (fd >= 0) (void)!::write(fd, &one, sizeof one);
        });
    }
    ~Wake() {
        scope_.reset();  // no cancel writes to the descriptor once it is closed
        if (fd_ >= 0) ::close(fd_);
    }
    Wake(const Wake&) = delete;
    Wake& operator=(const Wake&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
    std::optional<CancelScope> scope_;
};

xcb_atom_t intern(xcb_connection_t* c, const char* name) {
    Owned<xcb_intern_atom_reply_t> r(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
    return r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The next event `wanted` takes, waited for until `deadline` (others are dropped), or
// nothing (also at once when `cancel` is cancelled, which makes `wake` readable).
Owned<xcb_generic_event_t> waitFor(xcb_connection_t* c, Clock::time_point deadline, const CancelToken& cancel,
                                   int wake, const std::function<bool(const xcb_generic_event_t*)>& wanted) {
    for (;;) {
        if (cancel.isCancelled()) return nullptr;
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
            Owned<xcb_generic_event_t> event(e);
            if (wanted(e)) return event;
        }
        if (xcb_connection_has_error(c)) return nullptr;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return nullptr;
        pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wake, POLLIN, 0}};
        poll(fds, wake >= 0 ? 2 : 1, static_cast<int>(left));
    }
}

// One conversation with the selection's owner on a window of our own.
class Requestor {
public:
    Requestor(xcb_connection_t* c, xcb_window_t window, xcb_atom_t selection, int answerMs, const CancelToken& cancel,
              int wake)
        : c_(c), window_(window), selection_(selection), property_(intern(c, "QN_PASTE")), answerMs_(answerMs),
          cancel_(cancel), wake_(wake) {}

    // Asks the owner for the selection as `target`: true when it answered with the data
    // in our property, false when it refused; nothing when it did not answer in time.
    std::optional<bool> convert(xcb_atom_t target) {
        xcb_delete_property(c_, window_, property_);
        xcb_convert_selection(c_, window_, selection_, target, property_, XCB_CURRENT_TIME);
        xcb_flush(c_);
        const Owned<xcb_generic_event_t> e = waitFor(c_, deadline(), cancel_, wake_, [&](const xcb_generic_event_t* event) {
            if ((event->response_type & 0x7f) != XCB_SELECTION_NOTIFY) return false;
            const auto* n = reinterpret_cast<const xcb_selection_notify_event_t*>(event);
            return n->requestor == window_ && n->selection == selection_;
        });
        if (!e) return std::nullopt;
        return reinterpret_cast<const xcb_selection_notify_event_t*>(e.get())->property != XCB_ATOM_NONE;
    }

    // Reads the property whole and deletes it (which asks an owner sending in pieces for
    // the next one); false when it could not be read.
    // At most `longs` 32-bit units of it (the whole property by default).
    bool take(QByteArray* data, xcb_atom_t* type, int* format, uint32_t longs = UINT32_MAX / 4) {
        Owned<xcb_get_property_reply_t> r(
            xcb_get_property_reply(c_, xcb_get_property(c_, 1, window_, property_, XCB_GET_PROPERTY_TYPE_ANY, 0, longs), nullptr));
        xcb_flush(c_);
        if (!r) return false;
        *type = r->type;
        *format = r->format;
        const int length = xcb_get_property_value_length(r.get());
        *data = QByteArray(static_cast<const char*>(xcb_get_property_value(r.get())), length);
        return true;
    }

    // Waits for the next piece of a transfer in pieces; false when none came in time.
    bool waitForPiece() {
        return waitFor(c_, deadline(), cancel_, wake_, [&](const xcb_generic_event_t* event) {
                   if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
                   const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(event);
                   return p->window == window_ && p->atom == property_ && p->state == XCB_PROPERTY_NEW_VALUE;
               }) != nullptr;
    }

private:
    Clock::time_point deadline() const { return Clock::now() + std::chrono::milliseconds(answerMs_); }

    xcb_connection_t* c_;
    xcb_window_t window_;
    xcb_atom_t selection_;
    xcb_atom_t property_;
    int answerMs_;
    const CancelToken& cancel_;
    int wake_;
};

// The targets the owner offers (empty when it lists none).
QList<xcb_atom_t> offeredTargets(Requestor& requestor, xcb_atom_t targets, bool* answered) {
    QList<xcb_atom_t> offered;
    const std::optional<bool> converted = requestor.convert(targets);
    *answered = converted.has_value();
    QByteArray data;
    xcb_atom_t type = XCB_ATOM_NONE;
    int format = 0;
    // An owner may list any number of formats: the first ones are those it offers.
    if (!converted.value_or(false) || !requestor.take(&data, &type, &format, XSelectionText::kMaxFormats) || format != 32)
        return offered;
    const qsizetype count = data.size() / qsizetype(sizeof(xcb_atom_t));
    for (qsizetype i = 0; i < count; ++i) {
        xcb_atom_t atom = XCB_ATOM_NONE;
        std::memcpy(&atom, data.constData() + i * qsizetype(sizeof(xcb_atom_t)), sizeof atom);
        offered.append(atom);
    }
    return offered;
}

// The selection converted to `target` into `*data` (whole, also when sent in pieces),
// `*type` its type: ok, noText when the owner refused, unanswered, or tooLarge.
XSelectionText::Status transfer(Requestor& requestor, xcb_atom_t target, xcb_atom_t incr, qsizetype maxBytes,
                                QByteArray* data, xcb_atom_t* type) {
    using Status = XSelectionText::Status;
    const std::optional<bool> converted = requestor.convert(target);
    if (!converted) return Status::unanswered;
    int format = 0;
    if (!*converted || !requestor.take(data, type, &format)) return Status::noText;
    if (*type != incr) return data->size() > maxBytes ? Status::tooLarge : Status::ok;
    // In pieces: each one read (and deleted) asks for the next; an empty one ends it.
    // The size the owner announced is at least the data's.
    quint32 announced = 0;
    if (data->size() >= qsizetype(sizeof announced)) std::memcpy(&announced, data->constData(), sizeof announced);
    *data = QByteArray();
    data->reserve(std::min(qsizetype(announced), maxBytes));
    for (;;) {
        if (!requestor.waitForPiece()) return Status::unanswered;
        QByteArray piece;
        if (!requestor.take(&piece, type, &format)) return Status::noText;
        if (piece.isEmpty()) return Status::ok;
        if (data->size() + piece.size() > maxBytes) return Status::tooLarge;
        *data += piece;
    }
}

// The names Qt gives the formats the owner offers, each once, in its order: "text/plain"
// for X's text types, else the atom's name (text/x-moz-url is "text/uri-list"). The X
// server is asked for all of them at once, and then the answers are read.
QStringList formatNames(xcb_connection_t* c, const QList<xcb_atom_t>& offered, const QList<xcb_atom_t>& textTypes) {
    std::vector<std::optional<xcb_get_atom_name_cookie_t>> asked;
    asked.reserve(offered.size());
    for (const xcb_atom_t atom : offered) {
        if (atom == XCB_ATOM_NONE || textTypes.contains(atom)) asked.emplace_back();
        else asked.emplace_back(xcb_get_atom_name(c, atom));
    }
    QStringList names;
    for (qsizetype i = 0; i < offered.size(); ++i) {
        QString name;
        if (asked[i]) {
            xcb_generic_error_t* error = nullptr;
            Owned<xcb_get_atom_name_reply_t> r(xcb_get_atom_name_reply(c, *asked[i], &error));
            std::free(error);  // an atom the server does not know: no name
            if (r) name = QString::fromLatin1(xcb_get_atom_name_name(r.get()), xcb_get_atom_name_name_length(r.get()));
            if (name == QLatin1String("text/x-moz-url")) name = QStringLiteral("text/uri-list");
        } else if (offered[i] != XCB_ATOM_NONE) {
            name = QStringLiteral("text/plain");
        }
        if (!name.isEmpty() && !names.contains(name)) names.append(name);
    }
    return names;
}

}  // namespace

XSelectionText XSelectionText::read(const QByteArray& display, bool primary, int answerMs, qsizetype maxBytes,
                                    const CancelToken& cancel, const FormatChoice& alsoRead) {
    XSelectionText result = readFromOwner(display, primary, answerMs, maxBytes, cancel, alsoRead);
    // A wait cut short by the cancel reads as no answer: it is said as what it was.
    if (cancel.isCancelled()) return XSelectionText{Status::cancelled, QString(), {}};
    return result;
}

XSelectionText XSelectionText::readFromOwner(const QByteArray& display, bool primary, int answerMs,
                                             qsizetype maxBytes, const CancelToken& cancel,
                                             const FormatChoice& alsoRead) {
    XSelectionText result;
    if (cancel.isCancelled()) return result;
    // The display is named: xcb_connect would take DISPLAY for none, which need not be the
    // server the windows are on.
    if (display.isEmpty()) {
        result.status = Status::noServer;
        return result;
    }
    const Wake wake(cancel);
    int screenNumber = 0;
    const std::unique_ptr<xcb_connection_t, Disconnect> connection(
        xcb_connect(display.constData(), &screenNumber));
    xcb_connection_t* c = connection.get();
    if (xcb_connection_has_error(c)) {
        result.status = Status::noServer;
        return result;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (!screens.data) {
        result.status = Status::noServer;
        return result;
    }
    const xcb_atom_t selection = primary ? xcb_atom_t{XCB_ATOM_PRIMARY} : intern(c, "CLIPBOARD");
    const xcb_atom_t incr = intern(c, "INCR");

    Owned<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
    if (!owner || owner->owner == XCB_NONE) return result;

    const xcb_window_t window = xcb_generate_id(c);
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screens.data->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    Requestor requestor(c, window, selection, answerMs, cancel, wake.fd());

    // UTF-8 where the owner offers it, else Latin-1 (STRING), else what it calls text (an
    // owner that lists nothing is asked for UTF-8).
    bool answered = false;
    const QList<xcb_atom_t> offered = offeredTargets(requestor, intern(c, "TARGETS"), &answered);
    if (!answered) {
        result.status = Status::unanswered;
        return result;
    }
    const xcb_atom_t utf8 = intern(c, "UTF8_STRING");
    if (alsoRead) {
        const QList<xcb_atom_t> textTypes = {utf8, xcb_atom_t{XCB_ATOM_STRING}, intern(c, "TEXT")};
        const QStringList names = formatNames(c, offered, textTypes);
        for (const QString& name : alsoRead(names)) {
            if (!names.contains(name)) continue;
            QByteArray data;
            xcb_atom_t type = XCB_ATOM_NONE;
            const Status status = transfer(requestor, intern(c, name.toLatin1().constData()), incr, maxBytes, &data, &type);
            if (status == Status::unanswered || status == Status::tooLarge) {
                result.status = status;
                return result;
            }
            if (status == Status::ok) result.formats.append({name, data});
        }
    }
    xcb_atom_t target = offered.isEmpty() ? utf8 : xcb_atom_t{XCB_ATOM_NONE};
    for (const xcb_atom_t candidate : {utf8, intern(c, "text/plain;charset=utf-8"), xcb_atom_t{XCB_ATOM_STRING},
                                       intern(c, "TEXT"), intern(c, "text/plain")}) {
        if (target == XCB_ATOM_NONE && offered.contains(candidate)) target = candidate;
    }
    if (target == XCB_ATOM_NONE) return result;

    QByteArray data;
    xcb_atom_t type = XCB_ATOM_NONE;
    result.status = transfer(requestor, target, incr, maxBytes, &data, &type);
    if (result.status != Status::ok) return result;
    if (data.endsWith('\0')) data.chop(1);
    // STRING is Latin-1; the other text types are UTF-8 (of which ASCII is a part).
    result.text = type == XCB_ATOM_STRING ? QString::fromLatin1(data) : QString::fromUtf8(data);
    result.status = Status::ok;
    return result;
}

}  // namespace qn::ui
