"""Option value types shared by the subcommands.

argparse reports a value these reject as "argument OPTION: invalid NAME
value: 'TEXT'", NAME being the function's ``__name__``; so every type here
carries a name that says what it accepts.
"""

from __future__ import annotations

import math
from typing import Callable

# The library's counts and sizes are 64-bit; a larger value is a mistake,
# not a request.
LARGEST_COUNT = 2**63 - 1


def _named(name: str):
    def rename(function: Callable[[str], object]):
        function.__name__ = name
        return function

    return rename


@_named("non-negative integer")
def non_negative(text: str) -> int:
    """A non-negative integer of any size, for limits that the commands
    clamp themselves (a limit beyond the data means "all of it")."""
    value = int(text)
    if value < 0:
        raise ValueError(text)
    return value


any_non_negative = non_negative


@_named("non-negative integer below 2**63")
def count(text: str) -> int:
    """A non-negative integer that goes to the library as it is."""
    value = int(text)
    if not 0 <= value <= LARGEST_COUNT:
        raise ValueError(text)
    return value


def _finite(text: str) -> float:
    value = float(text)
    if not math.isfinite(value):
        raise ValueError(text)
    return value


@_named("non-negative number")
def non_negative_float(text: str) -> float:
    value = _finite(text)
    if value < 0.0:
        raise ValueError(text)
    return value


@_named("number between 0 and 1")
def fraction(text: str) -> float:
    value = _finite(text)
    if not 0.0 <= value <= 1.0:
        raise ValueError(text)
    return value


@_named("score between 0 and 100")
def score(text: str) -> float:
    value = _finite(text)
    if not 0.0 <= value <= 100.0:
        raise ValueError(text)
    return value


@_named("finite number")
def finite(text: str) -> float:
    return _finite(text)


@_named("number of digits (0 to 17) or 'full'")
def precision(text: str) -> int | None:
    if text == "full":
        return None
    value = int(text)
    if not 0 <= value <= 17:
        raise ValueError(text)
    return value


def field_list(text: str) -> list[str] | str:
    """--fields: 'all' or names separated by commas."""
    if text.strip() == "all":
        return "all"
    names = [name.strip() for name in text.split(",")]
    if not all(names):
        raise ValueError(text)
    return names


field_list.__name__ = "list of field names (A,B,...) or 'all'"
