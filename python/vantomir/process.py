"""Batch matching with scorer functions: one query against many choices.

``extract``, ``extractOne``, ``extract_iter``, ``cdist`` and ``cpdist`` take
the scorer as a function or as the name of one of the package's scorers (``"WRatio"``,
``"ratio"``, ``"Levenshtein.distance"``, ...; see ``SCORER_NAMES``). The
package's own fuzzy ratios (``vantomir.fuzz.ratio``, ``WRatio``, ...) are
run by the extension's prepared-query routines on all cores; any other
callable ``scorer(s1, s2, **kwargs)`` is called once per pair, with
``score_cutoff`` passed as a keyword argument only when it is given.
Anything else as a scorer raises ``TypeError`` (an unknown name
``ValueError``).

Keyword defaults (the same for every function here)::

    scorer=WRatio, processor=None, limit=5 (extract), score_cutoff=None,
    score_hint=None, workers=-1, scorer_kwargs=None (extract family),
    score_multiplier=1, dtype=None (cdist, cpdist)

``workers`` is the number of threads a call may use: -1 all (within the cap
of ``vantomir.set_num_threads``), 1 the calling thread alone, ``n`` at most
``n``. ``score_hint`` is accepted for compatibility and not needed: the
cutoff alone prunes. ``cdist`` and ``cpdist`` return numpy arrays.

``processor`` is applied once to the query and once to every choice; the
scorer then compares the processed values and is not handed the processor.

Missing values -- ``None``, a float NaN (numpy's too), ``pandas.NA`` and
``pandas.NaT`` -- are handled alike everywhere: a missing query gives no
result (``[]``, or ``None`` from ``extractOne``), missing choices are
skipped (they keep their position, so keys stay right), and in ``cdist``
(``cpdist``) the row or column (cell) of a missing value is 0. A choice that is neither text,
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

import functools
import heapq
import math
import numbers
from collections.abc import Callable, Iterable, Iterator, Mapping
from typing import TYPE_CHECKING, Any, Literal, NamedTuple, TypeAlias

import _vantomir
from vantomir._docs import native_of as _native_of
from vantomir._missing import is_missing as _is_missing
from vantomir.fuzz import WRatio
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

if TYPE_CHECKING:
    # The scorer names ``scorer`` accepts (``SCORER_NAMES``).
    _ScorerName: TypeAlias = Literal[
        'DamerauLevenshtein.distance',
        'DamerauLevenshtein.normalized_distance',
        'DamerauLevenshtein.normalized_similarity',
        'DamerauLevenshtein.similarity',
        'Hamming.distance',
        'Hamming.normalized_distance',
        'Hamming.normalized_similarity',
        'Hamming.similarity',
        'Indel.distance',
        'Indel.normalized_distance',
        'Indel.normalized_similarity',
        'Indel.similarity',
        'Jaro.distance',
        'Jaro.normalized_distance',
        'Jaro.normalized_similarity',
        'Jaro.similarity',
        'JaroWinkler.distance',
        'JaroWinkler.normalized_distance',
        'JaroWinkler.normalized_similarity',
        'JaroWinkler.similarity',
        'LCSseq.distance',
        'LCSseq.normalized_distance',
        'LCSseq.normalized_similarity',
        'LCSseq.similarity',
        'Levenshtein.distance',
        'Levenshtein.normalized_distance',
        'Levenshtein.normalized_similarity',
        'Levenshtein.similarity',
        'OSA.distance',
        'OSA.normalized_distance',
        'OSA.normalized_similarity',
        'OSA.similarity',
        'Postfix.distance',
        'Postfix.normalized_distance',
        'Postfix.normalized_similarity',
        'Postfix.similarity',
        'Prefix.distance',
        'Prefix.normalized_distance',
        'Prefix.normalized_similarity',
        'Prefix.similarity',
        'QRatio',
        'WRatio',
        'damerau_levenshtein_distance',
        'damerau_levenshtein_normalized_distance',
        'damerau_levenshtein_normalized_similarity',
        'damerau_levenshtein_similarity',
        'fuzz_partial_ratio',
        'fuzz_partial_token_ratio',
        'fuzz_partial_token_set_ratio',
        'fuzz_partial_token_sort_ratio',
        'fuzz_qratio',
        'fuzz_ratio',
        'fuzz_token_ratio',
        'fuzz_token_set_ratio',
        'fuzz_token_sort_ratio',
        'fuzz_wratio',
        'gotoh_distance',
        'gotoh_normalized_distance',
        'gotoh_normalized_similarity',
        'gotoh_similarity',
        'hamming_distance',
        'hamming_normalized_distance',
        'hamming_normalized_similarity',
        'hamming_similarity',
        'indel_distance',
        'indel_normalized_distance',
        'indel_normalized_similarity',
        'indel_similarity',
        'jaro_distance',
        'jaro_normalized_distance',
        'jaro_normalized_similarity',
        'jaro_similarity',
        'jaro_winkler_distance',
        'jaro_winkler_normalized_distance',
        'jaro_winkler_normalized_similarity',
        'jaro_winkler_similarity',
        'lcs_seq_distance',
        'lcs_seq_normalized_distance',
        'lcs_seq_normalized_similarity',
        'lcs_seq_similarity',
        'levenshtein_distance',
        'levenshtein_normalized_distance',
        'levenshtein_normalized_similarity',
        'levenshtein_similarity',
        'osa_distance',
        'osa_normalized_distance',
        'osa_normalized_similarity',
        'osa_similarity',
        'partial_ratio',
        'partial_token_ratio',
        'partial_token_set_ratio',
        'partial_token_sort_ratio',
        'postfix_distance',
        'postfix_normalized_distance',
        'postfix_normalized_similarity',
        'postfix_similarity',
        'prefix_distance',
        'prefix_normalized_distance',
        'prefix_normalized_similarity',
        'prefix_similarity',
        'qratio',
        'ratio',
        'soundex_distance',
        'soundex_normalized_distance',
        'soundex_normalized_similarity',
        'soundex_similarity',
        'token_ratio',
        'token_set_ratio',
        'token_sort_ratio',
        'wratio',
    ]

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
    scorer = _native_of(scorer)  # the package's names run the extension's entries
    try:
        known = _KNOWN.get(scorer)
    except TypeError:  # an unhashable callable
        known = None
    return known if known is not None else _Scorer(scorer)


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


def _native_processing(processor: Any, scorer: _Scorer, *sides: Any) -> bool:
    """Whether the extension can run ``processor`` itself: the module's own
    default_process with one of its named scorers, on sides of plain text
    and bytes only (so that none is missing; the extension would read the
    text "<NA>" as missing, and it is not)."""
    return (processor is _vantomir.default_process and scorer.native is not None
            and all(set(map(type, side)) <= _PLAIN and "<NA>" not in side for side in sides))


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
    metric = _native_metric(scorer)
    if metric is not None and len(prepared) >= 64:
        numpy = _optional_numpy()
        if numpy is not None:
            # None: elements the extension leaves to the scalar calls below
            # (Soundex of anything but text).
            found = _metric_ranked(query, prepared, scorer, metric, limit, score_cutoff, numpy)
            if found is not None:
                return found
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


# The metric functions the extension also runs over whole rows and matrices,
# on its threads, with the keyword arguments they take.
_NATIVE_METRICS = frozenset(
    [f"{prefix}_{kind}" for prefix in [*_METRICS.values(), "gotoh", "soundex"] for kind in _KINDS]
    + ["jaccard", "sorensen_dice"])
_METRIC_KEYWORDS = frozenset(("weights", "pad", "prefix_weight", "open_penalty",
                              "extend_penalty", "n"))


def _native_metric(scorer: _Scorer) -> tuple[str, dict[str, Any]] | None:
    """The extension's name of a metric scorer and its keyword arguments
    (bound by ``scorer_kwargs``), or None when the scorer is called per pair."""
    function: Any = scorer.function
    keywords: dict[str, Any] = {}
    if isinstance(function, functools.partial):
        if function.args or not set(function.keywords) <= _METRIC_KEYWORDS:
            return None
        keywords = dict(function.keywords)
        function = function.func
    name = getattr(function, "__name__", None)
    if name not in _NATIVE_METRICS or getattr(_vantomir, name, None) is not function:
        return None
    return name, keywords


def _optional_numpy() -> Any:
    try:
        import numpy
    except ImportError:
        return None
    return numpy


def _metric_ranked(
    query: Any, prepared: Any, scorer: _Scorer, metric: tuple[str, dict[str, Any]],
    limit: int | None, score_cutoff: Any, numpy: Any, plain_only: bool = False,
    processor: Any = None,
) -> list[tuple[Any, Any, int]] | None:
    """``_ranked`` for a metric scorer: the row computed by the extension on
    its threads, then filtered and ranked as ``_ranked`` does.  With
    ``plain_only``, None when a choice is not exactly str or bytes; a
    ``processor`` (default_process, with ``plain_only``) runs in the
    extension on the query and the choices."""
    name, keywords = metric
    row = numpy.empty(len(prepared), numpy.float64)
    if not _vantomir._metric_into(row, [query], prepared, name,
                                  score_cutoff=_scorer_cutoff(scorer, score_cutoff),
                                  plain_only=plain_only, processor=processor, **keywords):
        return None
    convert = int if scorer.integral else float
    if limit == 1 and len(row):
        # The best score's first position, without ranking the row.
        best = int(row.argmin() if scorer.ascending else row.argmax())
        value = row[best]
        if score_cutoff is not None and not (value <= score_cutoff if scorer.ascending
                                             else value >= score_cutoff):
            return []
        return [(prepared[best], convert(value), best)]
    positions = numpy.arange(len(row))
    if score_cutoff is not None:
        positions = positions[row <= score_cutoff if scorer.ascending else row >= score_cutoff]
    key = row[positions] if scorer.ascending else -row[positions]
    if limit is not None and limit < len(positions):
        # The limit-th key and every key up to it, ties included; then the
        # stable order puts equal scores in position order.
        threshold = key[numpy.argpartition(key, limit - 1)[:limit]].max()
        kept = key <= threshold
        positions, key = positions[kept], key[kept]
    order = positions[numpy.argsort(key, kind="stable")]
    if limit is not None:
        order = order[:limit]
    return [(prepared[i], convert(row[i]), int(i)) for i in order.tolist()]


def _hint(score_hint: Any) -> None:
    if score_hint is not None and (isinstance(score_hint, bool)
                                   or not isinstance(score_hint, numbers.Real)):
        raise TypeError(f"score_hint must be a number or None, not {type(score_hint).__name__}")


def _with_kwargs(scorer: _Scorer, scorer_kwargs: Mapping[str, Any] | None) -> _Scorer:
    """``scorer`` with ``scorer_kwargs`` bound: the extension's named scorers
    take none, so bound arguments make it a scorer called per pair."""
    if not scorer_kwargs:
        return scorer
    return scorer._replace(function=functools.partial(scorer.function, **scorer_kwargs),
                           native=None)


def _extract(
    query: Any,
    choices: Iterable[Any],
    scorer: Any,
    processor: Callable[..., Any] | None,
    limit: int | None,
    score_cutoff: Any,
    score_hint: Any,
    scorer_kwargs: Mapping[str, Any] | None,
) -> list[Result]:
    resolved = _with_kwargs(_resolve(scorer), scorer_kwargs)
    _check_limit(limit)
    _check_cutoff(score_cutoff)
    _hint(score_hint)
    _check_processor(processor)
    processor = _native_of(processor)
    values, keys = _split(choices)
    if _is_missing(query) or limit == 0:
        return []
    raw_query = query
    if processor is not None:
        query = processor(query)
    if resolved.ours:
        _check_element(query, "the query")
    if resolved.native is not None and (processor is None
                                        or processor is _vantomir.default_process):
        # Text and bytes only (the common case) go to the extension as they
        # are, default_process run there on its threads; it gives up (None)
        # at the first choice of another type, which the road below handles.
        found = _vantomir._extract_plain(query, values, resolved.native, processor, limit,
                                         score_cutoff)
        if found is not None:
            return found if keys is None else [(c, s, keys[i]) for c, s, i in found]
    if (processor is None or processor is _vantomir.default_process) and len(values) >= 64:
        # A metric over text and bytes only: the extension reads the list as
        # it is (no pass over it here) and runs default_process itself, on
        # its threads (on the query too, so it gets the query as given); it
        # gives up (False) at the first element of another type, which
        # _prepare handles.
        metric = _native_metric(resolved)
        numpy = _optional_numpy() if metric is not None else None
        if metric is not None and numpy is not None:
            found = _metric_ranked(raw_query if processor is not None else query, values,
                                   resolved, metric, limit, score_cutoff, numpy,
                                   plain_only=True, processor=processor)
            if found is not None:
                return found if keys is None else [(c, s, keys[i]) for c, s, i in found]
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
    scorer: "Callable[..., Any] | _ScorerName" = WRatio,
    processor: Callable[..., Any] | None = None,
    limit: int | None = 5,
    score_cutoff: float | None = None,
    score_hint: float | None = None,
    scorer_kwargs: Mapping[str, Any] | None = None,
    workers: int = -1,
) -> list[Result]:
    """The ``limit`` best choices (all when ``limit`` is None), best first,
    as ``(choice, score, key)`` tuples.

    ``query`` is compared with every choice of ``choices`` (a list, tuple,
    mapping, pandas Series or other iterable) by ``scorer`` (a function or
    a name); ``processor`` runs once on the query and on each choice;
    ``score_cutoff`` drops the choices scoring below it (above it for a
    distance); ``workers`` caps the threads (-1: all).

    >>> process.extract("new york", ["york new", "newark", "new york mets"], scorer=fuzz.ratio, limit=2)
    [('new york mets', 76.19047619047619, 2), ('newark', 71.42857142857143, 1)]
    """
    # The thread limit holds for the whole call, the processor's calls too.
    return _with_workers(workers, _extract, query, choices, scorer, processor, limit,
                         score_cutoff, score_hint, scorer_kwargs)


def extractOne(
    query: Any,
    choices: Iterable[Any],
    *,
    scorer: "Callable[..., Any] | _ScorerName" = WRatio,
    processor: Callable[..., Any] | None = None,
    score_cutoff: float | None = None,
    score_hint: float | None = None,
    scorer_kwargs: Mapping[str, Any] | None = None,
    workers: int = -1,
) -> Result | None:
    """The best choice as ``(choice, score, key)``, or None when no choice
    reaches ``score_cutoff``. Among equal best scores the first wins.
    Arguments as for ``extract``.

    >>> process.extractOne("kitten", ["sitting", "mitten"], scorer=Levenshtein.distance)
    ('mitten', 1, 1)
    """
    found = _with_workers(workers, _extract, query, choices, scorer, processor, 1,
                          score_cutoff, score_hint, scorer_kwargs)
    return found[0] if found else None


def extract_iter(
    query: Any,
    choices: Iterable[Any],
    *,
    scorer: "Callable[..., Any] | _ScorerName" = WRatio,
    processor: Callable[..., Any] | None = None,
    score_cutoff: float | None = None,
    score_hint: float | None = None,
    scorer_kwargs: Mapping[str, Any] | None = None,
    workers: int = -1,
) -> Iterator[Result]:
    """Every choice that reaches ``score_cutoff``, best first, as an iterator
    of ``(choice, score, key)`` tuples. Arguments as for ``extract``.

    >>> list(process.extract_iter("abc", {"x": "abd", "y": "xyz"}, scorer="ratio", score_cutoff=50))
    [('abd', 66.66666666666667, 'x')]
    """
    return iter(_with_workers(workers, _extract, query, choices, scorer, processor, None,
                              score_cutoff, score_hint, scorer_kwargs))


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


def _check_processor(processor: Any) -> None:
    if processor is not None and not callable(processor):
        raise TypeError(f"processor must be a callable or None, not {type(processor).__name__}")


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
    scorer: Any,
    processor: Callable[..., Any] | None,
    score_cutoff: float | None,
    score_hint: Any,
    score_multiplier: float,
    dtype: Any,
    kwargs: dict[str, Any],
    pairwise: bool,
) -> Any:
    unbound = _resolve(scorer)
    resolved = _with_kwargs(unbound, kwargs)
    _check_cutoff(score_cutoff)
    numpy = _numpy("cpdist" if pairwise else "cdist")
    _hint(score_hint)
    _check_processor(processor)
    queries = _as_list(queries)
    choices = _as_list(choices)
    processor = _native_of(processor)
    native_processor = None
    metric = _native_metric(resolved) if resolved.native is None else None
    if metric is not None and (processor is None or processor is _vantomir.default_process):
        # Text and bytes only (the common case) go to the extension as they
        # are, without a pass over them here, default_process run there on
        # its threads; it gives up (False) at any other element, which the
        # road below prepares (and checks first, as before); it raises for
        # pairs of lists of different lengths.
        shape = (len(queries),) if pairwise else (len(queries), len(choices))
        out = numpy.empty(shape, _default_dtype(numpy, unbound.function) if dtype is None else dtype)
        if _fill_metric(numpy, out, queries, choices, resolved, metric, score_cutoff,
                        score_multiplier, pairwise, plain_only=True, processor=processor):
            return out
    if _native_processing(processor, resolved, queries, choices):
        native_processor = processor  # run by the extension, once per element
    else:
        queries = _cdist_side(queries, resolved, processor, "a query")
        choices = _cdist_side(choices, resolved, processor, "a choice")
    if pairwise and len(queries) != len(choices):
        raise ValueError("Length of queries and choices must be the same!")
    shape = (len(queries),) if pairwise else (len(queries), len(choices))
    # The scorer's own kind of value, whatever keyword arguments it is given.
    out = numpy.empty(shape, _default_dtype(numpy, unbound.function) if dtype is None else dtype)
    if resolved.native is not None:
        # The extension fills the array's own memory; a dtype it cannot
        # store (float16, complex, object...) gets float64 cells converted.
        native = out.dtype.kind in "fiu" and out.dtype.itemsize in (
            (4, 8) if out.dtype.kind == "f" else (1, 2, 4, 8)) and out.dtype.isnative
        target = out if native else numpy.empty(shape, numpy.float64)
        _vantomir._cdist_into(target, queries, choices, resolved.native,
                              processor=native_processor,
                              score_cutoff=score_cutoff,
                              score_multiplier=float(score_multiplier), pairwise=pairwise)
        if target is not out:
            out[...] = target
        return out
    # False: elements left to the scalar calls below (Soundex of anything
    # but text), which raise as a loop over the cells would.
    if metric is not None and _fill_metric(numpy, out, queries, choices, resolved, metric,
                                           score_cutoff, score_multiplier, pairwise):
        return out
    if pairwise:
        scores = numpy.array([_cells(q, [c], resolved, score_cutoff)[0]
                              for q, c in zip(queries, choices)], dtype=numpy.float64)
    else:
        scores = numpy.array([_cells(q, choices, resolved, score_cutoff) for q in queries],
                             dtype=numpy.float64).reshape(shape)
    if score_multiplier != 1:
        scores = scores * score_multiplier
    _store(numpy, out, scores)
    return out


def _fill_metric(
    numpy: Any, out: Any, queries: Any, choices: Any, scorer: _Scorer,
    metric: tuple[str, dict[str, Any]], score_cutoff: Any, score_multiplier: float,
    pairwise: bool, plain_only: bool = False, processor: Any = None,
) -> bool:
    """``out`` filled by the extension with a metric's cells; False when it
    left them to the scalar calls (see _vantomir._metric_into)."""
    name, keywords = metric
    # A dtype the extension cannot store (float16, complex, object...) gets
    # float64 cells converted.
    native = out.dtype.kind in "fiu" and out.dtype.itemsize in (
        (4, 8) if out.dtype.kind == "f" else (1, 2, 4, 8)) and out.dtype.isnative
    target = out if native else numpy.empty(out.shape, numpy.float64)
    if not _vantomir._metric_into(target, queries, choices, name,
                                  score_cutoff=_scorer_cutoff(scorer, score_cutoff),
                                  score_multiplier=float(score_multiplier), pairwise=pairwise,
                                  plain_only=plain_only, processor=processor, **keywords):
        return False
    if target is not out:
        out[...] = target
    return True


def _cdist_side(
    values: Iterable[Any], scorer: _Scorer, processor: Callable[..., Any] | None, what: str
) -> list[Any] | tuple[Any, ...]:
    """One side of the matrix: processed once, a missing value kept as None
    (a row or column of zeros)."""
    values = _as_list(values)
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


def _cells(query: Any, choices: Any, scorer: _Scorer, score_cutoff: Any) -> list[Any]:
    """The scores of one query against ``choices``; 0 where either is missing."""
    if query is None:
        return [0] * len(choices)
    own_cutoff = _scorer_cutoff(scorer, score_cutoff)
    function = scorer.function
    if own_cutoff is None:
        return [0 if choice is None else function(query, choice) for choice in choices]
    return [0 if choice is None else function(query, choice, score_cutoff=own_cutoff)
            for choice in choices]


def cdist(
    queries: Iterable[Any],
    choices: Iterable[Any],
    *,
    scorer: "Callable[..., Any] | _ScorerName" = WRatio,
    processor: Callable[..., Any] | None = None,
    score_cutoff: float | None = None,
    score_hint: float | None = None,
    score_multiplier: float = 1,
    dtype: Any = None,
    workers: int = -1,
    scorer_kwargs: Mapping[str, Any] | None = None,
    **kwargs: Any,
) -> Any:
    """The score of every query against every choice, as a numpy array of
    shape ``(len(queries), len(choices))``.

    ``dtype`` defaults to float32, or int32 for the scorers whose values are
    whole numbers (the ``distance`` and ``similarity`` of Levenshtein,
    Hamming, Indel, LCSseq, OSA, DamerauLevenshtein, Prefix, Postfix and
    Soundex); any numeric dtype can be asked for. Each score is multiplied
    by ``score_multiplier`` before it is stored; integer cells hold the
    nearest integer. ``scorer_kwargs`` (and any further keyword arguments)
    go to the scorer.

    For the package's fuzzy ratios the extension writes the scores straight
    into the array, with the interpreter lock released and in parallel over
    rows (``workers`` threads); any other scorer is called once per cell.
    The processor runs once on every element (an exception it raises
    propagates); the cells of a missing value are 0.

    >>> from vantomir import process, fuzz
    >>> process.cdist(["abc", "xyz"], ["abc", "abd"], scorer=fuzz.ratio)
    array([[100.      ,  66.666664],
           [  0.      ,   0.      ]], dtype=float32)
    """
    return _with_workers(workers, _matrix, queries, choices, scorer, processor, score_cutoff,
                         score_hint, score_multiplier, dtype, {**(scorer_kwargs or {}), **kwargs},
                         pairwise=False)


def cpdist(
    queries: Iterable[Any],
    choices: Iterable[Any],
    *,
    scorer: "Callable[..., Any] | _ScorerName" = WRatio,
    processor: Callable[..., Any] | None = None,
    score_cutoff: float | None = None,
    score_hint: float | None = None,
    score_multiplier: float = 1,
    dtype: Any = None,
    workers: int = -1,
    scorer_kwargs: Mapping[str, Any] | None = None,
    **kwargs: Any,
) -> Any:
    """The score of each query against the choice at the same position, as a
    numpy array of shape ``(len(queries),)``; both must have the same length
    (else ``ValueError``). Arguments and dtypes as for ``cdist``.

    >>> from vantomir import process, fuzz
    >>> process.cpdist(["abc", "xyz"], ["abd", "xyz"], scorer=fuzz.ratio)
    array([ 66.666664, 100.      ], dtype=float32)
    """
    return _with_workers(workers, _matrix, queries, choices, scorer, processor, score_cutoff,
                         score_hint, score_multiplier, dtype, {**(scorer_kwargs or {}), **kwargs},
                         pairwise=True)
