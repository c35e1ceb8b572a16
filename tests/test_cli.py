"""The command line: every subcommand against the library call on the same
data, every input format, bad input and its exit codes, --skip-bad counts,
output files that appear whole or not at all, and the progress bar.

Most cases call ``vantomir.cli.main`` in-process; exit codes, tracebacks,
stdin and closed pipes go through ``python -m vantomir``."""

import csv
import io
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile

import pytest
from hypothesis import given
from hypothesis import strategies as st

import vantomir
import vantomir.join
from measure_oracles import utf8_distance
from vantomir import cli
from vantomir.cli import _progress, dedupe as dedupe_command

# --- helpers ----------------------------------------------------------------------


def write_input(folder, name, fmt, texts, field="text", extra=None):
    """Writes ``texts`` as a text, CSV, TSV or JSON lines file; returns the
    path and the line on which each record starts."""
    path = os.path.join(folder, f"{name}.{ {'text': 'txt'}.get(fmt, fmt) }")
    extra = extra or [{} for _ in texts]
    lines = []
    if fmt == "text":
        with open(path, "w", encoding="utf-8") as fh:
            for i, text in enumerate(texts):
                fh.write(text + "\n")
                lines.append(i + 1)
    elif fmt == "jsonl":
        with open(path, "w", encoding="utf-8") as fh:
            for i, (text, more) in enumerate(zip(texts, extra)):
                fh.write(json.dumps({field: text, **more}, ensure_ascii=False) + "\n")
                lines.append(i + 1)
    else:
        columns = [field, *extra[0]] if extra else [field]
        buffer = io.StringIO()
        writer = csv.writer(buffer, delimiter="\t" if fmt == "tsv" else ",", lineterminator="\n")
        writer.writerow(columns)
        line = 2
        for text, more in zip(texts, extra):
            lines.append(line)
            writer.writerow([text, *(more[c] for c in columns[1:])])
            line = buffer.getvalue().count("\n") + 1
        with open(path, "w", encoding="utf-8", newline="") as fh:
            fh.write(buffer.getvalue())
    return path, lines


def run(argv, capsys):
    status = cli.main([str(a) for a in argv])
    captured = capsys.readouterr()
    return status, captured.out, captured.err


def rows_of(text, fmt):
    if fmt == "csv":
        return list(csv.DictReader(io.StringIO(text)))
    return [json.loads(line) for line in text.splitlines()]


def number(value):
    return None if value in ("", None) else float(value)


def integer(value):
    return int(value)


def cli_process(*args, stdin=None):
    return subprocess.run([sys.executable, "-m", "vantomir", *map(str, args)], input=stdin,
                          capture_output=True, text=True, env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})


CHOICES = ["New York", "new york mets", "Newark", "York", "Boston Red Sox", "boston", "Café Münster",
           "cafe munster", "los angeles", "Los Angeles Dodgers", "san jose", "San José"]
QUERIES = ["new york", "Cafe Munster", "angeles", "zzz"]


# --- match ------------------------------------------------------------------------


@pytest.mark.parametrize("in_fmt", ["text", "csv", "tsv", "jsonl"])
@pytest.mark.parametrize("out_fmt", ["csv", "jsonl"])
@pytest.mark.parametrize(
    "scorer, processor, limit, cutoff",
    [("wratio", "default", 5, None), ("ratio", "none", 3, 50.0), ("token_set_ratio", "default", 0, 40.0),
     ("partial_ratio", "none", 1, None)],
)
def test_match_equals_extract(tmp_path, capsys, in_fmt, out_fmt, scorer, processor, limit, cutoff):
    choices, lines = write_input(tmp_path, "choices", in_fmt, CHOICES)
    queries, query_lines = write_input(tmp_path, "queries", "jsonl", QUERIES, field="q")
    argv = ["match", choices, "--queries", queries, "--queries-field", "q", "--scorer", scorer,
            "--processor", processor, "-n", limit, "--format", out_fmt]
    if cutoff is not None:
        argv += ["--cutoff", cutoff]
    status, out, err = run(argv, capsys)
    assert (status, err) == (0, "")
    rows = rows_of(out, out_fmt)
    got = [(r["query"], integer(r["query_line"]), integer(r["rank"]), r["choice"], integer(r["choice_line"]),
            number(r["score"])) for r in rows]
    expected = []
    for q, q_line in zip(QUERIES, query_lines):
        found = vantomir.extract(q, CHOICES, scorer, None, processor=cli.match.PROCESSORS[processor],
                                 limit=limit or None, score_cutoff=cutoff)
        expected += [(q, q_line, rank, c, lines[i], s) for rank, (c, s, i) in enumerate(found, 1)]
    assert got == expected


