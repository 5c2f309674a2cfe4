// PNG files of RGBA pixels, 8 or 16 bits a channel, written and read with
// Node's zlib alone, and the command run on them: what the tests of the npm
// package compare its pixels with.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { deflateSync, inflateSync } from 'node:zlib';

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xFFFFFFFF;
  for (const b of bytes) c = crcTable[(c ^ b) & 255] ^ (c >>> 8);
  return (c ^ 0xFFFFFFFF) >>> 0;
}
function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, 'latin1');
  data.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}

// pixels: a Uint8Array (8 bits) or Uint16Array (16 bits) of RGBA.
export function writePng(path, pixels, width, height) {
  const depth = pixels instanceof Uint16Array ? 16 : 8, rowBytes = width * 4 * (depth / 8);
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = depth;
  header[9] = 6;  // RGBA
  const raw = Buffer.alloc((rowBytes + 1) * height);
  for (let y = 0; y < height; ++y)
    for (let i = 0; i < width * 4; ++i) {
      const at = y * (rowBytes + 1) + 1, v = pixels[y * width * 4 + i];
      if (depth === 8) raw[at + i] = v;
      else raw.writeUInt16BE(v, at + 2 * i);
    }
  writeFileSync(path, Buffer.concat([Buffer.from('\x89PNG\r\n\x1a\n', 'latin1'), chunk('IHDR', header),
                                     chunk('IDAT', deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]));
}

// {pixels, width, height}, as RGBA, of a PNG of 8 or 16 bits, not interlaced
// and without a palette.
export function readPng(path) {
  const file = readFileSync(path);
  let at = 8, width = 0, height = 0, depth = 0, channels = 0;
  const idat = [];
  while (at < file.length) {
    const length = file.readUInt32BE(at), type = file.toString('latin1', at + 4, at + 8);
    const data = file.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      depth = data[8];
      // Grey, RGB, grey and alpha or RGBA, as the command writes them.
      channels = { 0: 1, 2: 3, 4: 2, 6: 4 }[data[9]];
      if (!channels || data[12] !== 0) throw new Error(`${path}: not grey or RGB, with or without alpha, uninterlaced`);
    } else if (type === 'IDAT') {
      idat.push(data);
    }
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const bpp = channels * (depth / 8), rowBytes = width * bpp, rows = Buffer.alloc(rowBytes * height);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (rowBytes + 1)], line = raw.subarray(y * (rowBytes + 1) + 1, (y + 1) * (rowBytes + 1));
    const row = rows.subarray(y * rowBytes, (y + 1) * rowBytes), up = y > 0 ? rows.subarray((y - 1) * rowBytes) : null;
    for (let i = 0; i < rowBytes; ++i) {
      const a = i >= bpp ? row[i - bpp] : 0, b = up ? up[i] : 0, c = up && i >= bpp ? up[i - bpp] : 0;
      const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
      const predictor = [0, a, b, (a + b) >> 1, pa <= pb && pa <= pc ? a : pb <= pc ? b : c][filter];
      row[i] = (line[i] + predictor) & 255;
    }
  }
  const pixels = depth === 8 ? new Uint8Array(width * height * 4) : new Uint16Array(width * height * 4);
  const sample = (i) => (depth === 8 ? rows[i] : rows.readUInt16BE(2 * i));
  const opaque = depth === 8 ? 255 : 65535;
  for (let p = 0; p < width * height; ++p) {
    const s = p * channels, grey = channels < 3;
    pixels[4 * p] = sample(s);
    pixels[4 * p + 1] = sample(grey ? s : s + 1);
    pixels[4 * p + 2] = sample(grey ? s : s + 2);
    pixels[4 * p + 3] = channels % 2 === 0 ? sample(s + channels - 1) : opaque;
  }
  return { pixels, width, height };
}

// Photo-like pixels with grain and every alpha somewhere: 8 bits, or 16
// with low bytes of their own.
export function picture(width, height, depth = 8) {
  const pixels = depth === 8 ? new Uint8Array(width * height * 4) : new Uint16Array(width * height * 4);
  let seed = 7;
  for (let i = 0; i < pixels.length; ++i) {
    seed = (seed * 1664525 + 1013904223) >>> 0;
    const high = (i * 7 + (i / (width * 4)) * 3 + (seed >>> 29)) & 0xFF;
    pixels[i] = depth === 8 ? high : high * 256 + (seed >>> 24);
  }
  return pixels;
}

// The pixels the command makes of pixels with these arguments.
export function commandPixels(pixels, width, height, args) {
  const dir = mkdtempSync(join(tmpdir(), 'monocolor-npm-'));
  try {
    writePng(join(dir, 'in.png'), pixels, width, height);
    execFileSync(process.env.MONOCOLOR_COMMAND,
                 ['-q', '--png-palette', 'never', ...args, join(dir, 'in.png'), join(dir, 'out.png')]);
    return readPng(join(dir, 'out.png')).pixels;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
