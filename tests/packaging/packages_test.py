#!/usr/bin/env python3
"""Installs the built packages for real, runs the installed program, removes the packages and
looks for anything left behind.

    packages_test.py deb PACKAGE.deb
        As root on a Debian system: apt-get installs the package, the installed tandrel runs
        (--help, and a --fake-input start on loopback answered over both channels), the desktop
        entry validates, the icons decode to the picture; purging leaves nothing behind.

    packages_test.py windows SETUP.exe ARCHIVE.zip NETSH_RECORDER.exe
        Under wine (WINEPREFIX, DISPLAY and WINEDEBUG from the caller, scripts/test-packages.sh):
        the installer runs silently for the current user, the installed tandrel.exe runs;
        installing over it and uninstalling while it runs ask it to quit and succeed; /AUTOSTART
        registers run-at-login; /FIREWALL adds the firewall rules through netsh (wine's netsh has
        no firewall: the recorder stands in for it and keeps the command lines it got), also for
        a folder with an accented name, and a refused rule is neither kept nor recorded; the
        silent uninstaller removes exactly those rules, the files, the Start-menu entry, the
        uninstall entry and the Run value. The shipped programs carry no debug information. The
        zip holds tandrel.exe, tandrel-cli.exe and the README.
"""

import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "wine"))
import check_package_files as files  # noqa: E402
from end_to_end import Failure, Lines, Phone, run  # noqa: E402

RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tandrel"


class Checks:
    def __init__(self):
        self.failed = []
        self.count = 0

    def __call__(self, name, condition, detail=""):
        self.count += 1
        if not condition:
            self.failed.append(name)
        shown = ("  (" + str(detail) + ")") if detail and not condition else ""
        print("%s  %s%s" % ("PASS" if condition else "FAIL", name, shown), flush=True)
        return bool(condition)

    def finish(self):
        print("%d checks, %d failed" % (self.count, len(self.failed)))
        return 1 if self.failed else 0


def text(completed):
    return (completed.stdout + completed.stderr).decode("utf-8", "replace")


def talk_to_server(check, log, where):
    """Waits for the start-up lines, then plays the phone: discovery and a ping."""
    udp_port = int(log.wait_for(r"UDP listening on 127\.0\.0\.1:(\d+)").group(1))
    tcp_port = int(log.wait_for(r"TCP listening on 127\.0\.0\.1:(\d+)").group(1))
    log.wait_for(r"PAIRING CODE:\s+\d{6}")
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as udp:
        udp.settimeout(10)
        udp.sendto(b"TANDREL_DISCOVER", ("127.0.0.1", udp_port))
        reply = json.loads(udp.recvfrom(65536)[0])
    check(where + ": the discovery reply names the bound ports",
          reply.get("tcp_port") == tcp_port and reply.get("udp_port") == udp_port, reply)
    phone = Phone(tcp_port)
    pong = phone.request({"type": "ping"})
    phone.close()
    check(where + ": the control channel answers a ping", pong.get("ok") and pong.get("pong"), pong)
    return reply


# ---------------------------------------------------------------------------------------------
# The Debian package


def package_paths(deb):
    listing = subprocess.run(["dpkg-deb", "--fsys-tarfile", deb], capture_output=True, check=True)
    names = subprocess.run(["tar", "-t"], input=listing.stdout, capture_output=True, check=True)
    paths = []
    for name in names.stdout.decode().split("\n"):
        name = name.strip().lstrip(".").rstrip("/")
        if name:
            paths.append(name)
    return paths


def apt(*args):
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    return subprocess.run(["apt-get", "-o", "DPkg::Lock::Timeout=900", "-y", "-q", *args],
                          capture_output=True, env=env, timeout=900)


def installed(package="tandrel"):
    status = subprocess.run(["dpkg-query", "-W", "-f=${Status}", package], capture_output=True)
    return b"install ok installed" in status.stdout


def deb_control(check, deb):
    depends = subprocess.run(["dpkg-deb", "-f", deb, "Depends"], capture_output=True,
                             text=True).stdout
    needed = ["libc6", "libstdc++6", "libx11-6", "libxtst6"]
    check("the dependencies come from the linked libraries",
          all(re.search(r"(^|, )" + re.escape(name) + r"\b", depends) for name in needed), depends)
    with tempfile.TemporaryDirectory() as control:
        subprocess.run(["dpkg-deb", "-e", deb, control], check=True)
        scripts = sorted(set(os.listdir(control)) & {"preinst", "postinst", "prerm", "postrm"})
    check("no maintainer script runs at install time", not scripts, scripts)


