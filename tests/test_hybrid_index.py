"""HybridSearchIndex: construction, fused search, metadata, sorted search, pickling."""

import json
import math
import pickle
import subprocess
import sys

import pytest

import _vantomir
from _vantomir import BM25Index, BM25L, BM25Plus, BM25T, HybridSearchIndex
from hybrid_oracles import f32, fused_search, sort_by_keys

# Every BM25 kind ranks the query "a b c" differently over this corpus.
KINDS_CORPUS = ["c e c", "a d f e a c d d a a a", "b", "d c f c e e d a a d",
                "f a a c a f e a c f d e", "e a c b d", "f", "b e c e d"]

CORPUS = [
    "the quick brown fox",
    "jumped over the lazy dog",
    "quick quick fox",
    "nothing here at all",
    "a fox and a dog",
    "the quick brown fox",  # a repeated text
    "lazy afternoon",
]


def angles(count, start=0.0, step=0.3):
    """Unit vectors at distinct angles: their cosines against (1, 0) never tie."""
    return [[math.cos(start + i * step), math.sin(start + i * step)] for i in range(count)]


EMBEDDINGS = angles(len(CORPUS), start=0.05)


def assert_same(got, expected):
    assert len(got) == len(expected)
    for (text, score), (want_text, want_score) in zip(got, expected):
        assert text == want_text
        assert score == pytest.approx(want_score, rel=1e-12)


# --- construction -------------------------------------------------------------------


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"embeddings": [[1.0, 0.0]]}, "embeddings length (1) must match corpus length (2)"),
        ({"embeddings": []}, "embeddings length (0) must match corpus length (2)"),
        ({"embeddings": [[1, 0], [1, 0, 0]]}, "embedding 1 has 3 dims, expected 2"),
        ({"embeddings": [[], [1]]}, "embedding 1 has 1 dims, expected 0"),
        ({"algorithm": "BM25"},
         "Unknown BM25 algorithm 'BM25'. Expected 'bm25', 'bm25l', 'bm25+', or 'bm25t'"),
        ({"algorithm": ""}, "Unknown BM25 algorithm ''. Expected"),
        # the embeddings are checked first
        ({"embeddings": [[1.0]], "algorithm": "nope"}, "embeddings length (1)"),
    ],
)
def test_construction_errors(kwargs, message):
    with pytest.raises(ValueError) as caught:
        HybridSearchIndex(["a", "b"], **kwargs)
    assert str(caught.value).startswith(message)


@pytest.mark.parametrize(
    "kwargs, name",
    [
        ({"corpus": "ab"}, "corpus"),
        ({"corpus": ["a", 1]}, "corpus"),
        ({"corpus": ["a"], "embeddings": [["x"]]}, "embeddings"),
        ({"corpus": ["a"], "embeddings": 3}, "embeddings"),
        ({"corpus": ["a"], "k1": "1"}, "k1"),
        ({"corpus": ["a"], "algorithm": 5}, "algorithm"),
        ({"corpus": ["a"], "delta": "x"}, "delta"),
    ],
)
def test_argument_type_errors(kwargs, name):
    with pytest.raises(TypeError, match=f"^argument '{name}': "):
        HybridSearchIndex(**kwargs)


@pytest.mark.parametrize(
    "algorithm, delta, reference",
    [
        (None, None, lambda c: BM25Index(c, 1.2, 0.6)),
        ("bm25", 3.0, lambda c: BM25Index(c, 1.2, 0.6)),
        ("bm25l", None, lambda c: BM25L(c, 1.2, 0.6, delta=0.5)),
        ("bm25l", 3.0, lambda c: BM25L(c, 1.2, 0.6, delta=3.0)),
        ("bm25+", None, lambda c: BM25Plus(c, 1.2, 0.6, delta=1.0)),
        ("bm25+", 3.0, lambda c: BM25Plus(c, 1.2, 0.6, delta=3.0)),
        ("bm25t", 3.0, lambda c: BM25T(c, 1.2, 0.6)),
    ],
)
def test_bm25_kind(algorithm, delta, reference):
    index = HybridSearchIndex(KINDS_CORPUS, k1=1.2, b=0.6, algorithm=algorithm, delta=delta)
    expected = fused_search(reference(KINDS_CORPUS), KINDS_CORPUS, None, "a b c", n=8)
    assert_same(index.search("a b c", n=8), expected)


