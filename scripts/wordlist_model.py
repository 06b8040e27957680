"""The body capture, text cleaning and word scoring of the filter, in Python, for building
and checking the default word lists against a mail corpus. Mirrors src/filtering."""
import base64, os, re

MARK = b"content-transfer-encoding: base64"
LIMIT = 28000


def spool_lines(raw):
    """The lines of a message as the spool holds it: status line, dot-stuffed lines, '.'."""
    lines = raw.split(b"\n")
    if lines and lines[-1] == b"":
        lines.pop()
    out = [b"+OK message follows"]
    for l in lines:
        l = l.rstrip(b"\r")
        out.append(b"." + l if l.startswith(b".") else l)
    out.append(b".")
    # Ctrl-Z ends the readable text of a file; CR alone also ends a line.
    text = b"\r\n".join(out) + b"\r\n"
    z = text.find(b"\x1a")
    if z >= 0:
        text = text[:z]
    return re.split(rb"\r\n|\r", text)[:-1] if text.endswith(b"\r\n") else re.split(rb"\r\n|\r", text)


def b64line(line):
    tbl = {c: i for i, c in enumerate(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")}
    n = len(line)
    if n == 0:
        return b""
    complete, padded = n, 0
    if line[-1:] == b"=":
        complete = n - 4 if n >= 4 else 0
        if n >= 4:
            padded = 1 if line[n - 2:n - 1] == b"=" else 2
    complete -= complete % 4
    v = [tbl.get(c, 0) for c in line]
    out = bytearray()
    for i in range(0, complete, 4):
        a, b, c, d = v[i:i + 4]
        out += bytes([((a << 2) | (b >> 4)) & 255, ((b << 4) & 255) | (c >> 2), ((c << 6) & 255) | d])
    if padded:
        a, b, c = v[n - 4:n - 1]
        out.append(((a << 2) | (b >> 4)) & 255)
        if padded == 2:
            out.append(((b << 4) & 255) | (c >> 2))
    return bytes(out)


def capture(lines):
    """Returns (bodyText, bodyJoined, isAllBase64)."""
    i, n = 0, len(lines)
    b64 = False
    while i < n:
        l = lines[i]
        i += 1
        if MARK in l.lower():
            b64 = True
        if l == b"":
            break
    text, joined = bytearray(), bytearray()
    if not b64:
        if i >= n:
            return b"", b"", False
        num = 0
        while i < n:
            l = lines[i]
            i += 1
            num += 1
            if num <= 5 and MARK in l.lower():
                b64 = True
                text, joined = bytearray(), bytearray()
                while i < n:
                    l2 = lines[i]
                    i += 1
                    if l2 == b"":
                        break
                break
            text += b"\r\n" + l
            joined += l
            if len(text) >= LIMIT:
                return bytes(text[:LIMIT]), bytes(joined[:LIMIT]), False
        if not b64:
            return bytes(text), bytes(joined), False
    while i < n and lines[i] == b"":  # the encoded text may start after empty lines
        i += 1
    while i < n:
        l = lines[i]
        i += 1
        if l == b"":
            text += b"\r\n"
            while i < n:
                text += lines[i]
                joined += lines[i]
                i += 1
                if len(text) >= LIMIT:
                    return bytes(text[:LIMIT]), bytes(joined[:LIMIT]), b64
            return bytes(text), bytes(joined), b64
        d = b64line(l)
        if any(c > 133 for c in d):
            return bytes(text), bytes(joined), False
        text += d
        joined += d
        if len(text) >= LIMIT:
            return bytes(text[:LIMIT]), bytes(joined[:LIMIT]), b64
    return bytes(text), bytes(joined), b64


def normalise(t):
    for a in (b"&gt;", b"&lt;", b"=20", b"<br>", b"\r\n"):
        t = t.replace(a, b" " * len(a))
    out, pos = bytearray(), 0
    while True:
        o = t.find(b"<", pos)
        if o < 0:
            break
        c = t.find(b">", o + 1)
        if c < 0:
            break
        out += t[pos:o]
        pos = c + 1
    out += t[pos:]
    t = bytes(out).replace(b"&nbsp;", b" ")
    return re.sub(b"  +", b" ", t)


def has_script(j):
    j = j.lower()
    return any(p in j for p in (b"<script", b"</script", b"vbscript", b"jscript", b"javascript", b"<iframe"))


def has_offsite(j):
    j = j.lower()
    pats = [b'src=3d"http', b'src="http', b'src = 3d"http', b'src = "http', b"class=",
            b'background=3d"http', b'background="http', b'background = 3d"http', b'background = "http', b"<iframe"]
    return any(p in j for p in pats)


def load(corpus):
    msgs = {}
    for kind in ("spam", "ham"):
        d = os.path.join(corpus, kind)
        res = []
        for f in sorted(os.listdir(d)):
            raw = open(os.path.join(d, f), "rb").read()
            text, joined, b64 = capture(spool_lines(raw))
            res.append((f, normalise(text), joined, b64))
        msgs[kind] = res
    return msgs


def near_distance(folded, a, b):
    """Distance of a pair in a case-folded text; 0 when not near (or first found at one start)."""
    if a not in folded or b not in folded:
        return 0
    qs = []
    q = folded.find(b)
    while q >= 0:
        qs.append(q)
        q = folded.find(b, q + 1)
    p = folded.find(a)
    la, lb = len(a), len(b)
    while p >= 0:
        for q in qs:
            if abs(p - q) < 16:
                return abs(p - q)
            if abs(p + la - q) < 16:
                return abs(p + la - q)
            if abs(p - (q + lb)) < 16:
                return abs(p - (q + lb))
        p = folded.find(a, p + 1)
    return 0
