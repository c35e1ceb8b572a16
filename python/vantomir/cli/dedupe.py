"""``vantomir dedupe``: near-duplicate removal with a BK-tree.

A record is dropped when an earlier kept record lies within the threshold
(Levenshtein distance over UTF-8 bytes); the kept records come out in input
order.
"""

from __future__ import annotations

import argparse

import vantomir

from ._io import Output, read_table
from ._progress import Progress
from .match import PROCESSORS, _non_negative

COLUMNS = ["line", "text"]
CHUNK = 2000


def add_parser(commands, parents) -> None:
    parser = commands.add_parser(
        "dedupe",
        parents=parents,
        help="remove near-duplicate records",
        description="Keep each record of FILE unless an earlier kept record is within THRESHOLD "
                    "edits (Levenshtein distance over the UTF-8 bytes: an accented letter counts as "
                    "two bytes). One output row per kept record: its line and its text, in input order.",
    )
    parser.add_argument("file", metavar="FILE", help="input file ('-' reads stdin)")
    parser.add_argument("-t", "--threshold", type=_non_negative, default=1, metavar="K",
                        help="largest distance that still counts as a duplicate (default: 1)")
    parser.add_argument("--field", metavar="NAME",
                        help="CSV column or JSON field holding the text (default: the only column, else 'text')")
    parser.add_argument("--processor", choices=tuple(PROCESSORS), default="none",
                        help="compare texts after this preprocessing; the original text is written "
                             "(default: none)")
    parser.set_defaults(run=run)


def run(args: argparse.Namespace, warnings) -> int:
    table = read_table(args.file, column=args.field, fmt=args.input_format, encoding=args.encoding,
                       skip_bad=args.skip_bad)
    warnings.skipped(table)
    processor = PROCESSORS[args.processor]
    keys = [processor(text) for text in table.texts] if processor else table.texts
    tree = vantomir.BKTree()
    with Output(args.output, args.format, COLUMNS) as out, Progress("dedupe", len(table)) as progress:
        for start in range(0, len(keys), CHUNK):
            chunk = keys[start:start + CHUNK]
            # The tree keeps what earlier chunks kept, so chunks decide as
            # one call over the whole list would.
            kept = tree.dedupe(chunk, args.threshold)
            # Kept texts come back in input order and are pairwise distinct;
            # a dropped record can never equal a later kept one, so the
            # first record with the next kept text is the kept record.
            position = 0
            for offset, key in enumerate(chunk):
                if position < len(kept) and key == kept[position]:
                    index = start + offset
                    out.write({"line": table.lines[index], "text": table.texts[index]})
                    position += 1
            progress.update(start + len(chunk))
    return 0
