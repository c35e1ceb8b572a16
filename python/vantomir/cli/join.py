"""``vantomir join``: fuzzy join of two or more CSV / JSON lines files.

Each file becomes a named array of the texts in its join column; every
ordered pair of files is joined (or only the pairs from one source file),
and each source record gets its best target records with their scores.
"""

from __future__ import annotations

import argparse
import os
from collections.abc import Mapping
from typing import Any

import vantomir

from ._io import Output, Table, UsageError, read_table
from ._progress import Progress
from ._options import count, finite, fraction, non_negative as _non_negative, non_negative_float

SCORES = ["score", "text_score", "sparse_score", "dense_score"]
COLUMNS = ["src_array", "src_line", "src_text", "tgt_array", "tgt_line", "tgt_text", *SCORES]
VARIANTS = ("BM25Okapi", "BM25L", "BM25Plus", "BM25T")


def add_parser(commands, parents) -> None:
    parser = commands.add_parser(
        "join",
        parents=parents,
        help="fuzzy join of two or more CSV or JSON lines files",
        description="Join the records of two or more files on the texts of a named column. Every "
                    "ordered pair of files is joined (--source restricts the source side); for each "
                    "source record the N best target records are written with the fused score and the "
                    "scores of the text channel (BM25 hits re-ranked by fuzzy similarity) and the "
                    "sparse channel (here BM25, since files carry no sparse vectors). The other "
                    "columns of both records follow, as src.COLUMN and tgt.COLUMN (CSV) or as "
                    "src_record and tgt_record (JSON lines).",
    )
    parser.add_argument("files", metavar="FILE", nargs="+", help="input files (at least two)")
    parser.add_argument("--on", action="append", metavar="COLUMN", required=True,
                        help="join column: once for all files, or once per file in order")
    parser.add_argument("--names", metavar="A,B,...",
                        help="array names, one per file (default: the file names without extension)")
    parser.add_argument("--source", metavar="NAME", help="join only from this array to the others")
    parser.add_argument("-n", "--limit", type=_non_negative, default=1, metavar="N",
                        help="best target records per source record (default: 1)")
    parser.add_argument("--cutoff", type=finite, metavar="SCORE",
                        help="drop matches whose fused score is below SCORE (a positive cutoff also "
                             "drops the zero-score rows that otherwise fill up N)")
    parser.add_argument("--text-weight", type=non_negative_float, default=1.0, help="text channel weight (default: 1.0)")
    parser.add_argument("--sparse-weight", type=non_negative_float, default=1.0,
                        help="sparse (BM25) channel weight; 0 makes the score the fuzzy similarity "
                             "(0-1) of the text channel alone (default: 1.0)")
    parser.add_argument("--bm25-variant", choices=VARIANTS, default="BM25Okapi",
                        help="BM25 weighting of the text index (default: BM25Okapi)")
    parser.add_argument("--k1", type=non_negative_float, default=1.5, help="BM25 k1 (default: 1.5)")
    parser.add_argument("-b", type=fraction, default=0.75, help="BM25 b (default: 0.75)")
    parser.add_argument("--rrf-k", type=count, default=60, metavar="K",
                        help="Reciprocal Rank Fusion constant (default: 60)")
    parser.add_argument("--candidates", type=count, default=100, metavar="N",
                        help="BM25 hits re-ranked by fuzzy similarity (default: 100)")
    parser.set_defaults(run=run)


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

    joiner = vantomir.MultiJoiner(
        text_weight=args.text_weight, sparse_weight=args.sparse_weight, dense_weight=0.0,
        bm25_k1=args.k1, bm25_b=args.b, bm25_variant=args.bm25_variant, rrf_k=args.rrf_k,
        bm25_candidates=args.candidates)
    for name, table in tables.items():
        joiner.add_array(name, table.texts)

    pairs = [(s, t) for s in names for t in names if s != t and (args.source is None or s == args.source)]
    extra = _extra_columns(tables) if args.format == "csv" else []
    total = sum(len(tables[s]) for s, _ in pairs)
    with Output(args.output, args.format, COLUMNS + extra) as out, Progress("join", total) as progress:
        for source, target in pairs:
            rows = joiner.join_pair(source, target, n=min(args.limit, len(tables[target])),
                                    score_cutoff=args.cutoff)
            for row in rows:
                out.write(_output_row(row, tables, args.format))
            progress.advance(len(tables[source]))
    return 0


def _extra_columns(tables: dict[str, Table]) -> list[str]:
    seen: dict[str, None] = {}
    for table in tables.values():
        seen.update(dict.fromkeys(table.columns))
    return [f"{side}.{c}" for side in ("src", "tgt") for c in seen]


def _output_row(row: Mapping[str, Any], tables: dict[str, Table], fmt: str) -> dict[str, Any]:
    src = tables[row["src_array"]][row["src_idx"]]
    tgt = tables[row["tgt_array"]][row["tgt_idx"]]
    out = {"src_array": row["src_array"], "src_line": src.line, "src_text": row["src_text"],
           "tgt_array": row["tgt_array"], "tgt_line": tgt.line, "tgt_text": row["tgt_text"]}
    out.update((key, row[key]) for key in SCORES)
    if fmt == "csv":
        out.update((f"src.{k}", v) for k, v in (src.fields or {}).items())
        out.update((f"tgt.{k}", v) for k, v in (tgt.fields or {}).items())
    else:
        out["src_record"] = src.fields
        out["tgt_record"] = tgt.fields
    return out
