#!/usr/bin/env python3
"""The walk through the real launcher's states, for the end-to-end test (scripts/e2e) and the
demo (scripts/demo): MorvaneLauncher.exe under Wine on an X display, against the tests' nginx
serving a release made by morvane-publish over HTTPS (a certificate authority made for the run
and trusted by the run's Wine prefix only), driven with xdotool.

    walk.py [--out DIR] [--order e2e|demo] [--player] [--readme-screens DIR]

Steps (--order e2e; demo runs repair before the self-update):
  install        "MorvaneLauncher (1).exe" installs itself and hands over; Checking, the download
                 under way, Ready; the client and the manifest copies in place
  play           Play starts the game with a token in the launcher's job; the window goes to the
                 tray, comes back when the game ends, checks again, Ready
  self-update    launcher 2.1.3.0 published; the next start installs it and relaunches with
                 "--self-updated"; Ready
  defender-help  "--preview-defender-help" opens the antivirus panel; its close button shuts it
  repair         a modified and an unlisted client file; the settings panel's Repair fixes both
  language       the settings panel switches the texts to Spanish (Español) and back (Automatic);
                 Esc closes it
  close          the close button; every process of the prefix ends

Every region is learnt from morvane-render --regions and every state from the window's state
line in the update log. Every step runs; one that cannot (a missing tool, region or state line)
fails the walk with its name. --player (the demo with a display) only installs, shows the window
and waits until the player has closed it. Exit 0 when every step passed, 1 when one failed,
124 when stopped. Screenshots in DIR/screens/ (default build/windows/e2e). WALK_GAME_MS sets
how long the fake game runs (5000 ms), WALK_PACK_BYTES the size of the large client file."""
import argparse
import filecmp
import json
import os
import shutil
import subprocess
import sys
import time

# The walk's own modules, without leaving compiled copies in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import pe_version  # noqa: E402
from session import (Session, Tools, WalkFailure, install_stop_handlers, note, say,  # noqa: E402
                     wait_until)

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))

NEWS = {
    "version": "Patch 3.2",
    "items": [
        {"category": "Patch notes", "title": "Ember Wastes reopened",
         "body": "The eastern wastes are open again.",
         "url": "https://www.morvane.example/news.php?id=32"},
        {"category": "Event", "title": "Winter siege", "body": "Guilds meet at the northern gate.",
         "url": "https://www.morvane.example/news.php?id=31"},
        {"category": "Community", "title": "Screenshot contest",
         "body": "Show us Quarnholt at dusk.", "url": ""},
    ],
}
CLIENT_FILES = ("Morvane.exe", "bin/client.cfg", "packs/world.pak", "packs/sounds.pak")


