#!/usr/bin/env python3
"""Seeded random input against the real orvex-note window on an X server.

Runs the program (the build's orvex-note) on the X display in DISPLAY, on a notebook of
its own, and sends it bursts of random keys, shortcuts, typing, clicks, double and right
clicks, middle-clicks, wheel turns, drags (some held past a window's edge), window focus
changes, window-manager closes and changes of the X clipboard and selection (owned by
another client, or by nobody) through xdotool and xsel, and large pastes (a megabyte)
whose owner leaves in the middle, through the tests' own X client (--x-client). After each burst: the program is still running (or quit normally through its own
Quit, and is started again) and "PRAGMA integrity_check" of its notebook says "ok".

Now and then it types a word into a new card's title and ends the program at once, the
ways a user or a session does (Ctrl+Q, the window manager's close, SIGTERM, SIGHUP,
SIGINT), and checks that the word is in the notebook once the program has ended.

The main window is found by its class and title (never the root window, which a search
by process also lists).

Everything the program may write stays in one temporary folder: HOME, the XDG folders,
QN_DATA_DIR, TMPDIR and the working directory are there, and when the driver runs as
root the program runs under a user id of this run alone (no account has it), so that a
file dialog reached by a random click cannot write anywhere else; the run fails if it
did (new files of that user id in the shared temporary folders). Every network address
it knows points at a closed loopback port, and "xdg-open" is a stub that only records
what it was asked to open.

  monkey.py --binary build-tests/orvex-note --seeds 1,2,3 --seconds 90
  monkey.py --binary ... --minutes 30            # varied seeds until the time is up
  monkey.py --binary ... --x-client build-tests/tests/support/qn-x-client --seconds 90

A crash ends the run with status 1 (with --keep-going: counted, logged, and the program
started again), leaving the seed, the last actions and the program's error output in
--artifacts (default: the temporary folder, kept when something failed).
"""

import argparse
import grp
import os
import pwd
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ACTIONS_PER_BURST = 30
# The program's X class and the end of every title it shows (its display name).
WINDOW_CLASS = "orvex-note"
PRODUCT = "Orvex Razi"
# Titles of its other top-level windows that stand alone (not transient for the main one).
OTHER_WINDOWS = ("Settings", "Live Recording")
# How often a burst ends with a word typed into a card and the program ended at once.
TYPED_QUIT_CHANCE = 0.25
QUITS = ["ctrl+q", "close", "SIGTERM", "SIGHUP", "SIGINT"]
START_TIMEOUT_S = 120
QUIT_TIMEOUT_S = 60

KEYS = [
    "Return", "Tab", "shift+Tab", "BackSpace", "Delete", "Escape", "Up", "Down", "Left", "Right", "Home", "End",
    "Page_Up", "Page_Down", "space", "shift+Left", "shift+Right", "shift+Up", "shift+Down", "shift+End",
    "ctrl+Left", "ctrl+Right", "Menu", "F2", "F10",
]
SHORTCUTS = [
    "ctrl+n", "ctrl+b", "ctrl+i", "ctrl+k", "ctrl+z", "ctrl+shift+z", "ctrl+y", "ctrl+a", "ctrl+c", "ctrl+x",
    "ctrl+v", "shift+Insert", "ctrl+Insert", "ctrl+s", "ctrl+f", "ctrl+comma", "ctrl+Return", "ctrl+Escape",
    "ctrl+alt+m", "ctrl+plus", "ctrl+minus", "ctrl+0", "alt+f", "alt+e", "ctrl+w", "ctrl+d", "ctrl+e", "ctrl+q",
]
# Typed text: no "/" or "~", so a file dialog's name field is never given a path of its own.
TYPED = "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJ0123456789.,;:!?-_()[]{}#*`'\"<>@=+%&|\\"
WORDS = [
    "hello", "note", "# Heading", "- item", "**bold**", "`code`", "[link](http://127.0.0.1:9/x)", "http://127.0.0.1:9/page",
    "/", "2026-12-13T10:00:00Z INFO worker started", "émoji ✓ 😀", "\t", "line\nnext line",
]


BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=@DIR@</listen>
  <standard_session_servicedirs/>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class Crash(Exception):
    pass


