"""``vantomir dedupe``: near-duplicate removal.

Records are taken in input order; a record is a duplicate when a kept
record lies within the edit threshold (Levenshtein distance between code
points) or, in similarity mode, scores at least the cutoff by a fuzzy
ratio; it then belongs to the nearest such kept record (the earliest of
equals). Kept records come out in input order with the input's fields;
``--clusters`` writes every record with its cluster and the line of the
kept record it duplicates.
"""

from __future__ import annotations

import argparse
from typing import Sequence, cast

from . import _fields
from ._clusters import edit_clusters, similarity_clusters
from ._io import Output, UsageError, read_table
from ._options import any_non_negative, score
from ._progress import Progress
from .match import PROCESSORS, SCORERS

CLUSTER_COLUMNS = ["cluster", "duplicate_of"]


def add_parser(commands, parents) -> None:
    parser = commands.add_parser(
        "dedupe",
        parents=parents,
        help="remove near-duplicate records",
        description="Keep each record of FILE unless an earlier kept record is near it: within "
                    "THRESHOLD edits (Levenshtein distance between characters; the default mode), or, "
                    "with --cutoff or --scorer, scoring at least the cutoff by a fuzzy ratio. The "
                    "output is the input without the duplicates: the kept records with their fields "
                    "(line and text for text files), in input order. A summary line goes to stderr.",
    )
    parser.add_argument("file", metavar="FILE", help="input file ('-' reads stdin)")
    parser.add_argument("-t", "--threshold", type=any_non_negative, metavar="K",
                        help="edit mode: largest distance that still counts as a duplicate (default: 1)")
    parser.add_argument("--scorer", choices=SCORERS,
                        help="similarity mode: the fuzzy ratio comparing records (default: token_set_ratio)")
    parser.add_argument("--cutoff", type=score, metavar="SCORE",
                        help="similarity mode: smallest score (0-100) that counts as a duplicate (default: 90)")
    parser.add_argument("--field", metavar="NAME",
                        help="CSV column or JSON field holding the text (default: the only column, else 'text')")
    parser.add_argument("--processor", choices=tuple(PROCESSORS),
                        help="compare texts after this preprocessing; the original text is written "
                             "(default: 'default' in similarity mode, 'none' in edit mode)")
    parser.add_argument("--clusters", action="store_true",
                        help="write every record, each with its cluster (numbered by kept record), the line "
                             "of the kept record it duplicates (empty for kept ones) and the distance or score")
    _fields.add_option(parser, "the records", "all")
    parser.set_defaults(run=run)


def run(args: argparse.Namespace, warnings) -> int:
    similarity = args.cutoff is not None or args.scorer is not None
    if similarity and args.threshold is not None:
        raise UsageError("dedupe: --threshold (edit mode) and --cutoff/--scorer (similarity mode) exclude each other")
    table = read_table(args.file, column=args.field, fmt=args.input_format, encoding=args.encoding,
                       skip_bad=args.skip_bad)
    warnings.skipped(table)
    text_input = table.fields is None
    carry = _fields.Carry(table, args.fields, "all")
    processor = PROCESSORS[args.processor or ("default" if similarity else "none")]
    # Every record has a text here (no missing texts allowed).
    texts = cast("list[str]", table.texts)
    keys = [processor(text) for text in texts] if processor else texts

    values: Sequence[float | int | None]
    with Progress("dedupe", len(keys)) as progress:
        if similarity:
            measure = "score"
            owner, values = similarity_clusters(keys, args.scorer or "token_set_ratio",
                                                90.0 if args.cutoff is None else args.cutoff, progress)
        else:
            measure = "distance"
            owner, values = edit_clusters(keys, 1 if args.threshold is None else args.threshold, progress)

    base = ["line", "text"] if text_input else []
    columns = base + carry.columns
    if args.clusters:
        if not text_input:
            columns = ["line"] + [c for c in carry.columns if c != "line"]
        columns += CLUSTER_COLUMNS + [measure]
    cluster_of: dict[int, int] = {}
    sizes: dict[int, int] = {}
    with Output(args.output, args.format, columns) as out:
        for index, first in enumerate(owner):
            kept = first == index
            if kept:
                cluster_of[index] = len(cluster_of) + 1
            sizes[first] = sizes.get(first, 0) + 1
            if not (kept or args.clusters):
                continue
            row = carry.values(index)
            if "line" in base or args.clusters:
                row["line"] = table.lines[index]
            if text_input:
                row["text"] = texts[index]
            if args.clusters:
                row.update({"cluster": cluster_of[first], "duplicate_of": None if kept else table.lines[first],
                            measure: values[index]})
            out.write(row)
    groups = sum(1 for size in sizes.values() if size > 1)
    removed = len(owner) - len(cluster_of)
    warnings.lines.append(
        f"vantomir: dedupe: {len(owner)} {'record' if len(owner) == 1 else 'records'}, {len(cluster_of)} kept, {removed} "
        f"{'duplicate' if removed == 1 else 'duplicates'} in {groups} {'cluster' if groups == 1 else 'clusters'}")
    return 0
