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
import select
import shlex
import signal
import subprocess
import sys
import tempfile
import time

import pytest
from hypothesis import example, given
from hypothesis import strategies as st

import vantomir
import vantomir.join
from edit_oracles import levenshtein
from vantomir import cli
from vantomir.cli import _progress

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


def run(argv, capsys, precision="full"):
    """Runs a command in-process; scores are compared with the library's
    own values, so they are written in full unless ``precision`` says
    otherwise."""
    argv = [str(a) for a in argv]
    if precision is not None and argv and argv[0] in ("match", "dedupe", "search", "join"):
        argv += ["--precision", str(precision)]
    status = cli.main(argv)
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
                "-n", str(limit), "--format", "jsonl", "-o", target, "--precision", "full"]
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


# --- fields carried into the output -------------------------------------------------

COUNTRIES = [{"name": "Germany", "alpha_2": "DE", "score": "7"}, {"name": "Austria", "alpha_2": "AT", "score": "9"},
             {"name": "Australia", "alpha_2": "AU", "score": "3"}]


@pytest.mark.parametrize("in_fmt", ["csv", "jsonl"])
@pytest.mark.parametrize("fields, expected", [
    (None, {"alpha_2": "AT", "choice.score": "9"}),  # all but the text; a name we use is prefixed
    ("alpha_2", {"alpha_2": "AT"}),
    ("all", {"name": "Austria", "alpha_2": "AT", "choice.score": "9"}),
])
def test_match_carries_the_choice_fields(tmp_path, capsys, in_fmt, fields, expected):
    path, lines = write_input(tmp_path, "countries", in_fmt, [c["name"] for c in COUNTRIES], field="name",
                              extra=[{k: v for k, v in c.items() if k != "name"} for c in COUNTRIES])
    argv = ["match", path, "--field", "name", "-q", "Austira", "-n", 1, "--format", "jsonl"]
    if fields is not None:
        argv += ["--fields", fields]
    status, out, _ = run(argv, capsys)
    assert status == 0
    (row,) = rows_of(out, "jsonl")
    assert (row["choice"], row["choice_line"]) == ("Austria", lines[1])
    carried = {k: v for k, v in row.items() if k not in cli.match.COLUMNS}
    assert carried == expected


def test_search_carries_the_document_fields(tmp_path, capsys):
    pages = [{"name": "grep", "section": 1}, {"name": "sed", "section": 1}, {"name": "regex", "section": 7}]
    path, lines = write_input(tmp_path, "pages", "jsonl", ["print lines that match patterns", "stream editor",
                                                          "regular expressions and patterns"], extra=pages)
    status, out, _ = run(["search", path, "-q", "patterns", "--fields", "name,section", "--format", "jsonl"], capsys)
    assert status == 0
    rows = rows_of(out, "jsonl")
    assert {(r["doc_line"], r["name"], r["section"]) for r in rows} == {(lines[0], "grep", 1), (lines[2], "regex", 7)}
    status, out, _ = run(["search", path, "-q", "editor"], capsys)  # by default only the text
    assert list(rows_of(out, "csv")[0]) == cli.search.COLUMNS


def test_dedupe_writes_the_input_without_its_duplicates(tmp_path, capsys):
    content = b'holder,id,note\n"Red Hat, Inc",1,x\nAcme,2,"two\nlines"\nRed Hat Inc,3,y\nacme,4,z\n'
    path = make(str(tmp_path), "holders.csv", content)
    status, out, _ = run(["dedupe", path, "--field", "holder", "--cutoff", 90], capsys)
    assert status == 0
    assert out == 'holder,id,note\n"Red Hat, Inc",1,x\nAcme,2,"two\nlines"\n'
    status, out, _ = run(["dedupe", path, "--field", "holder", "--cutoff", 90, "--fields", "id", "--clusters"],
                         capsys)
    assert out == "line,id,cluster,duplicate_of,score\n2,1,1,,\n3,2,2,,\n5,3,1,2,100.0\n6,4,2,3,100.0\n"