def test_match_inline_queries_number_their_position(tmp_path, capsys):
    choices, lines = write_input(tmp_path, "choices", "text", CHOICES)
    status, out, _ = run(["match", choices, "-q", "boston", "-q", "san jose", "-n", 1, "--processor", "none"], capsys)
    assert status == 0
    rows = rows_of(out, "csv")
    assert [(r["query_line"], r["query"]) for r in rows] == [("1", "boston"), ("2", "san jose")]
    for row in rows:
        choice, score, index = vantomir.extract_one(row["query"], CHOICES, "wratio", None)
        assert (row["choice"], float(row["score"]), int(row["choice_line"])) == (choice, score, lines[index])


texts = st.text(st.characters(blacklist_categories=("Cs",)), max_size=12)


@given(st.lists(texts, min_size=1, max_size=30), st.lists(texts, min_size=1, max_size=3),
       st.sampled_from(cli.match.SCORERS), st.sampled_from(["default", "none"]), st.integers(0, 4),
       st.none() | st.floats(0, 100))
def test_match_property(choices, queries, scorer, processor, limit, cutoff):
    with tempfile.TemporaryDirectory() as folder:
        path, _ = write_input(folder, "c", "jsonl", choices)
        qpath, _ = write_input(folder, "q", "jsonl", queries)
        target = os.path.join(folder, "out.jsonl")
        argv = ["match", path, "--queries", qpath, "--scorer", scorer, "--processor", processor,
                "-n", str(limit), "--format", "jsonl", "-o", target]
        if cutoff is not None:
            argv += ["--cutoff", repr(cutoff)]
        assert cli.main(argv) == 0
        with open(target, encoding="utf-8") as fh:
            rows = [json.loads(line) for line in fh]
    got = sorted((r["query_line"], -r["score"], r["choice_line"]) for r in rows)
    expected = []
    for line, q in enumerate(queries, 1):
        found = vantomir.extract(q, choices, scorer, None, processor=cli.match.PROCESSORS[processor],
                                 limit=None, score_cutoff=cutoff)
        found.sort(key=lambda x: (-x[1], x[2]))
        expected += [(line, -s, i + 1) for _, s, i in found[: limit or None]]
    # equal scores at the limit may be cut differently: compare scores there
    assert [(a, b) for a, b, _ in got] == [(a, b) for a, b, _ in sorted(expected)]
    assert {c for *_, c in got} <= {i + 1 for i in range(len(choices))}


# --- dedupe -----------------------------------------------------------------------


def brute_dedupe(keys, threshold):
    kept = []
    for i, key in enumerate(keys):
        if all(utf8_distance(keys[j], key) > threshold for j in kept):
            kept.append(i)
    return kept


@given(st.lists(st.text(alphabet="abé A-", max_size=5), min_size=1, max_size=25), st.integers(0, 3),
       st.sampled_from(["default", "none"]), st.integers(1, 4))
def test_dedupe_property(items, threshold, processor, chunk):
    items = [t for t in items if t.strip()] or ["a"]
    with tempfile.TemporaryDirectory() as folder:
        path, lines = write_input(folder, "words", "jsonl", items)
        target = os.path.join(folder, "kept.csv")
        old, dedupe_command.CHUNK = dedupe_command.CHUNK, chunk
        try:
            status = cli.main(["dedupe", path, "-t", str(threshold), "--processor", processor, "-o", target])
        finally:
            dedupe_command.CHUNK = old
        assert status == 0
        with open(target, encoding="utf-8", newline="") as fh:
            rows = list(csv.DictReader(fh))
    keys = [cli.match.PROCESSORS[processor](t) for t in items] if processor == "default" else items
    expected = brute_dedupe(keys, threshold)
    assert [(int(r["line"]), r["text"]) for r in rows] == [(lines[i], items[i]) for i in expected]


