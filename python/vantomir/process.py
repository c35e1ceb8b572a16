"""Batch matching with scorer functions: one query against many choices.

``extract``, ``extractOne``, ``extract_iter``, ``cdist`` and ``cpdist`` take
the scorer as a function. The package's own fuzzy ratios (``vantomir.fuzz.ratio``,
``WRatio``, ...) are recognised and run by the extension's prepared-query
routines on all cores; any other callable ``scorer(s1, s2, **kwargs)`` is
called once per pair, with ``processor`` and ``score_cutoff`` passed as
keyword arguments only when they are given.

Keyword defaults (the same for every function here)::

    scorer=WRatio, processor=None, limit=5 (extract), score_cutoff=None,
    score_hint=None, workers=-1, scorer_kwargs=None (extract family),
    score_multiplier=1, dtype=None (cdist, cpdist)

``workers`` is the number of threads a call may use: -1 all (within the cap
of ``vantomir.set_num_threads``), 1 the calling thread alone, ``n`` at most
``n``. ``score_hint`` is accepted for compatibility and not needed: the
cutoff alone prunes. ``cdist`` and ``cpdist`` return numpy arrays.

Results are ``(choice, score, key)`` tuples, best first. ``key`` is the
choice's position in a list, tuple or other iterable; for a mapping (a
``dict``, any object with ``items()``, a pandas ``Series``) the values are
scored and ``key`` is the value's key or index label.

The metric functions whose smaller values are better — every
``distance``/``normalized_distance`` of ``vantomir.distance``,
``gotoh_distance``, ``gotoh_normalized_distance``, ``soundex_distance`` and
``soundex_normalized_distance`` — rank ascending instead, and a
``score_cutoff`` given with them is an upper bound, applied here rather
than passed to the scorer.
"""

import functools
import heapq
from collections.abc import Callable, Iterable, Iterator, Mapping
from typing import Any

import _vantomir
from vantomir._threads import with_workers as _with_workers
from _vantomir import (
    fuzz_partial_ratio,
    fuzz_partial_token_ratio,
    fuzz_partial_token_set_ratio,
    fuzz_partial_token_sort_ratio,
    fuzz_qratio,
    fuzz_ratio,
    fuzz_token_ratio,
    fuzz_token_set_ratio,
    fuzz_token_sort_ratio,
    fuzz_wratio,
)

__all__ = ["extract", "extractOne", "extract_iter", "cdist", "cpdist"]

# The scorers the extension knows by name; only these reach its batch routines.
_NAMES: dict[Any, str] = {
    fuzz_ratio: "ratio",
    fuzz_qratio: "qratio",
    fuzz_wratio: "wratio",
    fuzz_partial_ratio: "partial_ratio",
    fuzz_token_sort_ratio: "token_sort_ratio",
    fuzz_partial_token_sort_ratio: "partial_token_sort_ratio",
    fuzz_token_set_ratio: "token_set_ratio",
    fuzz_partial_token_set_ratio: "partial_token_set_ratio",
    fuzz_token_ratio: "token_ratio",
    fuzz_partial_token_ratio: "partial_token_ratio",
}

# A name the extension does not know: it then calls the scorer object.
_CALLABLE = "callable"
# Marks the scorers where a smaller value is the better match.
_ASCENDING = "ascending"

_METRIC_PREFIXES = (
    "levenshtein", "hamming", "indel", "jaro", "jaro_winkler", "lcs_seq",
    "osa", "damerau_levenshtein", "prefix", "postfix", "gotoh", "soundex",
)
# scorer -> its name in the extension, or _ASCENDING
_ROADS: dict[Any, str] = dict(_NAMES)
_ROADS.update(
    (getattr(_vantomir, f"{prefix}_{kind}"), _ASCENDING)
    for prefix in _METRIC_PREFIXES
    for kind in ("distance", "normalized_distance")
)

# (choice, score, key): the key is a position or a mapping's key.
Result = tuple[Any, float, Any]


def _road(scorer: Callable[..., Any]) -> str | None:
    """The extension's name for ``scorer``, _ASCENDING, or None for a
    callable that the extension calls as a scorer object."""
    try:
        return _ROADS.get(scorer)
    except TypeError:  # an unhashable callable
        return None


