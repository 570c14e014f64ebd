"""The portal in a real browser, as a person uses it: Debian's headless
Chromium driven through chromedriver (python3-selenium). Each role signs in
through the form, finds a test with the filters, opens it and switches the
language; a redacted view holds no licence in its text or its source; and
axe-core, run in every page, finds no serious or critical accessibility
fault.

Run by CTest under tests/central/with_server.sh and with_portal.sh;
tests/portal/axe holds axe-core's package.json and lock (installed by npm
into AXE_DIR, see portal_browser.sh).
"""
import base64
import hashlib
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest
import zipfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions
from selenium.webdriver.support.ui import Select, WebDriverWait

from portal_client import LOGINS

URL = os.environ["QUILLET_PORTAL_URL"].rstrip("/")
AXE = open(os.path.join(os.environ["AXE_DIR"], "node_modules", "axe-core", "axe.min.js"), encoding="utf-8").read()


def certificate_spki():
    """The SHA-256 of the test certificate's public key, base64, as
    --ignore-certificate-errors-spki-list takes it: only this certificate is
    trusted, not any."""
    pem = subprocess.run(["openssl", "x509", "-in", os.environ["QUILLET_PORTAL_CA"], "-pubkey", "-noout"],
                         capture_output=True, check=True).stdout
    der = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "der"], input=pem, capture_output=True,
                         check=True).stdout
    return base64.b64encode(hashlib.sha256(der).digest()).decode()


def make_browser(profile, downloads):
    options = webdriver.ChromeOptions()
    options.add_experimental_option("prefs", {"download.default_directory": downloads,
                                              "download.prompt_for_download": False})
    options.binary_location = "/usr/bin/chromium"
    for flag in ["--headless=new", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--disable-quic", "--window-size=1280,900",
                 f"--user-data-dir={profile}", f"--ignore-certificate-errors-spki-list={certificate_spki()}",
                 "--lang=en-GB"]:
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium's sandbox refuses to run as root
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