@pytest.mark.parametrize("in_fmt", ["text", "csv", "jsonl"])
def test_dedupe_each_format_equals_bktree(tmp_path, capsys, in_fmt):
    words = ["apple", "appel", "banana", "bananas", "apple", "cherry", "chery", "Cherry"]
    path, lines = write_input(tmp_path, "words", in_fmt, words)
    status, out, _ = run(["dedupe", path, "--threshold", 1, "--format", "jsonl"], capsys)
    assert status == 0
    kept = vantomir.BKTree().dedupe(words, 1)
    rows = rows_of(out, "jsonl")
    assert [r["text"] for r in rows] == kept
    assert [r["line"] for r in rows] == [lines[words.index(k)] for k in kept]


def test_input_format_overrides_the_extension(tmp_path, capsys):
    path, lines = write_input(tmp_path, "words", "jsonl", ["a,b", "a,c", "zz"], field="w")
    renamed = tmp_path / "words.dat"
    os.rename(path, renamed)
    status, out, _ = run(["dedupe", renamed, "--input-format", "jsonl", "--field", "w"], capsys)
    assert status == 0
    assert [r["text"] for r in rows_of(out, "csv")] == vantomir.BKTree().dedupe(["a,b", "a,c", "zz"], 1)
    status, out, _ = run(["dedupe", renamed, "-t", "0"], capsys)  # by its extension: plain text
    assert [r["text"] for r in rows_of(out, "csv")] == [json.dumps({"w": w}) for w in ["a,b", "a,c", "zz"]]


# --- search -----------------------------------------------------------------------

DOCS = ["the quick brown fox", "a lazy dog sleeps", "quick dogs and quick cats", "foxes are quick",
        "nothing to see here", "the dog and the fox", "brown bread"]
META = [{"lang": "en", "year": 2001}, {"lang": "de", "year": 1999}, {"lang": "en", "year": 2010},
        {"lang": "fr"}, {"lang": "en", "year": 2005}, {"lang": "en", "year": 1990}, {"lang": "de", "year": 2020}]
BM25 = {"bm25": vantomir.BM25Index, "bm25l": vantomir.BM25L, "bm25+": vantomir.BM25Plus, "bm25t": vantomir.BM25T}
EN = '{"type": "comparison", "attribute": "lang", "op": "=", "value": "en"}'


@pytest.mark.parametrize("algorithm", list(BM25))
@pytest.mark.parametrize("in_fmt, use_filter", [("text", False), ("csv", True), ("jsonl", True), ("jsonl", False)])
def test_search_bm25_equals_index(tmp_path, capsys, algorithm, in_fmt, use_filter):
    extra = [{"lang": m["lang"], "year": str(m.get("year", ""))} for m in META] if in_fmt == "csv" else META
    path, lines = write_input(tmp_path, "docs", in_fmt, DOCS, extra=None if in_fmt == "text" else extra)
    argv = ["search", path, "-q", "quick fox", "-q", "dog", "--algorithm", algorithm, "-n", 3, "--k1", 1.2]
    if use_filter:
        argv += ["--filter", EN]
    status, out, _ = run(argv, capsys)
    assert status == 0
    index = BM25[algorithm](DOCS, k1=1.2)
    mask = [m["lang"] == "en" for m in META]
    expected = []
    for line, q in enumerate(["quick fox", "dog"], 1):
        hits = index.get_top_n_filtered(q, 3, mask) if use_filter else index.get_top_n(q, 3)
        expected += [(line, rank, lines[DOCS.index(t)], t, s) for rank, (t, s) in enumerate(hits, 1)]
    got = [(int(r["query_line"]), int(r["rank"]), int(r["doc_line"]), r["text"], float(r["score"]))
           for r in rows_of(out, "csv")]
    assert got == expected
    assert got  # the data has hits for both queries


