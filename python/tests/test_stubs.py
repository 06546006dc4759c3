"""The type stubs name what the module has: every public name, and for the
functions every keyword they take."""
import ast
import pathlib

import numpy as np
import pytest

import tralvo

STUBS = ast.parse((pathlib.Path(tralvo.__file__).parent / "__init__.pyi").read_text())
DEFINED = {node.name: node for node in STUBS.body if isinstance(node, (ast.FunctionDef, ast.ClassDef))}


def keywords(function):
    return [a.arg for a in function.args.kwonlyargs]


def test_every_public_name_has_a_stub():
    assert set(tralvo.__all__) - {"library_version"} <= set(DEFINED)
    for name in DEFINED:
        assert hasattr(tralvo, name), name


def test_every_keyword_of_the_stretch_stub_is_taken():
    audio = np.zeros(100, np.float32)
    for keyword in keywords(DEFINED["stretch"]):
        value = False if keyword == "channels_first" else None  # None: as not given
        assert tralvo.stretch(audio, 44100, **{keyword: value}).shape == (100,)


def test_every_keyword_of_the_stretch_file_stub_is_taken(tmp_path):
    for keyword in keywords(DEFINED["stretch_file"]):
        # The options are read before the input is opened.
        with pytest.raises(OSError):
            tralvo.stretch_file(tmp_path / "missing.wav", tmp_path / "out.wav", **{keyword: None})


def test_every_keyword_of_the_stretcher_stub_is_taken():
    init = next(n for n in DEFINED["Stretcher"].body if isinstance(n, ast.FunctionDef) and n.name == "__init__")
    for keyword in keywords(init):
        value = False if keyword == "channels_first" else None
        tralvo.Stretcher(44100, 1, **{keyword: value})