class Browser(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.profile = tempfile.TemporaryDirectory()
        cls.downloads = tempfile.TemporaryDirectory()
        cls.driver = make_browser(cls.profile.name, cls.downloads.name)
        cls.driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                                   {"behavior": "allow", "downloadPath": cls.downloads.name})
        cls.driver.set_page_load_timeout(60)
        cls.driver.set_script_timeout(60)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.profile.cleanup()
        cls.downloads.cleanup()

    def setUp(self):
        self.driver.delete_all_cookies()

    def open(self, path):
        self.driver.get(URL + path)

    def assert_accessible(self):
        """axe-core's serious and critical findings on the page shown."""
        self.driver.execute_script(AXE)
        result = self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "axe.run(document, {resultTypes: ['violations']}).then(r => done(r.violations.map("
            "v => ({id: v.id, impact: v.impact, nodes: v.nodes.length, help: v.help}))));")
        faults = [v for v in result if v["impact"] in ("serious", "critical")]
        self.assertEqual(faults, [], f"on {self.driver.current_url}")

    def sign_in(self, login):
        self.open("/sign-in")
        self.assert_accessible()
        self.driver.find_element(By.ID, "login").send_keys(login)
        self.driver.find_element(By.ID, "password").send_keys(LOGINS[login])
        self.driver.find_element(By.CSS_SELECTOR, "button[type=submit]").click()
        WebDriverWait(self.driver, 20).until(expected_conditions.url_contains("/instruments"))

    def find_test(self, instrument, day):
        self.open("/tests")
        Select(self.driver.find_element(By.ID, "instrument")).select_by_value(instrument)
        for field in ("from", "to"):
            box = self.driver.find_element(By.ID, field)
            # A date box takes the day as typed in the browser's own order.
            self.driver.execute_script("arguments[0].value = arguments[1]", box, day)
        self.driver.find_element(By.CSS_SELECTOR, "form.filters button[type=submit]").click()
        WebDriverWait(self.driver, 20).until(expected_conditions.url_contains("from=" + day))
        self.assert_accessible()
        links = self.driver.find_elements(By.CSS_SELECTOR, "a[href^='/test?id=']")
        self.assertEqual(len(links), 1, self.driver.page_source[:2000])
        links[0].click()
        WebDriverWait(self.driver, 20).until(expected_conditions.url_contains("/test?id="))
        self.assert_accessible()

    def test_each_role_signs_in_finds_a_test_and_opens_it(self):
        # (login, a day of DEMO0001, whether its licence shows)
        cases = [("analyst_1", "2025-01-20", True), ("desk_a", "2025-01-20", True),
                 ("disc_1", "2025-01-03", True), ("disc_1", "2025-01-20", False), ("disc_2", "2025-01-03", False)]
        for login, day, shown in cases:
            with self.subTest(login=login, day=day):
                self.driver.delete_all_cookies()
                self.sign_in(login)
                self.assert_accessible()
                self.find_test("DEMO0001", day)
                text = self.driver.find_element(By.TAG_NAME, "body").text
                source = self.driver.page_source
                licence = re.search(r"DL\d{8}", source)
                self.assertEqual(licence is not None, shown)
                if not shown:
                    self.assertIn("redacted", text)
                    self.assertNotIn("Kowalski", source)
                self.assertRegex(text, r"[0-9a-f]{64}")  # the frame's SHA-256

    def download_package(self, instrument, first, last):
        """The tests page's package button; the zip it brings, unpacked."""
        self.open(f"/tests?instrument={instrument}&from={first}&to={last}")
        for name in os.listdir(self.downloads.name):
            path = os.path.join(self.downloads.name, name)
            shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)
        self.driver.find_element(By.CSS_SELECTOR, "form[action='/package'] button").click()
        zips = []
        for _ in range(200):
            zips = [n for n in os.listdir(self.downloads.name) if n.endswith(".zip")]
            if zips:
                break
            time.sleep(0.1)
        self.assertEqual(len(zips), 1, os.listdir(self.downloads.name))
        folder = tempfile.mkdtemp(dir=self.downloads.name)
        with zipfile.ZipFile(os.path.join(self.downloads.name, zips[0])) as z:
            z.extractall(folder)
        return zips[0], folder

    def test_a_package_downloads_and_checks_with_its_own_checker(self):
        # (login, whether the package is whole or redacted)
        for login, whole in [("analyst_1", True), ("disc_2", False)]:
            with self.subTest(login=login):
                self.driver.delete_all_cookies()
                self.sign_in(login)
                name, folder = self.download_package("DEMO0001", "2025-01-01", "2025-01-31")
                self.assertEqual(name, "disclosure_DEMO0001_2025-01-01_2025-01-31.zip")
                manifest = subprocess.run(["sha256sum", "-c", "MANIFEST.sha256"], cwd=folder, capture_output=True)
                self.assertEqual(manifest.returncode, 0, manifest.stdout)
                checked = subprocess.run(["/usr/bin/python3", "verify_chain.py"], cwd=folder, capture_output=True,
                                         text=True)
                self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
                self.assertRegex(checked.stdout, r"\d+ records, chain (intact|values consistent)")
                self.assertEqual("chain intact" in checked.stdout, whole)
                records = open(os.path.join(folder, "records.csv"), encoding="utf-8-sig").read()
                self.assertEqual(re.search(r"DL\d{8}", records) is not None, whole)
                self.assertEqual("Kowalski" in records, whole)
                self.assertTrue(os.path.exists(os.path.join(folder, "checkpoints.csv")))

    def test_every_page_is_accessible_in_every_language(self):
        self.sign_in("analyst_1")
        pages = ["/instruments", "/instrument?id=DEMO0002", "/tests?instrument=DEMO0001&from=2025-01-01&to=2025-01-31",
                 "/test?id=1", "/glance?month=2025-02", "/statistics?from=2025-01-01&to=2025-12-31&by=month",
                 "/statistics?from=2025-01-01&to=2025-12-31&by=officer", "/access-log"]
        for language in ["en", "pl", "de"]:
            for page in pages:
                with self.subTest(language=language, page=page):
                    self.open(page + ("&" if "?" in page else "?") + "lang=" + language)
                    self.assertEqual(self.driver.find_element(By.TAG_NAME, "html").get_attribute("lang"), language)
                    self.assert_accessible()

    def test_the_language_links_switch_and_stay(self):
        self.sign_in("disc_2")
        self.driver.find_element(By.LINK_TEXT, "Polski").click()
        WebDriverWait(self.driver, 20).until(expected_conditions.url_contains("lang=pl"))
        self.assertEqual(self.driver.find_element(By.TAG_NAME, "h1").text, "Urządzenia")
        self.open("/tests")  # the cookie keeps the choice
        self.assertEqual(self.driver.find_element(By.TAG_NAME, "h1").text, "Pomiary")
        self.driver.find_element(By.LINK_TEXT, "Deutsch").click()
        WebDriverWait(self.driver, 20).until(expected_conditions.url_contains("lang=de"))
        self.assertEqual(self.driver.find_element(By.TAG_NAME, "h1").text, "Messungen")
        self.assertIn("/tests", self.driver.current_url)

    def test_a_redacted_listing_holds_no_licence_anywhere(self):
        self.sign_in("disc_2")
        self.open("/tests?from=2025-01-01&to=2025-12-31")
        source = self.driver.page_source
        self.assertIn("DEMO0001", source)
        self.assertIsNone(re.search(r"DL\d{8}", source))
        self.assertNotIn("GD 12345", source)

    def test_sign_out_ends_the_session(self):
        self.sign_in("analyst_1")
        self.driver.find_element(By.CSS_SELECTOR, "header form button").click()
        WebDriverWait(self.driver, 20).until(expected_conditions.url_contains("/sign-in"))
        self.open("/instruments")
        self.assertTrue(self.driver.current_url.endswith("/sign-in"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
