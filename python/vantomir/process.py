"""Batch matching with scorer functions: one query against many choices.

``extract``, ``extractOne``, ``extract_iter`` and ``cdist`` take the scorer
as a function. The package's own fuzzy ratios (``vantomir.fuzz.ratio``,
``WRatio``, ...) are recognised and run by the extension's prepared-query
routines on all cores; any other callable ``scorer(s1, s2, **kwargs)`` is
called once per pair, with ``processor`` and ``score_cutoff`` passed as
keyword arguments only when they are given.

Keyword defaults (the same for every function here)::

    scorer=WRatio, processor=None, limit=5 (extract), score_cutoff=None,
    dtype=None (cdist)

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

__all__ = ["extract", "extractOne", "extract_iter", "cdist"]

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


def extract(
    query: Any,
    choices: Iterable[Any],
    *,
    scorer: Callable[..., Any] = fuzz_wratio,
    processor: Callable[..., Any] | None = None,
    limit: int | None = 5,
    score_cutoff: float | None = None,
) -> list[Result]:
    """The ``limit`` best choices (all when ``limit`` is None), best first,
    as ``(choice, score, key)`` tuples."""
    values, keys = _split(choices)
    road = _road(scorer)
    if road is None:
        found = _vantomir.extract(query, values, _CALLABLE, scorer, processor, limit, score_cutoff)
    elif road is _ASCENDING:
        found = _ascending(query, values, scorer, processor, limit, score_cutoff)
    else:
        # A known name goes alone: a scorer object turns off the prepared query.
        found = _vantomir.extract(query, values, road, None, processor, limit, score_cutoff)
    return _relabel(found, keys)


def extractOne(
    query: Any,
    choices: Iterable[Any],
    *,
    scorer: Callable[..., Any] = fuzz_wratio,
    processor: Callable[..., Any] | None = None,
    score_cutoff: float | None = None,
) -> Result | None:
    """The best choice as ``(choice, score, key)``, or None when no choice
    reaches ``score_cutoff``. Among equal best scores the first wins."""
    values, keys = _split(choices)
    road = _road(scorer)
    if road is None:
        best = _vantomir.extract_one(query, values, _CALLABLE, scorer, processor, score_cutoff)
    elif road is _ASCENDING:
        found = _ascending(query, values, scorer, processor, 1, score_cutoff)
        best = found[0] if found else None
    else:
        best = _vantomir.extract_one(query, values, road, None, processor, score_cutoff)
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
) -> Iterator[Result]:
    """Every choice that reaches ``score_cutoff``, best first, as an iterator
    of ``(choice, score, key)`` tuples."""
    return iter(extract(query, choices, scorer=scorer, processor=processor,
                        limit=None, score_cutoff=score_cutoff))


def cdist(
    queries: Iterable[Any],
    choices: Iterable[Any],
    *,
    scorer: Callable[..., Any] = fuzz_wratio,
    processor: Callable[..., Any] | None = None,
    score_cutoff: float | None = None,
    dtype: Any = None,
) -> Any:
    """The score of every query against every choice.

    Returns a list of rows (one list of scores per query) when ``dtype`` is
    None, else a numpy array of shape (queries, choices) and that dtype,
    which needs numpy.

    For the package's fuzzy ratios the extension computes the matrix with
    the interpreter lock released, in parallel over rows, and an element
    it cannot score (or whose processor raised) gives 0.0; any other scorer
    is called once for every cell.
    """
    if dtype is not None:
        try:
            import numpy
        except ImportError:
            raise ImportError(
                "process.cdist(dtype=...) returns a numpy array and needs numpy; "
                "install numpy or leave dtype=None for a list of rows"
            ) from None
    road = _road(scorer)
    if road is not None and road is not _ASCENDING:
        flat, n, m = _vantomir.cdist(queries, choices, road, None, processor, score_cutoff)
    else:
        flat, n, m = _cdist_calling(list(queries), list(choices), scorer, processor, score_cutoff)
    if dtype is not None:
        try:
            array = numpy.fromiter(flat, dtype=dtype, count=n * m)
        except (TypeError, ValueError):  # a dtype fromiter cannot fill
            array = numpy.array(flat, dtype=dtype)
        return array.reshape(n, m)
    return [flat[row * m:(row + 1) * m] for row in range(n)]


def _cdist_calling(
    queries: list[Any],
    choices: list[Any],
    scorer: Callable[..., Any],
    processor: Callable[..., Any] | None,
    score_cutoff: float | None,
) -> tuple[list[float], int, int]:
    flat: list[float] = []
    for query in queries:
        flat += _row(query, choices, scorer, processor, score_cutoff)
    return flat, len(queries), len(choices)
