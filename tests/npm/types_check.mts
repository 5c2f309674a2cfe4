// The package's types as an ES module's user meets them: tsc --noEmit must
// pass this file, each @ts-expect-error standing for a use the types refuse.
import { load, type Monocolor, type ToneMapOptions } from 'monocolor';

const m: Monocolor = await load();
const rgba = new Uint8ClampedArray(4 * 4 * 4);
const same: Uint8ClampedArray = m.twoTone(rgba, 4, 4, { bright: '#FFE0A0', dark: 0x201040, precision: 'single' });
const wide: Uint16Array = m.toneMap(new Uint16Array(16), 2, 2, { stops: [[0, 'navy'], { position: '100%', colour: 'gold' }] });
const options: ToneMapOptions<Uint8Array> = { stops: '0:#201040,255:#ffe0a0', strength: 60, interpolate: 'oklch', out: new Uint8Array(64) };
m.toneMap(new Uint8Array(64), 4, 4, options);
await load(new Uint8Array(0));
await load(new URL('https://example.invalid/monocolor.wasm'));

// @ts-expect-error: a Float32Array holds no pixels the filter takes
m.twoTone(new Float32Array(4), 1, 1);
// @ts-expect-error: no such space
m.toneMap(rgba, 4, 4, { interpolate: 'hsv' });
// @ts-expect-error: out is of the pixels' own type
m.twoTone(new Uint8Array(4), 1, 1, { out: new Uint16Array(4) });
m.toneMap(rgba, 4, 4, { mid: 'red', midPoint: '40%', blackPoint: 20, whitePoint: 230 });
// @ts-expect-error: twoTone takes no strength
m.twoTone(rgba, 4, 4, { strength: 50 });
// @ts-expect-error: no such option
m.toneMap(rgba, 4, 4, { colourSpace: 'image' });
const keys: string[] = m.options.map((row) => row.key);
// @ts-expect-error: no such precision
m.twoTone(rgba, 4, 4, { precision: 'quad' });

export { same, wide, keys };
