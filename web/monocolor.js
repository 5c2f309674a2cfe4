// The filter's WebAssembly module, for the page, its worker and Node.js. Every
// pixel goes through the module: JavaScript here only moves bytes.

const kMaxErrorBytes = 256;
// Rows go through the module's memory in bands of about this many bytes, so
// that a large picture needs no second copy of itself there.
const kBandBytes = 4 << 20;

export const Precision = { single: 0, double: 1, extended: 2 };
// The order of the library's Kernel: auto picks the fastest here.
export const Kernel = { auto: 0, scalar: 1, wasm: 6 };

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

  kernelName() { return this.text(this.wasm.kernel_name()); }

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
                                                map.strength, Precision[precision], Kernel[kernel]);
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
