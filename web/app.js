// The page: a screen-sized copy of the picture recoloured on every change of
// the look, at most once a frame; the full-size result made in a worker.
// The look (the map's stops, its colour space, the strength, the output)
// is held in one place, state.look; every control shows it, the address's
// fragment and localStorage keep it, and the module gets it as the
// command's --stops text.
import { loadFilter, resultName, openingProblem, ToneMapText } from './monocolor.js';

const $ = (id) => document.getElementById(id);
const filterReady = loadFilter(new URL('monocolor.wasm', import.meta.url));
let filter = null;
const worker = new Worker(new URL('worker.js', import.meta.url), { type: 'module' });

const kFormats = {
  png: { type: 'image/png', extension: 'png' },
  jpeg: { type: 'image/jpeg', extension: 'jpg' },
  webp: { type: 'image/webp', extension: 'webp' },
};
// What the spaces of --interpolate (the command's table names them) are
// called here.
const kSpaceLabels = { srgb: 'sRGB numbers', linear: 'Linear light', oklab: 'OKLab', oklch: 'OKLCH (through the hues)' };
const kDefaultQuality = 92;  // the page's JPEG and WebP quality until one is chosen
const kStorageKey = 'monocolor-look';

// The page's own look before any is chosen.
const kFirstMap = '0:#201040,255:#ffe0a0';
// The presets shown: [{name, about, stops (as --stops), interpolate}].
let presets = [];

// The command's presets, from its table in the module.
function readPresets() {
  presets = filter.presets().flatMap((p) => {
    try {
      const { stops, space } = parseMap(p.map);
      const preset = { name: p.name, about: p.about, stops: stopsText(stops),
                       interpolate: space ?? optionRow('--interpolate').default };
      new ToneMapText(filter, { stops: preset.stops, interpolate: preset.interpolate }).release();
      return [preset];
    } catch (e) {
      // A map the editor cannot hold is no swatch here; the command still
      // takes it.
      console.warn(`The preset ${p.name} is left out: ${e.message}`);
      return [];
    }
  });
}

const state = {
  look: null,       // {stops: [{at, rgb, alpha (255 opaque), hint}], interpolate, strength (%), extra: {blend, dither,
                    // equalize: their texts, when not their defaults}, format, quality}
  selected: 0,      // the stop the stop editor shows
  editorStop: 0,    // the one it showed last
  invalid: new Set(),  // the colour fields whose text is no colour
  map: null,        // ToneMapText of the look, null when refused
  mapProblem: '',
  file: null,
  original: null,   // ImageData of the preview, as decoded
  result: null,     // ImageData the preview's result goes into
  showOriginal: false,
  split: 50,        // percent of the width the original takes in the split view
  splitOn: false,
  zoomed: false,
  framePending: false,
  working: false,
  keptAt: null,     // when the look last went into the address
  keepTimer: 0,     // the next time it goes there, when one is waiting
};

const preview = $('preview');
const context = preview.getContext('2d', { willReadFrequently: true });

function say(text, problem = false) {
  $('message').textContent = text;
  $('message').classList.toggle('problem', problem);
}

// ----- the look as text: the command's --stops, the address's fragment -----

const hexOf = (rgb) => '#' + rgb.toString(16).padStart(6, '0');
// A stop's colour as --stops takes it: #rrggbb, or #rrggbbaa where it is not
// opaque.
const colourOf = (stop) => hexOf(stop.rgb) + (stop.alpha === 255 ? '' : stop.alpha.toString(16).padStart(2, '0'));
// The opacity control's whole percentages and the alpha they stand for.
const percentOfAlpha = (alpha) => Math.round(alpha * 100 / 255);
const alphaOfPercent = (percent) => Math.round(percent * 255 / 100);
const positionText = (at) => String(Number(at.toFixed(6)));
const clamp = (x, least, most) => Math.min(most, Math.max(least, x));

function stopsText(stops) {
  const parts = [];
  stops.forEach((s, i) => {
    parts.push(`${positionText(s.at)}:${colourOf(s)}`);
    if (s.hint !== null && i + 1 < stops.length) parts.push(positionText(s.hint));
  });
  return parts.join(',');
}

// A position as --stops takes it (N, or P% of 255) in levels; null for
// text that is none.
function parsePosition(text) {
  const t = text.trim();
  const m = /^(\d+(?:\.\d{1,6})?)(%?)$/.exec(t);
  if (!m) return null;
  const value = m[2] ? Math.round(Number(m[1]) * 255 / 100 * 1e6) / 1e6 : Number(m[1]);
  return value <= 255 ? value : null;
}

// A map as --stops takes it (a list of POSITION:COLOUR or a CSS
// linear-gradient()), by the module's parser, for the editor: {stops: [{at,
// rgb, alpha, hint}], space: the one it names or null}; throws the reason
// for text that is none.
function parseMap(text) {
  const parsed = filter.parseMap(text);
  if (parsed.error !== undefined) throw new Error(parsed.error);
  return parsed;
}

// The command's options of the pixels beyond the map that the page gives
// controls, where the module has them: how the colour lies over the
// original, and the flags of dithering and equalising.
const kBlendRows = ['--blend', '--dither', '--equalize'];

// A row of the command's table of options (the module's JSON of it).
let optionRows = null;
function optionRow(name) {
  return optionRows.find((row) => row.name === name);
}

// The controls of the command's options take their values, ranges and
// help from its table.
function showOptionRows() {
  optionRows = filter.options();
  const space = optionRow('--interpolate');
  $('interpolate').replaceChildren(...space.values.map((value) => new Option(kSpaceLabels[value] ?? value, value)));
  $('interpolate').title = space.help;
  for (const [id, name] of [['black-point', '--black-point'], ['white-point', '--white-point'], ['strength', '--strength']]) {
    const row = optionRow(name);
    $(id).min = String(row.least);
    $(id).max = String(row.most);
    $(id).title = row.help;
  }
}

