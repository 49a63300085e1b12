#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""End-to-end tests: the real kestrion binary in an X server of its own, clicked
with xdotool like a user would, checked by what reached the phone.

    kestrion_e2e.py --kestrion BIN --fake LIB --phone-tool TOOL --screens DIR CASE

Each case starts its own Xvfb and program and stops both, by pid, however it
ends. Waits are bounded polls for an outcome; nothing here measures time.
"""

import argparse
import errno
import ctypes
import hashlib
import os
import pathlib
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from status_colour import status_colour_of  # noqa: E402 (beside this script)

SKIPPED = 77
# Upper bound of every poll. Generous: the sanitizer builds start slowly.
WAIT = 30.0


def centre(left, top, width=169, height=25):
    return (left + width // 2, top + height // 2)


# Client coordinates: group boxes at x 0, 200 and 400, buttons 8 px inside.
MAIN_BUTTONS = {
    "Button1": centre(0 + 8, 16),
    "Button2": centre(0 + 8, 48),
    "Button10": centre(0 + 8, 80),
    "Button3": centre(200 + 8, 16),
    "Button4": centre(200 + 8, 48),
    "Button5": centre(200 + 8, 80),
    "Button6": centre(200 + 8, 112),
    "Button7": centre(200 + 8, 144),
    "Button8": centre(400 + 8, 16),
    "Button9": centre(400 + 8, 48),
}
CONTINUE = centre(216, 352, 75, 25)  # "Продолжить"
BACK = centre(120, 352, 75, 25)  # "Назад"
STATUS_LABEL = (0 + 56, 128, 85, 13)  # Label2 inside GroupBox1: left, top, width, height

DELETE_COMMANDS = [  # button, the paths it hands the phone, in order
    ("Button3", [f"/a/mobile/system/shutter{n}.amr" for n in range(1, 6)]),
    ("Button4", ["ALARMCLOCK"]),
    ("Button5", ["/a/mobile/audio/MyToneDB.db"]),
    ("Button6", ["/a/itunes.dat"]),
    ("Button8", ["/a/iTAP_User_Dictionary"]),
]

SMART_CLEAN = [f"/a/{name}" for name in """
    bullet_circle.gif phonebook_loading_30x30_c.gif normal_radio_checked.gif mms_ins_smil.gif
    mms_att_unsup_drm_dcf.gif mms_att_unsup_drm.gif normal_unchecked_box.gif
    normal_disabled_checked_box.gif mms_att_video_drm_dcf.gif mms_att_audio.gif mms_att_image.gif
    mms_ins_unknown.gif normal_disabled_unchecked_box.gif mms_att_img_drm_dcf.gif space.gif
    mms_att_unsup.gif mms_att_vcard_drm.gif normal_disabled_radio_checked.gif mms_att_vcal.gif
    bullet_disc.gif normal_disabled_radio_unchecked.gif requested.gif mms_att_audio_drm.gif
    normal_checked_box.gif focus_radio_unchecked.gif mms_att_video.gif focus_unchecked_box.gif
    mms_att_audio_drm_dcf.gif mms_att_txt.gif unavailable.gif focus_radio_checked.gif
    mms_att_video_drm.gif normal_radio_unchecked.gif focus_checked_box.gif mms_att_vcard.gif
    bullet_square.gif chatlog""".split()]

STATUS = "P2K_GetStatus"
# What one poll tick asks the fake: with a phone that answers, and without one.
TICK_ONLINE = [STATUS, STATUS, "Seem_Read(279,1,1,17)", STATUS, "Seem_Read(722,1,0,25)",
               "Seem_Read(4,1,0,9)", "File_GetFreeSpace(/a/)", "File_GetFreeSpace(/c/)"]
TICK_OFFLINE = [STATUS]


def deletes(paths):
    return [f"File_Delete({path})" for path in paths]


class Failure(Exception):
    pass


class Skip(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def die_with_parent():
    # A killed test must not leave its X server or program behind.
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def calls_match(lines, tick, commands):
    """True when lines are whole ticks with the commands' calls, in order, in
    between; the last tick may still be under way."""
    reachable = {(0, 0)}
    frontier = [(0, 0)]
    while frontier:
        i, k = frontier.pop()
        if k == len(commands) and (lines[i:] == tick[:len(lines) - i]):
            return True
        steps = [tick] + ([commands[k]] if k < len(commands) else [])
        for n, segment in enumerate(steps):
            if segment and lines[i:i + len(segment)] == segment:
                state = (i + len(segment), k + (1 if n else 0))
                if state not in reachable:
                    reachable.add(state)
                    frontier.append(state)
    return False


class Session:
    def __init__(self, args, case, wayland=False, screen="1280x800"):
        self.args = args
        self.case = case
        self.scale = 1.0
        self.kestrion = None
        self.tmp = pathlib.Path(tempfile.mkdtemp(prefix=f"kestrion-e2e-{case}-"))
        # A run shoots into a folder of its own, which takes the case's name
        # when it stops: copies of one case run at once never share one.
        self.screens_kept = pathlib.Path(args.screens) / case
        self.screens_kept.parent.mkdir(parents=True, exist_ok=True)
        self.screens = pathlib.Path(tempfile.mkdtemp(prefix=f".{case}-", dir=self.screens_kept.parent))
        self.screens.chmod(0o755)
        self.step = 0
        self.processes = []
        self.fake_log = self.tmp / "fake.log"
        self.program_output = self.tmp / "kestrion.out"
        self.main = None
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("LD_PRELOAD", "WAYLAND_DISPLAY", "EASYMOTO_PHONE", "FAKE_EASYMOTO_STATUS",
                                 "FAKE_EASYMOTO_REFUSE", "FAKE_EASYMOTO_LOG")}
        runtime = self.tmp / "runtime"
        runtime.mkdir(mode=0o700)
        self.env.update(QT_QPA_PLATFORM="xcb", XDG_RUNTIME_DIR=str(runtime))
        try:
            if wayland:
                self.start_weston()
            else:
                self.start_x(screen)
        except BaseException:
            self.stop()
            raise

    # -- processes -------------------------------------------------------

    def spawn(self, command, **kwargs):
        process = subprocess.Popen(command, preexec_fn=die_with_parent, **kwargs)
        self.processes.append(process)
        return process

    def start_x(self, screen):
        read_end, write_end = os.pipe()
        self.spawn(["Xvfb", "-noreset", "-nolisten", "tcp", "-displayfd", str(write_end),
                    "-screen", "0", f"{screen}x24"],
                   pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + WAIT
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            ready, _, _ = select.select([read_end], [], [], 0.5)
            if ready:
                chunk = os.read(read_end, 16)
                if not chunk:
                    break
                number += chunk
        os.close(read_end)
        check(number.strip().isdigit(), "Xvfb did not report its display")
        self.env["DISPLAY"] = ":" + number.decode().strip()

    def start_weston(self):
        """A headless Wayland compositor and no X display at all."""
        if not shutil.which("weston"):
            raise Skip("weston is not installed")
        del self.env["QT_QPA_PLATFORM"]
        self.env.pop("DISPLAY", None)
        self.env["WAYLAND_DISPLAY"] = "wayland-kestrion"
        # Mesa's EGL driver, which Qt's Wayland client loads, keeps an
        # allocation for good and is unloaded before the leak check: only a
        # stack unwound in full at malloc time still names the library that
        # lsan.supp can match (the default fast unwinder stops in the driver).
        self.env["ASAN_OPTIONS"] = ":".join(filter(None, [self.env.get("ASAN_OPTIONS"), "fast_unwind_on_malloc=0"]))
        socket = pathlib.Path(self.env["XDG_RUNTIME_DIR"]) / self.env["WAYLAND_DISPLAY"]
        with open(self.tmp / "weston.out", "wb") as output:
            self.spawn(["weston", "--backend=headless-backend.so", "--socket=" + self.env["WAYLAND_DISPLAY"],
                        "--idle-time=0"], env=self.env, stdout=output, stderr=subprocess.STDOUT)
        self.wait("weston's socket", socket.exists)

    def start_kestrion(self, fake=False, window=True, **variables):
        """Starts the program; variables set to None are taken out of its
        environment. Waits for the main window on X unless window is False."""
        env = dict(self.env, **variables)
        for name in [name for name, value in env.items() if value is None]:
            del env[name]
        self.scale = float(env.get("QT_SCALE_FACTOR") or 1)
        if fake:
            env["LD_PRELOAD"] = self.args.fake
            env["FAKE_EASYMOTO_LOG"] = str(self.fake_log)
            # A sanitizer build wants its runtime first; the preloaded fake comes before it.
            env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "verify_asan_link_order=0"]))
        # Leaks of the system libraries the program cannot free (sanitizer build).
        suppressions = pathlib.Path(__file__).with_name("lsan.supp")
        env["LSAN_OPTIONS"] = ":".join(filter(None, [env.get("LSAN_OPTIONS"), f"suppressions={suppressions}",
                                                     "print_suppressions=0"]))
        with open(self.program_output, "wb") as output:
            self.kestrion = self.spawn([self.args.kestrion], env=env, stdout=output, stderr=subprocess.STDOUT)
        if window:
            self.main = self.wait("the main window", lambda: self.only(self.named("Kestrion")))
            self.shot("started")

    def terminate_kestrion(self, signum=signal.SIGTERM):
        """Sends a termination signal, SIGTERM as a session ending would, and
        returns the exit status."""
        self.kestrion.send_signal(signum)
        try:
            return self.kestrion.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            raise Failure(f"kestrion did not end on {signum.name}") from None

    def ticks(self):
        """Whole online ticks the fake has seen; fails once the program is gone."""
        check(self.kestrion.poll() is None, f"kestrion exited with status {self.kestrion.returncode}:\n{self.output()}")
        return self.log().count("File_GetFreeSpace(/c/)")

    def output(self):
        return self.program_output.read_text(errors="replace") if self.program_output.exists() else ""

    def stop(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        shutil.rmtree(self.tmp, ignore_errors=True)
        self.keep_screens()

    def keep_screens(self):
        """Puts this run's screenshots in the case's folder, in place of
        another run's; where a copy running beside it puts its own there in
        between, a few times, that copy's stay."""
        if not self.screens.exists():
            return
        for _ in range(3):
            shutil.rmtree(self.screens_kept, ignore_errors=True)
            try:
                os.rename(self.screens, self.screens_kept)
                return
            except OSError as error:
                if error.errno not in (errno.ENOTEMPTY, errno.EEXIST):
                    raise
        shutil.rmtree(self.screens, ignore_errors=True)

    # -- X11 -------------------------------------------------------------

    def x(self, *command, binary=False):
        try:
            result = subprocess.run(command, env=self.env, capture_output=True, timeout=WAIT)
        except subprocess.TimeoutExpired:
            raise Failure(f"{' '.join(command)} did not finish") from None
        return result.stdout if binary else result.stdout.decode(errors="replace")

    def visible(self):
        """Visible top-level windows of the program: id -> exact X11 title."""
        check(self.kestrion.poll() is None, f"kestrion exited with status {self.kestrion.returncode}")
        ids = [int(w) for w in self.x("xdotool", "search", "--onlyvisible", "--name", ".").split()]
        return {w: self.x("xdotool", "getwindowname", str(w)).rstrip("\n") for w in ids}

    def named(self, title):
        return sorted(w for w, name in self.visible().items() if name == title)

    @staticmethod
    def only(windows):
        return windows[0] if len(windows) == 1 else None

    def boxes(self):
        # Message boxes carry the application title too; the main window is the first one.
        return [w for w in self.named("Kestrion") if w != self.main]

    def wait(self, what, probe, timeout=WAIT):
        deadline = time.monotonic() + timeout
        while True:
            value = probe()
            if value:
                return value
            if time.monotonic() > deadline:
                raise Failure(f"gave up waiting for {what}")
            time.sleep(0.1)

    def click(self, window, point):
        # Layout coordinates are logical; X counts device pixels.
        x, y = (round(c * self.scale) for c in point)
        self.x("xdotool", "mousemove", "--window", str(window), str(x), str(y), "click", "1")

    def shot(self, name, window="root"):
        self.step += 1
        self.x("import", "-window", str(window), str(self.screens / f"{self.step:02d}-{name}.png"))

    def status_colour(self):
        """'red', 'green' or 'none': the colour of the status label's text."""
        ppm = self.x("import", "-window", str(self.main), "-depth", "8", "ppm:-", binary=True)
        try:
            return status_colour_of(ppm, *(round(c * self.scale) for c in STATUS_LABEL))[0]
        except ValueError:  # a window not yet drawn, or drawn smaller than the label's place
            return "none"

    def wait_status(self, colour):
        self.wait(f"a {colour} status label", lambda: self.status_colour() == colour)
        self.shot(f"status-{colour}")

    # -- what the user does ----------------------------------------------

    def press(self, button):
        check(not self.boxes(), "a message box is already open")
        self.click(self.main, MAIN_BUTTONS[button])

    def close_box(self, name):
        """Waits for exactly one message box, closes it with Return and waits
        until it is gone."""
        box = self.wait(f"the message box of {name}", lambda: self.only(self.boxes()))
        self.shot(f"{name}-box")
        self.x("xdotool", "windowfocus", "--sync", str(box))
        self.x("xdotool", "key", "--clearmodifiers", "Return")
        self.wait(f"the message box of {name} to close", lambda: box not in self.visible())

    def open_dialog(self):
        self.press("Button7")
        dialog = self.wait("the smart-cleaning dialog", lambda: self.only(self.named("???")))
        titles = sorted(self.visible().values())
        check(titles == ["???", "Kestrion"], f"visible windows while the dialog is open: {titles}")
        self.shot("dialog")
        return dialog

    # -- the fake phone's log --------------------------------------------

    def log(self):
        try:
            return self.fake_log.read_text().splitlines()
        except FileNotFoundError:
            return []

    def wait_calls(self, what, tick, commands):
        """Waits until the log, after P2K_Init, is whole ticks with exactly
        these commands' calls in order; the first line must be P2K_Init."""
        def matches():
            lines = self.log()
            return lines[:1] == ["P2K_Init"] and calls_match(lines[1:], tick, commands)
        self.wait(what, matches)

    # -- a directory phone -----------------------------------------------

    def make_phone(self):
        tool = self.args.phone_tool
        if not tool or not os.access(tool, os.X_OK):
            raise Skip("easymoto-phone is not built: the directory phone cases need the phone library's tool")
        phone = self.tmp / "phone"
        result = subprocess.run([tool, "init", str(phone)], capture_output=True, text=True)
        check(result.returncode == 0, f"easymoto-phone init failed: {result.stderr}")
        return phone


