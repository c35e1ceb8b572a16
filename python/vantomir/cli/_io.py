"""Reading the command line's input files and writing its results.

Inputs are plain text (one item a line), CSV with a header row, or JSON
lines. Every record remembers the line it starts on, so that messages and
results can point back into the file. Results go to stdout or to a file that
only appears, complete, when the command succeeds.
"""

from __future__ import annotations

import csv
import gc
import io
import json
import math
import os
import signal
import sys
import tempfile
from itertools import count
from dataclasses import dataclass, field
from typing import Any, Iterable, Iterator, Sequence

FORMATS = ("auto", "text", "csv", "tsv", "jsonl")
_SUFFIXES = {".csv": "csv", ".tsv": "tsv", ".jsonl": "jsonl", ".ndjson": "jsonl"}

# One CSV field may hold a whole document.
csv.field_size_limit(2**31 - 1)


class CliError(Exception):
    """A failure the user can act on: reported as one line, never a traceback.

    ``status`` is the exit code: 1 for bad input data or files, 2 for bad
    options."""

    def __init__(self, message: str, status: int = 1):
        super().__init__(message)
        self.status = status


class UsageError(CliError):
    def __init__(self, message: str):
        super().__init__(message, 2)


@dataclass(slots=True)
class Record:
    line: int  # 1-based line of the file on which the record starts
    text: str | None
    fields: dict[str, Any] | None = None  # the whole CSV row or JSON object
    vector: list[float] | None = None


class Table:
    """The records of one input, column by column: building one object per
    record would cost more than reading a large file does."""

    def __init__(self, path: str, columns: list[str] | None = None):
        self.path = path
        self.lines: list[int] = []
        self.texts: list[str | None] = []
        self.fields: list[dict[str, Any]] | None = None  # CSV and JSON lines only
        self.vectors: list[list[float] | None] | None = None  # with a vector column only
        self.columns = columns or []  # CSV header, or the JSON keys seen
        self.skipped = 0
        self.column: str | None = None  # the column or field the texts came from

    @classmethod
    def of(cls, path: str, records: Iterable[Record]) -> "Table":
        table = cls(path)
        for record in records:
            table.add(record)
        return table

    def add(self, record: Record) -> None:
        self.lines.append(record.line)
        self.texts.append(record.text)
        if record.fields is not None:
            if self.fields is None:
                self.fields = []
            self.fields.append(record.fields)
        if record.vector is not None:
            if self.vectors is None:
                self.vectors = []
            self.vectors.append(record.vector)

    def __len__(self) -> int:
        return len(self.lines)

    def __getitem__(self, index: int) -> Record:
        return Record(
            self.lines[index],
            self.texts[index],
            None if self.fields is None else self.fields[index],
            None if self.vectors is None else self.vectors[index],
        )

    def __iter__(self) -> Iterator[Record]:
        return (self[i] for i in range(len(self)))


@dataclass
class Warnings:
    """Counts of skipped records, reported on stderr when the command ends."""

    lines: list[str] = field(default_factory=list)

    def skipped(self, table: Table) -> None:
        if table.skipped:
            noun = "record" if table.skipped == 1 else "records"
            self.lines.append(f"vantomir: skipped {table.skipped} bad {noun} in {display(table.path)}")


def read_queries(
    args: Any,
    warnings: Warnings,
    common: dict[str, Any],
    vector: list[float] | None = None,
    vector_column: str | None = None,
) -> Table:
    """The queries of a subcommand: the -q options (each with `vector`, if
    any) or the records of --queries FILE (with the --queries-field column)."""
    if args.query is not None:
        if args.queries_field is not None:
            raise UsageError("--queries-field needs --queries FILE")
        return Table.of("-q", (Record(i, q, vector=vector) for i, q in enumerate(args.query, 1)))
    queries = read_table(args.queries, column=args.queries_field, option="--queries-field",
                         vector_column=vector_column, **common)
    warnings.skipped(queries)
    return queries


def display(path: str) -> str:
    return "<stdin>" if path == "-" else path


def detect_format(path: str, given: str) -> str:
    if given != "auto":
        return given
    suffix = os.path.splitext(path)[1].lower()
    if suffix == ".json":
        # One JSON document is not a list of records; reading it as text
        # lines would match against its brackets and braces.
        raise UsageError(f"{display(path)}: a .json file holds one document; give JSON lines, one object a "
                         f"line (for an array: jq -c '.[]' {display(path)} > records.jsonl), or --input-format")
    return _SUFFIXES.get(suffix, "text")


