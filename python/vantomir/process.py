"""Batch matching with scorer functions: one query against many choices.

``extract``, ``extractOne``, ``extract_iter`` and ``cdist`` take the scorer
as a function or as the name of one of the package's scorers (``"WRatio"``,
``"ratio"``, ``"Levenshtein.distance"``, ...; see ``SCORER_NAMES``). The
package's own fuzzy ratios (``vantomir.fuzz.ratio``, ``WRatio``, ...) are
run by the extension's prepared-query routines on all cores; any other
callable ``scorer(s1, s2, **kwargs)`` is called once per pair, with
``score_cutoff`` passed as a keyword argument only when it is given.
Anything else as a scorer raises ``TypeError`` (an unknown name
``ValueError``).

Keyword defaults (the same for every function here)::

    scorer=WRatio, processor=None, limit=5 (extract), score_cutoff=None,
    dtype=None (cdist)

``processor`` is applied once to the query and once to every choice; the
scorer then compares the processed values and is not handed the processor.

Missing values -- ``None``, a float NaN (numpy's too), ``pandas.NA`` and
``pandas.NaT`` -- are handled alike everywhere: a missing query gives no
result (``[]``, or ``None`` from ``extractOne``), missing choices are
skipped (they keep their position, so keys stay right), and in ``cdist``
the row or column of a missing value is 0. A choice that is neither text,
bytes nor a sequence raises ``TypeError`` with the package's scorers.

Results are ``(choice, score, key)`` tuples, best first; equal scores come
in the order of the choices. ``key`` is the choice's position in a list,
tuple or other iterable; for a mapping (a ``dict``, any object with
``items()``, a pandas ``Series``) the values are scored and ``key`` is the
value's key or index label.

The metric functions whose smaller values are better -- every
``distance``/``normalized_distance`` of ``vantomir.distance``,
``gotoh_distance``, ``gotoh_normalized_distance``, ``soundex_distance`` and
``soundex_normalized_distance`` -- rank ascending instead, and a
``score_cutoff`` given with them is an upper bound. A cutoff of either
type suits every scorer: the integer metrics (``Levenshtein.distance``,
``Indel.similarity``, ...) compare their integer scores with it.
"""

import heapq
import math
import numbers
from collections.abc import Callable, Iterable, Iterator, Mapping
from typing import Any, NamedTuple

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

# (choice, score, key): the key is a position or a mapping's key.
Result = tuple[Any, float, Any]


class _Scorer(NamedTuple):
    """A scorer as the functions here run it."""

    function: Callable[..., Any]
    # The extension's batch name, or None when the scorer is called per pair.
    native: str | None = None
    # Smaller is better: ranked ascending, the cutoff an upper bound.
    ascending: bool = False
    # Integer scores, and an integer score_cutoff for the function itself.
    integral: bool = False
    # One of the package's scorers: it takes text, bytes or sequences only.
    ours: bool = False
    # Takes a score_cutoff of its own (Soundex does not).
    takes_cutoff: bool = True


# name in vantomir.fuzz -> (function, the extension's batch name)
_FUZZ = {
    "ratio": (fuzz_ratio, "ratio"),
    "partial_ratio": (fuzz_partial_ratio, "partial_ratio"),
    "token_sort_ratio": (fuzz_token_sort_ratio, "token_sort_ratio"),
    "token_set_ratio": (fuzz_token_set_ratio, "token_set_ratio"),
    "token_ratio": (fuzz_token_ratio, "token_ratio"),
    "partial_token_sort_ratio": (fuzz_partial_token_sort_ratio, "partial_token_sort_ratio"),
    "partial_token_set_ratio": (fuzz_partial_token_set_ratio, "partial_token_set_ratio"),
    "partial_token_ratio": (fuzz_partial_token_ratio, "partial_token_ratio"),
    "WRatio": (fuzz_wratio, "wratio"),
    "QRatio": (fuzz_qratio, "qratio"),
}
# namespace in vantomir.distance -> the extension's prefix
_METRICS = {
    "Levenshtein": "levenshtein", "Hamming": "hamming", "Indel": "indel", "Jaro": "jaro",
    "JaroWinkler": "jaro_winkler", "LCSseq": "lcs_seq", "OSA": "osa",
    "DamerauLevenshtein": "damerau_levenshtein", "Prefix": "prefix", "Postfix": "postfix",
}
_KINDS = ("distance", "similarity", "normalized_distance", "normalized_similarity")
# Prefixes whose distance and similarity are integers.
_INTEGRAL = {"levenshtein", "hamming", "indel", "lcs_seq", "osa", "damerau_levenshtein",
             "prefix", "postfix", "soundex"}