def test_search_hybrid_with_embeddings_filter_and_sort(tmp_path, capsys):
    vectors = [[1.0, 0.0], [0.0, 1.0], [0.7, 0.7], [1.0, 0.1], [0.2, 0.9], [0.5, 0.5], [0.9, 0.3]]
    extra = [{**m, "vec": v} for m, v in zip(META, vectors)]
    path, lines = write_input(tmp_path, "docs", "jsonl", DOCS, extra=extra)
    queries, _ = write_input(tmp_path, "queries", "jsonl", ["quick", "dog fox"],
                             extra=[{"vec": [1.0, 0.0]}, {"vec": [0.0, 1.0]}])
    argv = ["search", path, "--queries", queries, "--embedding-field", "vec", "--algorithm", "bm25l",
            "--filter", '{"type": "exists", "attribute": "year"}', "--sort", "year:desc", "-n", 3,
            "--format", "jsonl", "--metadata-fields", "lang,year"]
    status, out, _ = run(argv, capsys)
    assert status == 0
    index = vantomir.HybridSearchIndex(DOCS, vectors, algorithm="bm25l")
    index.set_metadata_json([json.dumps(m) for m in META])
    expected = []
    for line, (q, v) in enumerate([("quick", [1.0, 0.0]), ("dog fox", [0.0, 1.0])], 1):
        hits = index.search_filtered_sorted(q, v, 3, filter_json='{"type": "exists", "attribute": "year"}',
                                            sort_keys=[("year", True)])
        expected += [(line, lines[DOCS.index(t)], s) for t, s in hits]
    got = [(r["query_line"], r["doc_line"], r["score"]) for r in rows_of(out, "jsonl")]
    assert got == expected and len(got) == 5


def test_search_hybrid_inline_query_embedding(tmp_path, capsys):
    vectors = [[float(i), 1.0] for i in range(len(DOCS))]
    path, lines = write_input(tmp_path, "docs", "jsonl", DOCS, extra=[{"e": v} for v in vectors])
    status, out, _ = run(["search", path, "-q", "brown", "--embedding-field", "e", "--query-embedding", "[1, 0]",
                          "-n", 4, "--rrf-k", 10, "--candidates", 2], capsys)
    assert status == 0
    hits = vantomir.HybridSearchIndex(DOCS, vectors).search("brown", [1.0, 0.0], 4, 10, 2)
    assert [(int(r["doc_line"]), float(r["score"])) for r in rows_of(out, "csv")] == \
        [(lines[DOCS.index(t)], s) for t, s in hits]


# --- join -------------------------------------------------------------------------

PEOPLE = ["John Smith", "Jane Doe", "Peter Parker", "Mary Jane Watson"]
OTHERS = ["Jon Smith", "Jane Do", None, "Peter Parkr", "M. J. Watson"]
THIRD = ["Smith John", "Parker, Peter"]


