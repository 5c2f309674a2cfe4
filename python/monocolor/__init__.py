"""Two-tone recolouring: each pixel's luminance picks a blend between a
bright and a dark colour.

Works on numpy ``uint8`` and ``uint16`` arrays of shape (height, width, 3 or
4) or grey (height, width), the latter by the 16-bit form of the filter, on
Pillow images, and on image files and their bytes (every format the
``monocolor`` command reads and writes) as the command does. The pixels are
worked with the GIL released. Each ``recolour_*`` is also ``recolor_*``.
"""

import collections
import errno as _errno
import inspect
import os
import warnings

import numpy as np

from . import _core

__all__ = ["two_tone", "tone_map", "recolour_file", "recolour_bytes", "recolor_file",
           "recolor_bytes", "parse_colour", "presets", "Preset", "FileError", "COLOUR_FORMS",
           "EXTENSIONS", "__version__"]

__version__ = _core.version
COLOUR_FORMS = _core.colour_forms
# The extensions of every format read and written, as the command knows them.
EXTENSIONS = tuple(_core.extensions)


# Pillow modes of 16-bit grey: recoloured through the 16-bit form of the
# filter, each with the numpy type of its pixels.
_SIXTEEN_BIT_GREY = {"I": np.int32, "I;16": np.uint16, "I;16L": np.uint16, "I;16B": np.uint16}


class FileError(OSError):
    """A file recolour_file could not read, decode or write; filename names it.

    One that the system refused (no such file, a directory, no permission)
    has its errno and strerror, and is also the OSError subclass Python
    raises for that errno: FileNotFoundError, IsADirectoryError,
    PermissionError, ... kind says what went wrong: "system" (the system
    refused: errno says why), "pixel_limit" (more pixels than max_pixels
    allows), "not_a_picture", "undecodable" (a picture's file that is
    damaged, cut short or of a kind not read), "cut_short" (by another
    program while it was read), "cannot_hold" (the output's format cannot
    take the picture with the options given), "changed" (a file or folder
    replaced during the work), "exists" (dst appeared while it was written,
    and replace=False keeps it) or "no_memory".
    """

    def __new__(cls, message, filename, errno=None, kind=None):
        if cls is FileError and errno is not None:
            cls = _FILE_ERRORS.get(type(OSError(errno, "")), FileError)
        # OSError takes its errno, strerror and filename here, not in __init__,
        # in a class that has its own __new__.
        args = (message,) if errno is None else (errno, os.strerror(errno), filename)
        error = super().__new__(cls, *args)
        error.filename = filename
        error.message = message
        error.kind = kind if kind is not None else ("system" if errno is not None else None)
        return error

    def __init__(self, message, filename, errno=None, kind=None):
        super().__init__()

    def __str__(self):
        return self.message

    def __reduce__(self):  # raised again where a Dask task was submitted
        return FileError, (self.message, self.filename, self.errno, self.kind)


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


def _rows_walked(array):
    """Whether the native half walks array as it is: each row's pixels next
    to each other, channels in order (the rows may step by anything)."""
    return (array.ndim == 3 and array.strides[2] == array.itemsize
            and array.strides[1] == array.shape[2] * array.itemsize)


def _grey_into_layout(image, layout):
    """A grey (height, width) array as pixels of layout: each channel the
    grey, alpha opaque."""
    channels = 4 if layout in ("RGBA", "BGRA") else 3
    pixels = np.empty(image.shape + (channels,), dtype=image.dtype)
    pixels[..., :3] = image[..., None]
    if channels == 4:
        pixels[..., 3] = np.iinfo(image.dtype).max
    return pixels


_LAYOUTS = ("RGB", "RGBA", "BGR", "BGRA")


def _recolour(work, image, out, layout):
    image_type = _pillow_image_type()
    if image_type is not None and isinstance(image, image_type):
        if out is not None:
            raise ValueError("out: a Pillow image is recoloured into a new image")
        return _recolour_image(work, image)
    if not isinstance(image, np.ndarray):
        raise TypeError(
            f"array: a numpy array or a Pillow image, not {type(image).__name__}")
    if image.ndim == 2 and image.dtype in (np.uint8, np.uint16) and layout in _LAYOUTS:
        # Grey pixels become colour ones: a new array of the layout's channels.
        if isinstance(out, np.ndarray) and out.ndim == 2:
            raise ValueError("out: a grey array cannot hold its colours; give one of shape "
                             f"{image.shape + (len(layout),)}")
        image = _grey_into_layout(image, layout)
        if out is None:
            out = image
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
    # A view the native half does not walk (columns stepped over or walked
    # backwards, channels apart) is worked as a copy; out, such a view, is
    # filled from one.
    source = image if image.ndim != 3 or _rows_walked(image) else np.ascontiguousarray(image)
    if out.ndim != 3 or _rows_walked(out):
        work(source, out, layout, None)
        return out
    if not out.flags.writeable:
        raise ValueError("out: the array is read-only")
    copied = source is not image and source.shape == out.shape and source.dtype == out.dtype
    target = source if copied else np.empty(out.shape, dtype=out.dtype)
    work(source, target, layout, None)
    out[...] = target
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

    Any view of an array is taken: one whose rows step backwards is walked
    as it is, one whose columns are stepped over or reversed is worked as a
    copy (and out, such a view, filled from one). A grey array of shape
    (H, W) gives colour pixels, a new array of shape (H, W, 3), or (H, W, 4)
    with opaque alpha for layout RGBA or BGRA: the map's colours are colours,
    and even a grey map's result has the shape of every other.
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


def _keywords(bright, dark, options):
    if options.get("fit") is not None:
        options["fit"] = tuple(options["fit"])
    return {"bright": bright, "dark": dark, **options}