def phone_files(phone):
    """Every file of a directory phone: relative path -> digest."""
    return {str(p.relative_to(phone)): hashlib.sha256(p.read_bytes()).hexdigest()
            for p in sorted(phone.rglob("*")) if p.is_file()}


def phone_file(path):
    # A name without a drive lives in the phone's system area.
    return path[1:] if path.startswith("/") else f"system/{path}"


def wait_files(session, phone, before, gone, what):
    expected = {name: digest for name, digest in before.items() if name not in gone}
    check(set(gone) <= set(before), f"the phone lacks some of {sorted(gone)} before {what}")
    session.wait(f"the files of {what} to go", lambda: phone_files(phone) == expected)


# -- the cases -------------------------------------------------------------

def case_startup(s):
    """Start-up with a phone: the library is started once, before anything
    else, then the poll asks for the status and fills the window."""
    s.start_kestrion(fake=True)
    check(s.x("xdotool", "getwindowname", str(s.main)).rstrip("\n") == "Kestrion", "main window title")
    s.wait_status("green")
    s.wait("two whole ticks", lambda: s.log().count("File_GetFreeSpace(/c/)") >= 2)
    s.wait_calls("only ticks after P2K_Init", TICK_ONLINE, [])
    check(s.log().count("P2K_Init") == 1, "P2K_Init called more than once")
    check(not s.boxes(), "a message box opened at start-up")


