// The Node.js side of bench/web_bench.py: the page's own path (web/monocolor.js,
// bands of rows copied through the module's memory) over raw RGBA pixels.
//   node web_bench.mjs MODULE.wasm FILE WIDTH HEIGHT RUNS [KERNEL]
// prints RUNS times in ms, one a line. KERNEL: auto (the default) or scalar.
import { readFileSync } from 'node:fs';
import { performance } from 'node:perf_hooks';

const [wasm, file, w, h, runs, kernel = 'auto'] = process.argv.slice(2);
const here = new URL('.', import.meta.url);
const { loadFilter, toneMapOf } = await import(new URL('../web/monocolor.js', here));
const filter = await loadFilter(readFileSync(wasm));
const width = Number(w), height = Number(h);
const photo = new Uint8Array(readFileSync(file));
if (photo.length !== width * height * 4) throw new Error(`${file} does not hold ${w} x ${h} RGBA pixels`);
const image = new Uint8Array(photo.length);
const map = toneMapOf({ bright: 0xFFE0A0, dark: 0x201040 });
for (let run = 0; run < Number(runs); ++run) {
  image.set(photo);
  const start = performance.now();
  filter.toneMap(image, width, height, map, { kernel });
  console.log((performance.now() - start).toFixed(3));
}
