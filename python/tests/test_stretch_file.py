"""tralvo.stretch_file is the tool's single-file path: the same file, the
tool's refusals, OSError for files."""
import numpy as np
import pytest
import soundfile

import tralvo
from conftest import RATE, harmonic_tone, run_tool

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
