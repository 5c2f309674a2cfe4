"""Bytes and file objects in and out: the command's bytes for the same
settings; numpy views of every stride, and grey arrays."""

import io
import mmap
import subprocess

import numpy as np
import pytest

import monocolor

from conftest import SAMPLES
from test_files import BRIGHT, CASES, DARK, _colours

# The formats the file cases leave out, each from a small picture.
MORE = [
    ("blossom.png", "out.gif", {}, []),
    ("blossom.png", "out.jxl", {"quality": 70}, ["--quality", "70"]),
    ("blossom.png", "out.avif", {"quality": 50}, ["--quality", "50"]),
    ("blossom.png", "out.heic", {"lossless": True}, ["--lossless"]),
]


def _format(output, keywords):
    return keywords.get("format") or output.rsplit(".", 1)[1]


@pytest.mark.filterwarnings("ignore:.*leaves out")
@pytest.mark.parametrize("sample, output, keywords, options", CASES + MORE,
                         ids=[f"{c[0]}->{c[1]} {c[3]}" for c in CASES + MORE])
def test_bytes_are_the_commands(tmp_path, command, sample, output, keywords, options):
    colours, colour_options = _colours(keywords)
    keywords = dict(keywords, format=_format(output, keywords))
    fit = ["--fit", "160x120"] if output.rsplit(".", 1)[-1] in ("jxl", "avif", "heic") else []
    if fit:  # the slow encoders on a small picture
        keywords["fit"] = (160, 120)
    out = monocolor.recolour_bytes((SAMPLES / sample).read_bytes(), *colours, **keywords)
    command(*colour_options, *options, *fit, SAMPLES / sample, tmp_path / output)
    assert out == (tmp_path / output).read_bytes()


@pytest.fixture
def expected(tmp_path, command):
    """The command's JPEG of blossom.png."""
    command("--bright", BRIGHT, "--dark", DARK, "--quality", "80", SAMPLES / "blossom.png",
            tmp_path / "cmd.jpg")
    return (tmp_path / "cmd.jpg").read_bytes()


def _data_of(kind, path):
    data = path.read_bytes()
    if kind == "bytearray":
        return bytearray(data)
    if kind == "memoryview":
        return memoryview(data)
    if kind == "numpy":
        return np.frombuffer(data, dtype=np.uint8)
    if kind == "strided":  # every other byte of a twice as long array
        spread = np.zeros(2 * len(data), dtype=np.uint8)
        spread[::2] = np.frombuffer(data, dtype=np.uint8)
        return spread[::2]
    f = open(path, "rb")
    return mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)


@pytest.mark.filterwarnings("ignore:.*leaves out")
@pytest.mark.parametrize("kind", ["bytearray", "memoryview", "numpy", "strided", "mmap"])
def test_any_buffer_is_taken(expected, kind):
    data = _data_of(kind, SAMPLES / "blossom.png")
    out = monocolor.recolour_bytes(data, BRIGHT, DARK, format="jpeg", quality=80)
    assert out == expected


@pytest.mark.filterwarnings("ignore:.*leaves out")
def test_file_objects_in_and_out(tmp_path, expected):
    src = io.BytesIO(b"ahead" + (SAMPLES / "blossom.png").read_bytes())
    src.seek(5)  # read from where it stands
    dst = io.BytesIO()
    assert monocolor.recolour_file(src, dst, BRIGHT, DARK, format="jpeg", quality=80)
    assert dst.getvalue() == expected
    # A path on one side: the output's extension still names its format.
    with open(SAMPLES / "blossom.png", "rb") as f:
        assert monocolor.recolor_file(f, tmp_path / "py.jpg", BRIGHT, DARK, quality=80)
    assert (tmp_path / "py.jpg").read_bytes() == expected
    dst = io.BytesIO()
    monocolor.recolour_file(SAMPLES / "blossom.png", dst, BRIGHT, DARK, format="jpeg",
                            quality=80)
    assert dst.getvalue() == expected
    # Kept by replace=False, as with paths.
    with open(SAMPLES / "blossom.png", "rb") as f:
        assert not monocolor.recolour_file(f, tmp_path / "py.jpg", "red", "blue", replace=False)
    assert (tmp_path / "py.jpg").read_bytes() == expected


def test_bytes_of_too_many_pixels_name_max_pixels():
    data = (SAMPLES / "blossom.png").read_bytes()
    with pytest.raises(monocolor.FileError, match="allowed by max_pixels$") as raised:
        monocolor.recolour_bytes(data, "white", "black", max_pixels=100)
    assert raised.value.kind == "pixel_limit"