class Walk:
    def __init__(self, session):
        self.s = session
        self.www = os.path.join(session.dir, "www")
        self.src = os.path.join(session.dir, "client-src")

    def run(self, tool, *args):
        done = subprocess.run([tool] + list(args), capture_output=True, text=True)
        if done.returncode != 0:
            raise WalkFailure("%s %s: %s" % (os.path.basename(tool), args[0],
                                             (done.stderr or done.stdout).strip()))
        return done

    def publish_launcher(self, exe, version):
        self.run(self.s.tools.publish, "release", "--test-key", exe, version, self.s.tools.key,
                 os.path.join(self.www, "update"))

    # --- set up ------------------------------------------------------------------------------

    def prepare(self):
        """The sample release with launcher 2.1.2.0, served over HTTPS; the override files where
        the installed launcher will run."""
        say("release: a client, a news feed, a status answer and launcher 2.1.2.0")
        s = self.s
        for folder in ("bin", "packs"):
            os.makedirs(os.path.join(self.src, folder), exist_ok=True)
        with open(os.path.join(self.src, "packs/world.pak"), "wb") as f:
            f.write(os.urandom(int(os.environ.get("WALK_PACK_BYTES", "6000000"))))
        with open(os.path.join(self.src, "packs/sounds.pak"), "wb") as f:
            f.write(os.urandom(400000))
        with open(os.path.join(self.src, "bin/client.cfg"), "w") as f:
            f.write("renderer=gl\n")
        shutil.copy(s.tools.fake_client, os.path.join(self.src, "Morvane.exe"))
        self.run(s.tools.publish, "client", "--test-key", self.src,
                 os.path.join(self.www, "update"), s.tools.key)
        with open(os.path.join(self.www, "update/news.json"), "w") as f:
            json.dump(NEWS, f, indent=1)
        os.makedirs(os.path.join(self.www, "layout/ajax"))
        with open(os.path.join(self.www, "layout/ajax/check_server_status.php"), "w") as f:
            f.write('{"status":"online","players":1287}\n')
        self.publish_launcher(s.tools.launcher, "2.1.2.0")
        s.start_server(self.www)
        s.trust_ca()
        for root, _, files in sorted(os.walk(self.www)):
            for name in sorted(files):
                note(os.path.relpath(os.path.join(root, name), self.www))
        note("update server %s" % s.url("update/"))
        # The prefix's trust in the test CA, seen through the launcher's own HTTP client (WinHTTP).
        # The first TLS handshake of a fresh prefix on a busy machine has been seen to fail once
        # with a channel error while a second one succeeds: a few tries before the verdict.
        for attempt in range(1, 6):
            news = s.wine([s.tools.cli, "news", s.url("update/news.json")])
            text = (news.stdout + news.stderr).replace("\r", "").strip()
            if news.returncode == 0:
                break
            if attempt == 5:
                raise WalkFailure("morvane-cli.exe news over HTTPS: " + text)
            note("morvane-cli.exe news over HTTPS, try %d: %s" % (attempt, text))
            time.sleep(2)
        note("morvane-cli.exe news: " + text.split("\n")[0])
        os.makedirs(s.install, exist_ok=True)
        for name, path in (("update.url", "update/"), ("news.url", "update/news.json"),
                           ("status.url", "layout/ajax/check_server_status.php")):
            with open(os.path.join(s.install, name), "w") as f:
                f.write(s.url(path) + ("\n" if name == "update.url" else ""))
        note("override files in the install folder: update.url news.url status.url")

    def start_downloaded(self):
        downloads = os.path.join(self.s.dir, "Downloads")
        os.makedirs(downloads, exist_ok=True)
        exe = os.path.join(downloads, "MorvaneLauncher (1).exe")
        shutil.copy(self.s.tools.launcher, exe)
        self.s.start_launcher(exe=exe)

    # --- the steps ---------------------------------------------------------------------------

    def install(self):
        say("install: 'MorvaneLauncher (1).exe' from the downloads folder")
        s = self.s
        self.start_downloaded()
        if not s.wait_window(60):
            raise WalkFailure("no launcher window within 60 s")
        if not filecmp.cmp(s.tools.launcher, os.path.join(s.install, "MorvaneLauncher.exe"),
                           shallow=False):
            raise WalkFailure("no installed copy")
        note("installed copy running; window %s at %s" % (s.window, s.geometry()))
        if not wait_until(lambda: any(line[0] == "Checking" for line in s.states()), 30):
            raise WalkFailure("the window wrote no state line estado=Checking in 30 s")
        s.park_mouse()
        # A file's log lines are written once it has arrived (files arrive side by side); its
        # temporary file is there from its first bytes.
        partial = os.path.join(s.client, "packs/world.pak.mrvtmp")
        if not wait_until(lambda: os.path.exists(partial) and os.path.getsize(partial) > 0, 60):
            raise WalkFailure("the download of packs/world.pak did not start")
        during = s.states()[-1]
        if during[0] != "Checking":
            raise WalkFailure("state during the download: %s" % " ".join(during))
        time.sleep(1)
        s.shot("a1-downloading")
        if not s.wait_log("resultado: Ok=True", 120):
            raise WalkFailure("the update run did not succeed")
        s.wait_state("Ready", 60)
        time.sleep(1)
        s.shot("a2-ready")
        for name in CLIENT_FILES:
            if not filecmp.cmp(os.path.join(self.src, name), os.path.join(s.client, name),
                               shallow=False):
                raise WalkFailure("client file %s not installed" % name)
        for name in ("manifest.bin", "manifest.sig"):
            if not os.path.isfile(os.path.join(s.data, name)):
                raise WalkFailure("no manifest copy %s" % name)
        note("client installed, verified manifest copies stored, window Ready")

    def play(self):
        say("play: the game starts, the launcher waits in the tray, comes back and checks again")
        s = self.s
        if os.path.exists(s.game_report):
            os.remove(s.game_report)
        checks = s.log_count("--- update desde")
        mark = s.state_mark()
        s.click("main", "Play")
        s.wait_state("Playing", 60, after=mark)
        if not wait_until(lambda: not s.window_visible(), 30):
            raise WalkFailure("the window did not go to the tray")
        if not wait_until(lambda: os.path.exists(s.game_report)
                          and os.path.getsize(s.game_report) > 0, 30):
            raise WalkFailure("the game client wrote no report")
        s.shot("b1-playing")
        with open(s.game_report, encoding="utf-8", errors="replace") as f:
            report = dict(line.split("=", 1) for line in f.read().replace("\r", "").splitlines()
                          if "=" in line)
        if not report.get("token"):
            raise WalkFailure("the game client got no launch token")
        if report.get("token_ok") != "1":
            raise WalkFailure("the launch token is not well-formed")
        if report.get("in_job") != "1":
            raise WalkFailure("the game client does not run in the launcher's job")
        note("game client started in the job with a token of %d characters"
             % len(report["token"]))
        mark = s.state_mark()
        if not s.wait_window(60):
            raise WalkFailure("the window did not come back after the game")
        s.park_mouse()
        if not s.wait_log("--- update desde", 60, checks + 1):
            raise WalkFailure("no new check after the game")
        s.wait_state("Ready", 120, after=mark)
        s.shot("b2-back")
        note("window back from the tray, checked again, Ready")

    def close(self):
        say("close: the close button ends the launcher")
        self.close_window()

    def close_window(self):
        s = self.s
        s.click("main", "Close")
        if not s.wait_exit(30):
            raise WalkFailure("the launcher did not end after Close")
        note("every process of the prefix ended")

    def self_update(self):
        say("self-update: launcher 2.1.3.0 is published, installed and relaunched")
        s = self.s
        newer = os.path.join(s.dir, "MorvaneLauncher-2.1.3.0.exe")
        with open(s.tools.launcher, "rb") as f:
            data = f.read()
        try:
            stamped = pe_version.stamp(data, "2.1.3.0")
        except pe_version.StampError as e:
            raise WalkFailure("cannot stamp version 2.1.3.0: %s" % e)
        with open(newer, "wb") as f:
            f.write(stamped)
        self.close_window()
        self.publish_launcher(newer, "2.1.3.0")
        s.start_launcher()
        if not s.wait_window(60):
            raise WalkFailure("no launcher window")
        old = s.launcher
        if not s.wait_log("launcher: actualizado a 2.1.3.0, relanzando", 120):
            raise WalkFailure("no self-update")
        mark = s.state_mark()
        # The old process ends first (the new one waits for its single-instance lock); the new
        # window may come back under the same X window id, so the process tells them apart.
        try:
            old.wait(30)
        except subprocess.TimeoutExpired:
            raise WalkFailure("the old launcher did not end")
        if not s.wait_window(60):
            raise WalkFailure("the relaunched launcher shows no window")
        processes = s.prefix_processes()
        with open(os.path.join(s.dir, "processes.txt"), "w") as f:
            f.write("\n".join(processes) + "\n")
        if not any("MorvaneLauncher.exe --self-updated" in p for p in processes):
            raise WalkFailure("the new launcher does not run with --self-updated: %s" % processes)
        if not filecmp.cmp(newer, os.path.join(s.install, "MorvaneLauncher.exe"), shallow=False):
            raise WalkFailure("the installed launcher is not 2.1.3.0")
        s.wait_state("Ready", 120, after=mark)
        s.park_mouse()
        s.shot("c-self-updated")
        note("old window closed; 2.1.3.0 relaunched with --self-updated, its window Ready")

    def defender_help(self):
        say("defender-help: --preview-defender-help opens the antivirus panel")
        s = self.s
        updates = s.log_count("launcher: actualizado a")
        self.close_window()
        mark = s.state_mark()
        s.start_launcher(["--preview-defender-help"])
        if not s.wait_window(60):
            raise WalkFailure("no launcher window")
        s.wait_state(None, 60, panel="antivirus", after=mark)
        s.park_mouse()
        # The flow goes on behind the panel; the picture is taken once it has ended.
        s.wait_state("Ready", 120, panel="antivirus", after=mark)
        time.sleep(1)
        s.shot("d-defender-help")
        note("antivirus panel open")
        s.click("antivirus", "AvClose")
        s.wait_state("Ready", 30, after=mark)
        if s.log_count("launcher: actualizado a") != updates:
            raise WalkFailure("the launcher updated itself again: the installed one does not "
                              "know it is 2.1.3.0")
        note("antivirus panel closed by its close button")

    def repair(self):
        say("repair: a tampered client file is repaired from the settings panel")
        s = self.s
        with open(os.path.join(s.client, "bin/client.cfg"), "a") as f:
            f.write("tampered")
        with open(os.path.join(s.client, "speedhack.dll"), "w") as f:
            f.write("cheat")
        runs = s.log_count("--- update desde")
        oks = s.log_count("resultado: Ok=True")
        mark = s.state_mark()
        s.click("main", "Settings")
        s.wait_state("Ready", 10, panel="settings", after=mark)
        s.park_mouse()
        time.sleep(0.5)
        s.shot("e1-settings")
        mark = s.state_mark()
        s.click("settings", "Repair")
        s.wait_state("Checking", 30, after=mark)
        s.park_mouse()
        if not s.wait_log("--- update desde", 60, runs + 1):
            raise WalkFailure("no new check")
        if not s.wait_log("resultado: Ok=True", 120, oks + 1):
            raise WalkFailure("the repair run did not succeed")
        s.wait_state("Ready", 120, after=mark)
        if not filecmp.cmp(os.path.join(self.src, "bin/client.cfg"),
                           os.path.join(s.client, "bin/client.cfg"), shallow=False):
            raise WalkFailure("bin/client.cfg not repaired")
        if os.path.exists(os.path.join(s.client, "speedhack.dll")):
            raise WalkFailure("the unlisted speedhack.dll was not removed")
        s.shot("e2-repaired")
        note("bin/client.cfg restored, speedhack.dll removed, Ready")

    def language(self):
        say("language: the settings panel switches the texts to Spanish and back")
        s = self.s
        mark = s.state_mark()
        s.click("main", "Settings")
        s.wait_state("Ready", 10, panel="settings", after=mark)
        s.click("settings", "LangEs")
        s.wait_state("Ready", 10, panel="settings", after=mark, language="es")
        s.park_mouse()
        time.sleep(0.5)
        s.shot("f-spanish")
        # The Spanish table from here on: the regions follow the texts.
        s.click("settings", "LangAuto")
        s.wait_state("Ready", 10, panel="settings", after=mark, language="en")
        # Esc closes a panel as its close button does; the antivirus panel's button is clicked.
        s.key("Escape")
        s.wait_state("Ready", 10, after=mark, language="en")
        note("Spanish and back to the system's language (English under Wine), panel closed by Esc")

    # --- the demo with a display -------------------------------------------------------------

    def player(self):
        say("the launcher on your display (%s)" % self.s.env.get("DISPLAY"))
        s = self.s
        self.start_downloaded()
        if s.wait_window(60):
            if s.wait_log("bajando packs/world.pak", 60):
                time.sleep(1)
                s.shot("downloading")
            if s.wait_log("resultado: Ok=True", 120):
                time.sleep(2)
                s.shot("ready")
        print("""
    The launcher is yours now: press PLAY (the fake game client opens a window for a few
    seconds, the launcher waits in the tray and comes back), open the settings from the gear
    at the bottom of the rail, try the language, then quit: the close button, or right-click
    the tray icon and choose "Salir". The demo waits until the launcher has ended.""", flush=True)
        subprocess.run(["wineserver", "-w"], env=s.env)