# A session that ends sends SIGTERM, Ctrl+C in a terminal SIGINT.
TERMINATION_SIGNALS = [signal.SIGTERM, signal.SIGINT]


def case_termination_signals(s):
    """Each termination signal ends the program as if it were closed, exit
    status 0, from its own event loop and from that of an open message box."""
    for signum in TERMINATION_SIGNALS:
        for under_box in (False, True):
            s.start_kestrion(fake=True)
            s.wait_status("green")
            where = "with a message box open" if under_box else "with only its window open"
            if under_box:
                s.press("Button9")
                s.wait("the message box", lambda: s.only(s.boxes()))
                s.shot(f"{signum.name}-box")
            status = s.terminate_kestrion(signum)
            check(status == 0, f"kestrion ended with status {status} on {signum.name} {where}")


def case_delete_commands(s):
    """Each delete button hands its paths to the phone in order, asks the
    status once, and shows one box; a refused file changes nothing of that."""
    s.start_kestrion(fake=True, FAKE_EASYMOTO_REFUSE="/a/itunes.dat")
    done = []
    for button, paths in DELETE_COMMANDS:
        s.press(button)
        done.append(deletes(paths) + [STATUS])
        s.wait_calls(f"the calls of {button}", TICK_ONLINE, done)
        s.close_box(button)


