// The filter's WebAssembly module, for the page, its worker and Node.js. Every
// pixel goes through the module: JavaScript here only moves bytes.

const kMaxErrorBytes = 256;
// Rows go through the module's memory in bands of about this many bytes, so
// that a large picture needs no second copy of itself there.
const kBandBytes = 4 << 20;

export const Precision = { single: 0, double: 1, extended: 2 };

// The few system calls the module's C library may make, for a message on
// its way to a crash; none of them touches a file.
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

// source: the module's bytes, or a URL to fetch them from.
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
  parseColour(text) {
    const encoded = new TextEncoder().encode(text);
    const at = this.allocate(encoded.length + kMaxErrorBytes + 1);
    try {
      this.bytes().set(encoded, at);
      const error = at + encoded.length;
      this.bytes()[error] = 0;
      const rgb = this.wasm.parse_colour(at, encoded.length, error, kMaxErrorBytes);
      return rgb < 0 ? { error: this.text(error) } : { rgb };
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
  // height x 4) in place. map: {stops: [{position, rgb}], strength: 0 to
  // 255}. onProgress(rowsDone, height) after each band. Throws with the
  // reason for a map or picture the filter refuses, with the pixels as they
  // were.
  toneMap(pixels, width, height, map, { precision = 'double', kernel = 'auto', onProgress } = {}) {
    const rowBytes = width * 4;
    if (!(width > 0 && height > 0) || pixels.length !== rowBytes * height)
      throw new Error('the picture has no pixels');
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