def test_scores_are_written_with_the_chosen_precision(tmp_path, capsys):
    path, _ = write_input(tmp_path, "c", "text", ["New York", "Newark"])
    scores = {}
    for precision in (None, 0, 2, "full"):
        argv = ["match", path, "-q", "new yrok", "--processor", "none", "--scorer", "ratio"]
        status, out, _ = run(argv, capsys, precision=precision)
        assert status == 0
        scores[precision] = [r["score"] for r in rows_of(out, "csv")]
    exact = [score for _, score, _ in vantomir.extract("new yrok", ["New York", "Newark"], "ratio", None)]
    assert scores["full"] == [repr(s) for s in exact]
    assert scores[None] == [repr(round(s, 4)) for s in exact]  # four digits by default
    assert scores[2] == [repr(round(s, 2)) for s in exact]
    assert scores[0] == [repr(round(s, 0)) for s in exact]


# --- dedupe -----------------------------------------------------------------------


def brute_dedupe(keys, threshold=None, scorer=None, cutoff=None):
    """The loop a user would write: each record against every kept one;
    (kept record it duplicates or itself, distance or score)."""
    owner, values = [], []
    for i, key in enumerate(keys):
        best = None
        for j in [o for o in range(i) if owner[o] == o]:
            if scorer is None:
                value = levenshtein(key, keys[j])
                if value <= threshold and (best is None or value < best[1]):
                    best = (j, value)
            else:
                value = vantomir.extract(key, [keys[j]], scorer, None)[0][1]
                if value >= cutoff and (best is None or value > best[1]):
                    best = (j, value)
        owner.append(i if best is None else best[0])
        values.append(None if best is None else best[1])
    return owner, values


@given(st.lists(st.text(alphabet="abé A-", max_size=5), min_size=1, max_size=25), st.integers(0, 3),
       st.sampled_from(["default", "none"]))
def test_dedupe_property(items, threshold, processor):
    items = [t for t in items if t.strip()] or ["a"]
    with tempfile.TemporaryDirectory() as folder:
        path, lines = write_input(folder, "words", "text", items)
        target = os.path.join(folder, "kept.csv")
        status = cli.main(["dedupe", path, "-t", str(threshold), "--processor", processor, "-o", target])
        assert status == 0
        with open(target, encoding="utf-8", newline="") as fh:
            rows = list(csv.DictReader(fh))
    keys = [cli.match.PROCESSORS[processor](t) for t in items] if processor == "default" else items
    owner, _ = brute_dedupe(keys, threshold)
    expected = [i for i, o in enumerate(owner) if i == o]
    assert [(int(r["line"]), r["text"]) for r in rows] == [(lines[i], items[i]) for i in expected]


words_of = st.lists(st.sampled_from(["red", "hat", "inc", "rde", "hats", "a", "ab", "ba", "é", "co"]),
                    max_size=4).map(" ".join)


@given(st.lists(words_of, min_size=1, max_size=30), st.sampled_from(cli.match.SCORERS),
       st.sampled_from([0.0, 50.0, 75.0, 85.0, 90.0, 100.0]))
def test_dedupe_similarity_groups_equal_the_plain_loop(texts, scorer, cutoff):
    with tempfile.TemporaryDirectory() as folder:
        path, lines = write_input(folder, "names", "jsonl", texts)
        target = os.path.join(folder, "clusters.jsonl")
        status = cli.main(["dedupe", path, "--scorer", scorer, "--cutoff", str(cutoff), "--processor", "none",
                           "--clusters", "--format", "jsonl", "--precision", "full", "-o", target])
        assert status == 0
        with open(target, encoding="utf-8") as fh:
            rows = [json.loads(line) for line in fh]
    owner, scores = brute_dedupe(texts, scorer=scorer, cutoff=cutoff)
    assert [(r["line"], r["duplicate_of"], r["score"]) for r in rows] == [
        (lines[i], None if o == i else lines[o], s) for i, (o, s) in enumerate(zip(owner, scores))]


