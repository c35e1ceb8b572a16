"""Re-ranking of BM25 results with fuzzy similarity of the raw texts: the
linear blend, fuzzy-only ranking and Reciprocal Rank Fusion."""

import random

import pytest
from hypothesis import assume, given
from hypothesis import strategies as st

import _vantomir
from bm25_oracles import VARIANTS, Oracle, fuzzy_score, same_ranking

CLASSES = [getattr(_vantomir, name) for name in VARIANTS]


def fuzzy_of(query, document):
    """The fuzzy score the classes compute, read through fuzzy_only."""
    ((text, score),) = _vantomir.BM25Index([document]).fuzzy_only(query, 1)
    assert text == document
    return score


@pytest.mark.parametrize(
    "query, document, expected",
    [
        ("abc", "abd", 1 - 2 / 6),
        ("", "", 1.0),
        ("", "abc", 0.0),
        ("Apple", "apple", 1 - 2 / 10),
        ("café", "cafe", 1 - 2 / 8),
        ("𝔘𝔫𝔦", "𝔘𝔫", 1 - 1 / 5),  # astral code points count once
        ("ab", "ba", 1 - 2 / 4),
    ],
)
def test_fuzzy_score(query, document, expected):
    assert fuzzy_of(query, document) == expected


@given(st.text("abcé漢 ", max_size=12), st.text("abcé漢 ", max_size=12))
def test_fuzzy_score_follows_the_definition(query, document):
    assert fuzzy_of(query, document) == fuzzy_score(query, document)


# --- fuzzy only -------------------------------------------------------------------


def fuzzy_ranking(docs, query, n):
    scored = [(d, fuzzy_score(query, d)) for d in docs]
    return sorted(scored, key=lambda pair: -pair[1])[:n]


@pytest.mark.parametrize("count", [4, 300])
@pytest.mark.parametrize("n", [0, 1, 5, 299, 300, 1000])
def test_fuzzy_only(count, n):
    rng = random.Random(count + n)
    docs = ["".join(rng.choices("abcd ", k=rng.randint(0, 8))) for _ in range(count)]
    index = _vantomir.BM25T(docs)
    got = index.fuzzy_only("abc d", n)
    assert got == fuzzy_ranking(docs, "abc d", n)
    if n >= count:
        assert len(got) == count  # zero scores included


# --- the linear blend ----------------------------------------------------------------


def blend_oracle(variant, docs, query, n, candidates, weight):
    ranked = Oracle(variant, docs).top_n(query, max(candidates, 10 * n))
    if not ranked:
        return fuzzy_ranking(docs, query, n)
    hi = max([0.0] + [s for _, s in ranked])
    lo = min(s for _, s in ranked)
    span = max(hi - lo, 1e-10)
    blended = [
        (d, ((s - lo) / span) * (1 - weight) + fuzzy_score(query, d) * weight) for d, s in ranked
    ]
    return sorted(blended, key=lambda pair: -pair[1])[:n]


@given(
    variant=st.sampled_from(VARIANTS),
    docs=st.lists(st.lists(st.sampled_from(["a", "b", "c", "ab", "x"]), max_size=5).map(" ".join), max_size=12),
    query=st.lists(st.sampled_from(["a", "b", "zz"]), max_size=3).map(" ".join),
    n=st.integers(0, 6),
    candidates=st.integers(0, 15),
    weight=st.sampled_from([0.0, 0.3, 1.0, 1.5, -0.5]),
)
def test_blend_follows_the_definition(variant, docs, query, n, candidates, weight):
    index = getattr(_vantomir, variant)(docs)
    # Equal scores keep their earlier order on both sides.
    assert index.get_top_n_fuzzy(query, n, candidates, weight) == blend_oracle(
        variant, docs, query, n, candidates, weight
    )


def test_blend_without_shared_terms_is_the_fuzzy_ranking():
    index = _vantomir.BM25Index(["apple pie", "apple", "banana split"])
    assert index.get_top_n_fuzzy("appel", 2) == index.fuzzy_only("appel", 2)


def test_blend_with_one_candidate():
    index = _vantomir.BM25Index(["apple pie", "banana", "cherry"])
    ((text, score),) = index.get_top_n_fuzzy("apple", 5, fuzzy_weight=0.25)
    assert text == "apple pie" and score == 0.25 * fuzzy_score("apple", "apple pie")


def test_blend_considers_ten_candidates_per_result():
    # Only "key" is a shared term, so BM25 ranks documents with more filler
    # lower; the best fuzzy match lies outside 50 candidates but inside
    # 10 * n = 100.
    docs = ["key " + "pad " * i for i in range(1, 150)]
    query = "key " + "paf " * 80
    index = _vantomir.BM25Index(docs)
    ranked = [d for d, _ in index.get_top_n(query, 200)]
    best = max(ranked[:100], key=lambda d: fuzzy_score(query, d))
    assert ranked.index(best) >= 50
    assert index.get_top_n_fuzzy(query, 10, 50, 1.0)[0][0] == best
    assert index.get_top_n_fuzzy(query, 1, 50, 1.0)[0][0] != best


# --- rank fusion --------------------------------------------------------------------------


