"""``vantomir search``: BM25 or hybrid search over a corpus file.

BM25 mode ranks by one of the four BM25 variants. Hybrid mode fuses the
BM25 ranking with a fuzzy ranking of the candidates and, with embeddings, a
dense ranking (Reciprocal Rank Fusion); it also filters by the JSON filter
language over each record's metadata and sorts by metadata keys.
"""

from __future__ import annotations

import argparse
import json
from typing import Any, cast

import vantomir

from . import _fields
from ._io import CliError, Output, Record, Table, UsageError, read_queries, read_table
from ._progress import Progress
from ._options import count, fraction, non_negative as _non_negative, non_negative_float

CLASSES = {
    "bm25": vantomir.BM25Index,
    "bm25l": vantomir.BM25L,
    "bm25+": vantomir.BM25Plus,
    "bm25t": vantomir.BM25T,
}
COLUMNS = ["query_line", "query", "rank", "doc_line", "text", "score"]


def add_parser(commands, parents) -> None:
    parser = commands.add_parser(
        "search",
        parents=parents,
        help="BM25 or hybrid search over a corpus",
        description="Rank the records of CORPUS for every query. One output row per hit: the "
                    "query's line (or its position among the -q options), the query, the rank, the "
                    "document's line, its text and its score (a BM25 score in bm25 mode, a fused "
                    "Reciprocal Rank Fusion score in hybrid mode).",
    )
    parser.add_argument("corpus", metavar="CORPUS", help="corpus file: text lines, CSV or JSON lines")
    source = parser.add_mutually_exclusive_group(required=True)
    source.add_argument("-q", "--query", action="append", metavar="TEXT", help="a query (repeatable)")
    source.add_argument("--queries", metavar="FILE", help="file of queries, one record each")
    parser.add_argument("--field", metavar="NAME",
                        help="CSV column or JSON field holding the document text "
                             "(default: the only column, else 'text')")
    parser.add_argument("--queries-field", metavar="NAME", help="the same for the queries file")
    parser.add_argument("--mode", choices=("bm25", "hybrid"),
                        help="bm25 ranks by BM25 alone; hybrid fuses BM25, fuzzy and dense rankings "
                             "(default: hybrid when --sort or --embedding-field is given, else bm25)")
    parser.add_argument("--algorithm", choices=tuple(CLASSES), default="bm25",
                        help="BM25 variant: Okapi, BM25L, BM25+ or BM25T (default: bm25)")
    parser.add_argument("-n", "--limit", type=_non_negative, default=10, metavar="N",
                        help="at most N hits per query (default: 10)")
    parser.add_argument("--k1", type=non_negative_float, default=1.5, help="BM25 term-frequency saturation (default: 1.5)")
    parser.add_argument("-b", type=fraction, default=0.75, help="BM25 length normalisation (default: 0.75)")
    parser.add_argument("--delta", type=non_negative_float,
                        help="BM25L/BM25+ additive constant (default: 0.5 for bm25l, 1.0 for bm25+)")
    parser.add_argument("--normalize", action="store_true",
                        help="bm25 mode: multilingual word segmentation and normalisation of the terms")
    parser.add_argument("--filter", metavar="JSON",
                        help="keep only documents whose metadata satisfy this filter expression, "
                             "e.g. '{\"type\": \"comparison\", \"attribute\": \"lang\", \"op\": \"=\", \"value\": \"en\"}'")
    parser.add_argument("--sort", action="append", metavar="PATH[:desc]",
                        help="hybrid mode: order the hits by this metadata attribute (repeatable; "
                             "':desc' for descending, ':asc' is the default)")
    parser.add_argument("--metadata-fields", metavar="A,B,...",
                        help="fields of each record that form its metadata (default: every field "
                             "except the text and the embedding)")
    parser.add_argument("--embedding-field", metavar="NAME",
                        help="JSON field holding each document's embedding (a list of numbers); "
                             "a JSON lines queries file has its query embeddings in the same field")
    parser.add_argument("--query-embedding", metavar="JSON",
                        help="embedding for the -q queries, as a JSON list of numbers")
    parser.add_argument("--rrf-k", type=count, default=60, metavar="K",
                        help="hybrid mode: Reciprocal Rank Fusion constant (default: 60)")
    parser.add_argument("--candidates", type=count, default=100, metavar="N",
                        help="hybrid mode: BM25 candidates re-ranked by the fuzzy and dense rankings (default: 100)")
    _fields.add_option(parser, "the document's record", "none")
    parser.set_defaults(run=run)


def _sort_keys(options: list[str] | None) -> list[tuple[str, bool]] | None:
    if not options:
        return None
    keys = []
    for option in options:
        path, _, direction = option.rpartition(":")
        if not path or direction not in ("asc", "desc"):
            path, direction = option, "asc"
        keys.append((path, direction == "desc"))
    return keys


def _vector(text: str, option: str) -> list[float]:
    try:
        value = json.loads(text)
    except json.JSONDecodeError as error:
        raise UsageError(f"{option}: invalid JSON: {error.msg}") from None
    if not (isinstance(value, list) and all(isinstance(x, (int, float)) and not isinstance(x, bool) for x in value)):
        raise UsageError(f"{option}: expected a JSON list of numbers")
    return [float(x) for x in value]


