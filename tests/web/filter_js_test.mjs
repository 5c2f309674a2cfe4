// web/monocolor.js under Node.js: what the page's code adds to the module.
// A picture of several bands must come out as one call of the module over
// the whole picture makes it; refusals must leave the pixels alone; the
// names and maps the page makes are the command's; a --stops text is read as
// the command reads it; the page's PNG holds the pixels it was given; a
// picture's size is read from its header as each format writes it.
//   node filter_js_test.mjs MODULE.wasm
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';

import { inflateSync } from 'node:zlib';

import { encodePng, kMostBrowserPixels, loadFilter, openingProblem, pictureSize, resultName, toneMapOf,
         ToneMapText } from '../../web/monocolor.js';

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
  // A stop's colour may have an alpha; --bright's may not.
  const stops = [
    ['#FFE0A080', { rgb: 0xFFE0A0, alpha: 0x80 }],
    ['#f008', { rgb: 0xFF0000, alpha: 0x88 }],
    ['rgb(32 16 64 / 25%)', { rgb: 0x201040, alpha: 64 }],
    ['transparent', { rgb: 0, alpha: 0 }],
    ['gold', { rgb: 0xFFD700, alpha: 255 }],
  ];
  for (const [text, expected] of stops) {
    assert.deepEqual(filter.parseColour(text, { alpha: true }), expected, text);
    assert.match(filter.parseColour(text).error ?? 'taken', text === 'gold' ? /taken/ : /it has an alpha, which only the colour stops of a map take/, text);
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

test('the command\'s options are the map the command makes, refused in its words', () => {
  // The two colours as stops give what the map of the two colours gives.
  const pixels = picture(300, 9), expected = pixels.slice();
  filter.toneMap(expected, 300, 9, toneMapOf({ bright: 0xFFE0A0, dark: 0x201040, blackPoint: 20 }));
  const map = new ToneMapText(filter, { stops: '20:#201040,100%:#ffe0a0' });
  filter.toneMap(pixels, 300, 9, map);
  map.release();
  assert.ok(Buffer.from(pixels).equals(Buffer.from(expected)));
  const refused = [
    [{ stops: '10:#000,5:#fff' }, 'stops: the positions must not go down (10 then 5)'],
    [{ stops: '0:#000,255:#fff', interpolate: 'hsv' }, "interpolate: 'hsv' is not srgb, linear, oklab or oklch"],
    [{ stops: '0:#000,255:#fff', strength: '101' }, "strength: '101' is not a percentage from 0 to 100"],
    [{ stops: '0:#000,255:#fff', bright: 'gold' }, 'stops and bright cannot both be given'],
    [{ quality: '90' }, '--quality is no option of the pixels'],
  ];
  for (const [look, reason] of refused) assert.throws(() => new ToneMapText(filter, look), { message: reason });
});

test('the palette lists each of the map\'s colours once, from luminance 0 up', () => {
  const map = new ToneMapText(filter, { stops: '0:#000000,100:#ff0000,100:#0000ff,255:#0000ff' });
  const { table, palette } = map.colours();
  map.release();
  assert.deepEqual([...table.subarray(0, 3)], [0, 0, 0]);
  assert.deepEqual([...table.subarray(3 * 100, 3 * 101)], [0, 0, 255]);
  assert.equal(palette.length / 3, 101);  // 0 to 99 red rising, then blue
  assert.deepEqual([...palette.subarray(3 * 100)], [0, 0, 255]);
});

test('the map\'s alpha of each luminance, mixed premultiplied', () => {
  const map = new ToneMapText(filter, { stops: '0:#ff000000,255:#0000ff' });
  const { table, alphas } = map.colours();
  map.release();
  assert.deepEqual([alphas[0], alphas[255]], [0, 255]);
  assert.ok(alphas[128] > 120 && alphas[128] < 136, String(alphas[128]));
  // Premultiplied: a transparent stop's colour adds nothing; the blue holds.
  assert.deepEqual([...table.subarray(3 * 128, 3 * 129)], [0, 0, 255]);
  const opaque = new ToneMapText(filter, { stops: '0:navy,255:gold' });
  assert.ok(opaque.colours().alphas.every((a) => a === 255));
  opaque.release();
});

// The RGBA pixels of a PNG of 8-bit RGB, RGBA or palette, all filters undone.
function decodePng(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset);
  let at = 8, width, height, type, palette, idat = [];
  while (at < bytes.length) {
    const length = view.getUint32(at), kind = String.fromCharCode(...bytes.subarray(at + 4, at + 8));
    const data = bytes.subarray(at + 8, at + 8 + length);
    if (kind === 'IHDR') [width, height, type] = [view.getUint32(at + 8), view.getUint32(at + 12), data[9]];
    if (kind === 'PLTE') palette = data;
    if (kind === 'IDAT') idat.push(data);
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const bpp = { 2: 3, 3: 1, 6: 4 }[type], n = width * bpp;
  const rows = new Uint8Array(n * height), out = new Uint8Array(width * height * 4);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (n + 1)];
    for (let i = 0; i < n; ++i) {
      const a = i >= bpp ? rows[y * n + i - bpp] : 0, b = y > 0 ? rows[(y - 1) * n + i] : 0;
      const c = i >= bpp && y > 0 ? rows[(y - 1) * n + i - bpp] : 0;
      const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
      const predicted = [0, a, b, (a + b) >> 1, pa <= pb && pa <= pc ? a : pb <= pc ? b : c][filter];
      rows[y * n + i] = (raw[y * (n + 1) + 1 + i] + predicted) & 255;
    }
  }
  for (let i = 0; i < width * height; ++i) {
    const px = type === 3 ? palette.subarray(3 * rows[i], 3 * rows[i] + 3) : rows.subarray(i * bpp, i * bpp + bpp);
    out.set([px[0], px[1], px[2], bpp === 4 ? px[3] : 255], 4 * i);
  }
  return { width, height, type, pixels: out };
}

