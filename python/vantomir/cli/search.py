"""``vantomir search``: BM25 or hybrid search over a corpus.

The corpus is one file of records (text lines, CSV or JSON lines), or
several files or directories whose files are one document each. BM25 mode
ranks by one of the four BM25 variants. Hybrid mode fuses the BM25 ranking
with a fuzzy ranking of the candidates and, with embeddings, a dense
ranking (Reciprocal Rank Fusion); it also filters by the JSON filter
language over each record's metadata and sorts by metadata keys.

Metadata of a CSV corpus are typed by one rule: a value written as a JSON
number (an optional minus, digits without a leading zero, an optional
fraction and exponent) is a number; every other value, empty ones
included, stays text (so "007" and "1e999" stay text, "-2.5" is a number).
"""

from __future__ import annotations

import argparse
import gzip
import json
import math
import os
import re
import sys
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
FILE_COLUMNS = ["query_line", "query", "rank", "doc_file", "text", "score"]
JSON_NUMBER = re.compile(r"-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][-+]?[0-9]+)?")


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
    parser.add_argument("corpus", metavar="CORPUS", nargs="+",
                        help="corpus file (text lines, CSV or JSON lines: one document a record), or "
                             "several files or directories (one document a file; .gz files are "
                             "decompressed)")
    parser.add_argument("--recursive", action="store_true",
                        help="with a directory corpus, also read the files of its subdirectories")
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
    parser.add_argument("--fuzzy", choices=("0", "1", "2", "auto"), default="0",
                        help="also match terms this many edits from each query term (a swap of two "
                             "neighbouring letters is one edit); 'auto': none up to 2 letters, 1 up "
                             "to 5, 2 beyond (default: 0)")
    parser.add_argument("--stem", metavar="LANG",
                        help="reduce documents' and queries' terms to their Snowball stems in LANG "
                             "(english, french, german, spanish, russian, ...)")
    parser.add_argument("--stopwords", metavar="LANG",
                        help="drop the stop words of LANG (english, french, german, spanish, "
                             "italian, portuguese, dutch) from documents and queries")
    parser.add_argument("--no-text", action="store_true", help="leave the document text out of the hits")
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


def _typed(value: Any) -> Any:
    """A CSV value as metadata: a JSON number becomes a number."""
    if isinstance(value, str) and JSON_NUMBER.fullmatch(value):
        if value.lstrip("-").isdigit():
            return int(value)
        number = float(value)
        if math.isfinite(number):
            return number
    return value


def _metadata(table: Table, args: argparse.Namespace, csv_input: bool) -> list[str]:
    if table.fields is None:
        raise UsageError("--filter and --sort need metadata: give a CSV or JSON lines corpus")
    if args.metadata_fields is not None:
        wanted = [name.strip() for name in args.metadata_fields.split(",") if name.strip()]
    else:
        wanted = [c for c in table.columns if c not in (table.column, args.embedding_field)]
    typed = _typed if csv_input else (lambda value: value)
    return [json.dumps({k: typed(fields[k]) for k in wanted if k in fields}, ensure_ascii=False)
            for fields in table.fields]


def _has_path(record: Any, path: str) -> bool:
    for key in path.split("."):
        if not isinstance(record, dict) or key not in record:
            return False
        record = record[key]
    return True


