#!/usr/bin/env python3
"""Takes a picture of every window of the real program under Xvfb.

Usage: scripts/screenshots.py [BUILD_DIR] [--scale 2] [--only NAME,...] [--out DIR]
Writes docs/screenshots/<window>.png (at --scale 2: docs/screenshots/200/<window>.png, taken on
a 1600x1000 screen). --only takes the pictures' names or patterns (tools-*, wizard-2-servers).

The program runs in a program directory of its own: settings that point at a small local
POP3 server started here (so the monitor has a conversation to show), no blocklist zones,
debug mode off (the Spam Researcher is taken as "Test" opens it), and a few corpus
messages left in the spool folder, which start-up files as waiting or rejected mail.
The setup wizard runs in an empty folder of its own, and the OAuth2 sign-in (for the "Sign in
again" box) in a third, against the tests' local authorization server (python3-oauthlib).
Windows are driven with xdotool and pictured with xwd; the pictures are written as PNG here.
"""
import fnmatch
import os
import shutil
import signal
import socket
import socketserver
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def packed_string(text):
    data = text.encode("latin-1")
    return struct.pack("<H", len(data)) + data


def config_dat(pop3_port, local_port, smtp_port):
    """config.dat as the program reads it: the settings record, packed."""
    out = b""
    out += packed_string("smtp.example.com")
    out += packed_string("127.0.0.1")
    out += packed_string("me")
    out += packed_string("")  # no password stored
    out += struct.pack("<h", 30)  # checkInterval
    out += b"\0" * 10
    for value in (-1, -1, -1, 30, 1, 10, 1):  # scripts, off-site, trust recipients, dnsbl, words
        out += struct.pack("<h", value)
    out += struct.pack("<d", 30.0)  # maxNewEmails
    # Debug mode off: with the researcher shown while mail is filtered, boxes opened later
    # stay unpainted under Xvfb. "Test" on the RBLs page shows the researcher instead.
    out += struct.pack("<h", 0)  # debugMode
    for port in (local_port, pop3_port, smtp_port, "25"):
        out += packed_string(str(port))
    out += struct.pack("<h", 0) + struct.pack("<h", 1)
    return out


class Mailbox(socketserver.StreamRequestHandler):
    """A POP3 server (RFC 1939) holding a few new messages until they are deleted, so that the
    start-up check files mail for review and the tray tells of it."""
    messages = {}  # number -> message bytes, shared by every connection

    def handle(self):
        try:
            self.converse()
        except OSError:
            pass

    def converse(self):
        self.wfile.write(b"+OK screenshot mailbox ready\r\n")
        held = dict(Mailbox.messages)
        deleted = set()
        for line in self.rfile:
            words = line.strip().split(b" ")
            command = words[0].upper()
            number = int(words[1]) if len(words) > 1 and words[1].isdigit() else 0
            if command == b"STAT":
                self.wfile.write(b"+OK %d %d\r\n" % (len(held), sum(len(m) for m in held.values())))
            elif command in (b"LIST", b"UIDL"):
                self.wfile.write(b"+OK\r\n" + b"".join(
                    b"%d %s\r\n" % (n, b"%d" % len(m) if command == b"LIST" else b"shot-%d" % n)
                    for n, m in sorted(held.items())) + b".\r\n")
            elif command == b"RETR" and number in held:
                self.wfile.write(spool_file(held[number]))
            elif command == b"DELE" and number in held:
                deleted.add(number)
                self.wfile.write(b"+OK\r\n")
            elif command in (b"CAPA", b"STLS", b"AUTH", b"APOP", b"TOP", b"RETR", b"DELE"):
                self.wfile.write(b"-ERR not here\r\n")
            elif command == b"QUIT":
                for n in deleted:
                    Mailbox.messages.pop(n, None)
                self.wfile.write(b"+OK bye\r\n")
                return
            else:
                self.wfile.write(b"+OK\r\n")


