// The types of monocolor's JavaScript API (index.mjs and index.cjs).

/** RGBA pixels, 8 or 16 bits a channel, row after row with no padding. */
export type Pixels = Uint8Array | Uint8ClampedArray | Uint16Array;

/** A colour in any form the command takes ('#FFE0A0', '255,224,160', 'rgb(255 224 160)', 'navy'), or 0xRRGGBB. */
export type Colour = string | number;

/** A colour stop: its position (0 to 255, fractions allowed, or '0%' to '100%') and its colour. */
export type Stop = [position: number | string, colour: Colour] | { position: number | string; colour: Colour };

/** How luminance is worked out: the command's --precision. */
export type Precision = 'single' | 'double' | 'extended';

/** How colours between stops mix: the command's --interpolate. */
export type Interpolate = 'srgb' | 'linear' | 'oklab' | 'oklch';

export interface TwoToneOptions<T extends Pixels> {
  /** The colour for white (default white). */
  bright?: Colour;
  /** The colour for black (default black). */
  dark?: Colour;
  /** Default 'double'. */
  precision?: Precision;
  /** Where to write the result: an array of the same type and length as the pixels (the pixels themselves too). */
  out?: T;
}

export interface ToneMapOptions<T extends Pixels> extends TwoToneOptions<T> {
  /** The whole map, as the command's --stops takes it ('0:#201040,96:#b03060,255:#ffe0a0'), or its stops; not with bright or dark. */
  stops?: string | Stop[];
  /** How much of the new colour, 0 to 100 percent (default 100). */
  strength?: number | string;
  /** Default 'srgb'. */
  interpolate?: Interpolate;
}

export interface Monocolor {
  /** Two colours for black and white, as the command's --bright and --dark recolour; a new array unless options.out. */
  twoTone<T extends Pixels>(pixels: T, width: number, height: number, options?: TwoToneOptions<T>): T;
  /** A map of colour stops, as the command's --stops, --strength and --interpolate recolour; a new array unless options.out. */
  toneMap<T extends Pixels>(pixels: T, width: number, height: number, options?: ToneMapOptions<T>): T;
  /** A colour as 0xRRGGBB; RangeError with the reason when it is none. */
  parseColour(colour: Colour, name?: string): number;
}

/**
 * The filter's WebAssembly module, ready: by default monocolor.wasm beside the package's
 * files (read from disk in Node.js, fetched in browsers), else the bytes, compiled module,
 * Response or URL given.
 */
export function load(source?: BufferSource | WebAssembly.Module | Response | URL | string): Promise<Monocolor>;