_KNOWN: dict[Any, _Scorer] = {}
_BY_NAME: dict[str, Callable[..., Any]] = {}


def _register(name: str, scorer: _Scorer) -> None:
    _BY_NAME[name] = scorer.function
    _KNOWN.setdefault(scorer.function, scorer)


for _name, (_function, _native) in _FUZZ.items():
    _register(_name, _Scorer(_function, _native, ours=True))
    _register(_function.__name__, _KNOWN[_function])  # fuzz_wratio, ...
    _BY_NAME.setdefault(_native, _function)  # wratio, qratio: the extension's names
for _namespace, _prefix in [*_METRICS.items(), ("gotoh", "gotoh"), ("soundex", "soundex")]:
    for _kind in _KINDS:
        _function = getattr(_vantomir, f"{_prefix}_{_kind}")
        _scorer = _Scorer(_function, None, ascending=_kind.endswith("distance"),
                          integral=_prefix in _INTEGRAL and not _kind.startswith("normalized"),
                          ours=True, takes_cutoff=_prefix != "soundex")
        if _namespace in _METRICS:
            _register(f"{_namespace}.{_kind}", _scorer)
        _register(_function.__name__, _scorer)
del _name, _function, _native, _namespace, _prefix, _kind, _scorer

#: The names ``scorer`` accepts: the functions of ``vantomir.fuzz``
#: (``"WRatio"``, ...), the metrics as ``"Levenshtein.distance"`` and the
#: extension's own function names (``"fuzz_wratio"``, ``"levenshtein_distance"``).
SCORER_NAMES = frozenset(_BY_NAME)


def _scorer_names_hint() -> str:
    fuzz_names = ", ".join(repr(name) for name in _FUZZ)
    return (f"a callable or one of the names {fuzz_names}, "
            f"a metric as 'Levenshtein.distance' (see vantomir.process.SCORER_NAMES)")


def _resolve(scorer: Any) -> _Scorer:
    """The scorer to run for ``scorer``, a function or a name."""
    if isinstance(scorer, str):
        function = _BY_NAME.get(scorer)
        if function is None:
            raise ValueError(f"unknown scorer {scorer!r}: expected {_scorer_names_hint()}")
        return _KNOWN[function]
    if not callable(scorer):
        raise TypeError(f"scorer must be {_scorer_names_hint()}, not {type(scorer).__name__}")
    try:
        known = _KNOWN.get(scorer)
    except TypeError:  # an unhashable callable
        known = None
    return known if known is not None else _Scorer(scorer)


def _is_missing(value: Any) -> bool:
    """Whether ``value`` is a missing value: ``None``, a float NaN (numpy's
    too), ``pandas.NA`` or ``pandas.NaT``."""
    if value is None:
        return True
    if isinstance(value, float):
        return value != value
    kind = type(value)
    module = kind.__module__
    if module == "numpy":  # numpy's floating scalars and NaT
        try:
            return bool(value != value)
        except (TypeError, ValueError):  # an array
            return False
    if module.startswith("pandas"):
        return kind.__name__ in ("NAType", "NaTType")
    return False


def _check_limit(limit: Any) -> None:
    if limit is None:
        return
    if isinstance(limit, bool) or not isinstance(limit, numbers.Integral):
        raise TypeError(f"limit must be a non-negative integer or None, not {type(limit).__name__}")
    if limit < 0:
        raise ValueError(f"limit must be a non-negative integer or None, not {limit}")


def _check_cutoff(score_cutoff: Any) -> None:
    if score_cutoff is not None and (isinstance(score_cutoff, bool)
                                     or not isinstance(score_cutoff, numbers.Real)):
        raise TypeError(f"score_cutoff must be a number or None, not {type(score_cutoff).__name__}")


def _scorer_cutoff(scorer: _Scorer, score_cutoff: Any) -> Any:
    """``score_cutoff`` as ``scorer`` itself takes it: an integer metric
    compares integers, so its cutoff is rounded towards the scores it
    lets pass; the caller still filters with the cutoff as given."""
    if score_cutoff is None or not scorer.ours:
        return score_cutoff
    if not scorer.takes_cutoff:
        return None
    if not scorer.integral:
        return float(score_cutoff)
    if scorer.ascending:
        return max(math.floor(score_cutoff), 0) if score_cutoff == score_cutoff else None
    return max(math.ceil(score_cutoff), 0) if score_cutoff == score_cutoff else None


