#!/usr/bin/env python3
"""An installed copy, as a desktop user gets it, run by a user who cannot write where it is
installed: from `cmake --install` into a root-owned prefix, and from the Debian package that
`cpack -G DEB` makes, installed with apt. Each copy must put its menu entry and icon where a Linux
desktop looks for them, start with the default word lists written into ~/.local/share/Postwarden,
and file a spam message that its words catch as rejected. The packaged executable, run by that
user under Xvfb, listens on the usual ports 110 and 25; a copy of it without the right to shows
the box that names the port.

Usage (as root): test_installed_copy.py BUILD_DIR [cmake|deb ...]"""
import os
import pwd
import shutil
import signal
import socket
import socketserver
import sqlite3
import struct
import subprocess
import sys
import tempfile
import threading
import time

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
USER = "nobody"


def list_entries(path):
    with open(path, "rb") as f:
        return [l.strip() for l in f.read().replace(b"\r", b"\n").split(b"\n")
                if l.strip() and b"//" not in l]


def spam_spool_file():
    """A message from a stranger whose text is made of the shipped single-word entries: only the
    word filter can catch it (no script, no off-site content, no address for the blocklists)."""
    words = list_entries(os.path.join(SOURCE, "data", "single.txt"))[:40]
    body = b"\r\n".join(b"Dear friend, " + w + b" " + w + b" today." for w in words)
    return (b"+OK message follows\r\n"
            b"From: Stranger <stranger@example.net>\r\n"
            b"To: user@example.org\r\n"
            b"Subject: An offer\r\n"
            b"Date: Mon, 14 Dec 2026 10:00:00 +0000\r\n"
            b"\r\n" + body + b"\r\n.\r\n")


def check(condition, what):
    if not condition:
        raise SystemExit(f"FAIL: {what}")
    print(f"ok   {what}")


