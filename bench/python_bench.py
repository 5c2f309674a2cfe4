"""Times monocolor.two_tone on a 48 Mpixel RGB array (the benchmarks' picture,
bench/photo.h) against the C++ call
(MonoColorImage in place, bench/python_bench.cpp), on one thread and on every
core, and four Python threads at once against one. Runs interleaved in a
shuffled order each round; each figure is the median of its runs.

    python3 bench/python_bench.py CPP_TIMER [ROUNDS]

bench/python_bench.sh builds the timer and installs the package first.
"""

import os
import platform
import random
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import numpy as np

import monocolor

WIDTH, HEIGHT = 8000, 6000  # 48 Mpixel
BRIGHT, DARK = "#FFE0A0", "#201040"
CALLS = 3  # timed calls a run


def filled(timer):
    """The benchmarks' picture, as python_bench.cpp recolours it."""
    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, "photo")
        subprocess.run([timer, str(WIDTH), str(HEIGHT), "--write", path], check=True)
        return np.fromfile(path, np.uint8).reshape(HEIGHT, WIDTH, 3)


def cpp(timer, threads):
    out = subprocess.run([timer, str(WIDTH), str(HEIGHT), str(threads), str(CALLS)],
                         check=True, capture_output=True, text=True).stdout
    return [float(line) for line in out.split()]


def timed(call, arrays, filled):
    """Seconds of each call, each on the arrays as filled."""
    times = []
    for n in range(CALLS + 1):  # the first untimed, as the C++ timer's first
        for a in arrays:
            np.copyto(a, filled)
        start = time.perf_counter()
        call()
        if n > 0:
            times.append(time.perf_counter() - start)
    return times


def at_once(arrays, filled):
    """Wall time of one call on one thread in each of len(arrays) Python threads."""
    def run():
        workers = [threading.Thread(target=monocolor.two_tone, args=(a, BRIGHT, DARK),
                                    kwargs={"threads": 1, "out": a}) for a in arrays]
        for w in workers:
            w.start()
        for w in workers:
            w.join()
    return timed(run, arrays, filled)


def machine():
    model = platform.processor()
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    return f"{model}, {os.cpu_count()} logical cores, {platform.system()} {platform.release()}"


def main():
    timer = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    cores = os.cpu_count() or 1
    original = filled(timer)
    pixels = original.copy()
    four = [original.copy() for _ in range(4)]
    cases = {
        "C++ MonoColorImage, in place, 1 thread": lambda: cpp(timer, 1),
        f"C++ MonoColorImage, in place, {cores} threads": lambda: cpp(timer, cores),
        "two_tone(a, out=a), 1 thread": lambda: timed(
            lambda: monocolor.two_tone(pixels, BRIGHT, DARK, threads=1, out=pixels), [pixels], original),
        f"two_tone(a, out=a), {cores} threads": lambda: timed(
            lambda: monocolor.two_tone(pixels, BRIGHT, DARK, threads=cores, out=pixels), [pixels], original),
        "two_tone(a), a new array, 1 thread": lambda: timed(
            lambda: monocolor.two_tone(pixels, BRIGHT, DARK, threads=1), [pixels], original),
        f"two_tone(a), a new array, {cores} threads": lambda: timed(
            lambda: monocolor.two_tone(pixels, BRIGHT, DARK, threads=cores), [pixels], original),
        "numpy's a.copy(), for scale": lambda: timed(lambda: pixels.copy(), [pixels], original),
        "4 Python threads at once, each two_tone(out=a) on 1 thread": lambda: at_once(four, original),
    }
    runs = {name: [] for name in cases}
    for _ in range(rounds):
        order = list(cases)
        random.shuffle(order)
        for name in order:
            runs[name] += cases[name]()
    median = {name: statistics.median(times) for name, times in runs.items()}

    print(f"{time.strftime('%Y-%m-%d %H:%M %Z')}; {machine()}")
    print(f"{WIDTH} x {HEIGHT} RGB, {rounds} rounds of {CALLS} calls, medians\n")
    print("| call | median s | Mpixel/s | range s |")
    print("| --- | ---: | ---: | ---: |")
    for name, times in runs.items():
        rate = WIDTH * HEIGHT / median[name] / 1e6
        if name.startswith("4 Python"):  # four pictures in the time
            rate *= 4
        print(f"| {name} | {median[name]:.4f} | {rate:.0f} | {min(times):.4f} to {max(times):.4f} |")
    names = list(cases)
    print()
    print(f"Python over C++, in place: 1 thread {median[names[2]] / median[names[0]]:.3f}, "
          f"{cores} threads {median[names[3]] / median[names[1]]:.3f}")
    print(f"four Python threads against one: {4 * median[names[2]] / median[names[-1]]:.2f}x "
          "the pixels in the time")


if __name__ == "__main__":
    main()
