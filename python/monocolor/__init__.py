"""Two-tone recolouring: each pixel's luminance picks a blend between a
bright and a dark colour.

Works on numpy ``uint8`` and ``uint16`` arrays of shape (height, width, 3 or
4), the latter by the 16-bit form of the filter, on Pillow
images, and on image files (BMP, PNG, JPEG, TIFF, WebP) as the ``monocolor``
command reads and writes them. The pixels are worked with the GIL released.
"""

import os
import warnings

import numpy as np

from . import _core

__all__ = ["two_tone", "tone_map", "recolour_file", "parse_colour", "FileError", "COLOUR_FORMS"]

COLOUR_FORMS = _core.colour_forms

# Pillow modes recoloured as they are; the others go through RGB or RGBA.
_PILLOW_LAYOUTS = {"RGB": "RGB", "RGBA": "RGBA"}


class FileError(OSError):
    """A file recolour_file could not read, decode or write; filename names it."""

    def __init__(self, message, filename):
        super().__init__(message)
        self.filename = filename

    def __str__(self):
        return self.args[0]

    def __reduce__(self):  # raised again where a Dask task was submitted
        return FileError, (self.args[0], self.filename)


def parse_colour(colour):
    """The (r, g, b) of a colour in one of COLOUR_FORMS, or of an (r, g, b)."""
    return _core.parse_colour(colour)


def _threads(threads):
    if threads is None:
        return os.cpu_count() or 1
    if isinstance(threads, bool) or not isinstance(threads, int):
        raise TypeError(f"threads: a whole number, not {type(threads).__name__}")
    return threads


def _pillow_image_type():
    try:
        from PIL import Image
    except ImportError:
        return None
    return Image.Image


def _recolour(work, image, out, layout):
    image_type = _pillow_image_type()
    if image_type is not None and isinstance(image, image_type):
        if out is not None:
            raise ValueError("out: a Pillow image is recoloured into a new image")
        from PIL import Image

        mode = _PILLOW_LAYOUTS.get(image.mode)
        if mode is None:
            has_alpha = "A" in image.getbands() or "transparency" in image.info
            mode = "RGBA" if has_alpha else "RGB"
            image = image.convert(mode)
        pixels = np.array(image, dtype=np.uint8)
        work(pixels, pixels, mode)
        return Image.fromarray(pixels, mode)
    if not isinstance(image, np.ndarray):
        raise TypeError(
            f"array: a numpy array or a Pillow image, not {type(image).__name__}")
    if out is None:
        out = np.empty(image.shape, dtype=image.dtype)
    elif not isinstance(out, np.ndarray):
        raise TypeError(f"out: a numpy array, not {type(out).__name__}")
    elif out is not image and np.may_share_memory(out, image):
        # Rows of the input that the output would overwrite before they are read.
        same = (out.__array_interface__["data"][0] == image.__array_interface__["data"][0]
                and out.strides == image.strides and out.shape == image.shape)
        if not same:
            image = image.copy()
    work(image, out, layout)
    return out


def two_tone(image, bright, dark, *, precision="double", threads=None, out=None, layout="RGB"):
    """Recolours image, a uint8 or uint16 array of shape (H, W, 3 or 4) or a Pillow image.

    bright and dark are colours as the command takes them ("navy", "#FFE0A0",
    "rgb(32, 16, 64)") or (r, g, b) tuples. Returns a new array, or out (which
    may be image itself) filled; a Pillow image gives a new image of its mode
    (RGB and RGBA as they are, other modes as RGB, or RGBA when they have alpha).
    Alpha is never changed. uint16 pixels go through the 16-bit form of the
    filter: Y from 0 to 65535, the colours widened (v * 257), 65535 for 255.
    threads=None uses every core.
    """
    count = _threads(threads)
    return _recolour(
        lambda a, o, lay: _core.two_tone(a, o, bright, dark, precision, count, lay),
        image, out, layout)


def tone_map(image, stops, *, strength=100, precision="double", threads=None, out=None,
             layout="RGB"):
    """Recolours image along a map of colour stops, as the command's --stops.

    stops is a list of (position, colour) pairs, positions 0 to 255 not going
    down; strength (0 to 100 percent) mixes the mapped colour with the
    pixel's own, as --strength. Otherwise as two_tone.
    """
    count = _threads(threads)
    return _recolour(
        lambda a, o, lay: _core.tone_map(a, o, stops, strength, precision, count, lay),
        image, out, layout)


def recolour_file(src, dst, bright=None, dark=None, *, stops=None, mid=None, strength=None,
                  precision="double", threads=None, format=None, quality=92, lossless=False,
                  png_compression=6, background="white", colour_space="srgb",
                  max_pixels=268435456, replace=True, make_parents=False, auto_orient=False,
                  strip=False, png_palette=True, tiff_palette=False, tiff_compression="lzw",
                  subsampling="auto", progressive=False, depth=None, fit=None, frames=False):
    """Recolours the image file src into dst as the monocolor command does.

    The output's bytes are the command's for the same options (bright and
    dark default to white and black; stops, mid and strength as --stops, --mid
    and --strength; format, quality, lossless, png_compression, background,
    colour_space, max_pixels, auto_orient, strip, tiff_palette,
    tiff_compression, subsampling, progressive and frames as the options of
    those names; png_palette=False as --png-palette never; depth 8 or 16 as
    --depth, None keeping the input's; fit=(width, height) as --fit). The
    output's format follows format, else dst's extension, else
    src's. Returns True when written, False when replace=False kept an
    existing dst. Raises FileError, an OSError, naming the file when a file cannot be read,
    decoded or written; what the output leaves out comes as a warning.
    """
    names = []
    for name in (src, dst):
        path = os.fsdecode(os.fspath(name))
        # "-" is standard input or output to the command; here it is a file.
        names.append(os.path.join(".", path) if path == "-" else path)
    written, failed, lines = _core.recolour_file(
        names[0], names[1], bright, dark, stops, mid, strength, precision, _threads(threads),
        format, quality, lossless, png_compression, background, colour_space, max_pixels,
        replace, make_parents, auto_orient, strip, png_palette, tiff_palette, tiff_compression,
        subsampling, progressive, depth, None if fit is None else tuple(fit), frames)
    if failed:
        lines = lines.replace(" allowed by --max-pixels", " allowed by max_pixels")
        raise FileError(lines, names[1] if lines.startswith(names[1] + ":") else names[0])
    if written and lines:
        warnings.warn(lines, stacklevel=2)
    return written
