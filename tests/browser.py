"""Headless Chromium for the tests that open a page, through Selenium.

The flags keep it from reaching for the network (this machine's is closed),
the profile is a fresh one of the caller's, and the sandbox is turned off only
where Chromium refuses to start without that: as root.
"""
import os

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

CHROMEDRIVER = "/usr/bin/chromedriver"


def headless_chromium(profile, width, height, wait_s):
    options = webdriver.ChromeOptions()
    for arg in ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync",
                "--window-size=%d,%d" % (width, height), "--user-data-dir=" + profile]:
        options.add_argument(arg)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    driver.set_page_load_timeout(wait_s)
    driver.set_script_timeout(wait_s)
    return driver
