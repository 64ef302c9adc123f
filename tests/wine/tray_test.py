#!/usr/bin/env python3
"""The Windows tray of the real tandrel.exe under wine, in a real tray host.

One private desktop for the whole suite: Xvfb, a session bus, xfce4-panel with its systray
plugin (an XEmbed host, into which wine docks notification-area icons), and a fresh wine
prefix. Then, each with a fresh tandrel.exe (real SendInput backend):
- the icon is docked into the panel and shows the program's picture; a right-click opens the
  menu, whose items are read back inside the Windows session through a hook DLL
  (menu_hook.cpp); the texts are computed anew at each opening; a left click takes the default
  item; "Rotate code" changes the code (its notification goes out as a balloon); "Quit" ends
  the process with status 0;
- `taskkill /im tandrel.exe` (WM_CLOSE, no /F) stops the tray mode in order: a mouse button a
  phone holds is let go (GetAsyncKeyState in the probe), exit status 0;
- the same for the headless run;
- the process-wide stop request that Ctrl-C also makes (here WM_CLOSE to the hidden session
  window alone) ends the tray mode in order;
- the end of the session (wineboot --end-session) stops the tray mode in order.

Usage: tray_test.py TANDREL_EXE PROBE_EXE HOOK_DLL
"""

import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from end_to_end import Failure, Lines, Phone, windows_path  # noqa: E402

TIMEOUT = 20.0
VK_LBUTTON = 1
GREY = 0x1  # MFS_GRAYED
DEFAULT = 0x1000  # MFS_DEFAULT
SEPARATOR = 0x800  # MFT_SEPARATOR
PAIR_TITLE = "Tandrel \u2014 Pair"
PUBLIC_NOTE = (" \u2022 Public network: phones cannot connect \u2014 make the network Private, or "
               "allow Tandrel on public networks in Windows Firewall")

# The panel, shared with the C++ tray test: one panel at the top, a tray on it.
PANEL_CONFIG = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support",
                            "xfce4-panel.xml")


def wait_until(condition, timeout=TIMEOUT, step=0.3):
    """The first true value of condition() within the timeout, or None."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(step)


class Desktop:
    """Xvfb, a session bus and xfce4-panel in a private environment, and a fresh wine prefix."""

    def __init__(self, work):
        self.work = work
        self.processes = []
        runtime = os.path.join(work, "runtime")
        os.makedirs(runtime, mode=0o700)
        self.env = dict(os.environ)
        self.env.update({
            "HOME": os.path.join(work, "home"),
            "XDG_CONFIG_HOME": os.path.join(work, "config"),
            "XDG_CACHE_HOME": os.path.join(work, "cache"),
            "XDG_DATA_HOME": os.path.join(work, "data"),
            "XDG_RUNTIME_DIR": runtime,
            "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(runtime, "bus"),
            "NO_AT_BRIDGE": "1",
            "LANG": "C.UTF-8",
            "WINEPREFIX": os.path.join(work, "prefix"),
            "WINEDEBUG": "-all",
            "WINEDLLOVERRIDES": "mscoree,mshtml=",
        })
        os.makedirs(self.env["HOME"])

    def spawn(self, args, **kwargs):
        process = subprocess.Popen(args, env=self.env, stdin=subprocess.DEVNULL, **kwargs)
        self.processes.append(process)
        return process

    def run(self, args, timeout=60):
        return subprocess.run(args, env=self.env, capture_output=True, timeout=timeout)

    def start(self):
        read_end, write_end = os.pipe()
        self.spawn(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x600x24",
                    "-nolisten", "tcp"], pass_fds=[write_end], stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as display:
            self.env["DISPLAY"] = ":" + display.readline().strip()
        self.spawn(["dbus-daemon", "--config-file=/usr/share/dbus-1/session.conf",
                    "--address=" + self.env["DBUS_SESSION_BUS_ADDRESS"], "--nofork",
                    "--nopidfile"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        panel_xml = os.path.join(self.env["XDG_CONFIG_HOME"], "xfce4", "xfconf",
                                 "xfce-perchannel-xml", "xfce4-panel.xml")
        os.makedirs(os.path.dirname(panel_xml))
        shutil.copyfile(PANEL_CONFIG, panel_xml)
        if not wait_until(lambda: os.path.exists(os.path.join(self.env["XDG_RUNTIME_DIR"], "bus")), 10, 0.1):
            raise Failure("the session bus did not start")
        self.spawn(["xfce4-panel", "--disable-wm-check"], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
        if not wait_until(self.tray_host_present, 30):
            raise Failure("xfce4-panel's tray did not start")
        os.makedirs(self.env["WINEPREFIX"])
        # One wine server for the whole suite, ended by stop(); it keeps no pipe of ours open.
        subprocess.run(["wineserver", "-p"], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)
        subprocess.run(["wineboot", "--init"], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=180)

    def tray_host_present(self):
        reply = self.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                          "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                          "string:org.kde.StatusNotifierWatcher"], timeout=10)
        return b"boolean true" in reply.stdout

    def stop(self):
        if "WINEPREFIX" in self.env and os.path.isdir(self.env["WINEPREFIX"]):
            try:
                subprocess.run(["wineserver", "-k"], env=self.env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, timeout=30)
            except subprocess.TimeoutExpired:
                pass
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait(10)


def parse_menu(text):
    """The probe's menu lines as (default id, window rectangle, [item dicts])."""
    default, window, items = None, None, []
    for line in text.splitlines():
        words = line.split()
        if not words:
            continue
        if words[0] == "default":
            default = int(words[1])
        elif words[0] == "window":
            window = tuple(int(v) for v in words[1:5])
        elif words[0] == "item" and len(words) >= 9:
            items.append({
                "depth": int(words[1]), "id": int(words[2]), "state": int(words[3], 16),
                "type": int(words[4], 16), "rect": tuple(int(v) for v in words[5:9]),
                "text": bytes.fromhex(words[9]).decode("utf-8") if len(words) > 9 else "",
            })
    return default, window, items


