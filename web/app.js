// The page: a screen-sized copy of the picture recoloured on every change of
// the controls, at most once a frame; the full-size result made in a worker.
import { loadFilter, toneMapOf, resultName, openingProblem } from './monocolor.js';

const $ = (id) => document.getElementById(id);
const filterReady = loadFilter(new URL('monocolor.wasm', import.meta.url));
let filter = null;
const worker = new Worker(new URL('worker.js', import.meta.url), { type: 'module' });

const kFormats = {
  png: { type: 'image/png', extension: 'png' },
  jpeg: { type: 'image/jpeg', extension: 'jpg', quality: 0.92 },
  webp: { type: 'image/webp', extension: 'webp', quality: 0.92 },
};

const state = {
  file: null,
  original: null,  // ImageData of the preview, as decoded
  result: null,    // ImageData the preview's result goes into
  showOriginal: false,
  framePending: false,
  working: false,
};

const preview = $('preview');
const context = preview.getContext('2d', { willReadFrequently: true });

function say(text, problem = false) {
  $('message').textContent = text;
  $('message').classList.toggle('problem', problem);
}

// The longest side the preview needs: the screen's, in device pixels.
function previewSide() {
  const side = Math.max(screen.width, screen.height) * (window.devicePixelRatio || 1);
  return Math.min(4096, Math.max(512, Math.ceil(side)));
}

// The pixels exactly as the file holds them (no colour conversion, no
// premultiplied alpha), scaled down to fit side if larger.
async function decodePreview(file, side) {
  const options = { colorSpaceConversion: 'none', premultiplyAlpha: 'none' };
  let bitmap = await createImageBitmap(file, options);
  const full = { width: bitmap.width, height: bitmap.height };
  const scale = Math.min(1, side / Math.max(bitmap.width, bitmap.height));
  if (scale < 1) {
    const smaller = await createImageBitmap(bitmap, {
      ...options,
      resizeWidth: Math.max(1, Math.round(bitmap.width * scale)),
      resizeHeight: Math.max(1, Math.round(bitmap.height * scale)),
      resizeQuality: 'high',
    });
    bitmap.close();
    bitmap = smaller;
  }
  const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
  const c = canvas.getContext('2d', { willReadFrequently: true });
  c.drawImage(bitmap, 0, 0);
  bitmap.close();
  return { full, image: c.getImageData(0, 0, canvas.width, canvas.height) };
}

async function openFile(file) {
  if (!file) return;
  say(`Opening ${file.name}…`);
  try {
    const { full, image } = await decodePreview(file, previewSide());
    state.file = file;
    state.original = image;
    state.result = new ImageData(image.width, image.height);
    preview.width = image.width;
    preview.height = image.height;
    $('placeholder').hidden = true;
    $('before-after').disabled = false;
    $('size').textContent = `${full.width} × ${full.height} pixels` +
      (image.width !== full.width ? ` (preview ${image.width} × ${image.height})` : '');
    say(`${file.name} is open.`);
    update();
  } catch {
    say(`${file.name}: ${await openingProblem(file)}.`, true);
  }
}

// A colour field's colour as 0xRRGGBB, null for an empty optional one;
// undefined, with the reason shown beside it, for text that is no colour.
function readColour(name, optional) {
  const field = $(name), error = $(`${name}-error`);
  const text = field.value.trim();
  if (optional && text === '') {
    field.removeAttribute('aria-invalid');
    error.textContent = '';
    return null;
  }
  const parsed = filter.parseColour(text);
  if (parsed.error !== undefined) {
    field.setAttribute('aria-invalid', 'true');
    error.textContent = parsed.error;
    return undefined;
  }
  field.removeAttribute('aria-invalid');
  error.textContent = '';
  $(`${name}-picker`).value = '#' + parsed.rgb.toString(16).padStart(6, '0');
  return parsed.rgb;
}

