#!/usr/bin/env python3
"""The command's start-up: the wall time of `--version` and of a small PNG
job (a 64 x 48 picture recoloured into PNG), each command's runs taken in
turn, so that a drift in the machine's speed moves them alike; prints the
median milliseconds of each and the load.

    python3 bench/startup.py [--runs 50] COMMAND [COMMAND...]

Compare the build before a change with the build after it: each COMMAND is
a monocolor executable."""
import argparse
import os
import statistics
import subprocess
import tempfile
import time

parser = argparse.ArgumentParser()
parser.add_argument("--runs", type=int, default=50)
parser.add_argument("commands", nargs="+")
args = parser.parse_args()
samples = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "samples")

with tempfile.TemporaryDirectory() as work:
    small = os.path.join(work, "small.png")
    subprocess.run([args.commands[0], os.path.join(samples, "blossom.png"), "--fit", "64x48",
                    small], check=True)
    jobs = {
        "--version": lambda c: [c, "--version"],
        "64x48 PNG -> PNG": lambda c: [c, small, os.path.join(work, "out.png")],
    }
    times = {(job, c): [] for job in jobs for c in args.commands}
    for _ in range(args.runs):
        for job, argv in jobs.items():
            for c in args.commands:
                start = time.perf_counter()
                subprocess.run(argv(c), check=True, stdout=subprocess.DEVNULL)
                times[job, c].append((time.perf_counter() - start) * 1000)
    print("load:", " ".join(f"{x:.2f}" for x in os.getloadavg()))
    print("| job | command | median ms |")
    print("|---|---|---:|")
    for (job, c), t in times.items():
        print(f"| {job} | {c} | {statistics.median(t):.2f} |")