// The rows of kBlendRows the module has, each a control in the Blend
// fieldset: a list of its value names, or a box for a flag.
function blendRows() {
  return kBlendRows.map(optionRow).filter(Boolean);
}

function showBlendRows() {
  const box = $('blending');
  for (const row of blendRows()) {
    const id = row.name.slice(2), div = document.createElement('div');
    div.className = 'row';
    const label = document.createElement('label');
    label.htmlFor = id;
    label.textContent = { blend: 'Blend mode', dither: 'Dither', equalize: 'Equalize' }[id] ?? id;
    let control;
    if (row.type === '') {
      control = document.createElement('input');
      control.type = 'checkbox';
      div.append(control, label);
    } else {
      control = document.createElement('select');
      control.append(...row.values.map((value) => new Option(value, value)));
      div.append(label, control);
    }
    control.id = id;
    control.title = row.help;
    control.addEventListener('change', () => {
      const value = row.type === '' ? (control.checked ? 'true' : null) : control.value;
      if (value === null || value === row.default) delete state.look.extra[id];
      else state.look.extra[id] = value;
      changed();
    });
    box.append(div);
    box.hidden = false;
  }
}

function defaultLook() {
  return { stops: parseMap(kFirstMap).stops, interpolate: optionRow('--interpolate').default,
           strength: Number(optionRow('--strength').default), extra: {}, format: 'png',
           quality: kDefaultQuality, maxSize: null };
}

// The size a JPEG or WebP download may reach, typed as "500 KB", "1.5 MB" or
// a bare number of KB (1 KB is 1000 bytes): {text: its plain form, bytes},
// null when empty; throws the reason for one it refuses.
function sizeLimitOf(typed) {
  const text = typed.trim();
  if (text === '') return null;
  const m = /^(\d+(?:\.\d+)?)\s*(kb?|mb?)?$/i.exec(text);
  const unit = m && m[2] && m[2][0].toLowerCase() === 'm' ? 'MB' : 'KB';
  const bytes = m ? Math.floor(Number(m[1]) * (unit === 'MB' ? 1e6 : 1e3)) : 0;
  if (!m || bytes < 1) throw new Error(`'${text}' is not a size such as 500 KB or 1.5 MB`);
  return { text: `${Number(m[1])}${unit}`, bytes };
}

// The look's size limit as the field shows it: "500 KB".
function maxSizeShown(look) {
  return look.maxSize ? look.maxSize.replace(/(KB|MB)$/, ' $1') : '';
}

// A number of bytes as a person reads it.
function sizeText(bytes) {
  return bytes >= 1e6 ? `${(bytes / 1e6).toFixed(2)} MB` : `${(bytes / 1e3).toFixed(1)} KB`;
}

// The address's fragment of a look: every setting by its command name.
function fragmentOf(look) {
  const keep = (text) => encodeURIComponent(text).replace(/%3A/g, ':').replace(/%2C/g, ',');
  const parts = [`stops=${keep(stopsText(look.stops))}`];
  if (look.interpolate !== optionRow('--interpolate').default) parts.push(`interpolate=${look.interpolate}`);
  if (String(look.strength) !== optionRow('--strength').default) parts.push(`strength=${look.strength}`);
  for (const [name, text] of Object.entries(look.extra)) parts.push(text === 'true' ? name : `${name}=${text}`);
  if (look.format !== 'png') parts.push(`format=${look.format}`);
  if (look.format !== 'png' && look.quality !== kDefaultQuality) parts.push(`quality=${look.quality}`);
  if (look.maxSize) parts.push(`max-size=${look.maxSize}`);
  return parts.join('&');
}

