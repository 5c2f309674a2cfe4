// The module's presets and map parser under Node.js: the page and the npm
// package read the one table of presets, and a map in either form the
// command takes parses to the same stops.
//   node presets_test.mjs MODULE.wasm
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';

import { loadFilter } from '../../web/monocolor.js';

const filter = await loadFilter(readFileSync(process.argv[2]));
const wasm = filter.wasm;

function text(at, bytes) {
  const all = filter.bytes().subarray(at, at + bytes);
  return new TextDecoder().decode(all.subarray(0, all.indexOf(0)));
}

// parse_map of text: { stops: [[position, rgb, hint], ...], space } or { error }.
function parseMap(source) {
  const encoded = new TextEncoder().encode(source);
  const at = wasm.allocate(encoded.length + 1), stops = wasm.allocate(12 * 256);
  const space = wasm.allocate(4), error = wasm.allocate(256);
  try {
    filter.bytes().set(encoded, at);
    const count = wasm.parse_map(at, encoded.length, stops, space, error, 256);
    if (count < 0) return { error: text(error, 256) };
    const triples = new Uint32Array(wasm.memory.buffer, stops, 3 * count);
    const list = [];
    for (let i = 0; i < count; ++i) list.push([triples[3 * i], triples[3 * i + 1], triples[3 * i + 2]]);
    return { stops: list, space: new Int32Array(wasm.memory.buffer, space, 1)[0] };
  } finally {
    for (const block of [at, stops, space, error]) wasm.release(block);
  }
}

test('the presets come as JSON, each a map the parser takes', () => {
  const need = wasm.presets_json(0, 0) + 1;
  const at = wasm.allocate(need);
  let presets;
  try {
    assert.equal(wasm.presets_json(at, need), need - 1);
    presets = JSON.parse(text(at, need));
  } finally {
    wasm.release(at);
  }
  assert.ok(presets.length >= 12);
  assert.deepEqual(presets[0], { name: 'sepia', map: '0:#1e1209,128:#8a6542,255:#f6ead2',
                                 about: 'warm brown toning of an old print' });
  for (const preset of presets) assert.ok(parseMap(preset.map).stops, preset.name);
  assert.equal(parseMap(presets.find((p) => p.name === 'sunset').map).space, 2);
});

test('a CSS gradient parses to the stops of its --stops form', () => {
  assert.deepEqual(parseMap('linear-gradient(in oklch, #201040, #b03060 37.5%, 60%, #ffe0a0)'),
                   { stops: [[0, 0x201040, 0], [95625000, 0xb03060, 153000000], [255000000, 0xffe0a0, 0]],
                     space: 3 });
  assert.deepEqual(parseMap('0:#201040,37.5%:#b03060,60%,255:#ffe0a0').stops,
                   [[0, 0x201040, 0], [95625000, 0xb03060, 153000000], [255000000, 0xffe0a0, 0]]);
  assert.equal(parseMap('linear-gradient(red)').error,
               'a gradient needs at least two colour stops (a colour with two positions is two)');
});
