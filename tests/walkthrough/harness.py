"""Drives the real programs as a person would: under Xvfb, with a session bus and the
accessibility bus, the private sound environment and a fresh program folder and configuration,
through AT-SPI (pyatspi): windows, menus and buttons by name, sliders by value.

    with Session() as s:
        app = s.start([tonalis])
        window = s.wait_window(app, "Sonavel")
        s.menu(window, "&Data", "&Exit")

Every process started here is stopped by its own process id (or process group, for the buses
that start helpers of their own) when the session ends. Nothing sleeps a fixed time and hopes:
waits poll with a timeout and fail with what they waited for.

One session per process: the accessibility library stays bound to the first bus it met.
A walkthrough script calls `skip_unless_available()` first: it exits with SKIP_CODE (registered
with CTest as SKIP_RETURN_CODE) when Xvfb, dbus, the accessibility bus or pyatspi are missing.
"""

import array
import math
import re
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

SKIP_CODE = 77
ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SOUND_ENV = os.path.join(ROOT, "scripts", "sound-env")
BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"

pyatspi = None  # imported once the buses exist: it connects when imported


class WalkthroughError(AssertionError):
    pass


def skip(reason):
    print("SKIP: " + reason, flush=True)
    sys.exit(SKIP_CODE)


def skip_unless_available(sound=True):
    for tool in ("Xvfb", "dbus-daemon"):
        if shutil.which(tool) is None:
            skip(tool + " is not installed (scripts/setup installs it)")
    if not os.path.exists(BUS_LAUNCHER):
        skip("the accessibility bus (at-spi2-core) is not installed")
    try:
        import gi  # noqa: F401

        gi.require_version("Atspi", "2.0")
        import importlib.util

        if importlib.util.find_spec("pyatspi") is None:
            raise ImportError("pyatspi")
    except (ImportError, ValueError):
        skip("pyatspi is not installed (python3-pyatspi)")
    if sound and (shutil.which("pulseaudio") is None or shutil.which("parec") is None):
        skip("PulseAudio is not installed")


def log(message):
    print("[walkthrough %7.2f] %s" % (time.monotonic() - _T0, message), flush=True)


_T0 = time.monotonic()