class _Silent:
    def advance(self, count=1):
        pass


# The join's other routes: every word "frequent" (the per-word-set join),
# a mix, and none; substrings for WRatio; no numpy or a join over budget
# (the loop of kept records).
@given(st.lists(st.lists(st.sampled_from(["ab", "abc", "ba", "cab", "é", "abcab", "bé", "c"]), max_size=5)
                .map(" ".join), min_size=1, max_size=30),
       st.sampled_from(["ratio", "token_sort_ratio", "token_set_ratio", "token_ratio", "wratio"]),
       st.sampled_from([60.0, 80.0, 90.0, 93.0, 96.0]), st.sampled_from([0, 2, 10**9]), st.booleans())
@example(["ab", "cab abc"], "wratio", 90.0, 10**9, False)  # a partial ratio of 100
@example(["ab ba ab", "ba cab"], "token_set_ratio", 90.0, 0, False)  # a shared frequent word
def test_dedupe_join_routes_equal_the_plain_loop(texts, scorer, cutoff, rare_pairs, over_budget):
    from vantomir.cli import _clusters, _pairs

    saved = _clusters.RARE_PAIRS, _pairs.BUDGET
    _clusters.RARE_PAIRS = rare_pairs
    _pairs.BUDGET = 0 if over_budget else saved[1]
    try:
        got = _clusters.similarity_clusters(texts, scorer, cutoff, _Silent())
    finally:
        _clusters.RARE_PAIRS, _pairs.BUDGET = saved
    assert got == brute_dedupe(texts, scorer=scorer, cutoff=cutoff)


@pytest.mark.parametrize("texts, options, duplicate_of, measure", [
    # distances count characters, not UTF-8 bytes
    (["cafe", "café", "Германия", "Германиа"], ["-t", 1], [None, 1, None, 3], [None, 1, None, 1]),
    # a threshold beyond every length makes everything a duplicate of the first record
    (["ab", "xyz", "q"], ["-t", 10**23], [None, 1, 1], [None, 3, 2]),
    # nearest kept record, the earliest of equals
    (["abcd", "abce", "abcf", "abcd!"], ["-t", 1], [None, 1, 1, 1], [None, 1, 1, 1]),
    (["Red Hat", "Red Hat Inc", "Red Hat, Incorporated", "Blue Hat"], ["--cutoff", 90],
     [None, 1, 1, None], [None, 100.0, 100.0, None]),
    (["Red Hat", "Red Hat Inc", "Red Hat, Incorporated"], ["--scorer", "ratio", "--cutoff", 70],
     [None, 1, None], [None, 2 * 7 / 18 * 100, None]),
])
def test_dedupe_clusters(tmp_path, capsys, texts, options, duplicate_of, measure):
    path, lines = write_input(tmp_path, "names", "text", texts)
    status, out, err = run(["dedupe", path, *options, "--clusters", "--format", "jsonl"], capsys)
    assert status == 0
    rows = rows_of(out, "jsonl")
    name = "score" if "--cutoff" in options else "distance"
    assert [r["duplicate_of"] for r in rows] == [None if d is None else lines[d - 1] for d in duplicate_of]
    assert [r[name] for r in rows] == pytest.approx(measure)
    kept = [i for i, d in enumerate(duplicate_of) if d is None]
    assert [r["cluster"] for r in rows] == [kept.index(i if d is None else d - 1) + 1
                                            for i, d in enumerate(duplicate_of)]
    groups = len({d for d in duplicate_of if d is not None})
    assert err.endswith(f"{len(texts)} records, {len(kept)} kept, {len(texts) - len(kept)} "
                        f"{'duplicate' if len(texts) - len(kept) == 1 else 'duplicates'} in {groups} "
                        f"{'cluster' if groups == 1 else 'clusters'}\n")


