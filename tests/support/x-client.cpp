// A small X client for the tests that need another program on the X server: a clipboard
// or selection owner that behaves as the test asks, and a window manager's close button.
//
//   qn-x-client own clipboard|primary --bytes N|--text TEXT [--leave-on-request] [--leave-after-ms MS]
//                                     [--answer-after-ms MS] [--chunk BYTES] [--trickle-until-input]
//                                     [--markdown MD] [--silent-targets] [--more-targets N]
//       Takes the selection and serves it as UTF8_STRING (TARGETS lists UTF8_STRING,
//       STRING, TEXT and text/plain;charset=utf-8), sent INCR in chunks when it is larger
//       than one chunk, as clipboard tools do. --bytes N serves N bytes of log lines.
//       Prints "owned" once it owns the selection and "request TARGET" for every request,
//       one line each, flushed. With --leave-on-request it answers TARGETS but exits
//       (without answering) on the first request for data; with --leave-after-ms it gives
//       the selection up that long after the first request for data; with --answer-after-ms
//       it answers each request for data that long after it came (a busy or slow owner),
//       the list of formats at once. --chunk sets the size of the pieces (64 KiB; some
//       clipboard tools send 4000 bytes at a time). With --trickle-until-input the pieces of
//       a text sent in pieces are one byte each, one every 200 ms (a transfer that goes on,
//       well within a reader's wait for each piece), until a line (or the end) comes on its
//       standard input; the rest then goes in pieces of the chunk size. Ends when another
//       client takes the selection, when it leaves, or when it is stopped. --markdown MD
//       also offers text/markdown (MD, whole), first in TARGETS; with --silent-targets it
//       never answers the request for TARGETS (an owner that hangs before it says what it
//       offers). --more-targets N lists N more formats after those (X's predefined atoms,
//       over and over: an owner that lists any number of them).
//   qn-x-client close WINDOW
//       Sends WINDOW (a decimal or 0x id) the WM_DELETE_WINDOW message a window manager's
//       close button sends.
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kDefaultChunk = 64 * 1024;

xcb_atom_t intern(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(r);
    return atom;
}

std::string atomName(xcb_connection_t* c, xcb_atom_t atom) {
    xcb_get_atom_name_reply_t* r = xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atom), nullptr);
    if (!r) return "?";
    std::string name(xcb_get_atom_name_name(r), xcb_get_atom_name_name_length(r));
    std::free(r);
    return name;
}

int usage() {
    std::fprintf(stderr,
                 "usage: qn-x-client own clipboard|primary --bytes N|--line-bytes N|--text TEXT [--leave-on-request] "
                 "[--leave-after-ms MS] [--answer-after-ms MS] [--chunk BYTES] [--trickle-until-input]\n       qn-x-client close WINDOW\n");
    return 2;
}

// One line of N bytes, digits over and over, with no line end.
std::string oneLine(std::size_t bytes) {
    std::string text(bytes, '0');
    for (std::size_t i = 0; i < bytes; ++i) text[i] = static_cast<char>('0' + i % 10);
    return text;
}

std::string logLines(std::size_t bytes) {
    std::string text;
    text.reserve(bytes + 64);
    for (int i = 0; text.size() < bytes; ++i) {
        char line[80];
        std::snprintf(line, sizeof line, "2026-12-13T10:%02d:%02dZ INFO worker %d finished step %d\n", (i / 60) % 60,
                      i % 60, i % 7, i);
        text += line;
    }
    text.resize(bytes);
    return text;
}

int closeWindow(xcb_connection_t* c, xcb_window_t window) {
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = window;
    ev.type = intern(c, "WM_PROTOCOLS");
    ev.data.data32[0] = intern(c, "WM_DELETE_WINDOW");
    ev.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // sent once this returns
    return 0;
}

// One INCR transfer under way: what is left to send to a requestor's property.
struct Incr {
    std::size_t offset = 0;
    xcb_atom_t type = XCB_ATOM_NONE;
    bool done = false;
};

