"""Fast approximate string matching and small-scale retrieval.

The package in front of the native module ``_vantomir``: its functions
under their customary names and with their help, in namespaces --
``vantomir.fuzz`` (ratios), ``vantomir.distance`` (edit metrics),
``vantomir.process`` (batch matching), ``vantomir.search`` (BM25 and the
hybrid index), ``vantomir.join`` and ``vantomir.utils`` -- and, at the top
level, every function and class of the extension (its record classes
pickle and unpickle under the name ``vantomir``).

>>> from vantomir import fuzz, process
>>> fuzz.ratio("this is a test", "this is a test!")
96.55172413793103
>>> process.extractOne("new york", ["york new", "new jersey"])
('york new', 85.5, 0)
"""

import importlib.metadata as _metadata

import _vantomir
from _vantomir import *  # noqa: F401,F403

from vantomir import _docs, _flat

try:
    __version__ = _metadata.version("vantomir")
except _metadata.PackageNotFoundError:  # run from a source tree
    __version__ = "0+unknown"

__all__ = [name for name in dir(_vantomir) if not name.startswith("_")]

# The flat functions as documented twins (the same entries, their own help);
# the batch calls check their scorer name first.
for _name in __all__:
    _native = getattr(_vantomir, _name)
    if _name in _flat.WRAPPED:
        globals()[_name] = _flat.WRAPPED[_name]
        continue
    _doc = _docs.doc_for(_name, f"vantomir.{_name}")
    if _doc is not None:
        globals()[_name] = _docs.twin(_native, _name, __name__, _doc)
del _name, _native, _doc

# The thread controls (reads VANTOMIR_NUM_THREADS once, on import).
from vantomir._threads import get_num_threads, set_num_threads  # noqa: E402

__all__ += ["set_num_threads", "get_num_threads"]

# The friendlier namespaces, importable as attributes of the package too.
from vantomir import distance, fuzz, join, process, search, utils  # noqa: E402,F401
