"""Shared helpers of the module's tests: generated audio, the tool binary
and the C reference program (named by TRALVO_TOOL and TRALVO_C_REFERENCE,
as CTest sets them, else taken from build/)."""
import os
import subprocess
from pathlib import Path

import numpy as np
import pytest
import soundfile

RATE = 44100


BUILD = Path(__file__).resolve().parents[2] / "build"


def program(variable, default):
    """The program that `variable` names, else the one in build/; the test
    fails (instead of being skipped) when there is none."""
    path = Path(os.environ.get(variable) or default)
    if not path.is_file():
        pytest.fail(f"{path} does not exist: build it, or name it in {variable}")
    return str(path)


def tool_path():
    return program("TRALVO_TOOL", BUILD / "cli" / "tralvo")


def c_reference_path():
    return program("TRALVO_C_REFERENCE", BUILD / "python" / "python_c_reference")


def harmonic_tone(seconds, hz, rate=RATE, channels=1, seed=1):
    """A tone with five harmonics falling by 1/k, and per channel its own
    phase and a little noise, as float64 (frames, channels)."""
    t = np.arange(int(round(seconds * rate))) / rate
    rng = np.random.default_rng(seed)
    out = np.empty((len(t), channels))
    for c in range(channels):
        phase = 0.7 * c
        tone = sum(np.sin(2 * np.pi * k * hz * t + k * phase) / k for k in range(1, 6))
        out[:, c] = 0.3 * tone / (1 + 0.5 * c) + 0.01 * rng.standard_normal(len(t))
    return out


def bits(array):
    """The array's samples as integers of their width, for comparisons of all bits."""
    a = np.ascontiguousarray(array)
    return a.view(np.uint32 if a.dtype == np.float32 else np.uint64)


def assert_same_bits(actual, expected):
    assert actual.dtype == expected.dtype
    assert actual.shape == expected.shape
    differ = np.flatnonzero(bits(actual) != bits(expected))
    assert differ.size == 0, f"{differ.size} samples differ, first at flat index {differ[0]}"


def run_tool(args, cwd):
    result = subprocess.run([tool_path(), "-q"] + list(args), cwd=cwd, capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    return result


def tool_render(tmp_path, frames_by_channel, rate, args, subtype="FLOAT", name="in"):
    """What the tool writes for the given (frames, channels) samples saved as
    a WAV of `subtype`, read back in the file's own precision."""
    src = tmp_path / f"{name}.wav"
    out = tmp_path / f"{name}-tool.wav"
    soundfile.write(src, frames_by_channel, rate, subtype=subtype)
    run_tool(list(args) + [str(src), str(out)], tmp_path)
    dtype = "float64" if subtype == "DOUBLE" else "float32"
    return soundfile.read(out, dtype=dtype, always_2d=True)[0]


def fundamental_hz(signal, rate, low, high):
    """The strongest spectral peak between `low` and `high` Hz of the middle
    half of `signal`, refined by a parabola through the log magnitudes."""
    n = len(signal)
    middle = signal[n // 4: 3 * n // 4]
    spectrum = np.abs(np.fft.rfft(middle * np.hanning(len(middle)), 8 * len(middle)))
    freqs = np.fft.rfftfreq(8 * len(middle), 1 / rate)
    band = np.flatnonzero((freqs >= low) & (freqs <= high))
    k = band[np.argmax(spectrum[band])]
    a, b, c = np.log(spectrum[k - 1: k + 2])
    shift = 0.5 * (a - c) / (a - 2 * b + c)
    return (k + shift) * (freqs[1] - freqs[0])


def writes_temporary_file(pid, folder):
    """Whether process `pid` holds a temporary file of the tool in `folder`
    open: an unnamed one (the kernel names it "FOLDER/#INODE (deleted)") or a
    named ".NAME.tralvo-XXXXXX"."""
    folder = os.path.realpath(folder)
    try:
        fds = os.listdir(f"/proc/{pid}/fd")
    except OSError:
        return False
    for fd in fds:
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if os.path.dirname(target) != folder:
            continue
        name = os.path.basename(target)
        if (name.startswith("#") and name.endswith(" (deleted)")) or ".tralvo-" in name:
            return True
    return False


def descendants():
    """The processes below this one."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                stat = Path(f"/proc/{entry}/stat").read_text()
            except OSError:
                continue
            parents[int(entry)] = int(stat.rsplit(")", 1)[1].split()[1])
    found, frontier = [], [os.getpid()]
    while frontier:
        children = [pid for pid, parent in parents.items() if parent in frontier]
        found += children
        frontier = children
    return found


def processes_writing_into(folder):
    """The processes below this one that hold a temporary file of the tool in `folder` open."""
    return [pid for pid in descendants() if writes_temporary_file(pid, folder)]


def snapshot(folder):
    """Every entry under `folder`: its name, and a link's target or a file's bytes."""
    entries = {}
    for root, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(root, name)
            relative = os.path.relpath(path, folder)
            if os.path.islink(path):
                entries[relative] = "-> " + os.readlink(path)
            elif os.path.isfile(path):
                entries[relative] = Path(path).read_bytes()
            else:
                entries[relative] = "folder"
    return entries
