#!/usr/bin/env python3
"""The server's CPU and memory with 16 browsers on the page's WebSocket.

Starts the real executable (recorded input, so the figures are the server's own work, not the
X server's), opens 16 WebSockets on loopback (the first pairs, the others authenticate with its
token) and measures from /proc: the resident memory before and with the sockets open, the CPU
while they only ping (every 10 s, as the page does), and the CPU while every one of them sends
moves at a phone's touch rate.

Usage: web_browsers.py EXECUTABLE [BROWSERS [RATE_HZ [SECONDS]]]   (defaults 16 120 10)
"""

import os
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "integration"))
import web_end_to_end as e2e  # noqa: E402  the test's WebSocket client and log reader

import subprocess  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime + stime


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def cpu_percent(pid, seconds):
    start_cpu, start = cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)
    return 100.0 * (cpu_seconds(pid) - start_cpu) / (time.monotonic() - start)


def main():
    executable = sys.argv[1]
    browsers = int(sys.argv[2]) if len(sys.argv) > 2 else 16
    rate = float(sys.argv[3]) if len(sys.argv) > 3 else 120.0
    seconds = float(sys.argv[4]) if len(sys.argv) > 4 else 10.0
    work = tempfile.mkdtemp(prefix="web-bench-")
    server = subprocess.Popen(
        [executable, "--headless", "--fake-input", "--udp-port", "0", "--tcp-port", "0",
         "--web-port", "0", "--no-popup", "--state-file", os.path.join(work, "state.json")],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        lines = e2e.Lines(server.stderr)
        code = lines.wait_for(r"PAIRING CODE:\s+(\d{6})").group(1)
        port = int(lines.wait_for(r"Browser page: http://[0-9.]+:(\d+)/").group(1))
        time.sleep(0.5)
        rss_before = rss_kib(server.pid)
        idle_cpu = cpu_percent(server.pid, 2.0)

        sockets = [e2e.WebSocket(port) for _ in range(browsers)]
        token = sockets[0].ask({"type": "pair", "code": code, "device_name": "bench"})["token"]
        for socket in sockets[1:]:
            assert socket.ask({"type": "auth", "token": token})["ok"] is True
        time.sleep(0.5)
        rss_open = rss_kib(server.pid)
        open_cpu = cpu_percent(server.pid, seconds)

        sent = [0] * browsers
        stop = threading.Event()

        def move(index):
            interval = 1.0 / rate
            due = time.monotonic()
            while not stop.is_set():
                sockets[index].send("M:1.5:-0.75")
                sent[index] += 1
                due += interval
                time.sleep(max(0.0, due - time.monotonic()))

        threads = [threading.Thread(target=move, args=(i,)) for i in range(browsers)]
        for thread in threads:
            thread.start()
        time.sleep(1.0)
        sent_before = sum(sent)
        moving_cpu = cpu_percent(server.pid, seconds)
        moves = sum(sent) - sent_before
        rss_moving = rss_kib(server.pid)
        stop.set()
        for thread in threads:
            thread.join()
        for socket in sockets:
            assert socket.ask({"type": "ping"})["ok"] is True  # every move was read before it
            socket.close()

        print("browsers: %d, moves %.0f Hz each, %.0f s windows" % (browsers, rate, seconds))
        print("server RSS: %d KiB without sockets, %d KiB with %d open, %d KiB while moving"
              % (rss_before, rss_open, browsers, rss_moving))
        print("server CPU (one core = 100%%): %.2f%% before, %.2f%% with the sockets open "
              "(pings only), %.1f%% while moving" % (idle_cpu, open_cpu, moving_cpu))
        print("moves sent while measuring: %d (%.0f a second)" % (moves, moves / seconds))
    finally:
        server.terminate()
        server.wait(timeout=10)
    return 0


if __name__ == "__main__":
    sys.exit(main())
