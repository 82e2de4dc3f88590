# SPDX-License-Identifier: MIT
"""Builds the extension module quendle._quendle with the project's CMake build, for the
setuptools backend of pyproject.toml. The version is the one CMakeLists.txt holds, as a
development release (1.2.0.dev0) while the newest section of CHANGELOG.md is "Unreleased"."""
import os
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))


def version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        found = re.search(r"project\(Quendle\s+VERSION\s+([0-9.]+)", f.read())
    if found is None:
        raise RuntimeError("no version in CMakeLists.txt")
    with open(os.path.join(ROOT, "CHANGELOG.md"), encoding="utf-8") as f:
        newest = next((line for line in f if line.startswith("## ")), "")
    if newest.startswith("## Unreleased"):
        return found.group(1) + ".dev0"
    return found.group(1)


class CMakeBuild(build_ext):
    """Configures and builds the module target only, then puts the module into the wheel."""

    def build_extension(self, ext):
        build = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        generator = ["-G", "Ninja"] if shutil.which("ninja") else []
        subprocess.check_call(
            ["cmake", "-S", ROOT, "-B", build, *generator, "-DCMAKE_BUILD_TYPE=Release",
             "-DQUENDLE_PYTHON=ON", "-DQUENDLE_TOOLS=OFF", "-DQUENDLE_TESTS=OFF",
             "-DQUENDLE_BENCHMARKS=OFF", "-DQUENDLE_DOTNET=OFF", "-DQUENDLE_INSTALL=OFF",
             f"-DPython3_EXECUTABLE={sys.executable}"])
        # As many jobs as CMAKE_BUILD_PARALLEL_LEVEL says, or as there are processors: a
        # bare --parallel lets make start any number.
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.check_call(["cmake", "--build", build, "--target", "quendle_python",
                               "--parallel", jobs])
        built = os.path.join(build, "python", "quendle")
        module = next(name for name in os.listdir(built) if name.startswith("_quendle"))
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(os.path.join(built, module), target)


setup(version=version(),
      ext_modules=[Extension("quendle._quendle", sources=[])],
      cmdclass={"build_ext": CMakeBuild})
