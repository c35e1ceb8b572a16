"""Fast approximate string matching and small-scale retrieval.

Everything here comes from the native module ``_vantomir``; this package
re-exports it so that its record classes pickle and unpickle under the name
``vantomir``.
"""

import _vantomir
from _vantomir import *  # noqa: F401,F403

__all__ = [name for name in dir(_vantomir) if not name.startswith("_")]

# The thread controls (reads VANTOMIR_NUM_THREADS once, on import).
from vantomir._threads import get_num_threads, set_num_threads  # noqa: E402

__all__ += ["set_num_threads", "get_num_threads"]

# The friendlier namespaces, importable as attributes of the package too.
from vantomir import distance, fuzz, join, process, search, utils  # noqa: E402,F401
