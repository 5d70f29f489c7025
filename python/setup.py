"""Builds the qafilter package through the project's CMake, offline.

    pip install ./python --no-build-isolation      (from the project's root)

The extension (qafilter._reader) is built by CMake with the interpreter that
runs this script and installed into the package with the reader library
beside it (qafilter/lib), and qadump with its filter (qafilter/bin,
qafilter/lib) for qafilter.dask.convert.  Needs CMake, a C++20 compiler,
pybind11 (Debian: pybind11-dev) and the interpreter's headers (python3-dev);
SQLite's headers (libsqlite3-dev) for qadump.  QAFILTER_SOURCE_DIR names the
project's root when this directory is not inside it; QAFILTER_CMAKE_ARGS adds
configure options; QAFILTER_WITH_QADUMP=0 leaves qadump out (convert then
needs one named by QAFILTER_QADUMP or on PATH).
"""

import os
import shlex
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("QAFILTER_SOURCE_DIR", os.path.dirname(HERE))


class CMakeBuild(build_ext):
    """Configures, builds and installs the package's compiled parts with CMake."""

    def build_extension(self, ext):
        if not os.path.isfile(os.path.join(SOURCE, "include", "qareader.h")):
            raise RuntimeError(f"{SOURCE} is not the qafilter project (set QAFILTER_SOURCE_DIR)")
        build_dir = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        package_dir = os.path.dirname(os.path.abspath(self.get_ext_fullpath(ext.name)))
        configure = [
            "cmake", "-S", SOURCE, "-B", build_dir,
            "-DCMAKE_BUILD_TYPE=Release",
            f"-DPython3_EXECUTABLE={sys.executable}",
            "-DQAFILTER_BUILD_PYTHON=ON", "-DQAFILTER_BUILD_TESTS=OFF",
            "-DQAFILTER_BUILD_BENCH=OFF", "-DQAFILTER_BUILD_TOOLS=ON",
            # qadump finds its filter in ../lib; the installed programs look there too.
            "-DCMAKE_INSTALL_BINDIR=bin", "-DCMAKE_INSTALL_LIBDIR=lib",
            "-DCMAKE_INSTALL_RPATH=$ORIGIN/../lib",
        ]
        with_qadump = os.environ.get("QAFILTER_WITH_QADUMP", "1") != "0"
        configure.append(f"-DQAFILTER_PYTHON_QADUMP={'ON' if with_qadump else 'OFF'}")
        if shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        configure += shlex.split(os.environ.get("QAFILTER_CMAKE_ARGS", ""))
        subprocess.check_call(configure)
        jobs = str(os.cpu_count() or 2)
        targets = ["qafilter_python"] + (["qadump", "qafilter"] if with_qadump else [])
        subprocess.check_call(["cmake", "--build", build_dir, "-j", jobs, "--target", *targets])
        subprocess.check_call(["cmake", "--install", build_dir, "--component", "python",
                               "--prefix", os.path.dirname(package_dir)])


setup(
    ext_modules=[Extension("qafilter._reader", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
)
