#!/usr/bin/env python3
"""Stretches every audio file of a folder into another folder with
tralvo.batch, on a Dask cluster or on this machine's cores.

    python3 batch_folder.py IN_DIR OUT_DIR [--scheduler tcp://host:8786]
                            [--workers N] [--time X] [--semitones S]

Without --scheduler it starts a LocalCluster of N worker processes (default:
2). With --scheduler it connects to a running cluster instead (started with
`dask scheduler` and `dask worker tcp://host:8786` on the machines); every
worker then needs tralvo installed and IN_DIR and OUT_DIR at the same paths,
as on a shared file system. --no-cluster uses a local process pool.
"""
import argparse
import pathlib
import sys

import tralvo

AUDIO_EXTENSIONS = {".wav", ".flac", ".aiff", ".aif", ".ogg", ".opus", ".mp3", ".caf"}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("input_dir", type=pathlib.Path)
    parser.add_argument("output_dir", type=pathlib.Path)
    parser.add_argument("--scheduler", help="address of a running Dask scheduler")
    parser.add_argument("--workers", type=int, default=2, help="worker processes of the LocalCluster")
    parser.add_argument("--no-cluster", action="store_true", help="a local process pool instead of Dask")
    parser.add_argument("--time", type=float, default=1.0)
    parser.add_argument("--semitones", type=float, default=None)
    args = parser.parse_args()

    paths = sorted(str(p) for p in args.input_dir.iterdir() if p.suffix.lower() in AUDIO_EXTENSIONS)
    options = dict(time=args.time, semitones=args.semitones)
    if args.no_cluster:
        rows = tralvo.batch(paths, args.output_dir, **options)
    else:
        from dask.distributed import Client, LocalCluster
        if args.scheduler:
            client = Client(args.scheduler)
        else:
            client = Client(LocalCluster(n_workers=args.workers, threads_per_worker=1, dashboard_address=":0"))
        with client:
            rows = tralvo.batch(paths, args.output_dir, client=client, **options)

    print(f"{'file':40} {'frames in':>10} {'frames out':>10} {'seconds':>8}  error")
    for row in rows:
        print(f"{pathlib.Path(row.path).name:40} {row.frames_in:10} {row.frames_out:10} {row.seconds:8.3f}  "
              f"{row.error or ''}")
    return 1 if any(row.error for row in rows) else 0


if __name__ == "__main__":
    sys.exit(main())