def _metadata(table: Table, args: argparse.Namespace) -> list[str]:
    if table.fields is None:
        raise UsageError("--filter and --sort need metadata: give a CSV or JSON lines corpus")
    if args.metadata_fields is not None:
        wanted = [name.strip() for name in args.metadata_fields.split(",") if name.strip()]
    else:
        wanted = [c for c in table.columns if c not in (table.column, args.embedding_field)]
    return [json.dumps({k: fields[k] for k in wanted if k in fields}, ensure_ascii=False)
            for fields in table.fields]


def run(args: argparse.Namespace, warnings) -> int:
    mode = args.mode or ("hybrid" if args.sort or args.embedding_field else "bm25")
    if mode == "bm25":
        for name, given in (("--sort", args.sort), ("--embedding-field", args.embedding_field),
                            ("--query-embedding", args.query_embedding)):
            if given:
                raise UsageError(f"{name} works in hybrid mode (--mode hybrid)")
    elif args.normalize:
        raise UsageError("--normalize works in bm25 mode; hybrid mode always uses plain terms")
    sort_keys = _sort_keys(args.sort)
    query_vector = _vector(args.query_embedding, "--query-embedding") if args.query_embedding else None
    if query_vector is not None and not args.embedding_field:
        raise UsageError("--query-embedding needs --embedding-field for the corpus embeddings")

    common = dict(fmt=args.input_format, encoding=args.encoding, skip_bad=args.skip_bad)
    corpus = read_table(args.corpus, column=args.field, vector_column=args.embedding_field, **common)
    warnings.skipped(corpus)
    if args.query is None and query_vector is not None:
        raise UsageError("--query-embedding goes with -q; a queries file carries its own embeddings")
    queries = read_queries(
        args, warnings, common, vector=query_vector,
        vector_column=args.embedding_field if args.query is None and _is_jsonl(args.queries, args) else None)

    texts = corpus.texts
    # A hit names its text; the line of the last record with that text is
    # the one reported (equal texts are indistinguishable to the index).
    lines = dict(zip(corpus.texts, corpus.lines))
    record_of = {text: i for i, text in enumerate(corpus.texts)}
    carry = _fields.Carry(corpus, args.fields, [], reserved=COLUMNS, prefix="doc")
    metadata = _metadata(corpus, args) if (args.filter or sort_keys) else None

    if mode == "bm25":
        search = _bm25_search(args, texts, metadata)
    else:
        search = _hybrid_search(args, corpus, metadata, sort_keys)

    with Output(args.output, args.format, COLUMNS + carry.columns) as out, \
            Progress("search", len(queries)) as progress:
        for query in queries:
            for rank, (text, score) in enumerate(search(query), 1):
                out.write({"query_line": query.line, "query": query.text, "rank": rank,
                           "doc_line": lines[text], "text": text, "score": score,
                           **carry.values(record_of[text])})
            progress.advance()
    return 0


def _is_jsonl(path: str, args: argparse.Namespace) -> bool:
    from ._io import detect_format

    return detect_format(path, args.input_format) == "jsonl"


def _set_metadata(index, metadata: list[str], path: str) -> None:
    try:
        index.set_metadata_json(metadata)
    except ValueError as error:  # numbers JSON has no form for (NaN, Infinity)
        raise CliError(f"{path}: {error}") from None


def _check_filter(index, filter_json: str) -> list[bool]:
    try:
        return index.evaluate_filter_mask(filter_json)
    except ValueError as error:
        raise UsageError(f"--filter: {error}") from None


def _filter_mask(metadata: list[str], filter_json: str, path: str) -> list[bool]:
    # Only the hybrid index evaluates filters; one over empty documents
    # costs next to nothing beyond the metadata itself.
    holder = vantomir.HybridSearchIndex([""] * len(metadata))
    _set_metadata(holder, metadata, path)
    return _check_filter(holder, filter_json)


def _bm25_search(args: argparse.Namespace, texts: list[str | None], metadata: Any) -> Any:
    cls = CLASSES[args.algorithm]
    options: dict[str, Any] = {"k1": args.k1, "b": args.b, "normalize": args.normalize}
    if args.delta is not None:
        if args.algorithm not in ("bm25l", "bm25+"):
            raise UsageError("--delta applies to --algorithm bm25l and bm25+")
        options["delta"] = args.delta
    index = cls(texts, **options)
    mask = _filter_mask(metadata, args.filter, args.corpus) if args.filter else None
    n = min(args.limit, len(texts))

    def search(query: Record):
        if mask is None:
            return index.get_top_n(query.text, n)
        return index.get_top_n_filtered(query.text, n, mask)

    return search


def _hybrid_search(args, corpus: Table, metadata, sort_keys):
    vectors = corpus.vectors if args.embedding_field else None
    try:
        # Corpus records always have a text here (no missing texts allowed).
        texts = cast("list[str]", corpus.texts)
        index = vantomir.HybridSearchIndex(texts, cast(Any, vectors), args.k1, args.b, args.algorithm, args.delta)
    except ValueError as error:
        raise CliError(f"{corpus.path}: {error}") from None
    if metadata is not None:
        _set_metadata(index, metadata, corpus.path)
        if args.filter:
            _check_filter(index, args.filter)
    n = min(args.limit, len(corpus))

    def search(query: Record):
        try:
            return index.search_filtered_sorted(
                cast(str, query.text), query.vector, n, args.rrf_k, args.candidates,
                filter_json=args.filter, sort_keys=sort_keys)
        except ValueError as error:
            raise CliError(f"query {query.line}: {error}") from None

    return search
