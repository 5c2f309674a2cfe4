"""Files: the command's bytes for the same settings, its metadata carried,
and OSError naming the file that failed."""

import errno
import os
import pickle

import numpy as np
import pytest
from PIL import Image

import monocolor

from conftest import SAMPLES

# sample, output, keywords, and the command's options for the same
CASES = [
    ("blossom.bmp", "out.png", {}, []),
    ("blossom.bmp", "out.bmp", {"precision": "extended"}, ["--precision", "extended"]),
    ("blossom.png", "out.jpg", {"quality": 80}, ["--quality", "80"]),
    ("blossom.png", "out.webp", {"lossless": True}, ["--lossless"]),
    ("blossom.png", "out.webp", {"quality": 40}, ["--quality", "40"]),
    ("blossom.png", "out.tif", {"mid": "#b03060"}, ["--mid", "#b03060"]),
    ("alpha.png", "out.png", {"png_compression": 9}, ["--png-compression", "9"]),
    ("alpha.png", "out.jpg", {"background": (0, 64, 0)}, ["--background", "0,64,0"]),
    ("alpha.png", "out.png", {"strength": 35}, ["--strength", "35"]),
    ("blossom.png", "out.png", {"stops": [(0, "#201040"), (96, "rgb(176, 48, 96)"), (255, "white")]},
     ["--stops", "0:#201040,96:rgb(176, 48, 96),255:white"]),
    ("blossom.png", "out", {"format": "webp"}, ["--format", "webp"]),
    ("blossom.png", "out.png", {"png_palette": False}, ["--png-palette", "never"]),
    ("blossom.png", "out.tif", {"tiff_palette": True, "tiff_compression": "deflate"},
     ["--tiff-palette", "--tiff-compression", "deflate"]),
    ("blossom.png", "out.jpg", {"subsampling": "420", "progressive": True},
     ["--subsampling", "420", "--progressive"]),
    ("blossom.png", "out.png", {"depth": 16}, ["--depth", "16"]),
    ("blossom.png", "out.png", {"fit": (120, 90)}, ["--fit", "120x90"]),
    ("blossom.png", "out.png", {"black_point": 40, "white_point": 200},
     ["--black-point", "40", "--white-point", "200"]),
    ("blossom.png", "out.png", {"mid": "#b03060", "mid_point": 90, "interpolate": "oklab"},
     ["--mid", "#b03060", "--mid-point", "90", "--interpolate", "oklab"]),
    ("blossom.png", "out.png", {"blend": "overlay", "strength": 60},
     ["--blend", "overlay", "--strength", "60"]),
    ("blossom.png", "out.png", {"dither": True, "equalize": True}, ["--dither", "--equalize"]),
    ("blossom.png", "out.jpg", {"stops": [(0, "transparent"), (255, "#ffe0a080")]},
     ["--stops", "0:transparent,255:#ffe0a080"]),
    ("blossom.png", "out.png", {"stops": [(0, (32, 16, 64)), (255, "gold")], "strength": 62.5},
     ["--stops", "0:#201040,255:gold", "--strength", "62.5"]),
]

BRIGHT, DARK = "#FFE0A0", "navy"


def _colours(keywords):
    return ((), []) if "stops" in keywords else ((BRIGHT, DARK), ["--bright", BRIGHT, "--dark", DARK])


@pytest.mark.filterwarnings("ignore:.*leaves out")
@pytest.mark.parametrize("sample, output, keywords, options", CASES,
                         ids=[f"{c[0]}->{c[1]} {c[3]}" for c in CASES])
def test_the_commands_bytes(tmp_path, command, sample, output, keywords, options):
    colours, colour_options = _colours(keywords)
    (tmp_path / "py").mkdir()
    (tmp_path / "cmd").mkdir()
    assert monocolor.recolour_file(SAMPLES / sample, tmp_path / "py" / output, *colours, **keywords)
    command(*colour_options, *options, SAMPLES / sample, tmp_path / "cmd" / output)
    assert (tmp_path / "py" / output).read_bytes() == (tmp_path / "cmd" / output).read_bytes()


@pytest.fixture
def turned_jpeg(tmp_path):
    """A JPEG whose EXIF says to turn it a quarter, with a resolution."""
    exif = Image.Exif()
    exif[0x0112] = 6  # Orientation
    exif[0x010F] = "monocolor tests"  # Make
    path = tmp_path / "turned.jpg"
    Image.open(SAMPLES / "blossom.png").convert("RGB").save(path, exif=exif, dpi=(240, 240),
                                                            quality=90)
    return path