// The look of a fragment, read as the command reads the same options
// (--bright, --dark, --mid and --mid-point, or --stops; the end points
// moving the first and last stops); throws the reason for one it refuses.
function lookOfFragment(fragment) {
  const given = new Map();
  for (const part of fragment.split('&')) {
    if (!part) continue;
    const eq = part.indexOf('=');
    const name = decodeURIComponent(eq < 0 ? part : part.slice(0, eq));
    given.set(name, decodeURIComponent(eq < 0 ? '' : part.slice(eq + 1).replace(/\+/g, ' ')));
  }
  const known = ['stops', 'bright', 'dark', 'mid', 'mid-point', 'black-point', 'white-point',
                 'interpolate', 'strength', 'format', 'quality', 'max-size', ...blendRows().map((row) => row.name.slice(2))];
  for (const name of given.keys())
    if (!known.includes(name)) throw new Error(`${name} is not a setting of the page`);
  const look = defaultLook();
  const colour = (name, fallback) => {
    if (!given.has(name)) return fallback;
    const parsed = filter.parseColour(given.get(name));
    if (parsed.error !== undefined) throw new Error(`${name}: ${parsed.error}`);
    return parsed.rgb;
  };
  if (given.has('stops')) {
    for (const other of ['bright', 'dark', 'mid', 'mid-point'])
      if (given.has(other)) throw new Error(`stops and ${other} cannot both be given`);
    try {
      const { stops, space } = parseMap(given.get('stops'));
      look.stops = stops;
      if (space) look.interpolate = space;  // a CSS gradient's "in oklab"
    } catch (e) {
      throw new Error(`stops: ${e.message}`);
    }
  } else {
    look.stops = [{ at: 0, rgb: colour('dark', 0x201040), alpha: 255, hint: null },
                  { at: 255, rgb: colour('bright', 0xFFE0A0), alpha: 255, hint: null }];
    if (given.has('mid')) {
      const at = given.has('mid-point') ? parsePosition(given.get('mid-point')) : 128;
      if (at === null) throw new Error(`mid-point: '${given.get('mid-point')}' is not a position from 0 to 255 (or 0% to 100%)`);
      look.stops.splice(1, 0, { at, rgb: colour('mid'), alpha: 255, hint: null });
    } else if (given.has('mid-point')) {
      throw new Error('mid-point places mid, which is not given');
    }
  }
  const whole = (name, least, most) => {
    const text = given.get(name);
    if (!/^\d+$/.test(text) || Number(text) < least || Number(text) > most)
      throw new Error(`${name}: '${text}' is not a whole number from ${least} to ${most}`);
    return Number(text);
  };
  if (given.has('black-point')) look.stops[0].at = whole('black-point', 0, 255);
  if (given.has('white-point')) look.stops[look.stops.length - 1].at = whole('white-point', 0, 255);
  if (given.has('interpolate')) {
    const spaces = optionRow('--interpolate').values;
    if (!spaces.includes(given.get('interpolate')))
      throw new Error(`interpolate: '${given.get('interpolate')}' is not ${spaces.slice(0, -1).join(', ')} or ${spaces.at(-1)}`);
    look.interpolate = given.get('interpolate');
  }
  if (given.has('strength')) {
    const text = given.get('strength').replace(/%$/, '');
    if (!/^\d+(\.\d+)?$/.test(text) || Number(text) > 100)
      throw new Error(`strength: '${given.get('strength')}' is not a percentage from 0 to 100`);
    look.strength = Number(text);
  }
  if (given.has('format')) {
    if (!(given.get('format') in kFormats)) throw new Error(`format: '${given.get('format')}' is not png, jpeg or webp`);
    look.format = given.get('format');
  }
  if (given.has('quality')) look.quality = whole('quality', 1, 100);
  if (given.has('max-size')) {
    try {
      look.maxSize = sizeLimitOf(given.get('max-size'))?.text ?? null;
    } catch (e) {
      throw new Error(`max-size: ${e.message}`);
    }
  }
  for (const row of blendRows()) {
    const name = row.name.slice(2);
    if (!given.has(name)) continue;
    const text = given.get(name);
    if (row.type === '') {
      if (!['', 'true', '1', 'false', '0'].includes(text)) throw new Error(`${name}: '${text}' is not true or false`);
      if (['', 'true', '1'].includes(text)) look.extra[name] = 'true';
    } else if (!row.values.includes(text)) {
      throw new Error(`${name}: '${text}' is not ${row.values.slice(0, -1).join(', ')} or ${row.values.at(-1)}`);
    } else if (text !== row.default) {
      look.extra[name] = text;
    }
  }
  return look;
}

