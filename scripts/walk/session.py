"""What the walk needs to run the real MorvaneLauncher.exe under Wine against a local update
server and to watch its window: the folders and Wine prefix of one run, the update server (the
tests' nginx, through morvane-test-serve), an X display, the launcher's processes, its window
through xdotool, its hit regions as morvane-render --regions computes them, and its screen
state as the window's own state line in the update log tells it.

Nothing here looks at the launcher's sources or guesses from pixels: a region or a state the
program does not report is a failure of the step that needed it."""
import base64
import hashlib
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import time

TITLE = "Morvane Online"
# The window's state line (the window's table of texts: "ventana: estado=... panel=... idioma=...").
STATE_LINE = re.compile(r"ventana: estado=(\w+) panel=(\w+) idioma=(\w+)")


class WalkFailure(Exception):
    """A step could not do or check what it is there for."""


def say(text):
    print("\n\033[1m>>> %s\033[0m" % text, flush=True)


def note(text):
    print("    %s" % text, flush=True)


def wine_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wait_until(predicate, seconds, step=0.1):
    """The predicate's first true value within `seconds`, else None."""
    end = time.monotonic() + seconds
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= end:
            return None
        time.sleep(step)


class Tools:
    """The programs of the build and of the machine that a walk runs; every one must be there."""

    def __init__(self, root, windows_build, native_build):
        self.root = root
        self.launcher = os.path.join(windows_build, "startup/exe/MorvaneLauncher.exe")
        self.cli = os.path.join(windows_build, "tools/cli/morvane-cli.exe")
        self.render = os.path.join(windows_build, "tools/render/morvane-render.exe")
        self.fake_client = os.path.join(windows_build, "tests/fake_client/morvane-fake-client.exe")
        self.publish = os.path.join(native_build, "tools/publish/morvane-publish")
        self.serve = os.path.join(native_build, "tests/support/serve/morvane-test-serve")
        # TEST-ONLY key pair: the launcher of a default build trusts its public half.
        self.key = os.path.join(root, "tests/fixtures/keys/private.pem")
        self.wine_prefix_script = os.path.join(root, "scripts/wine-prefix")

    def check(self, display_own):
        missing = [p for p in (self.launcher, self.cli, self.render, self.fake_client,
                               self.publish, self.serve, self.key, self.wine_prefix_script)
                   if not os.path.isfile(p)]
        commands = ["wine", "wineserver", "xdotool", "import"]
        if not display_own:
            commands.append("Xvfb")
        missing += [c for c in commands if shutil.which(c) is None]
        if missing:
            raise WalkFailure("missing (build the windows and native presets, install the "
                              "packages of scripts/packages.sh): " + ", ".join(missing))


