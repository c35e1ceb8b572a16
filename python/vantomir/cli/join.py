"""``vantomir join``: fuzzy join of two or more CSV / JSON lines files.

Each file becomes a named array of the texts in its join column; every
ordered pair of files is joined (or only the pairs from one source file),
and each source record gets its best target records with their scores.
"""

from __future__ import annotations

import argparse
import math
import os
from collections.abc import Mapping
from typing import Any

import vantomir
import vantomir.join

from . import _fields
from ._io import Output, Table, UsageError, display, read_table
from ._progress import Progress
from ._options import count, fraction, non_negative as _non_negative, non_negative_float

SCORES = ["score", "text_score", "sparse_score", "dense_score"]
COLUMNS = ["src_array", "src_line", "src_text", "tgt_array", "tgt_line", "tgt_text", *SCORES]
VARIANTS = ("BM25Okapi", "BM25L", "BM25Plus", "BM25T")


SCORERS = ("WRatio", "QRatio", "ratio", "partial_ratio", "token_sort_ratio", "token_set_ratio",
           "token_ratio", "partial_token_sort_ratio", "partial_token_set_ratio", "partial_token_ratio")


def add_parser(commands, parents) -> None:
    parser = commands.add_parser(
        "join",
        parents=parents,
        help="fuzzy join of two or more CSV or JSON lines files",
        description="Join the records of two or more files on the texts of a named column. Every "
                    "ordered pair of files is joined (--source restricts the source side); for each "
                    "source record the N best target records are written with their score, 0 to 100 "
                    "(the scorer's similarity of the two texts after default_process, blended with an "
                    "idf-weighted word score). Candidates come from shared words and shared character "
                    "trigrams, so a typo does not hide a record. A source record without a match "
                    "(none above --cutoff) is written once with empty target fields. The other "
                    "columns of both records (or those chosen by --fields) follow, as src.COLUMN and "
                    "tgt.COLUMN (CSV) or as src_record and tgt_record (JSON lines). --rank-fusion gives the join of "
                    "vantomir.MultiJoiner's defaults instead: BM25 hits re-ranked by fuzzy "
                    "similarity, channels fused by Reciprocal Rank Fusion, rows padded to N.",
    )
    parser.add_argument("files", metavar="FILE", nargs="+", help="input files (at least two)")
    parser.add_argument("--on", action="append", metavar="COLUMN", required=True,
                        help="join column: once for all files, or once per file in order")
    parser.add_argument("--names", metavar="A,B,...",
                        help="array names, one per file (default: the file names without extension)")
    parser.add_argument("--source", metavar="NAME", help="join only from this array to the others")
    parser.add_argument("-n", "--limit", type=_non_negative, default=1, metavar="N",
                        help="best target records per source record (default: 1)")
    parser.add_argument("--cutoff", type=_score, metavar="SCORE",
                        help="drop matches whose score is below SCORE (0-100; with --rank-fusion the "
                             "fused score, and a positive cutoff also drops the padding rows)")
    parser.add_argument("--scorer", choices=SCORERS, default="WRatio", type=_scorer_name,
                        help="fuzzy scorer of the texts: WRatio for names and records (default), "
                             "token_set_ratio when one side adds words, partial_ratio when one text "
                             "is inside the other, ratio for single words")
    parser.add_argument("--no-process", action="store_true",
                        help="compare the texts as they are (default: default_process: lower case, "
                             "letters and digits only)")
    parser.add_argument("--word-weight", type=_unit, default=0.5, metavar="W",
                        help="share of the idf-weighted word score in the score, 0 to 1 (default: 0.5; "
                             "0 for single words)")
    parser.add_argument("--ngram", type=int, choices=(0, 1, 2, 3), default=3,
                        help="length of the character n-grams that give candidates; 0: shared words "
                             "only (default: 3)")
    parser.add_argument("--candidates", type=_non_negative, metavar="N",
                        help="candidates per source record from each of words and n-grams (default: "
                             "50); with --rank-fusion, BM25 hits re-ranked by fuzzy similarity "
                             "(default: 100)")
    parser.add_argument("--rank-fusion", action="store_true",
                        help="the rank-fusion join (the defaults of vantomir.MultiJoiner); the "
                             "options below apply to it")
    parser.add_argument("--text-weight", type=_weight, default=1.0,
                        help="text channel weight (default: 1.0)")
    parser.add_argument("--sparse-weight", type=_weight, default=1.0,
                        help="with --rank-fusion: sparse (BM25) channel weight; 0 makes the score the "
                             "fuzzy similarity (0-1) of the text channel alone (default: 1.0)")
    parser.add_argument("--bm25-variant", choices=VARIANTS, default="BM25Okapi",
                        help="BM25 weighting of the word index (default: BM25Okapi)")
    parser.add_argument("--k1", type=non_negative_float, default=1.5, help="BM25 k1 (default: 1.5)")
    parser.add_argument("-b", type=fraction, default=0.75, help="BM25 b (default: 0.75)")
    parser.add_argument("--rrf-k", type=count, default=60, metavar="K",
                        help="with --rank-fusion: Reciprocal Rank Fusion constant (default: 60)")
    _fields.add_option(parser, "the source and the target record", "all")
    parser.set_defaults(run=run)