def test_properties():
    plain = HybridSearchIndex(CORPUS)
    assert (plain.num_docs, plain.dim, plain.has_vectors, plain.has_metadata) == (7, 0, False, False)
    dense = HybridSearchIndex(CORPUS, EMBEDDINGS)
    assert (dense.num_docs, dense.dim, dense.has_vectors) == (7, 2, True)
    empty = HybridSearchIndex([], [])
    assert (empty.num_docs, empty.dim, empty.has_vectors) == (0, 0, True)
    assert empty.search("x") == []


# --- fused search -----------------------------------------------------------------------

SEARCHES = [
    dict(query="quick fox"),
    dict(query="quick fox", n=2),
    dict(query="the fox", n=10, rrf_k=0),
    dict(query="quick fox", query_embedding=[1.0, 0.0]),
    dict(query="the lazy dog", query_embedding=[0.0, 1.0], n=7, rrf_k=3),
    dict(query="zzz"),  # no BM25 match: every document is a candidate
    dict(query="zzz", query_embedding=[0.6, 0.8], n=3),
    dict(query="", n=7),
    dict(query="fox", bm25_candidates=1, n=1),
]


@pytest.mark.parametrize("kwargs", SEARCHES)
def test_search_against_the_oracle(kwargs):
    index = HybridSearchIndex(CORPUS, EMBEDDINGS)
    expected = fused_search(BM25Index(CORPUS), CORPUS, EMBEDDINGS, **kwargs)
    assert_same(index.search(**kwargs), expected)


@pytest.mark.parametrize(
    "allowed",
    [
        None,
        [True] * 7,
        [False, True, True, False, True, False, True],
        [True, False],  # a short mask: later documents are not masked for BM25
        [False] * 7,
        [],
    ],
)
@pytest.mark.parametrize("query", ["quick fox", "zzz", "lazy"])
def test_search_filtered_against_the_oracle(allowed, query):
    index = HybridSearchIndex(CORPUS, EMBEDDINGS)
    for embedding in (None, [0.8, 0.6]):
        expected = fused_search(BM25Index(CORPUS), CORPUS, EMBEDDINGS, query, embedding, n=7,
                                allowed=allowed)
        got = index.search_filtered(query, embedding, n=7, allowed=allowed)
        assert_same(got, expected)


def test_fallback_scores():
    # No term matches: the fuzzy ranking alone, then fuzzy and dense.
    corpus = ["abc", "xyz", "abdd"]
    index = HybridSearchIndex(corpus, [[1.0, 0.0], [0.0, 1.0], [0.7, 0.7]])
    assert index.search("abq")[0] == ("abc", 1 / 61)
    assert index.search("abq", [1.0, 0.0])[0] == ("abc", 2 / 61)


def test_first_in_all_three_rankings():
    corpus = ["red apple", "green pear", "blue plum"]
    index = HybridSearchIndex(corpus, [[1.0, 0.0], [0.0, 1.0], [-1.0, 0.0]])
    assert index.search("red apple", [1.0, 0.1])[0] == ("red apple", 3 / 61)


def test_repeated_texts_share_one_candidate():
    # Both copies are in the BM25 list and add to the last one's score; the
    # text is a candidate (and a result) once.
    corpus = ["fox", "fox", "fox den"]
    index = HybridSearchIndex(corpus)
    got = index.search("fox", n=5)
    assert [text for text, _ in got] == ["fox", "fox den"]
    assert got[0][1] == pytest.approx(1 / 61 + 1 / 62 + 1 / 61)
    assert got[1][1] == pytest.approx(1 / 63 + 1 / 62)


def test_query_embedding_rules():
    plain = HybridSearchIndex(CORPUS)
    for method in (plain.search, plain.search_filtered, plain.search_filtered_sorted):
        with pytest.raises(ValueError, match="built without embeddings"):
            method("fox", [1.0, 2.0, 3.0])
    dense = HybridSearchIndex(CORPUS, EMBEDDINGS)
    for method in (dense.search, dense.search_filtered, dense.search_filtered_sorted):
        with pytest.raises(ValueError, match=r"^query_embedding has 3 dims, expected 2$"):
            method("fox", [1.0, 2.0, 3.0])
    with pytest.raises(TypeError, match="^argument 'query_embedding': "):
        dense.search("fox", ["x", "y"])


