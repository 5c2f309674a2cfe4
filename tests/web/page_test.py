"""The page as a user meets it: served by scripts/web.sh, driven in headless
Chromium. A photograph (PNG, JPEG, WebP) is opened, colours typed, the
result downloaded; its pixels must be the command's, and the preview's the
result's. The server serves the page's files and nothing else, and stops on
Ctrl-C without a word.

    page_test.py COMMAND [--screenshot FILE] [--layout-screenshots FOLDER]
        (docs/web-page.jpg is the one, docs/web-desktop.png and
        docs/web-phone.png the others)

COMMAND is the native build's monocolor. The wasm preset must be built."""
import argparse
import base64
import http.client
import io
import os
import pathlib
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

from PIL import Image
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

ROOT = pathlib.Path(__file__).resolve().parents[2]
SAMPLE = ROOT / "samples" / "blossom.png"
WAIT = 60  # seconds: generous, as the machine may be busy; nothing is timed

# The colours and tone controls as typed into the page, and the command's
# options for the same.
CASES = [
    ("hex and a name", {"bright": "#FFE0A0", "dark": "midnightblue"}, {}),
    ("css forms, a mid colour, end points and strength",
     {"bright": "hsl(45 100% 85%)", "dark": "rgb(32 16 64)", "mid": "200,60,90"},
     {"black-point": "20", "white-point": "230", "strength": "60"}),
]


def options_of(colours, tone):
    args = []
    for name, value in list(colours.items()) + list(tone.items()):
        args += [f"--{name}", value]
    return args


def pixels(path_or_bytes):
    source = io.BytesIO(path_or_bytes) if isinstance(path_or_bytes, bytes) else path_or_bytes
    with Image.open(source) as image:
        return image.size, image.convert("RGB").tobytes()


