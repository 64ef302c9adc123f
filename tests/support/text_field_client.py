#!/usr/bin/python3
"""A text field of one X toolkit, for typing tests and benchmarks.

    text_field_client.py gtk|qt REPORT
    xterm -e text_field_client.py tty REPORT

Shows a small window with one text field (GTK 3 entry, Qt 5 line edit, or the terminal itself
in raw mode) and appends lines to the file REPORT:
    window <id>      once, when the window exists (its X id, decimal)
    text <hex>       after every change: the whole text typed so far, UTF-8 in hex
The harness focuses the window, types, and reads the file.
"""
import os
import sys


def reporter(path):
    out = open(path, "a", encoding="ascii", buffering=1)

    def report(kind, value):
        out.write("%s %s\n" % (kind, value))
        out.flush()

    return report


def run_gtk(report):
    import gi

    gi.require_version("Gtk", "3.0")
    from gi.repository import GLib, Gtk

    window = Gtk.Window(title="text field")
    entry = Gtk.Entry()
    window.add(entry)
    window.set_default_size(400, 60)
    entry.connect("changed", lambda e: report("text", e.get_text().encode().hex()))
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    entry.grab_focus()

    def announce():
        report("window", str(window.get_window().get_xid()))
        return False

    GLib.idle_add(announce)
    Gtk.main()


def run_qt(report):
    from PyQt5 import QtCore, QtWidgets

    app = QtWidgets.QApplication(["text_field_client"])
    edit = QtWidgets.QLineEdit()
    edit.resize(400, 60)
    edit.textChanged.connect(lambda text: report("text", text.encode().hex()))
    edit.show()
    edit.setFocus()
    QtCore.QTimer.singleShot(0, lambda: report("window", str(int(edit.winId()))))
    app.exec_()


def run_tty(report):
    import termios
    import tty

    # Raw mode: every byte the terminal sends arrives at once, with no echo and no line editing.
    tty.setraw(sys.stdin.fileno(), termios.TCSANOW)
    report("window", os.environ["WINDOWID"])
    received = b""
    while True:
        chunk = os.read(sys.stdin.fileno(), 4096)
        if not chunk:
            return
        received += chunk
        report("text", received.hex())


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("gtk", "qt", "tty"):
        sys.stderr.write(__doc__)
        sys.exit(2)
    report = reporter(sys.argv[2])
    {"gtk": run_gtk, "qt": run_qt, "tty": run_tty}[sys.argv[1]](report)


if __name__ == "__main__":
    main()