def _open_binary(path: str):
    if path == "-":
        return sys.stdin.buffer
    try:
        return open(path, "rb")
    except FileNotFoundError:
        raise CliError(f"{path}: no such file") from None
    except IsADirectoryError:
        raise CliError(f"{path}: is a directory") from None
    except OSError as error:
        raise CliError(f"{path}: cannot open: {error.strerror or error}") from None


def _decoded_lines(handle, path: str, encoding: str, on_bad) -> Iterator[tuple[int, str]]:
    """(line number, text with its newline) for every physical line; a line
    that does not decode goes to ``on_bad`` (which raises unless bad records
    are skipped)."""
    try:
        data = handle.read()
    except OSError as error:
        raise CliError(f"{display(path)}: read failed: {error.strerror or error}") from None
    try:
        text = data.decode(encoding)
    except UnicodeDecodeError:
        text = None
    if text is not None:
        # The whole file decodes: split it once (only at newlines, as
        # reading line by line would) instead of decoding line by line.
        if text.startswith("\ufeff"):
            text = text[1:]
        parts = text.split("\n")
        last = parts.pop()
        lines = [part + "\n" for part in parts]
        if last:
            lines.append(last)
        yield from zip(count(1), lines)
        return
    for number, raw in enumerate(io.BytesIO(data), 1):
        try:
            line = raw.decode(encoding)
        except UnicodeDecodeError as error:
            on_bad(number, f"not valid {encoding} (byte 0x{raw[error.start]:02x} at column {error.start + 1})")
            continue
        if number == 1 and line.startswith("\ufeff"):
            line = line[1:]
        yield number, line


def read_table(
    path: str,
    *,
    fmt: str = "auto",
    column: str | None = None,
    encoding: str = "utf-8",
    skip_bad: bool = False,
    allow_missing: bool = False,
    vector_column: str | None = None,
    option: str = "--field",
) -> Table:
    """Reads every record of one input file.

    ``column`` names the CSV column or JSON field that holds the text (text
    files have none). ``allow_missing`` lets a record lack its text (JSON
    null or an absent field); otherwise such a record is malformed.
    ``vector_column`` names a JSON field holding a list of numbers, all of
    the length of the first one.
    """
    fmt = detect_format(path, fmt)
    try:
        "".encode(encoding)
    except LookupError:
        raise UsageError(f"--encoding: unknown encoding '{encoding}'") from None
    if fmt == "text" and column is not None:
        raise UsageError(f"{option} applies to CSV and JSON lines inputs; {display(path)} is read as text")
    if fmt != "jsonl" and vector_column is not None:
        raise UsageError(f"vectors are read from JSON lines inputs only; {display(path)} is read as {fmt}")
    table = Table(path)

    def bad(line: int, message: str) -> None:
        if not skip_bad:
            raise CliError(f"{display(path)}:{line}: {message} (--skip-bad skips such records)")
        table.skipped += 1

    handle = _open_binary(path)
    # Reading builds many small objects that all live on; the collector's
    # passes over them while the lists grow would only cost time.
    collecting = gc.isenabled()
    gc.disable()
    try:
        lines = _decoded_lines(handle, path, encoding, bad)
        if fmt == "text":
            _read_text(lines, table)
        elif fmt == "jsonl":
            table.column = column or "text"
            _read_jsonl(lines, table, table.column, allow_missing, vector_column, bad)
        else:
            _read_csv(lines, table, column, "\t" if fmt == "tsv" else ",", allow_missing, bad, option)
    finally:
        if collecting:
            gc.enable()
        if handle is not sys.stdin.buffer:
            handle.close()
    if not len(table):
        reason = f" (all {table.skipped} skipped as bad)" if table.skipped else ""
        raise CliError(f"{display(path)}: no records{reason}")
    return table


def _read_text(lines: Iterable[tuple[int, str]], table: Table) -> None:
    numbers, texts = table.lines, table.texts
    for number, text in lines:
        if text.strip():
            numbers.append(number)
            texts.append(text.rstrip("\r\n"))


