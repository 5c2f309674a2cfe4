// monocolor for JavaScript: the command's filter as a WebAssembly module, in
// Node.js 18 and later and in browsers. Every pixel and every value a user
// types goes through the module, so the results and the refusals are the
// command's; this file checks types and moves bytes.

const kMaxErrorBytes = 256;
// Rows go through the module's memory in bands of about this many bytes, so
// that a large picture needs no second copy of itself there.
const kBandBytes = 4 << 20;

// The few system calls the module's C library may make, for a message on its
// way to a crash; none of them touches a file.
function systemCalls(memory) {
  const ESPIPE = 70;
  return {
    fd_write(fd, iovs, count, written) {
      const view = new DataView(memory().buffer);
      let total = 0, text = '';
      for (let i = 0; i < count; ++i) {
        const base = view.getUint32(iovs + 8 * i, true), length = view.getUint32(iovs + 8 * i + 4, true);
        text += new TextDecoder().decode(new Uint8Array(memory().buffer, base, length));
        total += length;
      }
      if (text) console.error(text);
      view.setUint32(written, total, true);
      return 0;
    },
    fd_seek() { return ESPIPE; },
    fd_close() { return 0; },
  };
}

const isNode = typeof process === 'object' && process.versions != null && process.versions.node != null;

// The module's bytes, a compiled module, a Response or a URL to fetch; by
// default monocolor.wasm beside this file, read from disk in Node.js and
// fetched in browsers.
async function compiled(source) {
  if (source instanceof WebAssembly.Module) return source;
  if (source instanceof ArrayBuffer || ArrayBuffer.isView(source)) return WebAssembly.compile(source);
  if (source === undefined) {
    const url = new URL('./monocolor.wasm', import.meta.url);
    if (isNode && url.protocol === 'file:') {
      const { readFile } = await import('node:fs/promises');
      return WebAssembly.compile(await readFile(url));
    }
    source = url;
  }
  const response = typeof Response !== 'undefined' && source instanceof Response ? source : await fetch(source);
  if (!response.ok) throw new Error(`monocolor: ${response.url || source}: the filter module could not be loaded (HTTP ${response.status})`);
  return WebAssembly.compile(await response.arrayBuffer());
}

// The filter, ready: load() again for another instance; each has its own
// memory and nothing is shared between them.
export async function load(source) {
  let instance;
  const imports = { wasi_snapshot_preview1: systemCalls(() => instance.exports.memory) };
  instance = await WebAssembly.instantiate(await compiled(source), imports);
  return new Monocolor(instance.exports);
}

const depthOf = (pixels) =>
  pixels instanceof Uint8Array || pixels instanceof Uint8ClampedArray ? 8 : pixels instanceof Uint16Array ? 16 : 0;

export class Monocolor {
  #wasm;

  constructor(exports) { this.#wasm = exports; }

  #bytes() { return new Uint8Array(this.#wasm.memory.buffer); }

  #allocate(size) {
    const at = this.#wasm.allocate(Math.max(size, 1));
    if (at === 0) throw new RangeError('monocolor: not enough memory for the picture');
    return at;
  }

