"""Tralvo: time stretching, transposition, formant shifting and pitch
correction of audio, on NumPy arrays.

    import soundfile, tralvo
    audio, rate = soundfile.read("in.wav", dtype="float32")
    out = tralvo.stretch(audio, rate, time=1.5, semitones=3)

stretch(audio, sample_rate, **options)   the tool's pipeline on an array
stretch_file(input, output, **options)   the tool's single-file path
Stretcher(sample_rate, channels, ...)    the engine fed in blocks
batch(paths, output_dir, **options)      many files, on a Dask cluster or
                                         a local process pool

The options are the command-line tool's under Python names (help(stretch)
lists them), with its ranges, conflicts and messages.
"""
import collections
import concurrent.futures
import os
from concurrent.futures.process import BrokenProcessPool

from ._tralvo import (Stretcher, __version__, _batch_output_path, _check_options, _time_pipeline, library_version,
                      stretch, stretch_file)

__all__ = ["stretch", "stretch_file", "Stretcher", "batch", "BatchRow", "library_version"]

BatchRow = collections.namedtuple("BatchRow", "path output frames_in frames_out seconds error")
BatchRow.__doc__ = """One file of a batch: its path and output, frames in and out, seconds of
processing, and the error (None when it succeeded; the frames are then 0)."""


def _stretch_one(path, output, options):
    """One file of a batch, on whichever worker runs it; never raises."""
    try:
        result = stretch_file(path, output, **options)
        return BatchRow(path, output, result["frames_in"], result["frames_out"], result["seconds"], None)
    except (OSError, ValueError, RuntimeError, MemoryError) as error:
        return BatchRow(path, output, 0, 0, 0.0, str(error))


def _plan(paths, output_dir, options):
    """The output path of every input, refused as the tool's batch refuses."""
    _check_options(**options)
    outputs = [_batch_output_path(output_dir, path, options.get("type")) for path in paths]
    seen = {}
    for path, output in zip(paths, outputs):
        if output in seen:
            raise ValueError(f"{seen[output]} and {path} would both be written to {output}")
        seen[output] = path
    for output in outputs:
        for path in paths:
            if os.path.exists(path) and os.path.exists(output) and os.path.samefile(path, output):
                raise ValueError(f"{output} would replace the input {path}")
    return outputs


def batch(paths, output_dir, *, client=None, jobs=None, **options):
    """batch(paths, output_dir, *, client=None, jobs=None, **options) -> list[BatchRow]

    Stretches every file of `paths` with the same options into `output_dir`
    (created if missing) under its own name, as `tralvo [options] INPUT... -o
    DIR` does: one engine per file, each through stretch_file(), so every
    output holds what the tool writes for its file, bit for bit.

    client: a dask.distributed Client. The files are mapped over the
        cluster's workers (each worker needs tralvo importable and the paths
        readable and output_dir writable, as on a shared file system).
        Without one, a local process pool of `jobs` processes (default: one
        per core) runs them.
    options: those of stretch_file() (help(tralvo.stretch) lists them);
        checked before any work starts (ValueError, TypeError).

    Returns one BatchRow (path, output, frames_in, frames_out, seconds, error)
    per file, in the order of `paths`. A file that fails has its error text
    in `error`; the other files are still written. A worker killed while it
    writes a file leaves no temporary file: on Dask the file is run again
    on another worker (its row is that run's); in the process pool, which
    then breaks, every file not done by then gets a failed row.
    """
    paths = [os.fspath(p) for p in paths]
    output_dir = os.fspath(output_dir)
    outputs = _plan(paths, output_dir, options)
    os.makedirs(output_dir, exist_ok=True)
    if client is not None:
        futures = client.map(_stretch_one, paths, outputs, [options] * len(paths), pure=False)
        return list(client.gather(futures))
    with concurrent.futures.ProcessPoolExecutor(max_workers=jobs) as pool:
        futures = [pool.submit(_stretch_one, path, output, options) for path, output in zip(paths, outputs)]
        return [_pool_row(future, path, output) for future, path, output in zip(futures, paths, outputs)]


def _pool_row(future, path, output):
    """The row of one file of the process pool; a failed row when the pool
    broke (a worker process died) before the file was done."""
    try:
        return future.result()
    except BrokenProcessPool as error:
        return BatchRow(path, output, 0, 0, 0.0, f"not processed: a worker process of the pool died ({error})")
