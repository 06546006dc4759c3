"""tralvo.Stretcher against the C interface, bit for bit, whatever the
block size; live changes between blocks; its refusals."""
import subprocess

import numpy as np
import pytest

import tralvo
from conftest import RATE, assert_same_bits, c_reference_path, harmonic_tone

REQUEST_FRAMES = 512  # the Stretcher's process calls; the reference uses its own


def c_reference(tmp_path, audio, **keys):
    """The C interface's whole stream for interleaved float32 `audio`."""
    src, out = tmp_path / "in.f32", tmp_path / "out.f32"
    np.ascontiguousarray(audio, dtype=np.float32).tofile(src)
    args = [c_reference_path(), str(src), str(out)] + [f"{k}={v}" for k, v in keys.items()]
    subprocess.run(args, check=True)
    channels = keys.get("channels", 1)
    return np.fromfile(out, dtype=np.float32).reshape(-1, channels)


def feed(stretcher, audio, block, change=None):
    """The whole stream from blocks of `block` frames; `change(stretcher)`
    runs between the blocks once a third of the input is in, and the frames
    out at that point are returned as well."""
    parts, changed_at = [], None
    for start in range(0, len(audio), block):
        if change is not None and changed_at is None and start >= len(audio) // 3:
            change(stretcher)
            changed_at = stretcher.frames_out
        parts.append(stretcher.process(audio[start:start + block]))
    parts.append(stretcher.flush())
    return np.concatenate(parts), changed_at


SETTINGS = [
    # name, channels, Stretcher options, the C reference's keys
    ("mono_stretch_pitch", 1, dict(time=1.5, ratio=1.25),
     dict(stretch=1.5, pitch=1.25, bandlimit=1)),
    ("stereo_pitch_down", 2, dict(tempo=0.8, ratio=0.75, mode="long"),
     dict(stretch=1.25, pitch=0.75, mode=200)),
    ("stereo_bands", 2, dict(time=0.7, mode="4", quality=3, spectral=True, formant=1.2),
     dict(stretch=0.7, mode=203, quality=303, spectral=1, formant=1.2)),
]


@pytest.mark.parametrize("block", [1, 7, 4096])
@pytest.mark.parametrize("name,channels,options,keys", SETTINGS, ids=[s[0] for s in SETTINGS])
def test_equals_the_c_interface_at_every_block_size(tmp_path, name, channels, options, keys, block):
    seconds = 0.25 if block == 1 else 0.6
    audio = harmonic_tone(seconds, 220, RATE, channels).astype(np.float32)
    expected = c_reference(tmp_path, audio, channels=channels, **keys)
    stretcher = tralvo.Stretcher(RATE, channels, **options)
    result, _ = feed(stretcher, audio if channels > 1 else audio[:, 0], block)
    assert stretcher.frames_starved == 0
    assert stretcher.frames_out == len(expected)
    assert_same_bits(result if channels > 1 else result[:, None], expected)


def test_channels_first_and_float64_blocks(tmp_path):
    audio = harmonic_tone(0.4, 220, RATE, 2)
    expected = c_reference(tmp_path, audio.astype(np.float32), channels=2, stretch=1.2)
    stretcher = tralvo.Stretcher(RATE, 2, channels_first=True, time=1.2)
    planar = np.ascontiguousarray(audio.T)
    parts = [stretcher.process(planar[:, i:i + 1000]) for i in range(0, planar.shape[1], 1000)]
    parts.append(stretcher.flush())
    assert all(p.dtype == np.float64 and p.shape[0] == 2 for p in parts)
    assert_same_bits(np.concatenate(parts, axis=1).T.astype(np.float32), expected)


@pytest.mark.parametrize("block", [7, 4096])
def test_live_semitones_equal_the_c_interface(tmp_path, block):
    audio = harmonic_tone(0.8, 220).astype(np.float32)

    def up_three(stretcher):
        stretcher.semitones = 3

    stretcher = tralvo.Stretcher(RATE, 1, time=1.2, semitones=1)
    result, changed_at = feed(stretcher, audio[:, 0], block, up_three)
    assert changed_at > 0
    expected = c_reference(tmp_path, audio, stretch=1.2, semitones=1, bandlimit=1,
                           live_at=changed_at, live_semitones=3)
    assert_same_bits(result[:, None], expected)
    # Without the change the stream differs: the change took effect.
    steady = c_reference(tmp_path, audio, stretch=1.2, semitones=1, bandlimit=1)
    assert not np.array_equal(steady[: len(expected)], expected[: len(steady)])