def run_installed(executable, label):
    home = tempfile.mkdtemp(prefix="postwarden-home-")
    user = pwd.getpwnam(USER)
    data = os.path.join(home, ".local", "share", "Postwarden")
    os.makedirs(os.path.join(data, "incoming"))
    with open(os.path.join(data, "incoming", "spam.txt"), "wb") as f:
        f.write(spam_spool_file())
    for root, dirs, files in os.walk(home):
        for name in dirs + files + [""]:
            os.chown(os.path.join(root, name), user.pw_uid, user.pw_gid)
    writable = subprocess.run(["setpriv", f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}", "--clear-groups",
                               "test", "-w", os.path.dirname(executable)])
    check(writable.returncode != 0, f"{label}: the user cannot write the executable's folder")
    env = {"HOME": home, "PATH": "/usr/bin:/bin", "QT_QPA_PLATFORM": "offscreen",
           "XDG_RUNTIME_DIR": home, "LANG": "C.UTF-8"}
    program = subprocess.Popen(
        ["setpriv", f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}", "--clear-groups", executable],
        env=env, cwd=home, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    store = os.path.join(data, "Postwarden.mdb")
    rejected = 0
    deadline = time.time() + 60
    try:
        while time.time() < deadline and rejected == 0:
            time.sleep(0.5)
            if os.path.exists(store):
                try:
                    with sqlite3.connect(f"file:{store}?mode=ro", uri=True, timeout=1) as db:
                        rejected = db.execute("SELECT COUNT(*) FROM RejectedEmail").fetchone()[0]
                except sqlite3.Error:
                    pass
    finally:
        program.send_signal(signal.SIGTERM)
        try:
            output = program.communicate(timeout=30)[0]
        except subprocess.TimeoutExpired:
            program.kill()
            output = program.communicate()[0]
    log = open(os.path.join(data, "log.txt"), "rb").read() if os.path.exists(os.path.join(data, "log.txt")) else b""
    if rejected != 1:
        print(output.decode(errors="replace")[-3000:])
        print(log.decode(errors="replace")[-3000:])
    for name in ("near.txt", "single.txt"):
        with open(os.path.join(SOURCE, "data", name), "rb") as shipped:
            check(open(os.path.join(data, name), "rb").read() == shipped.read(),
                  f"{label}: the default {name} is written into the program directory")
        check(b"The word list " + name.encode() + b" was missing" in log, f"{label}: the log says {name} was written")
    check(rejected == 1, f"{label}: the spam message is filed as rejected")
    check(not os.listdir(os.path.join(data, "incoming")), f"{label}: the spool is empty")
    shutil.rmtree(home)


def packed_string(text):
    data = text.encode("latin-1")
    return struct.pack("<H", len(data)) + data


def config_dat(upstream_port, pop3_local, smtp_local):
    """config.dat as the program reads it: the settings record, packed, with no password."""
    out = packed_string("127.0.0.1") + packed_string("127.0.0.1") + packed_string("me") + packed_string("")
    out += struct.pack("<h", 30) + b"\0" * 10  # checkInterval, reserved
    for value in (0, 0, -1, 30, 1, 30000, 1):  # scripts, off-site, trust recipients, dnsbl, words
        out += struct.pack("<h", value)
    out += struct.pack("<d", 30.0) + struct.pack("<h", 0)  # maxNewEmails, debugMode
    for port in (pop3_local, upstream_port, smtp_local, "25"):
        out += packed_string(str(port))
    return out + struct.pack("<h", 0) + struct.pack("<h", 1)


class EmptyMailbox(socketserver.StreamRequestHandler):
    """The user's real POP3 server, with nothing new: the start-up check succeeds quietly."""

    def handle(self):
        try:
            self.wfile.write(b"+OK ready\r\n")
            for line in self.rfile:
                command = line.strip().split(b" ")[0].upper()
                if command == b"STAT":
                    self.wfile.write(b"+OK 0 0\r\n")
                elif command in (b"UIDL", b"LIST"):
                    self.wfile.write(b"+OK\r\n.\r\n")
                elif command in (b"CAPA", b"STLS", b"AUTH", b"APOP", b"TOP"):
                    self.wfile.write(b"-ERR not here\r\n")
                elif command == b"QUIT":
                    self.wfile.write(b"+OK bye\r\n")
                    return
                else:
                    self.wfile.write(b"+OK\r\n")
        except OSError:
            pass


def listeners(pid):
    """The TCP ports the process listens on."""
    out = subprocess.run(["ss", "-ltnpH"], capture_output=True, text=True, check=True).stdout
    ports = set()
    for line in out.splitlines():
        if f"pid={pid}," in line:
            ports.add(int(line.split()[3].rsplit(":", 1)[1]))
    return ports


def run_on_low_ports(executable, label, may_bind):
    """Runs the executable as the ordinary user under Xvfb, with the local servers on 110 and
    25. With the right, both listen and no box is shown; without it, a box tells the user."""
    for port in (110, 25):
        with socket.socket() as probe:
            check(probe.connect_ex(("127.0.0.1", port)) != 0, f"{label}: nothing else listens on port {port}")
    server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), EmptyMailbox)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    home = tempfile.mkdtemp(prefix="postwarden-home-")
    user = pwd.getpwnam(USER)
    data = os.path.join(home, ".local", "share", "Postwarden")
    os.makedirs(data)
    with open(os.path.join(data, "config.dat"), "wb") as f:
        f.write(config_dat(server.server_address[1], 110, 25))
    for root, dirs, files in os.walk(home):
        for name in dirs + files + [""]:
            os.chown(os.path.join(root, name), user.pw_uid, user.pw_gid)
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"],
                            stdout=subprocess.PIPE)
    display = ":" + xvfb.stdout.readline().decode().strip()
    env = {"HOME": home, "PATH": "/usr/bin:/bin", "QT_QPA_PLATFORM": "xcb", "DISPLAY": display,
           "XDG_RUNTIME_DIR": home, "LANG": "C.UTF-8"}
    as_user = ["setpriv", f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}", "--clear-groups"]

    def boxes():
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Postwarden!$"],
                               env=env, capture_output=True, text=True)
        return found.stdout.split()

    def start():
        # The first start makes the store and asks whether the mail client uses localhost,
        # before any server listens: "y" answers it.
        return subprocess.Popen(as_user + [executable], env=env, cwd=home)

    program = start()
    try:
        deadline = time.time() + 30
        while time.time() < deadline and not boxes():
            time.sleep(0.3)
        for box in boxes():
            subprocess.run(["xdotool", "windowfocus", "--sync", box, "key", "y"], env=env)
        log_file = os.path.join(data, "log.txt")
        deadline = time.time() + 30
        bound = set()
        told = False
        while time.time() < deadline:
            time.sleep(0.5)
            bound = listeners(program.pid)
            log = open(log_file, "rb").read() if os.path.exists(log_file) else b""
            # One box for each port that cannot be listened on.
            told = b"startDownstreamListen" in log and len(boxes()) == 2
            if (may_bind and bound >= {110, 25}) or (not may_bind and told):
                break
        if may_bind:
            check(bound >= {110, 25}, f"{label}: the user's copy listens on 110 and 25 ({sorted(bound)})")
            time.sleep(1)
            check(not boxes(), f"{label}: no box is shown")
        else:
            check(not bound & {110, 25}, f"{label}: the copy cannot listen on 110 or 25 ({sorted(bound)})")
            check(told, f"{label}: a box for each port tells the user, and the log says why")
    finally:
        program.send_signal(signal.SIGTERM)
        try:
            program.wait(timeout=30)
        except subprocess.TimeoutExpired:
            program.kill()
            program.wait()
        xvfb.terminate()
        xvfb.wait()
        server.shutdown()
        server.server_close()
        shutil.rmtree(home)


