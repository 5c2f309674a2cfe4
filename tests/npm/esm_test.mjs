// The npm package as an ES module, installed from its packed file into an
// app of its own (tests/npm/run.sh): its pixels must be the command's, for
// 8 and 16 bits, through several bands, into a new array or out; values it
// refuses throw the command's words.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { test } from 'node:test';

import { load } from 'monocolor';

import { commandPixels, picture } from './png.mjs';

const m = await load();
const same = (a, b) => Buffer.from(a.buffer, a.byteOffset, a.byteLength).equals(Buffer.from(b.buffer, b.byteOffset, b.byteLength));

// [what, method, options, the command's arguments]
const cases = [
  ['the default two tones', 'twoTone', {}, []],
  ['two colours, single precision', 'twoTone', { bright: '#FFE0A0', dark: 'rgb(32 16 64)', precision: 'single' },
   ['--bright', '#FFE0A0', '--dark', 'rgb(32 16 64)', '--precision', 'single']],
  ['colours as numbers', 'twoTone', { bright: 0xF4E1C1, dark: 0x3B2412, precision: 'extended' },
   ['--bright', 'F4E1C1', '--dark', '3B2412', '--precision', 'extended']],
  ['stops with a hint, oklch, at 60%', 'toneMap',
   { stops: '0:#201040,30%,96:#b03060,255:#ffe0a0', strength: 60, interpolate: 'oklch' },
   ['--stops', '0:#201040,30%,96:#b03060,255:#ffe0a0', '--strength', '60', '--interpolate', 'oklch']],
  ['stops as an array, linear light', 'toneMap',
   { stops: [[0, 'navy'], [95.625, '255,224,160'], { position: '100%', colour: 'gold' }], interpolate: 'linear' },
   ['--stops', '0:navy,95.625:rgb(255,224,160),100%:gold', '--interpolate', 'linear']],
  ['two colours at a strength', 'toneMap', { bright: 'gold', dark: 'teal', strength: '35%' },
   ['--bright', 'gold', '--dark', 'teal', '--strength', '35%']],
  ['a mid colour placed, end points moved', 'toneMap',
   { bright: '#FFE0A0', dark: 0x201040, mid: 'hsl(350 55% 51%)', midPoint: '40%', blackPoint: 20, whitePoint: 230,
     precision: 'single' },
   ['--bright', '#FFE0A0', '--dark', '201040', '--mid', 'hsl(350 55% 51%)', '--mid-point', '40%',
    '--black-point', '20', '--white-point', '230', '--precision', 'single']],
];

test('pixels are the command\'s, at 8 and 16 bits', () => {
  for (const depth of [8, 16]) {
    const pixels = picture(61, 23, depth), before = pixels.slice();
    for (const [what, method, options, args] of cases) {
      const got = m[method](pixels, 61, 23, options);
      assert.equal(got.constructor, pixels.constructor, what);
      assert.ok(same(got, commandPixels(pixels, 61, 23, args)), `${what}, ${depth} bits`);
    }
    assert.deepEqual(pixels, before, 'the input is left alone');
  }
});

test('a picture of several bands, into out or in place, is the command\'s', () => {
  // 1100 x 1000 RGBA of 8 bits is 4.4 MB: two bands of the module's memory.
  const width = 1100, height = 1000, pixels = picture(width, height);
  const expected = commandPixels(pixels, width, height, ['--dark', '#201040', '--bright', '#FFE0A0']);
  const out = new Uint8Array(pixels.length);
  assert.equal(m.twoTone(pixels, width, height, { dark: '#201040', bright: '#FFE0A0', out }), out);
  assert.ok(same(out, expected));
  const clamped = new Uint8ClampedArray(pixels);
  assert.equal(m.twoTone(clamped, width, height, { dark: '#201040', bright: '#FFE0A0', out: clamped }), clamped);
  assert.ok(same(clamped, expected));
});

test('a view into a larger buffer reads and writes its own bytes alone', () => {
  const whole = picture(8, 3), view = whole.subarray(8 * 4, 8 * 4 * 2);
  const got = m.twoTone(view, 8, 1, { dark: 'navy' });
  assert.ok(same(got, commandPixels(view.slice(), 8, 1, ['--dark', 'navy'])));
});

