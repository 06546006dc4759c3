"""The GIL is released while the engine runs: another thread makes progress
during the call. With a switch interval far longer than the test, the main
thread gives up the GIL only where it blocks or where the module releases
it, so the counter cannot advance between its two readings otherwise."""
import sys
import threading
import time

import numpy as np

import tralvo
from conftest import RATE, harmonic_tone

LONG_SWITCH_INTERVAL = 1000.0  # seconds


def counter_advance_during(call):
    counter = [0]
    started, stop = threading.Event(), threading.Event()

    def count():
        started.set()
        while not stop.is_set():
            counter[0] += 1
            # Gives the GIL back, so the main thread can take it after the call.
            time.sleep(0)

    old = sys.getswitchinterval()
    sys.setswitchinterval(LONG_SWITCH_INTERVAL)
    try:
        thread = threading.Thread(target=count)
        thread.start()
        started.wait()
        before = counter[0]
        call()
        after = counter[0]
        stop.set()
        thread.join()
    finally:
        sys.setswitchinterval(old)
    return after - before


# Long enough (about half a second of work) that the other thread, woken
# when the GIL is released, runs during the call even on a loaded machine.
AUDIO = harmonic_tone(20.0, 220, RATE, 2).astype(np.float32)


def test_stretch_releases_the_gil():
    assert counter_advance_during(lambda: tralvo.stretch(AUDIO, RATE, time=1.5, mode="4")) > 0


def test_stretcher_releases_the_gil():
    stretcher = tralvo.Stretcher(RATE, 2, time=1.5, mode="4")
    assert counter_advance_during(lambda: stretcher.process(AUDIO)) > 0


def test_stretch_file_releases_the_gil(tmp_path):
    import soundfile
    soundfile.write(tmp_path / "in.wav", AUDIO, RATE, subtype="FLOAT")
    assert counter_advance_during(
        lambda: tralvo.stretch_file(tmp_path / "in.wav", tmp_path / "out.wav", time=1.5, mode="4")) > 0


def test_the_check_sees_a_held_gil():
    # Python code that keeps the GIL for as long as a stretch takes.
    assert counter_advance_during(lambda: sum(i * i for i in range(2_000_000))) == 0


def interrupted_during(call):
    """Runs `call` while another thread, which can only get the GIL once the
    module releases it, sends KeyboardInterrupt to the main thread. Returns
    whether the call raised it (and so returned nothing)."""
    import _thread
    go = threading.Event()

    def interrupt():
        go.wait()
        _thread.interrupt_main()

    old = sys.getswitchinterval()
    sys.setswitchinterval(LONG_SWITCH_INTERVAL)
    result = None
    thread = threading.Thread(target=interrupt)
    try:
        thread.start()
        go.set()
        try:
            result = call()
        except KeyboardInterrupt:
            return result is None
        return False
    finally:
        thread.join()
        sys.setswitchinterval(old)


LONG = AUDIO


def test_ctrl_c_stops_stretch():
    # KeyboardInterrupt reaches the caller; that the run stopped early shows
    # only in a file (below): an array's run leaves no trace.
    assert interrupted_during(lambda: tralvo.stretch(LONG, RATE, time=1.5, mode="4"))


def test_ctrl_c_stops_stretch_file_and_leaves_no_output(tmp_path):
    import soundfile
    soundfile.write(tmp_path / "in.wav", LONG, RATE, subtype="FLOAT")
    assert interrupted_during(
        lambda: tralvo.stretch_file(tmp_path / "in.wav", tmp_path / "out.wav", time=1.5, mode="4"))
    assert sorted(p.name for p in tmp_path.iterdir()) == ["in.wav"]


def test_a_stretcher_serves_one_thread_at_a_time():
    stretcher = tralvo.Stretcher(RATE, 2, time=1.5, mode="4")
    refusals = []
    go = threading.Event()

    def intrude():
        go.wait()
        try:
            stretcher.process(AUDIO[:100])
        except RuntimeError as error:
            refusals.append(str(error))

    old = sys.getswitchinterval()
    sys.setswitchinterval(LONG_SWITCH_INTERVAL)
    thread = threading.Thread(target=intrude)
    try:
        thread.start()
        go.set()
        stretcher.process(AUDIO)
    finally:
        thread.join()
        sys.setswitchinterval(old)
    assert refusals == ["the Stretcher is in use by another thread"]