def log(message):
    print(message, flush=True)


class Monkey:
    def __init__(self, args, root):
        self.args = args
        self.root = root
        self.actions = 0
        self.bursts = 0
        self.restarts = 0
        self.crashes = []
        self.history = []
        self.proc = None
        self.stderr_path = None
        self.run_user = None
        if os.geteuid() == 0:
            self.run_user = unused_user_id()
        self.home = os.path.join(root, "home")
        self.data = os.path.join(self.home, "data")
        self.stub_bin = os.path.join(root, "bin")
        self.bus = None
        self.bus_address = None
        self.main_window = None
        self.window_age = {}
        self.owners = []
        self.large_pastes = 0
        self.held_drags = 0
        self.closes = 0
        self.typed_quits = 0
        self.typed_unchecked = 0
        self.root_window = None
        self._prepare_folders()

    # --- the program's folder and environment -------------------------------------------

    def _prepare_folders(self):
        for d in (self.home, self.data, self.stub_bin, os.path.join(self.home, "tmp"), os.path.join(self.home, "run")):
            os.makedirs(d, exist_ok=True)
        opener = os.path.join(self.stub_bin, "xdg-open")
        with open(opener, "w") as f:
            f.write('#!/bin/sh\nprintf "%s\\n" "$*" >> "$HOME/opened.txt"\nexit 0\n')
        os.chmod(opener, 0o755)
        os.chmod(self.root, 0o755)
        os.chmod(self.stub_bin, 0o755)
        if self.run_user:
            for dirpath, _dirs, files in os.walk(self.home):
                os.chown(dirpath, self.run_user.pw_uid, self.run_user.pw_gid)
                for name in files:
                    os.chown(os.path.join(dirpath, name), self.run_user.pw_uid, self.run_user.pw_gid)
        os.chmod(os.path.join(self.home, "run"), 0o700)

    def start_session_bus(self):
        """A D-Bus session of the program's own (its socket in its folder) with an unlocked
        Secret Service, as a desktop session has; without one, libdbus would start a bus
        of its own elsewhere."""
        conf = os.path.join(self.root, "bus.conf")
        with open(conf, "w") as f:
            f.write(BUS_CONFIG.replace("@DIR@", os.path.join(self.home, "run")))
        env = self.environment(with_bus=False)
        # Its complaints about a user id without an account go to a file of its own.
        with open(os.path.join(self.root, "bus.log"), "wb") as bus_log:
            self.bus = subprocess.Popen(self.as_user(["dbus-daemon", "--config-file", conf, "--nofork",
                                                      "--print-address=1"]),
                                        env=env, cwd=self.home, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                        stderr=bus_log, start_new_session=True)
        self.bus_address = self.bus.stdout.readline().decode().strip()
        if not self.bus_address:
            raise RuntimeError("dbus-daemon did not start")
        env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        subprocess.run(self.as_user(["gnome-keyring-daemon", "--unlock", "--components=secrets"]), env=env,
                       cwd=self.home, input=b"qn-monkey", stdout=subprocess.DEVNULL, timeout=60)

    def stop_session_bus(self):
        if self.bus and self.bus.poll() is None:
            self.bus.terminate()
            self.bus.wait()
        self.stop_keyring()

    def stop_keyring(self):
        """The Secret Service outlives its bus (it went to the background when it started):
        ended here, found by the runtime folder it was given."""
        mark = ("XDG_RUNTIME_DIR=" + os.path.join(self.home, "run")).encode()
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/comm" % entry) as f:
                    if f.read().strip() != "gnome-keyring-d":
                        continue
                with open("/proc/%s/environ" % entry, "rb") as f:
                    if mark not in f.read().split(b"\0"):
                        continue
                os.kill(int(entry), signal.SIGTERM)
            except (OSError, ProcessLookupError):
                continue

    def environment(self, with_bus=True):
        env = {
            "PATH": self.stub_bin + ":/usr/local/bin:/usr/bin:/bin",
            "DISPLAY": os.environ["DISPLAY"],
            "HOME": self.home,
            "USER": "qn-monkey" if self.run_user else os.environ.get("USER", "user"),
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local/share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_STATE_HOME": os.path.join(self.home, ".local/state"),
            "XDG_RUNTIME_DIR": os.path.join(self.home, "run"),
            "TMPDIR": os.path.join(self.home, "tmp"),
            "QN_DATA_DIR": self.data,
            "QT_QPA_PLATFORM": "xcb",
            "LANG": "C.UTF-8",
            "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1:halt_on_error=1"),
            "UBSAN_OPTIONS": os.environ.get("UBSAN_OPTIONS", "halt_on_error=1:print_stacktrace=1"),
            # Nothing leaves the machine: every address the program knows is a closed port.
            "QN_UPDATE_BASE_URL": "http://127.0.0.1:9",
            "QN_GEOCODER_URL": "http://127.0.0.1:9",
            "QN_ROUTER_URL": "http://127.0.0.1:9",
            "QN_TILE_URL": "http://127.0.0.1:9/{z}/{x}/{y}.png",
            "QN_RADAR_URL": "http://127.0.0.1:9",
            "QN_NMEA_SOURCE": "socket://127.0.0.1:9",
            "QN_MAPS_OPEN_URL": "http://127.0.0.1:9/?{query}",
            "ANTHROPIC_BASE_URL": "http://127.0.0.1:9",
            "OPENAI_BASE_URL": "http://127.0.0.1:9",
            "http_proxy": "http://127.0.0.1:9",
            "https_proxy": "http://127.0.0.1:9",
            "all_proxy": "http://127.0.0.1:9",
            "no_proxy": "",
        }
        if with_bus and self.bus_address:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        if os.environ.get("FONTCONFIG_FILE"):
            env["FONTCONFIG_FILE"] = os.environ["FONTCONFIG_FILE"]
        return env

    def as_user(self, command):
        if not self.run_user:
            return command
        return ["setpriv", "--reuid", str(self.run_user.pw_uid), "--regid", str(self.run_user.pw_gid),
                "--clear-groups", "--"] + command

    # --- the program ------------------------------------------------------------------------

    def start(self):
        self.stderr_path = os.path.join(self.root, "stderr-%d.txt" % self.restarts)
        err = open(self.stderr_path, "wb")
        self.proc = subprocess.Popen(self.as_user([self.args.binary]), env=self.environment(), cwd=self.home,
                                     stdin=subprocess.DEVNULL, stdout=err, stderr=err, start_new_session=True)
        err.close()
        deadline = time.monotonic() + START_TIMEOUT_S
        while time.monotonic() < deadline:
            self.check_alive("starting")
            main = self.find_main_window()
            if main:
                self.main_window = main
                self.window_age = {}
                return
            time.sleep(0.2)
        raise Crash("the window did not appear within %d s" % START_TIMEOUT_S)

    def root_id(self):
        if self.root_window is None:
            out = subprocess.run(["xwininfo", "-root"], capture_output=True, text=True).stdout
            for line in out.splitlines():
                if "Window id:" in line:
                    self.root_window = str(int(line.split("Window id:")[1].split()[0], 16))
        return self.root_window

    def windows(self):
        """The program's visible windows (its class, its process), never the root window."""
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "^%s$" % WINDOW_CLASS],
                             capture_output=True, text=True).stdout
        found = []
        for w in out.split():
            if not w.isdigit() or w == self.root_id():
                continue
            pid = subprocess.run(["xdotool", "getwindowpid", w], capture_output=True, text=True).stdout.strip()
            if pid == str(self.proc.pid):
                found.append(w)
        return found

    def window_title(self, window):
        return subprocess.run(["xdotool", "getwindowname", window], capture_output=True, encoding="utf-8",
                              errors="replace").stdout.strip()

    def find_main_window(self):
        """The main window: the program's, titled "... — Orvex Razi" (or the name alone), not
        transient for another window, and not one of its other stand-alone windows."""
        for w in sorted(self.windows(), key=int):
            title = self.window_title(w)
            if not (title == PRODUCT or title.endswith(" \u2014 " + PRODUCT)):
                continue
            if any(title == name + " \u2014 " + PRODUCT for name in OTHER_WINDOWS):
                continue
            props = subprocess.run(["xprop", "-id", w, "WM_TRANSIENT_FOR"], capture_output=True, text=True).stdout
            if "window id" in props:
                continue
            return w
        return None

    def check_alive(self, when):
        rc = self.proc.poll()
        if rc is None:
            return True
        if rc == 0 and when != "starting":
            return False  # it quit normally (its Quit was chosen)
        raise Crash("the program ended with status %s %s" % (rc, when))

    def stop(self):
        if not self.proc or self.proc.poll() is not None:
            return
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(QUIT_TIMEOUT_S)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()

    # --- checks ------------------------------------------------------------------------------

    def integrity(self):
        db = os.path.join(self.data, "db.sqlite")
        if not os.path.exists(db):
            return
        for attempt in range(20):
            res = subprocess.run(self.as_user(["sqlite3", "-readonly", "-cmd", ".timeout 5000", db,
                                               "PRAGMA integrity_check;"]),
                                 capture_output=True, text=True, cwd=self.home, timeout=60)
            out = res.stdout.strip()
            if res.returncode == 0 and out == "ok":
                return
            if "locked" in res.stderr or "busy" in res.stderr:
                continue
            raise Crash("integrity_check: %s %s" % (out, res.stderr.strip()))
        raise Crash("integrity_check: the notebook stayed locked")

    # --- input -------------------------------------------------------------------------------

    def x(self, *args):
        subprocess.run(["xdotool"] + [str(a) for a in args], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=30)

    def geometry(self, window):
        out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], capture_output=True,
                             text=True).stdout
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        try:
            return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])
        except (KeyError, ValueError):
            return None

    def point(self, rng):
        """A point in one of the program's windows (mostly), else anywhere on the screen."""
        wins = self.windows()
        if wins and rng.random() < 0.9:
            # The newest windows (dialogs, menus, sheets) are searched last: favour them.
            window = wins[-1] if rng.random() < 0.5 else rng.choice(wins)
            g = self.geometry(window)
            if g and g[2] > 2 and g[3] > 2:
                x, y, w, h = g
                return x + rng.randrange(w), y + rng.randrange(h)
        return rng.randrange(1280), rng.randrange(800)

    def set_selection(self, rng, which):
        """Gives the CLIPBOARD or PRIMARY selection to another X client, or to nobody."""
        flag = "-b" if which == "clipboard" else "-p"
        if rng.random() < 0.5:
            subprocess.run(["xsel", flag, "-c"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
            return "%s owned by nobody" % which
        text = rng.choice(WORDS) * rng.randint(1, 3)
        if rng.random() < 0.1:
            text = "\n".join("2026-12-13T10:%02d:00Z INFO line %d" % (i % 60, i) for i in range(rng.randint(50, 400)))
        # xsel keeps serving the selection in the background until another client takes it.
        subprocess.run(["xsel", flag, "-i"], input=text.encode(), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=30)
        return "%s holds %d characters" % (which, len(text))

    def own_large(self, rng, which):
        """Gives the CLIPBOARD or PRIMARY selection to an owner of a large text that leaves
        mid-paste: when asked for the text, or a moment after it began sending it."""
        self.stop_owners()
        leave = rng.choice([["--leave-on-request"], ["--leave-after-ms", "200"]])
        owner = subprocess.Popen([self.args.x_client, "own", which, "--bytes", str(self.args.large_paste_bytes)] + leave,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.owners.append(owner)
        owner.stdout.readline()  # "owned"
        return "%s owned by a %d-byte owner that leaves (%s)" % (which, self.args.large_paste_bytes, " ".join(leave))

    def stop_owners(self):
        for owner in self.owners:
            if owner.poll() is None:
                owner.kill()
            owner.wait()
        self.owners = []

    def close_window(self, window):
        """What a window manager's close button does: WM_DELETE_WINDOW."""
        subprocess.run([self.args.x_client, "close", window], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=30)

    def act(self, rng):
        if self.args.x_client:
            r = rng.random()
            if r < 0.012:
                # A large paste whose owner leaves during it.
                self.large_pastes += 1
                if rng.random() < 0.6:
                    owner = self.own_large(rng, "clipboard")
                    key = rng.choice(["ctrl+v", "shift+Insert"])
                    g = self.geometry(self.main_window) if self.main_window else None
                    if g and rng.random() < 0.5:
                        # Into the card editor's side of the main window, most likely a text.
                        x, y, w, h = g
                        cx, cy = x + w // 3 + rng.randrange(max(1, 2 * w // 3)), y + rng.randrange(max(1, h // 2))
                        self.x("mousemove", cx, cy, "click", 1, "key", "--clearmodifiers", key)
                        return "%s, click %d,%d, paste %s" % (owner, cx, cy, key)
                    self.x("key", "--clearmodifiers", key)
                    return "%s, paste %s" % (owner, key)
                owner = self.own_large(rng, "primary")
                x, y = self.point(rng)
                self.x("mousemove", x, y, "click", 2)
                return "%s, middle-click %d,%d" % (owner, x, y)
            if r < 0.024:
                # A drag-select held past the window's edge (the text scrolls on a timer),
                # then the window manager's close button, or the button let go.
                wins = self.windows()
                window = rng.choice(wins) if wins else None
                g = self.geometry(window) if window else None
                if not g:
                    return "no window to drag in"
                x, y, w, h = g
                self.held_drags += 1
                x1, y1 = x + rng.randrange(w), y + rng.randrange(h)
                y2 = rng.choice([y - 30, y + h + 30])
                what = "drag"
                if rng.random() < 0.5:
                    # Pressed inside a selected text, the drag drags the text (a drag of its own).
                    self.x("mousemove", x1, y1, "click", 1, "key", "--clearmodifiers", "ctrl+a")
                    what = "select all, drag"
                self.x("mousemove", x1, y1, "mousedown", 1, "mousemove", x1, (y1 + y2) // 2, "sleep", "0.05",
                       "mousemove", x1, y2, "sleep", "0.3")
                if rng.random() < 0.5:
                    self.closes += 1
                    self.close_window(window)
                    self.x("sleep", "0.3", "mouseup", 1)
                    return "%s %d,%d -> %d,%d held, close window %s, release" % (what, x1, y1, x1, y2, window)
                self.x("mouseup", 1)
                return "%s %d,%d -> %d,%d held, release" % (what, x1, y1, x1, y2)
            if r < 0.03:
                wins = self.windows()
                if not wins:
                    return "no window to close"
                window = rng.choice(wins)
                self.closes += 1
                self.close_window(window)
                return "close window %s" % window
        r = rng.random()
        if r < 0.16:
            text = "".join(rng.choice(TYPED) for _ in range(rng.randint(1, 12)))
            self.x("type", "--delay", 2, "--", text)
            return "type %r" % text
        if r < 0.22:
            text = rng.choice(WORDS)
            self.x("type", "--delay", 2, "--", text)
            return "type %r" % text
        if r < 0.34:
            key = rng.choice(KEYS)
            self.x("key", "--clearmodifiers", key)
            return "key " + key
        if r < 0.44:
            key = rng.choice(SHORTCUTS)
            self.x("key", "--clearmodifiers", key)
            return "key " + key
        if r < 0.52:
            # A paste right after the clipboard or the selection changed hands (or went
            # to nobody), where the focus is or where the pointer lands.
            if rng.random() < 0.5:
                owner = self.set_selection(rng, "clipboard")
                key = rng.choice(["ctrl+v", "shift+Insert"])
                self.x("key", "--clearmodifiers", key)
                return "%s, paste %s" % (owner, key)
            owner = self.set_selection(rng, "primary")
            x, y = self.point(rng)
            self.x("mousemove", x, y, "click", 2)
            return "%s, middle-click %d,%d" % (owner, x, y)
        if r < 0.64:
            x, y = self.point(rng)
            self.x("mousemove", x, y, "click", 1)
            return "click %d,%d" % (x, y)
        if r < 0.69:
            x, y = self.point(rng)
            self.x("mousemove", x, y, "click", "--repeat", 2, "--delay", 40, 1)
            return "double-click %d,%d" % (x, y)
        if r < 0.74:
            x, y = self.point(rng)
            self.x("mousemove", x, y, "click", 3)
            return "right-click %d,%d" % (x, y)
        if r < 0.77:
            x, y = self.point(rng)
            self.x("mousemove", x, y, "click", 2)
            return "middle-click %d,%d" % (x, y)
        if r < 0.82:
            x, y = self.point(rng)
            button = rng.choice([4, 5])
            self.x("mousemove", x, y, "click", "--repeat", rng.randint(1, 5), button)
            return "wheel %d at %d,%d" % (button, x, y)
        if r < 0.87:
            x1, y1 = self.point(rng)
            x2, y2 = self.point(rng)
            steps = rng.randint(2, 6)
            moves = []
            for i in range(1, steps + 1):
                moves += ["mousemove", x1 + (x2 - x1) * i // steps, y1 + (y2 - y1) * i // steps, "sleep", "0.03"]
            self.x("mousemove", x1, y1, "mousedown", 1, *moves, "mouseup", 1)
            return "drag %d,%d -> %d,%d" % (x1, y1, x2, y2)
        if r < 0.92:
            return self.set_selection(rng, rng.choice(["clipboard", "primary"]))
        wins = self.windows()
        if not wins:
            return "no window to focus"
        window = rng.choice(wins)
        kind = rng.random()
        if kind < 0.7:
            self.x("windowfocus", window)
            return "focus window %s" % window
        if kind < 0.9:
            self.x("windowraise", window)
            return "raise window %s" % window
        # What a window manager does to a minimised window and back.
        self.x("windowunmap", window, "sleep", "0.1", "windowmap", window)
        return "unmap and map window %s" % window

    # --- the run -----------------------------------------------------------------------------

    def record_crash(self, seed, reason):
        stderr = ""
        if self.stderr_path and os.path.exists(self.stderr_path):
            with open(self.stderr_path, errors="replace") as f:
                stderr = f.read()
        report = os.path.join(self.args.artifacts, "crash-%d-seed-%d.txt" % (len(self.crashes) + 1, seed))
        with open(report, "w") as f:
            f.write("seed %d: %s\n\nlast actions:\n" % (seed, reason))
            f.write("\n".join(self.history[-200:]))
            f.write("\n\nprogram output:\n" + stderr[-200000:])
        self.crashes.append((seed, reason, report))
        log("CRASH (seed %d): %s; report in %s" % (seed, reason, report))
        tail = [line for line in stderr.splitlines() if line.strip()][-40:]
        if tail:
            log("\n".join(tail))

    def run_seed(self, seed, deadline):
        rng = random.Random(seed)
        self.stop_owners()
        log("seed %d" % seed)
        self.history = []
        for which in ("clipboard", "primary"):  # start with nothing copied, as a new user does
            subprocess.run(["xsel", "-b" if which == "clipboard" else "-p", "-c"], timeout=30)
        if not self.proc or self.proc.poll() is not None:
            self.start()
        while time.monotonic() < deadline:
            for _ in range(ACTIONS_PER_BURST):
                if not self.check_alive("after: " + (self.history[-1] if self.history else "start")):
                    self.restarts += 1
                    self.history.append("(quit; started again)")
                    self.start()
                action = self.act(rng)
                self.actions += 1
                self.history.append(action)
            self.bursts += 1
            if not self.check_alive("after: " + self.history[-1]):
                self.restarts += 1
                self.start()
            self.integrity()
            self.leave_stale_windows()
            if rng.random() < TYPED_QUIT_CHANCE:
                self.typed_quit(rng)
                self.restarts += 1
                self.start()

    def notebook_holds(self, word):
        db = os.path.join(self.data, "db.sqlite")
        res = subprocess.run(self.as_user(["sqlite3", "-readonly", "-cmd", ".timeout 5000", db,
                                           "SELECT count(*) FROM cards WHERE title LIKE '%%%s%%';" % word]),
                             capture_output=True, text=True, cwd=self.home, timeout=60)
        return res.returncode == 0 and res.stdout.strip() not in ("", "0")

    def typed_quit(self, rng):
        """A word typed into a new card's title, then the program ended at once (before the
        half-second save): once it has ended, the notebook holds the word."""
        self.typed_quits += 1
        main = self.find_main_window()
        for _ in range(3):
            others = [w for w in self.windows() if w != main]
            if not others:
                break
            for w in others:
                self.x("windowfocus", w, "key", "--clearmodifiers", "Escape")
            time.sleep(0.2)
        if not main:
            self.history.append("typed quit: no main window")
            self.typed_unchecked += 1
            return
        self.main_window = main
        g = self.geometry(main)
        self.x("windowactivate", "--sync", main)
        self.x("windowfocus", "--sync", main, "key", "--clearmodifiers", "ctrl+n")
        # The title field of the card: under the toolbars, on the editor's side.
        first = "qnfirst%d" % rng.randrange(10**8)
        word = "qnlast%d" % rng.randrange(10**8)
        if g:
            x, y, w, h = g
            self.x("mousemove", x + w * 3 // 4, y + 113, "click", 1)
        self.x("key", "--clearmodifiers", "ctrl+a")
        self.x("type", "--delay", 2, "--", first)
        # Where the keys went is known once the saved title shows in the window's title.
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and not self.window_title(main).startswith(first):
            self.check_alive("while typing a title")
            time.sleep(0.1)
        reached = self.window_title(main).startswith(first)
        self.x("type", "--delay", 2, "--", word)
        # A window manager's close of a window under a modal dialog does nothing, as it should.
        blocked = any(w != main for w in self.windows())
        how = rng.choice([q for q in QUITS if not (blocked and q == "close")])
        if how == "ctrl+q":
            self.x("key", "--clearmodifiers", "ctrl+q")
        elif how == "close":
            self.close_window(main)
        else:
            self.proc.send_signal(getattr(signal, how))
        self.history.append("typed %r into a new card's title%s, then %s" %
                            (first + word, "" if reached else " (not reached)", how))
        try:
            rc = self.proc.wait(QUIT_TIMEOUT_S)
        except subprocess.TimeoutExpired:
            raise Crash("the program did not end within %d s of %s" % (QUIT_TIMEOUT_S, how))
        if rc != 0:
            raise Crash("the program ended with status %s after %s" % (rc, how))
        if not reached:
            self.typed_unchecked += 1
            return
        if not self.notebook_holds(first + word):
            raise Crash("the word typed just before %s is not in the notebook (%s)" % (how, first + word))

    def leave_stale_windows(self):
        """Escape from a window other than the main one (the onboarding, a sheet, a file
        dialog) that stayed open for two bursts, as a user would, so that the run goes
        on across the whole window."""
        wins = [w for w in self.windows() if w != self.main_window]
        self.window_age = {w: self.window_age.get(w, 0) + 1 for w in wins}
        for w, age in self.window_age.items():
            if age >= 2:
                self.x("windowfocus", w, "key", "--clearmodifiers", "Escape")
                self.history.append("Escape in window %s" % w)

    def run(self):
        seeds = self.args.seeds
        end = time.monotonic() + self.args.seconds
        index = 0
        while time.monotonic() < end:
            if seeds:
                if index >= len(seeds):
                    break
                seed = seeds[index]
                # A fixed list shares the time equally.
                seed_deadline = min(end, time.monotonic() + (end - time.monotonic()) / (len(seeds) - index))
            else:
                seed = random.SystemRandom().randrange(1, 2**31)
                seed_deadline = min(end, time.monotonic() + self.args.seed_seconds)
            index += 1
            try:
                self.run_seed(seed, seed_deadline)
            except Crash as crash:
                self.record_crash(seed, str(crash))
                if self.proc and self.proc.poll() is None:
                    self.proc.kill()
                    self.proc.wait()
                self.proc = None
                if not self.args.keep_going:
                    return
        self.stop()
        try:
            self.integrity()
        except Crash as crash:
            self.record_crash(-1, "after the last run: " + str(crash))


class RunUser:
    def __init__(self, uid):
        self.pw_uid = uid
        self.pw_gid = uid


def unused_user_id():
    """A user id no account has, for this run alone: every file it owns outside the run's
    folder was written by the program this run started."""
    start = 61000 + os.getpid() % 3000
    for uid in range(start, start + 3000):
        try:
            pwd.getpwuid(uid)
            continue
        except KeyError:
            pass
        try:
            grp.getgrgid(uid)
            continue
        except KeyError:
            return RunUser(uid)
    raise RuntimeError("no free user id")


def escaped_files(user, since, root):
    """Files of `user` (this run's own user id) made since `since` in the shared writable
    folders, outside `root`."""
    found = []
    for top in ("/tmp", "/var/tmp", "/dev/shm"):
        for dirpath, dirs, files in os.walk(top):
            # This run's folder, and those of other runs side by side.
            dirs[:] = [d for d in dirs if not d.startswith("qn-monkey-")]
            for name in dirs + files:
                path = os.path.join(dirpath, name)
                if path.startswith(root):
                    continue
                try:
                    st = os.lstat(path)
                except OSError:
                    continue
                if st.st_uid == user.pw_uid and st.st_mtime >= since:
                    found.append(path)
            if dirpath.count(os.sep) >= 3:
                dirs[:] = []
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary", required=True)
    parser.add_argument("--seeds", default="", help="comma-separated fixed seeds (default: random seeds)")
    parser.add_argument("--seconds", type=float, default=0)
    parser.add_argument("--minutes", type=float, default=0)
    parser.add_argument("--seed-seconds", type=float, default=120, help="time per random seed")
    parser.add_argument("--keep-going", action="store_true", help="count crashes and go on")
    parser.add_argument("--artifacts", default="")
    parser.add_argument("--x-client", default="",
                        help="the tests' X client (build-tests/tests/support/qn-x-client): adds large pastes whose "
                             "owner leaves, held drags and window-manager closes")
    parser.add_argument("--large-paste-bytes", type=int, default=1000000)
    args = parser.parse_args()
    # Stopped from outside: the program and the bus are stopped on the way out.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    signal.signal(signal.SIGINT, lambda *_: sys.exit(130))
    args.seeds = [int(s) for s in args.seeds.split(",") if s.strip()]
    args.seconds = args.seconds + 60 * args.minutes
    if args.seconds <= 0:
        parser.error("give --seconds or --minutes")
    if not os.environ.get("DISPLAY"):
        parser.error("no DISPLAY: run it under tests/support/with-xvfb.sh")
    for tool in ("xdotool", "xsel", "sqlite3", "xprop", "xwininfo"):
        if not shutil.which(tool):
            parser.error("%s is missing (scripts/deps-apt.txt)" % tool)
    args.binary = os.path.abspath(args.binary)
    if args.x_client:
        args.x_client = os.path.abspath(args.x_client)

    root = tempfile.mkdtemp(prefix="qn-monkey-")
    if not args.artifacts:
        args.artifacts = root
    os.makedirs(args.artifacts, exist_ok=True)
    started = time.time() - 1
    monkey = Monkey(args, root)
    log("monkey: %s, folder %s, program user %s" % (args.binary, root,
                                                     ("uid %d" % monkey.run_user.pw_uid) if monkey.run_user else "self"))
    t0 = time.monotonic()
    try:
        monkey.start_session_bus()
        monkey.run()
    finally:
        monkey.stop_owners()
        if monkey.proc and monkey.proc.poll() is None:
            monkey.proc.kill()
            monkey.proc.wait()
        subprocess.run(["xsel", "-b", "-c"], timeout=30)
        subprocess.run(["xsel", "-p", "-c"], timeout=30)
        monkey.stop_session_bus()
    escaped = escaped_files(monkey.run_user, started, root) if monkey.run_user else []
    for path in escaped:
        log("written outside its folder: %s" % path)
    log("monkey: %d actions in %d bursts, %.0f s, %d restarts after Quit, %d crashes" %
        (monkey.actions, monkey.bursts, time.monotonic() - t0, monkey.restarts, len(monkey.crashes)))
    log("monkey: %d words typed and the program ended at once (%d not checked: the title field not reached)" %
        (monkey.typed_quits, monkey.typed_unchecked))
    if args.x_client:
        log("monkey: %d large pastes whose owner left, %d held drags, %d window-manager closes" %
            (monkey.large_pastes, monkey.held_drags, monkey.closes))
    failed = bool(monkey.crashes or escaped)
    if failed:
        log("monkey: kept %s" % root)
    else:
        shutil.rmtree(root, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
