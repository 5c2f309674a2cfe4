// The filter's WebAssembly module, for the page, its worker and Node.js. Every
// pixel goes through the module: JavaScript here only moves bytes.

import { systemCalls } from './wasi_calls.js';

const kMaxErrorBytes = 256;
// Rows go through the module's memory in bands of about this many bytes, so
// that a large picture needs no second copy of itself there.
const kBandBytes = 4 << 20;

export const Precision = { single: 0, double: 1, extended: 2 };

export async function loadFilter(source) {
  let instance;
  const imports = { wasi_snapshot_preview1: systemCalls(() => instance.exports.memory) };
  if (source instanceof ArrayBuffer || ArrayBuffer.isView(source)) {
    instance = (await WebAssembly.instantiate(source, imports)).instance;
  } else {
    const response = await fetch(source);
    if (!response.ok) throw new Error(`the filter module could not be loaded (${response.status})`);
    instance = (await WebAssembly.instantiate(await response.arrayBuffer(), imports)).instance;
  }
  return new Filter(instance.exports);
}

export class Filter {
  constructor(exports) { this.wasm = exports; }

  bytes() { return new Uint8Array(this.wasm.memory.buffer); }

  allocate(size) {
    const at = this.wasm.allocate(size);
    if (at === 0) throw new Error('not enough memory for the picture');
    return at;
  }

  text(at) {
    const bytes = this.bytes();
    let end = at;
    while (bytes[end] !== 0) ++end;
    return new TextDecoder().decode(bytes.subarray(at, end));
  }

  // {rgb: 0xRRGGBB} or {error: why not}, for any text the command takes.
  // With alpha, a colour stop's forms with an alpha are taken too
  // (#RRGGBBAA, rgb(R G B / A), transparent) and give {rgb, alpha: 0 to 255};
  // without, they are refused as --bright refuses them.
  parseColour(text, { alpha = false } = {}) {
    const encoded = new TextEncoder().encode(text);
    const at = this.allocate(encoded.length + kMaxErrorBytes + 2);
    try {
      this.bytes().set(encoded, at);
      const error = at + encoded.length, opacity = error + kMaxErrorBytes + 1;
      this.bytes()[error] = 0;
      const rgb = this.wasm.parse_colour(at, encoded.length, error, kMaxErrorBytes, alpha ? opacity : 0);
      if (rgb < 0) return { error: this.text(error) };
      return alpha ? { rgb, alpha: this.bytes()[opacity] } : { rgb };
    } finally {
      this.wasm.release(at);
    }
  }

  strengthOfPercent(percent) { return this.wasm.strength_of_percent(percent); }

  // The options of the colours and the tone map, from the command's table:
  // [{name, letter, keyword, type, values, least, most, default,
  // machineDefault, help, scope}, ...].
  options() {
    const length = this.wasm.options_json(0, 0);
    const at = this.allocate(length + 1);
    try {
      this.wasm.options_json(at, length + 1);
      return JSON.parse(this.text(at));
    } finally {
      this.wasm.release(at);
    }
  }

  // The command's presets, [{name, map, about}], each map as --stops takes
  // it.
  presets() {
    const length = this.wasm.presets_json(0, 0);  // without its NUL, as options_json
    const at = this.allocate(length + 1);
    try {
      this.wasm.presets_json(at, length + 1);
      return JSON.parse(this.text(at));
    } finally {
      this.wasm.release(at);
    }
  }