// The same as a command line, in the plainest options that say it.
function commandOf(look) {
  // A # begins a shell comment only at the start of a word.
  const quote = (t) => /^[\w./:=%,+-][\w./:=%,+#-]*$/.test(t) ? t : `'${t.replace(/'/g, `'\\''`)}'`;
  const args = ['monocolor'];
  const s = look.stops, first = s[0], last = s[s.length - 1];
  const hex = (stop) => quote(hexOf(stop.rgb).toUpperCase());
  // --bright, --dark and --mid take no alpha.
  const plain = s.every((x) => (x.hint === null || x === last) && x.alpha === 255) && Number.isInteger(first.at) &&
                Number.isInteger(last.at) && (s.length === 2 || (s.length === 3 && s[1].at === 128));
  if (plain) {
    args.push('--bright', hex(last), '--dark', hex(first));
    if (s.length === 3) args.push('--mid', hex(s[1]));
    if (first.at !== 0) args.push('--black-point', String(first.at));
    if (last.at !== 255) args.push('--white-point', String(last.at));
  } else {
    args.push('--stops', quote(stopsText(s)));
  }
  if (look.interpolate !== optionRow('--interpolate').default) args.push('--interpolate', look.interpolate);
  if (String(look.strength) !== optionRow('--strength').default) args.push('--strength', String(look.strength));
  for (const [name, text] of Object.entries(look.extra)) args.push(`--${name}`, ...(text === 'true' ? [] : [quote(text)]));
  // The command's own quality for JPEG and WebP depends on the input: said.
  if (look.format !== 'png') args.push('--quality', String(look.quality));
  const input = state.file ? state.file.name : 'photo.jpg';
  args.push(quote(input), quote(resultName(input, kFormats[look.format].extension)));
  return args.join(' ');
}

// ----- the look shown in the controls -----

// The look's map as the command's options.
function mapOptions(look) {
  return { stops: stopsText(look.stops), interpolate: look.interpolate, strength: String(look.strength),
           ...look.extra };
}

// The map of the look through the module, the reason shown when it is
// refused.
function remakeMap() {
  const options = mapOptions(state.look);
  if (state.map && state.map.key === ToneMapText.keyOf(options)) return;
  if (state.map) state.map.release();
  state.map = null;
  try {
    state.map = new ToneMapText(filter, options);
    state.mapProblem = '';
  } catch (e) {
    state.mapProblem = e.message;
  }
}

// Paints a canvas 256 pixels wide with the map's colour and alpha of each
// luminance (ToneMapText's colours()); its checkerboard shows through.
function paintMap(canvas, { table, alphas }) {
  canvas.width = 256;
  canvas.height = 1;
  const c = canvas.getContext('2d');
  const image = c.createImageData(256, 1);
  for (let i = 0; i < 256; ++i) image.data.set([table[3 * i], table[3 * i + 1], table[3 * i + 2], alphas[i]], 4 * i);
  c.putImageData(image, 0, 0);
}

// A colour field shows its stop's colour (with its alpha, where not opaque)
// unless its own text already says it, or is being put right (text that is
// no colour stays, with its reason).
function showColour(name, stop) {
  const field = $(name);
  if (stop !== null) $(`${name}-picker`).value = hexOf(stop.rgb);
  if (state.invalid.has(name)) return;
  if (stop === null) {
    field.value = '';
  } else {
    const parsed = filter.parseColour(field.value.trim(), { alpha: true });
    if (parsed.rgb !== stop.rgb || parsed.alpha !== stop.alpha) field.value = colourOf(stop).toUpperCase();
  }
  field.removeAttribute('aria-invalid');
  $(`${name}-error`).textContent = '';
}

function midStop() {
  return state.look.stops.length === 3 ? state.look.stops[1] : null;
}

function showLook() {
  const look = state.look, stops = look.stops, last = stops.length - 1;
  showColour('dark', stops[0]);
  showColour('bright', stops[last]);
  const mid = midStop();
  showColour('mid', mid);
  const many = stops.length > 3;
  $('mid').disabled = many;
  $('mid').placeholder = many ? `the map's ${stops.length} stops` : 'none';
  $('mid-picker').hidden = !mid;
  $('mid-none').hidden = !!mid;
  $('mid-none').textContent = many ? 'more' : 'none';
  $('mid-clear').disabled = !mid;
  for (const [name, stop] of [['black-point', stops[0]], ['white-point', stops[last]]]) {
    $(name).value = String(Math.round(stop.at));
    $(`${name}-value`).textContent = positionText(stop.at);
  }
  $('strength').value = String(look.strength);
  $('strength-value').textContent = String(look.strength);
  $('interpolate').value = look.interpolate;
  for (const row of blendRows()) {
    const id = row.name.slice(2), control = $(id);
    if (row.type === '') control.checked = look.extra[id] === 'true';
    else control.value = look.extra[id] ?? row.default;
  }
  $('format').value = look.format;
  $('quality').value = String(look.quality);
  $('quality-value').textContent = String(look.quality);
  $('quality-row').hidden = look.format === 'png';
  // Not rewritten while typed into: its text is the user's until done.
  if (document.activeElement !== $('max-size')) {
    $('max-size').value = maxSizeShown(look);
    $('max-size').removeAttribute('aria-invalid');
    $('max-size-error').textContent = '';
  }

  remakeMap();
  $('map-error').textContent = state.mapProblem;
  if (state.map) paintMap($('gradient-bar'), state.map.colours());
  showHandles();
  showStopEditor();
  showPresets();
  $('command').textContent = commandOf(look);
}

// The stops and their hints as handles on the bar.
function showHandles() {
  const stops = state.look.stops, box = $('handles');
  const wanted = 2 * stops.length - 1;
  if (box.children.length !== wanted) {
    const focused = document.activeElement && box.contains(document.activeElement)
      ? [...box.children].indexOf(document.activeElement) : -1;
    box.replaceChildren();
    for (let i = 0; i < wanted; ++i) {
      const handle = document.createElement('div');
      handle.className = i % 2 === 0 ? 'stop' : 'midway';
      handle.setAttribute('role', 'slider');
      handle.tabIndex = 0;
      handle.setAttribute('aria-valuemin', '0');
      handle.setAttribute('aria-valuemax', '255');
      handle.dataset.index = String(i >> 1);
      box.append(handle);
    }
    if (focused >= 0) box.children[Math.min(focused, wanted - 1)].focus();
  }
  stops.forEach((stop, i) => {
    const handle = box.children[2 * i];
    handle.style.left = `${stop.at / 255 * 100}%`;
    handle.style.setProperty('--colour', colourOf(stop));
    handle.classList.toggle('selected', i === state.selected);
    handle.setAttribute('aria-label', `Stop ${i + 1} of ${stops.length}`);
    handle.setAttribute('aria-valuenow', positionText(stop.at));
    handle.setAttribute('aria-valuetext', `${positionText(stop.at)}, ${hexOf(stop.rgb).toUpperCase()}` +
                        (stop.alpha === 255 ? '' : `, ${percentOfAlpha(stop.alpha)}% opaque`));
    if (i + 1 < stops.length) {
      const midway = box.children[2 * i + 1], next = stops[i + 1];
      const at = stop.hint ?? (stop.at + next.at) / 2;
      midway.style.left = `${at / 255 * 100}%`;
      midway.classList.toggle('unset', stop.hint === null);
      midway.setAttribute('aria-label', `Where stops ${i + 1} and ${i + 2} meet half way`);
      midway.setAttribute('aria-valuenow', positionText(at));
      midway.setAttribute('aria-valuetext', stop.hint === null ? `${positionText(at)}, half way` : positionText(at));
    }
  });
}

function showStopEditor() {
  const stops = state.look.stops;
  state.selected = clamp(state.selected, 0, stops.length - 1);
  if (state.selected !== state.editorStop) {
    state.invalid.delete('stop-colour');  // what was typed was for another stop
    state.editorStop = state.selected;
  }
  const stop = stops[state.selected];
  $('stop-name').textContent = `Stop ${state.selected + 1} of ${stops.length}`;
  showColour('stop-colour', stop);
  const percent = String(percentOfAlpha(stop.alpha));
  $('stop-opacity').value = percent;
  $('stop-opacity').setAttribute('aria-valuetext', `${percent}%`);
  $('stop-opacity-value').textContent = `${percent}%`;
  if (document.activeElement !== $('stop-position')) $('stop-position').value = positionText(stop.at);
  $('stop-remove').disabled = stops.length <= 2;
}

// The presets' swatches, the one the look is marked.
function showPresets() {
  const group = $('preset');
  if (group.children.length === 0) {
    presets.forEach((preset, i) => {
      const radio = document.createElement('div');
      radio.setAttribute('role', 'radio');
      radio.setAttribute('aria-label', preset.name);
      if (preset.about) radio.title = preset.about;
      radio.dataset.index = String(i);
      radio.dataset.map = `stops=${preset.stops}&interpolate=${preset.interpolate}`;  // for tests
      const swatch = document.createElement('canvas');
      swatch.setAttribute('aria-hidden', 'true');
      const map = new ToneMapText(filter, { stops: preset.stops, interpolate: preset.interpolate });
      paintMap(swatch, map.colours());
      map.release();
      const name = document.createElement('span');
      name.textContent = preset.name;
      radio.append(swatch, name);
      group.append(radio);
    });
  }
  const chosen = chosenPreset();
  [...group.children].forEach((radio, i) => {
    radio.setAttribute('aria-checked', String(i === chosen));
    radio.tabIndex = i === (chosen < 0 ? 0 : chosen) ? 0 : -1;
  });
}

function chosenPreset() {
  const text = stopsText(state.look.stops);
  return presets.findIndex((p) => p.stops === text && p.interpolate === state.look.interpolate);
}

// After every change of the look: the controls, the address, the store and
// the preview follow.
function changed() {
  showLook();
  preview.dataset.wants = state.map ? state.map.key : '';  // for tests: what the preview is to show
  keepLook();
  update();
}

// The look into the store at once, and into the address at once, then
// (while a slider moves) at most ten times a second, the last change always
// kept: browsers refuse an address changed much faster.
function keepLook() {
  try {
    localStorage.setItem(kStorageKey, fragmentOf(state.look));
  } catch {
    // A browser that keeps nothing still shows the look.
  }
  if (state.keepTimer) return;
  const wait = Math.max(0, (state.keptAt ?? -Infinity) + 100 - performance.now());
  const keep = () => {
    state.keepTimer = 0;
    state.keptAt = performance.now();
    const fragment = fragmentOf(state.look);
    if (location.hash.slice(1) !== fragment) history.replaceState(null, '', `#${fragment}`);
  };
  if (wait === 0) keep();
  else state.keepTimer = setTimeout(keep, wait);
}

// ----- the picture -----

// The longest side the preview needs: the screen's, in device pixels.
function previewSide() {
  const side = Math.max(screen.width, screen.height) * (window.devicePixelRatio || 1);
  return Math.min(4096, Math.max(512, Math.ceil(side)));
}

// Whether the browser shows file's pixels otherwise than their numbers as
// sRGB: the file names a colour profile (a PNG's iCCP, a JPEG's ICC_PROFILE,
// a WebP's ICCP) and a small sample decoded with and without the browser's
// conversion differs. An sRGB profile changes nothing, so says nothing.
async function hasOwnProfile(file) {
  const head = new TextDecoder('latin1').decode(await file.slice(0, 1 << 18).arrayBuffer());
  if (!/iCCP|ICC_PROFILE|ICCP/.test(head)) return false;
  const sample = async (conversion) => {
    const bitmap = await createImageBitmap(file, { colorSpaceConversion: conversion, premultiplyAlpha: 'none',
                                                   resizeWidth: 64, resizeHeight: 64, resizeQuality: 'pixelated' });
    const canvas = new OffscreenCanvas(64, 64);
    const c = canvas.getContext('2d', { willReadFrequently: true });
    c.drawImage(bitmap, 0, 0);
    bitmap.close();
    return c.getImageData(0, 0, 64, 64).data;
  };
  const [numbers, shown] = await Promise.all([sample('none'), sample('default')]);
  // Rounding in the browser's conversion may move a level or two.
  return numbers.some((v, i) => Math.abs(v - shown[i]) > 3);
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
    const [{ full, image }, ownProfile] = await Promise.all([
      decodePreview(file, previewSide()), hasOwnProfile(file).catch(() => false)]);
    state.file = file;
    state.original = image;
    state.result = new ImageData(image.width, image.height);
    preview.width = image.width;
    preview.height = image.height;
    const original = $('original');
    original.width = image.width;
    original.height = image.height;
    original.getContext('2d').putImageData(image, 0, 0);
    $('placeholder').hidden = true;
    $('profile-note').hidden = !ownProfile;
    $('drop').classList.remove('empty');
    for (const id of ['before-after', 'split', 'zoom']) $(id).disabled = false;
    $('size').textContent = `${full.width} × ${full.height} pixels` +
      (image.width !== full.width ? ` (preview ${image.width} × ${image.height})` : '');
    say(`${file.name} is open.`);
    layout();
    $('command').textContent = commandOf(state.look);
    update();
  } catch {
    say(`${file.name}: ${await openingProblem(file)}.`, true);
  }
}