class Session:
    def __init__(self, tools, folder, game_ms=5000):
        self.tools = tools
        self.dir = folder
        self.shots = os.path.join(folder, "screens")
        self.game_ms = game_ms
        self.server = None
        self.xvfb = None
        self.launcher = None
        self.window = None
        self.port = None
        self.ca_file = None
        self.regions = {}
        self.env = dict(os.environ)

    # --- folders, prefix, servers ----------------------------------------------------------

    def init(self):
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.shots)
        self.env["WINEPREFIX"] = os.path.join(self.dir, "wineprefix")
        # No menu builder: it would write .desktop files and icons into the user's home folder.
        self.env["WINEDEBUG"] = "-all"
        self.env["WINEDLLOVERRIDES"] = "mscoree,mshtml=;winemenubuilder.exe=d"
        # The servers are on loopback; a proxy from the environment must not see them.
        self.env["no_proxy"] = self.env["NO_PROXY"] = "127.0.0.1,localhost"
        if subprocess.run([self.tools.wine_prefix_script], env=self.env).returncode != 0:
            raise WalkFailure("cannot make the Wine prefix")
        users = os.path.join(self.env["WINEPREFIX"], "drive_c/users")
        user = sorted(u for u in os.listdir(users) if u != "Public")[0]
        # The launcher's desktop shortcut and whatever else the walk leaves stay in the prefix.
        for name in os.listdir(os.path.join(users, user)):
            link = os.path.join(users, user, name)
            if os.path.islink(link):
                raise WalkFailure("the prefix's shell folder %s links to %s"
                                  % (name, os.readlink(link)))
        self.data = os.path.join(users, user, "AppData/Local/MorvaneOnline")
        self.client = os.path.join(self.data, "client")
        self.install = os.path.join(self.data, "launcher")
        self.log = os.path.join(self.data, "updater.log")

    def cleanup(self):
        if "WINEPREFIX" in self.env:
            subprocess.run(["wineserver", "-k"], env=self.env, stderr=subprocess.DEVNULL)
        if self.server is not None:
            self.server.stdin.close()
            try:
                self.server.wait(10)
            except subprocess.TimeoutExpired:
                self.server.kill()
                self.server.wait()
            self.server = None
        if self.xvfb is not None:
            self.xvfb.terminate()
            self.xvfb.wait()
            self.xvfb = None

    def start_server(self, root, rate="2m"):
        """The tests' nginx over `root`, HTTPS with a CA of this run; the client's large files are
        sent at a limited rate so that the download can be watched and photographed."""
        folder = os.path.join(self.dir, "nginx")
        self.server = subprocess.Popen(
            [self.tools.serve, "--root", root, "--dir", folder, "--https",
             "--rate", "/update/packs/=" + rate],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=self.env)
        facts = {}
        for line in self.server.stdout:
            line = line.strip()
            if line == "ready":
                break
            key, _, value = line.partition("=")
            facts[key] = value
        if facts.get("https_port", "0") == "0" or not facts.get("ca_file"):
            raise WalkFailure("morvane-test-serve did not start nginx (see %s)" % folder)
        self.port = int(facts["https_port"])
        self.ca_file = facts["ca_file"]

    def url(self, path):
        return "https://127.0.0.1:%d/%s" % (self.port, path)

    def trust_ca(self):
        """Puts the run's CA into the current user's root store of this prefix only (the registry
        store that Wine's chain engine reads beside the Linux system certificates): a serialized
        certificate, property 32 (the encoded certificate) under its SHA-1 thumbprint."""
        with open(self.ca_file) as f:
            pem = f.read()
        body = pem.split("-----BEGIN CERTIFICATE-----")[1].split("-----END CERTIFICATE-----")[0]
        der = base64.b64decode("".join(body.split()))
        thumb = hashlib.sha1(der).hexdigest().upper()
        blob = struct.pack("<III", 32, 1, len(der)) + der
        key = ("HKEY_CURRENT_USER\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\"
               + thumb)
        reg = os.path.join(self.dir, "ca.reg")
        with open(reg, "w") as f:
            f.write("REGEDIT4\n\n[%s]\n\"Blob\"=hex:%s\n"
                    % (key, ",".join("%02x" % b for b in blob)))
        if self.wine(["reg", "import", wine_path(reg)]).returncode != 0:
            raise WalkFailure("wine reg import of the test CA")
        subprocess.run(["wineserver", "-w"], env=self.env)

    def wine(self, args, **kwargs):
        return subprocess.run(["wine"] + args, env=self.env, capture_output=True, text=True,
                              **kwargs)

    def start_display(self):
        """Xvfb on a display number it picks itself (-displayfd), so runs never collide."""
        read_end, write_end = os.pipe()
        log = open(os.path.join(self.dir, "xvfb.log"), "w")
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24", "-nolisten",
             "tcp"], pass_fds=(write_end,), stdout=log, stderr=log)
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as r:
            while not number.endswith(b"\n"):
                chunk = r.read(1)
                if not chunk:
                    break
                number += chunk
        if not number.strip():
            raise WalkFailure("Xvfb did not start (see %s)" % log.name)
        self.env["DISPLAY"] = ":" + number.decode().strip()
        note("Xvfb on display %s" % self.env["DISPLAY"])

    # --- the launcher ------------------------------------------------------------------------

    def start_launcher(self, args=(), exe=None):
        """The launcher (by default the installed copy) in the background. The game it starts
        inherits the environment: the fake game client writes what it was handed to the report
        file and ends after game_ms milliseconds."""
        exe = exe or os.path.join(self.install, "MorvaneLauncher.exe")
        self.game_report = os.path.join(self.dir, "game-report.txt")
        env = dict(self.env)
        env["MORVANE_FAKE_CLIENT_REPORT"] = wine_path(self.game_report)
        env["MORVANE_FAKE_CLIENT_EXIT_MS"] = str(self.game_ms)
        out = open(os.path.join(self.dir, "launcher.out"), "a")
        self.launcher = subprocess.Popen(["wine", exe] + list(args), cwd=os.path.dirname(exe),
                                         env=env, stdout=out, stderr=out)

    def xdotool(self, *args):
        return subprocess.run(["xdotool"] + list(args), env=self.env, capture_output=True,
                              text=True)

    def visible_windows(self):
        found = self.xdotool("search", "--onlyvisible", "--name", "^%s$" % TITLE)
        return found.stdout.split()

    def geometry(self, window=None):
        got = self.xdotool("getwindowgeometry", "--shell", window or self.window)
        values = dict(line.split("=", 1) for line in got.stdout.split() if "=" in line)
        if not {"X", "Y", "WIDTH", "HEIGHT"} <= values.keys():
            return None
        return tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))

    def wait_window(self, seconds, other_than=None):
        """A visible launcher window (other than `other_than`) of the launcher's size."""
        def found():
            for window in self.visible_windows():
                if window == other_than:
                    continue
                g = self.geometry(window)
                if g and g[2] >= 500:
                    return window
            return None
        self.window = wait_until(found, seconds)
        return self.window

    def window_visible(self):
        return self.window in self.visible_windows()

    def prefix_processes(self):
        """The command lines of this prefix's Windows programs."""
        lines = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open("/proc/%s/environ" % pid, "rb") as f:
                    environ = f.read().split(b"\0")
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    cmdline = f.read().replace(b"\0", b" ").decode(errors="replace")
            except OSError:
                continue
            if ("WINEPREFIX=" + self.env["WINEPREFIX"]).encode() in environ and ".exe" in cmdline:
                lines.append(cmdline.strip())
        return lines

    def wait_exit(self, seconds):
        try:
            subprocess.run(["wineserver", "-w"], env=self.env, timeout=seconds)
            return True
        except subprocess.TimeoutExpired:
            return False

    # --- the update log and the window's state line -----------------------------------------

    def log_lines(self):
        try:
            with open(self.log, encoding="utf-8", errors="replace") as f:
                return f.read().replace("\r", "").splitlines()
        except FileNotFoundError:
            return []

    def log_count(self, text):
        return sum(text in line for line in self.log_lines())

    def wait_log(self, text, seconds, count=1):
        return wait_until(lambda: self.log_count(text) >= count, seconds) is not None

    def states(self):
        """The window's state lines so far, as (state, panel, language)."""
        found = []
        for line in self.log_lines():
            m = STATE_LINE.search(line)
            if m:
                found.append(m.groups())
        return found

    def state_mark(self):
        return len(self.states())

    def wait_state(self, state, seconds, panel="none", after=0, language=None):
        """Waits until the window's latest state line (one written after `after` lines) says
        `state` (None: any) with `panel` open, in `language` when given; a state line that never
        comes fails the step."""
        def reached():
            lines = self.states()[after:]
            return (lines and state in (None, lines[-1][0]) and lines[-1][1] == panel
                    and language in (None, lines[-1][2]))
        if wait_until(reached, seconds, 0.2):
            return
        lines = self.states()
        seen = lines[after:]
        if not lines:
            raise WalkFailure("the window wrote no state line in %d s (wanted estado=%s panel=%s)"
                              % (seconds, state or "any", panel))
        raise WalkFailure("the window's state line did not say estado=%s panel=%s%s within %d s "
                          "(last: %s)" % (state or "any", panel,
                                          " idioma=" + language if language else "", seconds,
                                          " ".join(seen[-1]) if seen else "none new"))

    def language(self):
        lines = self.states()
        if not lines:
            raise WalkFailure("the window wrote no state line, so its language is unknown")
        return lines[-1][2]

    # --- regions, clicks, screenshots -------------------------------------------------------

    def region_table(self):
        """The hit regions for the window's size and language, from morvane-render --regions."""
        g = self.geometry()
        if g is None:
            raise WalkFailure("no launcher window to read the size of")
        lang = self.language()
        wanted = (g[2], g[3], lang)
        if wanted not in self.regions:
            out = os.path.join(self.dir, "regions-%dx%d-%s.json" % wanted)
            run = self.wine([self.tools.render, "--regions", "--size", "%dx%d" % g[2:4],
                             "--lang", lang, wine_path(out)])
            if run.returncode != 0 or not os.path.isfile(out):
                raise WalkFailure("morvane-render --regions failed (exit %d): %s"
                                  % (run.returncode, run.stderr.strip()))
            with open(out) as f:
                self.regions[wanted] = json.load(f)
        return self.regions[wanted]

    def click_point(self, view, name):
        table = self.region_table()
        views = table.get("views", {})
        if view not in views:
            raise WalkFailure("the region table has no view %r" % view)
        for entry in views[view]:
            if entry["name"] == name:
                if entry.get("click") is None:
                    raise WalkFailure("region %s of view %s is covered everywhere" % (name, view))
                return entry["click"]
        raise WalkFailure("region %s is not in view %s of the region table (morvane-render "
                          "--regions)" % (name, view))

    def click(self, view, name):
        x, y = self.click_point(view, name)
        g = self.geometry()
        if g is None:
            raise WalkFailure("no launcher window to click %s on" % name)
        self.xdotool("mousemove", str(g[0] + x), str(g[1] + y))
        time.sleep(0.3)
        self.xdotool("click", "1")
        time.sleep(0.3)
        note("clicked %s (%s view) at %d,%d of the window" % (name, view, x, y))

    def key(self, name):
        self.xdotool("key", name)
        time.sleep(0.3)
        note("pressed %s" % name)

    def park_mouse(self):
        """The pointer onto a plain part of the main view (no region, so no hover look)."""
        table = self.region_table()
        boxes = [e["box"] for e in table["views"].get("main", [])]
        width, height = table["width"], table["height"]
        g = self.geometry()
        for fy in (0.84, 0.5, 0.95):
            for fx in (0.5, 0.4, 0.3, 0.6):
                x, y = int(width * fx), int(height * fy)
                if not any(b[0] <= x <= b[2] and b[1] <= y <= b[3] for b in boxes):
                    self.xdotool("mousemove", str(g[0] + x), str(g[1] + y))
                    return
        raise WalkFailure("no plain part of the main view to rest the pointer on")

    def shot(self, name):
        """The screen, cropped to the launcher window when it is visible."""
        path = os.path.join(self.shots, name + ".png")
        args = ["import", "-window", "root"]
        g = self.geometry() if self.window and self.window_visible() else None
        if g:
            args += ["-crop", "%dx%d+%d+%d" % (g[2], g[3], g[0], g[1]), "+repage"]
        subprocess.run(args + [path], env=self.env, stderr=subprocess.DEVNULL)
        if not os.path.exists(path) or os.path.getsize(path) == 0:
            raise WalkFailure("screenshot %s not written" % name)
        note("screenshot %s" % path)


def install_stop_handlers():
    """TERM, INT and HUP end the walk through its clean-up, with exit code 124."""
    def stop(signum, frame):
        raise SystemExit(124)
    for s in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(s, stop)
