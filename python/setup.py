"""Builds the extension through CMake: the library's own build, no network."""

import os
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        target = Path(self.get_ext_fullpath(ext.name)).resolve()
        # MONOCOLOR_PYTHON_BUILD keeps the CMake tree between installs.
        build = Path(os.environ.get("MONOCOLOR_PYTHON_BUILD", self.build_temp)).resolve()
        build.mkdir(parents=True, exist_ok=True)
        jobs = os.environ.get("MONOCOLOR_PYTHON_JOBS", str(os.cpu_count() or 1))
        subprocess.run(
            ["cmake", "-S", str(HERE), "-B", str(build), "-G", "Ninja",
             "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
             f"-DPython3_EXECUTABLE={sys.executable}",
             f"-DCMAKE_LIBRARY_OUTPUT_DIRECTORY={target.parent}"],
            check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "_core",
                        "--parallel", jobs], check=True)


setup(ext_modules=[CMakeExtension("monocolor._core")], cmdclass={"build_ext": CMakeBuild})
