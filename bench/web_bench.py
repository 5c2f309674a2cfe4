"""The time to recolour a 24-Mpixel photograph (6000 x 4000, RGBA): in the
page's worker in headless Chromium, in Node.js, and by the native one-thread
fast path, all on this machine. The page's path is web/monocolor.js over the
WebAssembly module, bands of rows copied through its memory. Runs are taken
in turn, round after round, in an order shuffled each round, so that a slow
spell of a shared machine falls on all of them; a figure is the median.

    web_bench.py NATIVE_BENCH MODULE.wasm [ROUNDS]

Run through bench/web_bench.sh, which builds both."""
import datetime
import os
import pathlib
import platform
import random
import shutil
import statistics
import subprocess
import sys
import tempfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

ROOT = pathlib.Path(__file__).resolve().parents[1]
WIDTH, HEIGHT = 6000, 4000

# A module worker that imports the page's own code and times one picture a
# message, with the pixels copied in fresh each time, outside the timing.
WORKER = """
import { loadFilter, toneMapOf } from '%(origin)s/monocolor.js';
const filter = await loadFilter(new URL('%(origin)s/monocolor.wasm'));
const photo = new Uint8Array(await (await fetch('%(origin)s/photo.rgba')).arrayBuffer());
const image = new Uint8Array(photo.length);
const map = toneMapOf({ bright: 0xFFE0A0, dark: 0x201040 });
self.onmessage = () => {
  image.set(photo);
  const start = performance.now();
  filter.toneMap(image, %(width)d, %(height)d, map);
  self.postMessage(performance.now() - start);
};
self.postMessage('ready');
"""

START = """
const done = arguments[arguments.length - 1];
const source = new Blob([arguments[0]], { type: 'text/javascript' });
window.bench = new Worker(URL.createObjectURL(source), { type: 'module' });
window.bench.onerror = (e) => done('error: ' + e.message);
window.bench.onmessage = (e) => done(e.data);
"""

TIME = """
const done = arguments[arguments.length - 1];
window.bench.onmessage = (e) => done(e.data);
window.bench.postMessage('run');
"""


def cpu_model():
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    return platform.processor() or "unknown CPU"


def version(command):
    try:
        return subprocess.run(command, capture_output=True, text=True).stdout.strip()
    except OSError:
        return "?"


def main():
    native, wasm = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 9
    with tempfile.TemporaryDirectory() as temp:
        site = pathlib.Path(temp)
        photo = site / "photo.rgba"
        subprocess.run([native, "make", str(photo), str(WIDTH), str(HEIGHT)], check=True)
        shutil.copy(ROOT / "web" / "monocolor.js", site)
        shutil.copy(wasm, site)
        server = subprocess.Popen([sys.executable, str(ROOT / "web" / "serve.py"), str(site), "0"],
                                  stdout=subprocess.PIPE, text=True)
        origin = server.stdout.readline().split()[1].rstrip("/")
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for flag in ["--headless=new", "--no-sandbox", "--disable-dev-shm-usage"]:
            options.add_argument(flag)
        driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        try:
            driver.set_script_timeout(300)
            driver.get(origin + "/monocolor.js")  # any page of the origin will do
            script = WORKER % {"origin": origin, "width": WIDTH, "height": HEIGHT}
            ready = driver.execute_async_script(START, script)
            if ready != "ready":
                raise RuntimeError(f"the worker did not start: {ready}")
            browser = driver.capabilities.get("browserVersion", "?")

            # A process of its own each round, as each runs twice and the
            # second run counts: Node.js has then compiled the module fully.
            def one(command):
                out = subprocess.run(command, check=True, capture_output=True, text=True).stdout
                return float(out.split()[-1])

            runs = {
                "page's worker, Chromium": lambda: driver.execute_async_script(TIME),
                "Node.js, wasm row": lambda: one(
                    ["node", str(ROOT / "bench" / "web_bench.mjs"), wasm, str(photo),
                     str(WIDTH), str(HEIGHT), "2"]),
                "Node.js, scalar row in wasm": lambda: one(
                    ["node", str(ROOT / "bench" / "web_bench.mjs"), wasm, str(photo),
                     str(WIDTH), str(HEIGHT), "2", "scalar"]),
                "native fast path, 1 thread": lambda: one(
                    [native, "time", str(photo), str(WIDTH), str(HEIGHT), "2"]),
            }
            for name in runs:  # a first run of each, not counted, warms each up
                runs[name]()
            times = {name: [] for name in runs}
            for _ in range(rounds):
                order = list(runs)
                random.shuffle(order)
                for name in order:
                    times[name].append(runs[name]())
        finally:
            driver.quit()
            server.terminate()
            server.wait()
            server.stdout.close()

    print(f"machine: {cpu_model()}, {os.cpu_count()} cores, load average "
          + " ".join(f"{x:.1f}" for x in os.getloadavg()))
    print(f"date:    {datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M UTC}")
    print(f"         Chromium {browser}, Node.js {version(['node', '--version'])}")
    print(f"{WIDTH} x {HEIGHT} RGBA, 24 Mpixel, cream over ink; median of {rounds} rounds, "
          "each in a shuffled order")
    print()
    native_ms = statistics.median(times["native fast path, 1 thread"])
    print(f"| 24 Mpixel, 1 thread | ms | range of runs | Mpixel/s | / native |")
    print("|---|---:|---:|---:|---:|")
    for name, values in times.items():
        ms = statistics.median(values)
        print(f"| {name} | {ms:.1f} | {min(values):.1f}-{max(values):.1f} | "
              f"{WIDTH * HEIGHT / ms / 1e3:.0f} | {ms / native_ms:.1f} |")


if __name__ == "__main__":
    main()