@pytest.mark.parametrize("out_fmt", ["csv", "jsonl"])
@pytest.mark.parametrize(
    "options, joiner_kwargs, join_kwargs",
    [([], {}, {}),
     (["--scorer", "token_set_ratio", "--no-process", "--word-weight", 0, "-n", 2, "--cutoff", 60],
      {"scorer": "token_set_ratio", "processor": None, "word_weight": 0.0}, {"n": 2, "score_cutoff": 60.0}),
     (["--rank-fusion", "--sparse-weight", 0, "-n", 2], {"scorer": None, "sparse_weight": 0.0}, {"n": 2}),
     (["--rank-fusion", "--bm25-variant", "BM25T", "--cutoff", 0.01, "--rrf-k", 5],
      {"scorer": None, "bm25_variant": "BM25T", "rrf_k": 5}, {"score_cutoff": 0.01})],
)
def test_join_equals_multijoiner(tmp_path, capsys, out_fmt, options, joiner_kwargs, join_kwargs):
    a, a_lines = write_input(tmp_path, "people", "csv", PEOPLE, field="name",
                             extra=[{"id": str(i)} for i in range(len(PEOPLE))])
    b, b_lines = write_input(tmp_path, "others", "jsonl", OTHERS, field="full")
    c, c_lines = write_input(tmp_path, "third", "tsv", THIRD, field="who")
    status, out, _ = run(["join", a, b, c, "--on", "name", "--on", "full", "--on", "who", "--format", out_fmt,
                          *options], capsys)
    assert status == 0
    joiner = vantomir.join.MultiJoiner(dense_weight=0.0, **joiner_kwargs)
    for name, texts in (("people", PEOPLE), ("others", OTHERS), ("third", THIRD)):
        joiner.add_array(name, texts)
    lines = {"people": a_lines, "others": b_lines, "third": c_lines}
    expected = [(r["src_array"], lines[r["src_array"]][r["src_idx"]], r["src_text"], r["tgt_array"],
                 None if r["tgt_idx"] is None else lines[r["tgt_array"]][r["tgt_idx"]], r["tgt_text"],
                 r["score"], r["text_score"], r["sparse_score"])
                for r in joiner.join(**join_kwargs)]
    rows = rows_of(out, out_fmt)
    text = (lambda v: v or None) if out_fmt == "csv" else (lambda v: v)
    line = lambda v: None if v in ("", None) else int(v)  # noqa: E731
    got = [(r["src_array"], int(r["src_line"]), text(r["src_text"]), r["tgt_array"], line(r["tgt_line"]),
            text(r["tgt_text"]), number(r["score"]), number(r["text_score"]), number(r["sparse_score"]))
           for r in rows]
    assert sorted(got, key=repr) == sorted(expected, key=repr)
    # the records themselves travel with the rows
    first = rows[0]
    record = first["src.id"] if out_fmt == "csv" else first["src_record"]["id"]
    assert first["src_array"] == "people" and record == str(PEOPLE.index(first["src_text"]))


def test_join_source_restricts_pairs_and_names_rename(tmp_path, capsys):
    a, _ = write_input(tmp_path, "people", "csv", PEOPLE, field="name")
    b, _ = write_input(tmp_path, "others", "jsonl", OTHERS, field="name")
    status, out, _ = run(["join", a, b, "--on", "name", "--names", "left,right", "--source", "right"], capsys)
    assert status == 0
    rows = rows_of(out, "csv")
    assert {(r["src_array"], r["tgt_array"]) for r in rows} == {("right", "left")}
    assert len(rows) == len(OTHERS)


@pytest.mark.parametrize("command", ["match", "search", "join"])
def test_a_limit_beyond_the_data_gives_everything(tmp_path, capsys, command):
    path, _ = write_input(tmp_path, "docs", "csv", DOCS)
    other, _ = write_input(tmp_path, "more", "csv", DOCS[:3])
    huge = str(10**30)
    argv = {"match": ["match", path, "-q", "quick dog", "-n", huge],
            "search": ["search", path, "-q", "quick dog", "-n", huge, "--mode", "hybrid"],
            "join": ["join", path, other, "--on", "text", "-n", huge]}[command]
    status, out, err = run(argv, capsys)
    assert (status, err) == (0, "")
    expected = {"match": lambda: vantomir.extract("quick dog", DOCS, "wratio", None, vantomir.default_process,
                                                  limit=None),
                "search": lambda: vantomir.HybridSearchIndex(DOCS).search("quick dog", None, len(DOCS)),
                "join": lambda: _joined_everything()}[command]()
    assert len(rows_of(out, "csv")) == len(expected)


def _joined_everything():
    joiner = vantomir.join.MultiJoiner(dense_weight=0.0)
    joiner.add_array("docs", DOCS)
    joiner.add_array("more", DOCS[:3])
    return joiner.join(n=len(DOCS))


# --- bad input --------------------------------------------------------------------


def make(folder, name, content):
    path = os.path.join(folder, name)
    with open(path, "wb") as fh:
        fh.write(content)
    return path


