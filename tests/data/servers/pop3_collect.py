"""A mail client for the tests: collects every message from a POP3 server with poplib.

Usage: pop3_collect.py HOST PORT USER PASSWORD OUTDIR [--dele] [--discard]
Writes OUTDIR/N.eml for message N, each line ending CR LF as it came off the wire, and
prints the STAT answer; with --dele every collected message is deleted before QUIT, with
--discard nothing is written (for timing the server).
"""
import os
import poplib
import sys

# Spam carries lines far beyond poplib's default limit of 2048 bytes.
poplib._MAXLINE = 1 << 20

host, port, user, password, outdir = sys.argv[1:6]
delete = "--dele" in sys.argv[6:]
discard = "--discard" in sys.argv[6:]
box = poplib.POP3(host, int(port), timeout=60)
box.user(user)
box.pass_(password)
count, total = box.stat()
print(f"STAT {count} {total}", flush=True)
for n in range(1, count + 1):
    _, lines, _ = box.retr(n)
    if discard:
        continue
    with open(os.path.join(outdir, f"{n}.eml"), "wb") as f:
        f.write(b"".join(line + b"\r\n" for line in lines))
    if delete:
        box.dele(n)
box.quit()