def test_bytes_that_are_no_picture_raise_file_error(tmp_path):
    with pytest.raises(monocolor.FileError, match="^data: ") as raised:
        monocolor.recolour_bytes(b"not a picture at all", "white", "black")
    assert raised.value.filename is None
    assert (raised.value.kind, raised.value.errno) == ("not_a_picture", None)
    with pytest.raises(monocolor.FileError, match="^data: "):
        monocolor.recolour_bytes(b"", "white", "black")
    # A file object's path names it; a text file's read() gives no bytes.
    (tmp_path / "notes.txt").write_text("not a picture")
    with pytest.raises(monocolor.FileError, match="notes.txt: ") as raised:
        monocolor.recolour_file(tmp_path / "notes.txt", io.BytesIO(), format="png")
    assert raised.value.filename == str(tmp_path / "notes.txt")
    with open(tmp_path / "notes.txt") as text, pytest.raises(TypeError, match="binary"):
        monocolor.recolour_file(text, io.BytesIO())
    with pytest.raises(ValueError, match="frames"):
        monocolor.recolour_file(io.BytesIO(b""), tmp_path / "out.png", frames=True)
    with pytest.raises(ValueError, match=r"\.xyz"):
        monocolor.recolour_file(io.BytesIO(b"x"), tmp_path / "out.xyz")


def test_version_is_the_commands_and_the_packages(command):
    import os
    import re

    import conftest

    path = os.environ.get("MONOCOLOR_COMMAND", str(conftest.ROOT / "build/native/cli/monocolor"))
    said = subprocess.run([path, "--version"], capture_output=True, text=True, check=True)
    project = (conftest.ROOT / "python/pyproject.toml").read_text()
    packaged = re.search(r'^version = "([^"]+)"', project, re.M).group(1)
    assert said.stdout.split()[-1] == monocolor.__version__ == packaged


def test_extensions_are_the_codec_tables():
    assert {"heic", "gif", "jxl", "avif", "jpg", "tif"} <= set(monocolor.EXTENSIONS)


# Views the native half walks as they are, and those worked as a copy.
VIEWS = {
    "columns stepped over": lambda a: a[:, ::2],
    "columns reversed": lambda a: a[:, ::-1],
    "rows reversed": lambda a: a[::-1],
    "both reversed": lambda a: a[::-1, ::-1],
    "channels reversed": lambda a: a[:, :, ::-1],
    "fortran order": lambda a: np.asfortranarray(a),
    "a channel of four": lambda a: np.dstack([a, a[..., :1]])[..., :3],
}


@pytest.mark.parametrize("dtype", [np.uint8, np.uint16])
@pytest.mark.parametrize("view", VIEWS.values(), ids=VIEWS.keys())
def test_any_view_is_recoloured(photo, view, dtype):
    pixels = view(photo.astype(dtype) * (257 if dtype == np.uint16 else 1))
    expected = monocolor.two_tone(np.ascontiguousarray(pixels), "#FFE0A0", "navy")
    assert np.array_equal(monocolor.two_tone(pixels, "#FFE0A0", "navy"), expected)
    # Into such a view of another array too, and in place.
    out = view(np.zeros_like(photo, dtype=dtype))
    assert monocolor.two_tone(pixels, "#FFE0A0", "navy", out=out) is out
    assert np.array_equal(out, expected)
    copy = view(photo.astype(dtype) * (257 if dtype == np.uint16 else 1))
    monocolor.tone_map(copy, [(0, "navy"), (255, "#FFE0A0")], out=copy)
    assert np.array_equal(copy, expected)


@pytest.mark.parametrize("layout, channels", [("RGB", 3), ("BGRA", 4)])
def test_grey_arrays_give_colour_pixels(photo, layout, channels):
    grey = photo[..., 1]
    out = monocolor.two_tone(grey, "#FFE0A0", "navy", layout=layout)
    assert out.shape == grey.shape + (channels,)
    rgb = monocolor.two_tone(np.repeat(grey[..., None], 3, axis=2), "#FFE0A0", "navy",
                             layout=layout[:3])
    assert np.array_equal(out[..., :3], rgb)
    if channels == 4:
        assert (out[..., 3] == 255).all()
    # A grey map still gives the shape of every other.
    assert monocolor.tone_map(grey[::-1, ::3], [(0, "black"), (255, "white")]).shape == \
        grey[::-1, ::3].shape + (3,)
    with pytest.raises(ValueError, match="grey array cannot hold"):
        monocolor.two_tone(grey, "white", "black", out=grey)


@pytest.mark.parametrize("quality", [75, 85, 95])
def test_quality_auto_keeps_a_jpegs_own(photo, quality):
    from PIL import Image

    made = io.BytesIO()
    Image.fromarray(np.tile(photo, (4, 4, 1))).save(made, "JPEG", quality=quality)
    out = monocolor.recolour_bytes(made.getvalue(), "#FFE0A0", "navy")
    tables = Image.open(io.BytesIO(out)).quantization
    assert tables == Image.open(made).quantization
    # A number wins.
    out = monocolor.recolour_bytes(made.getvalue(), "#FFE0A0", "navy", quality=quality - 20)
    assert Image.open(io.BytesIO(out)).quantization != tables
    with pytest.raises(TypeError, match="quality: a whole number or 'auto', not str"):
        monocolor.recolour_bytes(made.getvalue(), quality="high")
