"""A mail client for the tests: compares each message's LIST size with what RETR returns.

Usage: pop3_sizes.py HOST PORT USER PASSWORD
Prints "STAT count total", then one line per message: "n listed received", where received is
the length of the message as poplib returns it, lines joined with CR LF and the last one ended.
"""
import poplib
import sys

poplib._MAXLINE = 1 << 20

host, port, user, password = sys.argv[1:5]
box = poplib.POP3(host, int(port), timeout=60)
box.user(user)
box.pass_(password)
count, total = box.stat()
print(f"STAT {count} {total}")
for line in box.list()[1]:
    n, listed = line.split()
    _, lines, _ = box.retr(int(n))
    received = len(b"\r\n".join(lines) + b"\r\n")
    print(f"{int(n)} {int(listed)} {received}")
box.quit()