ORDERS = {
    "e2e": ("install", "play", "self-update", "defender-help", "repair", "language", "close"),
    "demo": ("install", "play", "repair", "language", "self-update", "defender-help", "close"),
}
README_SCREENS = (("a1-downloading", "downloading"), ("a2-ready", "ready"),
                  ("e1-settings", "settings"), ("d-defender-help", "defender-help"))


def dump_log(session):
    lines = session.log_lines() if getattr(session, "log", None) else []
    if lines:
        print("--- last lines of updater.log", file=sys.stderr)
        for line in lines[-25:]:
            print(line, file=sys.stderr)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out", default=os.path.join(ROOT, "build/windows/e2e"))
    parser.add_argument("--order", choices=sorted(ORDERS), default="e2e")
    parser.add_argument("--player", action="store_true")
    parser.add_argument("--readme-screens")
    parser.add_argument("--windows-build", default=os.path.join(ROOT, "build/windows"))
    parser.add_argument("--native-build", default=os.path.join(ROOT, "build/native"))
    args = parser.parse_args(argv)

    install_stop_handlers()
    started = time.monotonic()
    tools = Tools(ROOT, args.windows_build, args.native_build)
    session = Session(tools, args.out, int(os.environ.get("WALK_GAME_MS", "5000")))
    walk = Walk(session)
    step = "tools"
    try:
        tools.check(display_own=args.player)
        step = "prepare"
        session.init()
        if not args.player:
            session.start_display()
        walk.prepare()
        if args.player:
            walk.player()
        else:
            for step in ORDERS[args.order]:
                getattr(walk, step.replace("-", "_"))()
    except WalkFailure as e:
        print("\033[1;31mFAILED in step %s: %s\033[0m" % (step, e), file=sys.stderr, flush=True)
        dump_log(session)
        return 1
    finally:
        session.cleanup()
    if args.readme_screens:
        os.makedirs(args.readme_screens, exist_ok=True)
        for shot, name in README_SCREENS:
            path = os.path.join(session.shots, shot + ".png")
            if os.path.isfile(path):
                shutil.copy(path, os.path.join(args.readme_screens, name + ".png"))
        note("copied to %s" % args.readme_screens)
    if not args.player:
        print("\nwalk passed in %ds: every step ran (%s)"
              % (time.monotonic() - started, ", ".join(ORDERS[args.order])))
    say("update log (%s)" % session.log)
    for line in session.log_lines()[-30:]:
        print(line)
    say("screenshots: %s" % session.shots)
    for name in sorted(os.listdir(session.shots)):
        print(name)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
