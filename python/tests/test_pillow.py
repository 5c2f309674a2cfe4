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