// The map of the controls, or null when one of them is not valid.
function readMap() {
  const bright = readColour('bright', false), dark = readColour('dark', false);
  const mid = readColour('mid', true);
  for (const name of ['black-point', 'white-point', 'strength']) $(`${name}-value`).textContent = $(name).value;
  if (bright === undefined || dark === undefined || mid === undefined) return null;
  const blackPoint = Number($('black-point').value), whitePoint = Number($('white-point').value);
  const map = toneMapOf({ bright, dark, mid, blackPoint, whitePoint,
                          strength: filter.strengthOfPercent(Number($('strength').value)) });
  const inOrder = map.stops.every((s, i) => i === 0 || map.stops[i - 1].position <= s.position);
  $('tone-error').textContent = inOrder ? '' :
    'The black point must not lie above the white point' + (mid !== null ? ' nor either past 128, where the mid colour sits.' : '.');
  return inOrder ? map : null;
}

function render() {
  state.framePending = false;
  const map = readMap();
  $('download').disabled = !(map && state.original) || state.working;
  if (!state.original) return;
  if (state.showOriginal) {
    context.putImageData(state.original, 0, 0);
    preview.dataset.shows = 'original';
    return;
  }
  if (!map) return;
  state.result.data.set(state.original.data);
  filter.toneMap(state.result.data, state.result.width, state.result.height, map);
  context.putImageData(state.result, 0, 0);
  preview.dataset.shows = JSON.stringify(map);  // for tests: what the preview now shows
}

// However fast the controls move, the preview is worked out once a frame.
function update() {
  if (!filter || state.framePending) return;
  state.framePending = true;
  requestAnimationFrame(render);
}

function download() {
  const map = readMap();
  if (!map || !state.file || state.working) return;
  const format = kFormats[$('format').value];
  const name = resultName(state.file.name, format.extension);
  state.working = true;
  $('download').disabled = true;
  $('progress').hidden = false;
  $('progress').value = 0;
  say(`Making ${name}…`);
  worker.onmessage = ({ data }) => {
    if (data.progress !== undefined) {
      $('progress').value = data.progress;
      return;
    }
    state.working = false;
    $('progress').hidden = true;
    update();
    if (data.error) {
      say(`${state.file.name}: ${data.error}.`, true);
      return;
    }
    const link = document.createElement('a');
    link.href = URL.createObjectURL(data.blob);
    link.download = name;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 60_000);
    say(`Saved ${name}.`);
  };
  worker.postMessage({ file: state.file, map, type: format.type, quality: format.quality });
}

function connect() {
  $('file').addEventListener('change', () => openFile($('file').files[0]));
  for (const name of ['bright', 'dark', 'mid']) {
    $(name).addEventListener('input', update);
    $(`${name}-picker`).addEventListener('input', () => {
      $(name).value = $(`${name}-picker`).value.toUpperCase();
      update();
    });
  }
  for (const name of ['black-point', 'white-point', 'strength']) $(name).addEventListener('input', update);
  $('swap').addEventListener('click', () => {
    [$('bright').value, $('dark').value] = [$('dark').value, $('bright').value];
    update();
  });
  $('preset').addEventListener('change', () => {
    if (!$('preset').value) return;
    [$('bright').value, $('dark').value] = $('preset').value.split(' ');
    $('preset').value = '';
    update();
  });
  $('before-after').addEventListener('click', () => {
    state.showOriginal = !state.showOriginal;
    $('before-after').setAttribute('aria-pressed', String(state.showOriginal));
    $('before-after').textContent = state.showOriginal ? 'Show the two-tone' : 'Show the original';
    update();
  });
  $('download').addEventListener('click', download);

  // A picture dropped anywhere on the page opens.
  const drop = $('drop');
  document.addEventListener('dragover', (e) => {
    e.preventDefault();
    drop.classList.add('over');
  });
  document.addEventListener('dragleave', () => drop.classList.remove('over'));
  document.addEventListener('drop', (e) => {
    e.preventDefault();
    drop.classList.remove('over');
    openFile(e.dataTransfer.files[0]);
  });
}

connect();
filterReady.then(
  (f) => {
    filter = f;
    document.body.dataset.filter = f.kernelName();  // the row kernel, for tests
    update();
  },
  (e) => say(`The filter could not be started: ${e.message}.`, true));