@pytest.mark.parametrize("in_fmt", ["text", "csv", "jsonl"])
def test_dedupe_each_format_keeps_what_the_plain_loop_keeps(tmp_path, capsys, in_fmt):
    words = ["apple", "appel", "banana", "bananas", "apple", "cherry", "chery", "Cherry"]
    extra = [{"n": str(i)} for i in range(len(words))]
    path, lines = write_input(tmp_path, "words", in_fmt, words, extra=None if in_fmt == "text" else extra)
    status, out, _ = run(["dedupe", path, "--threshold", 1, "--format", "jsonl"], capsys)
    assert status == 0
    owner, _ = brute_dedupe(words, 1)
    kept = [i for i, o in enumerate(owner) if i == o]
    rows = rows_of(out, "jsonl")
    if in_fmt == "text":
        assert rows == [{"line": lines[i], "text": words[i]} for i in kept]
    else:  # the input without the duplicates: every field, nothing added
        assert rows == [{"text": words[i], "n": str(i)} for i in kept]


def test_input_format_overrides_the_extension(tmp_path, capsys):
    path, lines = write_input(tmp_path, "words", "jsonl", ["a,b", "a,c", "zz"], field="w")
    renamed = tmp_path / "words.dat"
    os.rename(path, renamed)
    status, out, _ = run(["dedupe", renamed, "--input-format", "jsonl", "--field", "w"], capsys)
    assert status == 0
    assert [r["w"] for r in rows_of(out, "csv")] == vantomir.BKTree().dedupe(["a,b", "a,c", "zz"], 1)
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


@pytest.mark.parametrize("out_fmt", ["csv", "jsonl"])
@pytest.mark.parametrize("fields, carried", [(None, ["name", "id", "city", "full", "age"]),
                                             ("all", ["name", "id", "city", "full", "age"]),
                                             ("age,id", ["age", "id"])])
def test_join_carries_the_chosen_fields(tmp_path, out_fmt, fields, carried):
    a, _ = write_input(tmp_path, "people", "csv", PEOPLE, field="name",
                       extra=[{"id": str(i), "city": f"c{i}"} for i in range(len(PEOPLE))])
    b, _ = write_input(tmp_path, "others", "jsonl", OTHERS, field="full",
                       extra=[{"age": 20 + i} for i in range(len(OTHERS))])
    more = [] if fields is None else ["--fields", fields]
    done = cli_process("join", a, b, "--on", "name", "--on", "full", "--source", "people",
                       "--format", out_fmt, *more)
    assert done.returncode == 0, done.stderr
    rows = rows_of(done.stdout, out_fmt)
    assert len(rows) == len(PEOPLE)
    src_record = {name: {"name": name, "id": str(i), "city": f"c{i}"} for i, name in enumerate(PEOPLE)}
    tgt_record = {text: {"full": text, "age": 20 + i} for i, text in enumerate(OTHERS) if text}
    for row in rows:
        src = {k: v for k, v in src_record[row["src_text"]].items() if k in carried}
        tgt = {k: v for k, v in tgt_record[row["tgt_text"]].items() if k in carried}
        if out_fmt == "csv":
            assert list(row)[10:] == [f"{side}.{c}" for side in ("src", "tgt") for c in carried]
            assert {c: row[f"src.{c}"] for c in carried} == {c: str(src.get(c, "")) for c in carried}
            assert {c: row[f"tgt.{c}"] for c in carried} == {c: str(tgt.get(c, "")) for c in carried}
        else:
            assert row["tgt_record"] == tgt
            assert row["src_record"] == src and list(row["src_record"]) == [c for c in carried if c in src]


