"""Arrays: exact against the library's own pass, every layout and stride,
the out argument, threads, and the errors with the command's wording."""

import functools
import threading

import numpy as np
import pytest

import monocolor
from monocolor import _core

BRIGHT, DARK = (0xFF, 0xE0, 0xA0), (0x20, 0x10, 0x40)
PRECISIONS = ["single", "double", "extended"]
LAYOUTS = {"RGB": [0, 1, 2], "BGR": [2, 1, 0], "RGBA": [0, 1, 2, 3], "BGRA": [2, 1, 0, 3]}


@functools.lru_cache(maxsize=None)
def _exact(precision):
    """Every colour through the library's exact pass over a bottom-up DIB."""
    index = np.arange(1 << 24, dtype=np.uint32)
    rgb = np.stack([index >> 16, index >> 8, index], axis=-1).astype(np.uint8)
    rgb = rgb.reshape(4096, 4096, 3)
    dib = np.ascontiguousarray(rgb[::-1, :, ::-1])  # BGR, bottom row first
    done = _core._exact_pass(dib.tobytes(), 4096, 4096, BRIGHT, DARK, precision)
    return np.frombuffer(done, np.uint8).reshape(4096, 4096, 3)[::-1, :, ::-1]


@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize("layout", LAYOUTS)
def test_every_colour_is_the_exact_pass(all_colours, precision, layout):
    order = LAYOUTS[layout]
    pixels = np.empty(all_colours.shape[:2] + (len(order),), np.uint8)
    pixels[..., :3] = all_colours[..., order[:3]]
    if len(order) == 4:
        pixels[..., 3] = np.arange(4096, dtype=np.uint32)[None, :] * 7 % 256
    result = monocolor.two_tone(pixels, BRIGHT, DARK, precision=precision, layout=layout)
    np.testing.assert_array_equal(result[..., :3], _exact(precision)[..., order[:3]])
    if len(order) == 4:
        np.testing.assert_array_equal(result[..., 3], pixels[..., 3])


@pytest.mark.parametrize("precision", PRECISIONS)
def test_tone_map_is_the_commands(tmp_path, command, all_colours, precision):
    from PIL import Image

    Image.fromarray(all_colours).save(tmp_path / "in.bmp")
    command("--stops", "0:#201040,96:rgb(176,48,96),255:#ffe0a0", "--strength", "60",
            "--precision", precision, tmp_path / "in.bmp", tmp_path / "out.bmp")
    expected = np.asarray(Image.open(tmp_path / "out.bmp").convert("RGB"))
    stops = [(0, "#201040"), (96, (176, 48, 96)), (255, "#ffe0a0")]
    result = monocolor.tone_map(all_colours, stops, strength=60, precision=precision)
    np.testing.assert_array_equal(result, expected)


# keywords of two_tone (bright and dark given) or of tone_map (stops given),
# and the command's options for the same
MAP_CASES = [
    ("two_tone", {"mid": "#b03060", "mid_point": 80}, ["--mid", "#b03060", "--mid-point", "80"]),
    ("two_tone", {"black_point": 30, "white_point": 220, "strength": 75},
     ["--black-point", "30", "--white-point", "220", "--strength", "75"]),
    ("two_tone", {"mid": (176, 48, 96), "interpolate": "oklch"},
     ["--mid", "176,48,96", "--interpolate", "oklch"]),
    ("tone_map", {"black_point": 16, "interpolate": "linear"},
     ["--black-point", "16", "--interpolate", "linear"]),
]


@pytest.mark.parametrize("function, keywords, options", MAP_CASES,
                         ids=[f"{c[0]} {c[2]}" for c in MAP_CASES])
def test_the_commands_options_of_the_map_are_keywords(tmp_path, command, all_colours, function,
                                                      keywords, options):
    from PIL import Image

    Image.fromarray(all_colours).save(tmp_path / "in.bmp")
    if function == "two_tone":
        result = monocolor.two_tone(all_colours, "#ffe0a0", "#201040", **keywords)
        colours = ["--bright", "#ffe0a0", "--dark", "#201040"]
    else:
        result = monocolor.tone_map(all_colours, [(0, "#201040"), (255, "#ffe0a0")], **keywords)
        colours = ["--stops", "0:#201040,255:#ffe0a0"]
    command(*colours, *options, tmp_path / "in.bmp", tmp_path / "out.bmp")
    np.testing.assert_array_equal(result, np.asarray(Image.open(tmp_path / "out.bmp").convert("RGB")))


