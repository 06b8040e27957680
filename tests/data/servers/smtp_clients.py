"""Mail clients for the tests: many smtplib sessions through the relay, in a row and at once.

Usage: smtp_clients.py PORT IN_A_ROW AT_ONCE
Sends IN_A_ROW messages one after another, each on its own connection opened right after the
last one's QUIT. Then opens AT_ONCE sessions and holds them all, opens one more with a raw
socket and prints its first line and whether the relay then closed it, and sends one message
on each held session, all at the same time. Prints "sent N" for the messages that went through
and one line per failure.
"""
import smtplib
import socket
import sys
import threading

port, in_a_row, at_once = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
sent = 0
failures = []
lock = threading.Lock()


def message(tag):
    return f"From: me@example.net\r\nTo: {tag}@example.org\r\nSubject: {tag}\r\n\r\nbody of {tag}\r\n"


def send(client, tag):
    global sent
    try:
        client.sendmail("me@example.net", [f"{tag}@example.org"], message(tag))
        client.quit()
        with lock:
            sent += 1
    except Exception as e:  # noqa: BLE001 - every failure is reported
        with lock:
            failures.append(f"{tag}: {e!r}")


for i in range(in_a_row):
    try:
        send(smtplib.SMTP("127.0.0.1", port, timeout=30), f"row{i}")
    except Exception as e:  # noqa: BLE001
        failures.append(f"row{i}: {e!r}")

held = []
for i in range(at_once):
    try:
        client = smtplib.SMTP("127.0.0.1", port, timeout=30)
        client.ehlo()
        held.append((client, f"once{i}"))
    except Exception as e:  # noqa: BLE001
        failures.append(f"once{i}: {e!r}")

extra = socket.create_connection(("127.0.0.1", port), timeout=30)
f = extra.makefile("rb")
first = f.readline().decode("latin-1").rstrip("\r\n")
closed = f.read() == b""
print(f"extra: {first} | {'closed' if closed else 'open'}")
extra.close()

threads = [threading.Thread(target=send, args=held_one) for held_one in held]
for t in threads:
    t.start()
for t in threads:
    t.join()
print(f"sent {sent}")
for failure in failures:
    print(failure)
