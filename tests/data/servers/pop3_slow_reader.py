"""A mail client for the tests that reads a long RETR slowly, then at full speed.

Usage: pop3_slow_reader.py PORT USER PASSWORD SLOW_SECONDS
Asks for message 1 and, for SLOW_SECONDS, takes at most 64 KB at a time with a short pause
after each; then it takes the rest as fast as it comes. Prints the bytes of the answer it got
and whether it ended with the closing "." line.
"""
import socket
import sys
import time

port, user, password, slow = int(sys.argv[1]), sys.argv[2], sys.argv[3], float(sys.argv[4])
s = socket.socket()
# A small receive window, so that the server's queue waits on this reader.
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 32 * 1024)
s.connect(("127.0.0.1", port))
s.settimeout(60)
f = s.makefile("rb")
f.readline()
s.sendall(f"USER {user}\r\nPASS {password}\r\nRETR 1\r\n".encode())
f.readline()
f.readline()
got = b""
tail = b""
total = 0
until = time.monotonic() + slow
while True:
    part = f.read1(65536)
    if not part:
        break
    total += len(part)
    tail = (tail + part)[-5:]
    if tail == b"\r\n.\r\n":
        break
    if time.monotonic() < until:
        time.sleep(0.01)
print(total, "complete" if tail == b"\r\n.\r\n" else "cut")