def _check_element(value: Any, what: str) -> None:
    if isinstance(value, (str, bytes)):
        return
    try:
        iter(value)
    except TypeError:
        raise TypeError(f"{what} must be str, bytes or a sequence, not {type(value).__name__}") from None


def _split(choices: Iterable[Any]) -> tuple[Any, list[Any] | None]:
    """Values to score (a list or tuple) and, for a mapping, the key of each
    value."""
    if type(choices) is list or type(choices) is tuple:
        return choices, None
    if isinstance(choices, Mapping):
        return list(choices.values()), list(choices.keys())
    series: Any = choices
    index = getattr(series, "index", None)
    if index is not None and callable(getattr(series, "tolist", None)) and hasattr(series, "items"):
        return series.tolist(), index.tolist()  # a pandas Series and its labels
    items = getattr(choices, "items", None)
    if callable(items):
        keys: list[Any] = []
        values: list[Any] = []
        for key, value in items():
            keys.append(key)
            values.append(value)
        return values, keys
    return list(choices), None


_PLAIN = frozenset((str, bytes))


def _prepare(
    values: Any, scorer: _Scorer, processor: Callable[..., Any] | None
) -> tuple[Any, list[int] | None]:
    """The choices to score and, when some were left out, the position of
    each in ``values``: missing values are left out, the processor is
    applied once to every other choice."""
    if processor is None and set(map(type, values)) <= _PLAIN:
        return values, None
    prepared: list[Any] = []
    positions: list[int] = []
    for position, value in enumerate(values):
        if _is_missing(value):
            continue
        if processor is not None:
            value = processor(value)
        if scorer.ours:
            _check_element(value, "a choice")
        prepared.append(value)
        positions.append(position)
    return prepared, positions


def _ranked(
    query: Any,
    prepared: Any,
    scorer: _Scorer,
    limit: int | None,
    score_cutoff: Any,
) -> list[tuple[Any, Any, int]]:
    """(prepared choice, score, position in ``prepared``) of the choices that
    pass ``score_cutoff``, best first, the first ``limit`` of them; equal
    scores in position order."""
    if scorer.native is not None:
        return _vantomir.extract(query, prepared, scorer.native, None, None, limit, score_cutoff)
    own_cutoff = _scorer_cutoff(scorer, score_cutoff)
    function = scorer.function
    if own_cutoff is None:
        scores = [function(query, choice) for choice in prepared]
    else:
        scores = [function(query, choice, score_cutoff=own_cutoff) for choice in prepared]
    if not scorer.ours:
        scores = list(map(float, scores))
    positions: Iterable[int] = range(len(scores))
    if scorer.ascending:
        if score_cutoff is not None:
            positions = [i for i in positions if scores[i] <= score_cutoff]
        # NaN (only a caller's scorer gives one) passes no cutoff and comes last.
        key = lambda i: (scores[i] != scores[i], scores[i])  # noqa: E731
    else:
        if score_cutoff is not None:
            positions = [i for i in positions if scores[i] >= score_cutoff]
        key = lambda i: (scores[i] != scores[i], -scores[i])  # noqa: E731
    # Both keep equal scores in position order.
    best = sorted(positions, key=key) if limit is None else heapq.nsmallest(limit, positions, key=key)
    return [(prepared[i], scores[i], i) for i in best]


def _extract(
    query: Any,
    choices: Iterable[Any],
    scorer: Any,
    processor: Callable[..., Any] | None,
    limit: int | None,
    score_cutoff: Any,
) -> list[Result]:
    resolved = _resolve(scorer)
    _check_limit(limit)
    _check_cutoff(score_cutoff)
    if processor is not None and not callable(processor):
        raise TypeError(f"processor must be a callable or None, not {type(processor).__name__}")
    values, keys = _split(choices)
    if _is_missing(query) or limit == 0:
        return []
    if processor is not None:
        query = processor(query)
    if resolved.ours:
        _check_element(query, "the query")
    prepared, positions = _prepare(values, resolved, processor)
    found = _ranked(query, prepared, resolved, limit, score_cutoff)
    if positions is None and keys is None and processor is None:
        return found
    results = []
    for _choice, score, index in found:
        if positions is not None:
            index = positions[index]
        results.append((values[index], score, index if keys is None else keys[index]))
    return results


