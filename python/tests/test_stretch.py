"""tralvo.stretch against the tool: every layout and dtype, mono and stereo,
the tool's pipeline (rate conversion, copy, exact length), and its refusals."""
import math
import warnings

import numpy as np
import pytest

import tralvo
from conftest import RATE, assert_same_bits, fundamental_hz, harmonic_tone, tool_render

SEMITONE = 2 ** (1 / 12)
# The tool's tests accept 2 % on the frequency of a stretched tone.
FREQUENCY_TOLERANCE = 0.02


def layouts(frames_by_channel, dtype):
    """The array in each layout the module takes, with its channel order."""
    a = frames_by_channel.astype(dtype)
    yield "frames", (a[:, 0] if a.shape[1] == 1 else a), False
    yield "frames_channels", np.ascontiguousarray(a), False
    yield "channels_frames", np.ascontiguousarray(a.T), True
    yield "strided", np.repeat(a, 2, axis=0)[::2], False


def as_frames_channels(result, channels_first):
    if result.ndim == 1:
        return result[:, None]
    return result.T if channels_first else result


CASES = [
    # name, channels, rate, keyword options, the tool's options
    ("mono_time_pitch", 1, RATE, dict(time=1.5, semitones=3), ["--time", "1.5", "--pitch", "3"]),
    ("stereo_tempo_ratio", 2, RATE, dict(tempo=1.25, ratio=0.8), ["--tempo", "1.25", "--frequency", "0.8"]),
    ("stereo_bands", 2, 48000, dict(time=0.8, mode="4", quality=2), ["-t", "0.8", "-m", "4", "--quality", "2"]),
    ("mono_formants", 1, RATE, dict(semitones=-5, keep_formants=True), ["-p", "-5", "-F"]),
    ("stereo_rate_converted", 2, 22050, dict(time=1.2, semitones=2), ["-t", "1.2", "-p", "2"]),
    ("mono_long_spectral", 1, RATE, dict(mode="long", time=1.1), ["-m", "long", "-t", "1.1"]),
    ("stereo_correct", 2, RATE, dict(correct=True, smoothing=2), ["--correct", "--smoothing", "2"]),
    ("mono_no_antialias", 1, RATE, dict(ratio=1.5, antialias=False), ["-f", "1.5", "--no-antialias"]),
    ("mono_duration", 1, RATE, dict(duration=0.7), ["-D", "0.7"]),
    ("stereo_copy", 2, RATE, dict(), []),
]


@pytest.mark.parametrize("name,channels,rate,options,args", CASES, ids=[c[0] for c in CASES])
@pytest.mark.parametrize("dtype", ["float32", "float64"])
def test_equals_the_tool_in_every_layout(tmp_path, name, channels, rate, options, args, dtype):
    source = harmonic_tone(0.5, 220, rate, channels)
    subtype = "FLOAT" if dtype == "float32" else "DOUBLE"
    # The tool reads either file as float32, as the module rounds float64.
    expected = tool_render(tmp_path, source.astype(dtype), rate, args, subtype).astype(dtype)
    for layout, audio, channels_first in layouts(source, dtype):
        result = tralvo.stretch(audio, rate, channels_first=channels_first, **options)
        assert result.dtype == audio.dtype, layout
        assert result.ndim == audio.ndim, layout
        assert_same_bits(as_frames_channels(result, channels_first), expected)


def test_copies_at_factor_one():
    audio = harmonic_tone(0.3, 330, channels=2).astype(np.float32)
    assert_same_bits(tralvo.stretch(audio, RATE), audio)
    assert_same_bits(tralvo.stretch(audio, RATE, time=1, semitones=0), audio)


def test_leaves_the_input_untouched():
    audio = harmonic_tone(0.3, 330, channels=2).astype(np.float32)
    audio[100, 1] = np.nan
    before = audio.copy()
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = tralvo.stretch(audio, RATE, time=1.3)
    assert np.all(np.isfinite(result))
    assert any("1 non-finite input sample was replaced" in str(w.message) for w in caught)
    assert_same_bits(audio[~np.isnan(audio)], before[~np.isnan(before)])


