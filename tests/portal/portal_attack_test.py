"""The portal as an attacker meets it, over HTTPS: every page without a
session and with another role's, forged and replayed CSRF tokens, script and
SQL in every parameter and in stored details, path traversal, a huge body, a
flood of headers, a client that sends a byte a second, and a guessed
password. Each must be refused or harmless, leave nothing in a log that
should not be there, and leave the portal answering.

Run by CTest under tests/central/with_server.sh and with_portal.sh.
"""
import hashlib
import io
import os
import shutil
import ssl
import re
import subprocess
import tempfile
import time
import unittest
import urllib.parse
import zipfile

from portal_client import Browser, LOGINS, raw_connection, signed_in

PAGES = ["/instruments", "/instrument?id=DEMO0001", "/tests?instrument=DEMO0001&from=2025-01-01&to=2025-01-31",
         "/test?id=1", "/glance?month=2025-02", "/statistics?from=2025-01-01&to=2025-12-31", "/access-log"]
# What the records hold that a page without the right must never show.
LICENCE_OF_FIRST = "DL00007919"   # DEMO0001's first test (granted days for disc_1)
NAME_OF_FIRST = "Kowalski"
PAYLOADS = ["<script>alert(1)</script>", "\"><img src=x onerror=alert(1)>", "' OR '1'='1", "'; DROP TABLE quillet.record; --",
            "1 UNION SELECT license FROM quillet.record", "%00", "../../../../etc/passwd", "\u202e\u0000\ud7ff", "9" * 40]


def psql(login, sql):
    target = os.environ["QUILLET_TEST_PG"] + " user=" + login
    env = dict(os.environ)
    if login in LOGINS:
        env["PGPASSWORD"] = LOGINS[login]
    return subprocess.run(["psql", "-X", "-At", target, "-c", sql], capture_output=True, text=True, env=env)


class Unauthenticated(unittest.TestCase):
    def test_every_page_without_a_session_goes_to_the_sign_in(self):
        browser = Browser()
        for page in PAGES:
            with self.subTest(page=page):
                response, text = browser.get(page)
                self.assertEqual(response.status, 303)
                self.assertEqual(response.getheader("Location"), "/sign-in")
                self.assertNotIn("DEMO0001", text)

    def test_a_post_without_a_session_is_refused(self):
        for path in ["/sign-out", "/instruments", "/package"]:
            with self.subTest(path=path):
                response, _ = Browser().post(path, {"csrf": "0" * 64})
                self.assertEqual(response.status, 403)

    def test_a_made_up_session_cookie_is_no_session(self):
        browser = Browser()
        browser.cookies["__Host-quillet_session"] = "a" * 64
        response, _ = browser.get("/instruments")
        self.assertEqual(response.status, 303)

    def test_every_answer_carries_the_security_headers(self):
        response, _ = Browser().get("/sign-in")
        policy = response.getheader("Content-Security-Policy")
        self.assertIn("script-src 'self'", policy)
        self.assertIn("default-src 'none'", policy)
        self.assertIn("frame-ancestors 'none'", policy)
        self.assertEqual(response.getheader("X-Content-Type-Options"), "nosniff")
        self.assertEqual(response.getheader("Cache-Control"), "no-store")


class Sessions(unittest.TestCase):
    def test_the_session_cookie_is_httponly_secure_strict(self):
        browser = Browser()
        browser.get("/sign-in")
        response, _ = browser.sign_in("analyst_1")
        cookies = [v for k, v in response.getheaders() if k.lower() == "set-cookie" and "session" in v]
        self.assertEqual(len(cookies), 1)
        for flag in ["HttpOnly", "Secure", "SameSite=Strict", "Path=/"]:
            self.assertIn(flag, cookies[0])
        self.assertTrue(cookies[0].startswith("__Host-"))
        self.assertNotIn("Domain", cookies[0])


