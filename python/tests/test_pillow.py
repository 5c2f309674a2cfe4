"""Pillow images in and out: the mode kept where the filter takes it."""

import numpy as np
import pytest
from PIL import Image

import monocolor


def _image(mode):
    rng = np.random.default_rng(3)
    rgba = rng.integers(0, 256, size=(19, 23, 4), dtype=np.uint8)
    return Image.fromarray(rgba, "RGBA").convert(mode)


# mode in, mode out, and the mode whose array is recoloured
MODES = [("RGB", "RGB"), ("RGBA", "RGBA"), ("L", "RGB"), ("LA", "RGBA"), ("P", "RGB"),
         ("1", "RGB"), ("CMYK", "RGB")]


@pytest.mark.parametrize("mode, made", MODES, ids=[m for m, _ in MODES])
def test_an_image_is_recoloured_as_its_array(mode, made):
    image = _image(mode)
    result = monocolor.two_tone(image, "navy", "#FFE0A0")
    assert isinstance(result, Image.Image)
    assert (result.mode, result.size) == (made, image.size)
    pixels = np.asarray(image.convert(made))
    expected = monocolor.two_tone(pixels, "navy", "#FFE0A0", layout=made)
    np.testing.assert_array_equal(np.asarray(result), expected)
    assert image.tobytes() == _image(mode).tobytes()  # the input left as it was


def test_tone_map_takes_images():
    image = _image("RGBA")
    result = monocolor.tone_map(image, [(0, "black"), (128, "red"), (255, "white")], strength=50)
    assert result.mode == "RGBA"
    np.testing.assert_array_equal(np.asarray(result)[..., 3], np.asarray(image)[..., 3])


def test_an_image_takes_no_out():
    with pytest.raises(ValueError, match="out: a Pillow image is recoloured into a new image"):
        monocolor.two_tone(_image("RGB"), "navy", "white", out=np.zeros((23, 19, 3), np.uint8))


BRIGHT, DARK = "#FFE0A0", "navy"


def _sixteen_bit_grey(mode):
    """16-bit grey in mode, every kind of level: the ends, 8-bit ones widened, others."""
    rng = np.random.default_rng(16)
    grey = rng.integers(0, 65536, size=(29, 31), dtype=np.uint16)
    grey[0, :6] = [0, 1, 255, 257 * 128, 65534, 65535]
    if mode == "I":
        return Image.fromarray(grey.astype(np.int32), "I")
    order = ">u2" if mode == "I;16B" else "<u2"
    return Image.frombytes(mode, grey.shape[::-1], grey.astype(order).tobytes())


@pytest.mark.parametrize("mode", ["I", "I;16", "I;16L", "I;16B"])
def test_sixteen_bit_grey_is_the_commands_sixteen_bit_result(tmp_path, mode):
    image = _sixteen_bit_grey(mode)
    _sixteen_bit_grey("I;16").save(tmp_path / "grey.png")
    monocolor.recolour_file(tmp_path / "grey.png", tmp_path / "out.png", BRIGHT, DARK)
    # Pillow reads the command's 16-bit RGB as the high byte of each sample.
    with Image.open(tmp_path / "out.png") as written:
        expected = np.asarray(written.convert("RGB"))
    result = monocolor.two_tone(image, BRIGHT, DARK)
    assert (result.mode, result.size) == ("RGB", image.size)
    np.testing.assert_array_equal(np.asarray(result), expected)
    assert len(np.unique(expected.reshape(-1, 3), axis=0)) > 100  # a ramp of tones, not one


def test_a_transparent_sixteen_bit_level_becomes_alpha():
    image = _sixteen_bit_grey("I;16")
    image.info["transparency"] = 65535
    result = monocolor.two_tone(image, BRIGHT, DARK)
    assert result.mode == "RGBA" and "transparency" not in result.info
    alpha = np.asarray(result)[..., 3]
    np.testing.assert_array_equal(alpha == 0, np.asarray(image) == 65535)


