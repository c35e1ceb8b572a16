"""Name shim: exposes vantomir under rapidfuzz's module names so rapidfuzz's
own test suite can be run against vantomir. Behaviour is vantomir's; nothing
here implements matching logic."""
import vantomir as _v

from . import distance, fuzz, process, utils

__version__ = _v.__version__
# rapidfuzz's tests compare its C++ and pure-Python backends; vantomir has a
# single backend, so both backend names point at the same module.
fuzz_cpp = fuzz_py = fuzz
process_cpp = process_py = process
utils_cpp = utils_py = utils