def test_zero_vectors_have_unit_norm():
    corpus = ["aa", "ab", "ac"]
    index = HybridSearchIndex(corpus, [[0.0, 0.0], [1.0, 0.0], [-1.0, 0.0]])
    expected = fused_search(BM25Index(corpus), corpus, [[0.0, 0.0], [1.0, 0.0], [-1.0, 0.0]],
                            "zz", [0.0, 0.0])
    assert_same(index.search("zz", [0.0, 0.0]), expected)
    assert_same(index.search("zz", [2.0, 0.0]),
                fused_search(BM25Index(corpus), corpus, [[0.0, 0.0], [1.0, 0.0], [-1.0, 0.0]],
                             "zz", [2.0, 0.0]))


def test_n_zero_and_negative_arguments():
    index = HybridSearchIndex(CORPUS)
    assert index.search("fox", n=0) == []
    for name in ("n", "rrf_k", "bm25_candidates"):
        with pytest.raises(OverflowError):
            index.search("fox", **{name: -1})


def test_many_candidates_against_the_oracle():
    # More than 2,000 candidates: fuzzy and dense scores come from the pool.
    corpus = [f"item {i} " + "x" * (i % 37) for i in range(2300)]
    embeddings = angles(len(corpus), step=0.0007)
    index = HybridSearchIndex(corpus, embeddings)
    for query, kwargs in (("item", {"bm25_candidates": 3000}), ("zzz", {})):
        expected = fused_search(BM25Index(corpus), corpus, embeddings, query, [1.0, 0.0], n=50,
                                **kwargs)
        assert_same(index.search(query, [1.0, 0.0], n=50, **kwargs), expected)


# --- metadata, filters and sorted search ------------------------------------------------------

METADATA = [
    {"year": 2001, "genre": "jazz"},
    {"year": 1999, "genre": "rock"},
    {"year": 2010, "genre": "Jazz"},
    {"genre": "jazz"},
    {"year": 2005},
    {"year": 1990, "genre": "jazz"},
    {"year": 2020, "genre": "blues"},
]
JAZZ = json.dumps({"type": "comparison", "attribute": "genre", "op": "=", "value": "jazz"})


def with_metadata():
    index = HybridSearchIndex(CORPUS, EMBEDDINGS)
    index.set_metadata_json([json.dumps(m) for m in METADATA])
    return index


def test_metadata_length_is_checked_first():
    index = HybridSearchIndex(CORPUS)
    with pytest.raises(ValueError, match=r"^metadata length \(8\) must match corpus length \(7\)$"):
        index.set_metadata_json(["{"] * 8)
    assert not index.has_metadata
    index = with_metadata()
    with pytest.raises(ValueError, match=r"^metadata length \(6\)"):
        index.set_metadata_json(["{}"] * 6)
    assert index.evaluate_filter_mask(JAZZ) == [True, False, False, True, False, True, False]


def test_metadata_is_replaced():
    index = with_metadata()
    index.set_metadata_json(['{"genre": "jazz"}'] * 7)
    assert index.evaluate_filter_mask(JAZZ) == [True] * 7
    with pytest.raises(TypeError, match="^argument 'json_strings': "):
        index.set_metadata_json("{}")
    with pytest.raises(TypeError, match="^argument 'json_strings': "):
        index.set_metadata_json([{}] * 7)
    assert index.evaluate_filter_mask(JAZZ) == [True] * 7


@pytest.mark.skipif(sys.version_info >= (3, 12), reason="True and False are immortal")
def test_mask_items_hold_their_references():
    index = with_metadata()
    before = sys.getrefcount(True), sys.getrefcount(False)
    got = index.evaluate_filter_mask(JAZZ)
    assert (sys.getrefcount(True) - before[0], sys.getrefcount(False) - before[1]) == (
        got.count(True), got.count(False))
    del got
    assert (sys.getrefcount(True), sys.getrefcount(False)) == before


def test_filters_need_metadata():
    index = HybridSearchIndex(CORPUS)
    message = r"^No metadata set\. Call set_metadata_json first\.$"
    with pytest.raises(ValueError, match=message):
        index.evaluate_filter_mask(JAZZ)
    # A filter is never ignored: without metadata nothing can satisfy it.
    with pytest.raises(ValueError, match=message):
        index.search_filtered_sorted("fox", filter_json=JAZZ)
    # Sort keys without metadata leave the fused order.
    assert index.search_filtered_sorted("fox", sort_keys=[("year", False)]) == index.search("fox")


