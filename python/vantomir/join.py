"""Fuzzy join across named arrays, accurate by default.

``MultiJoiner`` here is the extension's joiner with the settings that find
the right record: candidates from whole words and from character trigrams
(so a typo in the only distinguishing word still finds its target), every
candidate scored once by ``WRatio`` on texts run through
``default_process``, blended with an idf-weighted word score, one score on
a 0-100 scale that ``score_cutoff`` can threshold, and one row with empty
target fields for a source element without a match. ``scorer=None`` gives
the rank-fusion join of ``vantomir.MultiJoiner`` (``_vantomir``'s class,
unchanged) instead.

It also checks what the extension takes as given: a second array under a
name already registered, weights that are negative or not finite, NaN or
infinite vector values and a NaN cutoff are refused with ``ValueError``.

``join`` and ``join_pair`` return rows as dicts with the keys of
``ROW_KEYS``; ``to_dataframe`` turns such rows into a pandas DataFrame.
"""

from __future__ import annotations

import importlib
import math
from collections.abc import Callable, Iterable, Mapping, Sequence
from typing import TYPE_CHECKING, Any

import _vantomir
from _vantomir import default_process

from vantomir._missing import missing_as_none

if TYPE_CHECKING:
    from _vantomir import _JoinRow

__all__ = ["MultiJoiner", "ROW_KEYS", "ACCURATE", "to_dataframe"]

ROW_KEYS = (
    "src_array",
    "src_idx",
    "src_text",
    "tgt_array",
    "tgt_idx",
    "tgt_text",
    "score",
    "text_score",
    "sparse_score",
    "dense_score",
)

#: The settings ``MultiJoiner`` adds to the extension's defaults.
ACCURATE: dict[str, Any] = {
    "scorer": "WRatio",
    "processor": default_process,
    "word_weight": 0.5,
    "ngram": 3,
    "bm25_candidates": 50,
}

_WEIGHTS = ("text_weight", "sparse_weight", "dense_weight")


def settings_with_defaults(settings: Mapping[str, Any]) -> dict[str, Any]:
    """The extension joiner's keyword arguments for ``settings`` given to
    ``MultiJoiner``: the accurate defaults where not given, and for
    ``scorer=None`` the extension's own (specified) defaults. Raises
    ``ValueError`` for weights that are negative or not finite."""
    merged = dict(settings)
    if "scorer" not in merged or merged["scorer"] is not None:
        for key, value in ACCURATE.items():
            merged.setdefault(key, value)
    else:
        # The rank-fusion join: its own defaults, nothing of the scored one.
        merged.pop("scorer")
        if merged.get("processor") is not None:
            raise ValueError("processor applies to the texts of a scored join: give a scorer too")
        merged.pop("processor", None)
    for key in _WEIGHTS:
        value = merged.get(key, 1.0)
        if isinstance(value, bool) or not isinstance(value, (int, float)):
            raise TypeError(f"{key} must be a number, not {type(value).__name__}")
        if not math.isfinite(value) or value < 0:
            raise ValueError(f"{key} must be a finite number >= 0 (0 turns the channel off), not {value!r}")
    return merged


def _check_vectors(field: str, vectors: Any) -> None:
    if vectors is None or isinstance(vectors, (str, bytes)):
        return  # the extension refuses a str with its own message
    for position, vector in enumerate(vectors):
        if vector is None:
            continue
        values = vector.values() if isinstance(vector, Mapping) else vector
        try:
            finite = all(math.isfinite(value) for value in values)
        except TypeError:
            continue  # not numbers: the extension names the argument
        if not finite:
            raise ValueError(f"{field}: element {position} holds a NaN or infinite value")


def check_array(name: Any, sparse: Any = None, dense: Any = None, taken: Iterable[str] = ()) -> None:
    """Refuses a name already in ``taken`` and NaN or infinite vector values."""
    if isinstance(name, str) and name in taken:
        raise ValueError(f"add_array: an array named {name!r} is already registered")
    _check_vectors("sparse", sparse)
    _check_vectors("dense", dense)


def _check_cutoff(score_cutoff: Any) -> None:
    if isinstance(score_cutoff, float) and math.isnan(score_cutoff):
        raise ValueError("score_cutoff must be a number or None, not NaN")


