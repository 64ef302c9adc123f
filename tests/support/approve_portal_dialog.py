#!/usr/bin/python3
"""Answers GNOME's remote-desktop approval dialog over accessibility (AT-SPI), with no key or
pointer input: `approve` ticks "Allow remote interaction" and presses "Share" once it is
sensitive; `decline` presses "Cancel". Waits up to TIMEOUT seconds for the dialog; prints
"answered" and exits 0, or says why and exits 1.

    approve_portal_dialog.py approve|decline [TIMEOUT]
"""
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

DIALOG_TITLE = "Remote desktop"


def walk(node, depth=0):
    if node is None or depth > 40:
        return
    yield node
    for i in range(node.get_child_count()):
        try:
            yield from walk(node.get_child_at_index(i), depth + 1)
        except gi.repository.GLib.Error:
            continue


def find(root, role, label):
    """The node of `role` named `label`; GTK 4 names a button by its mnemonic and its label
    ("_Share Share")."""
    for node in walk(root):
        try:
            name = node.get_name()
            if node.get_role_name() == role and (name == label or name.endswith(" " + label)):
                return node
        except gi.repository.GLib.Error:
            continue
    return None


def dialog():
    """The open dialog, or None; an application that goes away meanwhile is passed over."""
    try:
        return find_dialog()
    except gi.repository.GLib.Error:
        return None


def find_dialog():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None:
            continue
        for node in walk(app):
            try:
                if node.get_name() == DIALOG_TITLE and node.get_role_name() in ("dialog", "frame",
                                                                               "window"):
                    return node
            except gi.repository.GLib.Error:
                continue
    return None


def do_action(node, wanted):
    action = node.get_action_iface()
    for i in range(action.get_n_actions()):
        if action.get_action_name(i) in wanted:
            return action.do_action(i)
    return action.do_action(0)


def sensitive(node):
    return node.get_state_set().contains(Atspi.StateType.SENSITIVE)


def answer_dialog(found, answer, deadline):
    if answer == "decline":
        cancel = find(found, "push button", "Cancel")
        return cancel is not None and do_action(cancel, ("click", "activate"))
    allow = find(found, "check box", "Allow remote interaction")
    share = find(found, "push button", "Share")
    if allow is None or share is None:
        return False
    if not allow.get_state_set().contains(Atspi.StateType.CHECKED):
        do_action(allow, ("click", "activate", "toggle"))
    while time.monotonic() < deadline and not sensitive(share):
        time.sleep(0.05)
    return sensitive(share) and do_action(share, ("click", "activate"))


def look_once(answer, deadline):
    """One look for the dialog: 0 when it was answered, 3 when there was none to answer."""
    found = dialog()
    if found is None:
        return 3
    try:
        if answer_dialog(found, answer, deadline):
            print("answered", flush=True)
            return 0
    except gi.repository.GLib.Error:
        pass  # the dialog went away while it was answered: look again
    return 3


def main():
    answer = sys.argv[1] if len(sys.argv) > 1 else "approve"
    if len(sys.argv) > 3 and sys.argv[3] == "--once":
        return look_once(answer, time.monotonic() + float(sys.argv[2]))
    deadline = time.monotonic() + (float(sys.argv[2]) if len(sys.argv) > 2 else 30.0)
    # Each look runs in a process of its own: the accessibility client library keeps what it
    # read of the tree, and a process that looked before the dialog opened was seen never to
    # find it, while a new process found it at once.
    while time.monotonic() < deadline:
        left = max(deadline - time.monotonic(), 1.0)
        try:
            looked = subprocess.run([sys.executable, __file__, answer, str(left), "--once"],
                                    timeout=left + 5)
        except subprocess.TimeoutExpired:
            break
        if looked.returncode == 0:
            return 0
        time.sleep(0.1)
    print("no remote desktop dialog answered within the time", flush=True)
    return 1


if __name__ == "__main__":
    sys.exit(main())
