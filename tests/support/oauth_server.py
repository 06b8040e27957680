#!/usr/bin/python3
"""A local OAuth2 authorization server for the tests, built on oauthlib.

Endpoints: GET /authorize (approves at once for the one user, as a browser would after the
user agreed), POST /token (authorization code with PKCE, refresh token), POST /introspect
(RFC 7662, for dovecot's oauth2 passdb). Test controls: POST /control/expire makes every
access token given so far inactive; POST /control/revoke makes every refresh token invalid;
GET /control/log lists the grants asked for, one a line.

Usage: oauth_server.py PORT CLIENT_ID USER. Prints "ready" once it listens.
"""

import datetime
import json
import secrets
import sys
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from oauthlib.oauth2 import RequestValidator, Server

PORT = int(sys.argv[1])
CLIENT_ID = sys.argv[2]
USER = sys.argv[3]
LIFETIME = 3600

lock = threading.Lock()
codes = {}  # code -> {redirect_uri, scopes, challenge, method}
access = {}  # token -> active
refresh = {}  # token -> scopes
grants = []


class Client:
    client_id = CLIENT_ID


class Validator(RequestValidator):
    def validate_client_id(self, client_id, request, *args, **kwargs):
        return client_id == CLIENT_ID

    def client_authentication_required(self, request, *args, **kwargs):
        return False

    def authenticate_client_id(self, client_id, request, *args, **kwargs):
        # dovecot's introspection names no client.
        if request.uri.endswith("/introspect") and not client_id:
            return True
        if client_id != CLIENT_ID:
            return False
        request.client = Client()
        request.client_id = client_id
        return True

    def authenticate_client(self, request, *args, **kwargs):
        return self.authenticate_client_id(request.client_id, request)

    def validate_redirect_uri(self, client_id, redirect_uri, request, *args, **kwargs):
        # Loopback redirects on any port (RFC 8252, section 7.3).
        parts = urllib.parse.urlsplit(redirect_uri)
        return parts.scheme == "http" and parts.hostname in ("127.0.0.1", "localhost")

    def get_default_redirect_uri(self, client_id, request, *args, **kwargs):
        return None

    def validate_response_type(self, client_id, response_type, client, request, *args, **kwargs):
        return response_type == "code"

    def validate_scopes(self, client_id, scopes, client, request, *args, **kwargs):
        return True

    def get_default_scopes(self, client_id, request, *args, **kwargs):
        return ["mail"]

    def is_pkce_required(self, client_id, request):
        return True

    def save_authorization_code(self, client_id, code, request, *args, **kwargs):
        with lock:
            codes[code["code"]] = {
                "redirect_uri": request.redirect_uri,
                "scopes": request.scopes,
                "challenge": request.code_challenge,
                "method": request.code_challenge_method,
            }

    def validate_code(self, client_id, code, client, request, *args, **kwargs):
        with lock:
            entry = codes.get(code)
        if not entry:
            return False
        request.scopes = entry["scopes"]
        request.user = USER
        request.code_challenge = entry["challenge"]
        request.code_challenge_method = entry["method"]
        return True

    def get_code_challenge(self, code, request):
        with lock:
            entry = codes.get(code)
        return entry["challenge"] if entry else None

    def get_code_challenge_method(self, code, request):
        with lock:
            entry = codes.get(code)
        return entry["method"] if entry else None

    def confirm_redirect_uri(self, client_id, code, redirect_uri, client, request, *args, **kwargs):
        with lock:
            entry = codes.get(code)
        return bool(entry) and entry["redirect_uri"] == redirect_uri

    def invalidate_authorization_code(self, client_id, code, request, *args, **kwargs):
        with lock:
            codes.pop(code, None)

    def validate_grant_type(self, client_id, grant_type, client, request, *args, **kwargs):
        return grant_type in ("authorization_code", "refresh_token")

    def save_bearer_token(self, token, request, *args, **kwargs):
        with lock:
            access[token["access_token"]] = True
            if "refresh_token" in token:
                refresh[token["refresh_token"]] = request.scopes

    def rotate_refresh_token(self, request):
        return False

    def validate_refresh_token(self, refresh_token, client, request, *args, **kwargs):
        with lock:
            scopes = refresh.get(refresh_token)
        if scopes is None:
            return False
        request.user = USER
        request.scopes = scopes
        return True

    def get_original_scopes(self, refresh_token, request, *args, **kwargs):
        with lock:
            return refresh.get(refresh_token, [])

    def introspect_token(self, token, token_type_hint, request, *args, **kwargs):
        with lock:
            active = access.get(token, False)
        if not active:
            return None
        return {"username": USER, "scope": "mail", "client_id": CLIENT_ID}

    def validate_bearer_token(self, token, scopes, request):
        with lock:
            return access.get(token, False)


server = Server(Validator(), token_expires_in=LIFETIME,
                token_generator=lambda request: secrets.token_urlsafe(24))


class Handler(BaseHTTPRequestHandler):
    def log_message(self, format, *args):
        pass

    def reply(self, headers, body, status):
        self.send_response(status)
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        body = body.encode() if isinstance(body, str) else (body or b"")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length).decode()

    def do_GET(self):
        path = urllib.parse.urlsplit(self.path).path
        uri = "http://127.0.0.1:%d%s" % (PORT, self.path)
        if path == "/authorize":
            try:
                scopes, credentials = server.validate_authorization_request(uri, "GET")
                self.reply(*server.create_authorization_response(
                    uri, "GET", scopes=scopes, credentials={"user": USER}))
            except Exception as error:  # an invalid request: no redirect, as oauthlib says
                self.reply({"Content-Type": "text/plain"}, str(error), 400)
        elif path == "/control/tokens":
            with lock:
                self.reply({"Content-Type": "text/plain"},
                           "".join(t + "\n" for t in list(access) + list(refresh)), 200)
        elif path == "/control/log":
            with lock:
                self.reply({"Content-Type": "text/plain"}, "".join(g + "\n" for g in grants), 200)
        else:
            self.reply({}, "", 404)

    def do_POST(self):
        path = urllib.parse.urlsplit(self.path).path
        uri = "http://127.0.0.1:%d%s" % (PORT, self.path)
        body = self.body()
        headers = {"Content-Type": self.headers.get("Content-Type", "")}
        if path == "/token":
            grant = urllib.parse.parse_qs(body).get("grant_type", [""])[0]
            headers_out, text, status = server.create_token_response(uri, "POST", body, headers)
            with lock:
                grants.append("%s %d" % (grant, status))
            self.reply(headers_out, text, status)
        elif path == "/introspect":
            self.reply(*server.create_introspect_response(uri, "POST", body, headers))
        elif path == "/control/expire":
            with lock:
                for token in access:
                    access[token] = False
            self.reply({}, "", 200)
        elif path == "/control/issue":
            token = secrets.token_urlsafe(24)
            with lock:
                access[token] = True
            self.reply({"Content-Type": "text/plain"}, token + "\n", 200)
        elif path == "/control/revoke":
            with lock:
                refresh.clear()
            self.reply({}, "", 200)
        else:
            self.reply({}, "", 404)


httpd = ThreadingHTTPServer(("127.0.0.1", PORT), Handler)
print("ready", flush=True)
httpd.serve_forever()