@pytest.mark.parametrize("time,semitones", [(1.5, 3), (0.75, -4), (1.0, 7)])
def test_harmonic_tone_length_and_pitch(time, semitones):
    tone = harmonic_tone(1.0, 220)[:, 0].astype(np.float32)
    out = tralvo.stretch(tone, RATE, time=time, semitones=semitones)
    assert len(out) == math.floor(time * len(tone) + 0.5)
    expected = 220 * SEMITONE ** semitones
    measured = fundamental_hz(out, RATE, 0.8 * expected, 1.2 * expected)
    assert abs(measured / expected - 1) < FREQUENCY_TOLERANCE


MONO = np.zeros(4410, dtype=np.float32)

BAD_ARRAYS = [
    ("int16", np.zeros(4410, dtype=np.int16), TypeError),
    ("float16", np.zeros(4410, dtype=np.float16), TypeError),
    ("complex", np.zeros(4410, dtype=np.complex64), TypeError),
    ("big_endian", np.zeros(4410, dtype=">f4"), TypeError),
    ("list", [0.0] * 4410, TypeError),
    ("three_dimensions", np.zeros((4410, 2, 1), dtype=np.float32), TypeError),
    ("scalar", np.float32(0), TypeError),
    ("empty", np.zeros(0, dtype=np.float32), ValueError),
    ("no_channels", np.zeros((4410, 0), dtype=np.float32), ValueError),
    ("too_many_channels", np.zeros((10, 300), dtype=np.float32), ValueError),
]


@pytest.mark.parametrize("name,audio,error", BAD_ARRAYS, ids=[b[0] for b in BAD_ARRAYS])
def test_refuses_a_wrong_array(name, audio, error):
    with pytest.raises(error):
        tralvo.stretch(audio, RATE, time=1.2)


BAD_OPTIONS = [
    ("nan_factor", dict(time=float("nan")), ValueError, "--time: 'nan' is not a number"),
    ("infinite_factor", dict(ratio=float("inf")), ValueError, "--frequency: 'inf' is not a number"),
    ("factor_zero", dict(time=0), ValueError, "--time: 0 is outside the valid range 0.1 to 10"),
    ("factor_twenty", dict(time=20), ValueError, "--time: 20 is outside the valid range 0.1 to 10"),
    ("ratio_twenty", dict(ratio=20), ValueError, "--frequency: 20 is outside the valid range 0.1 to 10"),
    ("tempo_zero", dict(tempo=0), ValueError, "--tempo: 0 is outside"),
    ("semitones_far", dict(semitones=40), ValueError, "--pitch: 40 is outside the valid range"),
    ("unknown_mode", dict(mode="medium"), ValueError, "--mode: 'medium' is not a mode"),
    ("unknown_mode_number", dict(mode=7), ValueError, "--mode: '7' is not a mode"),
    ("quality_four", dict(quality=4), ValueError, "--quality: 4 is outside the valid range 0 to 3"),
    ("quality_fraction", dict(quality=1.5), ValueError, "--quality: '1.5' is not a whole number"),
    ("time_and_tempo", dict(time=1.2, tempo=2), ValueError, "--time and --tempo cannot be used together"),
    ("time_and_duration", dict(time=1.2, duration=2), ValueError, "--time and --duration cannot be used together"),
    ("pitch_and_ratio", dict(semitones=2, ratio=1.2), ValueError, "--pitch and --frequency cannot be used together"),
    ("pitch_and_correct", dict(semitones=2, correct=True), ValueError, "--pitch and --correct cannot be used"),
    ("formants_twice", dict(keep_formants=True, formant=1.2), ValueError, "--keep-formants and --formant cannot"),
    ("reference_alone", dict(reference=440), ValueError, "--reference works only with --correct"),
    ("target_alone", dict(target=300), ValueError, "--target works only with --correct"),
    ("correct_in_bands", dict(correct=True, mode="4"), ValueError, "--correct works only in the one-band modes"),
    ("duration_far", dict(duration=100), ValueError, "--duration: 100 s from an input of 0.100 s"),
    ("unknown_keyword", dict(speed=2), TypeError, "unexpected keyword argument 'speed'"),
    ("type_is_for_files", dict(type="wav"), TypeError, "unexpected keyword argument 'type'"),
    ("text_factor", dict(time="1.5"), TypeError, "time must be a number"),
    ("bool_factor", dict(time=True), TypeError, "time must be a number"),
    ("number_flag", dict(spectral=1), TypeError, "spectral must be True or False"),
    ("float_mode", dict(mode=4.0), TypeError, "mode must be"),
    ("number_channel_order", dict(channels_first=1), TypeError, "channels_first must be True or False"),
]


