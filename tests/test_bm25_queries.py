"""BM25 top-N retrieval (with and without a mask) and the phrase-proximity
boost, against the definitions."""

import math
import random

import pytest
from hypothesis import given
from hypothesis import strategies as st

import _vantomir
from bm25_oracles import VARIANTS, Oracle, same_ranking

WORDS = ["a", "b", "c", "d", "e"]


def random_corpus(rng, count, words=WORDS, longest=7):
    return [" ".join(rng.choices(words, k=rng.randint(0, longest))) for _ in range(count)]


def test_top_n_worked_cases():
    index = _vantomir.BM25Index(["a b", "a c"])
    assert index.get_top_n("zzz") == []
    assert index.get_top_n("") == []
    assert index.get_top_n("a", 0) == []
    (best,) = index.get_top_n("a", 1)
    assert best[0] in ("a b", "a c") and best[1] == math.log(1.2)
    assert same_ranking(index.get_top_n("b c", 5), [("a b", math.log(2)), ("a c", math.log(2))])


# Corpora on both sides of 256 documents: a full sort below, a bounded heap
# above (when n is smaller than the corpus).
@pytest.mark.parametrize("count", [5, 256, 257, 1500])
@pytest.mark.parametrize("n", [0, 1, 3, 50, 2000])
def test_top_n_agrees_with_sorting_all_scores(count, n):
    rng = random.Random(count * 7919 + n)
    docs = random_corpus(rng, count)
    for variant in VARIANTS:
        index = getattr(_vantomir, variant)(docs)
        oracle = Oracle(variant, docs)
        for query in ["a", "b e b", "c zz", "zz"]:
            got = index.get_top_n(query, n)
            expected = oracle.top_n(query, n)
            # Equal scores keep document order on both sides.
            assert got == expected
            mask = [rng.random() < 0.5 for _ in range(rng.randint(0, count + 3))]
            got = index.get_top_n_filtered(query, n, mask)
            expected = oracle.top_n(query, n, mask)
            assert got == expected


def test_top_n_with_rare_and_common_terms():
    # Rare terms reach few documents (their postings are walked alone),
    # common ones most of them (every score is then looked at).
    rng = random.Random(5)
    docs = random_corpus(rng, 1500) + ["q " * k + "a" for k in range(1, 8)]
    rng.shuffle(docs)
    for variant in VARIANTS:
        index = getattr(_vantomir, variant)(docs)
        oracle = Oracle(variant, docs)
        for query in ["q", "q b", "q a b c d e", "a b c d e"]:
            assert index.get_top_n(query, 20) == oracle.top_n(query, 20)


def test_top_n_never_returns_zero_or_negative_scores():
    # A negative delta makes every weight negative.
    docs = ["a b", "a", "c"]
    index = _vantomir.BM25Plus(docs, delta=-5.0)
    assert all(s < 0 for s in index.get_scores("a b")[:2])
    assert index.get_top_n("a b") == []
    assert index.get_top_n_phrase("a b") == []
    assert index.get_top_n_filtered("c", 5, [True, True, False]) == []


@given(
    variant=st.sampled_from(VARIANTS),
    docs=st.lists(st.lists(st.sampled_from(WORDS + ["x"]), max_size=9).map(" ".join), max_size=10),
    query=st.lists(st.sampled_from(WORDS + ["zz"]), max_size=4).map(" ".join),
    n=st.integers(0, 12),
    window=st.integers(0, 4),
    boost=st.sampled_from([2.0, 0.5, 1.0, 3.25]),
)
def test_phrase_boost_follows_the_definition(variant, docs, query, n, window, boost):
    index = getattr(_vantomir, variant)(docs)
    got = index.get_top_n_phrase(query, n, window, boost)
    expected = Oracle(variant, docs).phrase(query, n, window, boost)
    # Equal scores keep document order on both sides.
    assert got == expected


@pytest.mark.parametrize(
    "doc, query, window, factor",
    [
        ("a b", "a b", 1, 2.0),
        ("b x a", "a b", 1, 1.0),
        ("b x a", "a b", 2, 2.0),
        ("a x x b c", "a b c", 1, 1.5),  # one of two pairs within reach
        ("a x b", "a a", 0, 2.0),  # a pair of equal terms is met by one position
        ("a x b", "b", 0, 2.0),  # one term: the whole boost
        ("a b", "a zz b", 5, 1.0),  # an unknown term breaks both pairs
    ],
)
def test_phrase_boost_worked_cases(doc, query, window, factor):
    index = _vantomir.BM25Index([doc, "y"])
    (score,) = index.get_scores(query)[:1]
    assert index.get_top_n_phrase(query, 5, window) == [(doc, factor * score)]


def test_phrase_with_odd_boosts():
    index = _vantomir.BM25Index(["a b", "b a x x", "c"])
    scores = index.get_scores("a b")
    got = dict(index.get_top_n_phrase("a b", 5, 1, float("nan")))
    assert len(got) == 2 and all(math.isnan(s) for s in got.values())
    got = index.get_top_n_phrase("a b", 5, 0, -1.0)  # no pair within 0 positions
    assert sorted(got) == sorted([("a b", scores[0]), ("b a x x", scores[1])])
    assert index.get_top_n_phrase("a b", 5, 2**64 - 1) == index.get_top_n_phrase("a b", 5, 100)