def _bytes_of(data):
    """data's bytes as one run of memory: any object of the buffer protocol,
    copied only when its bytes lie apart."""
    view = memoryview(data)
    return view if view.c_contiguous else view.tobytes()


def _recolour_data(data, keywords, function, name=None):
    """The recoloured bytes of a file's bytes, and the warnings' lines; name,
    the file's path when they are a file's, names them in messages."""
    (written, failed, lines, code, kind, _file), out = _core.recolour_bytes(
        _bytes_of(data), keywords, name or "data", function)
    if failed:
        raise FileError(lines, name, code, kind)
    return out, lines


def _write_atomically(path, data, replace, make_parents):
    """data into path, whole or not at all; False when replace is False and
    path exists."""
    import tempfile

    folder = os.path.dirname(path) or "."
    if make_parents:
        os.makedirs(folder, exist_ok=True)
    if not replace and os.path.lexists(path):
        return False
    fd, temporary = tempfile.mkstemp(prefix=".monocolor-", dir=folder)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        if os.path.exists(path):
            os.chmod(temporary, os.stat(path).st_mode & 0o7777)
        else:
            umask = os.umask(0)
            os.umask(umask)
            os.chmod(temporary, 0o666 & ~umask)
        os.replace(temporary, os.path.realpath(path))
    except BaseException:
        if os.path.exists(temporary):
            os.unlink(temporary)
        raise
    return True


def recolour_bytes(data, bright=None, dark=None, **options):
    """Recolours the bytes of an image file as the monocolor command does, and
    returns those of the output: the command's own for the same options, as it
    writes them to standard output.

    data is bytes, a bytearray, a memoryview or any other object of the buffer
    protocol (a numpy array of its bytes, an mmap); its format is known from
    its first bytes. The output's format is format, else the input's. The
    options are recolour_file's. A file of frames or pages into a format of
    one picture gives its first (said in a warning). Raises FileError, an
    OSError, with no filename, when the bytes are no image or cannot be
    written in the format; what the output leaves out comes as a warning.
    """
    out, lines = _recolour_data(data, _keywords(bright, dark, options), "recolour_bytes")
    if lines:
        warnings.warn(lines, stacklevel=2)
    return out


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
    png_palette=False as --png-palette never; a flag's keyword True or False;
    quality a number or "auto" (the default), as --quality auto. None
    leaves an option out. replace=False keeps an existing dst (as -n),
    make_parents=True makes dst's missing folders. The output's format follows
    format, else dst's extension, else src's. Returns True when written,
    False when replace=False kept an existing dst. Raises FileError, an
    OSError, naming the file when a file cannot be read, decoded or written
    (with its errno, and as FileNotFoundError, PermissionError, ... too, when
    the system refused it); what the output leaves out comes as a warning.

    src may be a file object open for reading in binary (its read() gives the
    file's bytes, from where it stands) and dst one open for writing in
    binary (the output's bytes are written to it, and its format is then
    format, else the input's). A path dst is written whole or not at all
    either way. frames=True needs paths, to number the files beside dst.
    """
    keywords = _keywords(bright, dark, options)
    readable, writable = hasattr(src, "read"), hasattr(dst, "write")
    names = []
    for name, given in ((src, readable), (dst, writable)):
        if given:
            names.append(None)
            continue
        path = os.fsdecode(os.fspath(name))
        # "-" is standard input or output to the command; here it is a file.
        names.append(os.path.join(".", path) if path == "-" else path)
    if not readable and not writable:
        written, failed, lines, code, kind, failed_file = _core.recolour_file(
            names[0], names[1], keywords, replace, make_parents)
        if failed:
            raise FileError(lines, failed_file, code, kind)
        if written and lines:
            warnings.warn(lines, stacklevel=2)
        return written
    if keywords.get("frames"):
        raise ValueError("frames: a file object takes one picture; give src and dst as paths")
    if not writable and not replace and os.path.lexists(names[1]):
        return False
    if readable:
        data = src.read()
        if not isinstance(data, (bytes, bytearray, memoryview)):
            raise TypeError(f"src: a file open in binary, whose read() gives bytes, not "
                            f"{type(data).__name__}")
    else:
        try:
            with open(names[0], "rb") as f:
                data = f.read()
        except OSError as error:
            raise FileError(f"{names[0]}: {error.strerror}", names[0], error.errno) from None
    if not writable and keywords.get("format") is None:
        # The output's extension names its format, as for the command.
        extension = os.path.splitext(names[1])[1]
        named = _core.format_of_path(names[1])
        if named is None and extension:
            raise ValueError(f"dst: monocolor does not write {extension} files; name another "
                             f"extension, or give format")
        keywords["format"] = named
    out, lines = _recolour_data(data, keywords, "recolour_file", names[0])
    if writable:
        dst.write(out)
    else:
        try:
            if not _write_atomically(names[1], out, replace, make_parents):
                return False
        except OSError as error:
            raise FileError(f"{names[1]}: cannot write: {error.strerror}", names[1],
                            error.errno) from None
    if lines:
        warnings.warn(lines, stacklevel=2)
    return True


_FILE_KEYWORDS = [(k, d) for k, d, _scope in _OPTIONS if k not in ("bright", "dark")]
recolour_file.__signature__ = _signature(
    [("src", _REQUIRED), ("dst", _REQUIRED), ("bright", None), ("dark", None)],
    _FILE_KEYWORDS + [("replace", True), ("make_parents", False)])
recolour_bytes.__signature__ = _signature(
    [("data", _REQUIRED), ("bright", None), ("dark", None)], _FILE_KEYWORDS)

# The same, spelt as American English spells it.
recolor_file = recolour_file
recolor_bytes = recolour_bytes