def xwd_pixels(xwd, crop=None):
    """The RGB rows of an xwd dump (24 or 32 bits per pixel, as Xvfb gives), optionally cut to
    crop = (x, y, width, height): (width, height, [bytearray per row])."""
    fields = struct.unpack(">25I", xwd[:100])
    header_size, width, height = fields[0], fields[4], fields[5]
    byte_order, bits, stride = fields[7], fields[11], fields[12]
    masks = fields[14:17]
    ncolors = fields[19]
    data = xwd[header_size + 12 * ncolors:]
    step = bits // 8
    x0, y0, w, h = crop if crop else (0, 0, width, height)
    x0, y0 = max(0, x0), max(0, y0)
    w, h = min(w, width - x0), min(h, height - y0)
    shifts = [(m & -m).bit_length() - 1 for m in masks]
    rows = []
    order = "little" if byte_order == 0 else "big"
    for y in range(y0, y0 + h):
        row = bytearray()
        line = data[y * stride:(y + 1) * stride]
        for x in range(x0, x0 + w):
            pixel = int.from_bytes(line[x * step:(x + 1) * step], order)
            row.extend(((pixel & m) >> sh) & 0xFF for m, sh in zip(masks, shifts))
        rows.append(row)
    return w, h, rows


def check_not_blank(path, w, h, rows, most=0.97):
    """A picture that is blank or almost all one colour shows no window: a capture taken before
    the window was drawn, or over it. Stops the run rather than keep such a picture."""
    counts = {}
    for r in rows:
        data = bytes(r)
        for i in range(0, len(data) - 2, 3 * 7):  # every 7th pixel is plenty to judge by
            key = data[i:i + 3]
            counts[key] = counts.get(key, 0) + 1
    total = sum(counts.values())
    top = max(counts.values()) if counts else 0
    if total == 0 or top > most * total:
        colour = max(counts, key=counts.get).hex() if counts else "none"
        raise SystemExit(f"{path}: {w}x{h} picture is {100 * top // max(total, 1)}% one colour (#{colour}); not kept")
    hole = black_hole(w, h, rows)
    if hole:
        raise SystemExit(f"{path}: {w}x{h} picture has a black rectangle {hole}; not kept")


def black_hole(w, h, rows, step=4, least=0.02, light_ring=0.5):
    """A black rectangle of at least `least` of the picture with lighter content all round it:
    the part of a window that another window covered when it was taken (Xvfb keeps no hidden
    pixels). Windows whose own background is black have such areas only along their edges or
    between light text, and no side of theirs is mostly light. Returns (x, y, w, h) or None."""
    cols, lines = w // step, h // step
    if cols < 3 or lines < 3:
        return None

    def pixel(gx, gy):
        i = gx * step * 3
        return rows[gy * step][i:i + 3]

    black = [[max(pixel(x, y)) < 16 for x in range(cols)] for y in range(lines)]
    light = [[min(pixel(x, y)) > 200 for x in range(cols)] for y in range(lines)]

    def ringed(x0, y0, x1, y1):
        if x0 == 0 or y0 == 0 or x1 == cols or y1 == lines:
            return False
        sides = ([light[y0 - 1][x] for x in range(x0, x1)], [light[y1][x] for x in range(x0, x1)],
                 [light[y][x0 - 1] for y in range(y0, y1)], [light[y][x1] for y in range(y0, y1)])
        return all(sum(side) >= light_ring * len(side) for side in sides)

    # Every maximal black rectangle, by the largest rectangle under each row's histogram.
    heights = [0] * cols
    smallest = max(1, int(least * cols * lines))
    for y in range(lines):
        heights = [heights[x] + 1 if black[y][x] else 0 for x in range(cols)]
        stack = []
        for x in range(cols + 1):
            height = heights[x] if x < cols else 0
            start = x
            while stack and stack[-1][1] >= height:
                start, tall = stack.pop()
                width = x - start
                if tall * width >= smallest and min(tall, width) * step >= 16 and \
                        ringed(start, y + 1 - tall, x, y + 1):
                    return (start * step, (y + 1 - tall) * step, width * step, tall * step)
            stack.append((start, height))
    return None