def case_restart(s):
    """Restart asks the status, restarts a phone that answers and asks again;
    with the phone still there it shows nothing. Button2 does nothing."""
    s.start_kestrion(fake=True)
    done = []

    def still_takes_clicks(after):
        # A box opened by the last button would be modal and swallow this click.
        s.press("Button3")
        done.append(deletes(DELETE_COMMANDS[0][1]) + [STATUS])
        s.wait_calls(f"the deletes of Button3 after {after}", TICK_ONLINE, done)
        s.close_box(f"Button3 after {after}")

    s.press("Button1")
    done.append([STATUS, "P2K_Restart", STATUS])
    s.wait_calls("the restart request", TICK_ONLINE, done)
    still_takes_clicks("Button1")
    s.press("Button2")
    still_takes_clicks("Button2")
    s.press("Button10")
    s.close_box("Button10")
    s.wait_calls("no calls from Button2 or Button10", TICK_ONLINE, done)


def case_smart_cleaning(s):
    """The dialog, titled exactly "???", deletes its 37 files in order on
    "Продолжить", stays open under its box, and "Назад" hides it."""
    s.start_kestrion(fake=True)
    s.wait_status("green")
    dialog = s.open_dialog()
    s.click(dialog, CONTINUE)
    s.wait_calls("the smart cleaning", TICK_ONLINE, [[STATUS], deletes(SMART_CLEAN) + [STATUS]])
    s.close_box("continue")
    check(dialog in s.named("???"), "the dialog closed after the cleaning")
    s.click(dialog, BACK)
    s.wait("the dialog to close", lambda: not s.named("???"))
    s.shot("dialog-closed")
    check(s.named("Kestrion") == [s.main] and not s.boxes(), "a box followed the dialog")