BAD_CASES = [
    # (command builder, expected status, fragment of the message)
    (lambda d: ["match", os.path.join(d, "absent.txt"), "-q", "x"], 1, "absent.txt: no such file"),
    (lambda d: ["match", d, "-q", "x"], 1, "is a directory"),
    (lambda d: ["match", make(d, "latin.txt", b"ok\ncaf\xe9\n"), "-q", "x"], 1, "latin.txt:2: not valid utf-8"),
    (lambda d: ["dedupe", make(d, "bad.jsonl", b'{"text": "a"}\n{"text": \n')], 1, "bad.jsonl:2: invalid JSON"),
    (lambda d: ["dedupe", make(d, "list.jsonl", b'{"text": "a"}\n\n[1]\n')], 1, "list.jsonl:3: expected a JSON object"),
    (lambda d: ["dedupe", make(d, "nofield.jsonl", b'{"text": "a"}\n{"name": "b"}\n')], 1,
     "nofield.jsonl:2: field 'text' is missing"),
    (lambda d: ["dedupe", make(d, "obj.jsonl", b'{"text": {"a": 1}}\n')], 1, "field 'text' is an object"),
    (lambda d: ["dedupe", make(d, "ragged.csv", b"text,x\na,1\nb\n")], 1, "ragged.csv:3: expected 2 fields, found 1"),
    (lambda d: ["dedupe", make(d, "quote.csv", b'text\n"a\n')], 1, "quote.csv"),
    (lambda d: ["dedupe", make(d, "cols.csv", b"a,b\n1,2\n")], 2, "choose the column with --field"),
    (lambda d: ["dedupe", make(d, "cols.csv", b"a,b\n1,2\n"), "--field", "c"], 2, "no column 'c' (columns: a, b)"),
    (lambda d: ["dedupe", make(d, "empty.txt", b"")], 1, "empty.txt: no records"),
    (lambda d: ["dedupe", make(d, "blank.txt", b"\n  \n\n")], 1, "blank.txt: no records"),
    (lambda d: ["dedupe", make(d, "header.csv", b"text\n")], 1, "header.csv: no records"),
    (lambda d: ["dedupe", make(d, "w.txt", b"a\n"), "--field", "x"], 2, "--field applies to CSV"),
    (lambda d: ["dedupe", make(d, "w.txt", b"a\n"), "--encoding", "nope"], 2, "unknown encoding 'nope'"),
    (lambda d: ["dedupe", make(d, "w.txt", b"a\n"), "-t", "-1"], 2, "--threshold"),
    (lambda d: ["match", make(d, "w.txt", b"a\n"), "-q", "a", "--scorer", "WRatio"], 2, "--scorer"),
    (lambda d: ["match", make(d, "w.txt", b"a\n"), "-q", "a", "--cutoff", "101"], 2, "--cutoff"),
    (lambda d: ["match", make(d, "w.txt", b"a\n")], 2, "one of the arguments -q/--query --queries is required"),
    (lambda d: ["frobnicate"], 2, "invalid choice: 'frobnicate'"),
    (lambda d: ["search", make(d, "w.txt", b"a\n"), "-q", "a", "--filter", EN], 2, "need metadata"),
    (lambda d: ["search", make(d, "d.jsonl", b'{"text": "a", "k": 1}\n'), "-q", "a", "--filter", "{"], 2,
     "--filter: Failed to parse filter JSON"),
    (lambda d: ["search", make(d, "d.jsonl", b'{"text": "a"}\n'), "-q", "a", "--mode", "bm25", "--sort", "k"], 2,
     "--sort works in hybrid mode"),
    (lambda d: ["search", make(d, "d.jsonl", b'{"text": "a", "e": [1, 2]}\n'), "-q", "a", "--embedding-field", "e",
                "--query-embedding", "[1, 2, 3]"], 1, "query_embedding has 3 dims, expected 2"),
    (lambda d: ["search", make(d, "d.jsonl", b'{"text": "a", "e": [1]}\n{"text": "b", "e": [1, 2]}\n'), "-q", "a",
                "--embedding-field", "e"], 1, "d.jsonl:2: field 'e' has 2 numbers, expected 1"),
    (lambda d: ["search", make(d, "d.jsonl", b'{"text": "a"}\n'), "-q", "a", "--delta", "1"], 2, "--delta applies"),
    (lambda d: ["join", make(d, "a.csv", b"n\nx\n"), "--on", "n"], 2, "at least two files"),
    (lambda d: ["join", make(d, "a.csv", b"n\nx\n"), make(d, "b.txt", b"x\n"), "--on", "n"], 2,
     "join reads CSV or JSON lines"),
    (lambda d: ["join", make(d, "a.csv", b"n\nx\n"), make(d, "b.csv", b"m\ny\n"), "--on", "n"], 2,
     "b.csv: no column 'n'"),
    (lambda d: ["join", make(d, "a.csv", b"n\nx\n"), make(d, "b.csv", b"n\ny\n"), "--on", "n", "--source", "c"], 2,
     "--source: no array named 'c'"),
]