def test_live_properties_read_back():
    stretcher = tralvo.Stretcher(RATE, 1)
    stretcher.process(np.zeros(10000, np.float32))
    stretcher.semitones = 3
    assert stretcher.semitones == pytest.approx(3, abs=1e-12)
    assert stretcher.ratio == pytest.approx(2 ** 0.25, rel=1e-12)
    stretcher.ratio = 0.5
    assert stretcher.semitones == pytest.approx(-12, abs=1e-12)
    stretcher.time = 2
    assert stretcher.tempo == 0.5
    stretcher.tempo = 1.25
    assert stretcher.time == 0.8
    stretcher.formant_semitones = 12
    assert stretcher.formant == pytest.approx(2, rel=1e-12)


def test_keep_formants_follows_live_pitch_changes():
    stretcher = tralvo.Stretcher(RATE, 1, semitones=2, keep_formants=True)
    assert stretcher.formant == pytest.approx(2 ** (-2 / 12), rel=1e-12)
    stretcher.process(np.zeros(10000, np.float32))
    stretcher.semitones = -5
    assert stretcher.formant == pytest.approx(2 ** (5 / 12), rel=1e-12)
    stretcher.ratio = 2
    assert stretcher.formant == 0.5
    plain = tralvo.Stretcher(RATE, 1)
    plain.semitones = 7
    assert plain.formant == 1


@pytest.mark.parametrize("name,value,error,message", [
    ("semitones", 50, ValueError, "--pitch: 50 is outside the valid range"),
    ("time", 0, ValueError, "--time: 0 is outside the valid range 0.1 to 10"),
    ("tempo", 20, ValueError, "--tempo: 20 is outside"),
    ("ratio", float("nan"), ValueError, "'nan' is not a number"),
    ("formant", 11, ValueError, "--formant: 11 is outside"),
    ("time", "2", TypeError, "time must be a number"),
    ("time", None, TypeError, "time must be a number"),
])
def test_live_change_out_of_range(name, value, error, message):
    stretcher = tralvo.Stretcher(RATE, 1)
    stretcher.process(np.zeros(10000, np.float32))
    with pytest.raises(error, match=message):
        setattr(stretcher, name, value)
    assert stretcher.time == 1 and stretcher.ratio == 1 and stretcher.formant == 1


@pytest.mark.parametrize("name", ["semitones", "ratio"])
def test_pitch_belongs_to_the_correction(name):
    stretcher = tralvo.Stretcher(RATE, 1, correct=True)
    with pytest.raises(ValueError, match="^the pitch correction sets the pitch factor$"):
        setattr(stretcher, name, 1.1)
    stretcher.time = 1.5  # the stretch stays the host's
    assert stretcher.time == 1.5


@pytest.mark.parametrize("call,error", [
    (lambda: tralvo.Stretcher(96000, 1), ValueError),
    (lambda: tralvo.Stretcher(RATE, 0), ValueError),
    (lambda: tralvo.Stretcher(RATE, 300), ValueError),
    (lambda: tralvo.Stretcher(RATE, 1.0), TypeError),
    (lambda: tralvo.Stretcher(RATE, 1, duration=2), TypeError),
    (lambda: tralvo.Stretcher(RATE, 1, time=20), ValueError),
    (lambda: tralvo.Stretcher(RATE, 2).process(np.zeros((100, 3), np.float32)), ValueError),
    (lambda: tralvo.Stretcher(RATE, 1).process(np.zeros(100, np.int32)), TypeError),
    (lambda: tralvo.Stretcher(RATE, 1).process(np.zeros((100, 1, 1), np.float32)), TypeError),
])
def test_refusals(call, error):
    with pytest.raises(error):
        call()


def test_after_flush_only_reset(tmp_path):
    audio = harmonic_tone(0.3, 220).astype(np.float32)[:, 0]
    stretcher = tralvo.Stretcher(RATE, 1, time=1.3)
    first = np.concatenate([stretcher.process(audio), stretcher.flush()])
    with pytest.raises(ValueError, match="reset"):
        stretcher.process(audio)
    stretcher.reset()
    assert stretcher.frames_out == 0
    second = np.concatenate([stretcher.process(audio), stretcher.flush()])
    assert len(second) == len(first)