# output, keywords, and the command's options for the same
EXIF_CASES = [
    ("out.jpg", {}, []),
    ("out.jpg", {"auto_orient": True}, ["--auto-orient"]),
    ("out.png", {}, []),
    ("out.webp", {"strip": True}, ["--strip"]),
    ("out.tif", {"colour_space": "image", "precision": "single"},
     ["--colour-space", "image", "--precision", "single"]),
]


@pytest.mark.filterwarnings("ignore:.*leaves out")
@pytest.mark.parametrize("output, keywords, options", EXIF_CASES,
                         ids=[f"{c[0]} {c[2]}" for c in EXIF_CASES])
def test_the_commands_bytes_for_an_exif_orientation(tmp_path, command, turned_jpeg, output,
                                                    keywords, options):
    monocolor.recolour_file(turned_jpeg, tmp_path / ("py-" + output), BRIGHT, DARK, **keywords)
    command("--bright", BRIGHT, "--dark", DARK, *options, turned_jpeg, tmp_path / ("cmd-" + output))
    assert (tmp_path / ("py-" + output)).read_bytes() == (tmp_path / ("cmd-" + output)).read_bytes()


def test_metadata_is_carried(tmp_path):
    source = tmp_path / "in.png"
    from PIL import PngImagePlugin

    text = PngImagePlugin.PngInfo()
    text.add_text("Title", "blossom")
    Image.open(SAMPLES / "blossom.png").save(source, pnginfo=text, dpi=(300, 300))
    monocolor.recolour_file(source, tmp_path / "out.png", "white", "black")
    written = Image.open(tmp_path / "out.png")
    assert written.text["Title"] == "blossom"
    assert [round(d) for d in written.info["dpi"]] == [300, 300]


def test_the_pixels_are_two_tones(tmp_path):
    monocolor.recolour_file(SAMPLES / "blossom.bmp", tmp_path / "out.bmp", BRIGHT, DARK)
    pixels = np.asarray(Image.open(SAMPLES / "blossom.bmp").convert("RGB"))
    np.testing.assert_array_equal(np.asarray(Image.open(tmp_path / "out.bmp")),
                                  monocolor.two_tone(pixels, BRIGHT, DARK))


def test_what_the_output_leaves_out_is_a_warning(tmp_path):
    source = tmp_path / "in.png"
    from PIL import PngImagePlugin

    text = PngImagePlugin.PngInfo()
    text.add_text("Title", "blossom")
    Image.open(SAMPLES / "blossom.png").save(source, pnginfo=text)
    with pytest.warns(UserWarning, match="the BMP output leaves out"):
        monocolor.recolour_file(source, tmp_path / "out.bmp", BRIGHT, DARK)


def test_an_existing_output_is_kept_when_asked(tmp_path):
    out = tmp_path / "out.png"
    out.write_bytes(b"mine")
    assert not monocolor.recolour_file(SAMPLES / "blossom.png", out, replace=False)
    assert out.read_bytes() == b"mine"
    assert monocolor.recolour_file(SAMPLES / "blossom.png", out)
    assert out.read_bytes() != b"mine"


def test_missing_folders_are_made_when_asked(tmp_path):
    out = tmp_path / "a" / "b" / "out.png"
    monocolor.recolour_file(SAMPLES / "blossom.png", out, make_parents=True)
    assert out.is_file()


def _not_an_image(tmp_path):
    path = tmp_path / "notes.png"
    path.write_text("not a picture")
    return path, tmp_path / "out.png"


def _a_folder(path):
    path.mkdir()
    return path


# where the input and output are, which of them the error names, its words,
# the errno of a file the system refused (None for one it did not), and its
# kind
FILE_ERRORS = {
    "no input": (lambda t: (t / "missing.png", t / "out.png"), 0, "missing.png: ", errno.ENOENT,
                 "system"),
    "an input that is a folder": (lambda t: (_a_folder(t / "in.png"), t / "out.png"), 0,
                                  "in.png: is a directory", errno.EISDIR, "not_a_picture"),
    "not an image": (_not_an_image, 0, "notes.png: ", None, "not_a_picture"),
    "no folder for the output": (lambda t: (SAMPLES / "blossom.png", t / "no" / "out.png"), 1,
                                 "out.png: ", errno.ENOENT, "system"),
    "an output that is a folder": (lambda t: (SAMPLES / "blossom.png", _a_folder(t / "out.png")),
                                   1, "out.png: cannot write: ", errno.EISDIR, "system"),
    "an input under a file": (lambda t: (SAMPLES / "blossom.png" / "in.png", t / "out.png"), 0,
                              "in.png: ", errno.ENOTDIR, "system"),
    "too many pixels": (lambda t: (SAMPLES / "blossom.png", t / "out.png"), 0,
                        "pixels is more than the 100 pixels allowed by max_pixels", None,
                        "pixel_limit"),
    "16 bits into JPEG": (lambda t: (SAMPLES / "blossom.png", t / "out.jpg"), 1,
                          "out.jpg: JPEG files hold 8 bits a channel", None, "cannot_hold"),
}