  // A map as --stops takes it (POSITION:COLOUR,... or a CSS
  // linear-gradient()) as {stops: [{at, rgb, alpha, hint}] with positions in
  // levels, alpha from 0 to 255 (255 opaque) and hint null for none, space:
  // the one the map names or null}; {error} for text that is none.
  parseMap(text) {
    const kSpaces = ['srgb', 'linear', 'oklab', 'oklch'];  // ToneSpace's order
    const encoded = new TextEncoder().encode(text);
    const at = this.allocate(encoded.length + 12 * 256 + 4 + 256 + kMaxErrorBytes + 1);
    try {
      const stops = at + Math.ceil(encoded.length / 4) * 4, space = stops + 12 * 256, alphas = space + 4;
      const error = alphas + 256;
      this.bytes().set(encoded, at);
      this.bytes()[error] = 0;
      const count = this.wasm.parse_map(at, encoded.length, stops, space, error, kMaxErrorBytes, alphas);
      if (count < 0) return { error: this.text(error) };
      const triples = new Uint32Array(this.wasm.memory.buffer, stops, 3 * count);
      const opacities = this.bytes().subarray(alphas, alphas + count);
      const list = [];
      for (let i = 0; i < count; ++i)
        list.push({ at: triples[3 * i] / 1e6, rgb: triples[3 * i + 1], alpha: opacities[i],
                    hint: triples[3 * i + 2] ? triples[3 * i + 2] / 1e6 : null });
      const named = new Int32Array(this.wasm.memory.buffer, space, 1)[0];
      return { stops: list, space: /^\s*linear-gradient/i.test(text) ? kSpaces[named] : null };
    } finally {
      this.wasm.release(at);
    }
  }

  kernelName() { return this.text(this.wasm.kernel_name()); }

  // The module's number for a row kernel's name ('auto', 'scalar', 'wasm').
  kernelOf(name) {
    const encoded = new TextEncoder().encode(name);
    const at = this.allocate(Math.max(encoded.length, 1));
    try {
      this.bytes().set(encoded, at);
      const kernel = this.wasm.kernel_of_name(at, encoded.length);
      if (kernel < 0) throw new Error(`no such row kernel: ${name}`);
      return kernel;
    } finally {
      this.wasm.release(at);
    }
  }

  // Tone maps RGBA pixels (a Uint8Array or Uint8ClampedArray of width x
  // height x 4) in place. map: a ToneMapText, or {stops: [{position, rgb}],
  // strength: 0 to 255}. onProgress(rowsDone, height) after each band. Throws with the
  // reason for a map or picture the filter refuses, with the pixels as they
  // were.
  toneMap(pixels, width, height, map, { precision = 'double', kernel = 'auto', onProgress } = {}) {
    const rowBytes = width * 4;
    if (!(width > 0 && height > 0) || pixels.length !== rowBytes * height)
      throw new Error('the picture has no pixels');
    if (map instanceof ToneMapText)
      return this.toneMapText(pixels, width, height, map, kernel, onProgress);
    const stops = new Uint32Array(map.stops.flatMap((s) => [s.position, s.rgb]));
    const kernelNumber = this.kernelOf(kernel);
    const bandRows = Math.max(1, Math.min(height, Math.floor(kBandBytes / rowBytes)));
    const stopsAt = this.allocate(Math.max(stops.byteLength, 4));
    let bandAt = 0;
    try {
      bandAt = this.allocate(bandRows * rowBytes);
      this.bytes().set(new Uint8Array(stops.buffer), stopsAt);
      for (let y = 0; y < height; y += bandRows) {
        const rows = Math.min(bandRows, height - y);
        const band = pixels.subarray(y * rowBytes, (y + rows) * rowBytes);
        this.bytes().set(band, bandAt);
        const problem = this.wasm.tone_map_rgba(bandAt, width, rows, stopsAt, map.stops.length,
                                                map.strength, Precision[precision], kernelNumber);
        if (problem !== 0) throw new Error(this.text(problem));  // the first band: nothing written
        band.set(this.bytes().subarray(bandAt, bandAt + band.length));
        if (onProgress) onProgress(y + rows, height);
      }
    } finally {
      if (bandAt) this.wasm.release(bandAt);
      this.wasm.release(stopsAt);
    }
  }

