"""Two-tone recolouring: each pixel's luminance picks a blend between a
bright and a dark colour.

Works on numpy ``uint8`` and ``uint16`` arrays of shape (height, width, 3 or
4), the latter by the 16-bit form of the filter, on Pillow
images, and on image files (BMP, PNG, JPEG, TIFF, WebP) as the ``monocolor``
command reads and writes them. The pixels are worked with the GIL released.
"""

import collections
import errno as _errno
import inspect
import os
import warnings

import numpy as np

from . import _core

__all__ = ["two_tone", "tone_map", "recolour_file", "parse_colour", "presets", "Preset",
           "FileError", "COLOUR_FORMS"]

COLOUR_FORMS = _core.colour_forms

# Pillow modes of 16-bit grey: recoloured through the 16-bit form of the
# filter, each with the numpy type of its pixels.
_SIXTEEN_BIT_GREY = {"I": np.int32, "I;16": np.uint16, "I;16L": np.uint16, "I;16B": np.uint16}


class FileError(OSError):
    """A file recolour_file could not read, decode or write; filename names it.

    One that the system refused (no such file, a directory, no permission)
    has its errno and strerror, and is also the OSError subclass Python
    raises for that errno: FileNotFoundError, IsADirectoryError,
    PermissionError, ...
    """

    def __new__(cls, message, filename, errno=None):
        if cls is FileError and errno is not None:
            cls = _FILE_ERRORS.get(type(OSError(errno, "")), FileError)
        # OSError takes its errno, strerror and filename here, not in __init__,
        # in a class that has its own __new__.
        args = (message,) if errno is None else (errno, os.strerror(errno), filename)
        error = super().__new__(cls, *args)
        error.filename = filename
        error.message = message
        return error

    def __init__(self, message, filename, errno=None):
        super().__init__()

    def __str__(self):
        return self.message

    def __reduce__(self):  # raised again where a Dask task was submitted
        return FileError, (self.message, self.filename, self.errno)


# FileError for each OSError subclass an errno stands for, so that
# "except FileNotFoundError" and "except monocolor.FileError" both catch it;
# each is FileError's attribute of that name (FileError.FileNotFoundError).
_FILE_ERRORS = {}
for _code in sorted(_errno.errorcode):
    _kind = type(OSError(_code, ""))
    if _kind is not OSError and _kind not in _FILE_ERRORS:
        _FILE_ERRORS[_kind] = type(_kind.__name__, (FileError, _kind), {
            "__module__": __name__, "__qualname__": f"FileError.{_kind.__name__}",
            "__doc__": FileError.__doc__})
        setattr(FileError, _kind.__name__, _FILE_ERRORS[_kind])


def parse_colour(colour):
    """The (r, g, b) of a colour in one of COLOUR_FORMS, or of an (r, g, b)."""
    return _core.parse_colour(colour)


def _threads(threads):
    return (os.cpu_count() or 1) if threads is None else threads


def _pillow_image_type():
    try:
        from PIL import Image
    except ImportError:
        return None
    return Image.Image


def _profile(image):
    """The image's ICC profile, which the colours are turned into unless
    colour_space is "image"."""
    return getattr(image, "info", {}).get("icc_profile") or None


def _sixteen_bit_pixels(image):
    """A 16-bit grey image's pixels as uint16 RGB, and the alpha of its
    transparent grey level (None without one)."""
    grey = np.asarray(image)
    if image.mode == "I" and grey.size:
        # Pillow opens 16-bit files as I or I;16, holding 0 to 65535; other
        # numbers are no 16-bit picture's, and clamping them would flatten
        # what lies beyond without a word.
        least, most = int(grey.min()), int(grey.max())
        if least < 0 or most > 65535:
            raise ValueError(
                f"image: a picture of mode I is recoloured as 16-bit grey, 0 to 65535; this one "
                f"holds {least} to {most} (scale it into that range first)")
    grey = grey.astype(np.uint16)
    alpha = None
    key = image.info.get("transparency")
    if isinstance(key, int):
        alpha = np.where(grey == key, 0, 255).astype(np.uint8)
    return np.repeat(grey[..., None], 3, axis=2), alpha


