// The package's types as CommonJS code meets them through require().
import monocolor = require('monocolor');

async function recolour(rgba: Uint8Array): Promise<Uint8Array> {
  const m: monocolor.Monocolor = await monocolor.load();
  // @ts-expect-error: a colour is text or a number
  m.twoTone(rgba, 1, 1, { dark: [0, 0, 0] });
  return m.toneMap(rgba, 1, 1, { stops: '0:navy,255:gold' });
}

export = recolour;