  // toneMap for a map of ToneMapText, at the precision its options ask for.
  toneMapText(pixels, width, height, map, kernel, onProgress) {
    const rowBytes = width * 4;
    const kernelNumber = this.kernelOf(kernel);
    // A map whose colours depend on the pixel's place (--dither) or on the
    // whole picture (--equalize) goes over it in one call.
    const whole = 'dither' in map.options || 'equalize' in map.options;
    const bandRows = whole ? height : Math.max(1, Math.min(height, Math.floor(kBandBytes / rowBytes)));
    const bandAt = this.allocate(bandRows * rowBytes);
    try {
      for (let y = 0; y < height; y += bandRows) {
        const rows = Math.min(bandRows, height - y);
        const band = pixels.subarray(y * rowBytes, (y + rows) * rowBytes);
        this.bytes().set(band, bandAt);
        const problem = this.wasm.tone_map_apply(map.at, bandAt, width, rows, 8, map.precision, kernelNumber);
        if (problem !== 0) throw new Error(this.text(problem));  // the first band: nothing written
        band.set(this.bytes().subarray(bandAt, bandAt + band.length));
        if (onProgress) onProgress(y + rows, height);
      }
    } finally {
      this.wasm.release(bandAt);
    }
  }
}

// The map the command makes of its options of the colours and the tone
// map, given by their long names without the dashes ({stops:
// '0:navy,255:gold', interpolate: 'oklab', strength: '60'}), held in the
// module's memory until release(); the constructor throws the command's
// reason for options it refuses.
export class ToneMapText {
  constructor(filter, options) {
    this.filter = filter;
    this.options = options;
    this.key = ToneMapText.keyOf(options);
    const entries = Object.entries(options).filter(([, text]) => text !== undefined && text !== null)
      .map(([name, text]) => [new TextEncoder().encode(`--${name}`), new TextEncoder().encode(text)]);
    const textBytes = entries.reduce((sum, [name, text]) => sum + name.length + text.length, 0);
    const at = filter.allocate(16 * entries.length + 4 + textBytes + kMaxErrorBytes + 1);
    this.at = filter.wasm.tone_map_new();
    try {
      if (this.at === 0) throw new Error('not enough memory for the map');
      const words = new Uint32Array(filter.wasm.memory.buffer, at, 4 * entries.length + 1);
      let text = at + 16 * entries.length + 4;
      entries.forEach(([name, value], i) => {
        filter.bytes().set(name, text);
        filter.bytes().set(value, text + name.length);
        words.set([text, name.length, text + name.length, value.length], 4 * i);
        text += name.length + value.length;
      });
      const error = text;
      filter.bytes()[error] = 0;
      if (filter.wasm.tone_map_of_options(this.at, at + 16 * entries.length, at, entries.length, error,
                                          kMaxErrorBytes) !== 0)
        throw new Error(filter.text(error));
      this.precision = new Int32Array(filter.wasm.memory.buffer, at + 16 * entries.length, 1)[0];
    } catch (e) {
      this.release();
      throw e;
    } finally {
      filter.wasm.release(at);
    }
  }

  // The options as one text, the same for the same options: name=text&...
  static keyOf(options) {
    return Object.entries(options).filter(([, text]) => text !== undefined && text !== null)
      .map(([name, text]) => `${name}=${text}`).join('&');
  }

  release() {
    if (this.at) this.filter.wasm.release(this.at);
    this.at = 0;
  }

  // {table: the colour of each luminance 0 to 255, 3 bytes each; alphas:
  // the alpha of each (255 opaque); palette: the differing colours, in the
  // order the command's PNG palette lists them}.
  colours() {
    const at = this.filter.allocate(2 * 768 + 256);
    try {
      const count = this.filter.wasm.map_colours(this.at, at, at + 768, at + 2 * 768);
      const bytes = this.filter.bytes();
      return { table: bytes.slice(at, at + 768), alphas: bytes.slice(at + 2 * 768, at + 2 * 768 + 256),
               palette: bytes.slice(at + 768, at + 768 + 3 * count) };
    } finally {
      this.filter.wasm.release(at);
    }
  }
}