def test_a_map_option_the_function_does_not_take_is_refused():
    with pytest.raises(ValueError, match="stops and mid cannot both be given"):
        monocolor.tone_map(_RGB, [(0, "red")], mid="blue")
    with pytest.raises(TypeError, match="got an unexpected keyword argument 'quality'"):
        monocolor.two_tone(_RGB, "navy", "white", quality=80)


@pytest.mark.parametrize("space", ["linear", "oklab", "oklch"])
def test_tone_map_interpolates_as_the_command(tmp_path, command, all_colours, space):
    from PIL import Image

    Image.fromarray(all_colours).save(tmp_path / "in.bmp")
    command("--stops", "0:#201040,96:rgb(176,48,96),255:#ffe0a0", "--interpolate", space,
            tmp_path / "in.bmp", tmp_path / "out.bmp")
    expected = np.asarray(Image.open(tmp_path / "out.bmp").convert("RGB"))
    stops = [(0, "#201040"), (96, (176, 48, 96)), (255, "#ffe0a0")]
    result = monocolor.tone_map(all_colours, stops, interpolate=space)
    np.testing.assert_array_equal(result, expected)
    assert not np.array_equal(result, monocolor.tone_map(all_colours, stops))
    with pytest.raises(ValueError) as raised:
        monocolor.tone_map(all_colours, stops, interpolate="lab")
    assert "interpolate: 'lab' is not srgb, linear, oklab or oklch" in str(raised.value)


def test_tone_map_of_the_two_colours_is_two_tone(photo):
    np.testing.assert_array_equal(monocolor.tone_map(photo, [(0, DARK), (255, BRIGHT)]),
                                  monocolor.two_tone(photo, BRIGHT, DARK))


def test_stops_with_alpha_multiply_an_images_alpha(photo):
    rgba = np.dstack([photo, np.full(photo.shape[:2], 200, np.uint8)])
    out = monocolor.tone_map(rgba, [(0, "transparent"), (255, (255, 224, 160, 255))],
                             layout="RGBA")
    # Of the same luminance, the same colour as from the RGB picture.
    np.testing.assert_array_equal(out[..., :3], monocolor.tone_map(
        photo, [(0, "#00000000"), (255, "#FFE0A0")]))
    assert out[..., 3].min() < 200 and out[..., 3].max() <= 200


def test_strength_zero_keeps_every_pixel(photo):
    np.testing.assert_array_equal(monocolor.tone_map(photo, [(0, "red")], strength=0), photo)


def _padded(photo):
    """photo inside a larger buffer: spare columns and rows around it."""
    base = np.full((photo.shape[0] * 2 + 2, photo.shape[1] + 3, 3), 77, np.uint8)
    base[1:-1:2, 1:-2] = photo
    return base


VIEWS = {
    "every other row": lambda a: a[::2],
    "rows upside down": lambda a: a[::-1],
    "columns inside the rows": lambda a: a[:, 3:-5],
    "one row": lambda a: a[4:5],
    "one column": lambda a: a[:, 7:8],
    "rows upside down, every third": lambda a: a[::-3, 2:],
    "rows of a larger buffer": lambda a: _padded(a)[1:-1:2, 1:-2],
}


@pytest.mark.parametrize("view", VIEWS.values(), ids=VIEWS.keys())
def test_strided_views_give_what_their_copies_give(photo, view):
    pixels = view(photo)
    expected = monocolor.two_tone(np.ascontiguousarray(pixels), BRIGHT, DARK)
    np.testing.assert_array_equal(monocolor.two_tone(pixels, BRIGHT, DARK), expected)


@pytest.mark.parametrize("view", VIEWS.values(), ids=VIEWS.keys())
def test_in_place_on_a_view_touches_nothing_else(photo, view):
    base = _padded(photo)
    before = base.copy()
    pixels = view(base)
    expected = monocolor.two_tone(pixels, BRIGHT, DARK)
    assert monocolor.two_tone(pixels, BRIGHT, DARK, out=pixels) is pixels
    np.testing.assert_array_equal(pixels, expected)
    pixels[...] = view(before)  # as it was: then all of base must be too
    np.testing.assert_array_equal(base, before)


# Where the input and out lie, from a buffer of one row more than the photo
# whose first rows hold it.
OUTS = {
    "the input itself": lambda b: (b[:-1], b[:-1]),
    "another array": lambda b: (b[:-1], np.zeros_like(b[:-1])),
    "another array's strided rows": lambda b: (b[:-1], np.zeros_like(np.concatenate([b, b]))[::2][:-1]),
    "the input upside down": lambda b: (b[:-1], b[:-1][::-1]),
    "the input one row down": lambda b: (b[:-1], b[1:]),
    "the input one row up": lambda b: (b[1:], b[:-1]),
}