def _read_files(paths: list[str], recursive: bool, encoding: str, skip_bad: bool,
                warnings) -> tuple[Table, list[str]]:
    """One document per file, from files and directories; the table and the
    file of each document."""
    files: list[str] = []
    for path in paths:
        if os.path.isdir(path):
            found = []
            for root, dirs, names in os.walk(path):
                dirs.sort()
                found += [os.path.join(root, name) for name in names]
                if not recursive:
                    dirs.clear()
            files += sorted(found)
        elif os.path.exists(path):
            files.append(path)
        else:
            raise CliError(f"{path}: no such file or directory")
    table = Table(paths[0] if len(paths) == 1 else "the corpus")
    read: list[str] = []
    for path in files:
        try:
            opener = gzip.open if path.endswith(".gz") else open
            with opener(path, "rb") as handle:
                text = handle.read().decode(encoding)
        except (OSError, EOFError, UnicodeDecodeError) as error:
            if not skip_bad:
                raise CliError(f"{path}: cannot read: {error} (--skip-bad skips such files)") from None
            table.skipped += 1
            continue
        if not text.strip():
            continue
        table.add(Record(1, text))
        read.append(path)
    warnings.skipped(table)
    if not len(table):
        raise CliError(f"{table.path}: no documents")
    return table, read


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
    file_corpus = len(args.corpus) > 1 or os.path.isdir(args.corpus[0])
    if file_corpus:
        for name, given in (("--field", args.field), ("--embedding-field", args.embedding_field),
                            ("--filter", args.filter), ("--sort", args.sort), ("--fields", args.fields)):
            if given:
                raise UsageError(f"{name} needs a CSV or JSON lines corpus; files and directories "
                                 "are read one document a file")
        corpus, files = _read_files(args.corpus, args.recursive, args.encoding, args.skip_bad, warnings)
    else:
        files = []
        if args.recursive:
            raise UsageError("--recursive applies to a directory corpus")
        corpus = read_table(args.corpus[0], column=args.field, vector_column=args.embedding_field, **common)
        warnings.skipped(corpus)
    if args.query is None and query_vector is not None:
        raise UsageError("--query-embedding goes with -q; a queries file carries its own embeddings")
    queries = read_queries(
        args, warnings, common, vector=query_vector,
        vector_column=args.embedding_field if args.query is None and _is_jsonl(args.queries, args) else None)

    csv_input = not file_corpus and _detect(args.corpus[0], args) in ("csv", "tsv")
    metadata = _metadata(corpus, args, csv_input) if (args.filter or sort_keys) else None
    if metadata is not None and sort_keys:
        records = [json.loads(m) for m in metadata]
        for path, _ in sort_keys:
            if not any(_has_path(r, path) for r in records):
                warnings.lines.append(f"vantomir: warning: --sort: no record has the attribute '{path}'")
    carry = _fields.Carry(corpus, args.fields, [], reserved=COLUMNS, prefix="doc")
    fuzziness: Any = "auto" if args.fuzzy == "auto" else int(args.fuzzy)
    analysis = {"stem": args.stem, "stopwords": args.stopwords}

    if mode == "bm25":
        search, admitted = _bm25_search(args, corpus.texts, metadata, fuzziness, analysis)
    else:
        search, admitted = _hybrid_search(args, corpus, metadata, sort_keys, fuzziness, analysis)
    if admitted == 0:
        print("vantomir: --filter keeps no document", file=sys.stderr)

    columns = list(FILE_COLUMNS if file_corpus else COLUMNS)
    if args.no_text:
        columns.remove("text")
    columns += carry.columns
    with Output(args.output, args.format, columns) as out, Progress("search", len(queries)) as progress:
        for query in queries:
            hits = search(query)
            if not hits and admitted != 0:
                print(f"vantomir: query {query.line}: no document matches", file=sys.stderr)
            for rank, (doc, score) in enumerate(hits, 1):
                row = {"query_line": query.line, "query": query.text, "rank": rank, "score": score}
                if file_corpus:
                    row["doc_file"] = files[doc]
                else:
                    row["doc_line"] = corpus.lines[doc]
                if not args.no_text:
                    row["text"] = corpus.texts[doc]
                row.update(carry.values(doc))
                out.write(row)
            progress.advance()
    return 0


def _detect(path: str, args: argparse.Namespace) -> str:
    from ._io import detect_format

    return detect_format(path, args.input_format)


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


def _language_error(error: ValueError) -> UsageError:
    text = str(error)
    for option in ("stem", "stopwords"):
        prefix = f"argument '{option}': "
        if text.startswith(prefix):
            return UsageError(f"--{option}: {text[len(prefix):]}")
    return UsageError(text)


def _bm25_search(args: argparse.Namespace, texts: list[str | None], metadata: Any, fuzziness: Any,
                 analysis: dict[str, Any]) -> Any:
    cls = CLASSES[args.algorithm]
    options: dict[str, Any] = {"k1": args.k1, "b": args.b, "normalize": args.normalize, **analysis}
    if args.delta is not None:
        if args.algorithm not in ("bm25l", "bm25+"):
            raise UsageError("--delta applies to --algorithm bm25l and bm25+")
        options["delta"] = args.delta
    try:
        index = cls(texts, **options)
    except ValueError as error:
        raise _language_error(error) from None
    mask = _filter_mask(metadata, args.filter, args.corpus[0]) if args.filter else None
    n = min(args.limit, len(texts))

    def search(query: Record):
        return index.get_top_n_ids(cast(str, query.text), n, allowed=mask, fuzziness=fuzziness)

    return search, (None if mask is None else sum(mask))


def _hybrid_search(args, corpus: Table, metadata, sort_keys, fuzziness: Any, analysis: dict[str, Any]):
    vectors = corpus.vectors if args.embedding_field else None
    try:
        # Corpus records always have a text here (no missing texts allowed).
        texts = cast("list[str]", corpus.texts)
        index = vantomir.HybridSearchIndex(texts, cast(Any, vectors), args.k1, args.b, args.algorithm,
                                           args.delta, **analysis)
    except ValueError as error:
        if str(error).startswith("argument '"):
            raise _language_error(error) from None
        raise CliError(f"{corpus.path}: {error}") from None
    admitted = None
    if metadata is not None:
        _set_metadata(index, metadata, corpus.path)
        if args.filter:
            admitted = sum(_check_filter(index, args.filter))
    n = min(args.limit, len(corpus))

    def search(query: Record):
        try:
            return index.search_ids(
                cast(str, query.text), query.vector, n, args.rrf_k, args.candidates,
                filter_json=args.filter, sort_keys=sort_keys, fuzziness=fuzziness)
        except ValueError as error:
            raise CliError(f"query {query.line}: {error}") from None

    return search, admitted