def _split(choices: Iterable[Any]) -> tuple[Any, list[Any] | None]:
    """Values to score and, for a mapping, the key of each value. The values
    go to the extension as a list, which it scores in parallel."""
    if type(choices) is list or type(choices) is tuple:
        return choices, None
    if isinstance(choices, Mapping):
        return list(choices.values()), list(choices.keys())
    series: Any = choices
    index = getattr(series, "index", None)
    if index is not None and callable(getattr(series, "tolist", None)) and hasattr(series, "items"):
        return series.tolist(), index.tolist()  # a pandas Series and its labels
    items = getattr(choices, "items", None)
    if callable(items) and not isinstance(choices, (str, bytes)):
        keys: list[Any] = []
        values: list[Any] = []
        for key, value in items():
            keys.append(key)
            values.append(value)
        return values, keys
    return choices, None


def _relabel(results: list[Result], keys: list[Any] | None) -> list[Result]:
    if keys is None:
        return results
    return [(choice, score, keys[index]) for choice, score, index in results]


def _ascending(
    query: Any,
    choices: Any,
    scorer: Callable[..., Any],
    processor: Callable[..., Any] | None,
    limit: int | None,
    score_cutoff: float | None,
) -> list[Result]:
    # The extension ranks by descending score; a distance is ranked here,
    # with the scorer called as the extension calls a scorer object.
    # An empty call checks limit and score_cutoff as the extension does.
    _vantomir.extract(None, (), _CALLABLE, None, limit=limit, score_cutoff=score_cutoff)
    if processor is not None:
        query = processor(query)
    values = choices if isinstance(choices, list) else list(choices)
    scores = _row(query, values, scorer, processor, None)
    positions: Iterable[int] = range(len(values))
    if score_cutoff is not None:
        positions = [i for i in positions if scores[i] <= score_cutoff]
    # Both keep equal scores in position order.
    if limit is None:
        best = sorted(positions, key=scores.__getitem__)
    else:
        best = heapq.nsmallest(limit, positions, key=scores.__getitem__)
    return [(values[i], scores[i], i) for i in best]


def _row(
    query: Any,
    choices: list[Any],
    scorer: Callable[..., Any],
    processor: Callable[..., Any] | None,
    score_cutoff: float | None,
) -> list[float]:
    """``scorer(query, choice)`` as a float for every choice, with the
    keywords that were given."""
    kwargs: dict[str, Any] = {}
    if processor is not None:
        kwargs["processor"] = processor
    if score_cutoff is not None:
        kwargs["score_cutoff"] = score_cutoff
    call = functools.partial(scorer, query, **kwargs) if kwargs else functools.partial(scorer, query)
    return list(map(float, map(call, choices)))


def _hint(score_hint: Any) -> None:
    if score_hint is not None and not isinstance(score_hint, (int, float)):
        raise TypeError(f"score_hint must be a number or None, not {type(score_hint).__name__}")


def _with_kwargs(scorer: Callable[..., Any], road: str | None,
                 scorer_kwargs: Mapping[str, Any] | None) -> tuple[Callable[..., Any], str | None]:
    """The scorer to call and its road once ``scorer_kwargs`` are bound: the
    extension's named scorers take none, so bound arguments make a callable."""
    if not scorer_kwargs:
        return scorer, road
    bound = functools.partial(scorer, **scorer_kwargs)
    return bound, (_ASCENDING if road is _ASCENDING else None)


def extract(
    query: Any,
    choices: Iterable[Any],
    *,
    scorer: Callable[..., Any] = fuzz_wratio,
    processor: Callable[..., Any] | None = None,
    limit: int | None = 5,
    score_cutoff: float | None = None,
    score_hint: float | None = None,
    scorer_kwargs: Mapping[str, Any] | None = None,
    workers: int = -1,
) -> list[Result]:
    """The ``limit`` best choices (all when ``limit`` is None), best first,
    as ``(choice, score, key)`` tuples."""
    _hint(score_hint)
    values, keys = _split(choices)
    scorer, road = _with_kwargs(scorer, _road(scorer), scorer_kwargs)
    if road is None:
        found = _with_workers(workers, _vantomir.extract, query, values, _CALLABLE, scorer,
                              processor, limit, score_cutoff)
    elif road is _ASCENDING:
        found = _ascending(query, values, scorer, processor, limit, score_cutoff)
    else:
        # A known name goes alone: a scorer object turns off the prepared query.
        found = _with_workers(workers, _vantomir.extract, query, values, road, None, processor,
                              limit, score_cutoff)
    return _relabel(found, keys)


