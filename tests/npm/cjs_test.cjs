// The npm package through require(), as CommonJS code has it: the same
// filter, the command's pixels.
const assert = require('node:assert/strict');
const { test } = require('node:test');

const monocolor = require('monocolor');

test('require(\'monocolor\').load() gives the command\'s pixels', async () => {
  const { commandPixels, picture } = await import('./png.mjs');
  const m = await monocolor.load();
  const pixels = picture(13, 9);
  const got = m.toneMap(pixels, 13, 9, { stops: '0:#201040,96:#b03060,255:#ffe0a0', interpolate: 'oklab' });
  const expected = commandPixels(pixels, 13, 9, ['--stops', '0:#201040,96:#b03060,255:#ffe0a0', '--interpolate', 'oklab']);
  assert.ok(Buffer.from(got).equals(Buffer.from(expected)));
});
