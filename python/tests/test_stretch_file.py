"""tralvo.stretch_file is the tool's single-file path: the same file, the
tool's refusals, OSError for files."""
import os
import pwd
import signal
import subprocess
import sys
import time
from pathlib import Path

import numpy as np
import pytest
import soundfile

import tralvo
from conftest import RATE, harmonic_tone, run_tool, snapshot, writes_temporary_file

FILE_CASES = [
    ("float_wav", "FLOAT", "out.wav", dict(time=1.3, semitones=-2), ["-t", "1.3", "-p", "-2"]),
    ("pcm16_to_flac", "PCM_16", "out.flac", dict(tempo=0.9), ["-T", "0.9"]),
    ("pcm24_duration", "PCM_24", "out.wav", dict(duration=0.4, mode="long"), ["-D", "0.4", "-m", "long"]),
]


def without_peak_time(data):
    """The file's bytes with the time stamp of a float WAV's PEAK chunk (the
    second it was written) zeroed."""
    at = data.find(b"PEAK")
    if at < 0:
        return data
    stamp = at + 12  # after the chunk's id, size and version
    return data[:stamp] + bytes(4) + data[stamp + 4:]


@pytest.mark.parametrize("name,subtype,output,options,args", FILE_CASES, ids=[c[0] for c in FILE_CASES])
def test_writes_the_tools_file(tmp_path, name, subtype, output, options, args):
    source = tmp_path / "in.wav"
    soundfile.write(source, harmonic_tone(0.5, 220, channels=2), RATE, subtype=subtype)
    tool_dir = tmp_path / "tool"
    tool_dir.mkdir()
    run_tool(args + [str(source), str(tool_dir / output)], tmp_path)
    result = tralvo.stretch_file(source, tmp_path / output, **options)
    assert without_peak_time((tmp_path / output).read_bytes()) == without_peak_time((tool_dir / output).read_bytes())
    info = soundfile.info(tmp_path / output)
    assert result["frames_in"] == 22050
    assert result["frames_out"] == info.frames
    assert result["sample_rate"] == RATE
    assert result["copied"] is False


def test_output_type_option(tmp_path):
    source = tmp_path / "in.wav"
    soundfile.write(source, harmonic_tone(0.3, 220), RATE, subtype="PCM_16")
    tralvo.stretch_file(str(source), str(tmp_path / "out.data"), type="flac", time=1.1)
    assert soundfile.info(tmp_path / "out.data").format == "FLAC"


def test_missing_input_is_an_os_error(tmp_path):
    with pytest.raises(OSError):
        tralvo.stretch_file(tmp_path / "missing.wav", tmp_path / "out.wav", time=1.2)
    assert not (tmp_path / "out.wav").exists()


def test_unwritable_output_is_an_os_error_and_leaves_nothing(tmp_path):
    source = tmp_path / "in.wav"
    soundfile.write(source, harmonic_tone(0.2, 220), RATE)
    with pytest.raises(OSError):
        tralvo.stretch_file(source, tmp_path / "no" / "such" / "dir" / "out.wav", time=1.2)


def test_failure_keeps_the_old_output(tmp_path):
    (tmp_path / "in.wav").write_bytes(b"not audio at all")
    old = tmp_path / "out.wav"
    soundfile.write(old, np.zeros(100), RATE)
    before = old.read_bytes()
    with pytest.raises(OSError):
        tralvo.stretch_file(tmp_path / "in.wav", old, time=1.2)
    assert old.read_bytes() == before


@pytest.mark.parametrize("output,options,message", [
    ("in.wav", dict(time=1.2), "is the same file as INPUT"),
    ("out.xyz", dict(time=1.2), ""),
    ("out.wav", dict(time=1.2, tempo=1.1), "--time and --tempo cannot be used together"),
    ("out.wav", dict(duration=50), "--duration: 50 s"),
])
def test_refusals_are_value_errors(tmp_path, output, options, message):
    source = tmp_path / "in.wav"
    soundfile.write(source, harmonic_tone(0.2, 220), RATE)
    with pytest.raises(ValueError, match=message):
        tralvo.stretch_file(source, tmp_path / output, **options)


def protected_symlinks():
    try:
        return int(Path("/proc/sys/fs/protected_symlinks").read_text())
    except (OSError, ValueError):
        return -1