def extractOne(
    query: Any,
    choices: Iterable[Any],
    *,
    scorer: Callable[..., Any] = fuzz_wratio,
    processor: Callable[..., Any] | None = None,
    score_cutoff: float | None = None,
    score_hint: float | None = None,
    scorer_kwargs: Mapping[str, Any] | None = None,
    workers: int = -1,
) -> Result | None:
    """The best choice as ``(choice, score, key)``, or None when no choice
    reaches ``score_cutoff``. Among equal best scores the first wins."""
    _hint(score_hint)
    values, keys = _split(choices)
    scorer, road = _with_kwargs(scorer, _road(scorer), scorer_kwargs)
    if road is None:
        best = _with_workers(workers, _vantomir.extract_one, query, values, _CALLABLE, scorer,
                             processor, score_cutoff)
    elif road is _ASCENDING:
        found = _ascending(query, values, scorer, processor, 1, score_cutoff)
        best = found[0] if found else None
    else:
        best = _with_workers(workers, _vantomir.extract_one, query, values, road, None,
                             processor, score_cutoff)
    if best is None or keys is None:
        return best
    return (best[0], best[1], keys[best[2]])


def extract_iter(
    query: Any,
    choices: Iterable[Any],
    *,
    scorer: Callable[..., Any] = fuzz_wratio,
    processor: Callable[..., Any] | None = None,
    score_cutoff: float | None = None,
    score_hint: float | None = None,
    scorer_kwargs: Mapping[str, Any] | None = None,
    workers: int = -1,
) -> Iterator[Result]:
    """Every choice that reaches ``score_cutoff``, best first, as an iterator
    of ``(choice, score, key)`` tuples."""
    return iter(extract(query, choices, scorer=scorer, processor=processor, limit=None,
                        score_cutoff=score_cutoff, score_hint=score_hint,
                        scorer_kwargs=scorer_kwargs, workers=workers))


# The scorers whose values are whole numbers: their matrices default to int32.
_INTEGER_SCORERS = frozenset(
    getattr(_vantomir, f"{prefix}_{kind}")
    for prefix in ("levenshtein", "hamming", "indel", "lcs_seq", "osa", "damerau_levenshtein",
                   "prefix", "postfix", "soundex")
    for kind in ("distance", "similarity")
)


def _numpy(name: str) -> Any:
    try:
        import numpy
    except ImportError:
        raise ImportError(
            f"process.{name} needs numpy: it returns a numpy array (pip install numpy)"
        ) from None
    return numpy


def _as_list(values: Iterable[Any]) -> list[Any] | tuple[Any, ...]:
    if type(values) is list or type(values) is tuple:
        return values
    return list(values)


def _default_dtype(numpy: Any, scorer: Callable[..., Any]) -> Any:
    try:
        integral = scorer in _INTEGER_SCORERS
    except TypeError:  # an unhashable callable
        integral = False
    return numpy.dtype(numpy.int32 if integral else numpy.float32)


def _store(numpy: Any, out: Any, values: Any) -> None:
    """``values`` (floats) into ``out`` as the extension stores a score: the
    nearest integer (halves away from zero), saturated, for an integer
    ``out``."""
    if out.dtype.kind in "iu":
        info = numpy.iinfo(out.dtype)
        values = numpy.nan_to_num(values, nan=0.0)
        rounded = numpy.sign(values) * numpy.floor(numpy.abs(values) + 0.5)  # halves away from 0
        values = numpy.clip(rounded, info.min, info.max)
    out[...] = values


