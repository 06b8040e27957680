"""The upstream SMTP server for the tests: aiosmtpd, keeping each message as received.

Usage: smtp_sink.py PORT OUTDIR [--implicit CERT KEY | --starttls CERT KEY]
                     [--auth USER PASSWORD TOKEN [--without MECHANISM]...]
Each message goes to OUTDIR/N.eml as its DATA bytes (dot-unstuffed, CR LF kept), and
OUTDIR/N.rcpt lists its recipients. Recipients at refused.example are refused with 550. Prints "ready" once it listens.
With --auth the server requires a login (after TLS, as providers' servers do): PLAIN and LOGIN
with USER and PASSWORD, XOAUTH2 and OAUTHBEARER with USER and TOKEN; --without leaves a
mechanism out of the offer; without TLS the login is offered in the clear. Each login that succeeds appends "MECHANISM USER" to OUTDIR/logins.
"""
import base64
import binascii
import os
import sys

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

import ssl

args = sys.argv[1:]
auth = None
without = []
while "--without" in args:
    i = args.index("--without")
    without.append(args[i + 1])
    del args[i:i + 2]
if "--auth" in args:
    i = args.index("--auth")
    auth = args[i + 1:i + 4]
    del args[i:i + 4]
port, outdir = int(args[0]), args[1]
mode = args[2] if len(args) > 2 else ""
context = None
if mode:
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(args[3], args[4])


def record_login(mechanism, user):
    with open(os.path.join(outdir, "logins"), "a") as f:
        f.write(f"{mechanism} {user}\n")


def authenticator(server, session, envelope, mechanism, data):
    if isinstance(data, LoginPassword) and data.login.decode() == auth[0] and data.password.decode() == auth[1]:
        record_login(mechanism, auth[0])
        return AuthResult(success=True)
    return AuthResult(success=False, handled=False)


async def bearer_login(server, args, mechanism, parse):
    """XOAUTH2 and OAUTHBEARER: the initial response names the user and carries the token."""
    try:
        user, token = parse(base64.b64decode(args[1], validate=True).decode()) if len(args) > 1 else ("", "")
    except (binascii.Error, ValueError, IndexError):
        user, token = "", ""
    if user == auth[0] and token == auth[2]:
        record_login(mechanism, user)
        return AuthResult(success=True)
    # As providers do: the reason as a challenge, then 535 once the client answers it.
    await server.challenge_auth('{"status":"401","schemes":"bearer"}')
    return AuthResult(success=False, handled=False)


def xoauth2_fields(text):
    fields = dict(part.split("=", 1) for part in text.split("\x01") if "=" in part)
    return fields["user"], fields["auth"].removeprefix("Bearer ")


def oauthbearer_fields(text):
    header, _, rest = text.partition("\x01")
    user = next(part[2:] for part in header.split(",") if part.startswith("a="))
    fields = dict(part.split("=", 1) for part in rest.split("\x01") if "=" in part)
    return user, fields["auth"].removeprefix("Bearer ")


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


class KeepWithTokens(Keep):
    async def auth_XOAUTH2(self, server, args):
        return await bearer_login(server, args, "XOAUTH2", xoauth2_fields)

    async def auth_OAUTHBEARER(self, server, args):
        return await bearer_login(server, args, "OAUTHBEARER", oauthbearer_fields)


logins = {}
handler = KeepWithTokens() if auth else Keep()
if auth:
    logins = dict(authenticator=authenticator, auth_required=True, auth_exclude_mechanism=without)
    # aiosmtpd counts only STARTTLS as TLS; with --implicit every byte is encrypted already.
    # Without TLS the login is offered in the clear, as a careless server would offer it.
    if mode != "--starttls":
        logins["auth_require_tls"] = False


if mode == "--implicit":
    controller = Controller(handler, hostname="127.0.0.1", port=port, decode_data=False, ssl_context=context, **logins)
elif mode == "--starttls":
    controller = Controller(handler, hostname="127.0.0.1", port=port, decode_data=False,
                            tls_context=context, require_starttls=True, **logins)
else:
    controller = Controller(handler, hostname="127.0.0.1", port=port, decode_data=False, **logins)
controller.start()
print("ready", flush=True)
try:
    sys.stdin.read()
finally:
    controller.stop()
