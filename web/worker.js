// The full-resolution result, off the page's thread: decode the file as the
// page does, tone map it in bands with progress, encode it with the
// browser's encoder.
//   in:  {file, map, type ('image/png', 'image/jpeg', 'image/webp'), quality}
//   out: {progress: 0 to 1} ..., then {blob} or {error}
import { loadFilter, openingProblem } from './monocolor.js';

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

self.onmessage = async ({ data: { file, map, type, quality } }) => {
  try {
    let decoded;
    try {
      decoded = await decodePixels(file);
    } catch {
      throw new Error(await openingProblem(file));
    }
    const { canvas, context, image } = decoded;
    let last = 0;
    (await filter).toneMap(image.data, image.width, image.height, map, {
      onProgress(done, total) {
        // A message a percent is plenty for a bar.
        if (done === total || done - last >= total / 100) {
          last = done;
          self.postMessage({ progress: done / total });
        }
      },
    });
    context.putImageData(image, 0, 0);
    self.postMessage({ blob: await canvas.convertToBlob({ type, quality }) });
  } catch (e) {
    self.postMessage({ error: e.message });
  }
};
