#!/usr/bin/env python3
"""End-to-end test of the browser page's listener of a real tandrel executable.

Starts the executable headless with recorded input (under wine for tandrel.exe), then plays
the phone's browser over loopback with a WebSocket client of its own (standard library only):
the page is served with its headers, a foreign Origin and a foreign Host are refused, a wrong
code then the right one pairs through the gate, a command and moves are taken, a second socket
authenticates with the token and renames the device, and the state file holds the new name.
The QR code printed at start is decoded by zbarimg and must be the pairing link.

Usage: web_end_to_end.py EXECUTABLE WORK_DIR
With an .exe the executable runs under wine (WINEPREFIX, DISPLAY and WINEDEBUG from the caller).
"""

import base64
import hashlib
import json
import os
import socket
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from child_lines import Failure, Lines  # noqa: E402

TIMEOUT = 20.0
GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def check(condition, what):
    if not condition:
        raise Failure(what)


def console_qr_text(lines):
    """What zbarimg reads from the QR code among `lines`: half blocks, two modules a character.

    Either polarity is tried (a dark terminal shows the light modules as blocks)."""
    blocks = "\u2588\u2580\u2584"
    rows = [line.rstrip() for line in lines
            if line.strip() and all(c == " " or c in blocks for c in line.rstrip())]
    check(rows, "no QR code among the start-up lines")
    width = max(len(row) for row in rows)
    modules = []
    for row in rows:
        row = row.ljust(width)
        modules.append([c in ("\u2588", "\u2580") for c in row])
        modules.append([c in ("\u2588", "\u2584") for c in row])
    scale, quiet = 6, 4
    with tempfile.TemporaryDirectory() as folder:
        for dark in (True, False):
            w, h = (width + 2 * quiet) * scale, (len(modules) + 2 * quiet) * scale
            bits = []
            for y in range(h):
                r = y // scale - quiet
                line = []
                for x in range(w):
                    c = x // scale - quiet
                    on = 0 <= r < len(modules) and 0 <= c < width and modules[r][c]
                    line.append("1" if on == dark else "0")
                bits.append("".join(line))
            pbm = os.path.join(folder, "qr.pbm")
            with open(pbm, "w") as out:
                out.write("P1\n%d %d\n%s\n" % (w, h, "\n".join(bits)))
            png = os.path.join(folder, "qr.png")
            subprocess.run(["convert", pbm, png], check=True)
            read = subprocess.run(["zbarimg", "--quiet", "--raw", png], capture_output=True,
                                  text=True)
            if read.returncode == 0 and read.stdout.strip():
                return read.stdout.strip()
    raise Failure("zbarimg decoded the QR code in neither polarity")


def http_exchange(port, request):
    with socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT) as conn:
        conn.sendall(request.encode())
        answer = b""
        while True:
            chunk = conn.recv(65536)
            if not chunk:
                return answer
            answer += chunk