class AnotherRole(unittest.TestCase):
    """What a login may read is the server's: each case reads with one
    login what only another may."""

    def test_only_analysts_read_the_access_log(self):
        for login, status in [("analyst_1", 200), ("desk_a", 403), ("disc_1", 403), ("disc_2", 403)]:
            with self.subTest(login=login):
                response, _ = signed_in(login).get("/access-log")
                self.assertEqual(response.status, status)

    def test_every_page_with_every_role(self):
        # What each login is answered, page by page (docs/portal.md's table):
        # a station reads its own instrument and tests and nothing of the
        # force's overview, discovery everything but the access log.
        expected = {
            "/instruments":                        {"analyst_1": 200, "desk_a": 403, "desk_b": 403, "disc_2": 200},
            "/instrument?id=DEMO0001":             {"analyst_1": 200, "desk_a": 200, "desk_b": 404, "disc_2": 200},
            "/instrument?id=DEMO0002":             {"analyst_1": 200, "desk_a": 404, "desk_b": 200, "disc_2": 200},
            "/test?id=1":                          {"analyst_1": 200, "desk_a": 200, "desk_b": 404, "disc_2": 200},
            "/glance?month=2025-02":               {"analyst_1": 200, "desk_a": 403, "desk_b": 403, "disc_2": 200},
            "/statistics?from=2025-01-01&to=2025-12-31": {"analyst_1": 200, "desk_a": 403, "desk_b": 403, "disc_2": 200},
            "/access-log":                         {"analyst_1": 200, "desk_a": 403, "desk_b": 403, "disc_2": 403},
        }
        browsers = {login: signed_in(login) for login in ["analyst_1", "desk_a", "desk_b", "disc_2"]}
        for page, statuses in expected.items():
            for login, status in statuses.items():
                with self.subTest(page=page, login=login):
                    response, text = browsers[login].get(page)
                    self.assertEqual(response.status, status)
                    if status != 200:
                        # A refusal shows nothing of what was refused.
                        self.assertIsNone(re.search(r"DL\d{8}|<td>", text))
                        self.assertNotIn(NAME_OF_FIRST, text)

    def test_a_station_reads_only_its_own_records(self):
        analyst, desk = signed_in("analyst_1"), signed_in("desk_a")
        _, page = analyst.get("/tests?instrument=DEMO0002&from=2025-01-01&to=2025-12-31")
        south = re.findall(r'/test\?id=(\d+)', page)
        self.assertTrue(south)
        _, page = desk.get("/tests?instrument=DEMO0002&from=2025-01-01&to=2025-12-31")
        self.assertEqual(re.findall(r'/test\?id=(\d+)', page), [])
        response, _ = desk.get("/test?id=" + south[0])
        self.assertEqual(response.status, 404)
        # Its own instrument it reads in full.
        _, page = desk.get("/test?id=1")
        self.assertIn(LICENCE_OF_FIRST, page)

    def test_discovery_reads_tests_redacted_unless_granted(self):
        # disc_1's grant covers DEMO0001's tests of 2025-01-01 to 2025-01-10; disc_2 has none.
        cases = [("disc_1", "2025-01-02", True), ("disc_1", "2025-01-20", False),
                 ("disc_2", "2025-01-02", False), ("analyst_1", "2025-01-20", True)]
        analyst = signed_in("analyst_1")
        for login, day, shown in cases:
            with self.subTest(login=login, day=day):
                browser = signed_in(login)
                _, page = analyst.get(f"/tests?instrument=DEMO0001&from={day}&to={day}")
                ids = re.findall(r'/test\?id=(\d+)', page)
                self.assertEqual(len(ids), 1)
                licence = re.search(r"DL\d{8}", page).group(0)
                _, own = browser.get(f"/test?id={ids[0]}")
                self.assertEqual(licence in own, shown)
                _, listed = browser.get(f"/tests?instrument=DEMO0001&from={day}&to={day}")
                self.assertEqual(licence in listed, shown)
                self.assertEqual(("redacted" in own), not shown)

    def test_counts_are_the_same_for_every_login_that_reads_the_records(self):
        # Counts and numbers are read from the records themselves where the
        # login may: a login the server gives no row there would count none.
        def status_line(page):
            return re.search(r'<p role="status">([^<]*)</p>', page).group(1)

        def numbers(page):
            return re.findall(r"<dt>[^<]*</dt><dd>(\d+)</dd>", page)

        analyst = signed_in("analyst_1")
        listing = "/tests?instrument=DEMO0001&from=2025-01-01&to=2025-01-31"
        _, expected_listing = analyst.get(listing)
        _, expected_instrument = analyst.get("/instrument?id=DEMO0001")
        self.assertTrue(numbers(expected_instrument))
        for login in ["disc_2", "desk_a"]:
            with self.subTest(login=login):
                browser = signed_in(login)
                _, page = browser.get(listing)
                self.assertEqual(status_line(page), status_line(expected_listing))
                _, page = browser.get("/instrument?id=DEMO0001")
                self.assertEqual(numbers(page), numbers(expected_instrument))

    def test_discovery_reads_every_instrument_and_ledger_in_full(self):
        _, page = signed_in("disc_2").get("/instrument?id=DEMO0002")
        for shown in ["C-2024/88", "Cylinder 4471", "0.398 mg/L against 0.400", "desk-south", "Expired on 2025-03-09"]:
            with self.subTest(shown=shown):
                self.assertIn(shown, page)
        _, page = signed_in("disc_2").get("/test?id=1")
        self.assertIn("desk-north", page)  # which desk archived it

    def test_a_search_never_finds_by_what_the_login_may_not_see(self):
        browser = signed_in("disc_2")
        for needle in [LICENCE_OF_FIRST, NAME_OF_FIRST, "GD 12345"]:
            with self.subTest(needle=needle):
                query = urllib.parse.urlencode({"from": "2025-01-01", "to": "2025-12-31", "search": needle})
                _, page = browser.get(f"/tests?{query}")
                self.assertEqual(re.findall(r'/test\?id=(\d+)', page), [])

    def test_the_server_refuses_a_discovery_login_the_licence_column(self):
        # The rule is the server's, not the portal's: the same login in psql.
        result = psql("disc_2", "SELECT license FROM quillet.record LIMIT 1")
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("permission denied", result.stderr)
        result = psql("disc_2", "SELECT count(*) FROM quillet.readable_record WHERE license IS NOT NULL")
        self.assertEqual(result.stdout.strip(), "0")