// The PNG (a Blob) of RGBA pixels as the command writes its result: an
// opaque picture of the palette's colours alone (the map's, at full
// strength) as one byte a pixel, else RGB or RGBA. The module filters the
// rows; the engine's own zlib (CompressionStream) deflates them.
export async function encodePng(filter, pixels, width, height, palette = new Uint8Array(0)) {
  const deflate = async (bytes) => new Uint8Array(await new Response(
    new Blob([bytes]).stream().pipeThrough(new CompressionStream('deflate'))).arrayBuffer());
  // A picture of the map's colours has only so many: their exact repeats may
  // deflate best unfiltered, or, where its shades run smoothly, filtered;
  // the first rows, deflated both ways, tell which (as the command's
  // encoder finds it).
  const sampleRows = Math.min(height, Math.max(1, Math.floor((512 << 10) / (width + 1))));
  const sample = [];
  for (const filtered of [0, 1]) {
    const rows = pngRows(filter, pixels, width, sampleRows, palette, filtered);
    if (rows.type !== 3) break;
    sample.push((await deflate(rows.bytes)).length);
  }
  const rows = pngRows(filter, pixels, width, height, palette, sample.length === 2 && sample[1] < sample[0] ? 1 : 0);
  const type = rows.type, deflated = await deflate(rows.bytes);
  const header = new Uint8Array(13);
  new DataView(header.buffer).setUint32(0, width);
  new DataView(header.buffer).setUint32(4, height);
  header.set([8, type, 0, 0, 0], 8);
  const parts = [new Uint8Array([0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A]), pngChunk('IHDR', header)];
  if (type === 3) parts.push(pngChunk('PLTE', palette));
  // IDAT chunks of at most 1 MiB, as the command writes them.
  for (let i = 0; i < deflated.length; i += 1 << 20)
    parts.push(pngChunk('IDAT', deflated.subarray(i, i + (1 << 20))));
  parts.push(pngChunk('IEND', new Uint8Array(0)));
  return new Blob(parts, { type: 'image/png' });
}

// The filtered rows of PNG's image data, as png_rows makes them, and their
// colour type.
function pngRows(filter, pixels, width, height, palette, filtered) {
  const inBytes = width * height * 4, outBytes = height * (1 + width * 4);
  // The module's memory ends at 4 GiB, and a browser may give it less.
  const at = inBytes + outBytes + palette.length + 4 < 2 ** 32 ? filter.wasm.allocate(inBytes + outBytes + palette.length + 4) : 0;
  if (at === 0) throw new Error(`${width} × ${height} pixels is too large for the browser's memory as a PNG (JPEG and WebP need less)`);
  try {
    filter.bytes().set(pixels.subarray(0, inBytes), at);
    filter.bytes().set(palette, at + inBytes + outBytes);
    const typeAt = at + inBytes + outBytes + palette.length;
    const size = filter.wasm.png_rows(at, width, height, at + inBytes + outBytes, palette.length / 3,
                                      filtered, at + inBytes, typeAt);
    if (size === 0) throw new Error(`${width} × ${height} pixels is too large for the browser's memory as a PNG (JPEG and WebP need less)`);
    return { type: new DataView(filter.wasm.memory.buffer).getInt32(typeAt, true),
             bytes: filter.bytes().slice(at + inBytes, at + inBytes + size) };
  } finally {
    filter.wasm.release(at);
  }
}

const kCrcTable = Uint32Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function pngChunk(kind, data) {
  const chunk = new Uint8Array(12 + data.length);
  const view = new DataView(chunk.buffer);
  view.setUint32(0, data.length);
  for (let i = 0; i < 4; ++i) chunk[4 + i] = kind.charCodeAt(i);
  chunk.set(data, 8);
  let crc = 0xFFFFFFFF;
  for (let i = 4; i < 8 + data.length; ++i) crc = kCrcTable[(crc ^ chunk[i]) & 0xFF] ^ (crc >>> 8);
  view.setUint32(8 + data.length, (crc ^ 0xFFFFFFFF) >>> 0);
  return chunk;
}