test('the page\'s PNG holds the pixels it is given, in palette, RGB or RGBA', async () => {
  const width = 123, height = 45;
  const opaque = picture(width, height);
  for (let i = 3; i < opaque.length; i += 4) opaque[i] = 255;
  const cases = [
    // A photograph's smooth shades deflate best filtered; a hard-edged map's
    // few colours best as they are: both ways must hold the pixels.
    ['the map\'s colours', '0:#201040,96:#b03060,255:#ffe0a0', 100, opaque, 3],
    ['two colours with a hard edge', '0:navy,128:navy,128:gold,255:gold', 100, opaque, 3],
    ['part strength', '0:#201040,255:#ffe0a0', 60, opaque, 2],
    ['pixels not opaque', '0:#201040,255:#ffe0a0', 100, picture(width, height), 6],
  ];
  for (const [what, stops, strength, source, type] of cases) {
    const pixels = source.slice();
    const map = new ToneMapText(filter, { stops, strength: String(strength) });
    filter.toneMap(pixels, width, height, map);
    const { palette } = map.colours();
    map.release();
    const png = new Uint8Array(await (await encodePng(filter, pixels, width, height, palette)).arrayBuffer());
    const decoded = decodePng(png);
    assert.deepEqual([decoded.width, decoded.height, decoded.type], [width, height, type], what);
    assert.ok(Buffer.from(decoded.pixels).equals(Buffer.from(pixels)), what);
  }
});

test('a PNG the module has no room for is refused with the picture\'s size', async () => {
  const full = Object.create(filter, { wasm: { value: { ...filter.wasm, allocate: () => 0 } } });
  await assert.rejects(encodePng(full, new Uint8Array(4 * 6 * 5), 6, 5),
                       { message: '6 × 5 pixels is too large for the browser\'s memory as a PNG (JPEG and WebP need less)' });
});

test('a map that dithers or equalizes goes over a picture of several bands as one call', () => {
  const width = 1000, height = 2500;  // three bands of 4 MB
  for (const options of [{ stops: '0:#201040,255:#ffe0a0', dither: 'true' },
                         { stops: '0:#201040,96:#b03060,255:#ffe0a0', equalize: 'true' }]) {
    const pixels = picture(width, height), expected = pixels.slice();
    const map = new ToneMapText(filter, options);
    const at = filter.allocate(expected.length);
    try {
      filter.bytes().set(expected, at);
      assert.equal(filter.wasm.tone_map_apply(map.at, at, width, height, 8, map.precision, 0), 0);
      expected.set(filter.bytes().subarray(at, at + expected.length));
    } finally {
      filter.wasm.release(at);
    }
    filter.toneMap(pixels, width, height, map);
    map.release();
    assert.ok(Buffer.from(pixels).equals(Buffer.from(expected)), JSON.stringify(options));
  }
});

test('the presets and the map parser the page reads', () => {
  const presets = filter.presets();
  assert.ok(presets.length > 0);
  for (const { name, map } of presets) assert.ok(filter.parseMap(map).stops.length > 0, name);
  assert.deepEqual(filter.parseMap('0:navy,30%,100%:gold'), {
    stops: [{ at: 0, rgb: 0x000080, alpha: 255, hint: 76.5 }, { at: 255, rgb: 0xFFD700, alpha: 255, hint: null }],
    space: null });
  assert.deepEqual(filter.parseMap('linear-gradient(#20104080, rgb(255 224 160 / 0.25) 60%, transparent)').stops.map(
    (s) => [s.rgb, s.alpha]), [[0x201040, 0x80], [0xFFE0A0, 64], [0, 0]]);
  assert.deepEqual(filter.parseMap('linear-gradient(in oklab, #000, #fff)').space, 'oklab');
  assert.match(filter.parseMap('10:#000,5:#fff').error, /the positions must not go down \(10 then 5\)/);
});