def _recolour_image(work, image):
    """A Pillow image recoloured: a new image with the input's info."""
    from PIL import Image

    profile = _profile(image)
    if image.mode in _SIXTEEN_BIT_GREY:
        pixels, alpha = _sixteen_bit_pixels(image)
        work(pixels, pixels, "RGB", profile)
        # Pillow holds no 16-bit colour: 8 bits of each sample, as the
        # filter's Narrow takes them (exact for the colours, widened v * 257).
        rgb = (pixels >> 8).astype(np.uint8)
        info = {k: v for k, v in image.info.items() if k != "transparency"}
        if alpha is None:
            result = Image.fromarray(rgb, "RGB")
        else:
            result = Image.fromarray(np.dstack([rgb, alpha]), "RGBA")
    else:
        has_alpha = "A" in image.getbands() or "transparency" in image.info
        mode = "RGBA" if has_alpha else "RGB"
        # Pillow's convert carries the info, and takes a transparent colour
        # into the alpha.
        source = image if image.mode == mode else image.convert(mode)
        pixels = np.array(source, dtype=np.uint8)
        work(pixels, pixels, mode, profile)
        info = dict(source.info)
        result = Image.fromarray(pixels, mode)
    # The profile follows the RGB pixels as the command writes it.
    if info.get("icc_profile"):
        fitting = _core.profile_for_rgb(info["icc_profile"])
        if fitting:
            info["icc_profile"] = fitting
        else:
            del info["icc_profile"]
    result.info = info
    return result


def _recolour(work, image, out, layout):
    image_type = _pillow_image_type()
    if image_type is not None and isinstance(image, image_type):
        if out is not None:
            raise ValueError("out: a Pillow image is recoloured into a new image")
        return _recolour_image(work, image)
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
    work(image, out, layout, None)
    return out


# The keywords of the command's options, each with its default, in the
# order of the command's table of options: (keyword, default, "pixels" for
# the colours and the tone map or "file" for the rest of one file's work).
_OPTIONS = [(o["keyword"], o["default"], o["scope"]) for o in _core.options()]


def _signature(positional, keywords):
    """A signature of the positional parameters and then the keyword-only
    ones, each a (name, default) pair, _REQUIRED for none."""
    parameter = inspect.Parameter
    return inspect.Signature(
        [parameter(name, parameter.POSITIONAL_OR_KEYWORD, default=default)
         for name, default in positional]
        + [parameter(name, parameter.KEYWORD_ONLY, default=default) for name, default in keywords])


_REQUIRED = inspect.Parameter.empty


def _pixel_keywords(*left_out):
    return [(k, d) for k, d, scope in _OPTIONS if scope == "pixels" and k not in left_out]


def _recolour_pixels(function, image, keywords, threads, out, layout):
    count = _threads(threads)
    return _recolour(
        lambda a, o, lay, icc: _core.recolour_pixels(a, o, keywords, function, count, lay, icc),
        image, out, layout)


def two_tone(image, bright, dark, *, threads=None, out=None, layout="RGB", **options):
    """Recolours image, a uint8 or uint16 array of shape (H, W, 3 or 4) or a Pillow image.

    bright and dark are colours as the command takes them ("navy", "#FFE0A0",
    "rgb(32, 16, 64)") or (r, g, b) tuples. Returns a new array, or out (which
    may be image itself) filled. Alpha is never changed. uint16 pixels go
    through the 16-bit form of the filter: Y from 0 to 65535, the colours
    widened (v * 257), 65535 for 255. threads=None uses every core. The
    command's other options of the colours and the map are keywords too, by
    their Python names (mid, mid_point, interpolate, black_point,
    white_point, strength, colour_space, precision), checked by the
    command's own code.

    A Pillow image gives a new image of its mode (RGB and RGBA as they are,
    other modes as RGB, or RGBA when they have alpha or a transparent colour)
    with its info (EXIF, ICC profile, resolution, text). 16-bit grey (modes
    I, I;16, I;16L, I;16B) goes through the 16-bit form and comes back as
    8-bit RGB; mode I must hold 0 to 65535. As colour_space of the command:
    "srgb", the colours are sRGB's, turned into the space of the image's ICC
    profile when it has one of another RGB space, so that they display as
    typed; "image", the numbers as typed. The profile follows the RGB pixels
    (a grey one becomes an RGB one of the same greys, a CMYK one goes).
    """
    return _recolour_pixels("two_tone", image, {"bright": bright, "dark": dark, **options},
                            threads, out, layout)


