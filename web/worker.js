// The full-resolution result, off the page's thread: decode the file as the
// page does, tone map it in bands with progress, encode it: PNG as the
// command writes it (web/monocolor.js's encodePng), JPEG and WebP with the
// browser's encoders.
//   in:  {file, map: the command's options as ToneMapText takes them, type ('image/png',
//         'image/jpeg', 'image/webp'), quality (1 to 100), maxBytes (null: no limit; not for PNG)}
//   out: {progress: 0 to 1} ..., then {blob, quality} or {smallest: bytes at quality 1} or {error}
import { encodePng, loadFilter, openingProblem, ToneMapText } from './monocolor.js';

const filter = loadFilter(new URL('monocolor.wasm', import.meta.url));

// The pixels exactly as the file holds them: no colour conversion and no
// premultiplied alpha.
async function decodePixels(source) {
  const bitmap = await createImageBitmap(source, { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
  const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
  const context = canvas.getContext('2d', { willReadFrequently: true });
  context.drawImage(bitmap, 0, 0);
  bitmap.close();
  return { canvas, context, image: context.getImageData(0, 0, canvas.width, canvas.height) };
}

// The highest quality up to top whose file is at most maxBytes, by halving
// the range: at most eight encodes (top, 1, then six halvings of 1..top;
// sizes need not fall strictly with quality, so the file kept is always one
// seen to fit).
async function encodeWithin(canvas, type, top, maxBytes) {
  const encode = (quality) => canvas.convertToBlob({ type, quality: quality / 100 });
  const first = await encode(top);
  if (maxBytes === null || first.size <= maxBytes) return { blob: first, quality: top };
  let best = { blob: await encode(1), quality: 1 };
  if (best.blob.size > maxBytes) return { smallest: best.blob.size };
  let fits = 1, fitsNot = top;
  for (let encodes = 2; encodes < 8 && fitsNot - fits > 1; ++encodes) {
    const middle = (fits + fitsNot) >> 1, blob = await encode(middle);
    if (blob.size <= maxBytes) {
      fits = middle;
      best = { blob, quality: middle };
    } else {
      fitsNot = middle;
    }
  }
  return best;
}

// RGBA pixels laid over white, opaque, rounded as the command's JPEG
// encoder rounds them.
function overWhite(pixels) {
  for (let i = 0; i < pixels.length; i += 4) {
    const a = pixels[i + 3];
    if (a === 255) continue;
    for (let c = 0; c < 3; ++c) pixels[i + c] = Math.floor((pixels[i + c] * a + 255 * (255 - a) + 127) / 255);
    pixels[i + 3] = 255;
  }
}

self.onmessage = async ({ data: { file, map, type, quality, maxBytes } }) => {
  let toneMap = null;
  try {
    let decoded;
    try {
      decoded = await decodePixels(file);
    } catch {
      throw new Error(await openingProblem(file));
    }
    const { canvas, context, image } = decoded;
    const f = await filter;
    toneMap = new ToneMapText(f, map);
    let last = 0;
    f.toneMap(image.data, image.width, image.height, toneMap, {
      onProgress(done, total) {
        // A message a percent is plenty for a bar.
        if (done === total || done - last >= total / 100) {
          last = done;
          self.postMessage({ progress: done / total });
        }
      },
    });
    if (type === 'image/png') {
      // At full strength the map's colours are the only ones: a palette
      // (encodePng writes RGB where the pixels are others).
      const palette = toneMap.colours().palette;
      self.postMessage({ blob: await encodePng(f, image.data, image.width, image.height, palette) });
      return;
    }
    // JPEG has no alpha: pixels the map made transparent lie over white, as
    // the command lays them (its --background by default).
    if (type === 'image/jpeg') overWhite(image.data);
    context.putImageData(image, 0, 0);
    self.postMessage(await encodeWithin(canvas, type, quality, maxBytes));
  } catch (e) {
    self.postMessage({ error: e.message });
  } finally {
    if (toneMap) toneMap.release();
  }
};
