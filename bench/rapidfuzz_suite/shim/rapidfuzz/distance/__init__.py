import types as _types

import vantomir as _v
from vantomir.distance import *  # noqa: F401,F403
from vantomir import Editop, Editops, MatchingBlock, Opcode, Opcodes, ScoreAlignment  # noqa: F401

from . import (DamerauLevenshtein, Hamming, Indel, Jaro, JaroWinkler, LCSseq,  # noqa: F401
               Levenshtein, OSA, Postfix, Prefix)

# Flat "<metric>_<kind>" functions (vantomir exports them at top level) under
# the backend-module names rapidfuzz's tests import.
metrics_cpp = metrics_py = _types.SimpleNamespace(
    **{k: getattr(_v, k) for k in dir(_v) if k.endswith(
        ("_distance", "_similarity", "_editops", "_opcodes"))})
for _m in ("DamerauLevenshtein", "Hamming", "Indel", "Jaro", "JaroWinkler",
           "LCSseq", "Levenshtein", "OSA", "Postfix", "Prefix"):
    globals()[_m + "_py"] = globals()[_m + "_cpp"] = globals()[_m]