@pytest.mark.parametrize("name,options,error,message", BAD_OPTIONS, ids=[b[0] for b in BAD_OPTIONS])
def test_refuses_a_bad_option_with_the_tools_message(name, options, error, message):
    with pytest.raises(error) as caught:
        tralvo.stretch(MONO, RATE, **options)
    assert message in str(caught.value)
    assert not str(caught.value).startswith("tralvo:")


@pytest.mark.parametrize("rate,error", [(500, ValueError), (1e6, ValueError), (float("nan"), ValueError),
                                        ("44100", TypeError), (None, TypeError)])
def test_refuses_a_bad_sample_rate(rate, error):
    with pytest.raises(error):
        tralvo.stretch(MONO, rate, time=1.2)


def test_none_means_not_given():
    audio = harmonic_tone(0.3, 330).astype(np.float32)[:, 0]
    assert_same_bits(tralvo.stretch(audio, RATE, time=1.2, tempo=None, reference=None, keep_formants=False),
                     tralvo.stretch(audio, RATE, time=1.2))


def test_warns_before_a_run_slower_than_real_time():
    with pytest.warns(RuntimeWarning, match="real time"):
        tralvo.stretch(np.zeros(2000, np.float32), RATE, mode="11", quality=3, ratio=9)


def test_help_is_the_manual():
    for thing in (tralvo.stretch, tralvo.stretch_file, tralvo.Stretcher, tralvo.Stretcher.process,
                  tralvo.Stretcher.flush, tralvo.Stretcher.reset, tralvo.batch):
        assert thing.__doc__ and len(thing.__doc__) > 40, thing
    for keyword in ("time", "tempo", "duration", "semitones", "ratio", "formant", "formant_semitones",
                    "keep_formants", "mode", "quality", "spectral", "correct", "reference", "smoothing",
                    "target", "antialias", "channels_first"):
        assert keyword + "=" in tralvo.stretch.__doc__, keyword


LIMIT = np.float32(2.0 ** 32)
LOUD = [(100, 1e30), (2000, -5e9), (3000, 4294967808.0), (4000, -(2.0 ** 32))]


def loud_tone():
    audio = harmonic_tone(0.3, 330, channels=2).astype(np.float32)
    for frame, value in LOUD:
        audio[frame, 1] = value
    return audio


@pytest.mark.parametrize("options,args", [(dict(), []), (dict(time=1.3), ["-t", "1.3"])], ids=["copy", "engine"])
def test_samples_beyond_the_limit_are_limited_as_the_tool_limits_them(tmp_path, options, args):
    audio = loud_tone()
    expected = tool_render(tmp_path, audio, RATE, args)
    with pytest.warns(RuntimeWarning, match=r"^3 samples beyond ±2\^32 were limited$"):
        result = tralvo.stretch(audio, RATE, **options)
    assert_same_bits(result, expected)
    if not options:
        limited = audio.copy()
        limited[:, 1] = np.clip(limited[:, 1], -LIMIT, LIMIT)
        assert_same_bits(result, limited)
