"""Carrying input records' fields into a subcommand's output.

A subcommand adds ``--fields`` with ``add_option`` and, once its input is
read, builds a ``Carry`` for the table whose fields it writes: the names
chosen (a list, "all", or the subcommand's default), checked against the
fields the input has, and the output column of each. A field whose name
is already one of the subcommand's own columns is written as
``PREFIX.NAME`` so that neither hides the other.
"""

from __future__ import annotations

from typing import Any, Iterable, Sequence

from ._io import Table, UsageError, display
from ._options import field_list


def add_option(parser, records: str, default: str) -> None:
    parser.add_argument(
        "--fields", type=field_list, metavar="A,B,...",
        help=f"fields (CSV columns or JSON keys) of {records} to write with each result; "
             f"'all' for every one (default: {default})")


class Carry:
    def __init__(
        self,
        table: Table,
        given: list[str] | str | None,
        default: list[str] | str,
        *,
        reserved: Iterable[str] = (),
        prefix: str = "",
    ):
        self.table = table
        if given is not None and table.fields is None:
            raise UsageError(f"--fields needs a CSV or JSON lines input; {display(table.path)} is read as text")
        chosen = default if given is None else given
        if chosen == "all":
            names = list(table.columns) if table.fields is not None else []
        else:
            names = list(chosen)
            absent = [name for name in names if name not in table.columns]
            if absent and given is not None:
                have = ", ".join(table.columns) or "none"
                raise UsageError(f"{display(table.path)}: --fields: no record has the field '{absent[0]}' "
                                 f"(fields: {have})")
            names = [name for name in names if name in table.columns]
        taken = set(reserved)
        self.names = names
        self.columns = [f"{prefix}.{name}" if name in taken and prefix else name for name in names]

    def values(self, index: int) -> dict[str, Any]:
        if not self.names or self.table.fields is None:
            return {}
        record = self.table.fields[index]
        return {column: record.get(name) for name, column in zip(self.names, self.columns)}


def without(columns: Sequence[str], *drop: str | None) -> list[str]:
    return [c for c in columns if c not in drop]