def shoot_checked(env, window, path, tries=12):
    """Raises the window over any other and takes its picture, again while it shows no window
    yet (not drawn, or covered); gives up after `tries` half-seconds. Returns the picture."""
    subprocess.run(["xdotool", "windowraise", window], env=env, capture_output=True)
    for attempt in range(tries):
        time.sleep(0.5)
        xwd = subprocess.run(["xwd", "-silent", "-id", window], env=env, capture_output=True, check=True)
        picture = xwd_pixels(xwd.stdout)
        try:
            check_not_blank(path, *picture)
        except SystemExit:
            # Some windows (message boxes) give xwd nothing of their own: the screen shows them.
            geo = dict(l.split("=") for l in subprocess.run(
                ["xdotool", "getwindowgeometry", "--shell", window], env=env, capture_output=True).stdout.decode().split())
            screen = subprocess.run(["xwd", "-silent", "-root"], env=env, capture_output=True, check=True)
            picture = xwd_pixels(screen.stdout, crop=(int(geo["X"]), int(geo["Y"]), int(geo["WIDTH"]), int(geo["HEIGHT"])))
            try:
                check_not_blank(path, *picture)
            except SystemExit:
                if attempt == tries - 1:
                    raise
                continue
        write_png(path, *picture)
        print("wrote", path)
        return picture


def shoot_area(env, area, path):
    """A part of the screen as it shows: the tray with the windows the program opens beside it."""
    xwd = subprocess.run(["xwd", "-silent", "-root"], env=env, capture_output=True, check=True)
    write_png(path, *xwd_pixels(xwd.stdout, crop=area))
    print("wrote", path)


def write_png(path, w, h, rows):
    check_not_blank(path, w, h, rows)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
    raw = b"".join(b"\0" + bytes(r) for r in rows)
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def spool_file(eml):
    """A message as the upstream server's RETR answer: status line, dot-stuffed, final dot."""
    lines = eml.replace(b"\r\n", b"\n").split(b"\n")
    body = b"".join((b"." + l if l.startswith(b".") else l) + b"\r\n" for l in lines if l is not None)
    return b"+OK message follows\r\n" + body + b".\r\n"