def test_filtered_sorted_search_against_the_oracle():
    index = with_metadata()
    allowed = index.evaluate_filter_mask(JAZZ)
    expected = fused_search(BM25Index(CORPUS), CORPUS, EMBEDDINGS, "fox", [1.0, 0.0], n=30,
                            allowed=allowed)
    got = index.search_filtered_sorted("fox", [1.0, 0.0], n=3, filter_json=JAZZ)
    assert_same(got, expected[:3])
    with pytest.raises(ValueError, match="^Failed to parse filter JSON: "):
        index.search_filtered_sorted("fox", filter_json='{"type": "not"}')


@pytest.mark.parametrize("keys", [[("year", True)], [("genre", False), ("year", False)]])
def test_sorted_search_against_the_oracle(keys):
    # Each result is sorted by the record of the last document with its text.
    index = with_metadata()
    last = {text: METADATA[i] for i, text in enumerate(CORPUS)}
    fused = fused_search(BM25Index(CORPUS), CORPUS, EMBEDDINGS, "quick fox lazy", n=40)
    expected = sort_by_keys(fused, lambda pair: last[pair[0]], keys)[:4]
    assert_same(index.search_filtered_sorted("quick fox lazy", n=4, sort_keys=keys), expected)


@pytest.mark.parametrize(
    "sort_keys, error, message",
    [
        ([["year", True]], TypeError, "^argument 'sort_keys': "),
        ([("year",)], ValueError, "^expected tuple of length 2, but got tuple of length 1$"),
        ([("year", True, 1)], ValueError, "^expected tuple of length 2, but got tuple of length 3$"),
        ([(1, True)], TypeError, "^argument 'sort_keys': "),
        ([("year", 1)], TypeError, "^argument 'sort_keys': "),
        ("year", TypeError, "^argument 'sort_keys': "),
    ],
)
def test_sort_keys_conversion(sort_keys, error, message):
    with pytest.raises(error, match=message):
        with_metadata().search_filtered_sorted("fox", sort_keys=sort_keys)


# --- pickling ---------------------------------------------------------------------------


@pytest.mark.parametrize(
    "kwargs",
    [
        {},
        {"embeddings": EMBEDDINGS, "k1": 1.2, "b": 0.5},
        {"algorithm": "bm25l", "delta": 0.9},
        {"algorithm": "bm25t"},
    ],
)
def test_pickling_round_trip(kwargs):
    index = HybridSearchIndex(CORPUS, **kwargs)
    copy = pickle.loads(pickle.dumps(index))
    assert (copy.num_docs, copy.dim, copy.has_vectors, copy.has_metadata) == (
        index.num_docs, index.dim, index.has_vectors, False)
    embedding = [0.3, 0.9] if index.has_vectors else None
    for query in ("quick fox", "zzz", "lazy dog"):
        assert copy.search(query, embedding, n=7) == index.search(query, embedding, n=7)
    cls, args = index.__reduce__()[:2]
    assert cls is HybridSearchIndex
    embeddings = kwargs.get("embeddings")
    if embeddings is not None:
        embeddings = [[f32(x) for x in row] for row in embeddings]
    assert args == (CORPUS, embeddings, kwargs.get("k1", 1.5), kwargs.get("b", 0.75),
                    kwargs.get("algorithm", "bm25"), kwargs.get("delta"))


def test_pickling_with_warnings_as_errors():
    code = ("import _vantomir, pickle; index = _vantomir.HybridSearchIndex(['a']); "
            "index.set_metadata_json(['{}']); assert pickle.loads(pickle.dumps(index)).has_metadata")
    subprocess.run([sys.executable, "-W", "error", "-c", code], check=True)


def test_embeddings_pickle_as_their_float32_values():
    index = HybridSearchIndex(["a"], [[0.1, 1e40]])
    args = index.__reduce__()[1]
    assert args[1] == [[0.10000000149011612, math.inf]]


