"""The extension's flat functions as the package hands them out: documented
twins, and for the batch calls a check of the scorer name, which the
extension itself would take as an unknown scorer scoring 0.0 everywhere."""

from __future__ import annotations

from collections.abc import Callable, Iterable
from typing import Any

import _vantomir

# The names the extension's batch calls know, each also with "fuzz_" before it.
SCORER_NAMES = ("ratio", "qratio", "wratio", "partial_ratio", "token_sort_ratio",
                "partial_token_sort_ratio", "token_set_ratio", "partial_token_set_ratio",
                "token_ratio", "partial_token_ratio")


def _check_scorer_name(scorer_name: Any, scorer_obj: Any) -> None:
    if not isinstance(scorer_name, str) or scorer_obj is not None:
        return  # the extension names a non-str itself; an object is called
    name = scorer_name[5:] if len(scorer_name) >= 5 and scorer_name.startswith("fuzz_") else scorer_name
    if name not in SCORER_NAMES:
        known = ", ".join(repr(n) for n in SCORER_NAMES)
        raise ValueError(f"unknown scorer_name {scorer_name!r}: expected one of {known} "
                         "(optionally with 'fuzz_' before it), or a scorer_obj to call")


def extract(query: Any, choices: Iterable[Any], scorer_name: str, scorer_obj: Any,
            processor: Callable[..., Any] | None = None, limit: int | None = 5,
            score_cutoff: float | None = None) -> list[tuple[Any, float, int]]:
    """The ``limit`` best choices for ``query`` under the scorer named
    ``scorer_name``, best first, as ``(choice, score, index)`` tuples.

    The layer under ``vantomir.process.extract``. ``scorer_name`` is one of
    "ratio", "qratio", "wratio", "partial_ratio", "token_sort_ratio",
    "partial_token_sort_ratio", "token_set_ratio", "partial_token_set_ratio",
    "token_ratio", "partial_token_ratio" (an unknown name raises
    ValueError); ``scorer_obj``, when not None, is a callable
    ``scorer_obj(query, choice, **kwargs)`` used with any other name.
    ``processor`` runs on the query and the choices; ``limit`` None keeps
    every choice; ``score_cutoff`` drops the choices scoring below it.

    >>> vantomir.extract("new york", ["york new", "newark", "new york mets"], "wratio", None, limit=2)
    [('york new', 95.0, 0), ('new york mets', 90.0, 2)]
    """
    _check_scorer_name(scorer_name, scorer_obj)
    return _vantomir.extract(query, choices, scorer_name, scorer_obj, processor, limit, score_cutoff)


def extract_one(query: Any, choices: Iterable[Any], scorer_name: str, scorer_obj: Any,
                processor: Callable[..., Any] | None = None,
                score_cutoff: float | None = None) -> tuple[Any, float, int] | None:
    """The best choice for ``query`` as ``(choice, score, index)``, or None
    when none reaches ``score_cutoff``; the first of equal best scores.
    Arguments as for ``extract``.

    >>> vantomir.extract_one("new york", ["york new", "newark", "new york mets"], "ratio", None)
    ('new york mets', 76.19047619047619, 2)
    """
    _check_scorer_name(scorer_name, scorer_obj)
    return _vantomir.extract_one(query, choices, scorer_name, scorer_obj, processor, score_cutoff)


def extract_iter(query: Any, choices: Iterable[Any], scorer_name: str, scorer_obj: Any,
                 processor: Callable[..., Any] | None = None,
                 score_cutoff: float | None = None) -> list[tuple[Any, float, int]]:
    """Every choice that reaches ``score_cutoff``, best first, as a list of
    ``(choice, score, index)``. Arguments as for ``extract``.

    >>> vantomir.extract_iter("abc", ["abc", "abd", "xyz"], "ratio", None, score_cutoff=50)
    [('abc', 100.0, 0), ('abd', 66.66666666666667, 1)]
    """
    _check_scorer_name(scorer_name, scorer_obj)
    return _vantomir.extract_iter(query, choices, scorer_name, scorer_obj, processor, score_cutoff)


def cdist(queries: Iterable[Any], choices: Iterable[Any], scorer_name: str, _scorer_obj: Any = None,
          processor: Callable[..., Any] | None = None,
          score_cutoff: float | None = None) -> tuple[list[float], int, int]:
    """The score of every query against every choice under the scorer named
    ``scorer_name`` (as for ``extract``; ``_scorer_obj`` is not used), as
    ``(scores, N, M)``: N * M floats in row-major order, queries by choices.
    The rows are computed in parallel; ``vantomir.process.cdist`` gives a
    numpy array instead.

    >>> vantomir.cdist(["abc", "xyz"], ["abc", "xbz"], "ratio", None)
    ([100.0, 33.333333333333336, 0.0, 66.66666666666667], 2, 2)
    """
    _check_scorer_name(scorer_name, None)
    return _vantomir.cdist(queries, choices, scorer_name, _scorer_obj, processor, score_cutoff)


for _function in (extract, extract_one, extract_iter, cdist):
    setattr(_function, "__wrapped_native__", getattr(_vantomir, _function.__name__))
del _function

WRAPPED = {"extract": extract, "extract_one": extract_one, "extract_iter": extract_iter,
           "cdist": cdist}
