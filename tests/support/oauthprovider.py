#!/usr/bin/env python3
"""A small OAuth2 provider for the tests, on 127.0.0.1 (a free port).

Prints "PORT <n>" on its first line, then serves:
  GET  /authorize   consent at once: redirects to redirect_uri with a code
                    (or error=unauthorized_client for an unknown client id)
  POST /token       authorization_code (checks redirect_uri and the PKCE
                    verifier) and refresh_token grants; answers invalid_grant
                    for a used, unknown or revoked code or refresh token
  POST /introspect  RFC 7662 for Dovecot: {"active": true, "username": ...}
  POST /admin/revoke     user=U: every token of U stops working
  POST /admin/expire     every access token stops working (refresh still works)
  GET  /admin/requests   the grant types asked for so far, as a JSON list
Arguments: [user [client_id [client_secret]]]; with a secret, the token
endpoint takes only requests that carry it.
Tokens are random; they name nobody and are never written anywhere.
"""
import base64
import hashlib
import json
import secrets
import sys
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

USER = sys.argv[1] if len(sys.argv) > 1 else "alice@test"
CLIENT_ID = sys.argv[2] if len(sys.argv) > 2 else "zumbex-test"
CLIENT_SECRET = sys.argv[3] if len(sys.argv) > 3 else None
LIFETIME = 3600

codes = {}      # code -> dict(challenge, redirect_uri, user)
refresh = {}    # refresh token -> user
access = {}     # access token -> (user, expiry)
requests = []


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def id_token(user):
    header = b64url(b'{"alg":"none"}')
    claims = b64url(json.dumps({"email": user, "sub": user}).encode())
    return f"{header}.{claims}."


def new_tokens(user):
    token = secrets.token_urlsafe(24)
    access[token] = (user, time.time() + LIFETIME)
    renewed = secrets.token_urlsafe(24)
    refresh[renewed] = user
    return {"access_token": token, "token_type": "Bearer", "expires_in": LIFETIME,
            "refresh_token": renewed, "id_token": id_token(user)}


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def send_json(self, status, body):
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def form(self):
        length = int(self.headers.get("Content-Length") or 0)
        return dict(urllib.parse.parse_qsl(self.rfile.read(length).decode()))

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        if url.path == "/authorize":
            redirect = query.get("redirect_uri", "")
            answer = {"state": query.get("state", "")}
            if query.get("client_id") != CLIENT_ID:
                answer["error"] = "unauthorized_client"
            elif query.get("code_challenge_method") != "S256" or not query.get("code_challenge"):
                answer["error"] = "invalid_request"
            else:
                code = secrets.token_urlsafe(16)
                codes[code] = {"challenge": query["code_challenge"], "redirect_uri": redirect,
                               "user": USER}
                answer["code"] = code
            self.send_response(302)
            self.send_header("Location", redirect + "?" + urllib.parse.urlencode(answer))
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif url.path == "/admin/requests":
            self.send_json(200, requests)
        else:
            self.send_json(404, {"error": "not_found"})

    def do_POST(self):
        path = urllib.parse.urlsplit(self.path).path
        form = self.form()
        if path == "/token":
            grant = form.get("grant_type")
            requests.append(grant)
            if (form.get("client_id") != CLIENT_ID
                    or (CLIENT_SECRET is not None and form.get("client_secret") != CLIENT_SECRET)):
                self.send_json(401, {"error": "invalid_client"})
            elif grant == "authorization_code":
                entry = codes.pop(form.get("code", ""), None)
                verifier = form.get("code_verifier", "").encode()
                if (entry is None or entry["redirect_uri"] != form.get("redirect_uri")
                        or b64url(hashlib.sha256(verifier).digest()) != entry["challenge"]):
                    self.send_json(400, {"error": "invalid_grant"})
                else:
                    self.send_json(200, new_tokens(entry["user"]))
            elif grant == "refresh_token":
                user = refresh.pop(form.get("refresh_token", ""), None)
                if user is None:
                    self.send_json(400, {"error": "invalid_grant"})
                else:
                    self.send_json(200, new_tokens(user))
            else:
                self.send_json(400, {"error": "unsupported_grant_type"})
        elif path == "/introspect":
            user, expiry = access.get(form.get("token", ""), (None, 0))
            if user is None or expiry < time.time():
                self.send_json(200, {"active": False})
            else:
                self.send_json(200, {"active": True, "username": user})
        elif path == "/admin/revoke":
            for table in (refresh, access):
                for token in [t for t, v in table.items()
                              if (v if table is refresh else v[0]) == form.get("user")]:
                    del table[token]
            self.send_json(200, {})
        elif path == "/admin/expire":
            for token, (user, _) in list(access.items()):
                access[token] = (user, 0)
            self.send_json(200, {})
        else:
            self.send_json(404, {"error": "not_found"})


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(f"PORT {server.server_address[1]}", flush=True)
server.serve_forever()
