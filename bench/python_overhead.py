#!/usr/bin/env python3
"""The Python module's cost over the tool's pipeline, and its speed-up on
two threads.

    PYTHONPATH=build/python python3 bench/python_overhead.py [--seconds 60] [--repeats 9]

Renders a stereo harmonic tone of --seconds at 44100 Hz with time=1.5,
semitones=3 (mode short) and reports the best of --repeats runs, in seconds
of the calling thread's processor time, of:
  pipeline    the tool's pipeline alone, memory to memory (tralvo._time_pipeline)
  stretch     tralvo.stretch on float32 (frames, channels): the pipeline plus
              the module's reading and writing of the arrays
  stretch64   the same on float64 (channels, frames), channels_first=True:
              with the conversion of dtype and layout
  overhead    (stretch - pipeline) / pipeline
  copy, copy64  stretch at factor 1 on the same arrays: the tool's copy and
              the module's reading and writing alone, which bound the
              module's share of a stretch without the noise of the engine's
              run (for 1.5 times the output, about 1.25 times these)
and the speed-up, in wall-clock time, of two stretch calls on two threads
over the same two calls one after the other (the GIL is released while the
engine runs).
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


def best(repeats, run, clock=time.perf_counter):
    times = []
    for _ in range(repeats):
        start = clock()
        run()
        times.append(clock() - start)
    return min(times)


def cpu(repeats, run):
    """Processor time of this thread, which a busy machine disturbs less than the wall clock."""
    return best(repeats, run, time.thread_time)


def two_threads(audio):
    threads = [threading.Thread(target=tralvo.stretch, args=(audio, RATE), kwargs=OPTIONS) for _ in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--repeats", type=int, default=9)
    args = parser.parse_args()
    audio = tone(args.seconds)
    planar64 = np.ascontiguousarray(audio.T, dtype=np.float64)

    # Interleaved, in a rotating order, so that a slower stretch of the
    # machine and the order of the runs reach all three alike.
    runs = [("pipeline", lambda: tralvo._time_pipeline(audio, RATE, **OPTIONS)),
            ("stretch", lambda: cpu(1, lambda: tralvo.stretch(audio, RATE, **OPTIONS))),
            ("stretch64", lambda: cpu(1, lambda: tralvo.stretch(planar64, RATE, channels_first=True, **OPTIONS)))]
    times = {name: float("inf") for name, _ in runs}
    for r in range(args.repeats):
        for name, run in runs[r % 3:] + runs[:r % 3]:
            times[name] = min(times[name], run())
    pipeline, stretch, stretch64 = times["pipeline"], times["stretch"], times["stretch64"]
    copy = cpu(args.repeats, lambda: tralvo.stretch(audio, RATE))
    copy64 = cpu(args.repeats, lambda: tralvo.stretch(planar64, RATE, channels_first=True))
    sequential = best(args.repeats, lambda: [tralvo.stretch(audio, RATE, **OPTIONS) for _ in range(2)])
    parallel = best(args.repeats, lambda: two_threads(audio))

    print(f"{args.seconds:g} s stereo at {RATE} Hz, {OPTIONS}, best of {args.repeats}")
    print(f"pipeline   {pipeline:8.3f} s  ({args.seconds / pipeline:6.1f} x real time)")
    print(f"stretch    {stretch:8.3f} s  overhead {100 * (stretch - pipeline) / pipeline:+6.2f} %")
    print(f"stretch64  {stretch64:8.3f} s  overhead {100 * (stretch64 - pipeline) / pipeline:+6.2f} %")
    print(f"copy       {copy:8.3f} s  {100 * copy / pipeline:5.2f} % of the pipeline")
    print(f"copy64     {copy64:8.3f} s  {100 * copy64 / pipeline:5.2f} % of the pipeline")
    print(f"two calls  {sequential:8.3f} s one after the other, {parallel:8.3f} s on two threads: "
          f"speed-up {sequential / parallel:4.2f}")


if __name__ == "__main__":
    main()