class Csrf(unittest.TestCase):
    def test_a_forged_token_is_refused_and_the_session_stays(self):
        browser = signed_in("analyst_1")
        for token in ["", "0" * 64, "x", signed_in("analyst_1").csrf()]:
            with self.subTest(token=token[:8]):
                response, _ = browser.post("/sign-out", {"csrf": token})
                self.assertEqual(response.status, 403)
                response, _ = browser.get("/instruments")
                self.assertEqual(response.status, 200)

    def test_a_token_after_sign_out_is_worth_nothing(self):
        browser = signed_in("analyst_1")
        token, cookies = browser.csrf(), dict(browser.cookies)
        response, _ = browser.post("/sign-out", {"csrf": token})
        self.assertEqual(response.status, 303)
        replay = Browser()
        replay.cookies = cookies
        response, _ = replay.post("/sign-out", {"csrf": token})
        self.assertEqual(response.status, 403)
        response, _ = replay.get("/instruments")
        self.assertEqual(response.status, 303)

    def test_a_package_needs_the_sessions_own_token(self):
        browser, other = signed_in("analyst_1"), signed_in("disc_2")
        fields = {"instrument": "DEMO0001", "from": "2025-01-01", "to": "2025-01-31"}
        for token in ["", "0" * 64, other.csrf()]:
            with self.subTest(token=token[:8]):
                response, _ = browser.post("/package", dict(fields, csrf=token))
                self.assertEqual(response.status, 403)
                self.assertNotEqual(response.getheader("Content-Type"), "application/zip")
        response, _ = browser.post("/package", dict(fields, csrf=browser.csrf()))
        self.assertEqual(response.status, 200)
        self.assertEqual(response.getheader("Content-Type"), "application/zip")
        # A station may not read its own provenance in full: no package.
        desk = signed_in("desk_a")
        response, _ = desk.post("/package", dict(fields, csrf=desk.csrf()))
        self.assertEqual(response.status, 403)

    def test_a_package_of_the_central_copy_says_it_carries_no_proofs(self):
        # The central archive keeps no log: the package has no proofs.json,
        # its checker passes it saying what it cannot prove, and a package
        # edited to claim proofs it lacks, or a frame changed, fails even
        # with the manifest computed again.
        browser = signed_in("analyst_1")
        fields = {"instrument": "DEMO0001", "from": "2025-01-01", "to": "2025-01-31", "csrf": browser.csrf()}
        response, _ = browser.post("/package", fields)
        self.assertEqual(response.status, 200)
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        with zipfile.ZipFile(io.BytesIO(browser.last_bytes)) as z:
            z.extractall(os.path.join(folder, "p"))

        def checker(name):
            return subprocess.run(["/usr/bin/python3", "verify_chain.py"], cwd=os.path.join(folder, name),
                                  capture_output=True, text=True)

        unpacked = os.path.join(folder, "p")
        self.assertFalse(os.path.exists(os.path.join(unpacked, "proofs.json")))
        def text(name):
            with open(os.path.join(unpacked, name), encoding="utf-8") as f:
                return f.read()

        self.assertIn("IT CARRIES NO INCLUSION PROOFS", text("VERIFY.txt"))
        self.assertIn("NO INCLUSION PROOFS", text("STATEMENT.txt"))
        self.assertNotIn("proofs.json -", text("DICTIONARY.txt"))
        done = checker("p")
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("inclusion proofs: NONE", done.stdout)
        self.assertRegex(done.stdout.splitlines()[-1], r"^\d+ records, chain intact$")

        def forged(name, edit):
            target = os.path.join(folder, name)
            shutil.copytree(unpacked, target)
            edit(target)
            names = sorted(os.path.relpath(os.path.join(root, f), target).replace(os.sep, "/")
                           for root, _, files in os.walk(target) for f in files if not f.startswith("MANIFEST"))
            with open(os.path.join(target, "MANIFEST.sha256"), "w", encoding="utf-8") as m:
                for n in names:
                    m.write("%s  %s\n" % (hashlib.sha256(open(os.path.join(target, n), "rb").read()).hexdigest(), n))
            return checker(name)

        def claims_proofs(target):
            path = os.path.join(target, "statement.json")
            text = open(path, encoding="utf-8").read()
            self.assertIn('"inclusion_proofs": false', text)
            open(path, "w", encoding="utf-8").write(text.replace('"inclusion_proofs": false', '"inclusion_proofs": true'))

        def changes_a_frame(target):
            path = os.path.join(target, "frames.bin")
            frames = bytearray(open(path, "rb").read())
            frames[45] ^= 1  # a digit of the first test's reading
            open(path, "wb").write(bytes(frames))

        for name, edit, said in [("claims", claims_proofs, "proofs.json is missing"),
                                 ("frame", changes_a_frame, "frames.bin is not the Frame of records.csv")]:
            with self.subTest(forgery=name):
                done = forged(name, edit)
                self.assertEqual(done.returncode, 1, done.stdout)
                self.assertIn(said, done.stdout)

    def test_a_sign_in_without_its_form_token_is_refused(self):
        browser = Browser()
        for fields in [{"login": "analyst_1", "password": LOGINS["analyst_1"]},
                       {"login": "analyst_1", "password": LOGINS["analyst_1"], "token": "1" * 64}]:
            with self.subTest(fields=sorted(fields)):
                response, _ = browser.post("/sign-in", fields)
                self.assertEqual(response.status, 403)
                self.assertNotIn("__Host-quillet_session", browser.cookies)


