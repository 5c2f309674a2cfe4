#!/usr/bin/env bash
# Builds the benchmarks and prints one run's figures as a table: throughput
# in Mpixel/s and the ratios the fast path is held to, with the machine and
# the date. Each benchmark runs several times, all runs interleaved at random
# so that a slow spell of a shared machine falls on kernels and memcpy alike;
# a figure is the median of its runs, shown with their range.
#   run_bench.sh [benchmark flags]   e.g. --benchmark_repetitions=15
# MONOCOLOR_BUILD_DIR names a build directory, already configured, to use
# instead of the native preset's.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
build=${MONOCOLOR_BUILD_DIR:-}
if [ -z "$build" ]; then
  build=build/native
  cmake --preset native >/dev/null
fi
cmake --build "$build" --target two_tone_bench >/dev/null
json=$(mktemp)
trap 'rm -f "$json"' EXIT
"$build/bench/two_tone_bench" --benchmark_repetitions=9 \
  --benchmark_enable_random_interleaving=true --benchmark_format=json \
  --benchmark_out="$json" --benchmark_out_format=json "$@" >/dev/null
python3 - "$json" <<'PY'
import json, os, re, statistics, sys

report = json.load(open(sys.argv[1]))
runs = {}  # name without the "/real_time" suffix: Mpixel/s of each run
registered = {}  # name: its place in the order the benchmark registered them
for b in report["benchmarks"]:
    if b.get("run_type", "iteration") == "iteration" and "items_per_second" in b:
        name = re.sub(r"/(iterations:\d+/)?real_time$", "", b["run_name"])
        runs.setdefault(name, []).append(b["items_per_second"] / 1e6)
        registered[name] = b["family_index"]
median = {name: statistics.median(v) for name, v in runs.items()}

def cpu_model():
    fields = {}
    with open("/proc/cpuinfo") as f:
        for line in f:
            if ":" in line:
                key, value = (s.strip() for s in line.split(":", 1))
                fields.setdefault(key, value)
    model = fields.get("model name") or fields.get("Hardware") or "unknown CPU"
    if "cpu family" in fields and "model" in fields:
        model += f", family {fields['cpu family']} model {fields['model']}"
    return model

context = report["context"]
repetitions = max((len(v) for v in runs.values()), default=0)
print(f"machine: {cpu_model()}, {os.cpu_count()} cores, load average "
      + " ".join(f"{x:.1f}" for x in context.get("load_avg", [])))
print(f"date:    {context['date']}")
print(f"8000 x 6000 BGR image, 48 Mpixel; median of {repetitions} runs, interleaved at random")
print()

ref = median.get("BM_Reference")
mc1, mcn = median.get("BM_Memcpy"), median.get("BM_Memcpy/all_cores")
rows = [("reference MonoColorPass, 1 thread", "BM_Reference", None)]
# The kernel table's order, fastest first, turned round.
for name in sorted(runs, key=registered.get, reverse=True):
    kernel = name.removeprefix("BM_TwoToneRow/")
    if name.startswith("BM_TwoToneRow/") and "/" not in kernel and kernel != "auto":
        rows.append((f"fast path, {kernel} row, 1 thread", name, mc1))
rows += [
    ("fast path, best row, 1 thread", "BM_TwoToneRow/auto", mc1),
    ("fast path, best row, all cores", "BM_TwoToneRow/auto/all_cores", mcn),
]
# Each tone map on the best row, then on the AVX2 rows where the best is another.
for label, case in [("tone map, five stops, 1 thread", "five_stops"),
                    ("tone map, five stops at 60%, 1 thread", "five_stops_60"),
                    ("  --blend multiply, 1 thread", "multiply"),
                    ("  --blend overlay at 60%, 1 thread", "overlay_60"),
                    ("  --blend soft-light, 1 thread", "soft_light"),
                    ("  --blend luminosity, 1 thread", "luminosity"),
                    ("  --dither, 1 thread", "dither"),
                    ("  --dither --blend multiply, 1 thread", "dither_multiply")]:
    rows.append((label, f"BM_ToneMap/{case}", mc1))
    rows.append(("    the same on the avx2 row", f"BM_ToneMap/{case}/avx2", mc1))
rows += [
    ("16 bits a channel, 1 thread", "BM_SixteenBits/two_tone", None),
    ("16 bits a channel, all cores", "BM_SixteenBits/two_tone/all_cores", None),
    ("16 bits, five stops, 1 thread", "BM_SixteenBits/five_stops", None),
    ("memcpy, 1 thread", "BM_Memcpy", mc1),
    ("memcpy, all cores", "BM_Memcpy/all_cores", mcn),
]
print(f"{'':38} {'Mpixel/s':>10} {'range of runs':>15} {'/ memcpy':>9} {'/ reference':>12}")
for label, name, base in rows:
    if name not in runs:
        continue
    v = median[name]
    spread = f"{min(runs[name]):.0f}-{max(runs[name]):.0f}"
    ratio = f"{v / base:9.2f}" if base else f"{'':9}"
    vs_ref = f"{v / ref:12.1f}" if ref else ""
    print(f"{label:38} {v:10.0f} {spread:>15} {ratio} {vs_ref}")

best1, bestn = median.get("BM_TwoToneRow/auto"), median.get("BM_TwoToneRow/auto/all_cores")
print()
if best1 and mc1:
    print(f"one thread vs memcpy:    {best1 / mc1:.2f}  (target 0.5)")
if bestn and mcn:
    print(f"all cores vs memcpy:     {bestn / mcn:.2f}  (target 0.8)")
for label, name, target in [("tone map vs memcpy:", "BM_ToneMap/five_stops", 0.5),
                            ("at 60% vs memcpy:", "BM_ToneMap/five_stops_60", 0.5),
                            ("multiply vs memcpy:", "BM_ToneMap/multiply", 0.3),
                            ("overlay 60% vs memcpy:", "BM_ToneMap/overlay_60", 0.3),
                            ("soft-light vs memcpy:", "BM_ToneMap/soft_light", 0.3),
                            ("luminosity vs memcpy:", "BM_ToneMap/luminosity", 0.3),
                            ("dither vs memcpy:", "BM_ToneMap/dither", 0.3),
                            ("dither multiply vs memcpy:", "BM_ToneMap/dither_multiply", 0.3)]:
    if name in median and mc1:
        print(f"{label:27}{median[name] / mc1:.2f}  (target {target})")
if best1 and ref:
    print(f"one thread vs reference: {best1 / ref:.1f}  (target 10)")
PY