def _scorer_name(text: str) -> str:
    for name in SCORERS:
        if name.lower() == text.lower().removeprefix("fuzz_"):
            return name
    return text  # argparse names the choices


def _number(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a number: {text!r}") from None
    if not math.isfinite(value):
        raise argparse.ArgumentTypeError(f"not a finite number: {text!r}")
    return value


def _score(text: str) -> float:
    return _number(text)


def _weight(text: str) -> float:
    value = _number(text)
    if value < 0:
        raise argparse.ArgumentTypeError(f"must be 0 or more: {text!r}")
    return value


def _unit(text: str) -> float:
    value = _number(text)
    if not 0 <= value <= 1:
        raise argparse.ArgumentTypeError(f"must be between 0 and 1: {text!r}")
    return value


def _names(paths: list[str], given: str | None) -> list[str]:
    if given is not None:
        names = [name.strip() for name in given.split(",")]
        if len(names) != len(paths):
            raise UsageError(f"--names: {len(names)} names for {len(paths)} files")
        if len(set(names)) != len(names) or not all(names):
            raise UsageError("--names: the names must be distinct and not empty")
        return names
    found: list[str] = []
    for path in paths:
        stem = os.path.splitext(os.path.basename(path))[0] or "stdin"
        name, count = stem, 1
        while name in found:
            count += 1
            name = f"{stem}-{count}"
        found.append(name)
    return found


def run(args: argparse.Namespace, warnings) -> int:
    paths = args.files
    if len(paths) < 2:
        raise UsageError("join needs at least two files")
    if paths.count("-") > 1:
        raise UsageError("only one file can be read from stdin")
    if len(args.on) not in (1, len(paths)):
        raise UsageError(f"--on: give one column for all files or one per file ({len(paths)})")
    columns = args.on * len(paths) if len(args.on) == 1 else args.on
    names = _names(paths, args.names)
    if args.source is not None and args.source not in names:
        raise UsageError(f"--source: no array named '{args.source}' (arrays: {', '.join(names)})")

    tables: dict[str, Table] = {}
    for name, path, column in zip(names, paths, columns):
        if path != "-" and args.input_format == "auto" and os.path.splitext(path)[1].lower() not in (
                ".csv", ".tsv", ".jsonl", ".ndjson"):
            raise UsageError(f"{path}: join reads CSV or JSON lines files (or give --input-format)")
        table = read_table(path, column=column, fmt=args.input_format, encoding=args.encoding,
                           skip_bad=args.skip_bad, allow_missing=True, option="--on")
        if table.column is None:
            raise UsageError(f"{path}: join reads CSV or JSON lines files, not text")
        warnings.skipped(table)
        tables[name] = table

    if args.rank_fusion:
        joiner = vantomir.join.MultiJoiner(
            text_weight=args.text_weight, sparse_weight=args.sparse_weight, dense_weight=0.0,
            bm25_k1=args.k1, bm25_b=args.b, bm25_variant=args.bm25_variant, rrf_k=args.rrf_k,
            bm25_candidates=100 if args.candidates is None else args.candidates, scorer=None)
    else:
        joiner = vantomir.join.MultiJoiner(
            text_weight=args.text_weight, sparse_weight=0.0, dense_weight=0.0, bm25_k1=args.k1,
            bm25_b=args.b, bm25_variant=args.bm25_variant, bm25_candidates=args.candidates,
            scorer=args.scorer, processor=None if args.no_process else vantomir.default_process,
            word_weight=args.word_weight, ngram=args.ngram)
    for name, table in tables.items():
        joiner.add_array(name, table.texts)

    pairs = [(s, t) for s in names for t in names if s != t and (args.source is None or s == args.source)]
    carried = _carried(tables, args.fields)
    extra = [f"{side}.{c}" for side in ("src", "tgt") for c in carried] if args.format == "csv" else []
    total = sum(len(tables[s]) for s, _ in pairs)
    # Every pair is joined before anything is written: an interrupted join
    # writes nothing.  Progress moves with each block of source records.
    joined = []
    with Progress("join", total) as progress:
        for source, target in pairs:
            base = progress.done

            def advance(done: int, _total: int, base: int = base) -> None:
                progress.update(base + done)

            joined.append(joiner.join_pair(source, target, n=min(args.limit, len(tables[target])),
                                           score_cutoff=args.cutoff, progress=advance))
            progress.update(base + len(tables[source]))
    with Output(args.output, args.format, COLUMNS + extra) as out:
        for rows in joined:
            for row in rows:
                out.write(_output_row(row, tables, args.format, carried))
    return 0


def _carried(tables: dict[str, Table], given: list[str] | str | None) -> list[str]:
    """The fields written with each row: every field of every file, or
    those of --fields, each of which some file must have (a record without
    it leaves it empty)."""
    seen: dict[str, None] = {}
    for table in tables.values():
        seen.update(dict.fromkeys(table.columns))
    if given is None or given == "all":
        return list(seen)
    for name in given:
        if name not in seen:
            raise UsageError(f"--fields: no input has the field '{name}' (fields: {', '.join(seen) or 'none'})")
    return list(dict.fromkeys(given))


def _output_row(row: Mapping[str, Any], tables: dict[str, Table], fmt: str,
                carried: list[str]) -> dict[str, Any]:
    src = tables[row["src_array"]][row["src_idx"]]
    # A source record without a match has no target: its fields stay empty.
    tgt = None if row["tgt_idx"] is None else tables[row["tgt_array"]][row["tgt_idx"]]
    out = {"src_array": row["src_array"], "src_line": src.line, "src_text": row["src_text"],
           "tgt_array": row["tgt_array"], "tgt_line": None if tgt is None else tgt.line,
           "tgt_text": row["tgt_text"]}
    out.update((key, row[key]) for key in SCORES)
    src_fields = _chosen(src.fields, carried)
    tgt_fields = None if tgt is None else _chosen(tgt.fields, carried)
    if fmt == "csv":
        out.update((f"src.{k}", v) for k, v in (src_fields or {}).items())
        out.update((f"tgt.{k}", v) for k, v in (tgt_fields or {}).items())
    else:
        out["src_record"] = src_fields
        out["tgt_record"] = tgt_fields
    return out


def _chosen(fields: dict[str, Any] | None, carried: list[str]) -> dict[str, Any] | None:
    """The record's fields that are carried, in the order chosen (all of
    them when every field of every file is carried)."""
    if fields is None:
        return None
    return {k: fields[k] for k in carried if k in fields}
