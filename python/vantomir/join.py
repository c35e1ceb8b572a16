"""Fuzzy full join across named arrays.

``MultiJoiner`` is the extension's class, re-exported unchanged; its
``join`` and ``join_pair`` return rows as dicts with the keys of
``ROW_KEYS``. ``to_dataframe`` turns such rows into a pandas DataFrame.
"""

import importlib
from collections.abc import Iterable, Mapping
from typing import Any

from _vantomir import MultiJoiner

__all__ = ["MultiJoiner", "ROW_KEYS", "to_dataframe"]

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