def _read_jsonl(lines, table: Table, column: str, allow_missing: bool, vector_column: str | None, bad) -> None:
    seen: dict[str, None] = {}
    width = None
    # Records without the text field before any record has it: bad records
    # if a later record has the field, else the field is the mistake.
    lacking: list[int] = []
    for number, text in lines:
        if not text.strip():
            continue
        try:
            value = json.loads(text)
        except json.JSONDecodeError as error:
            bad(number, f"invalid JSON: {error.msg} at column {error.colno}")
            continue
        except RecursionError:
            bad(number, "invalid JSON: nested too deeply")
            continue
        except ValueError as error:  # an integer beyond the interpreter's digit limit
            bad(number, f"invalid JSON: {error}")
            continue
        if not isinstance(value, dict):
            bad(number, f"expected a JSON object, found {_json_kind(value)}")
            continue
        if "\\u" in text and _has_surrogate(value):
            bad(number, "invalid JSON: a \\u escape names half of a surrogate pair, not a character")
            continue
        if column not in seen:
            if column not in value:
                lacking.append(number)
                if not allow_missing:
                    seen.update(dict.fromkeys(value))
                    continue
            elif lacking and not allow_missing:
                for line in lacking:
                    bad(line, f"field '{column}' is missing")
        item = value.get(column)
        if item is None and not allow_missing:
            bad(number, f"field '{column}' is {'null' if column in value else 'missing'}")
            continue
        if item is not None and not isinstance(item, str):
            if isinstance(item, (int, float)) and not isinstance(item, bool):
                item = json.dumps(item)
            else:
                bad(number, f"field '{column}' is {_json_kind(item)}, not a string")
                continue
        vector = None
        if vector_column is not None:
            vector = value.get(vector_column)
            if not (isinstance(vector, list) and all(_is_number(x) for x in vector)):
                bad(number, f"field '{vector_column}' is not a list of numbers")
                continue
            if width is None:
                width = len(vector)
            elif len(vector) != width:
                bad(number, f"field '{vector_column}' has {len(vector)} numbers, expected {width} like the first record")
                continue
        seen.update(dict.fromkeys(value))
        table.add(Record(number, item, value, vector))
    table.columns = list(seen)
    if lacking and column not in seen:
        have = ", ".join(seen) or "none"
        raise UsageError(f"{display(table.path)}: no record has the field '{column}' (fields: {have})")


def _has_surrogate(value: Any) -> bool:
    """Whether a decoded JSON value holds a lone surrogate, which no
    encoding can write and the library cannot read."""
    stack = [value]
    while stack:
        item = stack.pop()
        if isinstance(item, str):
            try:
                item.encode("utf-8")
            except UnicodeEncodeError:
                return True
        elif isinstance(item, dict):
            stack.extend(item.keys())
            stack.extend(item.values())
        elif isinstance(item, list):
            stack.extend(item)
    return False


def _read_csv(lines, table: Table, column: str | None, delimiter: str, allow_missing: bool, bad, option: str) -> None:
    # Feed csv the decoded lines while remembering where each physical line
    # starts, so that a record spanning lines reports its first one.
    current = [0]

    def feed() -> Iterator[str]:
        for number, text in lines:
            current[0] = number
            yield text

    reader = csv.reader(feed(), delimiter=delimiter, strict=True)
    try:
        header = next(reader, None)
        if header is None:
            return
        table.columns = header
        if column is None:
            if len(header) == 1:
                column = header[0]
            elif "text" in header:
                column = "text"
            else:
                raise UsageError(f"{display(table.path)}: choose the column with {option} (columns: {', '.join(header)})")
        if column not in header:
            raise UsageError(f"{display(table.path)}: no column '{column}' (columns: {', '.join(header)})")
        position = header.index(column)
        table.column = column
        start = current[0] + 1
        while True:
            try:
                row = next(reader)
            except StopIteration:
                break
            except csv.Error as error:
                bad(start, f"malformed CSV: {error}")
                start = current[0] + 1
                continue
            line, start = start, current[0] + 1
            if not row or (len(row) == 1 and not row[0].strip() and len(header) > 1):
                continue
            if len(row) != len(header):
                bad(line, f"expected {len(header)} fields, found {len(row)}")
                continue
            text = row[position]
            table.add(Record(line, text, dict(zip(header, row))))
    except csv.Error as error:
        raise CliError(f"{display(table.path)}:{current[0]}: malformed CSV: {error}") from None


def _is_number(value: Any) -> bool:
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def _json_kind(value: Any) -> str:
    if value is None:
        return "null"
    if isinstance(value, bool):
        return "a boolean"
    if _is_number(value):
        return "a number"
    if isinstance(value, str):
        return "a string"
    if isinstance(value, list):
        return "an array"
    return "an object"