// The preview fitted wholly into its box (the rest of the window beside the
// controls; on a phone at most half the screen's height), or at 100%.
function layout() {
  const stage = $('drop'), frame = $('frame');
  if (!state.original) return;
  const { width, height } = state.original;
  const phone = matchMedia('(max-width: 50rem)').matches;
  if (phone) {
    // Half the window, less what is above the picture before the page
    // scrolls (the header, the toolbar).
    const above = document.querySelector('header').offsetHeight +
                  $('view').querySelector('.toolbar').getBoundingClientRect().height;
    const most = Math.floor(window.innerHeight / 2 - above - 16);
    stage.style.height = `${Math.max(80, Math.min(most, Math.ceil(stage.clientWidth * height / width)))}px`;
  } else {
    stage.style.height = '';
  }
  const dpr = window.devicePixelRatio || 1;
  const scale = state.zoomed ? 1 / dpr : Math.min(stage.clientWidth / width, stage.clientHeight / height);
  frame.style.width = `${Math.max(1, Math.floor(width * scale))}px`;
  frame.style.height = `${Math.max(1, Math.floor(height * scale))}px`;
  showSplit();
}

function showSplit() {
  const on = state.splitOn && !state.showOriginal;
  $('original').hidden = !on;
  $('divider').hidden = !on;
  $('original').style.clipPath = `inset(0 ${100 - state.split}% 0 0)`;
  $('divider').style.left = `${state.split}%`;
  $('divider').setAttribute('aria-valuenow', String(state.split));
  $('divider').setAttribute('aria-valuetext', `${state.split}% original`);
}