def case_unplugged(s):
    """No phone: the label turns red, delete commands still delete and then
    say so, restart sends nothing, and the dialog stays shut."""
    s.start_kestrion(fake=True, FAKE_EASYMOTO_STATUS="0")
    s.wait_status("red")
    s.press("Button3")
    s.wait_calls("the calls of Button3", TICK_OFFLINE, [deletes(DELETE_COMMANDS[0][1]) + [STATUS]])
    s.close_box("Button3")
    s.press("Button1")
    s.close_box("Button1")
    s.press("Button7")
    s.close_box("Button7")
    check(not s.named("???"), "the dialog opened without a phone")
    s.wait_calls("only status queries besides the deletes", TICK_OFFLINE,
              [deletes(DELETE_COMMANDS[0][1]) + [STATUS]])


def case_phone_delete(s):
    """On a directory phone each delete button removes its files and no other."""
    phone = s.make_phone()
    s.start_kestrion(EASYMOTO_PHONE=str(phone))
    s.wait_status("green")
    for button, paths in DELETE_COMMANDS:
        before = phone_files(phone)
        s.press(button)
        s.close_box(button)
        wait_files(s, phone, before, [phone_file(p) for p in paths], button)


def case_phone_smart_cleaning(s):
    phone = s.make_phone()
    before = phone_files(phone)
    s.start_kestrion(EASYMOTO_PHONE=str(phone))
    s.wait_status("green")
    dialog = s.open_dialog()
    s.click(dialog, CONTINUE)
    s.close_box("continue")
    wait_files(s, phone, before, [phone_file(p) for p in SMART_CLEAN], "the smart cleaning")
    s.click(dialog, BACK)
    s.wait("the dialog to close", lambda: not s.named("???"))
    s.shot("dialog-closed")