def test_pickling_keeps_the_metadata():
    index = with_metadata()
    index.set_metadata_json([
        json.dumps(m) for m in [
            {"a": 1.0, "b": -0.0, "c": 18446744073709551615, "d": -5, "e": 1e-300},
            {"s": "quote \" backslash \\ tab \t nul \u0000 é 😀", "": [None, True, False]},
            {"nested": {"x": [[], {}], "y": {"z": 2.5}}},
            [1, "two", 3.0],
            "text",
            None,
            {"dup": 1},
        ]
    ])
    copy = pickle.loads(pickle.dumps(index))
    assert copy.has_metadata
    filters = [
        {"type": "comparison", "attribute": "a", "op": "=", "value": 1},
        {"type": "in", "attribute": "a", "values": [1.0]},
        {"type": "comparison", "attribute": "c", "op": ">", "value": 1.8e19},
        {"type": "comparison", "attribute": "d", "op": "=", "value": -5},
        {"type": "range", "attribute": "e", "low": 0, "high": 1e-299},
        {"type": "comparison", "attribute": "s", "op": "=",
         "value": "quote \" backslash \\ tab \t nul \u0000 é 😀"},
        {"type": "comparison", "attribute": "", "op": "=", "value": True},
        {"type": "is_empty", "attribute": "nested.x"},
        {"type": "exists", "attribute": "nested.y.z"},
    ]
    for expr in filters:
        text = json.dumps(expr)
        assert copy.evaluate_filter_mask(text) == index.evaluate_filter_mask(text)
    # the state is JSON text that reads back as the same records
    state = index.__reduce__()[2]
    assert json.loads(state[0]) == {"a": 1.0, "b": -0.0, "c": 18446744073709551615, "d": -5,
                                    "e": 1e-300}
    assert isinstance(json.loads(state[0])["a"], float)


def test_pickles_without_metadata_state_still_load():
    index = with_metadata()
    cls, args, _ = index.__reduce__()
    rebuilt = cls(*args)
    assert not rebuilt.has_metadata
    assert rebuilt.search("fox") == index.search("fox")


def test_setstate_checks_like_set_metadata_json():
    index = HybridSearchIndex(CORPUS)
    with pytest.raises(ValueError, match=r"^metadata length \(1\)"):
        index.__setstate__(["{}"])
    index.__setstate__(None)
    assert not index.has_metadata


# --- the class as Python sees it ----------------------------------------------------------


def test_docstrings_and_signatures():
    cls = HybridSearchIndex
    assert cls.__module__ == "_vantomir"
    specified = "(corpus, embeddings=None, k1=1.5, b=0.75, algorithm=None, delta=None)"
    assert cls.__text_signature__ in (specified, specified[:-1] + ", *, stem=None, stopwords=None)")
    assert cls.__doc__.splitlines()[:2] == [
        "Hybrid search index combining BM25 text retrieval, fuzzy string matching,",
        "and dense vector (embedding) similarity via 3-way Reciprocal Rank Fusion.",
    ]
    signatures = {
        "search": "($self, query, query_embedding=None, n=5, rrf_k=60, bm25_candidates=100)",
        "search_filtered": "($self, query, query_embedding=None, n=5, rrf_k=60, "
                           "bm25_candidates=100, allowed=None)",
        "set_metadata_json": "($self, json_strings)",
        "evaluate_filter_mask": "($self, filter_json)",
        "search_filtered_sorted": "($self, query, query_embedding=None, n=5, rrf_k=60, "
                                  "bm25_candidates=100, filter_json=None, sort_keys=None)",
        "__reduce__": "($self)",
    }
    for name, text in signatures.items():
        # Options added beside the specified parameters are keyword-only.
        got = getattr(cls, name).__text_signature__
        assert got == text or (got.startswith(text[:-1] + ", *, ") and got.endswith(")"))
    assert cls.search_filtered.__doc__.endswith("3-way hybrid search with an optional allowed mask.")
    assert cls.__reduce__.__doc__.endswith("Pickle support.")
    assert cls.evaluate_filter_mask.__doc__.startswith(
        "Evaluate a JSON filter expression against stored metadata and return a boolean mask.")
    assert cls.num_docs.__doc__ == "Number of documents in the index."
    assert cls.dim.__doc__ == "Embedding dimensionality (0 if no embeddings)."
    assert cls.has_vectors.__doc__ == "Whether the index has dense vector embeddings."
    assert "metadata" in cls.has_metadata.__doc__
    assert cls.__name__ == "HybridSearchIndex" and _vantomir.HybridSearchIndex is cls