@pytest.mark.parametrize("levels", [(0, 70000), (-1, 300)])
def test_mode_i_beyond_sixteen_bits_is_refused(levels):
    image = Image.fromarray(np.array([levels], np.int32), "I")
    with pytest.raises(ValueError, match=f"mode I .* 0 to 65535; this one holds "
                                         f"{min(levels)} to {max(levels)}"):
        monocolor.two_tone(image, BRIGHT, DARK)


@pytest.fixture
def phone_photo(tmp_path, profiles, photo):
    """A JPEG as phones write them: turned by its EXIF, in Display P3."""
    exif = Image.Exif()
    exif[0x0112] = 6  # Orientation: a quarter turn
    exif[0x010F] = "monocolor tests"  # Make
    path = tmp_path / "phone.jpg"
    Image.fromarray(photo).save(path, exif=exif, icc_profile=profiles["p3"], dpi=(72, 72),
                                quality=95)
    return path


def test_the_info_is_carried(tmp_path, phone_photo, profiles):
    image = Image.open(phone_photo)
    for result in (monocolor.two_tone(image, BRIGHT, DARK),
                   monocolor.tone_map(image, [(0, "black"), (255, "white")])):
        assert result.info["exif"] == image.info["exif"]
        assert result.getexif()[0x0112] == 6
        assert result.info["icc_profile"] == profiles["p3"]
        assert result.info["dpi"] == image.info["dpi"]
    # Saved as Pillow saves metadata, it turns and shows as the photo did.
    result.save(tmp_path / "out.jpg", exif=result.info["exif"],
                icc_profile=result.info["icc_profile"])
    with Image.open(tmp_path / "out.jpg") as saved:
        assert saved.getexif()[0x0112] == 6
        assert saved.info["icc_profile"] == profiles["p3"]


# How a picture is made (its mode, the profile it has), and colour_space: the
# command's pixels and profile for the same picture in a PNG, each time.
COMMANDS_COLOURS = {
    "a Display P3 photo": ("RGB", "p3", "srgb"),
    "a Display P3 photo, its numbers as typed": ("RGB", "p3", "image"),
    "grey with a grey profile": ("L", "grey", "srgb"),
    "16-bit grey with a grey profile": ("I;16", "grey", "srgb"),
    "no profile": ("RGB", None, "srgb"),
}


@pytest.mark.parametrize("mode, profile, colour_space", COMMANDS_COLOURS.values(),
                         ids=COMMANDS_COLOURS.keys())
def test_colours_and_profile_are_the_commands(tmp_path, profiles, mode, profile, colour_space):
    image = _sixteen_bit_grey(mode) if mode == "I;16" else _image(mode)
    extra = {"icc_profile": profiles[profile]} if profile else {}
    image.save(tmp_path / "in.png", **extra)
    monocolor.recolour_file(tmp_path / "in.png", tmp_path / "out.png", BRIGHT, DARK,
                            colour_space=colour_space)
    result = monocolor.two_tone(Image.open(tmp_path / "in.png"), BRIGHT, DARK,
                                colour_space=colour_space)
    with Image.open(tmp_path / "out.png") as written:
        np.testing.assert_array_equal(np.asarray(result), np.asarray(written.convert("RGB")))
        assert result.info.get("icc_profile") == written.info.get("icc_profile")
    if profile == "p3" and colour_space == "srgb":  # the colours did move
        as_typed = monocolor.two_tone(np.asarray(image), BRIGHT, DARK)
        assert not np.array_equal(np.asarray(result), as_typed)


def test_a_profile_of_no_rgb_space_goes(profiles):
    image = _image("RGB")
    image.info["icc_profile"] = profiles["lab"]
    result = monocolor.two_tone(image, BRIGHT, DARK)
    assert "icc_profile" not in result.info
    np.testing.assert_array_equal(np.asarray(result),
                                  monocolor.two_tone(np.asarray(image), BRIGHT, DARK))


def test_colour_space_is_checked():
    with pytest.raises(ValueError, match="colour_space: 'p3' is not srgb or image"):
        monocolor.two_tone(_image("RGB"), BRIGHT, DARK, colour_space="p3")