def test_join_refuses_a_field_no_input_has(tmp_path):
    a, _ = write_input(tmp_path, "people", "csv", PEOPLE, field="name", extra=[{"id": "1"}] * len(PEOPLE))
    b, _ = write_input(tmp_path, "others", "jsonl", OTHERS, field="full")
    done = cli_process("join", a, b, "--on", "name", "--on", "full", "--fields", "id,zip")
    assert done.returncode == 2 and done.stdout == ""
    assert "--fields: no input has the field 'zip'" in done.stderr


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
    # a field that no record has, in any format, even where records may lack it
    (lambda d: ["join", make(d, "t.csv", b"team\nMets\n"), make(d, "f.jsonl", b'{"name": "NY Mets"}\n'), "--on",
                "team"], 2, "f.jsonl: no record has the field 'team' (fields: name)"),
    (lambda d: ["dedupe", make(d, "f.jsonl", b'{"name": "a"}\n{"name": "b"}\n'), "--skip-bad"], 2,
     "no record has the field 'text'"),
    (lambda d: ["match", make(d, "c.csv", b"name,code\nx,1\n"), "-q", "x", "--field", "name", "--fields", "code,iso"], 2,
     "--fields: no record has the field 'iso' (fields: name, code)"),
    (lambda d: ["dedupe", make(d, "w.txt", b"a\n"), "--fields", "all"], 2, "--fields needs a CSV or JSON lines"),
    # numbers out of range
    (lambda d: ["search", make(d, "w.txt", b"a\n"), "-q", "a", "--k1", "-1"], 2, "--k1: invalid non-negative number"),
    (lambda d: ["search", make(d, "w.txt", b"a\n"), "-q", "a", "-b", "1.5"], 2, "-b: invalid number between 0 and 1"),
    (lambda d: ["search", make(d, "w.txt", b"a\n"), "-q", "a", "--rrf-k", str(10**30)], 2, "--rrf-k"),
    (lambda d: ["join", make(d, "a.csv", b"n\nx\n"), make(d, "b.csv", b"n\ny\n"), "--on", "n", "--text-weight",
                "-1"], 2, "--text-weight"),
    (lambda d: ["join", make(d, "a.csv", b"n\nx\n"), make(d, "b.csv", b"n\ny\n"), "--on", "n", "--sparse-weight",
                "nan"], 2, "--sparse-weight"),
    (lambda d: ["match", make(d, "w.txt", b"a\n"), "-q", "a", "--precision", "18"], 2, "--precision"),
    (lambda d: ["dedupe", make(d, "w.txt", b"a\n"), "-t", "1", "--cutoff", "90"], 2, "exclude each other"),
    (lambda d: ["match", make(d, "c.json", b'[{"text": "a"}]'), "-q", "a"], 2, "give JSON lines"),
    # records that break a JSON reader are bad records of their line
    (lambda d: ["dedupe", make(d, "deep.jsonl", b'{"text": "a"}\n' + b"[" * 100000 + b"]" * 100000 + b"\n")], 1,
     "deep.jsonl:2: invalid JSON"),
    (lambda d: ["dedupe", make(d, "big.jsonl", b'{"text": "a"}\n{"text": "b", "n": ' + b"9" * 5000 + b"}\n")], 1,
     "big.jsonl:2: invalid JSON"),
    (lambda d: ["dedupe", make(d, "half.jsonl", b'{"text": "a"}\n{"text": "\\ud800"}\n')], 1,
     "half.jsonl:2: invalid JSON"),
    (lambda d: ["dedupe", make(d, "key.jsonl", b'{"text": "a", "\\udfff": 1}\n')], 1, "key.jsonl:1: invalid JSON"),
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
    assert err.splitlines()[0] == f"vantomir: skipped {bad} bad records in {path}"
    assert [r["text"] for r in rows_of(out, "csv")] == good


def test_records_that_break_the_json_reader_are_skipped_as_bad(tmp_path, capsys):
    content = (b'{"text": "a"}\n' + b"[" * 100000 + b"]" * 100000 + b'\n{"text": "b", "n": ' + b"1" * 5000 +
               b'}\n{"text": "\\ud800"}\n{"text": "c"}\n')
    path = make(str(tmp_path), "odd.jsonl", content)
    status, out, err = run(["dedupe", path, "--skip-bad", "-t", 0], capsys)
    assert status == 0
    assert [r["text"] for r in rows_of(out, "csv")] == ["a", "c"]
    assert err.splitlines()[0] == f"vantomir: skipped 3 bad records in {path}"