class WebSocket:
    def __init__(self, port, host=None, origin=None):
        self.host = host or "127.0.0.1:%d" % port
        origin = origin if origin is not None else "http://" + self.host
        self.conn = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
        key = base64.b64encode(os.urandom(16)).decode()
        request = (
            "GET /ws HTTP/1.1\r\nHost: %s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n" % (self.host, key)
        )
        if origin:
            request += "Origin: %s\r\n" % origin
        self.conn.sendall((request + "\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.conn.recv(1)
            if not chunk:
                break
            head += chunk
        self.status = int(head.split(b" ", 2)[1]) if head else 0
        if self.status == 101:
            accept = base64.b64encode(hashlib.sha1((key + GUID).encode()).digest()).decode()
            check(("Sec-WebSocket-Accept: " + accept).encode() in head, "bad accept key")
            check(b"permessage-deflate" not in head.lower(), "compression was offered")

    def send(self, text, opcode=1):
        data = text.encode()
        mask = os.urandom(4)
        if len(data) < 126:
            header = struct.pack("!BB", 0x80 | opcode, 0x80 | len(data))
        else:
            header = struct.pack("!BBH", 0x80 | opcode, 0x80 | 126, len(data))
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(data))
        self.conn.sendall(header + mask + masked)

    def _exactly(self, count):
        data = b""
        while len(data) < count:
            chunk = self.conn.recv(count - len(data))
            if not chunk:
                raise Failure("the server closed the socket")
            data += chunk
        return data

    def receive(self):
        first, second = self._exactly(2)
        length = second & 0x7F
        if length == 126:
            (length,) = struct.unpack("!H", self._exactly(2))
        elif length == 127:
            (length,) = struct.unpack("!Q", self._exactly(8))
        payload = self._exactly(length)
        check(first & 0x0F == 1, "not a text frame: %r" % payload)
        return payload.decode()

    def ask(self, request):
        self.send(json.dumps(request))
        return json.loads(self.receive())

    def close(self):
        self.conn.close()


def run(executable, work):
    state = os.path.join(work, "state.json")
    command = [executable]
    if executable.endswith(".exe"):
        command = ["wine", executable]
        state_arg = "Z:" + os.path.abspath(state).replace("/", "\\")
    else:
        state_arg = state
    command += ["--headless", "--fake-input", "--udp-port", "0", "--tcp-port", "0",
                "--web-port", "0", "--no-popup", "--state-file", state_arg]
    server = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE)
    try:
        lines = Lines(server.stderr, TIMEOUT)
        code = lines.wait_for(r"PAIRING CODE:\s+(\d{6})").group(1)
        port = int(lines.wait_for(r"Browser page: http://[0-9.]+:(\d+)/").group(1))
        link = lines.wait_for(r"Pairing link: (http://\S+)").group(1)
        check(link.endswith("/#code=" + code), "link %s" % link)
        qr_text = console_qr_text(lines.seen)
        check(qr_text == link, "the QR code reads %r, the link is %r" % (qr_text, link))

        page = http_exchange(port, "GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
                                   "Connection: close\r\n\r\n" % port)
        check(page.startswith(b"HTTP/1.1 200"), "page: %r" % page[:80])
        check(b"Content-Security-Policy: default-src 'none'" in page, "no CSP")
        check(b"<html" in page.lower(), "no page")
        foreign = http_exchange(port, "GET / HTTP/1.1\r\nHost: evil.example:%d\r\n"
                                      "Connection: close\r\n\r\n" % port)
        check(foreign.startswith(b"HTTP/1.1 421"), "foreign Host: %r" % foreign[:40])
        check(WebSocket(port, origin="http://evil.example").status == 403, "foreign Origin")
        check(WebSocket(port, origin="").status == 403, "no Origin")

        browser = WebSocket(port)
        check(browser.status == 101, "upgrade: %d" % browser.status)
        check(browser.ask({"type": "ping"}).get("pong") is True, "ping")
        check(browser.ask({"type": "click", "button": "left"}).get("error") == "auth required",
              "command before pairing")
        wrong = "000000" if code != "000000" else "111111"
        check(browser.ask({"type": "pair", "code": wrong})["error"] == "invalid pairing code",
              "wrong code")
        time.sleep(1.2)  # the gate's delay after one bad code
        paired = browser.ask({"type": "pair", "code": code, "device_name": "Edge on Surface"})
        token = paired.get("token", "")
        check(len(token) == 32 and "udp_session_id" not in paired, "pair: %r" % paired)
        check(browser.ask({"type": "click", "button": "left"}).get("ok") is True, "click")
        browser.send("M:12.5:-3")
        browser.send("S:0:-2")
        check(browser.ask({"type": "ping"}).get("ok") is True, "ping after the moves")
        browser.close()

        again = WebSocket(port)
        check(again.ask({"type": "auth", "token": token}).get("ok") is True, "auth")
        renamed = again.ask({"type": "rename", "device_name": "Edge on my Surface"})
        check(renamed.get("device_name") == "Edge on my Surface", "rename: %r" % renamed)
        again.close()
        with open(state, encoding="utf-8") as stored:
            devices = json.load(stored)["authorized_devices"]
        check(devices[token]["name"] == "Edge on my Surface", "state file: %r" % devices)
        print("web end to end: ok (port %d)" % port)
    finally:
        server.terminate()
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    os.makedirs(sys.argv[2], exist_ok=True)
    try:
        run(sys.argv[1], sys.argv[2])
    except Failure as failure:
        print("FAILED: %s" % failure, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