def shoot_tools_dialog(xdo, find, shoot, geometry, panel, scale):
    """Each tab and page of the Tools dialog, opened with the panel's "Configure" (first button
    of the bottom row), then the Upstream page filling a provider's servers from an address.

    The walk goes by the keyboard's order, not by where a page or a button is drawn: on a
    screen smaller than the dialog it opens at the screen's size and scrolls, and places taken
    from its design size miss. (The mouse only clicks the first field, which shows just under
    the tabs whether the dialog scrolls or not, and scrolls back up.) The dialog opens with the keyboard on its outer tabs, whose
    arrow keys choose Email, Import and Statistics. Within Email, Ctrl+Tab chooses the next
    page from anywhere on the current one, and the keyboard goes along to the new page's
    first field (or where it last was there); Tab then goes through a page's fields in the
    order they are shown."""
    _, _, w, h = geometry(panel)
    # On a small screen the database window may cover the panel: bring the panel up first.
    xdo("windowraise", panel)
    time.sleep(0.5)
    xdo("mousemove", "--window", panel, str(int(w * 0.2)), str(h - int(23 * scale)), "click", "1")
    tools = find("^Tools - ")
    if not tools:
        raise SystemExit("the Tools dialog did not open")
    time.sleep(2)
    xdo("windowfocus", "--sync", tools)
    taken = {}

    def key(*keys):
        xdo("key", "--delay", "80", *keys)
        time.sleep(0.5)

    def page(name):
        # Where the dialog scrolls, it follows the keyboard down the page; the wheel over its
        # scroll bar, at the right edge, takes it back up to the tabs that name the page. (Where
        # it does not scroll, the edge is the dialog's margin, and the wheel does nothing.)
        _, _, tw, th = geometry(tools)
        xdo("mousemove", "--window", tools, str(tw - 4), str(th // 2), "click", "--repeat", "15", "4")
        xdo("mousemove", "--window", tools, str(tw // 2), "0")
        time.sleep(0.5)
        # A walk that went astray pictures one page twice: stop rather than keep that.
        picture = shoot(tools, name)
        if picture is None:
            return
        for other, seen in taken.items():
            if seen == picture:
                raise SystemExit(f"{name} shows the same as {other}: the walk through the Tools dialog went astray")
        taken[name] = picture

    page("tools-upstream")
    for name in ("tools-import", "tools-statistics"):
        key("Right")
        page(name)
    key("Left", "Left")  # back on Email
    # "SMTP Server", the first field, sits just under the tabs, where the dialog opens whether it
    # scrolls or not: clicking it puts the keyboard on the Email pages.
    xdo("mousemove", "--window", tools, str(int(300 * scale)), str(int(80 * scale)), "click", "1")
    time.sleep(0.5)
    key("ctrl+Tab")
    page("tools-misc")
    key("ctrl+Tab")
    page("tools-rbls")
    # "Test", the page's last button after the two lists, the arrows, the zone entry with
    # "Add" and "Delete", and "Help", opens the Spam Researcher with "Go!".
    key(*(["Tab"] * 8), "space")
    researcher = find("^Spam Researcher")
    if not researcher:
        raise SystemExit("the RBLs page's Test did not open the Spam Researcher")
    time.sleep(1)
    shoot(researcher, "spam-researcher")
    xdo("windowraise", tools)
    xdo("windowfocus", "--sync", tools)
    key("ctrl+Tab")
    page("tools-filtering-sequence")
    # Upstream again, with an Outlook.com address typed as the User Name (the seventh field):
    # leaving the box fills the servers, the ports and the sign-in.
    key("ctrl+Tab")
    key(*(["Tab"] * 6), "ctrl+a")
    xdo("type", "--delay", "40", "jane.doe@outlook.com")
    key("Tab")
    page("tools-upstream-preset")


def shoot_tray(xdo, geometry, env, out_dir, screen_width, scale, wanted):
    """The start-up check filed new mail: the notification beside the tray, then, once it is
    gone, the icon with its count and, under the mouse, its tip."""
    balloon = None
    for _ in range(40):
        for window in xdo("search", "--onlyvisible", "--classname", "^postwarden$"):
            x, y, w, h = geometry(window)
            if x > screen_width // 2 and y < 200 * scale and h > 40 * scale and w < 600 * scale:
                balloon = (window, x, y, w, h)
        if balloon:
            break
        time.sleep(0.25)
    if not balloon:
        print("no notification was shown")
        return
    window, x, y, w, h = balloon
    time.sleep(1)
    left = max(0, x - int(20 * scale))
    if wanted("tray-notification"):
        shoot_area(env, (left, 0, screen_width - left, y + h + int(12 * scale)),
                   os.path.join(out_dir, "tray-notification.png"))
    for _ in range(60):
        if window not in xdo("search", "--onlyvisible", "--classname", "^postwarden$"):
            break
        time.sleep(0.25)
    panels = xdo("search", "--onlyvisible", "--classname", "^panel$")
    if not panels:
        return
    px, py, pw, ph = geometry(panels[0])
    xdo("mousemove", str(px + pw - int(14 * scale)), str(py + ph // 2))
    time.sleep(3)  # the tip shows after the mouse rests
    area = int(480 * scale)
    if wanted("tray-tip"):
        shoot_area(env, (screen_width - area, 0, area, int(130 * scale)), os.path.join(out_dir, "tray-tip.png"))
    xdo("mousemove", str(screen_width // 2), str(int(600 * scale)))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Options:
    """The command line: [BUILD_DIR] [--scale 2] [--only NAME,...] [--out DIR].

    --only takes picture names or patterns (tools-*, wizard-2-servers); only the parts of the
    walk that lead to them are run, and only they are written."""

    def __init__(self, argv):
        args = list(argv)
        self.scale = self.take(args, "--scale", "1")
        self.only = [p for p in self.take(args, "--only", "").split(",") if p]
        out = os.path.join(ROOT, "docs", "screenshots")
        if self.scale != "1":
            out = os.path.join(out, str(int(float(self.scale) * 100)))
        self.out_dir = self.take(args, "--out", out)
        self.build = args[0] if args else os.path.join(ROOT, "build", "default")
        # 200 % is shown on a 1600x1000 screen: smaller than some windows' design size, which
        # then open at the screen's size and scroll.
        self.screen = (1280, 1024) if self.scale == "1" else (1600, 1000)

    @staticmethod
    def take(args, flag, default):
        if flag not in args:
            return default
        i = args.index(flag)
        value = args[i + 1]
        del args[i:i + 2]
        return value

    def wanted(self, *names):
        return not self.only or any(fnmatch.fnmatchcase(n, p) for n in names for p in self.only)


def start_xvfb(options):
    width, height = options.screen
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0",
                             "%dx%dx24" % (width, height)], stdout=subprocess.PIPE)
    display = ":" + xvfb.stdout.readline().decode().strip()
    return xvfb, display


def main(options):
    scale = options.scale
    build = options.build
    out_dir = options.out_dir
    os.makedirs(out_dir, exist_ok=True)

    server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Mailbox)
    threading.Thread(target=server.serve_forever, daemon=True).start()

    work = tempfile.mkdtemp(prefix="postwarden-shots-")
    exe = os.path.join(work, "postwarden")
    shutil.copy(os.path.join(build, "src", "postwarden"), exe)
    for name in os.listdir(os.path.join(build, "src")):
        if name.endswith(".txt"):
            shutil.copy(os.path.join(build, "src", name), work)
    with open(os.path.join(work, "config.dat"), "wb") as f:
        f.write(config_dat(server.server_address[1], free_port(), free_port()))
    with open(os.path.join(work, "BLs.dat"), "wb") as f:
        # Zones only on the reserve list: the RBL page has names to show, and no mail is
        # looked up on the network.
        f.write(b"----\r\n" + b"".join(z + b"\r\n" for z in (
            b"bl.spamcop.net", b"dnsbl.sorbs.net", b"sbl-xbl.spamhaus.org", b"zen.spamhaus.org")))
    os.makedirs(os.path.join(work, "incoming"))
    corpus = os.path.join(ROOT, "corpus")
    picked = sorted(os.listdir(os.path.join(corpus, "ham")))[:4] + sorted(os.listdir(os.path.join(corpus, "spam")))[:4]
    for n, name in enumerate(picked):
        folder = "ham" if n < 4 else "spam"
        with open(os.path.join(corpus, folder, name), "rb") as f:
            content = f.read()
        with open(os.path.join(work, "incoming", "2024-01-01-%05d.txt" % n), "wb") as f:
            f.write(spool_file(content))

    width, height = options.screen
    xvfb, display = start_xvfb(options)
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", QT_SCALE_FACTOR=scale)
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)  # the icon goes into trayer's X tray
    s = float(scale)
    tray = subprocess.Popen(["trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                             "--height", str(int(32 * s)), "--tint", "0x3c3c3c", "--transparent", "true",
                             "--alpha", "0"], env=env)

    def xdo(*a, check=False):
        r = subprocess.run(["xdotool", *a], env=env, capture_output=True, timeout=30)
        return r.stdout.decode().split()

    def find(pattern):
        ids = xdo("search", "--sync", "--onlyvisible", "--name", pattern)
        return ids[0] if ids else None

    def shoot(window, name):
        if options.wanted(name):
            return shoot_checked(env, window, os.path.join(out_dir, name + ".png"))
        return None

    def geometry(window):
        geo = dict(l.split("=") for l in subprocess.run(
            ["xdotool", "getwindowgeometry", "--shell", window], env=env, capture_output=True).stdout.decode().split())
        return int(geo["X"]), int(geo["Y"]), int(geo["WIDTH"]), int(geo["HEIGHT"])

    def shoot_with_popup(window, known, name):
        """The window with its open popup menu drawn over it."""
        x, y, w, h = geometry(window)
        picture = xwd_pixels(subprocess.run(["xwd", "-silent", "-id", window], env=env,
                                            capture_output=True, check=True).stdout)
        rows = picture[2]
        for other in xdo("search", "--onlyvisible", "--classname", "postwarden"):
            if other in known:
                continue
            try:
                mx, my, mw, mh = geometry(other)
            except KeyError:  # gone meanwhile
                continue
            if mw < 20 or mh < 20:
                continue
            _, _, menu = xwd_pixels(subprocess.run(["xwd", "-silent", "-id", other], env=env,
                                                   capture_output=True, check=True).stdout)
            for j, line in enumerate(menu):
                ty = my - y + j
                if 0 <= ty < h:
                    left = max(0, mx - x)
                    right = min(w, mx - x + mw)
                    if right > left:
                        rows[ty][left * 3:right * 3] = line[(left - (mx - x)) * 3:(right - (mx - x)) * 3]
        if options.wanted(name):
            write_png(os.path.join(out_dir, name + ".png"), *picture)
            print("wrote", os.path.join(out_dir, name + ".png"))

    program = None
    try:
        # First run: the program creates its store and asks whether the mail client uses
        # "localhost"; "y" answers it. The spool waits until the second run.
        spool = os.path.join(work, "incoming")
        held = spool + ".held"
        os.rename(spool, held)
        first = subprocess.Popen([exe], env=env)
        box = find("^Postwarden!$")
        if box:
            xdo("windowfocus", "--sync", box)
            xdo("key", "y")
        time.sleep(2)
        first.send_signal(signal.SIGTERM)
        first.wait(timeout=20)
        shutil.rmtree(spool, ignore_errors=True)
        os.rename(held, spool)

        program = subprocess.Popen([exe], env=env)
        researcher = None
        panel = find("^Postwarden! - v")
        time.sleep(3)
        shoot(panel, "control-panel")

        s = float(scale)
        # The tray's pictures want these steps before them too: without them the check below
        # comes so soon after start-up that no notification of it was seen.
        if options.wanted("database-pending", "database-popup", "database-validate-question",
                          "database-rejected", "database-why", "monitor", "tray-notification", "tray-tip"):
            xdo("windowfocus", "--sync", panel)
            xdo("key", "space")  # "Database Managment" has the focus
            database = find("^Database Managment - PendingEmail")
            time.sleep(1)
            shoot(database, "database-pending")
            xdo("mousemove", "--window", database, str(int(60 * s)), str(int(38 * s)), "click", "1")
            xdo("mousemove", "--window", database, str(int(120 * s)), str(int(60 * s)), "click", "3")
            time.sleep(1)
            shoot_with_popup(database, {panel, researcher, database}, "database-popup")
            xdo("key", "--delay", "60", *(["Down"] * 7), "Return")  # "Validate"
            question = find("^Validate\\?$")
            time.sleep(0.5)
            shoot(question, "database-validate-question")
            xdo("windowfocus", "--sync", question)
            xdo("key", "n")
            time.sleep(0.5)
            # The second view button: "Rejected SPAM Email".
            xdo("windowfocus", "--sync", database)
            geo = dict(l.split("=") for l in subprocess.run(
                ["xdotool", "getwindowgeometry", "--shell", database], env=env, capture_output=True).stdout.decode().split())
            w, h = int(geo["WIDTH"]), int(geo["HEIGHT"])
            xdo("mousemove", "--window", database, str(int(w * 0.355)), str(h - int(20 * s)), "click", "1")
            rejected = find("^Database Managment - RejectedEmail")
            time.sleep(1)
            if rejected:
                shoot(database, "database-rejected")
                # "Why?" on the first rejected message: the filter and the words that decided.
                xdo("mousemove", "--window", database, str(int(60 * s)), str(int(38 * s)), "click", "1")
                xdo("mousemove", "--window", database, str(int(120 * s)), str(int(60 * s)), "click", "3")
                time.sleep(1)
                xdo("key", "--delay", "60", *(["Down"] * 11), "Return")  # "Why?", the last item
                why = find("^Why\\?$")
                time.sleep(0.5)
                if why:
                    shoot(why, "database-why")
                    xdo("windowfocus", "--sync", why)
                    xdo("key", "Return")
                    time.sleep(0.5)

        if options.wanted("monitor", "tray-notification", "tray-tip"):
            # New mail on the server: "Check For New Mail" files it for review, the monitor shows
            # the conversation, and the tray tells of the new mail.
            for n, name in enumerate(sorted(os.listdir(os.path.join(corpus, "ham")))[4:7], start=1):
                with open(os.path.join(corpus, "ham", name), "rb") as f:
                    Mailbox.messages[n] = f.read()
            xdo("windowfocus", "--sync", panel)
            xdo("key", "Tab", "space")  # "Check For New Mail"
            monitor = find("^Email Server Monitor")
            time.sleep(3)
            shoot(monitor, "monitor")
            # On a small screen the monitor, raised for its picture, would cover the notification:
            # it moves to the bottom left corner.
            _, _, _, monitor_height = geometry(monitor)
            xdo("windowmove", monitor, "0", str(height - monitor_height))
            shoot_tray(xdo, geometry, env, out_dir, width, s, options.wanted)

        if options.wanted("tools-upstream", "tools-import", "tools-statistics", "tools-misc", "tools-rbls",
                          "spam-researcher", "tools-filtering-sequence", "tools-upstream-preset"):
            shoot_tools_dialog(xdo, find, shoot, geometry, panel, s)
    finally:
        tray.terminate()
        tray.wait()
        if program:
            program.send_signal(signal.SIGTERM)
            try:
                program.wait(timeout=20)
            except subprocess.TimeoutExpired:
                program.kill()
        xvfb.terminate()
        xvfb.wait()
        server.shutdown()
        shutil.rmtree(work, ignore_errors=True)


def wizard_pages(options):
    """The four pages of the setup wizard, as a new user sees them: the program started in an
    empty folder of its own, every question answered "Yes", cancelled at the end."""
    scale, out_dir = options.scale, options.out_dir
    os.makedirs(out_dir, exist_ok=True)
    work = tempfile.mkdtemp(prefix="postwarden-wizard-")
    exe = os.path.join(work, "postwarden")
    shutil.copy(os.path.join(options.build, "src", "postwarden"), exe)
    xvfb, display = start_xvfb(options)
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", QT_SCALE_FACTOR=scale)

    def xdo(*a):
        return subprocess.run(["xdotool", *a], env=env, capture_output=True, timeout=60).stdout.decode().split()

    def visible(pattern):
        return xdo("search", "--onlyvisible", "--name", pattern)

    def page(previous=None):
        for _ in range(300):
            for window in visible("^Postwarden! Setup Wizard$"):
                if window != previous:
                    return window
            for box in visible("^Postwarden!$"):
                xdo("windowfocus", "--sync", box)
                xdo("key", "y")
            time.sleep(0.2)
        raise SystemExit("the wizard's next page did not come")

    def shoot(window, name):
        if options.wanted(name):
            time.sleep(1)
            shoot_checked(env, window, os.path.join(out_dir, name + ".png"))

    program = subprocess.Popen([exe], env=env)
    try:
        shown = page()
        # Start-up asks behind the wizard whether the mail client uses localhost: "Yes".
        question = xdo("search", "--sync", "--onlyvisible", "--name", "^Postwarden!$")
        if question:
            xdo("windowfocus", "--sync", question[0])
            xdo("key", "y")
        shoot(shown, "wizard-0-testing")
        for n, name in ((1, "wizard-1-welcome"), (2, "wizard-2-servers")):
            xdo("windowfocus", "--sync", shown)
            xdo("key", "Return")
            shown = page(shown)
            if n == 2:
                xdo("windowfocus", "--sync", shown)
                # A Gmail address: leaving the box fills the servers, ports and sign-in it knows.
                for text in ("smtp.example.com", "pop.example.com", "alice@gmail.com", "secret"):
                    xdo("type", "--delay", "30", text)
                    xdo("key", "Tab")
            shoot(shown, name)
        xdo("windowfocus", "--sync", shown)
        xdo("key", "Return")
        shown = page(shown)
        shoot(shown, "wizard-3-finish")
        xdo("windowfocus", "--sync", shown)
        xdo("key", "Escape")
        time.sleep(1)
        for box in visible("^Confirm$"):
            xdo("windowfocus", "--sync", box)
            xdo("key", "y")
        program.wait(timeout=20)
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)


BROWSER = """#!/usr/bin/python3
# The browser of the sign-in pictures: it opens the authorization page, which the local
# authorization server approves at once, and follows its redirect back to Postwarden.
import sys, urllib.request
urllib.request.urlopen(sys.argv[1], timeout=30).read()
"""


def sign_in_pictures(options):
    """The "Sign in again" box as it comes when the provider refuses to refresh the sign-in.

    The account signs in with OAuth2 at a local authorization server (the tests' own,
    tests/support/oauth_server.py); the browser step is a script that follows the redirect
    back to Postwarden. The server then withdraws every refresh token, and at the next start
    the program's refresh is refused: the box asks to sign in again."""
    scale, out_dir = options.scale, options.out_dir
    os.makedirs(out_dir, exist_ok=True)
    server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Mailbox)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    work = tempfile.mkdtemp(prefix="postwarden-signin-")
    exe = os.path.join(work, "postwarden")
    shutil.copy(os.path.join(options.build, "src", "postwarden"), exe)
    for name in os.listdir(os.path.join(options.build, "src")):
        if name.endswith(".txt"):
            shutil.copy(os.path.join(options.build, "src", name), work)
    with open(os.path.join(work, "config.dat"), "wb") as f:
        f.write(config_dat(server.server_address[1], free_port(), free_port()))
    authority_port = free_port()
    authority_url = "http://127.0.0.1:%d" % authority_port
    with open(os.path.join(work, "postwarden.ini"), "w") as f:
        f.write("[upstream]\nlogin=oauth2\n\n[oauth2]\nclientId=postwarden-pictures\n"
                "authorizationUrl=%s/authorize\ntokenUrl=%s/token\nscope=mail\n" % (authority_url, authority_url))
    browser = os.path.join(work, "browser")
    with open(browser, "w") as f:
        f.write(BROWSER)
    os.chmod(browser, 0o755)
    authority = subprocess.Popen(["/usr/bin/python3", os.path.join(ROOT, "tests", "support", "oauth_server.py"),
                                  str(authority_port), "postwarden-pictures", "me"], stdout=subprocess.PIPE)
    authority.stdout.readline()  # "ready"
    xvfb, display = start_xvfb(options)
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", QT_SCALE_FACTOR=scale, BROWSER=browser)
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)  # no secret service: the token is kept sealed on disk
    for desktop in ("XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"):
        env.pop(desktop, None)  # xdg-open then opens pages with $BROWSER

    def xdo(*a):
        return subprocess.run(["xdotool", *a], env=env, capture_output=True, timeout=60).stdout.decode().split()

    def logged(text):
        try:
            with open(os.path.join(work, "log.txt"), encoding="latin-1") as f:
                return text in f.read()
        except OSError:
            return False

    def stop(program):
        program.send_signal(signal.SIGTERM)
        try:
            program.wait(timeout=20)
        except subprocess.TimeoutExpired:
            program.kill()
            program.wait()

    program = None
    try:
        # First start: the store is made (its question is answered "Yes"), the check finds no
        # sign-in kept, and its box's "Sign in again" (the default button) runs the sign-in.
        program = subprocess.Popen([exe], env=env)
        for _ in range(120):
            if logged("OAuth2 sign-in done."):
                break
            for box in xdo("search", "--onlyvisible", "--name", "^Postwarden!$"):
                xdo("windowfocus", "--sync", box)
                xdo("key", "y")
                time.sleep(0.5)
                if box in xdo("search", "--onlyvisible", "--name", "^Postwarden!$"):
                    xdo("key", "Return")
            time.sleep(0.5)
        else:
            raise SystemExit("the OAuth2 sign-in for the pictures did not finish")
        stop(program)
        program = None
        # The provider withdraws the sign-in.
        urllib.request.urlopen(urllib.request.Request(authority_url + "/control/revoke", method="POST"), timeout=10)
        program = subprocess.Popen([exe], env=env)
        box = xdo("search", "--sync", "--onlyvisible", "--name", "^Postwarden!$")
        if not box or not logged("OAuth2 token refresh refused"):
            time.sleep(2)
        if not logged("OAuth2 token refresh refused"):
            raise SystemExit("the refused refresh was not logged")
        if options.wanted("signin-again"):
            time.sleep(1)
            shoot_checked(env, box[0], os.path.join(out_dir, "signin-again.png"))
    finally:
        if program:
            stop(program)
        authority.terminate()
        authority.wait()
        xvfb.terminate()
        xvfb.wait()
        server.shutdown()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    chosen = Options(sys.argv[1:])
    if chosen.wanted("control-panel", "database-*", "monitor", "tray-*", "tools-*", "spam-researcher"):
        main(chosen)
    if chosen.wanted("wizard-0-testing", "wizard-1-welcome", "wizard-2-servers", "wizard-3-finish"):
        wizard_pages(chosen)
    if chosen.wanted("signin-again"):
        sign_in_pictures(chosen)