def _matrix(
    queries: Iterable[Any],
    choices: Iterable[Any],
    scorer: Callable[..., Any],
    processor: Callable[..., Any] | None,
    score_cutoff: float | None,
    score_hint: Any,
    score_multiplier: float,
    dtype: Any,
    workers: int,
    kwargs: dict[str, Any],
    pairwise: bool,
) -> Any:
    numpy = _numpy("cpdist" if pairwise else "cdist")
    _hint(score_hint)
    queries = _as_list(queries)
    choices = _as_list(choices)
    if pairwise and len(queries) != len(choices):
        raise ValueError("Length of queries and choices must be the same!")
    shape = (len(queries),) if pairwise else (len(queries), len(choices))
    out = numpy.empty(shape, _default_dtype(numpy, scorer) if dtype is None else dtype)
    road = _road(scorer)
    if road is not None and road is not _ASCENDING and not kwargs:
        # The extension fills the array's own memory; a dtype it cannot
        # store (float16, complex, object...) gets float64 cells converted.
        native = out.dtype.kind in "fiu" and out.dtype.itemsize in (
            (4, 8) if out.dtype.kind == "f" else (1, 2, 4, 8)) and out.dtype.isnative
        target = out if native else numpy.empty(shape, numpy.float64)
        _with_workers(workers, _vantomir._cdist_into, target, queries, choices, road,
                      processor=processor, score_cutoff=score_cutoff,
                      score_multiplier=float(score_multiplier), pairwise=pairwise)
        if target is not out:
            out[...] = target
        return out
    _with_workers(workers, lambda: None)  # checks workers as the native road does
    call = functools.partial(scorer, **kwargs) if kwargs else scorer
    if pairwise:
        scores = numpy.array([_row(q, [c], call, processor, score_cutoff)[0]
                              for q, c in zip(queries, choices)], dtype=numpy.float64)
    else:
        scores = numpy.array([_row(q, list(choices), call, processor, score_cutoff)
                              for q in queries], dtype=numpy.float64).reshape(shape)
    if score_multiplier != 1:
        scores = scores * score_multiplier
    _store(numpy, out, scores)
    return out


def cdist(
    queries: Iterable[Any],
    choices: Iterable[Any],
    *,
    scorer: Callable[..., Any] = fuzz_wratio,
    processor: Callable[..., Any] | None = None,
    score_cutoff: float | None = None,
    score_hint: float | None = None,
    score_multiplier: float = 1,
    dtype: Any = None,
    workers: int = -1,
    **kwargs: Any,
) -> Any:
    """The score of every query against every choice, as a numpy array of
    shape ``(len(queries), len(choices))``.

    ``dtype`` defaults to float32, or int32 for the scorers whose values are
    whole numbers (the ``distance`` and ``similarity`` of Levenshtein,
    Hamming, Indel, LCSseq, OSA, DamerauLevenshtein, Prefix, Postfix and
    Soundex); any numeric dtype can be asked for. Each score is multiplied
    by ``score_multiplier`` before it is stored; integer cells hold the
    nearest integer. Further keyword arguments go to the scorer.

    For the package's fuzzy ratios the extension writes the scores straight
    into the array, with the interpreter lock released and in parallel over
    rows (``workers`` threads), and an element it cannot score (or whose
    processor raised) gives 0; any other scorer is called once per cell.

    >>> from vantomir import process, fuzz
    >>> process.cdist(["abc", "xyz"], ["abc", "abd"], scorer=fuzz.ratio)
    array([[100.      ,  66.666664],
           [  0.      ,   0.      ]], dtype=float32)
    """
    return _matrix(queries, choices, scorer, processor, score_cutoff, score_hint,
                   score_multiplier, dtype, workers, kwargs, pairwise=False)


def cpdist(
    queries: Iterable[Any],
    choices: Iterable[Any],
    *,
    scorer: Callable[..., Any] = fuzz_wratio,
    processor: Callable[..., Any] | None = None,
    score_cutoff: float | None = None,
    score_hint: float | None = None,
    score_multiplier: float = 1,
    dtype: Any = None,
    workers: int = -1,
    **kwargs: Any,
) -> Any:
    """The score of each query against the choice at the same position, as a
    numpy array of shape ``(len(queries),)``; both must have the same length
    (else ``ValueError``). Arguments and dtypes as for ``cdist``.

    >>> from vantomir import process, fuzz
    >>> process.cpdist(["abc", "xyz"], ["abd", "xyz"], scorer=fuzz.ratio)
    array([ 66.666664, 100.      ], dtype=float32)
    """
    return _matrix(queries, choices, scorer, processor, score_cutoff, score_hint,
                   score_multiplier, dtype, workers, kwargs, pairwise=True)