@pytest.mark.parametrize("target, message", [("missing/out.csv", "cannot write"), (".", "is a directory")])
def test_output_file_errors_are_file_errors(tmp_path, capsys, target, message):
    path = make(str(tmp_path), "w.txt", b"a\nb\n")
    status, out, err = run(["dedupe", path, "-o", str(tmp_path / target)], capsys)
    assert (status, out) == (1, "")
    assert err.startswith(f"vantomir: error: {tmp_path / target}: ") and message in err and err.count("\n") == 1


def test_a_full_disk_is_a_write_error(tmp_path):
    if not os.path.exists("/dev/full"):
        pytest.skip("no /dev/full")
    path = make(str(tmp_path), "w.txt", b"".join(b"word%d\n" % i for i in range(5000)))
    with open("/dev/full", "w") as full:
        proc = subprocess.run([sys.executable, "-m", "vantomir", "dedupe", path, "-t", "0"], stdout=full,
                              stderr=subprocess.PIPE, text=True,
                              env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert proc.returncode == 1
    assert proc.stderr.startswith("vantomir: error: <stdout>: write failed") and "Traceback" not in proc.stderr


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
    assert ok.returncode == 0 and ok.stderr == "vantomir: dedupe: 3 records, 2 kept, 1 duplicate in 1 cluster\n"
    assert [json.loads(line)["text"] for line in ok.stdout.splitlines()] == vantomir.BKTree().dedupe(
        ["apple", "appel", "banana"], 2)
    for args, status in ((["match", tmp_path / "none.txt", "-q", "x"], 1), (["match", words, "-q", "x", "-n", "x"], 2),
                         ([], 2), (["--help"], 0), (["search", "--help"], 0)):
        proc = cli_process(*args)
        assert proc.returncode == status, (args, proc.stderr)
        assert "Traceback" not in proc.stderr
        assert (proc.stderr == "") == (status == 0)


@pytest.mark.parametrize("signal_number, status, message", [(2, 130, "interrupted"), (15, 143, "terminated")])
def test_a_stopped_run_leaves_no_partial_file(tmp_path, signal_number, status, message):
    choices = tmp_path / "words.txt"
    choices.write_text("".join(f"word{i} {i * 7919 % 10007}\n" for i in range(20000)))
    queries = tmp_path / "queries.txt"
    queries.write_text("".join(f"wrod{i}\n" for i in range(100000)))
    out = tmp_path / "out" / "matches.csv"
    out.parent.mkdir()
    proc = subprocess.Popen([sys.executable, "-m", "vantomir", "match", str(choices), "--queries", str(queries),
                             "-o", str(out)], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    while not os.listdir(out.parent):  # the partial file appears once matching has started
        assert proc.poll() is None, proc.stderr.read()
        select.select([], [], [], 0.05)
    proc.send_signal(signal_number)
    stdout, stderr = proc.communicate()
    assert proc.returncode == status and stdout == ""
    assert stderr.strip() == f"vantomir: {message}"
    assert os.listdir(out.parent) == []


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


def test_progress_is_silent_off_a_terminal():
    screen = Terminal(tty=False)
    with _progress.Progress("work", 5, stream=screen) as bar:
        bar.update(5)
    assert screen.getvalue() == ""


def test_join_interrupted_stops_and_writes_nothing(tmp_path):
    # Large enough that the join runs long after the signal arrives.
    names = [f"{a}{b} {c}{d}" for a in "bcdfghjklm" for b in "aeiou" for c in "prstvwxyz" for d in "aeiouy"
             for _ in range(60)]
    for name in ("a", "b"):
        (tmp_path / f"{name}.csv").write_text("name\n" + "\n".join(f"{n} {i}" for i, n in enumerate(names)) + "\n")
    target = tmp_path / "out.csv"
    child = subprocess.Popen([sys.executable, "-m", "vantomir", "join", str(tmp_path / "a.csv"),
                              str(tmp_path / "b.csv"), "--on", "name", "-o", str(target)],
                             stderr=subprocess.PIPE, text=True,
                             env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    time.sleep(2.0)
    child.send_signal(signal.SIGINT)
    _, err = child.communicate(timeout=120)
    assert child.returncode == 130, err
    assert "interrupted" in err
    assert not target.exists() and not list(tmp_path.glob(".out.csv.*"))
@pytest.fixture
def terminal():
    """A pseudo-terminal: the file the program writes to, and a reader of
    what reached the screen."""
    import fcntl
    import pty
    import struct
    import termios

    main_fd, side_fd = pty.openpty()
    fcntl.ioctl(side_fd, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
    screen = os.fdopen(side_fd, "w", encoding="utf-8", buffering=1)

    def shown():
        screen.flush()
        chunks = []
        while select.select([main_fd], [], [], 0.5)[0]:
            chunk = os.read(main_fd, 65536)
            if not chunk:
                break
            chunks.append(chunk)
        return b"".join(chunks).decode("utf-8", "replace")

    yield screen, shown
    screen.close()
    os.close(main_fd)


def test_the_bar_draws_on_a_terminal_and_clears_its_line(tmp_path, capsys, monkeypatch, terminal):
    screen, shown = terminal
    monkeypatch.setattr(_progress, "DELAY", 0)
    monkeypatch.setattr(sys, "stderr", screen)
    path, _ = write_input(tmp_path, "c", "text", CHOICES)
    status = cli.main(["match", path, "-q", "york", "-q", "boston", "-o", str(tmp_path / "out.csv")])
    drawn = shown()
    assert status == 0, drawn
    assert "match" in drawn and "/2 [" in drawn
    # the bar's last drawing is erased: what follows the last carriage
    # return before the end is blank
    bar, _, rest = drawn.rpartition("\r")
    assert bar and rest.strip(" \x1b[A\r\n") == ""
    assert (tmp_path / "out.csv").read_text().count("\n") == 1 + 2 * 5


def test_no_bar_when_the_results_go_to_the_same_terminal(monkeypatch, terminal, tmp_path):
    screen, _ = terminal
    monkeypatch.setattr(sys, "stdout", screen)
    assert not _progress.drawable(screen)
    with open(tmp_path / "results.csv", "w") as other:
        monkeypatch.setattr(sys, "stdout", other)
        assert _progress.drawable(screen)


# --- the demo ----------------------------------------------------------------------

DEMO = os.path.join(os.path.dirname(GUIDE), os.pardir, "scripts", "demo.sh")
DEMO_DATA = ["/usr/share/dict/words", "/usr/share/iso-codes/json/iso_3166-1.json",
             "/usr/share/games/fortunes/computers"]


@pytest.mark.skipif(not all(os.path.exists(p) for p in DEMO_DATA), reason="the demo's Debian data is not installed")
@pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""),
                    reason="the demo's shell and tools do not run under the preloaded sanitizer")
def test_every_demo_step_prints_results(tmp_path):
    proc = subprocess.run(["bash", DEMO, str(tmp_path)], capture_output=True, text=True,
                          env={**os.environ, "PYTHON": sys.executable,
                               "PYTHONPATH": os.pathsep.join(sys.path)})
    assert proc.returncode == 0, proc.stderr
    assert "vantomir: error" not in proc.stdout + proc.stderr
    steps = re.split(r"^\$ vantomir ", proc.stdout, flags=re.M)[1:]
    assert len(steps) == 6
    for step in steps:
        command, _, shown = step.partition("\n")
        assert len(shown.strip().splitlines()) >= 2, command  # a header and at least one result
    assert "--cutoff" in steps[0].partition("\n")[0]
    right, total = map(int, re.search(r"^(\d+) of (\d+) official names joined", proc.stdout, re.M).groups())
    assert 0 < right <= total
    # the join's links were counted by the ISO codes of the files it wrote
    with open(tmp_path / "joined.csv", encoding="utf-8") as fh:
        rows = list(csv.DictReader(fh))
    assert (right, total) == (sum(r["src.alpha_2"] == r["tgt.alpha_2"] for r in rows), len(rows))