def check_desktop_files(prefix, label):
    desktop = os.path.join(prefix, "share", "applications", "postwarden.desktop")
    icon = os.path.join(prefix, "share", "icons", "hicolor", "scalable", "apps", "postwarden.svg")
    check(os.path.isfile(desktop), f"{label}: the menu entry is installed")
    check(os.path.isfile(icon), f"{label}: the icon is installed")
    readme = os.path.join(prefix, "share", "postwarden", "readme.txt")
    with open(os.path.join(SOURCE, "data", "readme.txt"), "rb") as shipped:
        check(os.path.isfile(readme) and open(readme, "rb").read() == shipped.read(),
              f"{label}: the readme is installed")
    if shutil.which("desktop-file-validate"):
        result = subprocess.run(["desktop-file-validate", desktop], capture_output=True, text=True)
        check(result.returncode == 0 and not result.stdout.strip(), f"{label}: the menu entry is valid {result.stdout}")


def cmake_install(build):
    prefix = tempfile.mkdtemp(prefix="postwarden-prefix-")
    os.chmod(prefix, 0o755)
    subprocess.run(["cmake", "--install", build, "--prefix", prefix], check=True, stdout=subprocess.DEVNULL)
    check_desktop_files(prefix, "cmake --install")
    run_installed(os.path.join(prefix, "bin", "postwarden"), "cmake --install")
    shutil.rmtree(prefix)


def deb_install(build):
    subprocess.run(["cpack", "-G", "DEB"], cwd=build, check=True, stdout=subprocess.DEVNULL)
    debs = sorted(f for f in os.listdir(build) if f.startswith("postwarden_") and f.endswith(".deb"))
    check(len(debs) >= 1, "cpack made a Debian package")
    deb = os.path.join(build, debs[-1])
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    subprocess.run(["apt-get", "install", "-y", "-qq", "--no-install-recommends", deb], check=True, env=env,
                   stdout=subprocess.DEVNULL)
    try:
        # The package's post-install step lets the user's copy listen on 110 and 25.
        caps = subprocess.run(["getcap", "/usr/bin/postwarden"], capture_output=True, text=True)
        check("cap_net_bind_service" in caps.stdout,
              f"Debian package: the executable may listen on ports below 1024 ({caps.stdout.strip()})")
        check_desktop_files("/usr", "Debian package")
        run_installed("/usr/bin/postwarden", "Debian package")
        run_on_low_ports("/usr/bin/postwarden", "Debian package", may_bind=True)
        # A plain copy loses the right: the file capability is not copied with it.
        bare = tempfile.mkdtemp(prefix="postwarden-bare-")
        os.chmod(bare, 0o755)
        shutil.copy("/usr/bin/postwarden", bare)
        caps = subprocess.run(["getcap", os.path.join(bare, "postwarden")], capture_output=True, text=True)
        check("cap_net_bind_service" not in caps.stdout, "a plain copy has no right to ports below 1024")
        run_on_low_ports(os.path.join(bare, "postwarden"), "a plain copy", may_bind=False)
        shutil.rmtree(bare)
    finally:
        subprocess.run(["apt-get", "remove", "-y", "-qq", "postwarden"], check=True, env=env, stdout=subprocess.DEVNULL)


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    if os.getuid() != 0:
        raise SystemExit("run as root: the installed copy runs as the user 'nobody', who cannot write where it is installed")
    build = os.path.abspath(sys.argv[1])
    kinds = sys.argv[2:] or ["cmake", "deb"]
    if "cmake" in kinds:
        cmake_install(build)
    if "deb" in kinds:
        deb_install(build)
    print("installed copies work")


if __name__ == "__main__":
    main()