@pytest.mark.parametrize("build, status, fragment", BAD_CASES, ids=lambda x: x if isinstance(x, str) else None)
def test_bad_input_is_one_line_and_an_exit_status(tmp_path, capsys, build, status, fragment):
    target = tmp_path / "out" / "result.csv"
    target.parent.mkdir()
    got, out, err = run([*build(str(tmp_path)), "-o", target], capsys)
    assert got == status
    assert err.startswith("vantomir: error: ") and err.count("\n") == 1, err
    assert fragment.lower() in err.lower()
    assert out == ""
    assert os.listdir(target.parent) == []  # nothing written, no temporary left behind


@pytest.mark.parametrize(
    "name, content, good",
    [("t.txt", b"alpha\n\xff\xfe\nbeta\n\x80\n", ["alpha", "beta"]),
     ("t.jsonl", b'{"text": "alpha"}\nnot json\n{"text": 3}\n{"x": 1}\n["text"]\n{"text": "beta"}\n',
      ["alpha", "3", "beta"]),
     ("t.csv", b"text,n\nalpha,1\nbroken\nbeta,2\n,,\n", ["alpha", "beta"])],
)
def test_skip_bad_skips_and_counts(tmp_path, capsys, name, content, good):
    path = make(str(tmp_path), name, content)
    status, out, err = run(["dedupe", path], capsys)
    assert status == 1 and "--skip-bad" in err
    status, out, err = run(["dedupe", path, "--skip-bad", "--threshold", 0], capsys)
    bad = {"t.txt": 2, "t.jsonl": 3, "t.csv": 2}[name]
    assert status == 0
    assert err == f"vantomir: skipped {bad} bad records in {path}\n"
    assert [r["text"] for r in rows_of(out, "csv")] == good


def test_skip_bad_with_nothing_left_is_an_error(tmp_path, capsys):
    path = make(str(tmp_path), "all.jsonl", b"x\ny\n")
    status, _, err = run(["dedupe", path, "--skip-bad"], capsys)
    assert status == 1 and "no records (all 2 skipped as bad)" in err


def test_failure_while_writing_keeps_the_old_output(tmp_path, capsys, monkeypatch):
    path, _ = write_input(tmp_path, "c", "text", CHOICES)
    target = tmp_path / "result.csv"
    target.write_text("earlier results\n")
    calls = []

    def failing_extract(*args, **kwargs):
        calls.append(1)
        if len(calls) == 2:
            raise RuntimeError("boom")
        return vantomir.extract(*args, **kwargs)

    monkeypatch.setattr(cli.match.vantomir, "extract", failing_extract)
    status, _, err = run(["match", path, "-q", "york", "-q", "boston", "-o", target], capsys)
    assert status == 1 and err == "vantomir: error: unexpected RuntimeError: boom\n"
    assert target.read_text() == "earlier results\n"
    assert sorted(os.listdir(tmp_path)) == ["c.txt", "result.csv"]


def test_output_file_replaces_the_old_one_whole(tmp_path, capsys):
    path, _ = write_input(tmp_path, "c", "text", ["apple", "appel", "pear"])
    target = tmp_path / "kept.csv"
    target.write_text("stale\n" * 100)
    status, out, _ = run(["dedupe", path, "-t", 2, "-o", target], capsys)
    assert (status, out) == (0, "")
    assert target.read_text() == "line,text\n1,apple\n3,pear\n"
    assert oct(target.stat().st_mode & 0o777) != oct(0o600)  # not the private mode of a temporary