@pytest.mark.parametrize("where, named, words, code, kind", FILE_ERRORS.values(),
                         ids=FILE_ERRORS.keys())
def test_a_file_that_fails_is_named(tmp_path, where, named, words, code, kind):
    paths = where(tmp_path)
    limit = {"max_pixels": 100} if "pixels" in words else {"depth": 16} if "bits" in words else {}
    with pytest.raises(monocolor.FileError) as raised:
        monocolor.recolour_file(*paths, "white", "black", **limit)
    error = raised.value
    assert error.kind == kind
    assert isinstance(error, OSError)
    assert error.filename == os.fspath(paths[named])
    assert str(error).startswith(os.fspath(paths[0 if "pixels" in words else named]))
    assert words in str(error)
    assert not (tmp_path / "out.png").is_file()
    # The OSError Python raises for the same refusal, with its errno and words.
    kind = type(OSError(code, "")) if code else None
    assert (error.errno, error.strerror) == ((code, os.strerror(code)) if code else (None, None))
    if kind not in (None, OSError):
        assert isinstance(error, kind)
    # As a Dask task raises it again where it was submitted.
    again = pickle.loads(pickle.dumps(error))
    assert (type(again), str(again), again.filename, again.errno, again.kind) == (
        type(error), str(error), error.filename, error.errno, error.kind)


def test_a_folder_that_may_not_be_written_in_is_eacces():
    """As root, whom no mode refuses, the work is done by the user nobody."""
    import json
    import subprocess
    import sys
    import tempfile

    work = ("import json, sys\n"
            "try:\n"
            "    import monocolor\n"
            "except ImportError:\n"
            "    sys.exit(3)  # the package is not the user's to read\n"
            "try:\n"
            "    monocolor.recolour_file(sys.argv[1], sys.argv[2], 'white', 'black')\n"
            "    print('null')\n"
            "except monocolor.FileError as e:\n"
            "    print(json.dumps([type(e).__name__, e.errno, e.kind, e.filename, str(e)]))\n")
    with tempfile.TemporaryDirectory() as folder:
        os.chmod(folder, 0o755)
        shut = os.path.join(folder, "shut")
        os.mkdir(shut)
        os.chmod(shut, 0o555)
        dst = os.path.join(shut, "out.png")
        nobody = {"user": 65534, "group": 65534, "extra_groups": []} if os.geteuid() == 0 else {}
        try:
            run = subprocess.run([sys.executable, "-c", work, str(SAMPLES / "blossom.png"), dst],
                                 capture_output=True, text=True, **nobody)
        except PermissionError as error:
            pytest.skip(f"cannot work as another user: {error}")
    if run.returncode == 3:
        pytest.skip("the user nobody cannot import the package")
    assert run.returncode == 0, run.stderr
    assert json.loads(run.stdout) == [
        "PermissionError", errno.EACCES, "system", dst,
        f"{dst}: cannot create the output: {os.strerror(errno.EACCES)}"]