test('values it refuses throw the command\'s words and write nothing', () => {
  const pixels = picture(4, 4);
  const cases = [
    ['a colour past 255', 'twoTone', { bright: '300,0,0' }, RangeError, 'bright: 300 is above 255'],
    ['no such colour', 'twoTone', { dark: 'nosuchcolour' }, RangeError, /^dark: /],
    ['a colour of another type', 'twoTone', { dark: [0, 0, 0] }, TypeError, /^dark: a colour is a string/],
    ['stops going down', 'toneMap', { stops: '0:red,5:blue,2:green' }, RangeError,
     'stops: the positions must not go down (5 then 2)'],
    ['stops and bright', 'toneMap', { stops: '0:red,255:blue', bright: 'gold' }, RangeError,
     'stops and bright cannot both be given'],
    ['a mid point without its colour', 'toneMap', { midPoint: 40 }, RangeError,
     'midPoint places mid, which is not given'],
    ['an end point past the next stop', 'toneMap', { mid: 'red', blackPoint: 200 }, RangeError,
     'the end points must keep the stops in order (200 then 128)'],
    ['a mid point past 255', 'toneMap', { mid: 'red', midPoint: 300 }, RangeError,
     "midPoint: '300' is not a position from 0 to 255 (or 0% to 100%)"],
    ['an option twoTone does not take', 'twoTone', { strength: 50 }, TypeError,
     'twoTone: no option strength; it takes bright, dark, precision and out'],
    ['no such option', 'toneMap', { colourSpace: 'image' }, TypeError, /^toneMap: no option colourSpace; it takes bright, /],
    ['a space by number', 'toneMap', { interpolate: 2 }, TypeError, "interpolate: takes 'srgb', 'linear', 'oklab', 'oklch'"],
    ['a strength past 100', 'toneMap', { strength: 120 }, RangeError,
     "strength: '120' is not a percentage from 0 to 100"],
    ['no such space', 'toneMap', { interpolate: 'hsv' }, RangeError,
     "interpolate: 'hsv' is not srgb, linear, oklab or oklch"],
    ['no such precision', 'twoTone', { precision: 'quad' }, RangeError,
     "precision: 'quad' is not single, double or extended"],
  ];
  for (const [what, method, options, type, message] of cases) {
    const out = new Uint8Array(pixels.length);
    assert.throws(() => m[method](pixels, 4, 4, { ...options, out }), { name: type.name, message }, what);
    assert.ok(out.every((v) => v === 0), what);
  }
});

test('pixels that are not width x height RGBA are refused', () => {
  const cases = [
    ['an array of numbers', [0, 0, 0, 0], 1, 1, TypeError, /^pixels: not a Uint8Array/],
    ['floats', new Float32Array(4), 1, 1, TypeError, /^pixels: not a Uint8Array/],
    ['too few values', new Uint8Array(15), 2, 2, RangeError, 'pixels: 15 values are not 2 x 2 RGBA pixels (16)'],
    ['no width', new Uint8Array(4), 0, 1, RangeError, /^width: 0 is not a whole number/],
    ['a fraction of a row', new Uint8Array(4), 1, 0.5, RangeError, /^height: 0.5 is not a whole number/],
    ['a width as text', new Uint8Array(4), '1', 1, TypeError, 'width: not a number'],
  ];
  for (const [what, pixels, width, height, type, message] of cases)
    assert.throws(() => m.twoTone(pixels, width, height), { name: type.name, message }, what);
  assert.throws(() => m.twoTone(new Uint8Array(4), 1, 1, { out: new Uint16Array(4) }), TypeError, 'out of another type');
});

test('each load is an instance of its own', async () => {
  const other = await load();
  assert.notEqual(other, m);
  assert.equal(other.parseColour('midnightblue'), 0x191970);
});

test('the module loads from its bytes, a Response, or a URL fetched as browsers do', async () => {
  const bytes = readFileSync(createRequire(import.meta.url).resolve('monocolor/monocolor.wasm'));
  const server = createServer((request, response) => {
    if (request.url !== '/monocolor.wasm') return response.writeHead(404).end();
    response.writeHead(200, { 'content-type': 'application/wasm' }).end(bytes);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  try {
    const base = `http://127.0.0.1:${server.address().port}`;
    for (const source of [bytes, new Response(bytes), `${base}/monocolor.wasm`, new URL('/monocolor.wasm', base)])
      assert.equal((await load(source)).parseColour('navy'), 0x000080, source.constructor.name);
    await assert.rejects(load(`${base}/elsewhere.wasm`), /the filter module could not be loaded \(HTTP 404\)/);
  } finally {
    server.close();
  }
});

test('toneMap takes every row of the pixels\' in the option table, as its types say', () => {
  const types = readFileSync(createRequire(import.meta.url).resolve('monocolor').replace(/index\.cjs$/, 'index.d.ts'), 'utf8');
  const names = m.options.map((row) => row.name);
  for (const name of ['--bright', '--dark', '--mid', '--mid-point', '--stops', '--interpolate', '--black-point',
                      '--white-point', '--strength', '--precision'])
    assert.ok(names.includes(name), `${name} is a row of the table here`);
  const pixels = picture(5, 3);
  for (const row of m.options) {
    // A value each row takes, with what it needs beside it.
    const value = row.values[row.values.length - 1] ?? { '': true, COLOUR: 'navy', MAP: '0:navy,255:gold' }[row.type] ??
      row.least ?? (row.default || 'nothing to give');
    const options = { [row.key]: value, ...(row.key === 'midPoint' ? { mid: 'red' } : {}) };
    assert.equal(m.toneMap(pixels, 5, 3, options).length, pixels.length, row.key);
    assert.match(types, new RegExp(`\\n  ${row.key}\\?: `), `index.d.ts has ${row.key}`);
  }
});
