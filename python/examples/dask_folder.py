"""Recolours a folder of images on a Dask cluster, one task per file.

    python3 dask_folder.py SRC_DIR DST_DIR --bright '#FFE0A0' --dark navy
    python3 dask_folder.py SRC_DIR DST_DIR --stops '0:#201040,255:#ffe0a0' --format webp
    python3 dask_folder.py SRC_DIR DST_DIR --scheduler tcp://scheduler:8786

Without --scheduler it starts a LocalCluster of this machine's cores. Every
worker must see SRC_DIR and DST_DIR under the same names (a shared file
system) and have the monocolor package installed. SRC_DIR is walked, its
tree mirrored under DST_DIR; every format the monocolor command reads is
taken, and each file that is none is named as skipped. Each output is the
monocolor command's for the same options, byte for byte.
"""

import argparse
import sys
from pathlib import Path
from typing import List, NamedTuple

import monocolor


class Folder(NamedTuple):
    written: List[Path]  # the outputs, in the order of their inputs' paths
    skipped: List[Path]  # the files under SRC_DIR that are no picture by their extension


def _output_name(relative, format):
    """The output's path below DST_DIR: the input's, with format's extension
    in place of one that names another format, as the command's -o names it."""
    if format is None or relative.suffix.lower().lstrip(".") == format.lower():
        return relative
    return relative.with_suffix("." + format)


def recolour_folder(client, src_dir, dst_dir, bright=None, dark=None, **options):
    """Submits one recolour_file task per image under src_dir, writing each at
    its own path below dst_dir; returns the outputs written and the files
    skipped, each in path order.

    options are recolour_file's (stops, strength, quality, format, ...). Each
    task works on one thread unless options say otherwise: the cluster runs
    as many tasks at once as its workers have threads. The first file that
    fails raises its monocolor.FileError here, the others still run.
    """
    src_dir, dst_dir = Path(src_dir), Path(dst_dir)
    extensions = {"." + extension for extension in monocolor.EXTENSIONS}
    files = sorted(p.relative_to(src_dir) for p in src_dir.rglob("*") if p.is_file())
    images = [p for p in files if p.suffix.lower() in extensions]
    skipped = [src_dir / p for p in files if p.suffix.lower() not in extensions]
    options.setdefault("threads", 1)
    options.setdefault("make_parents", True)
    outputs = [dst_dir / _output_name(p, options.get("format")) for p in images]
    futures = [
        client.submit(monocolor.recolour_file, str(src_dir / p), str(output), bright, dark,
                      key=f"recolour-{output}", pure=False, **options)
        for p, output in zip(images, outputs)
    ]
    client.gather(futures)
    return Folder(outputs, skipped)


def _fit(text):
    width, _, height = text.lower().partition("x")
    return int(width), int(height)


def main():
    from dask.distributed import Client, LocalCluster

    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("src_dir")
    parser.add_argument("dst_dir")
    parser.add_argument("--bright")
    parser.add_argument("--dark")
    parser.add_argument("--mid")
    parser.add_argument("--stops", help="POSITION:COLOUR,... as the command's --stops")
    parser.add_argument("--strength", type=float)
    parser.add_argument("--quality", type=int)
    parser.add_argument("--lossless", action="store_true", default=None)
    parser.add_argument("--format")
    parser.add_argument("--fit", type=_fit, help="WxH")
    parser.add_argument("--strip", action="store_true", default=None)
    parser.add_argument("--scheduler", help="an existing cluster's address, tcp://HOST:8786")
    parser.add_argument("--workers", type=int, help="LocalCluster worker processes")
    args = parser.parse_args()
    options = {name: value for name, value in vars(args).items()
               if value is not None and name in ("mid", "strength", "quality", "lossless",
                                                 "format", "fit", "strip")}
    if args.stops:
        options["stops"] = [(int(at), colour) for at, _, colour in
                            (stop.partition(":") for stop in args.stops.split(","))]
    if args.scheduler:
        client = Client(args.scheduler)
    else:
        client = Client(LocalCluster(n_workers=args.workers))
    with client:
        folder = recolour_folder(client, args.src_dir, args.dst_dir, args.bright, args.dark,
                                 **options)
    for path in folder.skipped:
        print(f"{path}: not a picture, skipped", file=sys.stderr)
    for path in folder.written:
        print(path)
    print(f"{len(folder.written)} written, {len(folder.skipped)} skipped", file=sys.stderr)


if __name__ == "__main__":
    main()
