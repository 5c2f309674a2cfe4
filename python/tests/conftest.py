import os
import subprocess
from pathlib import Path

import numpy as np
import pytest

ROOT = Path(__file__).resolve().parents[2]
SAMPLES = ROOT / "samples"


@pytest.fixture(scope="session")
def command():
    """Runs the monocolor command of the native build with the arguments given."""
    path = Path(os.environ.get("MONOCOLOR_COMMAND", ROOT / "build/native/cli/monocolor"))
    assert path.is_file(), f"{path}: build the native preset first"

    def run(*args):
        subprocess.run([str(path), "--quiet", *map(str, args)], check=True)

    return run


@pytest.fixture(scope="session")
def all_colours():
    """4096 x 4096 RGB pixels, each of the 2^24 colours once."""
    index = np.arange(1 << 24, dtype=np.uint32)
    rgb = np.stack([index >> 16, index >> 8, index], axis=-1).astype(np.uint8)
    return rgb.reshape(4096, 4096, 3)


@pytest.fixture
def photo():
    """A small picture with every kind of pixel the filter meets."""
    rng = np.random.default_rng(7)
    return rng.integers(0, 256, size=(37, 53, 3), dtype=np.uint8)


def _lcms2():
    import ctypes
    import ctypes.util

    lcms = ctypes.CDLL(ctypes.util.find_library("lcms2") or "liblcms2.so.2")
    lcms.cmsBuildParametricToneCurve.restype = ctypes.c_void_p
    lcms.cmsBuildGamma.restype = ctypes.c_void_p
    lcms.cmsBuildGamma.argtypes = [ctypes.c_void_p, ctypes.c_double]
    lcms.cmsD50_xyY.restype = ctypes.c_void_p
    for name in ("cmsCreateRGBProfile", "cmsCreateGrayProfile", "cmsCreateLab4Profile"):
        getattr(lcms, name).restype = ctypes.c_void_p
    lcms.cmsSaveProfileToMem.argtypes = [ctypes.c_void_p, ctypes.c_char_p,
                                         ctypes.POINTER(ctypes.c_uint32)]
    lcms.cmsCloseProfile.argtypes = [ctypes.c_void_p]
    return lcms


def _saved(lcms, profile):
    import ctypes

    size = ctypes.c_uint32(0)
    assert lcms.cmsSaveProfileToMem(ctypes.c_void_p(profile), None, ctypes.byref(size))
    data = ctypes.create_string_buffer(size.value)
    assert lcms.cmsSaveProfileToMem(ctypes.c_void_p(profile), data, ctypes.byref(size))
    lcms.cmsCloseProfile(profile)
    return data.raw[:size.value]


@pytest.fixture(scope="session")
def profiles():
    """ICC profiles made by lcms2: Display P3 (sRGB's curve), grey of gamma
    1.8, and Lab, a space that describes no RGB pixels."""
    import ctypes

    lcms = _lcms2()
    xyy = ctypes.c_double * 3
    d65 = xyy(0.3127, 0.3290, 1.0)
    p3 = (xyy * 3)(xyy(0.680, 0.320, 1.0), xyy(0.265, 0.690, 1.0), xyy(0.150, 0.060, 1.0))
    srgb = (ctypes.c_double * 5)(2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045)
    curve = lcms.cmsBuildParametricToneCurve(None, 4, srgb)
    curves = (ctypes.c_void_p * 3)(curve, curve, curve)
    gamma = lcms.cmsBuildGamma(None, 1.8)
    made = {
        "p3": _saved(lcms, lcms.cmsCreateRGBProfile(d65, p3, curves)),
        "grey": _saved(lcms, lcms.cmsCreateGrayProfile(ctypes.c_void_p(lcms.cmsD50_xyY()),
                                                       ctypes.c_void_p(gamma))),
        "lab": _saved(lcms, lcms.cmsCreateLab4Profile(None)),
    }
    lcms.cmsFreeToneCurve.argtypes = [ctypes.c_void_p]
    lcms.cmsFreeToneCurve(curve)
    lcms.cmsFreeToneCurve(gamma)
    return made