def rrf_oracle(variant, docs, query, n, candidates, rrf_k, allowed=None):
    """Straight from the steps, for corpora without ties in either ranking."""
    bm25 = Oracle(variant, docs).top_n(query, max(candidates, 10 * n), allowed)
    last = {d: i for i, d in enumerate(docs)}
    if bm25:
        ids = [last[d] for d, _ in bm25]
        if variant == "BM25T":
            ids = list(dict.fromkeys(ids))
    else:
        ids = [i for i in range(len(docs)) if allowed is None or (i < len(allowed) and allowed[i])]
    fuzzy = sorted(ids, key=lambda i: -fuzzy_score(query, docs[i]))
    fused = [0.0] * len(docs)
    for r, (d, _) in enumerate(bm25, 1):
        fused[last[d]] += 1 / (rrf_k + r)
    for r, i in enumerate(fuzzy, 1):
        fused[i] += 1 / (rrf_k + r)
    return sorted([(docs[i], fused[i]) for i in fuzzy], key=lambda pair: -pair[1])[:n]


@given(
    variant=st.sampled_from(VARIANTS),
    docs=st.lists(st.text("abc ", max_size=7), max_size=9, unique=True),
    query=st.text("abcz ", max_size=5),
    n=st.integers(0, 9),
    candidates=st.integers(0, 9),
    rrf_k=st.integers(0, 70),
    allowed=st.none() | st.lists(st.booleans(), max_size=11),
)
def test_rrf_follows_the_definition(variant, docs, query, n, candidates, rrf_k, allowed):
    oracle = Oracle(variant, docs)
    scores = oracle.scores(query)
    positive = [s for s in scores if s > 0]
    assume(len(set(positive)) == len(positive))
    fuzzies = [fuzzy_score(query, d) for d in docs]
    assume(len(set(fuzzies)) == len(fuzzies))
    index = getattr(_vantomir, variant)(docs)
    got = index.get_top_n_rrf_filtered(query, n, candidates, rrf_k, allowed)
    assert same_ranking(got, rrf_oracle(variant, docs, query, n, candidates, rrf_k, allowed))
    if allowed is None:
        assert got == index.get_top_n_rrf(query, n, candidates, rrf_k)


@pytest.mark.parametrize("cls", CLASSES)
def test_rrf_scores_are_bounded_without_repeated_texts(cls):
    rng = random.Random(2)
    docs = list(dict.fromkeys(" ".join(rng.choices("abcdefg", k=rng.randint(1, 6))) for _ in range(400)))
    index = cls(docs)
    for query in ["a b", "c", "g a a"]:
        for rrf_k in (0, 1, 60):
            got = index.get_top_n_rrf(query, 20, rrf_k=rrf_k)
            assert got and got[0][1] <= 2 / (rrf_k + 1)


def test_rrf_first_in_both_rankings():
    index = _vantomir.BM25Index(["apple pie", "apple tart with cream", "banana"])
    (best, *rest) = index.get_top_n_rrf("apple pie", 3)
    assert best == ("apple pie", 2 / 61)


def test_rrf_fallback_is_the_fuzzy_ranking():
    docs = ["abcd", "abxx", "zzzz", "abcx"]
    index = _vantomir.BM25Plus(docs)
    got = index.get_top_n_rrf("abc", 10, rrf_k=7)
    ranking = [d for d, _ in fuzzy_ranking(docs, "abc", 10)]
    assert [d for d, _ in got] == ranking
    assert [s for _, s in got] == [1 / (7 + r) for r in range(1, 5)]


def test_rrf_mask_without_bm25_candidates_falls_back_to_allowed_documents():
    docs = ["red apple", "green apple", "apple", "plum", "pear"]
    index = _vantomir.BM25Index(docs)
    allowed = [False, False, False, True]  # "pear" lies beyond the mask
    got = index.get_top_n_rrf_filtered("apple", 10, allowed=allowed)
    assert got == [("plum", 1 / 61)]
    assert index.get_top_n_rrf_filtered("apple", 10, allowed=[False] * 3) == []
    # A mask admitting some BM25 candidate keeps the BM25 path.
    got = index.get_top_n_rrf_filtered("apple", 10, allowed=[False, True])
    assert {d for d, _ in got} == {"green apple", "apple"}


@pytest.mark.parametrize("cls", CLASSES)
def test_rrf_repeated_texts_share_an_accumulator(cls):
    docs = ["apple", "pear", "apple", "apple pie"]
    got = cls(docs).get_top_n_rrf("apple", 10)
    texts = [d for d, _ in got]
    if cls is _vantomir.BM25T:
        assert sorted(texts) == ["apple", "apple pie"]
    else:
        assert texts.count("apple") == 2
        assert got[0][1] == got[1][1]
    # Both BM25 ranks of "apple" reach the later document's accumulator.
    ((_, apple_score),) = {(d, s) for d, s in got if d == "apple"}
    bm25_part = 1 / 61 + 1 / 62
    assert apple_score > bm25_part


def test_rrf_with_huge_rrf_k():
    index = _vantomir.BM25Index(["a", "b"])
    ((text, score),) = index.get_top_n_rrf("a", 1, rrf_k=2**64 - 1)
    assert text == "a" and score == 2 / 2**64