  #text(at) {
    const bytes = this.#bytes();
    let end = at;
    while (bytes[end] !== 0) ++end;
    return new TextDecoder().decode(bytes.subarray(at, end));
  }

  // Calls f(at, length) with text in the module's memory, followed by room
  // for a message (at + length, kMaxErrorBytes bytes).
  #withText(text, f) {
    const encoded = new TextEncoder().encode(text);
    const at = this.#allocate(encoded.length + kMaxErrorBytes + 1);
    try {
      this.#bytes().set(encoded, at);
      this.#bytes()[at + encoded.length] = 0;
      return f(at, encoded.length);
    } finally {
      this.#wasm.release(at);
    }
  }

  // A colour in any form the command takes, as 0xRRGGBB; a number is taken
  // as 0xRRGGBB itself.
  parseColour(colour, name = 'colour') {
    if (typeof colour === 'number') {
      if (!Number.isInteger(colour) || colour < 0 || colour > 0xFFFFFF)
        throw new RangeError(`${name}: ${colour} is not a colour from 0x000000 to 0xFFFFFF`);
      return colour;
    }
    if (typeof colour !== 'string') throw new TypeError(`${name}: a colour is a string such as '#FFE0A0' or a number 0xRRGGBB`);
    let problem = '';
    const rgb = this.#withText(colour, (at, length) => {
      const got = this.#wasm.parse_colour(at, length, at + length, kMaxErrorBytes);
      if (got < 0) problem = this.#text(at + length);
      return got;
    });
    if (rgb < 0) throw new RangeError(`${name}: ${problem}`);
    return rgb;
  }

  // Two colours for black and white, exactly as the command's --bright and
  // --dark recolour.
  twoTone(pixels, width, height, options = {}) {
    const { bright = '#FFFFFF', dark = '#000000', precision = 'double', out } = options;
    return this.#recolour(pixels, width, height, out, precision, (map) => {
      this.#wasm.tone_map_two_tone(map, this.parseColour(bright, 'bright'), this.parseColour(dark, 'dark'));
    });
  }

  // The whole map: stops as --stops takes them ('0:#201040,96:#b03060,255:#ffe0a0',
  // or [[0, '#201040'], [255, 'gold']]), or bright and dark; strength as
  // --strength (0 to 100), interpolate as --interpolate.
  toneMap(pixels, width, height, options = {}) {
    const { stops, bright, dark, strength, interpolate, precision = 'double', out } = options;
    if (stops !== undefined) {
      for (const [name, value] of [['bright', bright], ['dark', dark]])
        if (value !== undefined) throw new TypeError(`monocolor: stops and ${name} cannot both be given`);
    }
    return this.#recolour(pixels, width, height, out, precision, (map) => {
      this.#wasm.tone_map_two_tone(map, this.parseColour(bright ?? '#FFFFFF', 'bright'),
                                   this.parseColour(dark ?? '#000000', 'dark'));
      if (stops !== undefined) this.#setStops(map, stops);
      if (strength !== undefined) {
        if (typeof strength !== 'number' && typeof strength !== 'string')
          throw new TypeError('strength: a percentage is a number from 0 to 100');
        if (this.#withText(String(strength), (at, length) => this.#wasm.tone_map_strength(map, at, length)) < 0)
          throw new RangeError(`strength: '${strength}' is not a percentage from 0 to 100`);
      }
      if (interpolate !== undefined) {
        if (typeof interpolate !== 'string') throw new TypeError('interpolate: a space is a string: srgb, linear, oklab or oklch');
        if (this.#withText(interpolate, (at, length) => this.#wasm.tone_map_space(map, at, length)) < 0)
          throw new RangeError(`interpolate: '${interpolate}' is not srgb, linear, oklab or oklch`);
      }
    });
  }

  #setStops(map, stops) {
    let text = stops;
    if (Array.isArray(stops)) {
      text = stops.map((stop, i) => {
        const [position, colour] = Array.isArray(stop) ? stop : [stop?.position, stop?.colour ?? stop?.color];
        if (typeof position !== 'number' && typeof position !== 'string')
          throw new TypeError(`stops: stop ${i + 1} has no position`);
        const rgb = this.parseColour(colour, `stops: stop ${i + 1}`);
        return `${position}:#${rgb.toString(16).padStart(6, '0')}`;
      }).join(',');
    } else if (typeof stops !== 'string') {
      throw new TypeError("stops: a map is a string such as '0:#201040,255:#ffe0a0' or an array of [position, colour]");
    }
    let problem = '';
    const status = this.#withText(text, (at, length) => {
      const got = this.#wasm.tone_map_stops(map, at, length, at + length, kMaxErrorBytes);
      if (got < 0) problem = this.#text(at + length);
      return got;
    });
    if (status < 0) throw new RangeError(`stops: ${problem}`);
  }

  #recolour(pixels, width, height, out, precision, setUp) {
    const depth = depthOf(pixels);
    if (depth === 0) throw new TypeError('pixels: not a Uint8Array, Uint8ClampedArray or Uint16Array of RGBA pixels');
    for (const [name, value] of [['width', width], ['height', height]]) {
      if (typeof value !== 'number') throw new TypeError(`${name}: not a number`);
      if (!Number.isInteger(value) || value < 1 || value > 0x7FFFFFFF) throw new RangeError(`${name}: ${value} is not a whole number of pixels, at least 1`);
    }
    if (pixels.length !== width * height * 4)
      throw new RangeError(`pixels: ${pixels.length} values are not ${width} x ${height} RGBA pixels (${width * height * 4})`);
    if (out !== undefined && (out.constructor !== pixels.constructor || out.length !== pixels.length))
      throw new TypeError(`out: not a ${pixels.constructor.name} of ${pixels.length} values, as pixels are`);
    if (typeof precision !== 'string') throw new TypeError('precision: a name: single, double or extended');
    const precisionNumber = this.#withText(precision, (at, length) => this.#wasm.precision_of_name(at, length));
    if (precisionNumber < 0) throw new RangeError(`precision: '${precision}' is not single, double or extended`);

    const map = this.#wasm.tone_map_new();
    if (map === 0) throw new RangeError('monocolor: not enough memory for the map');
    try {
      setUp(map);
      const result = out ?? new pixels.constructor(pixels.length);
      const source = new Uint8Array(pixels.buffer, pixels.byteOffset, pixels.byteLength);
      const target = new Uint8Array(result.buffer, result.byteOffset, result.byteLength);
      const rowBytes = width * 4 * (depth / 8);
      const bandRows = Math.max(1, Math.min(height, Math.floor(kBandBytes / rowBytes)));
      const at = this.#allocate(bandRows * rowBytes);
      try {
        for (let y = 0; y < height; y += bandRows) {
          const rows = Math.min(bandRows, height - y);
          const begin = y * rowBytes, end = (y + rows) * rowBytes;
          this.#bytes().set(source.subarray(begin, end), at);
          const problem = this.#wasm.tone_map_apply(map, at, width, rows, depth, precisionNumber, 0);
          if (problem !== 0) throw new RangeError(`monocolor: ${this.#text(problem)}`);  // the first band: nothing written
          target.set(this.#bytes().subarray(at, at + end - begin), begin);
        }
      } finally {
        this.#wasm.release(at);
      }
      return result;
    } finally {
      this.#wasm.release(map);
    }
  }
}
