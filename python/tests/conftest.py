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
