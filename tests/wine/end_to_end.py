#!/usr/bin/env python3
"""End-to-end test of the Windows executable with real input under wine.

Runs tandrel.exe headless (SendInput backend, no --fake-input; tray_test.py has the tray) and
probe.exe in one wine session, plays the phone over loopback and reads the results back inside
the Windows session through the probe: the pointer position (GetCursorPos), the text of an EDIT control (GetWindowTextW), its
selection, and the key, button and wheel messages that reach it. Also checks the pairing popup
window, a state file named in non-ASCII characters and the Run key.

Usage: end_to_end.py TANDREL_EXE PROBE_EXE WORK_DIR
WINEPREFIX, DISPLAY and WINEDEBUG come from the caller (scripts/test-windows.sh).
"""

import json
import os
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from child_lines import Failure, Lines  # noqa: E402

TIMEOUT = 15.0
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
TYPED = "Grüße — 你好 😀"


def windows_path(linux_path):
    return "Z:" + os.path.abspath(linux_path).replace("/", "\\")


class Phone:
    def __init__(self, tcp_port):
        self.sock = socket.create_connection(("127.0.0.1", tcp_port), timeout=TIMEOUT)
        self.buffer = b""
        self.token = None
        self.session = None

    def request(self, obj):
        self.sock.sendall((json.dumps(obj) + "\n").encode())
        while b"\n" not in self.buffer:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise Failure("server closed the control channel")
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return json.loads(line)

    def pair(self, code):
        reply = self.request({"type": "pair", "code": code, "device_name": "Wine Phone"})
        if not reply.get("ok"):
            raise Failure("pairing refused: %r" % reply)
        self.token, self.session = reply["token"], reply["udp_session_id"]

    def command(self, obj):
        return self.request(dict(obj, token=self.token))

    def close(self):
        self.sock.close()


def run(args, timeout=60):
    return subprocess.run(args, capture_output=True, timeout=timeout)


def accelerate(dx, dy):
    gain = min(1.0 + 0.06 * (dx * dx + dy * dy) ** 0.5, 3.0)
    return int(dx * gain), int(dy * gain)


