// web/monocolor.js under Node.js: what the page's code adds to the module.
// A picture of several bands must come out as one call of the module over
// the whole picture makes it; refusals must leave the pixels alone; the
// names and maps the page makes are the command's; a picture's size is read
// from its header as each format writes it.
//   node filter_js_test.mjs MODULE.wasm
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';

import { kMostBrowserPixels, loadFilter, openingProblem, pictureSize, resultName, toneMapOf } from '../../web/monocolor.js';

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
    ['no stops', { stops: [], strength: 255 }, 4, 4, 'a tone map takes from 1 to 256 colour stops'],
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

test('the options of the colours and the tone map are read from the command\'s table', () => {
  const options = filter.options();
  const named = Object.fromEntries(options.map((o) => [o.name, o]));
  assert.deepEqual(named['--interpolate'].values, ['srgb', 'linear', 'oklab', 'oklch']);
  assert.equal(named['--interpolate'].default, 'srgb');
  assert.equal(named['--bright'].default, '#FFFFFF');
  assert.deepEqual([named['--black-point'].least, named['--black-point'].most], [0, 255]);
  assert.equal(named['--stops'].keyword, 'stops');
  // Those of one file's work and of the command are not the page's.
  assert.equal(named['--quality'], undefined);
  assert.equal(named['--output-dir'], undefined);
  for (const option of options) assert.equal(option.scope, 'pixels', option.name);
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

// The bytes of a file: strings as Latin-1, numbers as bytes.
const bytes = (...parts) => new Blob(parts.map((p) => typeof p === 'string'
  ? Uint8Array.from(p, (c) => c.charCodeAt(0)) : Uint8Array.from(p)));
const be32 = (v) => [v >>> 24, (v >>> 16) & 255, (v >>> 8) & 255, v & 255];
const le16 = (v) => [v & 255, v >> 8];
const le24 = (v) => [v & 255, (v >> 8) & 255, v >> 16];
const le32 = (v) => [v & 255, (v >>> 8) & 255, (v >>> 16) & 255, v >>> 24];
const pngHeader = (w, h) => bytes('\x89PNG\r\n\x1a\n', be32(13), 'IHDR', be32(w), be32(h), [8, 2, 0, 0, 0]);
const segment = (code, payload) => [0xFF, code, (payload.length + 2) >> 8, (payload.length + 2) & 255, ...payload];

test('a picture\'s size is read from its header', async () => {
  const vp8l = (w, h) => le32((w - 1) | ((h - 1) << 14));
  const cases = [
    ['the sample PNG', new Blob([readFileSync(new URL('../../samples/blossom.png', import.meta.url))]),
     { width: 500, height: 500 }],
    ['a PNG of 30000 x 30000', pngHeader(30000, 30000), { width: 30000, height: 30000 }],
    ['a baseline JPEG', bytes([0xFF, 0xD8], segment(0xE0, [..."JFIF\0"].map((c) => c.charCodeAt(0))),
                              segment(0xC0, [8, 0x0B, 0xB8, 0x0F, 0xA0, 3])), { width: 4000, height: 3000 }],
    ['a progressive JPEG after EXIF, tables and fill bytes',
     bytes([0xFF, 0xD8], segment(0xE1, new Array(60000).fill(7)), segment(0xDB, new Array(65).fill(1)),
           segment(0xC4, new Array(30).fill(2)), [0xFF, 0xFF], segment(0xC2, [8, 0x75, 0x30, 0x75, 0x30, 3])),
     { width: 30000, height: 30000 }],
    ['a lossy WebP', bytes('RIFF', le32(30), 'WEBPVP8 ', le32(18), [0x10, 0x02, 0x00, 0x9D, 0x01, 0x2A],
                           le16(1920), le16(1080 | 0x4000)), { width: 1920, height: 1080 }],
    ['a lossless WebP', bytes('RIFF', le32(30), 'WEBPVP8L', le32(10), [0x2F], vp8l(16383, 2), [0, 0, 0, 0, 0]),
     { width: 16383, height: 2 }],
    ['an extended WebP', bytes('RIFF', le32(30), 'WEBPVP8X', le32(10), [0x10, 0, 0, 0], le24(29999),
                               le24(29999)), { width: 30000, height: 30000 }],
    ['text', bytes('not a picture at all, only words'), null],
    ['a PNG cut short', bytes('\x89PNG\r\n\x1a\n', be32(13), 'IHDR', be32(7)), null],
    ['a JPEG whose scan comes before any frame', bytes([0xFF, 0xD8], segment(0xDA, [1, 2, 3]), [0, 0, 0, 0, 0]), null],
    ['a JPEG cut short', bytes([0xFF, 0xD8], segment(0xE0, [1, 2]), [0xFF, 0xC0, 0, 17, 8]), null],
  ];
  for (const [what, file, size] of cases) assert.deepEqual(await pictureSize(file), size, what);
});

test('a picture too large for browsers is named with its size', async () => {
  assert.equal(await openingProblem(pngHeader(30000, 30000)), '30000 × 30000 pixels is too large for the browser to open');
  // At the bound, or of no size: damaged, or not a picture.
  const side = Math.sqrt(kMostBrowserPixels);
  for (const file of [pngHeader(side, side), bytes('notes')])
    assert.equal(await openingProblem(file), 'the browser cannot open this file as a JPEG, PNG or WebP picture');
});