@pytest.mark.parametrize("where", OUTS.values(), ids=OUTS.keys())
@pytest.mark.parametrize("threads", [1, 5])
def test_out_holds_the_input_recoloured(photo, where, threads):
    expected = monocolor.two_tone(photo, BRIGHT, DARK, threads=1)
    buffer = np.concatenate([photo, photo[:1]])
    if where is OUTS["the input one row up"]:
        buffer = np.concatenate([photo[:1], photo])
    source, out = where(buffer)
    assert monocolor.two_tone(source, BRIGHT, DARK, out=out, threads=threads) is out
    np.testing.assert_array_equal(out, expected)


def test_threads_change_no_pixel(photo):
    one = monocolor.two_tone(photo, BRIGHT, DARK, threads=1)
    for threads in (2, 3, 36, 37, 38, 1024):
        np.testing.assert_array_equal(monocolor.two_tone(photo, BRIGHT, DARK, threads=threads), one)


def _sixteen_bit_definition(pixels, bright, dark, order):
    """The 16-bit form written out in numpy's IEEE double arithmetic: Y the
    truncated weighted sum, each channel blended over 65535, colours widened."""
    r, g, b = (pixels[..., i].astype(np.float64) for i in order[:3])
    y = np.minimum(np.trunc((r * 0.298912 + g * 0.586611) + b * 0.114478), 65535).astype(np.uint64)
    out = pixels.copy()
    for channel, i in enumerate(order[:3]):
        hi, lo = np.uint64(bright[channel] * 257), np.uint64(dark[channel] * 257)
        out[..., i] = ((hi * y + (np.uint64(65535) - y) * lo) // np.uint64(65535)).astype(np.uint16)
    return out


@pytest.mark.parametrize("layout", LAYOUTS)
def test_uint16_arrays_take_the_sixteen_bit_form(layout, all_colours):
    order = LAYOUTS[layout]
    rng = np.random.default_rng(16)
    pixels = rng.integers(0, 65536, size=(300, 211, len(order)), dtype=np.uint16)
    # Every 8-bit colour widened, among them the sums nearest a whole number.
    widened = all_colours.astype(np.uint16) * 257
    if len(order) == 4:
        widened = np.concatenate([widened, widened[..., :1]], axis=-1)
    arranged = np.ascontiguousarray(widened[..., [order.index(i) for i in range(len(order))]])
    for image in (pixels, arranged):
        got = monocolor.two_tone(image, BRIGHT, DARK, layout=layout)
        assert got.dtype == np.uint16
        np.testing.assert_array_equal(got, _sixteen_bit_definition(image, BRIGHT, DARK, order))
    same = monocolor.tone_map(pixels, [(0, DARK), (255, BRIGHT)], layout=layout, threads=3)
    np.testing.assert_array_equal(same, monocolor.two_tone(pixels, BRIGHT, DARK, layout=layout))


def test_python_threads_at_once_give_what_one_gives(all_colours):
    """Calls from several Python threads at once, each with its own array."""
    colours = [("navy", "#FFE0A0"), ("white", "black"), ((1, 2, 3), (250, 0, 9)), ("red", "teal")]
    expected = [monocolor.two_tone(all_colours, b, d, threads=1) for b, d in colours]
    results = [None] * len(colours)

    def work(i):
        results[i] = monocolor.two_tone(all_colours, *colours[i], threads=2)

    workers = [threading.Thread(target=work, args=(i,)) for i in range(len(colours))]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    for got, want in zip(results, expected):
        np.testing.assert_array_equal(got, want)


def test_colour_forms():
    assert monocolor.parse_colour("navy") == (0, 0, 128)
    assert monocolor.parse_colour("#FFE0A0") == (255, 224, 160)
    assert monocolor.parse_colour("rgb(32, 16, 64)") == (32, 16, 64)
    assert monocolor.parse_colour([1, 2, 3]) == (1, 2, 3)
    assert monocolor.parse_colour(np.array([250, 0, 9], np.uint8)) == (250, 0, 9)


_RGB = np.zeros((2, 3, 3), np.uint8)
ERRORS = [
    # (arguments, keywords, error, words of its message)
    ((_RGB.astype(np.float32), "navy", "white"), {}, TypeError,
     "array: the pixels are uint8 or uint16, not float32"),
    ((_RGB.astype(np.int8), "navy", "white"), {}, TypeError, "array: the pixels are uint8 or uint16, not int8"),
    (([[1, 2, 3]], "navy", "white"), {}, TypeError, "a numpy array or a Pillow image, not list"),
    ((_RGB[0, 0], "navy", "white"), {}, ValueError,
     "array: a layout of RGB takes an array of shape (height, width, 3), not (3,)"),
    ((_RGB[..., None], "navy", "white"), {}, ValueError,
     "array: a layout of RGB takes an array of shape (height, width, 3), not (2, 3, 3, 1)"),
    ((_RGB, "navy", "white"), {"layout": "RGBA"}, ValueError,
     "a layout of RGBA takes an array of shape (height, width, 4), not (2, 3, 3)"),
    ((_RGB, "navy", "white"), {"layout": "ARGB"}, ValueError,
     "layout: 'ARGB' is not RGB, RGBA, BGR or BGRA"),
    ((_RGB[:, :0], "navy", "white"), {}, ValueError, "array: the image has no pixels"),
    ((_RGB[0], "navy", "white"), {"out": _RGB[0]}, ValueError,
     "out: a grey array cannot hold its colours; give one of shape (3, 3, 3)"),
    ((np.broadcast_to(_RGB[:1], (2, 3, 3)), "navy", "white"), {}, ValueError,
     "array: its rows overlap"),
    ((_RGB, "navyy", "white"), {}, ValueError, "bright: 'navyy' is not a colour; did you mean navy?"),
    ((_RGB, "reddish", "white"), {}, ValueError,
     "bright: 'reddish' is not a colour; use #RGB, #RRGGBB, RRGGBB, R,G,B, rgb(R, G, B)"),
    ((_RGB, "navy", "#12345"), {}, ValueError, "dark: '#12345' is not a colour"),
    ((_RGB, "navy", (0, 256, 0)), {}, ValueError, "dark: 256 is above 255"),
    ((_RGB, "navy", (0, -1, 0)), {}, ValueError, "dark: -1 is below 0"),
    ((_RGB, "navy", (0, 10**30, 0)), {}, ValueError, f"dark: {10**30} is above 255"),
    ((_RGB, "navy", (0, True, 0)), {}, TypeError, "dark: a channel is a whole number from 0 to 255, not bool"),
    ((_RGB, "navy", (0, 0)), {}, ValueError, "dark: an (r, g, b) colour has 3 channels, not 2"),
    ((_RGB, "navy", (0, 0.5, 0)), {}, TypeError, "dark: a channel is a whole number from 0 to 255"),
    ((_RGB, 0xFFFFFF, "navy"), {}, TypeError, "bright: a colour is a string or an (r, g, b) tuple, not int"),
    ((_RGB, "navy", "white"), {"precision": "quad"}, ValueError,
     "precision: 'quad' is not single, double or extended"),
    ((_RGB, "navy", "white"), {"threads": 0}, ValueError, "threads: 0 is not a whole number from 1 to 1024"),
    ((_RGB, "navy", "white"), {"threads": 2.0}, TypeError, "threads: a whole number, not float"),
    ((_RGB, "navy", "white"), {"threads": 10**12}, ValueError,
     "threads: 1000000000000 is not a whole number from 1 to 1024"),
    ((_RGB, "navy", "white"), {"threads": np.int64(-3)}, ValueError,
     "threads: -3 is not a whole number from 1 to 1024"),
    ((_RGB, "navy", "white"), {"threads": True}, TypeError, "threads: a whole number, not bool"),
    ((_RGB, "navy", "white"), {"out": np.zeros((3, 2, 3), np.uint8)}, ValueError,
     "out: an array of 3 x 2 pixels cannot take 2 x 3"),
    ((_RGB, "navy", "white"), {"out": np.zeros((2, 3, 3), np.uint16)}, TypeError,
     "out: the pixels are uint8, not uint16"),
    ((_RGB.astype(np.uint16), "navy", "white"), {"out": _RGB}, TypeError,
     "out: the pixels are uint16, not uint8"),
    ((_RGB.astype(">u2"), "navy", "white"), {}, TypeError,
     "array: the pixels are uint8 or uint16, not >u2"),
    ((_RGB, "navy", "white"), {"out": np.broadcast_to(_RGB, (2, 3, 3))}, ValueError,
     "out: the array is read-only"),
    ((_RGB, "navy", "white"), {"out": [1]}, TypeError, "out: a numpy array, not list"),
]


@pytest.mark.parametrize("args, kwargs, error, words", ERRORS, ids=[e[3] for e in ERRORS])
def test_two_tone_refuses(args, kwargs, error, words):
    with pytest.raises(error) as raised:
        monocolor.two_tone(*args, **kwargs)
    assert words in str(raised.value)


STOP_ERRORS = [
    ([], {}, ValueError, "stops: no stop given"),
    (b"0:red", {}, TypeError,
     "stops: a list of (position, colour) pairs or the text --stops takes, not bytes"),
    ("0:red,9", {}, ValueError, "stops: the colour hint 9 comes after the last stop"),
    ("linear-gradient(red", {}, ValueError, "stops: linear-gradient( is not closed"),
    ([(0, "red")] * 257, {}, ValueError, "stops: more than 256 stops"),
    ([(0, "red", 1)], {}, ValueError, "stops[0]: a stop is a (position, colour) pair"),
    ([(0, "red"), (256, "blue")], {}, ValueError,
     "stops[1]: the position is a whole number from 0 to 255, not 256"),
    ([(-1, "red")], {}, ValueError, "stops[0]: the position is a whole number from 0 to 255, not -1"),
    ([(0.5, "red")], {}, ValueError, "stops[0]: the position is a whole number from 0 to 255, not 0.5"),
    ([(9, "red"), (8, "blue")], {}, ValueError, "stops: the positions must not go down (9 then 8)"),
    ([(0, "rde")], {}, ValueError, "stops[0]: 'rde' is not a colour"),
    ([(0, "red")], {"strength": 101}, ValueError, "strength: 101 is not a percentage from 0 to 100"),
    ([(0, "red")], {"strength": "50"}, TypeError, "strength: a percentage, not str"),
    ([(0, "red")], {"strength": float("nan")}, ValueError, "strength: nan is not a percentage"),
]


@pytest.mark.parametrize("stops, kwargs, error, words", STOP_ERRORS, ids=[e[3] for e in STOP_ERRORS])
def test_tone_map_refuses(stops, kwargs, error, words):
    with pytest.raises(error) as raised:
        monocolor.tone_map(_RGB, stops, **kwargs)
    assert words in str(raised.value)


def test_stops_as_text_are_the_commands(photo):
    pairs = [(0, "#201040"), (96, (176, 48, 96)), (255, "#ffe0a0")]
    np.testing.assert_array_equal(
        monocolor.tone_map(photo, "0:#201040,96:rgb(176, 48, 96),255:#ffe0a0"),
        monocolor.tone_map(photo, pairs))
    np.testing.assert_array_equal(
        monocolor.tone_map(photo, "linear-gradient(in oklab, #201040, #b03060 37.5%, #ffe0a0)"),
        monocolor.tone_map(photo, "0:#201040,37.5%:#b03060,255:#ffe0a0", interpolate="oklab"))


def test_presets_are_the_commands_table():
    presets = monocolor.presets()
    assert len(presets) >= 12
    assert presets[0] == ("sepia", "0:#1e1209,128:#8a6542,255:#f6ead2",
                          "warm brown toning of an old print")
    assert presets[0].name == "sepia" and presets[0].map.startswith("0:")
    assert len({p.name for p in presets}) == len(presets)


@pytest.mark.parametrize("name", ["sepia", "noir", "sunset", "aurora"])
def test_tone_map_of_a_preset_is_the_commands(tmp_path, command, photo, name):
    from PIL import Image

    Image.fromarray(photo).save(tmp_path / "in.bmp")
    preset = next(p for p in monocolor.presets() if p.name == name)
    command("--stops", preset.map, "--strength", "80", tmp_path / "in.bmp", tmp_path / "out.bmp")
    expected = np.asarray(Image.open(tmp_path / "out.bmp").convert("RGB"))
    np.testing.assert_array_equal(monocolor.tone_map(photo, preset=name, strength=80), expected)
    assert monocolor.recolour_file(tmp_path / "in.bmp", tmp_path / "again.bmp", preset=name,
                                   strength=80)
    command("--stops", preset.map, "--strength", "80", tmp_path / "in.bmp", tmp_path / "out.bmp")
    assert (tmp_path / "again.bmp").read_bytes() == (tmp_path / "out.bmp").read_bytes()


PRESET_ERRORS = [
    ({"preset": "sepa"}, ValueError, "preset: no preset 'sepa'; did you mean sepia?"),
    ({"preset": 3}, TypeError, "preset: a name, not int"),
    ({"preset": "sepia", "stops": [(0, "red")]}, ValueError,
     "preset and stops cannot both be given"),
    ({"preset": "sunset", "interpolate": "srgb"}, ValueError,
     "interpolate srgb and the map's oklab disagree"),
]


@pytest.mark.parametrize("kwargs, error, words", PRESET_ERRORS, ids=[e[2] for e in PRESET_ERRORS])
def test_tone_map_refuses_presets(kwargs, error, words):
    with pytest.raises(error) as raised:
        monocolor.tone_map(_RGB, **kwargs)
    assert words in str(raised.value)
