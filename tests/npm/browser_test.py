"""The npm package in a browser: its ES module imported by a page in headless
Chromium from an app's node_modules, served over loopback, fetches
monocolor.wasm from beside itself; its pixels must be the command's.

    browser_test.py COMMAND APP_DIR   (tests/npm/run.sh runs it)

APP_DIR holds node_modules/monocolor, installed from the packed file."""
import base64
import functools
import http.server
import pathlib
import random
import subprocess
import sys
import tempfile
import threading
import unittest

from PIL import Image
from selenium import webdriver
from selenium.webdriver.chrome.service import Service

COMMAND, APP = sys.argv[1], pathlib.Path(sys.argv[2])
WAIT = 60  # seconds: generous, as the machine may be busy; nothing is timed


class Quiet(http.server.SimpleHTTPRequestHandler):
    extensions_map = {".html": "text/html", ".mjs": "text/javascript", ".js": "text/javascript",
                      ".wasm": "application/wasm", "": "application/octet-stream"}

    def log_message(self, *args):
        pass


class Browser(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        (APP / "index.html").write_text("<!doctype html><title>monocolor</title>\n")
        handler = functools.partial(Quiet, directory=str(APP))
        cls.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for flag in ["--headless=new", "--no-sandbox", "--disable-dev-shm-usage"]:
            options.add_argument(flag)
        cls.driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        cls.driver.set_script_timeout(WAIT)
        cls.driver.get(f"http://127.0.0.1:{cls.server.server_address[1]}/index.html")

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.server.shutdown()
        cls.server.server_close()

    def recolour(self, pixels, width, height, method, options):
        """The package's pixels in the browser, from a Uint8ClampedArray as a canvas gives."""
        got = self.driver.execute_async_script("""
            const [pixels, width, height, method, options, done] = arguments;
            import('/node_modules/monocolor/index.mjs').then(async ({ load }) => {
              const m = await load();
              const rgba = Uint8ClampedArray.from(atob(pixels), (c) => c.charCodeAt(0));
              const out = m[method](rgba, width, height, options);
              done(btoa(String.fromCharCode(...out)));
            }).catch((e) => done('failed: ' + e));
        """, base64.b64encode(pixels).decode(), width, height, method, options)
        self.assertFalse(got.startswith("failed"), got)
        return base64.b64decode(got)

    def test_pixels_are_the_commands(self):
        width, height = 40, 30
        rng = random.Random(7)
        pixels = bytes(rng.randrange(256) for _ in range(width * height * 4))
        cases = [
            ("twoTone", {"bright": "#FFE0A0", "dark": "navy"}, ["--bright", "#FFE0A0", "--dark", "navy"]),
            ("toneMap", {"stops": "0:#201040,96:#b03060,255:#ffe0a0", "interpolate": "oklab",
                         "strength": 70},
             ["--stops", "0:#201040,96:#b03060,255:#ffe0a0", "--interpolate", "oklab",
              "--strength", "70"]),
        ]
        with tempfile.TemporaryDirectory() as temp:
            source, result = pathlib.Path(temp, "in.png"), pathlib.Path(temp, "out.png")
            Image.frombytes("RGBA", (width, height), pixels).save(source)
            for method, options, args in cases:
                subprocess.run([COMMAND, "-q", "--png-palette", "never", *args, source, result],
                               check=True)
                with Image.open(result) as image:
                    expected = image.convert("RGBA").tobytes()
                self.assertEqual(self.recolour(pixels, width, height, method, options), expected,
                                 method)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