function render() {
  state.framePending = false;
  const ready = state.map && state.invalid.size === 0;
  $('download').disabled = !(ready && state.original) || state.working;
  if (!state.original) return;
  if (state.showOriginal) {
    context.putImageData(state.original, 0, 0);
    preview.dataset.shows = 'original';
    return;
  }
  if (!ready) return;
  state.result.data.set(state.original.data);
  filter.toneMap(state.result.data, state.result.width, state.result.height, state.map);
  context.putImageData(state.result, 0, 0);
  preview.dataset.shows = state.map.key;  // for tests: what the preview now shows
}

// However fast the controls move, the preview is worked out once a frame.
function update() {
  if (!filter || state.framePending) return;
  state.framePending = true;
  requestAnimationFrame(render);
}

function download() {
  if (!state.map || state.invalid.size || !state.file || state.working) return;
  const format = kFormats[state.look.format];
  const name = resultName(state.file.name, format.extension);
  const limit = state.look.format === 'png' || !state.look.maxSize ? null : sizeLimitOf(state.look.maxSize).bytes;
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
    if (data.smallest !== undefined) {
      say(`${name} cannot be made as small as ${sizeText(limit)}: even at quality 1 it is ` +
          `${sizeText(data.smallest)}.`, true);
      return;
    }
    const link = document.createElement('a');
    link.href = URL.createObjectURL(data.blob);
    link.download = name;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 60_000);
    say(limit === null ? `Saved ${name}.`
                       : `Saved ${name}: ${sizeText(data.blob.size)}, at quality ${data.quality}.`);
  };
  worker.postMessage({
    file: state.file,
    map: mapOptions(state.look),
    type: format.type,
    quality: state.look.quality,
    maxBytes: limit,
  });
}

// ----- the controls -----

// A colour field's colour, {rgb, alpha} (a stop's colour may have an
// alpha), or undefined with the reason beside it.
function readColour(name) {
  const field = $(name), error = $(`${name}-error`);
  const parsed = filter.parseColour(field.value.trim(), { alpha: true });
  if (parsed.error !== undefined) {
    field.setAttribute('aria-invalid', 'true');
    error.textContent = parsed.error;
    state.invalid.add(name);
    return undefined;
  }
  field.removeAttribute('aria-invalid');
  error.textContent = '';
  state.invalid.delete(name);
  return parsed;
}

function colourTyped(name) {
  if (!filter) return;
  const stops = state.look.stops;
  if (name === 'mid' && $('mid').value.trim() === '') {
    state.invalid.delete('mid');
    if (stops.length === 3) stops.splice(1, 1);
    changed();
    return;
  }
  const colour = readColour(name);
  if (colour === undefined) {
    update();
    return;
  }
  const { rgb, alpha } = colour;
  const stop = stopOfField(name);
  if (stop) Object.assign(stop, { rgb, alpha });
  else if (name === 'mid' && stops.length === 2) {
    stops[0].hint = null;
    stops.splice(1, 0, { at: 128, rgb, alpha, hint: null });  // as --mid places it
  }
  changed();
}

// The stop a colour field shows; null for mid when there is none.
function stopOfField(name) {
  const stops = state.look.stops;
  if (name === 'dark') return stops[0];
  if (name === 'bright') return stops[stops.length - 1];
  if (name === 'stop-colour') return stops[state.selected];
  return midStop();
}

// A colour picked (the picker has no alpha): the field's text, the stop's
// alpha kept.
function colourPicked(name) {
  const stop = stopOfField(name);
  const rgb = parseInt($(`${name}-picker`).value.slice(1), 16);
  $(name).value = colourOf({ rgb, alpha: stop ? stop.alpha : 255 }).toUpperCase();
  colourTyped(name);
}

// The size limit as typed; false, with the reason beside it, when refused.
function maxSizeTyped() {
  const field = $('max-size');
  try {
    state.look.maxSize = sizeLimitOf(field.value)?.text ?? null;
  } catch (e) {
    field.setAttribute('aria-invalid', 'true');
    $('max-size-error').textContent = e.message;
    state.invalid.add('max-size');
    update();
    return false;
  }
  field.removeAttribute('aria-invalid');
  $('max-size-error').textContent = '';
  state.invalid.delete('max-size');
  changed();
  return true;
}

// Moves stop i to at, between its neighbours (equal to one makes a hard
// edge); a hint no longer strictly between its stops goes.
function moveStop(i, at) {
  const stops = state.look.stops;
  const least = i > 0 ? stops[i - 1].at : 0, most = i + 1 < stops.length ? stops[i + 1].at : 255;
  stops[i].at = clamp(at, least, most);
  for (let j = 0; j + 1 < stops.length; ++j) {
    const h = stops[j].hint;
    if (h !== null && !(h > stops[j].at && h < stops[j + 1].at)) stops[j].hint = null;
  }
}

function moveHint(i, at) {
  const stops = state.look.stops, a = stops[i].at, b = stops[i + 1].at;
  if (b - a <= 0.002) return;
  stops[i].hint = clamp(at, a + 0.001, b - 0.001);
}

function addStop(at) {
  const stops = state.look.stops;
  let i = stops.findIndex((s) => s.at > at);
  if (i < 0) i = stops.length;
  if (i === 0) i = 1;  // before the first: a stop of its colour after it would do nothing new
  const colours = state.map ? state.map.colours() : null;
  const y = clamp(Math.round(at), 0, 255);
  const { rgb, alpha } = colours
    ? { rgb: (colours.table[3 * y] << 16) | (colours.table[3 * y + 1] << 8) | colours.table[3 * y + 2],
        alpha: colours.alphas[y] }
    : stops[i - 1];
  stops[i - 1].hint = null;
  stops.splice(i, 0, { at: clamp(at, stops[i - 1].at, i < stops.length ? stops[i].at : 255), rgb, alpha, hint: null });
  state.selected = i;
}