# --------------------------------------------------------------------------
# output


class Output:
    """CSV or JSON lines rows, to stdout or to a file.

    A file is written under a temporary name in its own folder and renamed
    over the destination only when the command finishes without error, so a
    failed run leaves no partial file and keeps an older one intact."""

    # Digits after the point of the scores written; None writes every
    # digit. main() sets it from --precision for the whole command.
    precision: int | None = 4

    def __init__(self, path: str | None, fmt: str, columns: Sequence[str]):
        self.path = path
        self.fmt = fmt
        self.columns = list(columns)
        self._temp: str | None = None
        self._handle: Any = None
        self._writer: Any = None
        self._scores = [c for c in self.columns if c == "score" or c.endswith("_score")]

    @property
    def name(self) -> str:
        return "<stdout>" if self._temp is None else str(self.path)

    def __enter__(self) -> "Output":
        if self.path is None or self.path == "-":
            self._handle = sys.stdout
        else:
            folder = os.path.dirname(os.path.abspath(self.path))
            if os.path.isdir(self.path):
                raise CliError(f"{self.path}: cannot write: is a directory")
            # A signal between the file's creation and our noting its name
            # would leave it behind: Ctrl-C and SIGTERM wait until then.
            # A signal that came meanwhile is raised once they are let
            # through again, inside the clean-up below.
            held = _hold_signals()
            try:
                fd, self._temp = tempfile.mkstemp(
                    dir=folder, prefix=f".{os.path.basename(self.path)}.", suffix=".part"
                )
            except OSError as error:
                _release_signals(held)
                raise CliError(f"{self.path}: cannot write: {error.strerror or error}") from None
        try:
            if self._temp is not None:
                _release_signals(held)
                self._handle = io.open(fd, "w", encoding="utf-8", newline="")
            if self.fmt == "csv":
                self._writer = csv.writer(self._handle, lineterminator="\n")
                self._emit(self._writer.writerow, self.columns)
        except BaseException as error:
            self.__exit__(type(error), error, None)
            raise
        return self

    def write(self, row: dict[str, Any]) -> None:
        if self.precision is not None:
            for column in self._scores:
                value = row.get(column)
                if type(value) is float and math.isfinite(value):
                    row[column] = round(value, self.precision)
        if self.fmt == "csv":
            self._emit(self._writer.writerow,
                       ["" if row.get(c) is None else _csv_value(row.get(c)) for c in self.columns])
        else:
            clean = {c: _json_value(row.get(c)) for c in self.columns}
            clean.update((k, v) for k, v in row.items() if k not in clean)
            self._emit(self._handle.write, json.dumps(clean, ensure_ascii=False) + "\n")

    def _emit(self, write, value) -> None:
        try:
            write(value)
        except BrokenPipeError:
            if self._temp is not None:
                raise CliError(f"{self.name}: write failed: broken pipe") from None
            raise
        except OSError as error:
            raise CliError(f"{self.name}: write failed: {error.strerror or error}") from None

    def __exit__(self, kind, value, traceback) -> None:
        if self._temp is None:
            if self._handle is not None and kind is None:
                self._emit(lambda _: self._handle.flush(), None)
            return
        try:
            if self._handle is not None:
                self._handle.close()
            if kind is None:
                mask = os.umask(0)
                os.umask(mask)
                os.chmod(self._temp, 0o666 & ~mask)
                os.replace(self._temp, str(self.path))
                self._temp = None
        except OSError as error:
            if kind is None:
                raise CliError(f"{self.path}: cannot write: {error.strerror or error}") from None
        finally:
            if self._temp is not None:
                try:
                    os.unlink(self._temp)
                except OSError:
                    pass


_SIGNALS = {signal.SIGINT, signal.SIGTERM}


def _hold_signals() -> Any:
    if hasattr(signal, "pthread_sigmask"):
        return signal.pthread_sigmask(signal.SIG_BLOCK, _SIGNALS)
    return None


def _release_signals(held: Any) -> None:
    if held is not None:
        signal.pthread_sigmask(signal.SIG_SETMASK, held)


def _csv_value(value: Any) -> Any:
    if isinstance(value, float):
        return repr(value)
    if isinstance(value, (dict, list)):
        return json.dumps(value, ensure_ascii=False)
    return value


def _json_value(value: Any) -> Any:
    if isinstance(value, float) and not math.isfinite(value):
        return None
    return value
