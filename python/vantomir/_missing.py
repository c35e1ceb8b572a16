"""Missing values as the package knows them, alike in every function."""

from __future__ import annotations

from collections.abc import Iterable
from typing import Any


def is_missing(value: Any) -> bool:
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


def missing_as_none(values: Iterable[Any]) -> list[Any]:
    """The values as a list, each missing one (see ``is_missing``) as None:
    a pandas column with missing values reads as texts and Nones."""
    return [None if is_missing(value) else value for value in values]