function removeStop(i) {
  const stops = state.look.stops;
  if (stops.length <= 2) return;
  stops.splice(i, 1);
  if (i > 0) stops[i - 1].hint = null;
  state.selected = clamp(i, 0, stops.length - 1);
}

function positionOfPointer(event) {
  const bar = $('gradient-bar').getBoundingClientRect();
  return clamp(Math.round((event.clientX - bar.left) / bar.width * 255), 0, 255);
}

function connectEditor() {
  const box = $('handles');
  box.addEventListener('keydown', (e) => {
    const handle = e.target.closest('[role=slider]');
    if (!handle) return;
    const i = Number(handle.dataset.index), stop = handle.classList.contains('stop');
    const stops = state.look.stops;
    const now = stop ? stops[i].at : (stops[i].hint ?? (stops[i].at + stops[i + 1].at) / 2);
    const step = e.shiftKey ? 10 : 1;
    const moves = { ArrowLeft: -step, ArrowDown: -step, ArrowRight: step, ArrowUp: step, PageDown: -10, PageUp: 10 };
    let to;
    if (e.key in moves) to = Math.round(now) === now ? now + moves[e.key] : Math[moves[e.key] > 0 ? 'ceil' : 'floor'](now);
    else if (e.key === 'Home') to = 0;
    else if (e.key === 'End') to = 255;
    else if (e.key === 'Delete' || e.key === 'Backspace') {
      if (stop) {
        removeStop(i);
        changed();
        box.children[2 * state.selected].focus();
      } else {
        stops[i].hint = null;
        changed();
      }
      e.preventDefault();
      return;
    } else return;
    e.preventDefault();
    if (stop) {
      state.selected = i;
      moveStop(i, to);
    } else {
      moveHint(i, to);
    }
    changed();
  });
  box.addEventListener('focusin', (e) => {
    const handle = e.target.closest('.stop');
    if (handle && Number(handle.dataset.index) !== state.selected) {
      state.selected = Number(handle.dataset.index);
      showHandles();
      showStopEditor();
    }
  });
  box.addEventListener('pointerdown', (e) => {
    const handle = e.target.closest('[role=slider]');
    if (!handle) return;
    e.preventDefault();
    handle.focus();
    handle.setPointerCapture(e.pointerId);
    const i = Number(handle.dataset.index), stop = handle.classList.contains('stop');
    const move = (m) => {
      if (stop) moveStop(i, positionOfPointer(m));
      else moveHint(i, positionOfPointer(m));
      changed();
    };
    handle.addEventListener('pointermove', move);
    handle.addEventListener('pointerup', () => handle.removeEventListener('pointermove', move), { once: true });
  });
  $('gradient-bar').addEventListener('click', (e) => {
    addStop(positionOfPointer(e));
    changed();
    $('handles').children[2 * state.selected].focus();
  });
  $('stop-colour').addEventListener('input', () => colourTyped('stop-colour'));
  $('stop-colour-picker').addEventListener('input', () => colourPicked('stop-colour'));
  $('stop-opacity').addEventListener('input', () => {
    state.look.stops[state.selected].alpha = alphaOfPercent(Number($('stop-opacity').value));
    changed();
  });
  $('stop-position').addEventListener('input', () => {
    const at = parsePosition($('stop-position').value);
    if (at === null) return;
    moveStop(state.selected, at);
    changed();
  });
  $('stop-position').addEventListener('change', () => showStopEditor());
  $('stop-remove').addEventListener('click', () => {
    removeStop(state.selected);
    changed();
  });
  $('interpolate').addEventListener('change', () => {
    state.look.interpolate = $('interpolate').value;
    changed();
  });
}

function connectPresets() {
  const group = $('preset');
  const choose = (i) => {
    const preset = presets[i];
    state.look.stops = parseMap(preset.stops).stops;
    state.look.interpolate = preset.interpolate;
    for (const name of ['bright', 'dark', 'mid', 'stop-colour']) state.invalid.delete(name);
    changed();
    group.children[i].focus();
  };
  group.addEventListener('click', (e) => {
    const radio = e.target.closest('[role=radio]');
    if (radio) choose(Number(radio.dataset.index));
  });
  group.addEventListener('keydown', (e) => {
    const radio = e.target.closest('[role=radio]');
    if (!radio) return;
    const i = Number(radio.dataset.index), n = presets.length;
    const to = { ArrowRight: i + 1, ArrowDown: i + 1, ArrowLeft: i - 1, ArrowUp: i - 1, Home: 0, End: n - 1,
                 ' ': i, Enter: i }[e.key];
    if (to === undefined) return;
    e.preventDefault();
    choose((to + n) % n);
  });
}

