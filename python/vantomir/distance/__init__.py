"""Edit distances and similarities, one namespace per metric.

Each metric offers ``distance``, ``similarity``, ``normalized_distance`` and
``normalized_similarity`` (and ``editops`` and ``opcodes`` for Levenshtein,
Hamming, Indel and LCSseq), all with the keyword-only arguments
``processor`` and ``score_cutoff`` (plus ``weights`` for Levenshtein, ``pad``
for Hamming, ``prefix_weight`` for Jaro-Winkler)::

    from vantomir.distance import Levenshtein
    Levenshtein.distance("kitten", "sitting")   # 3

The functions run the extension's own entries, not wrappers: they return
exactly what ``_vantomir.<prefix>_<kind>`` returns, under these names and
with their own help.
"""

import sys
import types

import _vantomir
from vantomir import _docs

# namespace -> (function prefix in the extension, has edit scripts)
_METRICS = {
    "Levenshtein": ("levenshtein", True),
    "Hamming": ("hamming", True),
    "Indel": ("indel", True),
    "Jaro": ("jaro", False),
    "JaroWinkler": ("jaro_winkler", False),
    "LCSseq": ("lcs_seq", True),
    "OSA": ("osa", False),
    "DamerauLevenshtein": ("damerau_levenshtein", False),
    "Prefix": ("prefix", False),
    "Postfix": ("postfix", False),
}
_KINDS = ("distance", "similarity", "normalized_distance", "normalized_similarity")
_SCRIPTS = ("editops", "opcodes")


def _metric_module(name, prefix, has_scripts):
    what = _docs.METRICS[prefix][1]
    module = types.ModuleType(f"{__name__}.{name}", f"The {name} metric of vantomir: {what}.")
    # Importable as vantomir.distance.<Name> too; the functions' home.
    sys.modules[module.__name__] = module
    kinds = _KINDS + (_SCRIPTS if has_scripts else ())
    for kind in kinds:
        native = getattr(_vantomir, f"{prefix}_{kind}")
        call = f"{name}.{kind}"
        doc = (_docs.metric_doc(prefix, kind, call) if kind in _KINDS
               else _docs.script_doc(prefix, kind, call))
        setattr(module, kind, _docs.twin(native, kind, module.__name__, doc))
    module.__all__ = list(kinds)
    return module


for _name, (_prefix, _has_scripts) in _METRICS.items():
    globals()[_name] = _metric_module(_name, _prefix, _has_scripts)

__all__ = list(_METRICS)
del _name, _prefix, _has_scripts