OPTION_ERRORS = [
    ({"format": "jp2"}, "format: 'jp2' is not bmp, png, jpeg, tiff, webp, gif, jxl, heif or avif"),
    ({"quality": 0}, "quality: 0 is not a whole number from 1 to 100"),
    ({"png_compression": 10}, "png_compression: 10 is not a whole number from 0 to 9"),
    ({"colour_space": "p3"}, "colour_space: 'p3' is not srgb or image"),
    ({"stops": [(0, "red")], "mid": "blue"}, "stops and mid cannot both be given"),
    ({"stops": [(0, "red")], "bright": "blue"}, "stops and bright cannot both be given"),
    ({"mid_point": 40}, "mid_point places mid, which is not given"),
    ({"black_point": 300}, "black_point: 300 is not a whole number from 0 to 255"),
    ({"mid": "navy", "black_point": 200}, "the end points must keep the stops in order (200 then 128)"),
    ({"strength": 120}, "strength: 120 is not a percentage from 0 to 100"),
    ({"mid": "bleu"}, "mid: 'bleu' is not a colour"),
    ({"background": "transparent"}, "background: 'transparent' is not a colour"),
    ({"tiff_compression": "lzma"}, "tiff_compression: 'lzma' is not none, lzw, deflate, zstd or jpeg"),
    ({"tiff_palette": True, "tiff_compression": "jpeg"},
     "tiff_palette: JPEG compression cannot hold a palette"),
    ({"subsampling": "411"}, "subsampling: '411' is not auto, 444, 422 or 420"),
    ({"depth": 12}, "depth: 12 is not 8, 16 or None"),
    ({"fit": (0, 10)}, "fit: (0, 10) is not a box such as (1920, 1080)"),
    ({"fit": (2**70, 10)}, f"fit: ({2**70}, 10) is not a box such as (1920, 1080)"),
    ({"fit": (1, 2, 3)}, "fit: (1, 2, 3) is not a box such as (1920, 1080)"),
    # Beyond what a C integer holds: the same words as any number out of range.
    ({"threads": 10**12}, "threads: 1000000000000 is not a whole number from 1 to 1024"),
    ({"quality": 10**12}, "quality: 1000000000000 is not a whole number from 1 to 100"),
    ({"png_compression": -2**70}, f"png_compression: {-2**70} is not a whole number from 0 to 9"),
    ({"max_pixels": -1}, "max_pixels: -1 is not a whole number from 1 on"),
    ({"depth": 2**70}, f"depth: {2**70} is not 8, 16 or None"),
]


@pytest.mark.parametrize("keywords, words", OPTION_ERRORS, ids=[w for _, w in OPTION_ERRORS])
def test_options_are_checked_before_any_file(tmp_path, keywords, words):
    with pytest.raises(ValueError) as raised:
        monocolor.recolour_file(tmp_path / "missing.png", tmp_path / "out.png", **keywords)
    assert words in str(raised.value)


def test_frames_become_the_commands_numbered_files(tmp_path, command):
    frames = [Image.new("RGB", (8, 6), colour) for colour in ("red", "green", "blue")]
    frames[0].save(tmp_path / "anim.gif", save_all=True, append_images=frames[1:], duration=100,
                   loop=0)
    (tmp_path / "py").mkdir()
    (tmp_path / "cmd").mkdir()
    assert monocolor.recolour_file(tmp_path / "anim.gif", tmp_path / "py" / "out.jpg", frames=True)
    command("--frames", tmp_path / "anim.gif", tmp_path / "cmd" / "out.jpg")
    names = sorted(p.name for p in (tmp_path / "py").iterdir())
    assert names == ["out-001.jpg", "out-002.jpg", "out-003.jpg"]
    for name in names:
        assert (tmp_path / "py" / name).read_bytes() == (tmp_path / "cmd" / name).read_bytes()


def test_every_option_of_one_files_work_is_a_keyword_with_the_commands_default():
    """The keywords are the rows of the command's table of options that
    concern one file, each defaulting to what leaving the option out does."""
    import inspect

    parameters = inspect.signature(monocolor.recolour_file).parameters
    for option in monocolor._core.options():
        keyword, default = option["keyword"], option["default"]
        assert keyword in parameters
        if keyword not in ("bright", "dark"):
            assert parameters[keyword].default == default, keyword
    assert parameters["quality"].default == "auto" and parameters["depth"].default is None
    assert parameters["png_palette"].default is True and parameters["strip"].default is False


# keywords of the wrong kind, and what is said
TYPE_ERRORS = [
    ({"strip": 1}, "strip: True or False, not int"),
    ({"png_palette": "never"}, "png_palette: True or False, not str"),
    ({"tiff_compression": 5}, "tiff_compression: a name, not int"),
    ({"quality": "80"}, "quality: a whole number or 'auto', not str"),
    ({"depth": "16"}, "depth: 8, 16 or None, not str"),
    ({"stops": b"0:red"},
     "stops: a list of (position, colour) pairs or the text --stops takes, not bytes"),
    ({"strength": "50"}, "strength: a percentage, not str"),
]


@pytest.mark.parametrize("keywords, words", TYPE_ERRORS, ids=[w for _, w in TYPE_ERRORS])
def test_a_keyword_of_the_wrong_kind_is_a_type_error(tmp_path, keywords, words):
    with pytest.raises(TypeError) as raised:
        monocolor.recolour_file(tmp_path / "missing.png", tmp_path / "out.png", **keywords)
    assert words in str(raised.value)


def test_a_keyword_of_no_option_is_refused(tmp_path):
    with pytest.raises(TypeError, match="recolour_file\\(\\) got an unexpected keyword argument 'mid_pont'"):
        monocolor.recolour_file(tmp_path / "missing.png", tmp_path / "out.png", mid_pont=40)
