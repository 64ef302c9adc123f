"""The lines of one stream of a child process, read on a thread of their own."""

import queue
import re
import threading
import time


class Failure(Exception):
    pass


class Lines:
    """The lines of one stream of a child, read on a thread of their own."""

    def __init__(self, stream, timeout=15.0):
        self.queue = queue.Queue()
        self.seen = []
        self.timeout = timeout
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for raw in stream:
            self.queue.put(raw.decode("utf-8", "replace").rstrip("\r\n"))
        self.queue.put(None)

    def wait_for(self, pattern, timeout=None):
        """The first match of `pattern` in a line not yet consumed, or Failure."""
        timeout = self.timeout if timeout is None else timeout
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            try:
                line = self.queue.get(timeout=max(left, 0.01))
            except queue.Empty:
                line = ""
            if line is None:
                raise Failure("stream ended waiting for %r; saw:\n%s" % (pattern, "\n".join(self.seen)))
            if line:
                self.seen.append(line)
                match = re.search(pattern, line)
                if match:
                    return match
            if time.monotonic() >= deadline:
                raise Failure("no %r within %.0f s; saw:\n%s" % (pattern, timeout, "\n".join(self.seen[-30:])))

    def drain(self):
        while True:
            try:
                line = self.queue.get_nowait()
            except queue.Empty:
                return
            if line:
                self.seen.append(line)