def wait_for(predicate, timeout=10.0, what="condition", interval=0.05):
    """Polls `predicate` until it returns something true; returns that, or raises."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            result = predicate()
            if result:
                return result
        except Exception as error:  # the tree changes under us while a window opens
            last_error = error
        if time.monotonic() >= deadline:
            detail = " (last error: %r)" % (last_error,) if last_error else ""
            raise WalkthroughError("timed out after %.1f s waiting for %s%s" % (timeout, what, detail))
        time.sleep(interval)


def strip_mnemonic(text):
    """A caption as compared: "&Data" -> "Data". Qt reports "Wav && Mp3" as "Wav  Mp3" (both
    marks dropped), so every "&" goes and runs of spaces count as one: "Wav & Mp3" and
    "Wav && Mp3" both compare as "Wav Mp3"."""
    return re.sub(r" {2,}", " ", (text or "").replace("&", ""))


class Session:
    """Xvfb, a session bus with the accessibility bus, the sound environment and a fresh home."""

    def __init__(self, sound=True, screen="1280x1024x24", keep=False):
        self.sound = sound
        self.screen = screen
        self.keep = keep or bool(os.environ.get("TONALIS_WALKTHROUGH_KEEP"))
        self.processes = []  # (name, Popen, own process group)
        self.env = {}
        # Short: the sound server's socket lives inside it.
        self.dir = tempfile.mkdtemp(prefix="tw-", dir="/tmp")
        self.home = os.path.join(self.dir, "tonalis")
        self.config = os.path.join(self.dir, "config")
        for d in (self.home, self.config, os.path.join(self.dir, "data"), os.path.join(self.dir, "runtime")):
            os.makedirs(d, exist_ok=True)
        os.chmod(os.path.join(self.dir, "runtime"), 0o700)
        self.sound_dir = os.path.join(self.dir, "snd")

    # --- set-up and tear-down ---

    def __enter__(self):
        try:
            self._start_watchdog()
            self._start_display()
            self._start_buses()
            self._connect_atspi()
            if self.sound:
                self._start_sound()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, exc_type, exc, tb):
        if exc_type is not None:
            self._report_programs()
        self.close()
        return False

    def _report_programs(self):
        """On failure: how each program of ours ended and the end of its output."""
        for name, process, group in self.processes:
            if group or name in ("xvfb", "parec") or name.startswith("pacat"):
                continue
            state = "running" if process.poll() is None else "ended with %s" % process.returncode
            tail = self.program_log(name)[-3000:]
            print("--- %s (pid %d) %s; its output ends:\n%s" % (name, process.pid, state, tail), flush=True)

    def _spawn(self, name, args, env=None, group=False, **kw):
        logfile = open(os.path.join(self.dir, name + ".log"), "ab")
        process = subprocess.Popen(args, env=env or self.environment(), stdout=kw.pop("stdout", logfile),
                                   stderr=logfile, stdin=kw.pop("stdin", subprocess.DEVNULL),
                                   start_new_session=group, **kw)
        self._track(process.pid, group)
        self.processes.append((name, process, group))
        return process

    def adopt(self, name, process):
        """A process the caller started itself, stopped with the session's own."""
        self._track(process.pid, False)
        self.processes.append((name, process, False))
        return process

    def _track(self, pid, group):
        """Records a process for the watchdog, which stops it if this script is killed."""
        with open(os.path.join(self.dir, "pids"), "a") as f:
            f.write("%s%d\n" % ("-" if group else "", pid))

    def _start_watchdog(self):
        # A walkthrough killed by a timeout never reaches close(): a small watcher stops what
        # it started (by the recorded ids: a leading "-" is a process group) and removes the
        # folder once this process is gone.
        script = ('while kill -0 %d 2>/dev/null; do sleep 1; done; '
                  '[ -f "$0/pids" ] && tac "$0/pids" | while read -r p; do kill -- "$p" 2>/dev/null; done; '
                  '[ -f "$0/snd/pids" ] && %s stop "$0/snd" >/dev/null 2>&1; rm -rf "$0"') % (os.getpid(), SOUND_ENV)
        watcher = subprocess.Popen(["sh", "-c", script, self.dir], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        self._watchdog = watcher

    def _start_display(self):
        read_fd, write_fd = os.pipe()
        env = dict(os.environ)
        process = self._spawn("xvfb", ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", self.screen,
                                       "-nolisten", "tcp", "-noreset"], env=env, pass_fds=(write_fd,))
        os.close(write_fd)
        number = b""
        deadline = time.monotonic() + 15
        while not number.endswith(b"\n"):
            if time.monotonic() > deadline or process.poll() is not None:
                raise WalkthroughError("Xvfb did not start; see " + os.path.join(self.dir, "xvfb.log"))
            chunk = os.read(read_fd, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_fd)
        self.env["DISPLAY"] = ":" + number.decode().strip()
        log("Xvfb on " + self.env["DISPLAY"])

    def _start_buses(self):
        process = self._spawn("dbus", ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                              group=True, stdout=subprocess.PIPE)
        address = process.stdout.readline().decode().strip()
        if not address:
            raise WalkthroughError("the session bus did not start")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        # The accessibility bus and its registry; helpers it starts share its process group.
        self._spawn("a11y", [BUS_LAUNCHER, "--launch-immediately", "--a11y=1"], group=True)
        wait_for(self._a11y_bus_up, 10, "the accessibility bus")
        log("session and accessibility buses up")

    def _a11y_bus_up(self):
        result = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                                 "org.a11y.Bus.GetAddress"], env=self.environment(), capture_output=True, timeout=5)
        return result.returncode == 0 and b"unix:" in result.stdout

    def _start_sound(self):
        result = subprocess.run([SOUND_ENV, "start", self.sound_dir, str(os.getpid())], env=self.environment(),
                                capture_output=True, text=True, timeout=60)
        if result.returncode != 0:
            raise WalkthroughError("the sound environment did not start: " + result.stderr)
        for line in result.stdout.splitlines():
            if line.startswith("export "):
                key, _, value = line[len("export "):].partition("=")
                self.env[key] = value.strip("'")
        self._sound_started = True
        log("sound environment up")

    def _connect_atspi(self):
        global pyatspi
        if pyatspi is not None:
            # The accessibility library keeps the first bus it connected to.
            raise WalkthroughError("one walkthrough session per process: start another process")
        os.environ.update({k: self.env[k] for k in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS")})
        os.environ.pop("AT_SPI_BUS_ADDRESS", None)
        import pyatspi as module

        pyatspi = module
        # The registry starts on first use; a program that registers before it is up may never
        # be listed, so make it start now.
        wait_for(lambda: pyatspi.Registry.getDesktop(0) is not None, 10, "the accessibility registry")
        wait_for(self._registry_up, 10, "the accessibility registry")

    def _registry_up(self):
        address = subprocess.run(["dbus-send", "--session", "--print-reply=literal", "--dest=org.a11y.Bus",
                                  "/org/a11y/bus", "org.a11y.Bus.GetAddress"], env=self.environment(),
                                 capture_output=True, text=True, timeout=5).stdout.strip()
        result = subprocess.run(["dbus-send", "--bus=" + address, "--print-reply", "--dest=org.freedesktop.DBus",
                                 "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                 "string:org.a11y.atspi.Registry"], capture_output=True, text=True, timeout=5)
        return "boolean true" in result.stdout

    def environment(self, extra=None):
        """The environment of a program started in this session."""
        env = dict(os.environ)
        for key in ("WAYLAND_DISPLAY", "AT_SPI_BUS_ADDRESS", "SESSION_MANAGER", "QT_QPA_PLATFORM"):
            env.pop(key, None)
        env.update({
            "TONALIS_HOME": self.home,
            "XDG_CONFIG_HOME": self.config,
            "XDG_DATA_HOME": os.path.join(self.dir, "data"),
            "XDG_RUNTIME_DIR": os.path.join(self.dir, "runtime"),
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "QT_ACCESSIBILITY": "1",
            "QT_QPA_PLATFORM": "xcb",
            "NO_AT_BRIDGE": "0",
        })
        env.update(self.env)
        if extra:
            env.update(extra)
        return env

    def close(self):
        for name, process, group in reversed(self.processes):
            if process.poll() is None:
                try:
                    if group:
                        os.killpg(process.pid, signal.SIGTERM)
                    else:
                        process.terminate()
                    process.wait(timeout=5)
                except (subprocess.TimeoutExpired, ProcessLookupError):
                    try:
                        os.killpg(process.pid, signal.SIGKILL) if group else process.kill()
                        process.wait(timeout=5)
                    except (subprocess.TimeoutExpired, ProcessLookupError):
                        pass
            elif group:
                # The leader is gone; helpers it started may still run in its group.
                try:
                    os.killpg(process.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        self.processes = []
        watchdog = getattr(self, "_watchdog", None)
        if watchdog is not None and watchdog.poll() is None:
            watchdog.terminate()
            watchdog.wait(timeout=5)
        if getattr(self, "_sound_started", False):
            subprocess.run([SOUND_ENV, "stop", self.sound_dir], capture_output=True, timeout=60)
            self._sound_started = False
        if not self.keep:
            shutil.rmtree(self.dir, ignore_errors=True)
        else:
            log("kept " + self.dir)

    # --- programs ---

    def start(self, args, name=None, extra_env=None):
        """Starts a program of ours in this session; returns its Popen."""
        name = name or os.path.basename(args[0])
        process = self._spawn(name, list(args), env=self.environment(extra_env))
        log("started %s (pid %d)" % (name, process.pid))
        return process

    def program_log(self, name):
        try:
            with open(os.path.join(self.dir, name + ".log"), "rb") as f:
                return f.read().decode(errors="replace")
        except OSError:
            return ""

    def wait_exit(self, process, timeout=15):
        try:
            return process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise WalkthroughError("pid %d did not end within %.0f s" % (process.pid, timeout))

    # --- the accessibility tree ---

    def application(self, process, timeout=20):
        """The accessible application of a started process."""
        def find():
            desktop = pyatspi.Registry.getDesktop(0)
            for i in range(desktop.childCount):
                app = desktop.getChildAtIndex(i)
                try:
                    if app is not None and app.get_process_id() == process.pid:
                        return app
                except Exception:
                    continue
            if process.poll() is not None:
                raise WalkthroughError("pid %d ended with %s before its window appeared"
                                       % (process.pid, process.returncode))
            return None

        return wait_for(find, timeout, "the application of pid %d on the accessibility bus" % process.pid)

    def wait_window(self, process, title, timeout=20):
        """The top-level window called `title` of a process, once it is showing."""
        def find():
            app = self.application(process, timeout)
            for i in range(app.childCount):
                window = app.getChildAtIndex(i)
                if window is not None and window.name == title and window.getState().contains(pyatspi.STATE_SHOWING):
                    return window
            if process.poll() is not None:
                raise WalkthroughError("pid %d ended with %s" % (process.pid, process.returncode))
            return None

        window = wait_for(find, timeout, "window %r" % title)
        log("window %r is showing" % title)
        return window

    def window_titles(self, process):
        app = self.application(process)
        return [app.getChildAtIndex(i).name for i in range(app.childCount)]

    def find(self, root, name=None, role=None, timeout=10, showing=False):
        """The first descendant with `name` (mnemonic marks ignored) and/or `role`."""
        wanted = strip_mnemonic(name) if name is not None else None

        def match(acc):
            if acc is None:
                return False
            if role is not None and acc.getRole() != role:
                return False
            if wanted is not None and strip_mnemonic(acc.name or "") != wanted:
                return False
            if showing and not acc.getState().contains(pyatspi.STATE_SHOWING):
                return False
            return True

        what = "%s%s" % ("%r " % name if name is not None else "",
                         "(%s)" % role if role is not None else "")
        return wait_for(lambda: pyatspi.findDescendant(root, match, breadth_first=True), timeout, what)

    def find_all(self, root, role=None, predicate=None):
        def match(acc):
            if acc is None:
                return False
            if role is not None and acc.getRole() != role:
                return False
            return predicate(acc) if predicate else True

        return pyatspi.findAllDescendants(root, match)

    def names(self, accessibles):
        return [strip_mnemonic(a.name or "") for a in accessibles]

    # --- acting ---

    def do_action(self, acc, *names):
        """Runs the first of the named actions (case-insensitive) the accessible offers."""
        action = acc.queryAction()
        offered = [action.getName(i).lower() for i in range(action.nActions)]
        for wanted in names:
            if wanted.lower() in offered:
                action.doAction(offered.index(wanted.lower()))
                return
        raise WalkthroughError("%r offers %s, not %s" % (acc.name, offered, list(names)))

    def press(self, acc):
        self.do_action(acc, "press", "click", "activate", "toggle")

    def menu(self, window, *path, timeout=10):
        """Chooses a menu entry by its captions: menu(window, "&Data", "&Exit")."""
        bar = self.find(window, role=pyatspi.ROLE_MENU_BAR, timeout=timeout)
        node = bar
        for depth, caption in enumerate(path):
            last = depth == len(path) - 1
            item = self.find(node, caption, timeout=timeout)
            log("menu %s" % strip_mnemonic(caption))
            if last:
                self.press(item)
            else:
                node = item
        return True

    def menu_captions(self, window):
        """{menu caption: [entry captions]} of a window's menu bar, as shown (with & marks removed)."""
        bar = self.find(window, role=pyatspi.ROLE_MENU_BAR)
        result = {}
        for i in range(bar.childCount):
            menu = bar.getChildAtIndex(i)
            entries = self.find_all(menu, predicate=lambda a: a.getRole() in (
                pyatspi.ROLE_MENU_ITEM, pyatspi.ROLE_CHECK_MENU_ITEM, pyatspi.ROLE_RADIO_MENU_ITEM, pyatspi.ROLE_MENU))
            result[strip_mnemonic(menu.name or "")] = [strip_mnemonic(e.name or "") for e in entries
                                                        if e.getRole() != pyatspi.ROLE_SEPARATOR]
        return result

    def value(self, acc):
        return acc.queryValue().currentValue

    def set_value(self, acc, value):
        acc.queryValue().currentValue = value

    def text(self, acc):
        try:
            t = acc.queryText()
            return t.getText(0, t.characterCount)
        except NotImplementedError:
            return acc.name

    # --- sound ---

    def pulse_env(self):
        return self.environment()

    def play_tone(self, sink, frequency, seconds, amplitude=0.5, rate=44100):
        """Plays a sine tone into a null sink (its monitor is a capture device); returns the player.
        One second is made once and fed again and again, so long tones cost nothing to make."""
        period = array.array("h")
        for n in range(rate):
            v = int(amplitude * 32767 * math.sin(2 * math.pi * frequency * n / rate))
            period.append(v)
            period.append(v)
        block = period.tobytes()
        player = self._spawn("pacat-%s" % sink, ["pacat", "--playback", "--device=" + sink, "--raw",
                                                 "--format=s16le", "--rate=%d" % rate, "--channels=2",
                                                 "--latency-msec=50"], stdin=subprocess.PIPE)

        def feed():
            try:
                whole, part = divmod(seconds * rate * 4, len(block))
                for _ in range(int(whole)):
                    player.stdin.write(block)
                player.stdin.write(block[: int(part) // 4 * 4])
                player.stdin.close()
            except (BrokenPipeError, ValueError, OSError):
                pass

        threading.Thread(target=feed, daemon=True).start()
        return player

    def record(self, source, seconds, rate=44100):
        """Records `seconds` of a source (a sink's monitor) as a list of left-channel samples."""
        frames = int(seconds * rate)
        process = subprocess.Popen(["parec", "--device=" + source, "--raw", "--format=s16le", "--rate=%d" % rate,
                                    "--channels=2", "--latency-msec=20"], env=self.environment(),
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self._track(process.pid, False)
        self.processes.append(("parec", process, False))
        data = b""
        deadline = time.monotonic() + seconds + 10
        try:
            while len(data) < frames * 4 and time.monotonic() < deadline:
                chunk = process.stdout.read1(65536) if hasattr(process.stdout, "read1") else process.stdout.read(4096)
                if not chunk:
                    break
                data += chunk
        finally:
            process.terminate()
            process.wait(timeout=5)
        samples = array.array("h")
        samples.frombytes(data[: len(data) // 4 * 4])
        return samples[0::2]

    def pactl(self, *args):
        return subprocess.run(["pactl"] + list(args), env=self.environment(), capture_output=True, text=True,
                              timeout=20)


def rms(samples):
    if not samples:
        return 0.0
    return math.sqrt(sum(float(s) * s for s in samples) / len(samples))


def goertzel_power(samples, frequency, rate=44100):
    """The relative power of one frequency in a block (normalised by the block's energy)."""
    n = len(samples)
    if n == 0:
        return 0.0
    k = 2 * math.cos(2 * math.pi * frequency / rate)
    s1 = s2 = 0.0
    for x in samples:
        s0 = x + k * s1 - s2
        s2, s1 = s1, s0
    power = s1 * s1 + s2 * s2 - k * s1 * s2
    energy = sum(float(x) * x for x in samples) or 1.0
    return power / (energy * n / 2)


def dominant_frequency(samples, candidates, rate=44100):
    """Which of `candidates` carries the most power in `samples`."""
    return max(candidates, key=lambda f: goertzel_power(samples, f, rate))