int own(xcb_connection_t* c, xcb_screen_t* screen, int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string which = argv[2];
    std::string text;
    bool leaveOnRequest = false;
    long leaveAfterMs = -1;
    long answerAfterMs = 0;
    std::size_t chunk = kDefaultChunk;
    bool trickling = false;
    std::string markdown;
    bool silentTargets = false;
    std::size_t moreTargets = 0;
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--bytes" && i + 1 < argc) text = logLines(std::strtoull(argv[++i], nullptr, 10));
        else if (arg == "--line-bytes" && i + 1 < argc) text = oneLine(std::strtoull(argv[++i], nullptr, 10));
        else if (arg == "--text" && i + 1 < argc) text = argv[++i];
        else if (arg == "--leave-on-request") leaveOnRequest = true;
        else if (arg == "--leave-after-ms" && i + 1 < argc) leaveAfterMs = std::strtol(argv[++i], nullptr, 10);
        else if (arg == "--answer-after-ms" && i + 1 < argc) answerAfterMs = std::strtol(argv[++i], nullptr, 10);
        else if (arg == "--chunk" && i + 1 < argc) chunk = std::max<std::size_t>(1, std::strtoull(argv[++i], nullptr, 10));
        else if (arg == "--trickle-until-input") trickling = true;
        else if (arg == "--markdown" && i + 1 < argc) markdown = argv[++i];
        else if (arg == "--silent-targets") silentTargets = true;
        else if (arg == "--more-targets" && i + 1 < argc) moreTargets = std::strtoull(argv[++i], nullptr, 10);
        else return usage();
    }
    const xcb_atom_t selection = which == "clipboard" ? intern(c, "CLIPBOARD") : xcb_atom_t{XCB_ATOM_PRIMARY};
    const xcb_atom_t targets = intern(c, "TARGETS");
    const xcb_atom_t utf8 = intern(c, "UTF8_STRING");
    const xcb_atom_t textAtom = intern(c, "TEXT");
    const xcb_atom_t mimeUtf8 = intern(c, "text/plain;charset=utf-8");
    const xcb_atom_t incrAtom = intern(c, "INCR");
    const xcb_atom_t markdownAtom = intern(c, "text/markdown");

    const xcb_window_t window = xcb_generate_id(c);
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    // A real timestamp for the ownership: a zero-length append makes the server send one.
    xcb_change_property(c, XCB_PROP_MODE_APPEND, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, nullptr);
    xcb_flush(c);
    xcb_timestamp_t when = XCB_CURRENT_TIME;
    while (xcb_generic_event_t* e = xcb_wait_for_event(c)) {
        const bool found = (e->response_type & 0x7f) == XCB_PROPERTY_NOTIFY;
        if (found) when = reinterpret_cast<xcb_property_notify_event_t*>(e)->time;
        std::free(e);
        if (found) break;
    }
    xcb_set_selection_owner(c, window, selection, when);
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    const bool owned = owner && owner->owner == window;
    std::free(owner);
    if (!owned) {
        std::fprintf(stderr, "qn-x-client: could not take the selection\n");
        return 1;
    }
    std::printf("owned\n");
    std::fflush(stdout);

    // Requestor window and property -> the INCR transfer to it.
    std::map<std::pair<xcb_window_t, xcb_atom_t>, Incr> transfers;
    using Clock = std::chrono::steady_clock;
    Clock::time_point leaveAt = Clock::time_point::max();
    // Requests for data held back (--answer-after-ms), each with the time it is answered.
    std::vector<std::pair<Clock::time_point, xcb_selection_request_event_t>> held;
    // The next piece of each transfer, while trickling: when it goes, and where.
    using Target = std::pair<xcb_window_t, xcb_atom_t>;
    std::vector<std::pair<Clock::time_point, Target>> paced;
    // Sends the next piece (at most `most` bytes) of the INCR transfer to `target`.
    const auto sendPiece = [&](const Target& target, std::size_t most) {
        auto it = transfers.find(target);
        if (it == transfers.end()) return;
        Incr& t = it->second;
        const std::size_t n = t.done ? 0 : std::min(most, text.size() - t.offset);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, target.first, target.second, t.type, 8, static_cast<uint32_t>(n),
                            text.data() + t.offset);
        t.offset += n;
        if (t.done) transfers.erase(it);  // the closing empty chunk went
        else if (t.offset >= text.size()) t.done = true;
    };
    const int fd = xcb_get_file_descriptor(c);
    for (;;) {
        xcb_flush(c);
        Clock::time_point next = leaveAt;
        if (!held.empty()) next = std::min(next, held.front().first);
        if (!paced.empty()) next = std::min(next, paced.front().first);
        int timeout = -1;
        if (next != Clock::time_point::max()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now());
            timeout = static_cast<int>(std::max<long long>(0, left.count()));
        }
        xcb_generic_event_t* e = xcb_poll_for_event(c);
        bool released = false;
        if (!e && !held.empty() && held.front().first <= Clock::now()) {
            // A held request's time has come: it is handled as if it came now.
            auto* copy = static_cast<xcb_selection_request_event_t*>(std::malloc(sizeof(xcb_selection_request_event_t)));
            *copy = held.front().second;
            held.erase(held.begin());
            e = reinterpret_cast<xcb_generic_event_t*>(copy);
            released = true;
        }
        if (!e && !paced.empty() && paced.front().first <= Clock::now()) {
            const Target target = paced.front().second;
            paced.erase(paced.begin());
            sendPiece(target, trickling ? 1 : chunk);
            continue;
        }
        if (!e) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
            const int n = poll(fds, trickling ? 2 : 1, timeout);
            if (trickling && n > 0 && fds[1].revents) {
                char buffer[256];
                const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
                if (got <= 0 || std::memchr(buffer, '\n', static_cast<std::size_t>(got))) {
                    // Told to go on: the rest goes at full speed.
                    trickling = false;
                    for (const auto& piece : paced) sendPiece(piece.second, chunk);
                    paced.clear();
                }
                continue;
            }
            if (n == 0 && leaveAt <= Clock::now()) {
                // Time to give the selection up.
                xcb_set_selection_owner(c, XCB_NONE, selection, XCB_CURRENT_TIME);
                xcb_flush(c);
                std::printf("left\n");
                std::fflush(stdout);
                return 0;
            }
            if (xcb_connection_has_error(c)) return 1;
            continue;
        }
        const uint8_t type = e->response_type & 0x7f;
        if (type == XCB_SELECTION_CLEAR) {
            std::free(e);
            return 0;
        }
        if (type == XCB_PROPERTY_NOTIFY) {
            auto* p = reinterpret_cast<xcb_property_notify_event_t*>(e);
            auto it = transfers.find({p->window, p->atom});
            if (p->state == XCB_PROPERTY_DELETE && it != transfers.end()) {
                if (trickling) {
                    paced.emplace_back(Clock::now() + std::chrono::milliseconds(200), it->first);
                } else {
                    sendPiece(it->first, chunk);
                }
            }
            std::free(e);
            continue;
        }
        if (type != XCB_SELECTION_REQUEST) {
            std::free(e);
            continue;
        }
        auto* r = reinterpret_cast<xcb_selection_request_event_t*>(e);
        if (answerAfterMs > 0 && !released && r->target != targets) {
            held.emplace_back(Clock::now() + std::chrono::milliseconds(answerAfterMs), *r);
            std::free(e);
            continue;
        }
        const std::string target = atomName(c, r->target);
        std::printf("request %s\n", target.c_str());
        std::fflush(stdout);
        if (silentTargets && r->target == targets) {
            std::free(e);
            continue;
        }
        const xcb_atom_t property = r->property == XCB_ATOM_NONE ? r->target : r->property;
        xcb_selection_notify_event_t reply{};
        reply.response_type = XCB_SELECTION_NOTIFY;
        reply.time = r->time;
        reply.requestor = r->requestor;
        reply.selection = r->selection;
        reply.target = r->target;
        reply.property = property;
        if (r->target == targets) {
            std::vector<xcb_atom_t> list = {targets, utf8, XCB_ATOM_STRING, textAtom, mimeUtf8};
            if (!markdown.empty()) list.insert(list.begin(), markdownAtom);
            for (std::size_t i = 0; i < moreTargets; ++i) list.push_back(xcb_atom_t(1 + i % XCB_ATOM_WM_TRANSIENT_FOR));
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, r->requestor, property, XCB_ATOM_ATOM, 32,
                                static_cast<uint32_t>(list.size()), list.data());
        } else if (leaveOnRequest) {
            std::free(e);
            return 0;  // gone without an answer, as a program that quits at that moment
        } else if (!markdown.empty() && r->target == markdownAtom) {
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, r->requestor, property, markdownAtom, 8,
                                static_cast<uint32_t>(markdown.size()), markdown.data());
        } else if (r->target == utf8 || r->target == XCB_ATOM_STRING || r->target == textAtom ||
                   r->target == mimeUtf8) {
            const xcb_atom_t dataType = r->target == textAtom ? utf8 : r->target;
            if (text.size() > chunk) {
                const uint32_t size = static_cast<uint32_t>(text.size());
                const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
                xcb_change_window_attributes(c, r->requestor, XCB_CW_EVENT_MASK, &events);
                transfers[{r->requestor, property}] = Incr{0, dataType, false};
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, r->requestor, property, incrAtom, 32, 1, &size);
            } else {
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, r->requestor, property, dataType, 8, static_cast<uint32_t>(text.size()),
                                    text.data());
            }
            if (leaveAfterMs >= 0 && leaveAt == std::chrono::steady_clock::time_point::max())
                leaveAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(leaveAfterMs);
        } else {
            reply.property = XCB_ATOM_NONE;
        }
        xcb_send_event(c, 0, r->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&reply));
        std::free(e);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "qn-x-client: no X server\n");
        return 1;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&it);
    const std::string command = argv[1];
    int status = 2;
    if (command == "own") status = own(c, it.data, argc, argv);
    else if (command == "close" && argc == 3) status = closeWindow(c, static_cast<xcb_window_t>(std::strtoul(argv[2], nullptr, 0)));
    else status = usage();
    xcb_disconnect(c);
    return status;
}