def extract(
    query: Any,
    choices: Iterable[Any],
    *,
    scorer: Callable[..., Any] | str = fuzz_wratio,
    processor: Callable[..., Any] | None = None,
    limit: int | None = 5,
    score_cutoff: float | None = None,
) -> list[Result]:
    """The ``limit`` best choices (all when ``limit`` is None), best first,
    as ``(choice, score, key)`` tuples."""
    return _extract(query, choices, scorer, processor, limit, score_cutoff)


def extractOne(
    query: Any,
    choices: Iterable[Any],
    *,
    scorer: Callable[..., Any] | str = fuzz_wratio,
    processor: Callable[..., Any] | None = None,
    score_cutoff: float | None = None,
) -> Result | None:
    """The best choice as ``(choice, score, key)``, or None when no choice
    reaches ``score_cutoff``. Among equal best scores the first wins."""
    found = _extract(query, choices, scorer, processor, 1, score_cutoff)
    return found[0] if found else None


def extract_iter(
    query: Any,
    choices: Iterable[Any],
    *,
    scorer: Callable[..., Any] | str = fuzz_wratio,
    processor: Callable[..., Any] | None = None,
    score_cutoff: float | None = None,
) -> Iterator[Result]:
    """Every choice that reaches ``score_cutoff``, best first, as an iterator
    of ``(choice, score, key)`` tuples."""
    return iter(_extract(query, choices, scorer, processor, None, score_cutoff))


def cdist(
    queries: Iterable[Any],
    choices: Iterable[Any],
    *,
    scorer: Callable[..., Any] | str = fuzz_wratio,
    processor: Callable[..., Any] | None = None,
    score_cutoff: float | None = None,
    dtype: Any = None,
) -> Any:
    """The score of every query against every choice.

    Returns a list of rows (one list of scores per query) when ``dtype`` is
    None, else a numpy array of shape (queries, choices) and that dtype,
    which needs numpy.

    For the package's fuzzy ratios the extension computes the matrix with
    the interpreter lock released, in parallel over rows; any other scorer
    is called once for every cell. The cells of a missing query or choice
    are 0; a processor that raises propagates.
    """
    resolved = _resolve(scorer)
    _check_cutoff(score_cutoff)
    if dtype is not None:
        try:
            import numpy
        except ImportError:
            raise ImportError(
                "process.cdist(dtype=...) returns a numpy array and needs numpy; "
                "install numpy or leave dtype=None for a list of rows"
            ) from None
    rows = _cdist_side(queries, resolved, processor, "a query")
    columns = _cdist_side(choices, resolved, processor, "a choice")
    if resolved.native is not None:
        flat, n, m = _vantomir.cdist(rows, columns, resolved.native, None, None, score_cutoff)
    else:
        flat, n, m = _cdist_calling(rows, columns, resolved, score_cutoff)
    if dtype is not None:
        try:
            array = numpy.fromiter(flat, dtype=dtype, count=n * m)
        except (TypeError, ValueError):  # a dtype fromiter cannot fill
            array = numpy.array(flat, dtype=dtype)
        return array.reshape(n, m)
    return [flat[row * m:(row + 1) * m] for row in range(n)]


def _cdist_side(
    values: Iterable[Any], scorer: _Scorer, processor: Callable[..., Any] | None, what: str
) -> list[Any]:
    """One side of the matrix: processed once, a missing value kept as None
    (a row or column of zeros)."""
    values = list(values)
    if processor is None and set(map(type, values)) <= _PLAIN:
        return values
    prepared: list[Any] = []
    for value in values:
        if _is_missing(value):
            prepared.append(None)
            continue
        if processor is not None:
            value = processor(value)
        if scorer.ours:
            _check_element(value, what)
        prepared.append(value)
    return prepared


def _cdist_calling(
    queries: list[Any],
    choices: list[Any],
    scorer: _Scorer,
    score_cutoff: Any,
) -> tuple[list[Any], int, int]:
    own_cutoff = _scorer_cutoff(scorer, score_cutoff)
    kwargs = {} if own_cutoff is None else {"score_cutoff": own_cutoff}
    function = scorer.function
    convert = (lambda score: score) if scorer.ours else float
    flat: list[Any] = []
    for query in queries:
        if query is None:
            flat += [0] * len(choices)
            continue
        flat += [0 if choice is None else convert(function(query, choice, **kwargs))
                 for choice in choices]
    return flat, len(queries), len(choices)