def case_phone_unplugged(s):
    """A phone taken away mid-run: red label, "not connected" boxes, nothing
    written anywhere; put back, it is seen again."""
    phone = s.make_phone()
    away = phone.with_name("phone-away")
    s.start_kestrion(EASYMOTO_PHONE=str(phone))
    s.wait_status("green")
    phone.rename(away)
    s.wait_status("red")
    before = phone_files(away)
    for button in ("Button3", "Button7"):
        s.press(button)
        s.close_box(button)
    check(not s.named("???"), "the dialog opened without a phone")
    check(not phone.exists(), "the program or library recreated the phone's directory")
    check(phone_files(away) == before, "files changed on a phone that was away")
    away.rename(phone)
    s.wait_status("green")


def case_phone_restart(s):
    """A restart takes the directory phone away at once, so the command says
    it is not connected, and the poll, going on under the box, turns the
    label red. The restart lasts ten minutes, so the red label holds until
    the test has seen it however slow the machine; the phone coming back is
    the library's to test, and red turning green the unplugged case's."""
    phone = s.make_phone()
    before = phone_files(phone)
    s.start_kestrion(EASYMOTO_PHONE=str(phone), EASYMOTO_RESTART_MS="600000")
    s.wait_status("green")
    s.press("Button1")
    box = s.wait("the message box of Button1", lambda: s.only(s.boxes()))
    s.wait_status("red")
    check(box in s.visible(), "the box closed on its own")
    s.close_box("Button1")
    check(s.status_colour() == "red", "the phone came back in the middle of its restart")
    check(phone_files(phone) == before, "the restart changed the phone's files")
    status = s.terminate_kestrion()
    check(status == 0, f"kestrion ended with status {status} in the middle of a restart")


def case_scales(s):
    """The main window, the dialog and a message box at 1, 1.5 and 2 times,
    kept as screenshots of each window; the same clicks work at every scale."""
    for scale in ("1", "1.5", "2"):
        s.start_kestrion(fake=True, QT_SCALE_FACTOR=scale)
        s.wait_status("green")
        s.shot(f"{scale}x-main", s.main)
        dialog = s.open_dialog()
        s.shot(f"{scale}x-dialog", dialog)
        s.click(dialog, BACK)
        s.wait("the dialog to close", lambda: not s.named("???"))
        s.press("Button9")
        box = s.wait("the message box", lambda: s.only(s.boxes()))
        s.wait("the message box to be drawn", lambda: s.x("xwininfo", "-id", str(box)).find("IsViewable") >= 0)
        s.shot(f"{scale}x-box", box)
        s.close_box(f"{scale}x")
        status = s.terminate_kestrion()
        check(status == 0, f"kestrion at {scale}x ended with status {status}")


