"""Recolours a folder of images on a Dask cluster, one task per file.

    python3 dask_folder.py SRC_DIR DST_DIR --bright '#FFE0A0' --dark navy
    python3 dask_folder.py SRC_DIR DST_DIR --scheduler tcp://scheduler:8786

Without --scheduler it starts a LocalCluster of this machine's cores. Every
worker must see SRC_DIR and DST_DIR under the same names (a shared file
system) and have the monocolor package installed. Each output is the
monocolor command's for the same options, byte for byte.
"""

import argparse
from pathlib import Path

import monocolor

EXTENSIONS = {".bmp", ".png", ".jpg", ".jpeg", ".tif", ".tiff", ".webp"}


def recolour_folder(client, src_dir, dst_dir, bright, dark, **options):
    """Submits one recolour_file task per image in src_dir, writing each under
    its own name in dst_dir; returns the outputs written, in name order.

    Each task works on one thread unless options say otherwise: the cluster
    runs as many tasks at once as its workers have threads. The first file
    that fails raises its monocolor.FileError here, the others still run.
    """
    src_dir, dst_dir = Path(src_dir), Path(dst_dir)
    dst_dir.mkdir(parents=True, exist_ok=True)
    names = sorted(p.name for p in src_dir.iterdir()
                   if p.is_file() and p.suffix.lower() in EXTENSIONS)
    options.setdefault("threads", 1)
    futures = [
        client.submit(monocolor.recolour_file, str(src_dir / name), str(dst_dir / name),
                      bright, dark, key=f"recolour-{dst_dir / name}", pure=False, **options)
        for name in names
    ]
    client.gather(futures)
    return [dst_dir / name for name in names]


def main():
    from dask.distributed import Client, LocalCluster

    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("src_dir")
    parser.add_argument("dst_dir")
    parser.add_argument("--bright", default="white")
    parser.add_argument("--dark", default="black")
    parser.add_argument("--scheduler", help="an existing cluster's address, tcp://HOST:8786")
    parser.add_argument("--workers", type=int, help="LocalCluster worker processes")
    args = parser.parse_args()
    if args.scheduler:
        client = Client(args.scheduler)
    else:
        client = Client(LocalCluster(n_workers=args.workers))
    with client:
        for path in recolour_folder(client, args.src_dir, args.dst_dir, args.bright, args.dark):
            print(path)


if __name__ == "__main__":
    main()