// The map the command makes of --bright, --dark, --mid, --black-point,
// --white-point and --strength: dark at the black point, the mid colour (if
// any) at 128, bright at the white point. Colours as 0xRRGGBB; mid null for
// none; strength as the byte strengthOfPercent gives.
export function toneMapOf({ bright, dark, mid = null, blackPoint = 0, whitePoint = 255, strength = 255 }) {
  const stops = [{ position: blackPoint, rgb: dark }];
  if (mid !== null) stops.push({ position: 128, rgb: mid });
  stops.push({ position: whitePoint, rgb: bright });
  return { stops, strength };
}

// "photo.jpeg" to "photo-two-tone.png".
export function resultName(inputName, extension) {
  const dot = inputName.lastIndexOf('.');
  const stem = dot > 0 ? inputName.slice(0, dot) : inputName;
  return `${stem || 'picture'}-two-tone.${extension}`;
}

// Pictures of more pixels than this are too large for browsers to open: their
// decoders and canvases hold no more (Chromium 156 decodes 23000 x 23000,
// not 23170 x 23170: about 2^31 bytes at 4 a pixel; others hold less). It is
// the command's default --max-pixels too.
export const kMostBrowserPixels = 2 ** 28;

// {width, height} as the header of a PNG, JPEG or WebP file (a Blob) gives
// them, without decoding it; null for a file that is none of them or whose
// header is cut short.
export async function pictureSize(file) {
  const read = async (at, length) => new Uint8Array(await file.slice(at, at + length).arrayBuffer());
  const head = await read(0, 30);
  const view = new DataView(head.buffer);
  const is = (at, text) => [...text].every((c, i) => head[at + i] === c.charCodeAt(0));
  if (head.length >= 24 && head[0] === 0x89 && is(1, 'PNG\r\n\x1a\n') && is(12, 'IHDR'))
    return { width: view.getUint32(16), height: view.getUint32(20) };
  if (head.length >= 30 && is(0, 'RIFF') && is(8, 'WEBP')) {
    if (is(12, 'VP8 ') && head[23] === 0x9D && head[24] === 0x01 && head[25] === 0x2A)
      return { width: view.getUint16(26, true) & 0x3FFF, height: view.getUint16(28, true) & 0x3FFF };
    if (is(12, 'VP8L') && head[20] === 0x2F) {
      const bits = view.getUint32(21, true);
      return { width: (bits & 0x3FFF) + 1, height: ((bits >>> 14) & 0x3FFF) + 1 };
    }
    if (is(12, 'VP8X')) {
      const uint24 = (at) => head[at] | (head[at + 1] << 8) | (head[at + 2] << 16);
      return { width: uint24(24) + 1, height: uint24(27) + 1 };
    }
    return null;
  }
  if (head.length < 4 || head[0] !== 0xFF || head[1] !== 0xD8) return null;
  // JPEG: marker segments up to the first frame header (SOF0 to SOF15 but
  // DHT, JPG and DAC), each segment's length read where it starts.
  for (let at = 2; ;) {
    const marker = await read(at, 9);
    if (marker.length < 2 || marker[0] !== 0xFF) return null;
    const code = marker[1];
    if (code === 0xFF) { ++at; continue; }  // a fill byte
    if (code === 0xD8 || code === 0x01 || (code >= 0xD0 && code <= 0xD7)) { at += 2; continue; }
    if (code === 0xDA || code === 0xD9 || marker.length < 4) return null;  // scans before a frame
    const length = (marker[2] << 8) | marker[3];
    if (code >= 0xC0 && code <= 0xCF && code !== 0xC4 && code !== 0xC8 && code !== 0xCC) {
      if (marker.length < 9) return null;
      return { width: (marker[7] << 8) | marker[8], height: (marker[5] << 8) | marker[6] };
    }
    at += 2 + length;
  }
}

// Why the browser could not open file, in words to follow its name: its size
// when its header says it has more pixels than browsers hold.
export async function openingProblem(file) {
  const size = await pictureSize(file).catch(() => null);
  if (size && size.width * size.height > kMostBrowserPixels)
    return `${size.width} × ${size.height} pixels is too large for the browser to open`;
  return 'the browser cannot open this file as a JPEG, PNG or WebP picture';
}