def case_wayland_desktop(s):
    """On a Wayland desktop that also offers an X display, and with no
    platform asked for, the program runs on X, where it can stay on top."""
    s.start_kestrion(fake=True, QT_QPA_PLATFORM=None, XDG_SESSION_TYPE="wayland", WAYLAND_DISPLAY="wayland-absent")
    s.wait_status("green")
    s.wait_calls("whole ticks", TICK_ONLINE, [])
    check(s.output() == "", "kestrion printed:\n" + s.output())
    check(s.terminate_kestrion() == 0, "kestrion did not end cleanly")


def case_platform_asked(s):
    """A platform named in QT_QPA_PLATFORM wins over the X display."""
    s.start_kestrion(fake=True, window=False, QT_QPA_PLATFORM="offscreen")
    s.wait("two whole ticks", lambda: s.ticks() >= 2)
    s.wait_calls("whole ticks", TICK_ONLINE, [])
    check(not s.named("Kestrion"), "a window opened on X although offscreen was asked for")
    check(s.terminate_kestrion() == 0, "kestrion did not end cleanly")


def case_weston(s):
    """Wayland only: the program runs natively, its phone library sees whole
    ticks, it prints nothing, and SIGTERM ends it cleanly."""
    s.start_kestrion(fake=True, window=False)
    s.wait("two whole ticks", lambda: s.ticks() >= 2)
    s.wait_calls("whole ticks", TICK_ONLINE, [])
    status = s.terminate_kestrion()
    check(status == 0, f"kestrion ended with status {status} on SIGTERM")
    check(s.output() == "", "kestrion printed under Wayland:\n" + s.output())


# Cases that need a particular display: a Wayland compositor, or a larger screen.
SESSIONS = {"weston": dict(wayland=True), "scales": dict(screen="1920x1200")}

CASES = {name[len("case_"):].replace("_", "-"): f for name, f in globals().items() if name.startswith("case_")}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--kestrion", required=True)
    parser.add_argument("--fake", required=True, help="the recording fake, libEasyMotoFake.so")
    parser.add_argument("--phone-tool", default="", help="easymoto-phone; empty skips the directory phone cases")
    parser.add_argument("--screens", required=True, help="folder for the screenshots of every step")
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()

    # A test runner's SIGTERM must still stop what we started.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    try:
        session = Session(args, args.case, **SESSIONS.get(args.case, {}))
    except Skip as skip:
        print(f"SKIP {args.case}: {skip}")
        return SKIPPED
    try:
        CASES[args.case](session)
        print(f"PASS {args.case}: screenshots in {session.screens_kept}")
        return 0
    except Skip as skip:
        print(f"SKIP {args.case}: {skip}")
        return SKIPPED
    except Failure as failure:
        print(f"FAIL {args.case}: {failure}")
        try:
            session.shot("failure")
        except Exception:  # the failure matters more than its picture
            pass
        print("-- last calls the fake phone saw:\n" + "\n".join(session.log()[-40:]))
        if session.program_output.exists():
            print("-- kestrion's output:\n" + session.program_output.read_text(errors="replace")[-4000:])
        if (session.tmp / "weston.out").exists():
            print("-- weston's output:\n" + (session.tmp / "weston.out").read_text(errors="replace")[-4000:])
        print(f"-- screenshots in {session.screens_kept}")
        return 1
    finally:
        session.stop()


if __name__ == "__main__":
    sys.exit(main())