class EndToEnd:
    def __init__(self, tandrel, probe, work):
        self.tandrel, self.probe_exe, self.work = tandrel, probe, work
        self.results = []

    def check(self, name, condition, detail=""):
        self.results.append((name, bool(condition)))
        print("%s  %s%s" % ("PASS" if condition else "FAIL", name, ("  (" + detail + ")") if detail and not condition else ""), flush=True)

    def run_key(self):
        installed = run(["wine", self.tandrel, "--install-autostart"])
        out = installed.stdout.decode("utf-8", "replace").strip()
        self.check("install-autostart reports the Run value",
                   installed.returncode == 0 and out == "OK: installed " + RUN_KEY + "\\Tandrel", out)
        query = run(["wine", "reg", "query", RUN_KEY, "/v", "Tandrel"])
        text = query.stdout.decode("utf-8", "replace")
        self.check("the Run value names tandrel.exe", query.returncode == 0 and "REG_SZ" in text
                   and "tandrel.exe" in text.lower(), text)
        removed = run(["wine", self.tandrel, "--uninstall-autostart"])
        out = removed.stdout.decode("utf-8", "replace").strip()
        self.check("uninstall-autostart removes it",
                   removed.returncode == 0 and out == "OK: removed HKCU\\\u2026\\Run\\Tandrel", out)
        query = run(["wine", "reg", "query", RUN_KEY, "/v", "Tandrel"])
        self.check("the Run value is gone", query.returncode != 0)

    def wine_folder(self, variable):
        echoed = run(["wine", "cmd", "/c", "echo", "%" + variable + "%"])
        windows = echoed.stdout.decode("utf-8", "replace").strip()
        return run(["winepath", "-u", windows]).stdout.decode().strip()

    def state_folder(self):
        """The state of an earlier version in the roaming profile moves to the local one once."""
        roaming = os.path.join(self.wine_folder("APPDATA"), "Tandrel")
        local = os.path.join(self.wine_folder("LOCALAPPDATA"), "Tandrel")
        os.makedirs(roaming, exist_ok=True)
        state = '{"server_id": "roaming-state"}'
        for name, text in (("server_state.json", state), ("server_state.log", "old log\n")):
            with open(os.path.join(roaming, name), "w") as out:
                out.write(text)
        helped = run(["wine", self.tandrel, "--help"])
        moved = os.path.join(local, "server_state.json")
        self.check("a start moves the roaming state file to %LOCALAPPDATA%\\Tandrel",
                   helped.returncode == 0 and os.path.exists(moved) and open(moved).read() == state,
                   repr(os.listdir(local) if os.path.isdir(local) else None))
        self.check("its log went along and the roaming folder is gone",
                   os.path.exists(os.path.join(local, "server_state.log")) and
                   not os.path.exists(roaming),
                   repr(os.listdir(roaming) if os.path.isdir(roaming) else None))
        os.makedirs(roaming)
        with open(os.path.join(roaming, "server_state.json"), "w") as out:
            out.write('{"server_id": "second"}')
        run(["wine", self.tandrel, "--help"])
        self.check("only once: a local state file is never replaced by a roaming one",
                   open(moved).read() == state and os.path.exists(os.path.join(roaming, "server_state.json")))

    def start_server(self, state_file):
        self.server = subprocess.Popen(
            ["wine", self.tandrel, "--headless", "--host", "127.0.0.1", "--udp-port", "0",
             "--tcp-port", "0", "--state-file", windows_path(state_file)],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.log = Lines(self.server.stderr)
        self.udp_port = int(self.log.wait_for(r"UDP listening on [^:]+:(\d+)", 60).group(1))
        self.tcp_port = int(self.log.wait_for(r"TCP listening on [^:]+:(\d+)").group(1))
        self.code = self.log.wait_for(r"PAIRING CODE:  (\d{6})").group(1)

    def start_probe(self):
        self.probe = subprocess.Popen(["wine", self.probe_exe, "edit"], stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.events = Lines(self.probe.stdout)
        ready = self.events.wait_for(r"^ready (-?\d+) (-?\d+) (\d+) (\d+)", 60)
        left, top, width, height = (int(v) for v in ready.groups())
        self.edit_centre = (left + width // 2, top + height // 2)

    def tell_probe(self, line):
        self.probe.stdin.write((line + "\n").encode())
        self.probe.stdin.flush()

    def cursor(self):
        self.events.drain()
        self.tell_probe("cursor")
        match = self.events.wait_for(r"^cursor (-?\d+) (-?\d+)")
        return int(match.group(1)), int(match.group(2))

    def set_cursor(self, x, y):
        self.tell_probe("set-cursor %d %d" % (x, y))
        self.events.wait_for(r"^cursor")

    def datagram(self, text):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
            sock.sendto(text.encode(), ("127.0.0.1", self.udp_port))

    def wait_cursor(self, expected, timeout=5.0):
        deadline = time.monotonic() + timeout
        while True:
            now = self.cursor()
            if now == expected or time.monotonic() > deadline:
                return now
            time.sleep(0.05)

    def pointer(self, phone):
        self.set_cursor(400, 300)
        position = (400, 300)
        for dx, dy in [(10, 0), (0, -10), (30, 40), (-30, -40), (-10, 0)]:
            self.datagram("M:%s:%d:%d" % (phone.session, dx, dy))
            ax, ay = accelerate(dx, dy)
            position = (position[0] + ax, position[1] + ay)
            got = self.wait_cursor(position)
            self.check("M:%d:%d moves the pointer to %r" % (dx, dy, position), got == position, "at %r" % (got,))
        # The virtual desktop's edge holds the pointer.
        self.set_cursor(5, 5)
        self.datagram("M:%s:-30:-40" % phone.session)
        got = self.wait_cursor((0, 0))
        self.check("a move past the top-left corner stops at (0, 0)", got == (0, 0), "at %r" % (got,))

    def input(self, phone):
        self.set_cursor(*self.edit_centre)
        reply = phone.command({"type": "click", "button": "left"})
        self.check("click replies ok", reply == {"ok": True}, repr(reply))
        self.events.wait_for(r"^button left$")
        self.events.wait_for(r"^buttonup left$")
        self.check("the click reaches the EDIT control", True)

        reply = phone.command({"type": "type", "text": TYPED})
        self.check("type replies with the character count", reply == {"ok": True, "typed": len(TYPED)}, repr(reply))
        wanted = TYPED.encode("utf-8").hex()
        try:
            self.events.wait_for("^text " + wanted + "$")
            self.check("the EDIT control holds the typed text (GetWindowTextW)", True)
        except Failure as failure:
            self.check("the EDIT control holds the typed text (GetWindowTextW)", False, str(failure))

        # "A" comes from the layout's key with Shift; no key of a US layout gives "é", so it
        # goes as Unicode input.
        for key in ["A", "\u00e9"]:
            reply = phone.command({"type": "key", "key": key})
            self.check("key %r replies ok" % key, reply == {"ok": True}, repr(reply))
        try:
            self.events.wait_for(r"^down 65 shift$")
            self.events.wait_for("^text " + (TYPED + "A\u00e9").encode("utf-8").hex() + "$")
            self.check("character keys type A (with Shift) and \u00e9", True)
        except Failure as failure:
            self.check("character keys type A (with Shift) and \u00e9", False, str(failure))

        reply = phone.command({"type": "hotkey", "keys": ["ctrl", "shift", "home"]})
        self.check("ctrl+shift+home replies ok", reply == {"ok": True}, repr(reply))
        try:
            self.events.wait_for(r"^down 36 ctrl shift$")
            self.events.wait_for(r"^sel 0 %d$" % (len((TYPED + "A\u00e9").encode("utf-16-le")) // 2))
            self.check("ctrl+shift+home selects back to the start with both modifiers held", True)
        except Failure as failure:
            self.check("ctrl+shift+home selects back to the start with both modifiers held", False, str(failure))
        self.events.wait_for(r"^up 17$")
        self.check("the chord lets go of ctrl", True)

        reply = phone.command({"type": "media", "action": "play_pause"})
        self.check("a media key replies ok", reply == {"ok": True}, repr(reply))
        try:
            self.events.wait_for(r"^down 179$")
            self.check("the play/pause key reaches the focused window", True)
        except Failure as failure:
            self.check("the play/pause key reaches the focused window", False, str(failure))

        self.datagram("S:%s:0:2" % phone.session)
        try:
            self.events.wait_for(r"^wheel -120$")
            self.events.wait_for(r"^wheel -120$")
            self.check("S: with dy 2 turns the wheel two steps towards the user", True)
        except Failure as failure:
            self.check("S: with dy 2 turns the wheel two steps towards the user", False, str(failure))

        # Away from the first click's place, which a press there could pair with.
        self.set_cursor(self.edit_centre[0] - 60, self.edit_centre[1])
        reply = phone.command({"type": "click", "button": "left", "count": 2})
        self.check("a double click replies ok", reply == {"ok": True}, repr(reply))
        try:
            self.events.wait_for(r"^button left$")
            self.events.wait_for(r"^buttonup left$")
            self.events.wait_for(r"^double left$")
            self.events.wait_for(r"^buttonup left$")
            self.check("click with count 2 is a double click to the window", True)
        except Failure as failure:
            self.check("click with count 2 is a double click to the window", False, str(failure))

        # Away from the double click's place, so the press is a press of its own.
        self.set_cursor(self.edit_centre[0] + 40, self.edit_centre[1])
        reply = phone.command({"type": "mousedown", "button": "left"})
        self.check("mousedown replies ok", reply == {"ok": True}, repr(reply))
        self.events.wait_for(r"^button left$")
        phone.close()
        try:
            self.events.wait_for(r"^buttonup left$")
            self.check("a button held by a phone is released when it disconnects", True)
        except Failure as failure:
            self.check("a button held by a phone is released when it disconnects", False, str(failure))

    def popup(self):
        phone = Phone(self.tcp_port)
        reply = phone.request({"type": "pair_request", "device_name": "Second Phone"})
        self.check("pair_request replies ok", reply.get("ok") is True, repr(reply))
        title = "Tandrel \u2014 Pair"
        deadline = time.monotonic() + TIMEOUT
        titles = []
        while time.monotonic() < deadline:
            listing = run(["wine", self.probe_exe, "windows"])
            titles = [bytes.fromhex(line).decode("utf-8", "replace")
                      for line in listing.stdout.decode().split()]
            if title in titles:
                break
            time.sleep(0.3)
        self.check("the pairing popup is on the desktop", title in titles, repr(titles))
        phone.close()
        run(["wine", self.probe_exe, "close", title.encode("utf-8").hex()])
        deadline = time.monotonic() + TIMEOUT
        while title in titles and time.monotonic() < deadline:
            time.sleep(0.3)
            listing = run(["wine", self.probe_exe, "windows"])
            titles = [bytes.fromhex(line).decode("utf-8", "replace")
                      for line in listing.stdout.decode().split()]
        self.check("the pairing popup closes", title not in titles, repr(titles))

    def session_end(self):
        """Ending the session (as at logoff or shutdown) stops the server in order."""
        # The probe ends first: a window whose thread no longer answers holds the session end up.
        self.probe.stdin.close()
        try:
            self.probe.wait(10)
        except subprocess.TimeoutExpired:
            self.probe.kill()
            self.probe.wait(10)
        run(["wine", "wineboot", "--end-session", "--shutdown"])
        try:
            self.log.wait_for(r"Shutdown requested\.", 10)
            stopped = True
        except Failure:
            stopped = False
        self.check("ending the session stops the server in order", stopped, "\n".join(self.log.seen[-5:]))
        try:
            status = self.server.wait(10)
        except subprocess.TimeoutExpired:
            status = None
        self.check("the server exits with status 0 at the session end", status == 0, repr(status))

    def main(self):
        self.run_key()
        self.state_folder()
        state_file = os.path.join(self.work, "caf\u00e9_\u65e5\u672c.json")
        self.start_server(state_file)
        self.check("real input: no FAKE INPUT warning", not any("FAKE INPUT" in l for l in self.log.seen))
        self.check("the elevation note is logged in real mode",
                   any("elevated (UAC) windows" in l for l in self.log.seen))
        self.start_probe()
        phone = Phone(self.tcp_port)
        phone.pair(self.code)
        self.check("pairing saves the state file named in non-ASCII characters",
                   os.path.exists(state_file), "files: %r" % os.listdir(self.work))
        try:
            self.pointer(phone)
            self.input(phone)
            self.popup()
            self.session_end()
        finally:
            self.log.drain()
            self.server.kill()
            self.probe.kill()
        failed = [name for name, ok in self.results if not ok]
        print("%d checks, %d failed" % (len(self.results), len(failed)))
        return 1 if failed else 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    try:
        sys.exit(EndToEnd(*sys.argv[1:]).main())
    except Failure as failure:
        print("FAIL  " + str(failure))
        sys.exit(1)
