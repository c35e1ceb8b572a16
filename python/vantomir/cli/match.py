"""``vantomir match``: the best choices for every query, by a fuzzy ratio."""

from __future__ import annotations

import argparse
from typing import cast

import vantomir

from . import _fields
from ._clusters import sorted_words
from ._io import Output, read_queries, read_table
from ._options import non_negative as _non_negative, score as _score
from ._progress import Progress

SCORERS = (
    "wratio",
    "qratio",
    "ratio",
    "partial_ratio",
    "token_sort_ratio",
    "token_set_ratio",
    "token_ratio",
    "partial_token_sort_ratio",
    "partial_token_set_ratio",
    "partial_token_ratio",
)
PROCESSORS = {"default": vantomir.default_process, "none": None}
# Scorers that are another scorer of the texts with their words sorted: the
# words of every choice are then sorted once, not once per query.
SORTED_WORDS = {"token_sort_ratio": "ratio", "partial_token_sort_ratio": "partial_ratio"}
COLUMNS = ["query_line", "query", "rank", "choice_line", "choice", "score"]


def add_parser(commands, parents) -> None:
    parser = commands.add_parser(
        "match",
        parents=parents,
        help="match queries against choices by a fuzzy ratio",
        description="For every query, the best-scoring choices from CHOICES, best first. "
                    "One output row per match: the query's line (or its position among the -q "
                    "options), the query, the rank, the choice's line, the choice and the score (0-100), "
                    "then the fields of the choice's record (CSV and JSON lines choices).",
    )
    parser.add_argument("choices", metavar="CHOICES", help="file of choices ('-' reads stdin)")
    source = parser.add_mutually_exclusive_group(required=True)
    source.add_argument("-q", "--query", action="append", metavar="TEXT", help="a query (repeatable)")
    source.add_argument("--queries", metavar="FILE", help="file of queries, one record each")
    parser.add_argument("--field", metavar="NAME",
                        help="CSV column or JSON field of CHOICES holding the text "
                             "(default: the only column, else 'text')")
    parser.add_argument("--queries-field", metavar="NAME", help="the same for the queries file")
    parser.add_argument("--scorer", choices=SCORERS, default="wratio", help="fuzzy ratio (default: wratio)")
    parser.add_argument("--processor", choices=tuple(PROCESSORS), default="default",
                        help="preprocessing of queries and choices before scoring: 'default' lower-cases, "
                             "trims and turns non-alphanumerics into spaces; 'none' scores the raw text "
                             "(default: default)")
    parser.add_argument("-n", "--limit", type=_non_negative, default=5, metavar="N",
                        help="at most N matches per query; 0 for all (default: 5)")
    parser.add_argument("--cutoff", type=_score, metavar="SCORE",
                        help="only matches scoring at least SCORE (0-100)")
    _fields.add_option(parser, "the choice's record", "all but the text, which is the choice column")
    parser.set_defaults(run=run)


def run(args: argparse.Namespace, warnings) -> int:
    common = dict(fmt=args.input_format, encoding=args.encoding, skip_bad=args.skip_bad)
    queries = read_queries(args, warnings, common)
    choices = read_table(args.choices, column=args.field, **common)
    warnings.skipped(choices)

    processor = PROCESSORS[args.processor]
    # Choices and queries always have a text here (no missing texts allowed).
    texts = cast("list[str]", choices.texts)
    # The processor runs once per choice here, not once per query and
    # choice as it would inside every extract call.
    scored = [processor(t) for t in texts] if processor else texts
    scorer = SORTED_WORDS.get(args.scorer, args.scorer)

    def prepared(text: str) -> str:
        text = processor(text) if processor else text
        return sorted_words(text) if scorer != args.scorer else text

    if scorer != args.scorer:
        scored = [sorted_words(t) for t in scored]
    # No query can have more matches than there are choices; the bound
    # also keeps an absurd --limit inside the library's integer range.
    limit = min(args.limit, len(texts)) if args.limit else None
    carry = _fields.Carry(choices, args.fields, _fields.without(choices.columns, choices.column),
                          reserved=COLUMNS, prefix="choice")
    with Output(args.output, args.format, COLUMNS + carry.columns) as out, \
            Progress("match", len(queries)) as progress:
        for query in queries:
            found = vantomir.extract(prepared(cast(str, query.text)), scored, scorer, None, limit=limit,
                                     score_cutoff=args.cutoff)
            for rank, (_, score, index) in enumerate(found, 1):
                row = {"query_line": query.line, "query": query.text, "rank": rank,
                       "choice_line": choices.lines[index], "choice": texts[index], "score": score}
                row.update(carry.values(index))
                out.write(row)
            progress.advance()
    return 0
