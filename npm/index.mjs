// monocolor for JavaScript: the command's filter as a WebAssembly module, in
// Node.js 18 and later and in browsers. Every pixel and every value a user
// types goes through the module, so the results and the refusals are the
// command's; the options are the pixels' rows of its option table, each by
// its Python keyword in camelCase (mid_point: midPoint). This file checks
// types and moves bytes.

import { systemCalls } from './wasi_calls.js';

const kMaxErrorBytes = 256;
// Rows go through the module's memory in bands of about this many bytes, so
// that a large picture needs no second copy of itself there.
const kBandBytes = 4 << 20;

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

// mid_point to midPoint.
const camel = (keyword) => keyword.replace(/_([a-z])/g, (_, letter) => letter.toUpperCase());

// The options twoTone takes; toneMap takes every row of the pixels' but
// --colour-space, which turns colours into a picture's ICC profile: the
// pixels here have none.
const kTwoToneKeys = ['bright', 'dark', 'precision'];
const kNotHere = ['--colour-space'];

export class Monocolor {
  #wasm;
  #rows;  // key: the table's row

  constructor(exports) {
    this.#wasm = exports;
    // The module's JSON of the table's pixel rows: its length first, then
    // the text into room for it.
    const length = exports.options_json(0, 0);
    const at = this.#allocate(length + 1);
    let table;
    try {
      exports.options_json(at, length + 1);
      table = JSON.parse(this.#text(at));
    } finally {
      exports.release(at);
    }
    this.#rows = new Map();
    for (const row of table)
      if (row.scope === 'pixels' && !kNotHere.includes(row.name)) this.#rows.set(camel(row.keyword), { ...row, key: camel(row.keyword) });
    this.options = Object.freeze([...this.#rows.values()].map((row) => Object.freeze({ ...row })));
  }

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

  // The module's words with the options named as here (midPoint, not mid_point).
  #words(message) {
    for (const row of this.#rows.values())
      if (row.keyword !== row.key) message = message.replaceAll(row.keyword, row.key);
    return message;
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
    const encoded = new TextEncoder().encode(colour);
    const at = this.#allocate(encoded.length + kMaxErrorBytes + 1);
    try {
      this.#bytes().set(encoded, at);
      const error = at + encoded.length;
      this.#bytes()[error] = 0;
      const rgb = this.#wasm.parse_colour(at, encoded.length, error, kMaxErrorBytes);
      if (rgb < 0) throw new RangeError(`${name}: ${this.#text(error)}`);
      return rgb;
    } finally {
      this.#wasm.release(at);
    }
  }

  // Two colours for black and white, exactly as the command's --bright and
  // --dark recolour: bright, dark, precision.
  twoTone(pixels, width, height, options = {}) {
    return this.#recolour('twoTone', kTwoToneKeys, pixels, width, height, options);
  }

  // The whole map: every option of the table's pixel rows (this.options),
  // as the command's --stops, --mid, --strength, --interpolate... take them.
  toneMap(pixels, width, height, options = {}) {
    return this.#recolour('toneMap', [...this.#rows.keys()], pixels, width, height, options);
  }

  // The text the module reads of an option's value.
  #valueText(row, value) {
    if (row.type === 'COLOUR') return `#${this.parseColour(value, row.key).toString(16).padStart(6, '0')}`;
    if (row.key === 'stops' && Array.isArray(value)) {
      return value.map((stop, i) => {
        const [position, colour] = Array.isArray(stop) ? stop : [stop?.position, stop?.colour ?? stop?.color];
        if (typeof position !== 'number' && typeof position !== 'string')
          throw new TypeError(`stops: stop ${i + 1} has no position`);
        return `${position}:#${this.parseColour(colour, `stops: stop ${i + 1}`).toString(16).padStart(6, '0')}`;
      }).join(',');
    }
    if (row.type === '') {  // a flag: given as true, or as not given
      if (typeof value !== 'boolean') throw new TypeError(`${row.key}: takes true or false`);
      return String(value);
    }
    if (typeof value === 'string') return value;
    if (typeof value === 'number' && row.type !== '' && row.values.length === 0) return String(value);
    const takes = row.values.length > 0 ? row.values.map((v) => `'${v}'`).join(', ') : row.type === 'MAP' ? 'a string or an array of stops' : 'a number or a string';
    throw new TypeError(`${row.key}: takes ${takes}`);
  }

  #recolour(method, keys, pixels, width, height, options) {
    const row = (key) => this.#rows.get(key);
    const depth = depthOf(pixels);
    if (depth === 0) throw new TypeError('pixels: not a Uint8Array, Uint8ClampedArray or Uint16Array of RGBA pixels');
    for (const [name, value] of [['width', width], ['height', height]]) {
      if (typeof value !== 'number') throw new TypeError(`${name}: not a number`);
      if (!Number.isInteger(value) || value < 1 || value > 0x7FFFFFFF) throw new RangeError(`${name}: ${value} is not a whole number of pixels, at least 1`);
    }
    if (pixels.length !== width * height * 4)
      throw new RangeError(`pixels: ${pixels.length} values are not ${width} x ${height} RGBA pixels (${width * height * 4})`);
    if (options === null || typeof options !== 'object') throw new TypeError(`${method}: the options are an object`);
    const { out, ...values } = options;
    if (out !== undefined && (out.constructor !== pixels.constructor || out.length !== pixels.length))
      throw new TypeError(`out: not a ${pixels.constructor.name} of ${pixels.length} values, as pixels are`);
    const texts = [];
    for (const [key, value] of Object.entries(values)) {
      if (!keys.includes(key)) throw new TypeError(`${method}: no option ${key}; it takes ${keys.join(', ')} and out`);
      if (value !== undefined) texts.push([row(key).name, this.#valueText(row(key), value)]);
    }

    // Entries of four words (name, its length, text, its length), then the
    // names and texts, the precision and room for a problem.
    const encoder = new TextEncoder();
    const encoded = texts.flat().map((text) => encoder.encode(text));
    const size = 16 * texts.length + encoded.reduce((sum, bytes) => sum + bytes.length, 0);
    const precisionAt = (size + 3) & ~3;  // aligned for its int32
    let map = 0, at = 0, band = 0;
    try {
      map = this.#wasm.tone_map_new();
      if (map === 0) throw new RangeError('monocolor: not enough memory for the map');
      at = this.#allocate(precisionAt + 4 + kMaxErrorBytes + 1);
      const view = new DataView(this.#wasm.memory.buffer);
      let text = at + 16 * texts.length;
      encoded.forEach((bytes, i) => {
        view.setUint32(at + 8 * i, text, true);
        view.setUint32(at + 8 * i + 4, bytes.length, true);
        this.#bytes().set(bytes, text);
        text += bytes.length;
      });
      const precision = at + precisionAt, error = precision + 4;
      this.#bytes()[error] = 0;
      if (this.#wasm.tone_map_of_options(map, precision, at, texts.length, error, kMaxErrorBytes) < 0)
        throw new RangeError(this.#words(this.#text(error)));
      const precisionNumber = new DataView(this.#wasm.memory.buffer).getInt32(precision, true);

      const result = out ?? new pixels.constructor(pixels.length);
      const source = new Uint8Array(pixels.buffer, pixels.byteOffset, pixels.byteLength);
      const target = new Uint8Array(result.buffer, result.byteOffset, result.byteLength);
      const rowBytes = width * 4 * (depth / 8);
      const bandRows = Math.max(1, Math.min(height, Math.floor(kBandBytes / rowBytes)));
      band = this.#allocate(bandRows * rowBytes);
      for (let y = 0; y < height; y += bandRows) {
        const rows = Math.min(bandRows, height - y);
        const begin = y * rowBytes, end = (y + rows) * rowBytes;
        this.#bytes().set(source.subarray(begin, end), band);
        const problem = this.#wasm.tone_map_apply(map, band, width, rows, depth, precisionNumber, 0);
        if (problem !== 0) throw new RangeError(`monocolor: ${this.#text(problem)}`);  // the first band: nothing written
        target.set(this.#bytes().subarray(band, band + end - begin), begin);
      }
      return result;
    } finally {
      for (const block of [band, at, map]) if (block !== 0) this.#wasm.release(block);
    }
  }
}
