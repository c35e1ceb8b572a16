"""Tokenisation of documents and queries, seen through the terms an index
reports (`explain` lists a query's terms in order, repetitions included)."""

import random

import pytest
from hypothesis import given
from hypothesis import strategies as st

import _vantomir
from bm25_oracles import is_term_char, tokenise


def terms(text, normalize=False):
    return [row[0] for row in _vantomir.BM25Index(["x"], normalize=normalize).explain(text, 0)]


@pytest.mark.parametrize(
    "text, expected",
    [
        ("", []),
        (" \t\n,;!?-_ ", []),
        ("Hello, World!", ["hello", "world"]),
        ("foo_bar-baz", ["foo", "bar", "baz"]),
        ("don't", ["don", "t"]),
        ("l\u2019homme", ["l", "homme"]),
        ("3.14", ["3", "14"]),
        ("C3PO", ["c3po"]),
        ("Éclair", ["éclair"]),
        ("x²", ["x²"]),
        ("ΟΔΟΣ", ["οδος"]),
        ("ΣΑΣ σας", ["σας", "σας"]),
        ("\u0130stanbul", ["i\u0307stanbul"]),
        ("STRASSE Straße", ["strasse", "straße"]),
        ("e\u0301clair", ["e", "clair"]),  # a combining acute is no letter
        ("漢字かなカナ", ["漢字かなカナ"]),
        ("東京タワー 大阪", ["東京タワー", "大阪"]),
        ("abc漢字 def", ["abc漢字", "def"]),
        ("２０２４年", ["２０２４年"]),  # full-width digits stay as they are
        ("Ⅻ chapters", ["ⅻ", "chapters"]),
        ("a🙂b", ["a", "b"]),
        ("tab\tnew\nline\r", ["tab", "new", "line"]),
        ("a a A", ["a", "a", "a"]),
    ],
)
def test_plain_terms(text, expected):
    assert terms(text) == expected == tokenise(text)


ALPHABET = "aAzZ09éÉßΣσςΟΔİ漢字かな²½Ⅻ ,.!'_-\t\u0301\u2019🙂"


@given(st.text(alphabet=ALPHABET, max_size=30))
def test_plain_terms_follow_the_definition(text):
    assert terms(text) == tokenise(text)


def test_plain_terms_of_long_text():
    rng = random.Random(3)
    text = "".join(rng.choice(ALPHABET) for _ in range(20_000))
    assert terms(text) == tokenise(text)


@pytest.mark.parametrize(
    "text, expected",
    [
        ("", []),
        (" ,;!?()[]{}--- ... ", []),
        ("Hello, World!", ["hello", "world"]),
        ("Éclair", ["eclair"]),
        ("Crème brûlée à Paris", ["creme", "brulee", "a", "paris"]),
        ("\u0130stanbul", ["istanbul"]),
        ("\ufb01ne", ["fine"]),  # the ligature decomposes
    ],
)
def test_normalised_terms(text, expected):
    assert terms(text, normalize=True) == expected


@pytest.mark.parametrize(
    "text, one_plain_term",
    [
        ("我喜欢吃苹果和香蕉", True),
        ("東京都に住んでいます", True),
        ("ภาษาไทยง่ายนิดเดียว", False),  # tone marks are not letters
        ("ខ្ញុំស្រលាញ់ភាសាខ្មែរ", False),
    ],
)
def test_normalised_mode_splits_scripts_without_spaces(text, one_plain_term):
    assert len(terms(text, normalize=True)) > 1
    if one_plain_term:
        assert terms(text) == [text]


@given(st.text(alphabet="aZé漢字 ,.!?;:'\"()-_/\\@#%&*+=<>~🙂\n", max_size=40))
def test_normalised_terms_are_never_punctuation(text):
    found = terms(text, normalize=True)
    assert all(term and any(is_term_char(c) for c in term) for term in found)
    assert found == terms(text, normalize=True)


def test_normalised_queries_match_normalised_documents():
    index = _vantomir.BM25Index(["Éclair au café", "Tea"], normalize=True)
    assert index.get_scores("ECLAIR cafe")[0] > 0
    assert index.get_top_n("CAFÉ") == [("Éclair au café", index.get_scores("cafe")[0])]


def test_normalised_batch_on_the_pool_matches_single_queries():
    # Workers segment queries at the same time, each with its own iterator.
    rng = random.Random(11)
    words = ["東京", "大阪", "café", "Éclair", "ภาษา", "ไทย", "tea", "über"]
    docs = ["".join(rng.choices(words, k=rng.randint(1, 6))) for _ in range(300)]
    queries = [" ".join(rng.choices(words, k=3)) for _ in range(200)]
    index = _vantomir.BM25Plus(docs, normalize=True)
    assert index.get_batch_scores(queries) == [index.get_scores(q) for q in queries]
