"""The search subcommand's options for fuzzy terms, stemming and stop words,
duplicate documents, typed CSV metadata, carried fields, file corpora and
its messages on stderr."""

import csv
import gzip
import io
import json

import pytest

import vantomir
from vantomir import cli


def run(argv, capsys):
    status = cli.main([str(a) for a in argv])
    captured = capsys.readouterr()
    return status, captured.out, captured.err


def rows(text):
    return list(csv.DictReader(io.StringIO(text)))


def write(path, text):
    path.write_text(text, encoding="utf-8")
    return path


@pytest.mark.parametrize("mode", ["bm25", "hybrid"])
def test_duplicates_report_their_own_lines(tmp_path, capsys, mode):
    corpus = write(tmp_path / "towns.txt", "York\nBoston\nYork\n")
    status, out, _ = run(["search", corpus, "-q", "york", "--mode", mode], capsys)
    assert status == 0
    lines = sorted(int(r["doc_line"]) for r in rows(out))
    assert lines == ([1, 3] if mode == "bm25" else [3])  # hybrid: one hit per distinct text


def test_filtered_duplicates_report_the_admitted_line(tmp_path, capsys):
    records = [{"text": "apple pie", "lang": "en", "k": 1}, {"text": "apple pie", "lang": "fr", "k": 100},
               {"text": "apple tart", "lang": "en", "k": 50}]
    corpus = write(tmp_path / "d.jsonl", "".join(json.dumps(r) + "\n" for r in records))
    en = json.dumps({"type": "comparison", "attribute": "lang", "op": "=", "value": "en"})
    status, out, _ = run(["search", corpus, "-q", "apple", "--filter", en, "--sort", "k:desc"], capsys)
    assert status == 0
    assert [(r["text"], r["doc_line"]) for r in rows(out)] == [("apple tart", "3"), ("apple pie", "1")]


@pytest.mark.parametrize("argv, expected", [
    (["-q", "debuging"], []),
    (["-q", "debuging", "--fuzzy", "auto"], ["debugging the kernel"]),
    (["-q", "kernal", "--fuzzy", "1", "--mode", "hybrid"], ["debugging the kernel"]),
    (["-q", "printed"], []),
    (["-q", "printed", "--stem", "english"], ["printing pages"]),
    (["-q", "the", "--stopwords", "english"], []),
])
def test_fuzzy_stem_and_stopwords(tmp_path, capsys, argv, expected):
    corpus = write(tmp_path / "docs.txt", "debugging the kernel\nprinting pages\n")
    status, out, err = run(["search", corpus, *argv], capsys)
    assert status == 0
    assert [r["text"] for r in rows(out)][: len(expected) or None] == expected
    assert ("no document matches" in err) == (not expected)


@pytest.mark.parametrize("argv, message", [
    (["--stem", "klingon"], "--stem: unknown language 'klingon'"),
    (["--stopwords", "elvish", "--mode", "hybrid"], "--stopwords: unknown language 'elvish'"),
    (["--fuzzy", "3"], "invalid choice: '3'"),
])
def test_bad_options(tmp_path, capsys, argv, message):
    corpus = write(tmp_path / "docs.txt", "a\n")
    status, _, err = run(["search", corpus, "-q", "a", *argv], capsys)
    assert status == 2
    assert message in err


def test_csv_metadata_are_typed(tmp_path, capsys):
    corpus = write(tmp_path / "d.csv", "text,year,code,price\n"
                                       "old film,1999,007,9.5\nnew film,2021,010,12\nodd film,n/a,,1e999\n")
    recent = json.dumps({"type": "range", "attribute": "year", "low": 2000, "high": 2100})
    status, out, _ = run(["search", corpus, "-q", "film", "--filter", recent, "--fields", "year,code"], capsys)
    assert status == 0
    assert [(r["text"], r["year"], r["code"]) for r in rows(out)] == [("new film", "2021", "010")]
    code = json.dumps({"type": "comparison", "attribute": "code", "op": "=", "value": "007"})
    _, out, _ = run(["search", corpus, "-q", "film", "--filter", code], capsys)
    assert [r["text"] for r in rows(out)] == ["old film"]  # leading zero: still text
    _, out, _ = run(["search", corpus, "-q", "film", "--sort", "price", "--mode", "hybrid"], capsys)
    assert [r["text"] for r in rows(out)][:2] == ["old film", "new film"]  # numbers before "1e999"


def test_fields_and_no_text(tmp_path, capsys):
    records = [{"text": "ls lists files", "name": "ls", "section": 1}, {"text": "cp copies files", "name": "cp"}]
    corpus = write(tmp_path / "d.jsonl", "".join(json.dumps(r) + "\n" for r in records))
    status, out, _ = run(["search", corpus, "-q", "lists", "--fields", "name,section", "--no-text",
                          "--format", "jsonl"], capsys)
    assert status == 0
    row = json.loads(out.splitlines()[0])
    assert "text" not in row and row["name"] == "ls" and row["section"] == 1
    status, _, err = run(["search", corpus, "-q", "x", "--fields", "nope"], capsys)
    assert status == 2 and "no record has the field 'nope'" in err


def test_filter_keeping_nothing_and_missing_sort_key(tmp_path, capsys):
    corpus = write(tmp_path / "d.jsonl", '{"text": "a b", "lang": "en"}\n{"text": "b c", "lang": "en"}\n')
    nothing = json.dumps({"type": "comparison", "attribute": "lang", "op": "=", "value": "xx"})
    status, out, err = run(["search", corpus, "-q", "b", "--filter", nothing], capsys)
    assert status == 0 and rows(out) == [] and "--filter keeps no document" in err
    status, out, err = run(["search", corpus, "-q", "b", "--sort", "year"], capsys)
    assert status == 0 and len(rows(out)) == 2
    assert "--sort: no record has the attribute 'year'" in err


@pytest.mark.parametrize("recursive", [False, True])
def test_directory_corpus(tmp_path, capsys, recursive):
    folder = tmp_path / "pages"
    (folder / "sub").mkdir(parents=True)
    write(folder / "ls.txt", "ls lists the contents of directories\nmore lines\n")
    write(folder / "cp.txt", "cp copies files and directories\n")
    with gzip.open(folder / "sub" / "mv.1.gz", "wt", encoding="utf-8") as fh:
        fh.write("mv moves files and directories\n")
    argv = ["search", folder, "-q", "directories"] + (["--recursive"] if recursive else [])
    status, out, _ = run(argv, capsys)
    assert status == 0
    files = {r["doc_file"].rsplit("/", 1)[-1] for r in rows(out)}
    assert files == ({"ls.txt", "cp.txt", "mv.1.gz"} if recursive else {"ls.txt", "cp.txt"})
    status, out, _ = run(["search", folder / "ls.txt", folder / "cp.txt", "-q", "copies"], capsys)
    assert status == 0 and [r["doc_file"].rsplit("/", 1)[-1] for r in rows(out)] == ["cp.txt"]


def test_hits_agree_with_the_index(tmp_path, capsys):
    docs = ["the quick brown fox", "quick dogs", "the quick brown fox", "lazy dog"]
    corpus = write(tmp_path / "docs.txt", "\n".join(docs) + "\n")
    status, out, _ = run(["search", corpus, "-q", "quick fox", "--fuzzy", "auto"], capsys)
    expected = vantomir.BM25Index(docs).get_top_n_ids("quick fox", 4, fuzziness="auto")
    assert [int(r["doc_line"]) for r in rows(out)] == [d + 1 for d, _ in expected]
    assert [float(r["score"]) for r in rows(out)] == pytest.approx([s for _, s in expected], abs=1e-4)
