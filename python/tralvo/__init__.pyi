"""Type stubs of the package tralvo."""
import os
from typing import Any, Iterable, NamedTuple, Optional, Union

import numpy as np
import numpy.typing as npt

__version__: str
library_version: str

_Audio = Union[npt.NDArray[np.float32], npt.NDArray[np.float64]]
_Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
_Mode = Union[str, int]

def stretch(
    audio: _Audio,
    sample_rate: float,
    *,
    channels_first: bool = ...,
    time: Optional[float] = ...,
    tempo: Optional[float] = ...,
    duration: Optional[float] = ...,
    semitones: Optional[float] = ...,
    ratio: Optional[float] = ...,
    formant: Optional[float] = ...,
    formant_semitones: Optional[float] = ...,
    keep_formants: bool = ...,
    mode: Optional[_Mode] = ...,
    quality: Optional[int] = ...,
    spectral: bool = ...,
    correct: bool = ...,
    reference: Optional[float] = ...,
    smoothing: Optional[float] = ...,
    target: Optional[float] = ...,
    antialias: bool = ...,
) -> _Audio: ...

def stretch_file(
    input: _Path,
    output: _Path,
    *,
    type: Optional[str] = ...,
    time: Optional[float] = ...,
    tempo: Optional[float] = ...,
    duration: Optional[float] = ...,
    semitones: Optional[float] = ...,
    ratio: Optional[float] = ...,
    formant: Optional[float] = ...,
    formant_semitones: Optional[float] = ...,
    keep_formants: bool = ...,
    mode: Optional[_Mode] = ...,
    quality: Optional[int] = ...,
    spectral: bool = ...,
    correct: bool = ...,
    reference: Optional[float] = ...,
    smoothing: Optional[float] = ...,
    target: Optional[float] = ...,
    antialias: bool = ...,
) -> dict[str, Any]: ...

class Stretcher:
    def __init__(
        self,
        sample_rate: float,
        channels: int,
        *,
        channels_first: bool = ...,
        time: Optional[float] = ...,
        tempo: Optional[float] = ...,
        semitones: Optional[float] = ...,
        ratio: Optional[float] = ...,
        formant: Optional[float] = ...,
        formant_semitones: Optional[float] = ...,
        keep_formants: bool = ...,
        mode: Optional[_Mode] = ...,
        quality: Optional[int] = ...,
        spectral: bool = ...,
        correct: bool = ...,
        reference: Optional[float] = ...,
        smoothing: Optional[float] = ...,
        target: Optional[float] = ...,
        antialias: bool = ...,
    ) -> None: ...
    def process(self, block: _Audio) -> _Audio: ...
    def flush(self) -> _Audio: ...
    def reset(self) -> None: ...
    @property
    def sample_rate(self) -> float: ...
    @property
    def channels(self) -> int: ...
    @property
    def frames_out(self) -> int: ...
    @property
    def frames_queued(self) -> int: ...
    @property
    def frames_starved(self) -> int: ...
    @property
    def output_offset(self) -> float: ...
    time: float
    tempo: float
    semitones: float
    ratio: float
    formant: float
    formant_semitones: float

class BatchRow(NamedTuple):
    path: str
    output: str
    frames_in: int
    frames_out: int
    seconds: float
    error: Optional[str]

def batch(
    paths: Iterable[_Path],
    output_dir: _Path,
    *,
    client: Any = ...,
    jobs: Optional[int] = ...,
    **options: Any,
) -> list[BatchRow]: ...