def tone_map(image, stops=None, *, threads=None, out=None, layout="RGB", **options):
    """Recolours image along a map of colour stops, as the command's --stops.

    stops is a list of (position, colour) pairs, positions 0 to 255 not going
    down, a colour perhaps with alpha ("#RRGGBBAA", "transparent", an (r, g,
    b, a)), which multiplies the alpha of an image that has one; or the text
    --stops takes (a CSS linear-gradient() too); or preset names one of
    presets(), as --preset (one of the two). strength (0 to 100 percent)
    mixes the mapped colour with the pixel's own, as --strength; interpolate
    ("srgb", "linear", "oklab" or "oklch") is how the stops mix, as
    --interpolate; black_point and white_point move the end stops inwards;
    blend, dither and equalize as --blend, --dither and --equalize.
    Otherwise as two_tone.
    """
    return _recolour_pixels("tone_map", image, {"stops": stops, **options}, threads, out, layout)


_AFTER_PIXELS = [("threads", None), ("out", None), ("layout", "RGB")]
two_tone.__signature__ = _signature(
    [("image", _REQUIRED), ("bright", _REQUIRED), ("dark", _REQUIRED)],
    _pixel_keywords("bright", "dark", "stops", "preset") + _AFTER_PIXELS)
tone_map.__signature__ = _signature(
    [("image", _REQUIRED), ("stops", None)],
    _pixel_keywords("bright", "dark", "stops", "mid", "mid_point") + _AFTER_PIXELS)


Preset = collections.namedtuple("Preset", ["name", "map", "about"])
Preset.__doc__ = "A named map: its name, the map as --stops takes it, and a few words on it."


def presets():
    """The named maps preset= and the command's --preset take, in their order."""
    return [Preset(*p) for p in _core.presets()]


def recolour_file(src, dst, bright=None, dark=None, *, replace=True, make_parents=False,
                  **options):
    """Recolours the image file src into dst as the monocolor command does.

    The output's bytes are the command's for the same options: each keyword
    is the option of that name, dashes as underscores (mid_point for
    --mid-point, tiff_compression for --tiff-compression, ...), taking what
    the option takes; bright and dark default to white and black. Colours
    are strings as the command takes them or (r, g, b) tuples; stops a list
    of (position, colour) pairs or the text --stops takes; numbers ints (strength a percentage, int or
    float); fit=(width, height); depth 8 or 16, None keeping the input's;
    png_palette=False as --png-palette never; a flag's keyword True or False.
    None leaves an option out. replace=False keeps an existing dst (as -n),
    make_parents=True makes dst's missing folders. The output's format follows
    format, else dst's extension, else src's. Returns True when written,
    False when replace=False kept an existing dst. Raises FileError, an
    OSError, naming the file when a file cannot be read, decoded or written
    (with its errno, and as FileNotFoundError, PermissionError, ... too, when
    the system refused it); what the output leaves out comes as a warning.
    """
    names = []
    for name in (src, dst):
        path = os.fsdecode(os.fspath(name))
        # "-" is standard input or output to the command; here it is a file.
        names.append(os.path.join(".", path) if path == "-" else path)
    if "fit" in options and options["fit"] is not None:
        options["fit"] = tuple(options["fit"])
    written, failed, lines, code = _core.recolour_file(
        names[0], names[1], {"bright": bright, "dark": dark, **options}, replace, make_parents)
    if failed:
        lines = lines.replace(" allowed by --max-pixels", " allowed by max_pixels")
        raise FileError(lines, names[1] if lines.startswith(names[1] + ":") else names[0], code)
    if written and lines:
        warnings.warn(lines, stacklevel=2)
    return written


recolour_file.__signature__ = _signature(
    [("src", _REQUIRED), ("dst", _REQUIRED), ("bright", None), ("dark", None)],
    [(k, d) for k, d, _scope in _OPTIONS if k not in ("bright", "dark")]
    + [("replace", True), ("make_parents", False)])