class Injection(unittest.TestCase):
    def test_script_and_sql_in_every_parameter_are_harmless(self):
        browser = signed_in("analyst_1")
        parameters = {"/tests": ["instrument", "from", "to", "mode", "search", "sort", "desc", "page"],
                      "/test": ["id"], "/instrument": ["id"], "/glance": ["month"],
                      "/statistics": ["by", "instrument", "from", "to"], "/access-log": ["before"],
                      "/instruments": ["lang"]}
        for path, names in parameters.items():
            for name in names:
                for payload in PAYLOADS:
                    with self.subTest(path=path, name=name, payload=payload):
                        query = urllib.parse.urlencode({name: payload})
                        response, page = browser.get(f"{path}?{query}")
                        self.assertIn(response.status, (200, 400, 404))
                        self.assertNotIn("<script>alert", page)
                        self.assertNotIn("<img src=x", page)
        # Nothing was dropped: the records are all there.
        _, page = browser.get("/tests?instrument=DEMO0001&from=2025-01-01&to=2025-12-31")
        self.assertIn("120", page)

    def test_script_in_the_request_line_never_reaches_the_access_log_raw(self):
        # No browser sends a raw "<" in a path, an attacker's client does: it
        # is no address, refused before any page. Sent encoded, the log keeps
        # the line as sent and its page shows it as text.
        browser = signed_in("analyst_1", source="127.0.0.6")
        response, _ = browser.get("/tests?search=<script>alert('log')</script>")
        self.assertEqual(response.status, 400)
        response, _ = browser.get("/tests?" + urllib.parse.urlencode({"search": "<script>alert('log')</script>"}))
        self.assertEqual(response.status, 200)
        _, page = browser.get("/access-log")
        self.assertNotIn("<script>alert('log')", page)
        self.assertIn("GET /tests?search=%3Cscript%3Ealert%28%27log%27%29%3C%2Fscript%3E", page)

    def test_stored_details_are_shown_as_text(self):
        _, page = signed_in("analyst_1").get("/test?id=1")
        self.assertIn("Jan &lt;script&gt;alert(1)&lt;/script&gt; Kowalski", page)
        self.assertNotIn("<script>", page)


