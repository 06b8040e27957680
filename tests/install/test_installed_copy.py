#!/usr/bin/env python3
"""An installed copy, as a desktop user gets it, run by a user who cannot write where it is
installed: from `cmake --install` into a root-owned prefix, and from the Debian package that
`cpack -G DEB` makes, installed with apt. Each copy must put its menu entry and icon where a Linux
desktop looks for them, start with the default word lists written into ~/.local/share/Postwarden,
and file a spam message that its words catch as rejected.

Usage (as root): test_installed_copy.py BUILD_DIR [cmake|deb ...]"""
import os
import pwd
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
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
