"""Builds the extension tralvo._tralvo with the project's CMake build (the
same targets and flags as `cmake -DTRALVO_BUILD_PYTHON=ON`); the metadata is
in pyproject.toml. CMAKE_BUILD_PARALLEL_LEVEL sets the build's jobs."""
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r'set\(TRALVO_VERSION_TEXT "([0-9]+\.[0-9]+\.[0-9]+) ', text).group(1)


def pybind11_arguments():
    """pybind11's CMake folder when the Python package has one; else CMake finds it itself."""
    try:
        import pybind11
    except ImportError:
        return []
    folder = Path(pybind11.get_cmake_dir())
    return [f"-Dpybind11_DIR={folder}"] if (folder / "pybind11Config.cmake").exists() else []


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = Path(self.build_temp).resolve() / "cmake"
        configure = ["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                     "-DTRALVO_BUILD_PYTHON=ON", "-DTRALVO_BUILD_TESTS=OFF", "-DTRALVO_BUILD_BENCH=OFF",
                     "-DTRALVO_BUILD_EXAMPLES=OFF", "-DTRALVO_INSTALL_CLI=OFF",
                     f"-DPython_EXECUTABLE={sys.executable}"] + pybind11_arguments()
        subprocess.run(configure, check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 1))
        subprocess.run(["cmake", "--build", str(build), "--target", "_tralvo", "-j", jobs], check=True)
        built = next((build / "python" / "tralvo").glob("_tralvo*" + Path(self.get_ext_filename("x")).suffix))
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(
    version=project_version(),
    ext_modules=[Extension("tralvo._tralvo", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": "build-pip"}},
)
