// web/monocolor.js under Node.js: what the page's code adds to the module.
// A picture of several bands must come out as one call of the module over
// the whole picture makes it; refusals must leave the pixels alone; the
// names and maps the page makes are the command's.
//   node filter_js_test.mjs MODULE.wasm
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';

import { loadFilter, resultName, toneMapOf } from '../../web/monocolor.js';

const filter = await loadFilter(readFileSync(process.argv[2]));

// Photo-like pixels with grain, every value of each channel somewhere.
function picture(width, height) {
  const pixels = new Uint8Array(width * height * 4);
  let seed = 7;
  for (let i = 0; i < pixels.length; ++i) {
    seed = (seed * 1664525 + 1013904223) >>> 0;
    pixels[i] = (i * 7 + (i / (width * 4)) * 3 + (seed >>> 29)) & 0xFF;
  }
  return pixels;
}

// The module over the whole picture at once, past the page's bands.
function inOneCall(pixels, width, height, map) {
  const at = filter.allocate(pixels.length), stops = filter.allocate(8 * map.stops.length);
  try {
    filter.bytes().set(pixels, at);
    new Uint32Array(filter.wasm.memory.buffer, stops, 2 * map.stops.length)
      .set(map.stops.flatMap((s) => [s.position, s.rgb]));
    assert.equal(filter.wasm.tone_map_rgba(at, width, height, stops, map.stops.length, map.strength, 1, 0), 0);
    return filter.bytes().slice(at, at + pixels.length);
  } finally {
    filter.wasm.release(at);
    filter.wasm.release(stops);
  }
}

test('a picture of several bands, the last one short, comes out as one call makes it', () => {
  // 4 MB bands of 4000-byte rows: 1048 rows a band, so three bands.
  const width = 1000, height = 2500;
  const maps = [
    toneMapOf({ bright: 0xFFE0A0, dark: 0x201040 }),
    toneMapOf({ bright: 0xFFE0A0, dark: 0x201040, mid: 0xC83C5A, blackPoint: 20, whitePoint: 230,
                strength: filter.strengthOfPercent(60) }),
  ];
  for (const map of maps) {
    const pixels = picture(width, height);
    const expected = inOneCall(pixels, width, height, map);
    const progress = [];
    filter.toneMap(pixels, width, height, map, { onProgress: (done, total) => progress.push([done, total]) });
    assert.deepEqual(progress, [[1048, 2500], [2096, 2500], [2500, 2500]]);
    assert.ok(Buffer.from(pixels).equals(Buffer.from(expected)), `stops ${JSON.stringify(map.stops)}`);
  }
});

test('the scalar row and the wasm row give the same bytes through the bands', () => {
  const map = toneMapOf({ bright: 0xF4E1C1, dark: 0x3B2412 });
  const a = picture(333, 7), b = a.slice();
  filter.toneMap(a, 333, 7, map, { kernel: 'scalar' });
  filter.toneMap(b, 333, 7, map, { kernel: 'wasm' });
  assert.ok(Buffer.from(a).equals(Buffer.from(b)));
  assert.equal(filter.kernelName(), 'wasm');
});

test('a map or picture the filter refuses throws its reason and changes nothing', () => {
  const cases = [
    ['end points out of order', toneMapOf({ bright: 0xFFFFFF, dark: 0, blackPoint: 200, whitePoint: 100 }), 4, 4,
     "the tone map's colour stops are not in order of their positions"],
    ['a position past 255', { stops: [{ position: 300, rgb: 0 }], strength: 255 }, 4, 4,
     "a colour stop's position is not from 0 to 255"],
    ['no stops', { stops: [], strength: 255 }, 4, 4, 'a tone map takes from 1 to 16 colour stops'],
    ['a strength past 255', { stops: [{ position: 0, rgb: 0 }], strength: 256 }, 4, 4,
     'the strength is not from 0 to 255'],
    ['pixels that are not width x height', toneMapOf({ bright: 0xFFFFFF, dark: 0 }), 4, 5,
     'the picture has no pixels'],
  ];
  for (const [what, map, width, height, reason] of cases) {
    const pixels = picture(4, 4), before = pixels.slice();
    assert.throws(() => filter.toneMap(pixels, width, height, map), { message: reason }, what);
    assert.deepEqual(pixels, before, what);
  }
});

test('colours parse as the command parses them', () => {
  const cases = [
    ['#FFE0A0', { rgb: 0xFFE0A0 }],
    ['midnightblue', { rgb: 0x191970 }],
    ['rgb(32 16 64)', { rgb: 0x201040 }],
    ['hsl(0 100% 50%)', { rgb: 0xFF0000 }],
    ['300,0,0', { error: '300 is above 255' }],
  ];
  for (const [text, expected] of cases) {
    const got = filter.parseColour(text);
    if (expected.error) assert.match(got.error, new RegExp(expected.error), text);
    else assert.deepEqual(got, expected, text);
  }
});

test('results are named after the input', () => {
  const cases = [
    ['photo.png', 'png', 'photo-two-tone.png'],
    ['photo.jpeg', 'jpg', 'photo-two-tone.jpg'],
    ['holiday.2024.webp', 'png', 'holiday.2024-two-tone.png'],
    ['noextension', 'webp', 'noextension-two-tone.webp'],
    ['.hidden', 'png', '.hidden-two-tone.png'],
  ];
  for (const [input, extension, expected] of cases) assert.equal(resultName(input, extension), expected);
});