function connectView() {
  $('before-after').addEventListener('click', () => {
    state.showOriginal = !state.showOriginal;
    $('before-after').setAttribute('aria-pressed', String(state.showOriginal));
    $('before-after').textContent = state.showOriginal ? 'Show the two-tone' : 'Show the original';
    showSplit();
    update();
  });
  $('split').addEventListener('click', () => {
    state.splitOn = !state.splitOn;
    $('split').setAttribute('aria-pressed', String(state.splitOn));
    showSplit();
  });
  $('zoom').addEventListener('click', () => {
    state.zoomed = !state.zoomed;
    $('zoom').setAttribute('aria-pressed', String(state.zoomed));
    $('zoom').textContent = state.zoomed ? 'Fit the window' : 'Zoom to 100%';
    $('drop').classList.toggle('zoomed', state.zoomed);
    layout();
  });
  const divider = $('divider');
  const setSplit = (percent) => {
    state.split = clamp(Math.round(percent), 0, 100);
    showSplit();
  };
  divider.addEventListener('keydown', (e) => {
    const step = e.shiftKey ? 10 : 1;
    const to = { ArrowLeft: state.split - step, ArrowDown: state.split - step, ArrowRight: state.split + step,
                 ArrowUp: state.split + step, PageDown: state.split - 10, PageUp: state.split + 10, Home: 0, End: 100 }[e.key];
    if (to === undefined) return;
    e.preventDefault();
    setSplit(to);
  });
  divider.addEventListener('pointerdown', (e) => {
    e.preventDefault();
    e.stopPropagation();
    divider.focus();
    divider.setPointerCapture(e.pointerId);
    const move = (m) => {
      const frame = $('frame').getBoundingClientRect();
      setSplit((m.clientX - frame.left) / frame.width * 100);
    };
    divider.addEventListener('pointermove', move);
    divider.addEventListener('pointerup', () => divider.removeEventListener('pointermove', move), { once: true });
  });
  // Panning at 100%: the picture follows the pointer.
  const stage = $('drop');
  stage.addEventListener('pointerdown', (e) => {
    if (!state.zoomed || e.target === divider) return;
    const start = { x: e.clientX, y: e.clientY, left: stage.scrollLeft, top: stage.scrollTop };
    stage.setPointerCapture(e.pointerId);
    const move = (m) => {
      stage.scrollLeft = start.left - (m.clientX - start.x);
      stage.scrollTop = start.top - (m.clientY - start.y);
    };
    stage.addEventListener('pointermove', move);
    stage.addEventListener('pointerup', () => stage.removeEventListener('pointermove', move), { once: true });
  });
  stage.tabIndex = 0;  // arrow keys scroll a zoomed picture
  new ResizeObserver(layout).observe($('view'));
  window.addEventListener('resize', layout);
}

async function copy(text, what) {
  try {
    await navigator.clipboard.writeText(text);
    say(`Copied the ${what}.`);
  } catch {
    say(`The browser did not let the page copy; the ${what}: ${text}`);
  }
}

function connect() {
  $('file').addEventListener('change', () => {
    const file = $('file').files[0];
    $('file').value = '';  // the same file picked again opens again
    openFile(file);
  });
  for (const name of ['bright', 'dark', 'mid']) {
    for (const event of ['input', 'change']) $(name).addEventListener(event, () => colourTyped(name));
    $(`${name}-picker`).addEventListener('input', () => colourPicked(name));
  }
  $('mid-clear').addEventListener('click', () => {
    $('mid').value = '';
    colourTyped('mid');
  });
  for (const [name, end] of [['black-point', 0], ['white-point', 1]]) {
    $(name).addEventListener('input', () => {
      const stops = state.look.stops;
      // As --black-point and --white-point: the end stop moves, in order or
      // not (the map says when not).
      stops[end === 0 ? 0 : stops.length - 1].at = Number($(name).value);
      changed();
    });
  }
  $('strength').addEventListener('input', () => {
    state.look.strength = Number($('strength').value);
    changed();
  });
  $('swap').addEventListener('click', () => {
    // The colours (with their alphas) in the other order on the same
    // positions, as the text typed: bright for dark and dark for bright.
    const stops = state.look.stops, colours = stops.map(({ rgb, alpha }) => ({ rgb, alpha })).reverse();
    stops.forEach((s, i) => {
      Object.assign(s, colours[i]);
      s.hint = null;
    });
    [$('bright').value, $('dark').value] = [$('dark').value, $('bright').value];
    for (const name of ['bright', 'dark']) state.invalid.delete(name);
    changed();
  });
  $('format').addEventListener('change', () => {
    state.look.format = $('format').value;
    changed();
  });
  $('quality').addEventListener('input', () => {
    state.look.quality = Number($('quality').value);
    changed();
  });
  $('max-size').addEventListener('input', maxSizeTyped);
  // Once left, the field shows the size as the link keeps it.
  $('max-size').addEventListener('change', () => {
    if (maxSizeTyped()) $('max-size').value = maxSizeShown(state.look);
  });
  $('download').addEventListener('click', download);
  $('copy-link').addEventListener('click', () => copy(location.href, 'link'));
  $('copy-command').addEventListener('click', () => copy(commandOf(state.look), 'command'));
  connectEditor();
  connectPresets();
  connectView();

  // A picture dropped anywhere on the page, or pasted, opens.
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
  document.addEventListener('paste', (e) => {
    const item = [...(e.clipboardData?.items ?? [])].find((i) => i.kind === 'file' && i.type.startsWith('image/'));
    if (!item) return;
    e.preventDefault();
    const file = item.getAsFile();
    const extension = { 'image/png': 'png', 'image/jpeg': 'jpg', 'image/webp': 'webp' }[file.type] ?? 'png';
    openFile(file.name && file.name !== 'image.png' ? file : new File([file], `pasted.${extension}`, { type: file.type }));
  });
  window.addEventListener('hashchange', () => {
    if (location.hash.slice(1) !== fragmentOf(state.look)) applyFragment(location.hash.slice(1), 'The link');
  });
}

// A look from a link or the store; the reason said when it is refused.
function applyFragment(fragment, where) {
  try {
    state.look = lookOfFragment(fragment);
  } catch (e) {
    say(`${where} holds a setting the page cannot take: ${e.message}.`, true);
    if (!state.look) state.look = defaultLook();
  }
  state.invalid.clear();
  state.selected = 0;
  changed();
}

connect();
filterReady.then(
  (f) => {
    filter = f;
    document.body.dataset.filter = f.kernelName();  // the row kernel, for tests
    showOptionRows();
    showBlendRows();
    readPresets();
    let stored = null;
    try {
      stored = localStorage.getItem(kStorageKey);
    } catch {
      // Nothing kept.
    }
    if (location.hash.length > 1) applyFragment(location.hash.slice(1), 'The link');
    else if (stored) applyFragment(stored, 'The last look');
    else applyFragment('', 'The page');
  },
  (e) => say(`The filter could not be started: ${e.message}.`, true));