def shown(items):
    """The menu as a list of texts: "---" for a separator, "  " before submenu items."""
    out = []
    for item in items:
        text = "---" if item["type"] & SEPARATOR else item["text"]
        out.append("  " * item["depth"] + text)
    return out


class TrayTest:
    def __init__(self, tandrel, probe, hook, work):
        self.tandrel, self.probe_exe, self.hook = tandrel, probe, windows_path(hook)
        self.work = work
        self.desktop = Desktop(work)
        self.results = []
        self.server = None

    def check(self, name, condition, detail=""):
        self.results.append((name, bool(condition)))
        print("%s  %s%s" % ("PASS" if condition else "FAIL", name,
                            ("  (" + str(detail) + ")") if detail and not condition else ""), flush=True)

    def probe(self, *args, timeout=30):
        return self.desktop.run(["wine", self.probe_exe] + list(args), timeout).stdout.decode("utf-8", "replace")

    def xdotool(self, *args):
        self.desktop.run(["xdotool"] + list(args))

    # The server -----------------------------------------------------------------------------

    def start_server(self, name, *extra):
        state_file = os.path.join(self.work, name + ".json")
        self.server = self.desktop.spawn(
            ["wine", self.tandrel, "--host", "127.0.0.1", "--udp-port", "0", "--tcp-port", "0",
             "--state-file", windows_path(state_file)] + list(extra),
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.log = Lines(self.server.stderr)
        self.tcp_port = int(self.log.wait_for(r"TCP listening on [^:]+:(\d+)", 90).group(1))
        self.code = self.log.wait_for(r"PAIRING CODE:  (\d{6})").group(1)

    def server_exit(self, timeout=20):
        try:
            return self.server.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def logged(self, pattern, timeout=10):
        try:
            self.log.wait_for(pattern, timeout)
            return True
        except Failure:
            return False

    # The icon -------------------------------------------------------------------------------

    def icons(self):
        rects = []
        for line in self.probe("tray-icons").splitlines():
            values = [int(v) for v in line.split()]
            if len(values) == 4 and values[2] > values[0] and values[3] > values[1]:
                rects.append(tuple(values))
        return rects

    def docked_icon(self):
        """The icon's rectangle once it sits in the panel (the panel is 32 pixels high)."""
        # Wine creates the icon's window at the screen's origin, inside the panel's strip too,
        # before the panel has taken it: a place counts once it is elsewhere and stays put.
        last = [None]

        def in_panel():
            docked = [r for r in self.icons() if r[3] <= 40 and r[1] >= 0 and r[:2] != (0, 0)]
            now = docked[0] if docked else None
            settled, last[0] = now is not None and now == last[0], now
            return now if settled else None
        return wait_until(in_panel, 30)

    def icon_pixels(self, rect):
        left, top, right, bottom = rect
        shot = self.desktop.run(["import", "-window", "root", "-crop",
                                 "%dx%d+%d+%d" % (right - left, bottom - top, left, top),
                                 "-depth", "8", "txt:-"])
        pixels = {}
        for line in shot.stdout.decode().splitlines():
            # "x,y: (r,g,b[,a])  #RRGGBB  srgb(...)"; a build with floating-point pixels
            # prints the channels with decimals.
            match = re.match(r"^(\d+),(\d+): \(([\d.]+),([\d.]+),([\d.]+)", line)
            if match:
                x, y = int(match.group(1)), int(match.group(2))
                r, g, b = (round(float(v)) for v in match.groups()[2:])
                pixels[(x, y)] = (r, g, b)
        return pixels

    def centre(self, rect):
        return (rect[0] + rect[2]) // 2, (rect[1] + rect[3]) // 2

    def open_menu(self, rect):
        x, y = self.centre(rect)
        self.xdotool("mousemove", str(x), str(y), "click", "3")
        return parse_menu(self.probe("menu", self.hook, "10000"))

    def close_menu(self):
        self.xdotool("key", "Escape")
        return wait_until(lambda: self.probe("menu", self.hook, "0").strip() == "none", 10)

    def click_item(self, items, text):
        item = next((item for item in items if item["text"] == text), None)
        if item is None or item["rect"][2] <= item["rect"][0]:
            raise Failure("no %r on the screen in %r" % (text, items))
        x, y = self.centre(item["rect"])
        self.xdotool("mousemove", str(x), str(y), "click", "1")

    def titles(self):
        return [bytes.fromhex(line).decode("utf-8", "replace") for line in self.probe("windows").split()]

    # The cases ------------------------------------------------------------------------------

    def icon_and_menu(self):
        self.start_server("tray")
        rect = self.docked_icon()
        self.check("the icon is docked into xfce4-panel's tray", rect, repr(self.icons()))
        if not rect:
            raise Failure("no icon in the panel")

        pixels = self.icon_pixels(rect)
        cx, cy = (rect[2] - rect[0]) // 2, (rect[3] - rect[1]) // 2
        middle = pixels.get((cx, cy), (0, 0, 0))
        blue = sum(1 for r, g, b in pixels.values() if b > 200 and b > r + 60 and 100 < g < 190)
        self.check("the icon's centre shows the white arrow", min(middle) > 200, repr(middle))
        self.check("the icon shows the light-blue square", blue >= len(pixels) // 5,
                   "%d of %d pixels blue" % (blue, len(pixels)))

        default, window, items = self.open_menu(rect)
        self.check("a right-click opens the menu", window is not None and items, repr(items))
        texts = shown(items)
        expected_tail = ["---", "Show pairing code", "Copy code", "Copy IP address", "Rotate code",
                         "Connect a phone's browser\u2026", "---", "Unpair all devices", "---",
                         "Autostart:  off",
                         "  Install at login", "  Uninstall",
                         # Started without a console, so its log is in a file it can open.
                         "Open log", "---", "Quit"]
        self.check("the menu's first line is the pairing code",
                   texts[:1] == ["Pairing code:  " + self.code], repr(texts))
        # The network list manager's categories, read inside the session: with every connected
        # network a public one the status line says that phones cannot connect (wine calls
        # every network public).
        categories = self.probe("networks").split()
        public = PUBLIC_NOTE if categories and all(c == "public" for c in categories) else ""
        self.check("the status line counts no paired device%s" % (" and warns of the public network" if public else ""),
                   len(texts) > 1 and re.match(
                       "^Status:  running \\(.{8}\u2026\\) \u2022 0 paired devices%s$" % re.escape(public),
                       texts[1]), repr((categories, texts)))
        self.check("the address line shows the address and the port", len(texts) > 2 and re.match(
            r"^Wi-Fi:  (\(no LAN address\)|[0-9.]+(  \(\+\d+\))? : %d)$" % self.tcp_port, texts[2]),
            repr(texts))
        self.check("the items, separators and the autostart submenu follow",
                   texts[3:] == expected_tail, repr(texts))
        # Separators count as greyed too; among the items only the information lines are.
        grey = [item["text"] for item in items if item["state"] & GREY and not item["type"] & SEPARATOR]
        self.check("only the three information lines are greyed", grey == [i["text"] for i in items[:3]],
                   repr(grey))
        show = next((item for item in items if item["text"] == "Show pairing code"), None)
        self.check("\"Show pairing code\" is the default item",
                   show is not None and default == show["id"] and show["state"] & DEFAULT,
                   "default %r, item %r" % (default, show))
        self.check("Escape closes the menu", self.close_menu())

        phone = Phone(self.tcp_port)
        phone.pair(self.code)
        _, _, items = self.open_menu(rect)
        texts = shown(items)
        self.check("the texts are computed anew at the next opening",
                   len(texts) > 1 and texts[1].endswith("\u2022 1 paired device" + public), repr(texts))
        self.close_menu()
        phone.close()

        x, y = self.centre(rect)
        self.xdotool("mousemove", str(x), str(y), "click", "1")
        popup = wait_until(lambda: PAIR_TITLE in self.titles(), 10)
        self.check("a left click takes the default item (the pairing-code popup opens)", popup,
                   repr(self.titles()))
        self.probe("close", PAIR_TITLE.encode("utf-8").hex())
        wait_until(lambda: PAIR_TITLE not in self.titles(), 10)

        # Rotate code: the server's code changes, the notification goes out as a balloon without
        # a complaint, and the next opening shows the new code.
        _, _, items = self.open_menu(rect)
        self.click_item(items, "Rotate code")
        wait_until(lambda: PAIR_TITLE in self.titles(), 10)
        self.probe("close", PAIR_TITLE.encode("utf-8").hex())
        _, _, items = self.open_menu(rect)
        texts = shown(items)
        rotated = texts[0][len("Pairing code:  "):] if texts else ""
        self.check("\"Rotate code\" shows a new code at the next opening",
                   re.match(r"^\d{6}$", rotated) and rotated != self.code, repr(texts[:1]))
        self.log.drain()
        self.check("the notification of the new code is taken by the notification area",
                   not any("notification not shown" in line for line in self.log.seen),
                   "\n".join(self.log.seen[-5:]))

        quit_item = next((item for item in items if item["text"] == "Quit"), None)
        self.check("the open menu places \"Quit\" on the screen",
                   quit_item is not None and quit_item["rect"][2] > quit_item["rect"][0], repr(quit_item))
        self.click_item(items, "Quit")
        status = self.server_exit()
        self.check("\"Quit\" ends the process with status 0", status == 0, repr(status))
        self.log.drain()
        self.check("Quit stops the server in order", any(
            "tray exiting \u2014 stopping server" in line for line in self.log.seen),
            "\n".join(self.log.seen[-5:]))
        self.check("the icon leaves the panel", wait_until(lambda: not self.icons(), 10) is not None
                   and not self.icons(), repr(self.icons()))

    def polite_taskkill(self, label, extra, stop_line):
        """taskkill without /F stops the run in order and lets go of a held button."""
        self.start_server("taskkill-" + label, *extra)
        if not extra:
            self.check("%s: the icon is docked" % label, self.docked_icon())
        phone = Phone(self.tcp_port)
        phone.pair(self.code)
        self.probe("set-cursor", "600", "400")
        reply = phone.command({"type": "mousedown", "button": "left"})
        held = wait_until(lambda: self.probe("keystate", str(VK_LBUTTON)).strip() == "down", 10)
        self.check("%s: the phone holds the left button down" % label, reply == {"ok": True} and held,
                   repr(reply))
        killed = self.desktop.run(["wine", "taskkill", "/im", "tandrel.exe"])
        self.check("%s: taskkill /im tandrel.exe (no /F) succeeds" % label, killed.returncode == 0,
                   killed.stdout.decode("utf-8", "replace") + killed.stderr.decode("utf-8", "replace"))
        status = self.server_exit()
        self.check("%s: the process ends with status 0" % label, status == 0, repr(status))
        self.log.drain()
        self.check("%s: the server stops in order" % label,
                   any(stop_line in line for line in self.log.seen), "\n".join(self.log.seen[-5:]))
        released = self.probe("keystate", str(VK_LBUTTON)).strip()
        self.check("%s: the held button is let go" % label, released == "up", released)
        phone.close()

    def stop_request(self):
        """A stop request (as Ctrl-C makes one) ends the tray mode's icon loop in order."""
        self.start_server("stop-request")
        self.check("stop request: the icon is docked", self.docked_icon())
        # WM_CLOSE to the hidden session window alone: it sets the process-wide stop request,
        # the same one the console's Ctrl-C handler sets.
        self.probe("close-class", "TandrelSessionWatch")
        status = self.server_exit()
        self.check("stop request: the tray mode exits with status 0", status == 0, repr(status))
        self.log.drain()
        self.check("stop request: the server stops in order",
                   any("tray exiting \u2014 stopping server" in line for line in self.log.seen),
                   "\n".join(self.log.seen[-5:]))

    def user_switch(self):
        """Another user takes the screen: the ports are given up; this user is back: taken again."""
        self.start_server("user-switch")
        self.check("user switch: the icon is docked", self.docked_icon())

        def answers():
            try:
                phone = Phone(self.tcp_port)
                reply = phone.request({"type": "ping"})
                phone.close()
                return reply.get("ok") is True
            except (OSError, Failure, ValueError):
                return False

        self.check("user switch: the server answers", answers())
        self.probe("session-change", "2")  # WTS_CONSOLE_DISCONNECT
        gone = wait_until(lambda: not answers(), 15)
        self.check("user switch: a disconnected session gives the ports up", gone)
        freed = False
        if gone:
            other = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            other.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)  # as a server binds
            try:
                other.bind(("127.0.0.1", self.tcp_port))
                freed = True
            except OSError:
                pass
            finally:
                other.close()
        self.check("user switch: another copy could bind the control port", freed)
        self.probe("session-change", "1")  # WTS_CONSOLE_CONNECT
        self.check("user switch: the connected session takes the same port back",
                   wait_until(answers, 20))
        self.probe("close-class", "TandrelTrayIcon")
        status = self.server_exit()
        self.check("user switch: the tray mode still ends with status 0", status == 0, repr(status))

    def session_end(self, menu_open=False):
        label = "session end with the menu open" if menu_open else "session end"
        self.start_server("session-end")
        rect = self.docked_icon()
        self.check("%s: the icon is docked" % label, rect)
        if menu_open and rect:
            _, window, items = self.open_menu(rect)
            self.check("%s: the menu is open" % label, window is not None and items, repr(items))
        self.desktop.run(["wine", "wineboot", "--end-session", "--shutdown"])
        status = self.server_exit()
        self.check("%s: the tray mode exits with status 0" % label, status == 0, repr(status))
        self.log.drain()
        self.check("%s: the server stops in order" % label,
                   any("tray exiting \u2014 stopping server" in line for line in self.log.seen),
                   "\n".join(self.log.seen[-5:]))

    def main(self):
        started = time.monotonic()
        try:
            self.desktop.start()
            print("desktop ready in %.1f s on %s" % (time.monotonic() - started, self.desktop.env["DISPLAY"]),
                  flush=True)
            self.icon_and_menu()
            self.polite_taskkill("tray", [], "tray exiting \u2014 stopping server")
            self.polite_taskkill("headless", ["--headless"], "Shutdown requested.")
            self.stop_request()
            self.user_switch()
            self.session_end()
            self.session_end(menu_open=True)
        except Failure as failure:
            self.check("the suite ran to its end", False, str(failure))
        finally:
            if self.server is not None and self.server.poll() is None:
                self.server.kill()
            self.desktop.stop()
        failed = [name for name, ok in self.results if not ok]
        print("%d checks, %d failed, %.0f s" % (len(self.results), len(failed), time.monotonic() - started))
        return 1 if failed else 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    work = tempfile.mkdtemp(prefix="tandrel-wine-tray-")
    try:
        status = TrayTest(sys.argv[1], sys.argv[2], sys.argv[3], work).main()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    sys.exit(status)
