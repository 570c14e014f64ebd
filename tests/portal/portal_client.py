"""A small HTTPS client for the portal's tests: one browser's cookies, raw
requests when a test needs to send what no browser would.

Run under with_portal.sh: QUILLET_PORTAL_URL, QUILLET_PORTAL_CA and
QUILLET_PORTAL_LOGINS say where the portal is and who may sign in.
"""
import http.client
import os
import re
import socket
import ssl
import urllib.parse

URL = urllib.parse.urlsplit(os.environ["QUILLET_PORTAL_URL"])
HOST, PORT = URL.hostname, URL.port
LOGINS = dict(pair.split(":", 1) for pair in os.environ["QUILLET_PORTAL_LOGINS"].split())


def tls_context():
    context = ssl.create_default_context(cafile=os.environ["QUILLET_PORTAL_CA"])
    return context


def raw_connection(source="127.0.0.1", timeout=10):
    """A TLS socket to the portal, from `source` (any address of 127/8)."""
    plain = socket.create_connection((HOST, PORT), timeout=timeout, source_address=(source, 0))
    return tls_context().wrap_socket(plain, server_hostname=HOST)


class Browser:
    """Cookies kept as a browser keeps them for this one site."""

    def __init__(self, source="127.0.0.1", language=None):
        self.cookies = {}
        self.source = source
        self.language = language

    def request(self, method, path, body=None, headers=None):
        connection = http.client.HTTPSConnection(HOST, PORT, context=tls_context(), timeout=30,
                                                 source_address=(self.source, 0))
        sent = dict(headers or {})
        if self.cookies:
            sent["Cookie"] = "; ".join(f"{k}={v}" for k, v in self.cookies.items())
        if self.language:
            sent["Accept-Language"] = self.language
        if isinstance(body, dict):
            body = urllib.parse.urlencode(body)
            sent["Content-Type"] = "application/x-www-form-urlencoded"
        connection.request(method, path, body=body, headers=sent)
        response = connection.getresponse()
        raw = response.read()
        self.last_bytes = raw
        text = raw.decode("utf-8", "replace")
        for name, value in response.getheaders():
            if name.lower() == "set-cookie":
                pair = value.split(";", 1)[0]
                key, _, cookie = pair.partition("=")
                if "Max-Age=0" in value:
                    self.cookies.pop(key, None)
                else:
                    self.cookies[key] = cookie
        connection.close()
        return response, text

    def get(self, path):
        return self.request("GET", path)

    def post(self, path, fields):
        return self.request("POST", path, body=fields)

    def sign_in(self, login, password=None):
        response, page = self.get("/sign-in")
        token = re.search(r'name="token" value="([0-9a-f]+)"', page).group(1)
        return self.post("/sign-in", {"token": token, "login": login,
                                      "password": LOGINS[login] if password is None else password})

    def csrf(self, path="/instruments"):
        response, page = self.get(path)
        match = re.search(r'name="csrf" value="([0-9a-f]+)"', page)
        return match.group(1) if match else None


def signed_in(login, **kwargs):
    browser = Browser(**kwargs)
    response, _ = browser.sign_in(login)
    assert response.status == 303, f"{login} could not sign in ({response.status})"
    return browser
