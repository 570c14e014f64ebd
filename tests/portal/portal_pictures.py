"""The README's pictures of the portal: the instrument page, a test's page
and the month at a glance, as headless Chromium shows them at 1280 pixels
wide, signed in as the demo's analyst.

  tests/central/with_server.sh . tests/portal/with_portal.sh . build/test/bin \\
      tests/portal/portal_browser.sh build/test/axe --pictures docs
(the pictures need axe-core no more than the test does; the script shares
the test's browser set-up).
"""
import os
import sys

from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions
from selenium.webdriver.support.ui import WebDriverWait

import portal_browser_test as t


def main(folder):
    profile, downloads = t.tempfile.mkdtemp(), t.tempfile.mkdtemp()
    driver = t.make_browser(profile, downloads)
    try:
        driver.get(t.URL + "/sign-in")
        driver.find_element(By.ID, "login").send_keys("analyst_1")
        driver.find_element(By.ID, "password").send_keys(t.LOGINS["analyst_1"])
        driver.find_element(By.CSS_SELECTOR, "button[type=submit]").click()
        WebDriverWait(driver, 20).until(expected_conditions.url_contains("/instruments"))
        for path, name, height in [("/instrument?id=DEMO0002", "portal-instrument.png", 900),
                                   ("/test?id=1", "portal-test.png", 1000),
                                   ("/glance?month=2025-02", "portal-glance.png", 1000)]:
            driver.set_window_size(1280, height)
            driver.get(t.URL + path)
            driver.save_screenshot(os.path.join(folder, name))
    finally:
        driver.quit()


if __name__ == "__main__":
    main(sys.argv[1])