def differences(got, expected):
    """None when the two pictures are the same; else how they differ, briefly."""
    (size, a), (expected_size, b) = got, expected
    if size != expected_size:
        return f"{size[0]} x {size[1]} pixels, not {expected_size[0]} x {expected_size[1]}"
    wrong = [i // 3 for i in range(0, len(a), 3) if a[i:i + 3] != b[i:i + 3]]
    if not wrong:
        return None
    x, y = wrong[0] % size[0], wrong[0] // size[0]
    return (f"{len(wrong)} pixels differ, the first at ({x}, {y}): "
            f"{tuple(a[3 * wrong[0]:3 * wrong[0] + 3])} not {tuple(b[3 * wrong[0]:3 * wrong[0] + 3])}")


class Server:
    """scripts/web.sh on a free port; its first line gives the address."""

    def __init__(self, stderr=None):
        self.stderr = stderr

    def __enter__(self):
        self.process = subprocess.Popen(["bash", str(ROOT / "scripts" / "web.sh"), "0"],
                                        stdout=subprocess.PIPE, stderr=self.stderr, text=True)
        line = self.process.stdout.readline()
        if "http://127.0.0.1:" not in line:
            self.process.kill()
            raise RuntimeError(f"scripts/web.sh printed no address: {line!r}")
        self.address = line.split()[1]
        self.port = int(self.address.rstrip("/").rsplit(":", 1)[1])
        return self

    def __exit__(self, *exc):
        self.process.terminate()
        self.process.wait(WAIT)
        self.process.stdout.close()


# What the page is made of: each must be served, with a type a browser takes
# for it (a module worker needs JavaScript's, streaming WebAssembly its own).
PAGE_FILES = {"/": "text/html", "/index.html": "text/html", "/style.css": "text/css",
              "/app.js": "text/javascript", "/worker.js": "text/javascript",
              "/monocolor.js": "text/javascript", "/monocolor.wasm": "application/wasm"}
# The build tree's files and folders beside the page, and ways around it.
NOT_SERVED = ["/CMakeFiles/", "/CMakeFiles", "/cmake_install.cmake", "/CTestTestfile.cmake",
              "/site/", "/site/index.html", "/../README.md", "/%2e%2e/cmake_install.cmake",
              "//etc/passwd", "/monocolor.wasm/", "/.hidden", "/missing.js"]


class ServerTest(unittest.TestCase):
    def get(self, port, path):
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=WAIT)
        try:
            connection.request("GET", path)
            response = connection.getresponse()
            return response.status, response.getheader("Content-Type") or "", response.read()
        finally:
            connection.close()

    def test_only_the_page_is_served_and_ctrl_c_stops_it_quietly(self):
        server = Server(stderr=subprocess.PIPE).__enter__()
        try:
            for path, kind in PAGE_FILES.items():
                with self.subTest(path):
                    status, type_, body = self.get(server.port, path)
                    self.assertEqual(status, 200)
                    self.assertTrue(type_.startswith(kind), type_)
                    self.assertTrue(body)
            for path in NOT_SERVED:
                with self.subTest(path):
                    status, _, body = self.get(server.port, path)
                    self.assertEqual(status, 404)
                    self.assertNotIn(b"Directory listing", body)
            # Browsers that go away at once, before or while the file is sent.
            for _ in range(10):
                with socket.create_connection(("127.0.0.1", server.port), timeout=WAIT) as client:
                    client.sendall(b"GET /monocolor.wasm HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                    client.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.assertEqual(self.get(server.port, "/")[0], 200)
            server.process.send_signal(signal.SIGINT)
            _, errors = server.process.communicate(timeout=WAIT)
        finally:
            if server.process.poll() is None:
                server.process.kill()
                server.process.communicate()
        self.assertIn(server.process.returncode, (0, 130))
        self.assertNotIn("Traceback", errors)
        self.assertNotIn("Exception", errors)


def png_header(width, height):
    """A PNG whose header is sound and whose pixels are not there."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(64))) + chunk(b"IEND", b""))


def display_p3_profile():
    """Display P3 as phones tag their photos (P3's primaries, D65, sRGB's
    curve), made by lcms2."""
    import ctypes
    import ctypes.util
    lcms = ctypes.CDLL(ctypes.util.find_library("lcms2") or "liblcms2.so.2")
    lcms.cmsBuildParametricToneCurve.restype = ctypes.c_void_p
    lcms.cmsCreateRGBProfile.restype = ctypes.c_void_p
    lcms.cmsSaveProfileToMem.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.POINTER(ctypes.c_uint32)]
    lcms.cmsCloseProfile.argtypes = [ctypes.c_void_p]
    lcms.cmsFreeToneCurve.argtypes = [ctypes.c_void_p]
    xyy = ctypes.c_double * 3
    d65 = xyy(0.3127, 0.3290, 1.0)
    p3 = (xyy * 3)(xyy(0.680, 0.320, 1.0), xyy(0.265, 0.690, 1.0), xyy(0.150, 0.060, 1.0))
    srgb = (ctypes.c_double * 5)(2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045)
    curve = lcms.cmsBuildParametricToneCurve(None, 4, srgb)
    profile = lcms.cmsCreateRGBProfile(d65, p3, (ctypes.c_void_p * 3)(curve, curve, curve))
    size = ctypes.c_uint32(0)
    assert lcms.cmsSaveProfileToMem(profile, None, ctypes.byref(size))
    data = ctypes.create_string_buffer(size.value)
    assert lcms.cmsSaveProfileToMem(profile, data, ctypes.byref(size))
    lcms.cmsCloseProfile(profile)
    lcms.cmsFreeToneCurve(curve)
    return data.raw[:size.value]


class PageTest(unittest.TestCase):
    command = None
    screenshot = None
    layout_screenshots = None

    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.TemporaryDirectory()
        cls.dir = pathlib.Path(cls.temp.name)
        cls.downloads = cls.dir / "downloads"
        cls.downloads.mkdir()
        # The sample without its profile: the page takes a file's pixels as
        # they are, as the command does for a file with no profile.
        cls.photo = cls.dir / "photo.png"
        Image.open(SAMPLE).convert("RGB").save(cls.photo)
        # The browser's JPEG and WebP decoders must give the command's pixels
        # too.
        cls.inputs = [cls.photo]
        for name, options in [("jpeg.jpg", {"quality": 90}), ("webp.webp", {"quality": 90})]:
            cls.inputs.append(cls.dir / name)
            Image.open(SAMPLE).convert("RGB").save(cls.inputs[-1], **options)
        cls.server = Server().__enter__()
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for flag in ["--headless=new", "--no-sandbox", "--disable-dev-shm-usage",
                     "--window-size=1280,900"]:
            options.add_argument(flag)
        options.add_experimental_option("prefs", {
            "download.default_directory": str(cls.downloads),
            "download.prompt_for_download": False,
        })
        cls.driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        cls.driver.execute_cdp_cmd("Page.setDownloadBehavior",
                                   {"behavior": "allow", "downloadPath": str(cls.downloads)})

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.server.__exit__()
        cls.temp.cleanup()

    def wait(self, condition, what):
        return WebDriverWait(self.driver, WAIT).until(lambda d: condition(), message=what)

    def open_page(self, fragment="", keep_look=False):
        """The page at the default look (the last one kept is forgotten),
        or at fragment's."""
        self.driver.get(self.server.address + fragment)
        self.wait_for_filter()
        if not keep_look:
            self.driver.execute_script("localStorage.clear(); location.hash = '';")
            self.driver.get(self.server.address + fragment)
            self.wait_for_filter()

    def wait_for_filter(self):
        self.wait(lambda: self.driver.execute_script(
            "return document.body.dataset.filter && 'wants' in document.getElementById('preview').dataset"),
                  "the filter module did not start")
        self.assertEqual(self.driver.execute_script("return document.body.dataset.filter"), "wasm")

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def wants(self):
        """The map the controls say, as the preview is to show it."""
        return self.js("return document.getElementById('preview').dataset.wants")

    def preview_follows(self):
        """Waits for the preview to show what the controls say; returns it
        (the --stops text, the space and the strength)."""
        shown = lambda: self.js("const p = document.getElementById('preview');"
                                "return p.dataset.shows === p.dataset.wants ? p.dataset.shows : null")
        self.wait(shown, "the preview did not follow the controls")
        return shown()

    def type_into(self, element_id, text):
        field = self.driver.find_element(By.ID, element_id)
        field.clear()
        field.send_keys(text)

    def set_range(self, element_id, value):
        self.driver.execute_script(
            "const r = document.getElementById(arguments[0]); r.value = arguments[1];"
            "r.dispatchEvent(new Event('input'));", element_id, value)

    def open_photo(self, path):
        self.driver.find_element(By.ID, "file").send_keys(str(path))

    def message(self):
        return self.driver.find_element(By.ID, "message").text

    def preview_png(self):
        url = self.driver.execute_script(
            "return document.getElementById('preview').toDataURL('image/png')")
        return base64.b64decode(url.split(",", 1)[1])

    def download(self, fmt, name):
        for old in self.downloads.iterdir():
            old.unlink()
        self.driver.execute_script(
            "const f = document.getElementById('format'); f.value = arguments[0];"
            "f.dispatchEvent(new Event('change'));", fmt)
        self.wait(lambda: self.driver.find_element(By.ID, "download").is_enabled(),
                  "the download button stayed disabled")
        self.driver.find_element(By.ID, "download").click()
        target = self.downloads / name
        self.wait(lambda: target.exists() and not any(
            p.suffix == ".crdownload" for p in self.downloads.iterdir()), f"no {name} came")
        self.assertIn(f"Saved {name}", self.message())
        return target

    def test_download_is_the_commands_output_and_the_preview_the_download(self):
        self.open_page()
        for photo in self.inputs:
            self.open_photo(photo)
            self.wait(lambda: f"{photo.name} is open" in self.message(), f"{photo.name} did not open")
            for what, colours, tone in CASES:
                with self.subTest(f"{photo.name}, {what}"):
                    self.check_against_the_command(photo, colours, tone)
                    if self.screenshot and photo == self.photo and what == CASES[0][0]:
                        with Image.open(io.BytesIO(self.driver.get_screenshot_as_png())) as shot:
                            shot.convert("RGB").save(self.screenshot, quality=88, optimize=True)

    def check_against_the_command(self, photo, colours, tone):
        for field in ["bright", "dark", "mid"]:
            self.type_into(field, colours.get(field, ""))
        for name, default in [("black-point", "0"), ("white-point", "255"), ("strength", "100")]:
            self.set_range(name, tone.get(name, default))
        # The preview follows the controls: a frame after the last change it
        # shows them, the map as --stops.
        stops = self.preview_follows().split("&")[0].removeprefix("stops=")
        self.assertEqual(stops.count(":"), 3 if "mid" in colours else 2, stops)
        self.assertTrue(stops.startswith(tone.get("black-point", "0") + ":"), stops)
        self.check_download(photo, options_of(colours, tone))

    def check_download(self, photo, options, fmt="png"):
        """The download, in fmt, must be the command's output for options
        pixel for pixel; and the preview (the photograph is smaller than the
        screen, so the whole picture) the same. Returns the two files'
        sizes."""
        extension = {"png": "png", "jpeg": "jpg", "webp": "webp"}[fmt]
        downloaded = self.download(fmt, f"{photo.stem}-two-tone.{extension}")
        out = self.dir / "command.png"
        subprocess.run([self.command, *options, str(photo), str(out)], check=True)
        expected = pixels(out)
        if fmt == "png":
            self.assertIsNone(differences(pixels(downloaded), expected), "the download")
        self.assertIsNone(differences(pixels(self.preview_png()), expected), "the preview")
        return downloaded.stat().st_size, out.stat().st_size

    def test_other_formats_download_under_the_inputs_name(self):
        self.open_page()
        self.open_photo(self.photo)
        for fmt, name, kind in [("jpeg", "photo-two-tone.jpg", "JPEG"),
                                ("webp", "photo-two-tone.webp", "WEBP")]:
            with self.subTest(fmt):
                sizes = []
                for quality in ["92", "30"]:
                    self.set_range("quality", quality)
                    with Image.open(self.download(fmt, name)) as image:
                        self.assertEqual((image.format, image.size), (kind, pixels(self.photo)[0]))
                    sizes.append((self.downloads / name).stat().st_size)
                # The quality reaches the encoder.
                self.assertLess(sizes[1], sizes[0] * 0.8, sizes)
                self.wait(lambda: f"format={fmt}&quality=30" in self.js("return location.hash"),
                          "the link has no format and quality")

    def test_a_size_limit_gives_the_best_jpeg_that_fits(self):
        self.open_page()
        self.open_photo(self.photo)
        name = "photo-two-tone.jpg"
        unlimited = self.download("jpeg", name).stat().st_size
        sizes = []
        for share in [0.5, 0.8]:
            kb = round(unlimited * share / 1000, 1)
            self.type_into("max-size", f"{kb} KB")
            size = self.download("jpeg", name).stat().st_size
            self.assertLessEqual(size, kb * 1000, (share, unlimited))
            sizes.append(size)
        # A looser limit is a higher quality, not the first that fitted.
        self.assertGreater(sizes[1], sizes[0], (sizes, unlimited))
        self.wait(lambda: f"max-size={kb:g}KB" in self.js("return location.hash"),
                  "the link has no size limit")
        self.assertIn(f"max-size={kb:g}KB", self.js("return localStorage.getItem('monocolor-look')"))
        # Smaller than any quality makes it: said, with the smallest made.
        self.type_into("max-size", "0.1 KB")
        self.driver.find_element(By.ID, "download").click()
        self.wait(lambda: "cannot be made" in self.message(), "no message for a limit no quality meets")
        self.assertRegex(self.message(), r"^photo-two-tone\.jpg cannot be made as small as 0\.1 KB: "
                                         r"even at quality 1 it is [\d.]+ KB\.$")
        self.type_into("max-size", "half")
        self.assertIn("is not a size", self.driver.find_element(By.ID, "max-size-error").text)
        self.assertFalse(self.driver.find_element(By.ID, "download").is_enabled())

    def test_a_picture_with_its_own_profile_says_so(self):
        """The preview shows a file's numbers as sRGB (as the command
        keeps them); where the browser would show them otherwise, a note
        says so."""
        from PIL import ImageCms
        srgb = ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes()
        self.open_page()
        for name, profile, noted in [("p3.png", display_p3_profile(), True),
                                     ("srgb.png", srgb, False), ("photo.png", None, False)]:
            with self.subTest(name):
                path = self.dir / name
                if profile:
                    Image.open(self.photo).save(path, icc_profile=profile)
                self.open_photo(path)
                self.wait(lambda: f"{name} is open" in self.message(), f"{name} did not open")
                self.assertEqual(self.driver.find_element(By.ID, "profile-note").is_displayed(), noted)

    def test_before_and_after(self):
        self.open_page()
        self.open_photo(self.photo)
        toggle = self.driver.find_element(By.ID, "before-after")
        self.wait(lambda: toggle.is_enabled(), "no picture opened")
        toggle.click()
        self.wait(lambda: self.driver.execute_script(
            "return document.getElementById('preview').dataset.shows") == "original",
                  "the original was not shown")
        self.assertEqual(toggle.get_attribute("aria-pressed"), "true")
        self.assertIsNone(differences(pixels(self.preview_png()), pixels(self.photo)))

    def test_a_colour_the_command_refuses_is_refused_with_its_words(self):
        self.open_page()
        for text in ["300,0,0", "#12345", "hsl(10 20 30)", "notacolour"]:
            with self.subTest(text):
                self.type_into("bright", text)
                error = self.driver.find_element(By.ID, "bright-error")
                self.wait(lambda: error.text, f"no error shown for {text}")
                result = subprocess.run([self.command, "--bright", text, str(self.photo),
                                         str(self.dir / "refused.png")],
                                        capture_output=True, text=True)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(error.text, result.stderr)
                self.assertEqual(
                    self.driver.find_element(By.ID, "bright").get_attribute("aria-invalid"), "true")
                self.assertFalse(self.driver.find_element(By.ID, "download").is_enabled())

    def test_a_picture_dropped_on_the_page_opens(self):
        self.open_page()
        self.driver.execute_script("""
            const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
            const transfer = new DataTransfer();
            transfer.items.add(new File([bytes], 'dropped.png', { type: 'image/png' }));
            document.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true }));
            """, base64.b64encode(self.photo.read_bytes()).decode())
        self.wait(lambda: "dropped.png is open" in self.message(), "the dropped file did not open")
        self.assertIn("500 × 500", self.driver.find_element(By.ID, "size").text)

    def test_swap_and_presets_by_keyboard(self):
        self.open_page()
        self.type_into("bright", "gold")
        self.type_into("dark", "navy")
        swap = self.driver.find_element(By.ID, "swap")
        swap.send_keys(Keys.ENTER)
        values = lambda: [self.driver.find_element(By.ID, f).get_attribute("value")
                          for f in ["bright", "dark", "bright-picker", "dark-picker"]]
        self.wait(lambda: values()[2] == "#000080", "the pickers did not follow the swap")
        self.assertEqual(values(), ["navy", "gold", "#000080", "#ffd700"])
        # Navy and gold are no preset: none is marked, the first takes the
        # keyboard; each arrow key takes the next (round the ends), and only
        # it is marked.
        radios = self.driver.find_elements(By.CSS_SELECTOR, "#preset [role=radio]")
        names = [r.get_attribute("aria-label") for r in radios]
        maps = [r.get_attribute("data-map") for r in radios]
        checked = lambda: [r.get_attribute("aria-label") for r in radios
                           if r.get_attribute("aria-checked") == "true"]
        self.assertEqual(checked(), [])
        self.assertEqual([r.get_attribute("tabindex") for r in radios][:2], ["0", "-1"])
        last = len(radios) - 1
        for key, i in [(Keys.SPACE, 0), (Keys.ARROW_RIGHT, 1), (Keys.ARROW_DOWN, 2), (Keys.ARROW_LEFT, 1),
                       (Keys.END, last), (Keys.ARROW_RIGHT, 0), (Keys.ARROW_UP, last)]:
            with self.subTest(f"{key!r} to {names[i]}"):
                (radios[0] if key == Keys.SPACE else self.driver.switch_to.active_element).send_keys(key)
                self.wait(lambda: checked() == [names[i]], f"{names[i]} was not marked")
                self.assertEqual(self.driver.switch_to.active_element.get_attribute("aria-label"), names[i])
                self.assertEqual(self.wants(), f"{maps[i]}&strength=100")
                # Dark and bright are the map's first and last colours.
                colours = [item.split(":")[1].upper() for item in
                           maps[i].split("&")[0].removeprefix("stops=").split(",") if ":" in item]
                self.assertEqual(values()[:2], [colours[-1], colours[0]])

    def test_the_mid_colour_says_none_and_clears(self):
        self.open_page()
        mid = lambda: (self.driver.find_element(By.ID, "mid").get_attribute("value"),
                       self.driver.find_element(By.ID, "mid-none").is_displayed(),
                       self.driver.find_element(By.ID, "mid-picker").is_displayed())
        self.assertEqual(mid(), ("", True, False))
        self.type_into("mid", "crimson")
        self.wait(lambda: mid()[2], "no swatch for the mid colour")
        self.assertEqual(mid(), ("crimson", False, True))
        self.assertEqual(self.wants(), "stops=0:#201040,128:#dc143c,255:#ffe0a0&interpolate=srgb&strength=100")
        self.driver.find_element(By.ID, "mid-clear").click()
        self.wait(lambda: mid() == ("", True, False), "the mid colour was not cleared")
        self.assertEqual(self.wants(), "stops=0:#201040,255:#ffe0a0&interpolate=srgb&strength=100")

    # A look in the address: the map as --stops, every other setting by its
    # command name.
    LINK = "#stops=0:%23201040,96:%23b03060,255:%23ffe0a0&interpolate=oklab&strength=60"
    LINK_OPTIONS = ["--stops", "0:#201040,96:#b03060,255:#ffe0a0", "--interpolate", "oklab",
                    "--strength", "60"]

    def test_a_link_gives_the_commands_output(self):
        self.open_page(self.LINK)
        self.open_photo(self.photo)
        self.wait(lambda: "photo.png is open" in self.message(), "the photo did not open")
        self.assertEqual(self.preview_follows(), "stops=0:#201040,96:#b03060,255:#ffe0a0&interpolate=oklab&strength=60")
        self.assertEqual(self.js("return location.hash"), self.LINK)
        got, expected = self.check_download(self.photo, self.LINK_OPTIONS)
        # The command the page gives, run, makes the same file.
        command = self.driver.find_element(By.ID, "command").text
        self.assertEqual(command, "monocolor --stops 0:#201040,96:#b03060,255:#ffe0a0 "
                                  "--interpolate oklab --strength 60 photo.png photo-two-tone.png")
        self.assertLessEqual(got, 1.25 * expected, f"{got} bytes where the command writes {expected}")
        # Copy link and copy command put them on the clipboard.
        self.driver.execute_cdp_cmd("Browser.grantPermissions", {
            "origin": self.server.address.rstrip("/"),
            "permissions": ["clipboardReadWrite", "clipboardSanitizedWrite"]})
        for button, text in [("copy-link", self.server.address + self.LINK), ("copy-command", command)]:
            with self.subTest(button):
                self.driver.find_element(By.ID, button).click()
                self.wait(lambda: "Copied" in self.message(), f"{button} copied nothing")
                self.assertEqual(self.driver.execute_async_script(
                    "navigator.clipboard.readText().then(arguments[0], (e) => arguments[0](String(e)))"), text)

    def test_blend_dither_and_equalize_as_the_command(self):
        # The rows the module has, each in a link and as the command takes it.
        self.open_page()
        have = self.js("return [...document.querySelectorAll('#blending select, #blending input')].map(e => e.id)")
        self.assertEqual(have, ["blend", "dither", "equalize"])
        for fragment, options in [("&blend=multiply", ["--blend", "multiply"]),
                                  ("&dither", ["--dither"]),
                                  ("&blend=soft-light&equalize&strength=70",
                                   ["--blend", "soft-light", "--equalize", "--strength", "70"])]:
            with self.subTest(fragment):
                self.open_page("#stops=0:%23201040,96:%23b03060,255:%23ffe0a0" + fragment)
                self.open_photo(self.photo)
                self.wait(lambda: "photo.png is open" in self.message(), "the photo did not open")
                self.preview_follows()
                self.check_download(self.photo, ["--stops", "0:#201040,96:#b03060,255:#ffe0a0", *options])
                self.assertIn(" ".join(options[:2]), self.driver.find_element(By.ID, "command").text)
        # The controls write the link.
        self.open_page()
        self.driver.find_element(By.ID, "dither").click()
        self.wait(lambda: "&dither" in self.js("return location.hash"), "the link has no dither")

    def test_a_png_of_the_maps_colours_is_as_small_as_the_commands(self):
        self.open_page()
        self.open_photo(self.photo)
        self.wait(lambda: "photo.png is open" in self.message(), "the photo did not open")
        self.preview_follows()
        got, expected = self.check_download(self.photo, ["--bright", "#FFE0A0", "--dark", "#201040"])
        with Image.open(self.downloads / "photo-two-tone.png") as image:
            self.assertEqual(image.mode, "P")
        self.assertLessEqual(got, 1.25 * expected, f"{got} bytes where the command writes {expected}")

    # The first stop at 50% opacity, as --stops says it.
    HALF = "0:#20104080,255:#ffe0a0"

    def test_a_stops_opacity_reaches_the_map_and_the_pixels_as_the_commands(self):
        small = self.dir / "small.png"
        with Image.open(self.photo) as image:
            image.resize((96, 64)).save(small)
        self.open_page()
        self.open_photo(small)
        self.wait(lambda: "small.png is open" in self.message(), "the picture did not open")
        # The dark stop chosen, its opacity taken down by the keyboard.
        self.driver.find_elements(By.CSS_SELECTOR, "#handles .stop")[0].send_keys(Keys.ARROW_RIGHT, Keys.ARROW_LEFT)
        opacity = self.driver.find_element(By.ID, "stop-opacity")
        opacity.send_keys(Keys.PAGE_DOWN * 5)
        self.assertEqual(self.preview_follows(), f"stops={self.HALF}&interpolate=srgb&strength=100")
        self.assertEqual([opacity.get_attribute("value"), self.driver.find_element(By.ID, "stop-opacity-value").text,
                          self.driver.find_element(By.ID, "stop-colour").get_attribute("value"),
                          self.driver.find_element(By.ID, "dark").get_attribute("value")],
                         ["50", "50%", "#20104080", "#20104080"])
        self.assertEqual(self.driver.find_element(By.ID, "command").text,
                         f"monocolor --stops {self.HALF} small.png small-two-tone.png")
        # The picture gains alpha: the PNG keeps it, the command's pixel for
        # pixel; the darkest are about half opaque.
        out = self.dir / "command.png"
        subprocess.run([self.command, "--stops", self.HALF, str(small), str(out)], check=True)
        with Image.open(out) as image:
            self.assertEqual(image.mode, "RGBA")
            expected = image.tobytes()
        with Image.open(self.download("png", "small-two-tone.png")) as image:
            self.assertEqual(image.mode, "RGBA")
            got = image.tobytes()
        self.assertEqual(got, expected)
        self.assertTrue(128 <= min(got[3::4]) < 150 and max(got[3::4]) > 200, (min(got[3::4]), max(got[3::4])))
        # The preview holds the same alphas; its colours go through the
        # canvas premultiplied, a level off at most.
        with Image.open(io.BytesIO(self.preview_png())) as image:
            shown = image.convert("RGBA").tobytes()
        self.assertEqual(shown[3::4], expected[3::4])
        self.assertLessEqual(max(abs(a - b) for a, b in zip(shown, expected)), 1)
        # JPEG has no alpha: laid over white, as the command lays it.
        with Image.open(self.download("jpeg", "small-two-tone.jpg")) as image:
            self.assertEqual(image.mode, "RGB")
            jpeg = image.tobytes()
        with Image.open(out) as image:
            white = Image.new("RGBA", image.size, "white")
            over_white = Image.alpha_composite(white, image).convert("RGB").tobytes()
        mean = sum(abs(a - b) for a, b in zip(jpeg, over_white)) / len(jpeg)
        self.assertLess(mean, 4, "the JPEG is not the picture over white")
        # WebP keeps the alpha.
        with Image.open(self.download("webp", "small-two-tone.webp")) as image:
            self.assertEqual(image.mode, "RGBA")
            webp = image.tobytes()
        self.assertLessEqual(max(abs(a - b) for a, b in zip(webp[3::4], expected[3::4])), 2)

    def test_a_link_keeps_the_stops_alpha(self):
        for fragment, stops, chosen, shown in [
                (f"#stops={self.HALF.replace('#', '%23')}", self.HALF, 0, ("#20104080", "50")),
                # A CSS gradient's alphas too, in the editor as the stops.
                ("#stops=linear-gradient(%23201040, rgb(255 224 160 / 25%25))", "0:#201040,255:#ffe0a040", 1,
                 ("#FFE0A040", "25"))]:
            with self.subTest(fragment):
                self.open_page(fragment)
                self.assertEqual(self.wants(), f"stops={stops}&interpolate=srgb&strength=100")
                self.driver.find_elements(By.CSS_SELECTOR, "#handles .stop")[chosen].click()
                field = lambda: (self.driver.find_element(By.ID, "stop-colour").get_attribute("value").upper(),
                                 self.driver.find_element(By.ID, "stop-opacity").get_attribute("value"))
                self.wait(lambda: field() == shown, f"the stop editor shows {field()}, not {shown}")
                self.wait(lambda: self.js("return decodeURIComponent(location.hash)") == f"#stops={stops}",
                          "the address did not keep the alpha")
                self.driver.refresh()
                self.wait_for_filter()
                self.assertEqual(self.wants(), f"stops={stops}&interpolate=srgb&strength=100")
        # An opacity set here goes into the address, and back out of it.
        self.open_page()
        self.set_range("stop-opacity", "50")
        self.wait(lambda: self.js("return decodeURIComponent(location.hash)") == f"#stops={self.HALF}",
                  "the address did not take the opacity")
        link = self.js("return location.href")
        self.open_page(link.removeprefix(self.server.address))
        self.assertEqual(self.wants(), f"stops={self.HALF}&interpolate=srgb&strength=100")

    def test_a_link_the_page_cannot_take_is_named(self):
        for fragment, problem in [("#stops=0:%23201040,10:%23ffffff,5:red", "the positions must not go down (10 then 5)"),
                                  ("#bright=gold&stops=0:red,255:blue", "stops and bright cannot both be given"),
                                  ("#interpolate=hsv", "interpolate: 'hsv' is not srgb, linear, oklab or oklch"),
                                  ("#sharpen=1", "sharpen is not a setting of the page")]:
            with self.subTest(fragment):
                self.open_page(fragment)
                self.wait(lambda: problem in self.message() + self.js(
                    "return document.getElementById('map-error').textContent"), f"no word of {problem!r}")

    def test_a_reload_restores_the_look(self):
        self.open_page()
        self.type_into("bright", "gold")
        self.set_range("strength", "60")
        preset = self.driver.find_elements(By.CSS_SELECTOR, "#preset [role=radio]")[-1]
        name, look = preset.get_attribute("aria-label"), preset.get_attribute("data-map") + "&strength=60"
        preset.click()
        self.wait(lambda: self.wants() == look, f"{name} was not taken")
        stops = look.split("&")[0]
        self.wait(lambda: stops in self.js("return decodeURIComponent(location.hash)"),
                  "the address did not follow")
        for how in ["reload", "the page's address alone"]:
            with self.subTest(how):
                if how == "reload":
                    self.driver.refresh()
                else:
                    self.driver.get(self.server.address)
                self.wait_for_filter()
                self.assertEqual(self.wants(), look)
                self.assertEqual(self.driver.find_element(By.ID, "strength").get_attribute("value"), "60")
                self.assertEqual(self.driver.find_element(
                    By.CSS_SELECTOR, "#preset [aria-checked=true]").get_attribute("aria-label"), name)

    def test_stops_moved_added_and_removed_by_keyboard_and_pointer(self):
        self.open_page()
        self.open_photo(self.photo)
        self.wait(lambda: "photo.png is open" in self.message(), "the photo did not open")
        handles = lambda: self.driver.find_elements(By.CSS_SELECTOR, "#handles .stop")
        last = handles()[1]
        for key in [Keys.ARROW_LEFT] * 3 + [Keys.SHIFT + Keys.ARROW_LEFT]:
            last.send_keys(key)
        self.assertEqual(last.get_attribute("aria-valuenow"), "242")
        self.assertEqual(self.driver.find_element(By.ID, "white-point").get_attribute("value"), "242")
        self.assertEqual(self.preview_follows(), "stops=0:#201040,242:#ffe0a0&interpolate=srgb&strength=100")
        self.check_download(self.photo, ["--stops", "0:#201040,242:#ffe0a0"])
        # A click on the bar adds a stop of the map's colour there; Delete
        # takes it away again.
        bar = self.driver.find_element(By.ID, "gradient-bar")
        webdriver.ActionChains(self.driver).move_to_element_with_offset(
            bar, -bar.size["width"] // 2 + round(bar.size["width"] * 100 / 255), 0).click().perform()
        self.wait(lambda: len(handles()) == 3, "no stop was added")
        added = handles()[1]
        self.assertEqual(self.driver.switch_to.active_element, added)
        self.assertAlmostEqual(float(added.get_attribute("aria-valuenow")), 100, delta=1)
        self.type_into("stop-position", "100")
        self.type_into("stop-colour", "crimson")
        self.assertEqual(self.preview_follows(), "stops=0:#201040,100:#dc143c,242:#ffe0a0&interpolate=srgb&strength=100")
        self.driver.find_element(By.ID, "interpolate").send_keys("o")  # OKLab
        # The hint between the first two stops, by keyboard.
        hint = self.driver.find_elements(By.CSS_SELECTOR, "#handles .midway")[0]
        hint.send_keys(Keys.ARROW_RIGHT)
        self.assertEqual(self.preview_follows(), "stops=0:#201040,51,100:#dc143c,242:#ffe0a0&interpolate=oklab&strength=100")
        self.check_download(self.photo, ["--stops", "0:#201040,51,100:crimson,242:#ffe0a0",
                                         "--interpolate", "oklab"])
        handles()[1].send_keys(Keys.DELETE)
        self.wait(lambda: len(handles()) == 2, "the stop was not removed")
        self.assertEqual(self.preview_follows(), "stops=0:#201040,242:#ffe0a0&interpolate=oklab&strength=100")
        # A stop dragged follows the pointer, as far as its neighbour.
        step = bar.size["width"] / 255
        webdriver.ActionChains(self.driver).click_and_hold(handles()[0]).move_by_offset(
            round(40 * step), 0).release().perform()
        self.assertAlmostEqual(float(handles()[0].get_attribute("aria-valuenow")), 40, delta=1)
        webdriver.ActionChains(self.driver).click_and_hold(handles()[0]).move_by_offset(
            round(250 * step), 0).release().perform()
        self.assertEqual(handles()[0].get_attribute("aria-valuenow"), "242")
        self.assertEqual(self.driver.find_element(By.ID, "black-point").get_attribute("value"), "242")

    def test_the_preview_stays_wholly_in_view(self):
        portrait, landscape = self.dir / "portrait.png", self.dir / "landscape.png"
        with Image.open(self.photo) as image:
            image.resize((1000, 1500)).save(portrait)
            image.resize((1500, 1000)).save(landscape)
        try:
            for (width, height, mobile), photo in [((1920, 1080, False), portrait),
                                                   ((1920, 1080, False), landscape),
                                                   ((390, 844, True), portrait),
                                                   ((390, 844, True), landscape)]:
                with self.subTest(f"{width} x {height}, {photo.stem}"):
                    self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                        "width": width, "height": height, "deviceScaleFactor": 1, "mobile": mobile,
                        "screenWidth": width, "screenHeight": height})
                    self.open_page()
                    self.open_photo(photo)
                    self.wait(lambda: f"{photo.name} is open" in self.message(), "the photo did not open")
                    self.preview_follows()
                    box = lambda: self.js(
                        "const r = document.getElementById('preview').getBoundingClientRect();"
                        "return [r.left, r.top, r.right, r.bottom, innerWidth, innerHeight]")
                    left, top, right, bottom, inner_width, inner_height = box()
                    self.assertEqual((inner_width, inner_height), (width, height))
                    most = height / 2 if mobile else height
                    self.assertTrue(0 <= left < right <= width and 0 <= top < bottom <= most, box())
                    # Fitted: as large as its box lets it be, in one direction.
                    self.assertGreater(max((right - left) / width, (bottom - top) / most), 0.3, box())
                    # The controls scrolled to their end, the picture stays.
                    self.js("document.getElementById('command').scrollIntoView();"
                            "document.querySelector('.controls').scrollTop = 1e6; scrollTo(0, 1e6);")
                    self.driver.execute_async_script("requestAnimationFrame(arguments[0])")
                    left, top, right, bottom, *_ = box()
                    self.assertTrue(0 <= left < right <= width and 0 <= top < bottom <= most, box())
                    if self.layout_screenshots and photo == portrait:
                        self.js("document.querySelector('.controls').scrollTop = 0; scrollTo(0, 0);")
                        name = "web-phone.png" if mobile else "web-desktop.png"
                        with Image.open(io.BytesIO(self.driver.get_screenshot_as_png())) as shot:
                            shot = shot.convert("RGB")
                            if not mobile:
                                shot = shot.resize((width // 2, height // 2), Image.LANCZOS)
                            # A palette of the shot's colours, dithered, keeps the
                            # swatches' shades smooth in a small file.
                            shot.quantize(palette=shot.quantize(256), dither=Image.Dither.FLOYDSTEINBERG).save(
                                pathlib.Path(self.layout_screenshots) / name, optimize=True)
        finally:
            self.driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})

    def test_split_view_and_zoom(self):
        self.open_page()
        self.open_photo(self.photo)
        self.wait(lambda: "photo.png is open" in self.message(), "the photo did not open")
        divider = self.driver.find_element(By.ID, "divider")
        original = self.driver.find_element(By.ID, "original")
        self.assertFalse(divider.is_displayed() or original.is_displayed())
        self.driver.find_element(By.ID, "split").click()
        self.wait(lambda: divider.is_displayed(), "no divider")
        for key in [Keys.ARROW_LEFT, Keys.ARROW_LEFT, Keys.SHIFT + Keys.ARROW_RIGHT, Keys.END]:
            divider.send_keys(key)
        self.assertEqual(divider.get_attribute("aria-valuenow"), "100")
        divider.send_keys(Keys.HOME)
        divider.send_keys(Keys.ARROW_RIGHT)
        self.assertEqual(divider.get_attribute("aria-valuenow"), "1")
        # The original, clipped to the left of the divider, over the result.
        self.assertEqual(self.js("return document.getElementById('original').style.clipPath"), "inset(0px 99% 0px 0px)")
        self.assertTrue(original.is_displayed())
        self.driver.find_element(By.ID, "zoom").click()
        size = self.js("const r = document.getElementById('preview').getBoundingClientRect(); return [r.width, r.height]")
        self.assertEqual(size, [500, 500])

    def test_a_pasted_picture_opens_and_the_same_file_picked_again_reopens(self):
        self.open_page()
        self.js("""
            const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
            const transfer = new DataTransfer();
            transfer.items.add(new File([bytes], 'image.png', { type: 'image/png' }));
            document.dispatchEvent(new ClipboardEvent('paste', { clipboardData: transfer, bubbles: true }));
            """, base64.b64encode(self.photo.read_bytes()).decode())
        self.wait(lambda: "pasted.png is open" in self.message(), "the pasted picture did not open")
        for _ in range(2):
            self.js("document.getElementById('message').textContent = ''")
            self.open_photo(self.photo)
            self.wait(lambda: "photo.png is open" in self.message(), "the file picked again did not open")

    def test_a_file_that_is_no_picture_gets_a_message(self):
        self.open_page()
        junk = self.dir / "notes.png"
        junk.write_bytes(b"\x89PNG\r\n\x1a\nthis is not a picture")
        self.open_photo(junk)
        self.wait(lambda: "notes.png" in self.message(), "no message for a broken file")
        self.assertIn("cannot open this file", self.message())

    def test_a_picture_too_large_for_the_browser_is_named_with_its_size(self):
        self.open_page()
        # Chromium decodes no picture of this size, whole or (as here) not.
        huge = self.dir / "huge.png"
        huge.write_bytes(png_header(30000, 30000))
        self.open_photo(huge)
        self.wait(lambda: "huge.png" in self.message(), "no message for a huge picture")
        self.assertEqual(self.message(),
                         "huge.png: 30000 × 30000 pixels is too large for the browser to open.")

    def test_every_control_has_a_label(self):
        self.open_page()
        unlabelled = self.driver.execute_script("""
            return [...document.querySelectorAll('input, select, button')]
              .filter(e => !(e.labels && e.labels.length) && !e.getAttribute('aria-label')
                           && !e.textContent.trim())
              .map(e => e.id)""")
        self.assertEqual(unlabelled, [])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("command")
    parser.add_argument("--screenshot")
    parser.add_argument("--layout-screenshots", help="folder for web-desktop.png and web-phone.png")
    args, rest = parser.parse_known_args()
    PageTest.command = os.path.abspath(args.command)
    PageTest.screenshot = args.screenshot and os.path.abspath(args.screenshot)
    PageTest.layout_screenshots = args.layout_screenshots and os.path.abspath(args.layout_screenshots)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
