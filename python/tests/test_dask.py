"""A folder recoloured on a dask.distributed LocalCluster, one task per file,
each output the command's bytes."""

import runpy

import numpy as np
import pytest
from PIL import Image

import monocolor

from conftest import ROOT, SAMPLES

distributed = pytest.importorskip("distributed")


def _recolour_folder():
    """The example's function, as the example defines it."""
    return runpy.run_path(str(ROOT / "python/examples/dask_folder.py"))["recolour_folder"]


@pytest.fixture
def folder(tmp_path):
    """Pictures of every format, a few of each, some a folder down."""
    src = tmp_path / "in"
    (src / "below").mkdir(parents=True)
    rng = np.random.default_rng(11)
    for i, extension in enumerate(["png", "jpg", "tif", "webp", "bmp"] * 2):
        pixels = rng.integers(0, 256, size=(40 + i, 60 - i, 3), dtype=np.uint8)
        Image.fromarray(pixels).save(src / ("below" if i % 3 == 0 else ".") / f"picture{i}.{extension}")
    for sample in ["blossom.png", "alpha.png", "blossom.bmp"]:
        (src / sample).write_bytes((SAMPLES / sample).read_bytes())
    # The formats Pillow does not write, made by the package.
    for extension in ["gif", "heic", "jxl", "avif"]:
        monocolor.recolour_file(src / "below/picture0.png",
                                src / "below" / f"made.{extension}", "white", "black",
                                fit=(48, 32))
    (src / "notes.txt").write_text("not a picture")
    return src


def test_a_folder_on_a_local_cluster_gives_the_commands_bytes(tmp_path, folder, command):
    recolour_folder = _recolour_folder()
    with distributed.LocalCluster(n_workers=2, threads_per_worker=2, processes=True,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        result = recolour_folder(client, folder, tmp_path / "out", "#FFE0A0", "navy",
                                 precision="single", quality=80)
    names = sorted(p.relative_to(folder) for p in folder.rglob("*.*") if p.suffix != ".txt")
    assert len(names) == 17
    assert result.written == [tmp_path / "out" / name for name in names]
    assert result.skipped == [folder / "notes.txt"]
    command("--bright", "#FFE0A0", "--dark", "navy", "--precision", "single", "--quality", "80",
            "-r", "-o", tmp_path / "cmd", folder)
    for name in names:
        assert (tmp_path / "out" / name).read_bytes() == (tmp_path / "cmd" / name).read_bytes(), name


def test_a_file_that_fails_on_a_worker_is_raised_here(tmp_path, folder):
    (folder / "broken.png").write_text("not a picture")
    recolour_folder = _recolour_folder()
    with distributed.LocalCluster(n_workers=1, threads_per_worker=2, processes=False,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        with pytest.raises(monocolor.FileError, match="broken.png: "):
            recolour_folder(client, folder, tmp_path / "out", "white", "black")