class MultiJoiner:
    """Fuzzy join across named arrays whose elements carry a text, a sparse
    vector and/or a dense vector; the extension's ``MultiJoiner`` with
    accurate defaults (see the module's docstring and docs/join.md).

    The keyword arguments are those of ``vantomir.MultiJoiner``; not given,
    ``scorer="WRatio"``, ``processor=default_process``, ``word_weight=0.5``,
    ``ngram=3`` and ``bm25_candidates=50``. ``scorer=None`` selects the
    rank-fusion join with the extension's defaults.
    """

    __slots__ = ("_joiner", "_names", "settings")

    def __init__(self, text_weight: float = 1.0, sparse_weight: float = 1.0, dense_weight: float = 1.0,
                 bm25_k1: float = 1.5, bm25_b: float = 0.75, bm25_variant: str | None = None,
                 rrf_k: int = 60, bm25_candidates: int | None = None, *, scorer: str | None = "WRatio",
                 processor: Callable[..., Any] | None = default_process, word_weight: float = 0.5,
                 ngram: int = 3) -> None:
        given: dict[str, Any] = dict(
            text_weight=text_weight, sparse_weight=sparse_weight, dense_weight=dense_weight,
            bm25_k1=bm25_k1, bm25_b=bm25_b, bm25_variant=bm25_variant, rrf_k=rrf_k, scorer=scorer)
        if bm25_candidates is not None:
            given["bm25_candidates"] = bm25_candidates
        if scorer is not None:
            given.update(processor=processor, word_weight=word_weight, ngram=ngram)
        elif processor is not default_process and processor is not None:
            given["processor"] = processor
        #: The keyword arguments the extension's joiner was built with.
        self.settings = settings_with_defaults(given)
        self._joiner = _vantomir.MultiJoiner(**self.settings)
        self._names: set[str] = set()

    @property
    def num_arrays(self) -> int:
        """Number of arrays currently registered."""
        return self._joiner.num_arrays

    def add_array(self, name: str, texts: Sequence[str | None] | None = None,
                  sparse: Sequence[Mapping[int, float] | None] | None = None,
                  dense: Sequence[Sequence[float] | None] | None = None) -> None:
        """Add a named array (see ``vantomir.MultiJoiner.add_array``); a name
        already registered, or a NaN or infinite vector value, is refused
        with ``ValueError`` and nothing is registered.  Missing texts (None,
        a float NaN, ``pandas.NA``) are elements without text, so a pandas
        column can be passed as it is."""
        check_array(name, sparse, dense, self._names)
        if texts is not None and not isinstance(texts, (str, bytes)):
            texts = missing_as_none(texts)
        self._joiner.add_array(name, texts, sparse, dense)
        self._names.add(name)

    def join(self, n: int = 1, score_cutoff: float | None = None, *,
             progress: Callable[[int, int], object] | None = None) -> list[_JoinRow]:
        """Join every ordered pair of distinct arrays; rows as dicts with the
        keys of ``ROW_KEYS``."""
        _check_cutoff(score_cutoff)
        return self._joiner.join(n, score_cutoff, progress=progress)

    def join_pair(self, src_name: str, tgt_name: str, n: int = 1, score_cutoff: float | None = None, *,
                  progress: Callable[[int, int], object] | None = None) -> list[_JoinRow]:
        """Join one ordered pair of arrays; rows as dicts with the keys of
        ``ROW_KEYS``."""
        _check_cutoff(score_cutoff)
        return self._joiner.join_pair(src_name, tgt_name, n, score_cutoff, progress=progress)

    def __repr__(self) -> str:
        shown = ", ".join(f"{key}={getattr(value, '__name__', value)!r}" for key, value in self.settings.items())
        return f"vantomir.join.MultiJoiner({shown}; {self.num_arrays} arrays)"


def to_dataframe(rows: Iterable[Mapping[str, Any]]) -> Any:
    """A pandas DataFrame with one row per join row and the columns of
    ``ROW_KEYS`` in that order (also when there are no rows). Needs pandas.

    >>> joiner = join.MultiJoiner()
    >>> joiner.add_array("a", texts=["apple pie"])
    >>> joiner.add_array("b", texts=["apple"])
    >>> frame = join.to_dataframe(joiner.join_pair("a", "b"))
    >>> list(frame["tgt_text"])
    ['apple']
    """
    try:
        pandas: Any = importlib.import_module("pandas")
    except ImportError:
        raise ImportError(
            "join.to_dataframe needs pandas; install pandas or use the rows as dicts"
        ) from None
    return pandas.DataFrame.from_records(list(rows), columns=list(ROW_KEYS))