def deb_run_help(check, state_home):
    env = dict(os.environ, XDG_STATE_HOME=state_home)
    helped = subprocess.run(["tandrel", "--help"], capture_output=True, env=env, timeout=30)
    check("tandrel --help from the search path exits 0", helped.returncode == 0, text(helped))
    check("the help names the program and its flags",
          "Tandrel desktop server" in text(helped) and "--fake-input" in text(helped), text(helped))
    check("the installed program makes its per-user folder under XDG_STATE_HOME",
          os.path.isdir(os.path.join(state_home, "Tandrel")), os.listdir(state_home))


def deb_run_server(check, state_home):
    env = dict(os.environ, XDG_STATE_HOME=state_home)
    env.pop("TANDREL_FAKE_INPUT", None)
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    server = subprocess.Popen(
        ["/usr/bin/tandrel", "--fake-input", "--host", "127.0.0.1", "--udp-port", "0",
         "--tcp-port", "0", "--no-popup"],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    log = Lines(server.stderr)
    try:
        # Started from the application menu the program runs in the tray mode; here, without a
        # session bus, it says so before anything starts and then runs as the headless run does.
        log.wait_for(r"tray unavailable \(")
        log.wait_for(r"Tandrel - desktop server starting")
        reply = talk_to_server(check, log, "installed tandrel")
        state_file = os.path.join(state_home, "Tandrel", "server_state.json")
        with open(state_file) as f:
            saved = json.load(f)
        check("the identity lives in the per-user state file",
              saved.get("server_id") == reply.get("server_id"), (saved, reply))
        server.send_signal(signal.SIGINT)
        log.wait_for(r"Shutdown requested\.")
        check("Ctrl-C stops the installed program with status 0", server.wait(10) == 0)
    except Failure as failure:
        check("the installed program serves a phone", False, failure)
    finally:
        if server.poll() is None:
            server.kill()
            server.wait()


def deb_installed_files(check):
    desktop = "/usr/share/applications/tandrel.desktop"
    validated = subprocess.run(["desktop-file-validate", desktop], capture_output=True)
    check("desktop-file-validate accepts the desktop entry",
          validated.returncode == 0 and not validated.stdout.strip(), text(validated))
    entry = dict(line.split("=", 1) for line in open(desktop).read().split("\n") if "=" in line)
    check("the desktop entry starts the installed program", entry.get("Exec") == "/usr/bin/tandrel",
          entry.get("Exec"))
    for size in (16, 24, 32, 48, 64, 128, 256):
        path = "/usr/share/icons/hicolor/%dx%d/apps/%s.png" % (size, size, entry.get("Icon"))
        identified = subprocess.run(["identify", "-format", "%m %w %h", path], capture_output=True,
                                    text=True)
        check("identify reads the %d-pixel icon as such" % size,
              identified.stdout == "PNG %d %d" % (size, size), identified.stdout + identified.stderr)
    decoded = files.decode_png(files.read("/usr/share/icons/hicolor/64x64/apps/tandrel.png"), "icon")
    if check("the 64-pixel icon decodes", decoded is not None, files.failures):
        width, _, rgba = decoded
        for (x, y), expected in {(0, 0): (0, 0, 0, 0), (32, 10): (108, 140, 255, 255),
                                 (26, 30): (255, 255, 255, 255)}.items():
            got = files.pixel(rgba, width, x, y)
            check("icon pixel (%d, %d) is %r" % (x, y, expected), got == expected, got)
    unit = open("/usr/lib/systemd/user/tandrel.service").read().split("\n")
    check("the user unit starts the installed program", "ExecStart=/usr/bin/tandrel" in unit, unit)
    man = subprocess.run(["gzip", "-dc", "/usr/share/man/man1/tandrel.1.gz"], capture_output=True)
    check("the manual page is there", man.returncode == 0 and b".TH TANDREL 1" in man.stdout)


def deb_main(deb):
    check = Checks()
    deb = os.path.abspath(deb)
    if installed():
        print("note: tandrel was installed before the test; purging it first")
        apt("purge", "tandrel")
    deb_control(check, deb)
    paths = package_paths(deb)
    existed = {path for path in paths if os.path.lexists(path)}
    check("the package ships nothing into home folders",
          not [p for p in paths if p.startswith(("/home", "/root", "/etc/skel"))], paths)

    added = apt("install", "--no-install-recommends", deb)
    if not check("apt-get installs the package", added.returncode == 0 and installed(), text(added)):
        return check.finish()
    try:
        check("every file of the package is in place",
              all(os.path.lexists(path) for path in paths),
              [p for p in paths if not os.path.lexists(p)])
        with tempfile.TemporaryDirectory() as state_home:
            deb_run_help(check, state_home)
        with tempfile.TemporaryDirectory() as state_home:
            deb_run_server(check, state_home)
        deb_installed_files(check)
    finally:
        purged = apt("purge", "tandrel")
    check("apt-get purges the package", purged.returncode == 0 and not installed(), text(purged))
    left = [path for path in paths if path not in existed and os.path.lexists(path)]
    check("nothing of the package is left behind", not left, left)
    info = [name for name in os.listdir("/var/lib/dpkg/info") if name.startswith("tandrel.")]
    check("dpkg keeps no record of it", not info, info)
    return check.finish()


# ---------------------------------------------------------------------------------------------
# The Windows installer and zip under wine


def wine_path(windows_path):
    converted = run(["winepath", "-u", windows_path])
    return converted.stdout.decode().strip()


def wine_folder(variable):
    echoed = run(["wine", "cmd", "/c", "echo", "%" + variable + "%"])
    return wine_path(echoed.stdout.decode("utf-8", "replace").strip())


def tree(root, skip):
    """Every file and folder under root, as relative paths, but for the folders in skip."""
    found = set()
    for folder, dirs, names in os.walk(root):
        dirs[:] = [d for d in dirs if os.path.join(folder, d) not in skip]
        for name in dirs + names:
            found.add(os.path.relpath(os.path.join(folder, name), root))
    return found


def reg_has(key, value=None):
    args = ["wine", "reg", "query", key] + (["/v", value] if value else [])
    return run(args).returncode == 0


def wait_until(condition, timeout):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.5)
    return True