# --- the process: exit codes, no tracebacks, stdin, pipes --------------------------


def test_process_exit_codes_and_no_traceback(tmp_path):
    words = tmp_path / "w.txt"
    words.write_text("apple\nappel\nbanana\n")
    ok = cli_process("dedupe", "-", "-t", "2", "--format", "jsonl", stdin=words.read_text())
    assert ok.returncode == 0 and ok.stderr == ""
    assert [json.loads(line)["text"] for line in ok.stdout.splitlines()] == vantomir.BKTree().dedupe(
        ["apple", "appel", "banana"], 2)
    for args, status in ((["match", tmp_path / "none.txt", "-q", "x"], 1), (["match", words, "-q", "x", "-n", "x"], 2),
                         ([], 2), (["--help"], 0), (["search", "--help"], 0)):
        proc = cli_process(*args)
        assert proc.returncode == status, (args, proc.stderr)
        assert "Traceback" not in proc.stderr
        assert (proc.stderr == "") == (status == 0)


def test_closed_pipe_ends_quietly(tmp_path):
    words = tmp_path / "w.txt"
    words.write_text("".join(f"word{i}\n" for i in range(60000)))
    proc = subprocess.Popen([sys.executable, "-m", "vantomir", "dedupe", str(words), "-t", "0"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert proc.stdout.readline() == b"line,text\n"
    proc.stdout.close()
    err = proc.stderr.read().decode()
    assert proc.wait() == 0 and err == ""


# --- the guide's examples ---------------------------------------------------------

GUIDE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "docs", "cli.md")


def test_the_guide_shows_what_its_examples_print(tmp_path, capsys, monkeypatch):
    with open(GUIDE, encoding="utf-8") as fh:
        blocks = re.findall(r"```(sh|console)\n(.*?)```", fh.read(), re.S)
    monkeypatch.chdir(tmp_path)
    examples = 0
    for kind, body in blocks:
        if kind == "sh":
            subprocess.run(["bash", "-c", body], check=True)
            continue
        for command, shown in re.findall(r"^\$ (.*)\n((?:(?!\$ ).*\n)*)", body, re.M):
            argv = shlex.split(command)
            assert argv[0] == "vantomir"
            cli.main(argv[1:])
            captured = capsys.readouterr()
            assert captured.out + captured.err == shown, command
            examples += 1
    assert examples  # a parse that finds nothing must not pass


# --- progress ---------------------------------------------------------------------


class Terminal(io.StringIO):
    def __init__(self, tty=True):
        super().__init__()
        self.tty = tty

    def isatty(self):
        return self.tty


class Clock:
    def __init__(self):
        self.now = 100.0

    def __call__(self):
        return self.now


def test_progress_draws_after_a_second_at_most_ten_times_a_second_and_erases_itself():
    screen, clock = Terminal(), Clock()
    with _progress.Progress("work", 10, stream=screen, clock=clock) as bar:
        bar.advance(3)
        clock.now += 0.5
        bar.advance()
        assert screen.getvalue() == ""  # short work never shows a bar
        clock.now += 0.6
        bar.advance()
        first = screen.getvalue()
        assert first.startswith("\rwork [") and " 5/10 " in first and "50%" in first
        clock.now += 0.05
        bar.advance()
        assert screen.getvalue() == first  # too soon to redraw
        clock.now += 0.1
        bar.update(10)
        assert screen.getvalue().endswith(" 10/10 1s") or " 10/10 " in screen.getvalue()
    drawn = screen.getvalue()
    last = drawn.rsplit("\r", 2)
    assert last[-1] == "" and last[-2].strip() == ""  # the last thing written blanks the line


def test_progress_is_silent_off_a_terminal():
    screen, clock = Terminal(tty=False), Clock()
    with _progress.Progress("work", 5, stream=screen, clock=clock) as bar:
        clock.now += 5
        bar.update(5)
    assert screen.getvalue() == ""
