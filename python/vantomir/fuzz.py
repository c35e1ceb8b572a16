"""Fuzzy ratios on a 0-100 scale, under their customary names.

``ratio``, ``partial_ratio``, ``partial_ratio_alignment``, the six token
ratios, ``WRatio`` and ``QRatio``; each takes ``processor`` and
``score_cutoff`` as keyword-only arguments and returns exactly what the
extension's ``fuzz_*`` function returns (they run its very entry, under
these names and with their own help).
"""

import _vantomir
from vantomir import _docs

__all__ = [
    "ratio",
    "partial_ratio",
    "partial_ratio_alignment",
    "token_sort_ratio",
    "token_set_ratio",
    "token_ratio",
    "partial_token_sort_ratio",
    "partial_token_set_ratio",
    "partial_token_ratio",
    "WRatio",
    "QRatio",
]


def _named(name: str):  # type: ignore[no-untyped-def]
    native = getattr(_vantomir, _docs.FUZZ[name][0])
    return _docs.twin(native, name, __name__, _docs.fuzz_doc(name, f"fuzz.{name}"))


ratio = _named("ratio")
partial_ratio = _named("partial_ratio")
partial_ratio_alignment = _named("partial_ratio_alignment")
token_sort_ratio = _named("token_sort_ratio")
token_set_ratio = _named("token_set_ratio")
token_ratio = _named("token_ratio")
partial_token_sort_ratio = _named("partial_token_sort_ratio")
partial_token_set_ratio = _named("partial_token_set_ratio")
partial_token_ratio = _named("partial_token_ratio")
WRatio = _named("WRatio")
QRatio = _named("QRatio")
