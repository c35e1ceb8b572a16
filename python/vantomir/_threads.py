"""How many threads the parallel work of vantomir may use.

Every parallel section of the extension (batch matching, score matrices,
BM25 batch scoring, hybrid search, the join) runs on one process-wide pool
with one thread per processor. ``set_num_threads(n)`` caps all of them at
``n`` threads, and so does the environment variable ``VANTOMIR_NUM_THREADS``
read when the package is imported. A single call can ask for fewer through
its ``workers=`` argument: 1 runs it on the calling thread, -1 on every
thread the cap allows, ``n`` on at most ``n``.
"""

import os
import warnings
from collections.abc import Callable
from typing import Any, TypeVar

import _vantomir

__all__ = ["set_num_threads", "get_num_threads"]

_T = TypeVar("_T")


def set_num_threads(n: int) -> None:
    """Cap every parallel section of the process at ``n`` threads.

    ``n`` is a positive integer, or -1 to lift the cap (one thread per
    processor). The cap holds for every call made afterwards, in every
    thread, including calls that ask for more through ``workers=``.

    >>> import vantomir
    >>> vantomir.set_num_threads(1)   # everything runs on the calling thread
    >>> vantomir.get_num_threads()
    1
    >>> vantomir.set_num_threads(-1)
    """
    _vantomir._set_thread_cap(_thread_count(n, "n"))


def get_num_threads() -> int:
    """The number of threads a parallel section started now would use: the
    processors, lowered by ``set_num_threads`` (or ``VANTOMIR_NUM_THREADS``).

    >>> import vantomir
    >>> vantomir.get_num_threads() >= 1
    True
    """
    return int(_vantomir._concurrency())


def _thread_count(value: Any, name: str) -> int:
    """``value`` as the extension's count: 0 for -1 (no limit), else the
    positive count itself."""
    if not isinstance(value, int) or isinstance(value, bool):
        index = getattr(type(value), "__index__", None)
        if index is None or isinstance(value, bool):
            raise TypeError(
                f"{name} must be an int (-1 or a positive count), not {type(value).__name__}"
            )
        value = index(value)
    if value == -1:
        return 0
    if value < 1:
        raise ValueError(f"{name} must be -1 (all threads) or a positive count, got {value}")
    return int(value)


def with_workers(workers: Any, call: Callable[..., _T], *args: Any, **kwargs: Any) -> _T:
    """``call(*args, **kwargs)`` with its parallel sections limited to
    ``workers`` threads (validated: -1 or a positive count)."""
    count = _thread_count(workers, "workers")
    if count == 0:
        return call(*args, **kwargs)
    previous = _vantomir._call_workers(count)
    try:
        return call(*args, **kwargs)
    finally:
        _vantomir._call_workers(previous)


def _cap_from_environment() -> None:
    text = os.environ.get("VANTOMIR_NUM_THREADS", "").strip()
    if not text:
        return
    try:
        _vantomir._set_thread_cap(_thread_count(int(text), "VANTOMIR_NUM_THREADS"))
    except (TypeError, ValueError):
        warnings.warn(
            f"VANTOMIR_NUM_THREADS={text!r} is not -1 or a positive count; it is ignored",
            RuntimeWarning,
            stacklevel=3,
        )


_cap_from_environment()
