#!/usr/bin/env bash
# Builds the benchmarks and prints one run's figures as a table: throughput
# in Mpixel/s and the ratios the fast path is held to.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset native >/dev/null
cmake --build --preset native --target two_tone_bench >/dev/null
json=$(mktemp)
trap 'rm -f "$json"' EXIT
./build/native/bench/two_tone_bench --benchmark_format=json --benchmark_out="$json" \
  --benchmark_out_format=json "$@" >/dev/null
python3 - "$json" <<'PY'
import json, sys
runs = {b["name"]: b["items_per_second"] / 1e6
        for b in json.load(open(sys.argv[1]))["benchmarks"] if "items_per_second" in b}
def get(prefix):
    return next((v for k, v in runs.items() if k.startswith(prefix)), None)
ref = get("BM_Reference")
mc1, mcn = get("BM_Memcpy/threads:1"), get("BM_Memcpy/threads:0")
rows = [
    ("reference MonoColorPass, 1 thread", ref, None),
    ("fast path, scalar row, 1 thread", get("BM_Fast/kernel:1/threads:1"), mc1),
    ("fast path, SSE2 row, 1 thread", get("BM_Fast/kernel:2/threads:1"), mc1),
    ("fast path, SSSE3 row, 1 thread", get("BM_Fast/kernel:3/threads:1"), mc1),
    ("fast path, AVX2 row, 1 thread", get("BM_Fast/kernel:4/threads:1"), mc1),
    ("fast path, best row, 1 thread", get("BM_Fast/kernel:0/threads:1"), mc1),
    ("fast path, best row, all cores", get("BM_Fast/kernel:0/threads:0"), mcn),
    ("memcpy, 1 thread", mc1, mc1),
    ("memcpy, all cores", mcn, mcn),
]
print("8000 x 6000 BGR image, 48 Mpixel")
print(f"{'':34} {'Mpixel/s':>10} {'/ memcpy':>9} {'/ reference':>12}")
for name, v, base in rows:
    if v is None:
        continue
    ratio = f"{v / base:9.2f}" if base else f"{'':9}"
    print(f"{name:34} {v:10.0f} {ratio} {v / ref:12.1f}")
best1 = get("BM_Fast/kernel:0/threads:1")
bestn = get("BM_Fast/kernel:0/threads:0")
print()
print(f"one thread vs memcpy:  {best1 / mc1:.2f}  (target 0.5)")
print(f"all cores vs memcpy:   {bestn / mcn:.2f}  (target 0.8)")
print(f"one thread vs reference: {best1 / ref:.1f}  (target 10)")
PY
