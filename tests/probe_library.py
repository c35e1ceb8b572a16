"""The test-only C library of entry points into the kernels (tests/probes),
built beside the extension by ``scripts/install.sh --test`` (the CMake option
VANTOMIR_PROBES) and reached through ctypes.  The extension itself exports
nothing but its init function."""

import ctypes
import os

import _vantomir

PATH = os.path.join(os.path.dirname(_vantomir.__file__), "libvantomir_probes.so")


def load() -> ctypes.CDLL:
    if not os.path.exists(PATH):
        raise RuntimeError(f"{PATH} is missing: build with scripts/install.sh --test "
                           "(or VANTOMIR_PROBES=ON)")
    return ctypes.CDLL(PATH)
