"""The upstream SMTP server for the tests: aiosmtpd, keeping each message as received.

Usage: smtp_sink.py PORT OUTDIR [--implicit CERT KEY | --starttls CERT KEY]
Each message goes to OUTDIR/N.eml as its DATA bytes (dot-unstuffed, CR LF kept), and
OUTDIR/N.rcpt lists its recipients. Recipients at refused.example are refused with 550. Prints "ready" once it listens.
"""
import os
import sys

from aiosmtpd.controller import Controller

import ssl

port, outdir = int(sys.argv[1]), sys.argv[2]
mode = sys.argv[3] if len(sys.argv) > 3 else ""
context = None
if mode:
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(sys.argv[4], sys.argv[5])


class Keep:
    def __init__(self):
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        # Mailboxes at refused.example do not exist, so that a refused RCPT can be tested.
        if address.endswith("@refused.example"):
            return "550 5.1.1 No such user here"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(outdir, str(self.count))
        with open(base + ".eml.part", "wb") as f:
            f.write(envelope.original_content)
        with open(base + ".rcpt", "w") as f:
            f.write("\n".join(envelope.rcpt_tos) + "\n")
        os.rename(base + ".eml.part", base + ".eml")
        return "250 Message accepted for delivery"


if mode == "--implicit":
    controller = Controller(Keep(), hostname="127.0.0.1", port=port, decode_data=False, ssl_context=context)
elif mode == "--starttls":
    controller = Controller(Keep(), hostname="127.0.0.1", port=port, decode_data=False,
                            tls_context=context, require_starttls=True)
else:
    controller = Controller(Keep(), hostname="127.0.0.1", port=port, decode_data=False)
controller.start()
print("ready", flush=True)
try:
    sys.stdin.read()
finally:
    controller.stop()