_servers = []


def start_installed(exe, work):
    """The installed tandrel.exe on loopback with ports of its own choosing and its own state."""
    server = subprocess.Popen(
        ["wine", exe, "--fake-input", "--host", "127.0.0.1", "--udp-port", "0",
         "--tcp-port", "0", "--no-popup", "--state-file",
         "Z:" + os.path.join(work, "state.json").replace("/", "\\")],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _servers.append(server)
    return server, Lines(server.stderr)


def ended_with(server, status, timeout=30):
    try:
        return server.wait(timeout=timeout) == status
    except subprocess.TimeoutExpired:
        return False


def stop_servers():
    for server in _servers:
        if server.poll() is None:
            server.kill()
            server.wait()
    _servers.clear()


def running_copies():
    listed = run(["wine", "tasklist"])
    return [line for line in text(listed).splitlines() if "tandrel.exe" in line.lower()]


PORTS = "UDP=8888 TCP=8889 TCP=8890"
netsh_log = None  # the recorder's log, as a Linux path


def has_debug_information(path):
    """Whether a PE file has a COFF symbol table or .debug sections."""
    data = files.read(path)
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    symbols_at, symbols = struct.unpack_from("<II", data, pe + 12)
    return symbols_at != 0 or symbols != 0 or b".debug_info" in data


def reg_value(key, value):
    queried = run(["wine", "reg", "query", key, "/v", value])
    for line in text(queried).splitlines():
        words = line.split(None, 2)
        if len(words) == 3 and words[0] == value:
            return words[2].strip()
    return None


def netsh_commands():
    """The command lines the recorder got since the last call."""
    if not os.path.exists(netsh_log):
        return []
    with open(netsh_log, encoding="utf-8") as log:
        lines = log.read().splitlines()
    os.remove(netsh_log)
    return lines


def rule_filters(folder, ports=PORTS):
    for program in ("tandrel.exe", "tandrel-cli.exe"):
        for port in ports.split():
            protocol, number = port.split("=")
            yield (f'dir=in program="{folder}\\{program}" protocol={protocol} localport={number}')


def firewall_added(folder):
    cleared = [f'advfirewall firewall delete rule name=all dir=in program="{folder}\\{program}"'
               for program in ("tandrel.exe", "tandrel-cli.exe")]
    return cleared + [f'advfirewall firewall add rule name="Tandrel" action=allow {f} '
                      f'profile=private,domain remoteip=localsubnet enable=yes'
                      for f in rule_filters(folder)]


def firewall_removed(folder, ports=PORTS):
    return [f'advfirewall firewall delete rule name="Tandrel" {f}' for f in rule_filters(folder, ports)]


def accented_folder(check, setup):
    """The firewall rules of an install into C:\\users\\J\u00f6rg\\Tandrel name that folder; a refused
    rule is taken back and not recorded."""
    folder = "C:\\users\\J\u00f6rg\\Tandrel"
    installed = run(["wine", setup, "/S", "/FIREWALL=yes", "/D=" + folder], timeout=120)
    check("an install into %s with /FIREWALL=yes succeeds" % folder, installed.returncode == 0,
          text(installed))
    commands = netsh_commands()
    check("netsh gets the accented folder unchanged, as UTF-16 (no batch file in between)",
          commands == firewall_added(folder), "\n".join(commands))
    check("the rules are recorded for the accented folder's uninstaller",
          reg_value(UNINSTALL_KEY, "FirewallRules") == PORTS)
    linux_folder = wine_path(folder)
    removed = run(["wine", os.path.join(linux_folder, "Uninstall.exe"), "/S", "_?=" + folder],
                  timeout=120)
    commands = netsh_commands()
    check("its uninstaller removes exactly those rules", removed.returncode == 0 and
          commands == firewall_removed(folder), "\n".join(commands))
    for name in ("Uninstall.exe",):
        if os.path.exists(os.path.join(linux_folder, name)):
            os.remove(os.path.join(linux_folder, name))

    # netsh refuses the rules (as it does without administrator rights): what was added by then
    # goes again, and nothing is recorded for the uninstaller.
    os.environ["TANDREL_TEST_NETSH_STATUS"] = "1"
    try:
        refused = run(["wine", setup, "/S", "/FIREWALL=yes", "/D=" + folder], timeout=120)
    finally:
        del os.environ["TANDREL_TEST_NETSH_STATUS"]
    commands = netsh_commands()
    first_rule = firewall_added(folder)[2]
    check("a refused rule is taken back again", refused.returncode == 0 and
          commands == firewall_added(folder)[:3] + firewall_removed(folder), "\n".join(commands))
    check("a refused rule is not recorded as added", reg_value(UNINSTALL_KEY, "FirewallRules") is None,
          reg_value(UNINSTALL_KEY, "FirewallRules"))
    removed = run(["wine", os.path.join(linux_folder, "Uninstall.exe"), "/S", "_?=" + folder],
                  timeout=120)
    check("with nothing recorded the uninstaller leaves the firewall alone",
          removed.returncode == 0 and netsh_commands() == [], first_rule)
    shutil.rmtree(os.path.dirname(linux_folder), ignore_errors=True)


def windows_main(setup, archive, recorder):
    global netsh_log
    check = Checks()
    setup, archive = os.path.abspath(setup), os.path.abspath(archive)
    profile = os.path.dirname(wine_folder("APPDATA"))  # ...\AppData
    local, roaming = wine_folder("LOCALAPPDATA"), wine_folder("APPDATA")
    temp = wine_folder("TEMP")
    # The recorder stands in for netsh.exe in the prefix's system folder.
    netsh_log = os.path.join(temp, "netsh.log")
    shutil.copy(recorder, os.path.join(wine_folder("SystemRoot"), "system32", "netsh.exe"))
    os.environ["WINEDLLOVERRIDES"] = os.environ.get("WINEDLLOVERRIDES", "") + ";netsh.exe=n"
    os.environ["TANDREL_TEST_NETSH_LOG"] = run(["winepath", "-w", netsh_log]).stdout.decode().strip()
    install_dir = os.path.join(local, "Programs", "Tandrel")
    shortcut = os.path.join(roaming, "Microsoft", "Windows", "Start Menu", "Programs", "Tandrel.lnk")
    before = tree(profile, {temp})
    machine_wide = [wine_folder("ProgramFiles"), wine_folder("ProgramData")]
    machine_before = [tree(folder, set()) for folder in machine_wide]

    check("the installer asks Windows for no elevation",
          b'level="asInvoker"' in files.read(setup) and b"requireAdministrator" not in files.read(setup))
    installed_run = run(["wine", setup, "/S"], timeout=120)
    check("the installer runs silently", installed_run.returncode == 0, text(installed_run))
    check("nothing is written for all users",
          [tree(folder, set()) for folder in machine_wide] == machine_before and
          not reg_has(UNINSTALL_KEY.replace("HKCU", "HKLM")), machine_wide)
    expected = ["tandrel.exe", "tandrel-cli.exe", "tandrel-firewall.exe", "README.md",
                "tandrel.ico", "Uninstall.exe"]
    check("the files are in the per-user programs folder",
          all(os.path.isfile(os.path.join(install_dir, name)) for name in expected),
          os.listdir(install_dir) if os.path.isdir(install_dir) else "no " + install_dir)
    check("the Start-menu entry points at the program", os.path.isfile(shortcut) and (
        b"tandrel.exe" in files.read(shortcut) or "tandrel.exe".encode("utf-16-le") in
        files.read(shortcut)), shortcut)
    check("Apps & features lists it for the user", reg_has(UNINSTALL_KEY, "UninstallString"))

    exe = os.path.join(install_dir, "tandrel.exe")
    signing_ca = os.environ.get("TANDREL_SIGN_CA")
    if signing_ca:
        # The uninstaller is written by the installer: its signature is only seen installed.
        for name in ("tandrel.exe", "Uninstall.exe"):
            verified = run(["osslsigncode", "verify", "-CAfile", signing_ca,
                            "-in", os.path.join(install_dir, name)])
            check(f"the installed {name} is signed", verified.returncode == 0, text(verified))
    helped = run(["wine", exe, "--help"])
    check("the installed tandrel.exe --help exits 0", helped.returncode == 0, text(helped))
    check("its help names the program", "Tandrel desktop server" in text(helped), text(helped))
    twin = run(["wine", os.path.join(install_dir, "tandrel-cli.exe"), "--no-such-flag"])
    check("the installed console twin tandrel-cli.exe runs (a usage error is status 2)",
          twin.returncode == 2 and "unrecognized arguments" in text(twin), text(twin))
    for name in ("tandrel.exe", "tandrel-cli.exe", "tandrel-firewall.exe"):
        check(f"the installed {name} carries no debug information or symbol table",
              not has_debug_information(os.path.join(install_dir, name)))

    check("the Apps list shows publisher, version, icon and size",
          all(reg_has(UNINSTALL_KEY, value) for value in
              ("Publisher", "DisplayVersion", "DisplayIcon", "EstimatedSize")))
    check("a silent install neither starts the program nor registers it nor touches the firewall",
          not running_copies() and not reg_has(RUN_KEY, "Tandrel") and
          not os.path.exists(netsh_log) and
          not os.path.exists(os.path.join(install_dir, "firewall-rules.cmd")),
          running_copies())

    windows_dir = run(["winepath", "-w", install_dir]).stdout.decode().strip()
    with tempfile.TemporaryDirectory() as work:
        try:
            # Installing over a running copy asks it to quit (it ends in order, status 0) and
            # replaces the files.
            server, log = start_installed(exe, work)
            talk_to_server(check, log, "installed tandrel.exe")
            os.utime(exe, (0, 0))
            updated = run(["wine", setup, "/S", "/RUN=no"], timeout=120)
            check("installing over a running copy succeeds", updated.returncode == 0,
                  text(updated))
            check("the running copy was asked to quit and ended in order", ended_with(server, 0))
            check("the program was replaced", os.path.getmtime(exe) > 0 and
                  all(os.path.isfile(os.path.join(install_dir, name)) for name in expected))
            check("/RUN=no keeps it stopped", not running_copies(), running_copies())

            # Uninstalling while it runs asks it to quit too, then removes everything. With _?=
            # the uninstaller runs in place, so it has finished when wine returns (and stays).
            server, log = start_installed(exe, work)
            talk_to_server(check, log, "reinstalled tandrel.exe")
            removed = run(["wine", os.path.join(install_dir, "Uninstall.exe"), "/S",
                           "_?=" + windows_dir], timeout=120)
            check("uninstalling while it runs succeeds", removed.returncode == 0, text(removed))
            check("the running copy ended in order before the uninstall", ended_with(server, 0))
            left = sorted(os.listdir(install_dir)) if os.path.isdir(install_dir) else []
            check("uninstalling while it runs removes the program, entry and shortcut",
                  left == ["Uninstall.exe"] and not reg_has(UNINSTALL_KEY) and
                  not os.path.exists(shortcut), left)
            os.remove(os.path.join(install_dir, "Uninstall.exe"))
            os.rmdir(install_dir)
        except Failure as failure:
            check("the installed tandrel.exe serves a phone", False, failure)
        finally:
            stop_servers()

    # The finish page's choices, asked for on the command line.
    chosen = run(["wine", setup, "/S", "/AUTOSTART=yes", "/FIREWALL=yes"], timeout=120)
    check("a silent install with /AUTOSTART=yes /FIREWALL=yes succeeds", chosen.returncode == 0,
          text(chosen))
    check("/AUTOSTART=yes registers run-at-login", reg_has(RUN_KEY, "Tandrel"))
    commands = netsh_commands()
    check("/FIREWALL=yes clears the programs' rules, then allows each port from the local network",
          commands == firewall_added(windows_dir), "\n".join(commands))
    check("the firewall choice is remembered for the uninstaller",
          reg_value(UNINSTALL_KEY, "FirewallRules") == PORTS)
    check("no script file is left for an elevated run",
          not os.path.exists(os.path.join(install_dir, "firewall-rules.cmd")))

    registered = run(["wine", exe, "--install-autostart"])
    check("the installed program registers run-at-login",
          registered.returncode == 0 and reg_has(RUN_KEY, "Tandrel"), text(registered))

    uninstaller = os.path.join(install_dir, "Uninstall.exe")
    removed = run(["wine", uninstaller, "/S"], timeout=120)
    check("the uninstaller runs silently", removed.returncode == 0, text(removed))
    # The uninstaller runs on from a copy of itself in the temporary folder.
    gone = wait_until(lambda: not os.path.exists(install_dir) and not reg_has(UNINSTALL_KEY), 60)
    commands = netsh_commands()
    check("the uninstaller removes exactly the rules the install added",
          commands == firewall_removed(windows_dir), "\n".join(commands))
    check("the program folder and the uninstall entry are gone", gone,
          os.listdir(install_dir) if os.path.isdir(install_dir) else "")
    check("the Start-menu entry is gone", not os.path.exists(shortcut))
    check("the run-at-login value is gone", not reg_has(RUN_KEY, "Tandrel"))
    left = sorted(tree(profile, {temp}) - before)
    check("nothing is left in the user's profile", not left, left)

    accented_folder(check, setup)

    listing = subprocess.run(["unzip", "-Z1", archive], capture_output=True, text=True)
    names = sorted(listing.stdout.split())
    check("the zip holds the executable, its console twin and the README",
          all(any(n.endswith("/" + f) for n in names)
              for f in ("tandrel.exe", "tandrel-cli.exe", "README.md")), names)
    with tempfile.TemporaryDirectory() as unpacked:
        subprocess.run(["unzip", "-q", archive, "-d", unpacked], check=True)
        zipped = [os.path.join(r, n) for r, _, ns in os.walk(unpacked) for n in ns if n == "tandrel.exe"]
        # With a state file named, the program leaves the user's profile alone.
        state = "Z:" + os.path.join(unpacked, "state.json").replace("/", "\\")
        helped = run(["wine", zipped[0], "--state-file", state, "--help"]) if zipped else None
        check("the zipped tandrel.exe runs", helped is not None and helped.returncode == 0,
              text(helped) if helped else names)
    return check.finish()


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "deb":
        sys.exit(deb_main(sys.argv[2]))
    if len(sys.argv) == 5 and sys.argv[1] == "windows":
        sys.exit(windows_main(sys.argv[2], sys.argv[3], sys.argv[4]))
    sys.exit(__doc__)
