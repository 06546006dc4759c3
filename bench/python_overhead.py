#!/usr/bin/env python3
"""The Python module's cost over the tool's pipeline, and its speed-up on
two threads.

    PYTHONPATH=build/python python3 bench/python_overhead.py [--seconds 60] [--repeats 3]

Renders a stereo harmonic tone of --seconds at 44100 Hz with time=1.5,
semitones=3 (mode short) and reports the best of --repeats runs of:
  pipeline    the tool's pipeline alone, memory to memory (tralvo._time_pipeline)
  stretch     tralvo.stretch on float32 (frames, channels): the pipeline plus
              the module's reading and writing of the arrays
  stretch64   the same on float64 (channels, frames), channels_first=True:
              with the conversion of dtype and layout
  overhead    (stretch - pipeline) / pipeline
and the speed-up of two stretch calls on two threads over the same two calls
one after the other (the GIL is released while the engine runs).
"""
import argparse
import threading
import time

import numpy as np

import tralvo

RATE = 44100
OPTIONS = dict(time=1.5, semitones=3)


def tone(seconds):
    t = np.arange(int(seconds * RATE)) / RATE
    left = sum(np.sin(2 * np.pi * k * 220 * t) / k for k in range(1, 6))
    right = sum(np.sin(2 * np.pi * k * 330 * t + k) / k for k in range(1, 6))
    return (0.2 * np.stack([left, right], axis=1)).astype(np.float32)


def best(repeats, run):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return min(times)


def two_threads(audio):
    threads = [threading.Thread(target=tralvo.stretch, args=(audio, RATE), kwargs=OPTIONS) for _ in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()
    audio = tone(args.seconds)
    planar64 = np.ascontiguousarray(audio.T, dtype=np.float64)

    pipeline = min(tralvo._time_pipeline(audio, RATE, **OPTIONS) for _ in range(args.repeats))
    stretch = best(args.repeats, lambda: tralvo.stretch(audio, RATE, **OPTIONS))
    stretch64 = best(args.repeats, lambda: tralvo.stretch(planar64, RATE, channels_first=True, **OPTIONS))
    sequential = best(args.repeats, lambda: [tralvo.stretch(audio, RATE, **OPTIONS) for _ in range(2)])
    parallel = best(args.repeats, lambda: two_threads(audio))

    print(f"{args.seconds:g} s stereo at {RATE} Hz, {OPTIONS}, best of {args.repeats}")
    print(f"pipeline   {pipeline:8.3f} s  ({args.seconds / pipeline:6.1f} x real time)")
    print(f"stretch    {stretch:8.3f} s  overhead {100 * (stretch - pipeline) / pipeline:+6.2f} %")
    print(f"stretch64  {stretch64:8.3f} s  overhead {100 * (stretch64 - pipeline) / pipeline:+6.2f} %")
    print(f"two calls  {sequential:8.3f} s one after the other, {parallel:8.3f} s on two threads: "
          f"speed-up {sequential / parallel:4.2f}")


if __name__ == "__main__":
    main()