class Transport(unittest.TestCase):
    def assert_still_answering(self):
        response, _ = Browser().get("/sign-in")
        self.assertEqual(response.status, 200)

    def send(self, data, read_timeout=10):
        with raw_connection(timeout=read_timeout) as s:
            s.sendall(data)
            received = b""
            try:
                while True:
                    chunk = s.recv(65536)
                    if not chunk:
                        break
                    received += chunk
            except (ConnectionResetError, TimeoutError, OSError):
                pass
            return received

    def test_path_traversal_finds_no_file(self):
        browser = Browser()
        for path in ["/static/../../../../etc/passwd", "/static/%2e%2e/%2e%2e/%2e%2e/etc/passwd",
                     "/static/portal.css/../../../../etc/passwd", "/static/..%2f..%2f..%2fetc%2fpasswd",
                     "//etc/passwd", "/static/%00portal.css", "/static/portal.css%00.html", "/static/"]:
            with self.subTest(path=path):
                response, page = browser.get(path)
                self.assertIn(response.status, (303, 400, 404))
                self.assertNotIn("root:", page)
        self.assert_still_answering()

    def test_a_body_of_100_mb_is_refused_unread(self):
        # The answer comes as soon as the headers say 100 MB, before a byte
        # of the body; what the client sends after it is not read.
        head = (b"POST /sign-in HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                b"Content-Length: 104857600\r\n\r\n")
        started = time.monotonic()
        with raw_connection() as s:
            s.sendall(head)
            reply = s.recv(4096)
            self.assertTrue(reply.startswith(b"HTTP/1.1 413"), reply[:40])
            sent = 0
            try:
                for _ in range(1600):  # 100 MB in 64 KiB pieces, as long as the portal takes them
                    s.sendall(b"a" * 65536)
                    sent += 65536
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
                pass
            self.assertLess(sent, 104857600)
        self.assertLess(time.monotonic() - started, 30)
        self.assert_still_answering()

    def test_ten_thousand_headers_are_refused(self):
        headers = b"".join(b"X-H%d: v\r\n" % n for n in range(10000))
        reply = self.send(b"GET /sign-in HTTP/1.1\r\nHost: x\r\n" + headers + b"\r\n")
        self.assertTrue(reply.startswith(b"HTTP/1.1 431"), reply[:40])
        self.assert_still_answering()

    def test_a_byte_a_second_is_cut_off(self):
        # The portal runs with --request-time 3 here.
        started = time.monotonic()
        closed = False
        with raw_connection(timeout=2) as s:
            for byte in b"GET /sign-in HTTP/1.1\r\nHost: x\r\nX-Slow: " + b"a" * 60:
                try:
                    s.sendall(bytes([byte]))
                    time.sleep(1)
                    s.setblocking(False)
                    try:
                        if s.recv(1) == b"":
                            closed = True
                            break
                    except (ssl.SSLWantReadError, BlockingIOError):
                        pass
                    finally:
                        s.setblocking(True)
                        s.settimeout(2)
                except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
                    closed = True
                    break
        self.assertTrue(closed)
        self.assertLess(time.monotonic() - started, 15)
        self.assert_still_answering()

    def test_garbage_is_answered_400(self):
        reply = self.send(b"\x16\x03 NOT HTTP AT ALL\r\n\r\n")
        self.assertTrue(reply == b"" or reply.startswith(b"HTTP/1.1 400"), reply[:40])
        self.assert_still_answering()


class Guessing(unittest.TestCase):
    def test_fifty_wrong_passwords_are_limited(self):
        # From an address of its own and as a login no other test signs in
        # with, so that the other tests' sign-ins are not limited with it.
        browser = Browser(source="127.0.0.2")
        statuses = [browser.sign_in("desk_b", password=f"wrong-{n}")[0].status for n in range(50)]
        self.assertEqual(statuses[:5], [401] * 5)
        self.assertEqual(set(statuses[5:]), {429})
        # Limited means not tried: even the right password waits its window.
        self.assertEqual(browser.sign_in("desk_b")[0].status, 429)
        # The login is held from every address.
        self.assertEqual(Browser(source="127.0.0.3").sign_in("desk_b")[0].status, 429)
        # Another login from a fresh address signs in.
        self.assertEqual(Browser(source="127.0.0.4").sign_in("disc_2")[0].status, 303)

    def test_no_password_or_token_in_any_log(self):
        browser = signed_in("analyst_1", source="127.0.0.5")
        token = browser.csrf()
        session = browser.cookies["__Host-quillet_session"]
        _, page = browser.get("/access-log")
        # The lines themselves (the page's own form carries this session's token).
        log = page[page.index("<tbody>"):]
        stderr = open(os.environ["QUILLET_PORTAL_ERR"], encoding="utf-8", errors="replace").read()
        for secret in list(LOGINS.values()) + [token, session]:
            with self.subTest(secret=secret[:6]):
                self.assertNotIn(secret, log)
                self.assertNotIn(secret, stderr)
        self.assertIn("GET /instruments", log)
        # Append-only, even for the owner.
        result = psql("quillet_owner", "DELETE FROM quillet.access_log")
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("append-only", result.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