@pytest.mark.parametrize("rule", ["kernel", "hook"])
def test_a_link_planted_in_a_shared_folder_is_refused(tmp_path, monkeypatch, rule):
    """stretch_file runs the tool's path: a link of another user in a sticky
    world-writable folder is followed only where the kernel lets it, also for
    the superuser (the hook stands in for the kernel's rule where the machine
    has fs.protected_symlinks = 0)."""
    if os.geteuid() != 0:
        pytest.skip("planting a link of another user needs the superuser")
    if rule == "kernel" and protected_symlinks() != 1:
        pytest.skip(f"fs.protected_symlinks is {protected_symlinks()} here, not 1: the kernel follows every link")
    monkeypatch.setenv("TRALVO_TEST_HOOKS", "protected-symlinks" if rule == "hook" else "")
    nobody = pwd.getpwnam("nobody").pw_uid
    source = tmp_path / "in.wav"
    soundfile.write(source, harmonic_tone(0.2, 220), RATE)
    victim = tmp_path / "victim.wav"
    victim.write_bytes(b"the previous output\n")
    shared = tmp_path / "shared"
    shared.mkdir()
    os.chmod(shared, 0o1777)
    os.symlink(victim, shared / "out.wav")
    os.lchown(shared / "out.wav", nobody, -1)
    before = snapshot(tmp_path)
    with pytest.raises(OSError, match=r"cannot write .*shared/out.wav: Permission denied"):
        tralvo.stretch_file(source, shared / "out.wav", time=1.2)
    assert snapshot(tmp_path) == before


SIGNAL_SCRIPT = """
import os, signal, sys, tralvo
try:
    tralvo.stretch_file(sys.argv[1], sys.argv[2], time=2, mode="11", quality=3)
    print("finished")
except KeyboardInterrupt:
    print("KeyboardInterrupt")
"""


@pytest.mark.parametrize("temporary", ["unnamed", "named"])
@pytest.mark.parametrize("sig,outcome", [(signal.SIGINT, "KeyboardInterrupt"), (signal.SIGTERM, -signal.SIGTERM),
                                         (signal.SIGQUIT, -signal.SIGQUIT), (signal.SIGKILL, -signal.SIGKILL)])
def test_a_signal_during_stretch_file_leaves_the_folder_as_it_was(tmp_path, sig, outcome, temporary):
    """Python's own SIGINT handler stays: Ctrl-C gives KeyboardInterrupt (the
    tool's removal of a named temporary file does not replace it); a signal
    that ends the interpreter leaves no temporary file either (SIGKILL: with
    an unnamed one only)."""
    if temporary == "named" and sig == signal.SIGKILL:
        pytest.skip("SIGKILL cannot be caught: it leaves a named temporary file")
    source = tmp_path / "in.wav"
    soundfile.write(source, harmonic_tone(20.0, 220), RATE, subtype="FLOAT")
    (tmp_path / "out.wav").write_bytes(b"the previous output\n")
    before = snapshot(tmp_path)
    env = dict(os.environ, TRALVO_TEST_HOOKS="no-tmpfile" if temporary == "named" else "")
    child = subprocess.Popen([sys.executable, "-c", SIGNAL_SCRIPT, str(source), str(tmp_path / "out.wav")],
                             env=env, stdout=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 30
    while not writes_temporary_file(child.pid, tmp_path) and time.monotonic() < deadline and child.poll() is None:
        time.sleep(0.002)
    started = writes_temporary_file(child.pid, tmp_path)
    child.send_signal(sig)
    out, _ = child.communicate(timeout=60)
    assert started, "no temporary file appeared"
    if outcome == "KeyboardInterrupt":
        assert (child.returncode, out.strip()) == (0, "KeyboardInterrupt")
    else:
        assert child.returncode == outcome
    assert snapshot(tmp_path) == before


def test_a_file_cut_short_gives_a_warning_and_its_frames(tmp_path):
    source = tmp_path / "in.wav"
    soundfile.write(source, harmonic_tone(1.0, 220), RATE, subtype="PCM_16")
    data = source.read_bytes()
    source.write_bytes(data[:44 + 2 * 30000])
    with pytest.warns(RuntimeWarning, match=r"in\.wav: the file ends after 30000 of 44100 frames$"):
        result = tralvo.stretch_file(source, tmp_path / "out.wav", time=1.5)
    assert result["frames_in"] == 30000
    assert result["frames_out"] == soundfile.info(tmp_path / "out.wav").frames == 45000
    assert "the file ends after 30000 of 44100 frames" in result["notes"]


def test_samples_beyond_the_limit_give_a_warning(tmp_path):
    source = tmp_path / "in.wav"
    audio = harmonic_tone(0.2, 220).astype(np.float32)
    audio[100, 0] = 1e30
    soundfile.write(source, audio, RATE, subtype="FLOAT")
    with pytest.warns(RuntimeWarning, match=r"in\.wav: 1 sample beyond ±2\^32 was limited$"):
        tralvo.stretch_file(source, tmp_path / "out.wav")
    assert soundfile.read(tmp_path / "out.wav", dtype="float32")[0][100] == np.float32(2.0 ** 32)
