"""The BM25 classes: construction, the four variants' formulas, scoring,
explanation, document vectors, pickling, signatures and bad input."""

import inspect
import math
import pickle
import random
import subprocess
import sys

import pytest
from hypothesis import given
from hypothesis import strategies as st

import _vantomir
import vantomir
from bm25_oracles import DEFAULT_DELTA, VARIANTS, Oracle, same_float, same_floats

CLASSES = {name: getattr(_vantomir, name) for name in VARIANTS}


def make(variant, docs, k1=1.5, b=0.75, delta=None, normalize=False, **options):
    cls = CLASSES[variant]
    if variant in DEFAULT_DELTA:
        return cls(docs, k1, b, DEFAULT_DELTA[variant] if delta is None else delta, normalize,
                   **options)
    return cls(docs, k1, b, normalize, **options)


# --- the worked two-document example ----------------------------------------


def test_two_documents_okapi():
    index = _vantomir.BM25Index(["a b", "a c"])
    ln = math.log
    assert index.get_idf_map() == {"a": ln(0.5 / 2.5 + 1), "b": ln(2), "c": ln(2)}
    assert index.get_document_vector(0) == {"a": 1.0, "b": 1.0}
    assert same_floats(index.get_scores("a b"), [ln(1.2) + ln(2), ln(1.2)])
    assert same_floats(index.get_scores("b b"), [2 * ln(2), 0.0])
    assert same_floats(index.get_scores(""), [-0.0, -0.0])
    assert same_floats(index.get_scores("  ,;  "), [-0.0, -0.0])
    assert same_floats(index.get_scores("zzz"), [0.0, 0.0])


@pytest.mark.parametrize(
    "variant, idf_a, weight",
    [
        ("BM25Plus", math.log(3 / 2), 2.0),
        ("BM25L", math.log(3 / 2.5), 1.25),
    ],
)
def test_two_documents_with_delta(variant, idf_a, weight):
    index = make(variant, ["a b", "a c"])
    assert index.get_idf_map()["a"] == idf_a
    assert index.get_document_vector(1) == {"a": weight, "c": weight}


def test_empty_corpus():
    for variant in VARIANTS:
        index = make(variant, [])
        assert index.num_docs == 0
        assert index.get_idf_map() == {}
        assert index.get_scores("a") == []
        assert index.get_top_n("a") == []
        assert index.get_batch_scores(["a", ""]) == [[], []]
        assert index.fuzzy_only("a", 3) == []
        assert index.get_top_n_fuzzy("a") == []
        assert index.get_top_n_rrf("a") == []
        assert index.get_top_n_phrase("a") == []


def test_documents_without_terms_count_in_n_and_length():
    index = _vantomir.BM25Index(["a b", "", "!!"])
    oracle = Oracle("BM25Index", ["a b", "", "!!"])
    assert oracle.avgdl == 2 / 3
    assert index.num_docs == 3
    assert index.get_document_vector(1) == {} == index.get_document_vector(2)
    assert same_floats(index.get_scores("a"), oracle.scores("a"))


def test_repeated_documents_count_twice():
    index = _vantomir.BM25Index(["a", "a", "b"])
    assert index.get_idf_map()["a"] == math.log((3 - 2 + 0.5) / (2 + 0.5) + 1)


def test_bm25t_at_k1_one_uses_unit_origin():
    docs = ["a b b", "a c", "c c c d"]
    index = make("BM25T", docs, k1=1.0)
    oracle = Oracle("BM25T", docs, k1=1.0)
    for d in range(3):
        assert index.get_document_vector(d) == oracle.weights[d]


# --- against the oracle --------------------------------------------------------

WORDS = ["a", "b", "c", "d", "e", "f", "Ab", "B"]
documents = st.lists(
    st.lists(st.sampled_from(WORDS + [",", "!", " "]), max_size=8).map(" ".join), max_size=12
)
queries = st.lists(st.sampled_from(WORDS + ["zz", "."]), max_size=5).map(" ".join)


@given(
    variant=st.sampled_from(VARIANTS),
    docs=documents,
    query=queries,
    k1=st.floats(0.05, 3.0),
    b=st.floats(0.0, 1.0),
    delta=st.floats(0.0, 2.0),
)
def test_scores_explain_and_vectors_match_the_definitions(variant, docs, query, k1, b, delta):
    index = make(variant, docs, k1, b, delta)
    oracle = Oracle(variant, docs, k1, b, delta)
    assert index.num_docs == len(docs)
    assert index.get_idf_map() == oracle.idf
    scores = index.get_scores(query)
    assert same_floats(scores, oracle.scores(query))
    for d in range(len(docs)):
        got = index.get_document_vector(d)
        assert got.keys() == oracle.weights[d].keys()
        assert same_floats(list(got.values()), [oracle.weights[d][t] for t in got])
        rows = index.explain(query, d)
        expected = oracle.explain(query, d)
        assert [r[0] for r in rows] == [r[0] for r in expected]
        assert same_floats([x for r in rows for x in r[1:]], [x for r in expected for x in r[1:]])
        total = -0.0
        for row in rows:
            total += row[3]
        assert same_float(total, scores[d])


# Odd parameters give negative weights and weights of -0.0: the sign of a
# zero score then depends on every term.
@pytest.mark.parametrize(
    "variant, k1, b, delta",
    [
        ("BM25Index", -1.0, 0.75, None),  # k1 + 1 = 0: every weight is a signed zero
        ("BM25Index", -3.0, 2.0, None),
        ("BM25Plus", 1.5, 0.75, -5.0),
        ("BM25Plus", 1.5, 0.75, -1.1),  # weights of both signs
        ("BM25L", -1.0, 0.5, 0.0),
        ("BM25T", -0.5, 0.75, None),  # NaN weights
        ("BM25Index", float("inf"), 0.75, None),
    ],
)
def test_odd_parameters_keep_the_exact_sum(variant, k1, b, delta):
    docs = ["a b", "a a c", "c", "", "b d d d", "a"]
    index = make(variant, docs, k1, b, delta)
    oracle = Oracle(variant, docs, k1, b, delta)
    for query in ["a", "a b", "zz a", "b zz", "zz", "", "d c a b a"]:
        assert same_floats(index.get_scores(query), oracle.scores(query)), query
        assert index.get_top_n(query, 3) == oracle.top_n(query, 3)


def test_parallel_scoring_matches_the_definitions():
    # From 10,000 documents on, documents are scored on the pool.
    rng = random.Random(5)
    words = [f"w{i}" for i in range(40)]
    docs = [" ".join(rng.choices(words, k=rng.randint(0, 9))) for _ in range(12_000)]
    queries = ["w1 w2 w1", "w39", "nothing", "", "w5 nothing w7 w5"]
    for variant in VARIANTS:
        index = make(variant, docs)
        oracle = Oracle(variant, docs)
        expected = [oracle.scores(q) for q in queries]
        for q, e in zip(queries, expected):
            assert same_floats(index.get_scores(q), e)
        batch = index.get_batch_scores(queries)
        assert all(same_floats(row, e) for row, e in zip(batch, expected))


def test_large_corpora_are_indexed_in_chunks(tmp_path):
    # From 80,000 documents on, postings are counted and filled in chunks of
    # documents on the pool: the same index as on one thread, saved and
    # loaded alike.
    rng = random.Random(8)
    words = [f"w{i}" for i in range(300)]
    docs = [" ".join(rng.choices(words, k=rng.randint(0, 6))) for _ in range(85_000)]
    queries = ["w1 w2 w1", "w299 w0", "nothing w7"]
    for variant in VARIANTS:
        vantomir.set_num_threads(1)
        try:
            serial = make(variant, docs)
        finally:
            vantomir.set_num_threads(-1)
        index = make(variant, docs)
        index.save(tmp_path / variant)
        loaded = type(index).load(tmp_path / variant)
        for q in queries:
            expected = serial.get_scores(q)
            assert index.get_scores(q) == expected and loaded.get_scores(q) == expected
        assert index.get_idf_map() == serial.get_idf_map()
        for d in rng.sample(range(len(docs)), 50):
            assert index.explain("w1 w5 w9", d) == serial.explain("w1 w5 w9", d)


def test_batch_scores_equal_single_queries():
    index = _vantomir.BM25Index(["a b", "a c", "b b d"])
    assert index.get_batch_scores([]) == []
    queries = ("a", "zzz", "", "b a b")
    batch = index.get_batch_scores(queries)
    assert all(same_floats(row, index.get_scores(q)) for row, q in zip(batch, queries))


# --- masks ---------------------------------------------------------------------


@pytest.mark.parametrize(
    "allowed, expected",
    [
        (None, [True, True, True]),
        ([False], [False, True, True]),
        ([True, False, True, False, False], [True, False, True]),
        ([], [True, True, True]),
        ((False, False, False), [False, False, False]),
    ],
)
def test_masked_scores(allowed, expected):
    docs = ["a b", "a c", "a"]
    index = _vantomir.BM25Index(docs)
    scores = index.get_scores("a")
    masked = index.get_scores_filtered("a", allowed)
    assert same_floats(masked, [s if keep else 0.0 for s, keep in zip(scores, expected)])
    kept = [(docs[i], s) for i, s in enumerate(scores) if expected[i]]
    assert sorted(index.get_top_n_filtered("a", 5, allowed)) == sorted(kept)
    if allowed is None:
        assert same_floats(index.get_scores_filtered("a"), scores)


# --- pickling ---------------------------------------------------------------------


def test_pickle_round_trip():
    docs = ["Éclair au café", "the café", "", "the the éclair", "the café"]
    index = _vantomir.BM25Index(docs, k1=1.2, b=0.5, normalize=True)
    reduced = index.__reduce__()
    assert reduced == (_vantomir.BM25Index, (docs, 1.2, 0.5, True))
    assert type(reduced[1][1]) is float and type(reduced[1][3]) is bool
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        again = pickle.loads(pickle.dumps(index, protocol))
        assert type(again) is _vantomir.BM25Index
        assert again.num_docs == index.num_docs
        assert again.get_idf_map() == index.get_idf_map()
        for query in ["eclair", "the cafe", "zz"]:
            assert same_floats(again.get_scores(query), index.get_scores(query))


def test_pickle_from_int_parameters():
    again = pickle.loads(pickle.dumps(_vantomir.BM25Index(["a"], 2, 1)))
    assert again.__reduce__()[1] == (["a"], 2.0, 1.0, False)


@pytest.mark.parametrize("variant", ["BM25L", "BM25Plus", "BM25T"])
@pytest.mark.parametrize("options", [{}, {"delta": 0.25, "normalize": True}, {"stem": "english"}])
def test_other_variants_pickle(variant, options):
    if variant == "BM25T":
        options = {k: v for k, v in options.items() if k != "delta"}
    docs = ["running dogs", "the dog runs", "", "cats ran"]
    index = make(variant, docs, k1=1.2, **options)
    again = pickle.loads(pickle.dumps(index))
    assert type(again) is CLASSES[variant]
    assert again.get_idf_map() == index.get_idf_map()
    for query in ["dog", "running cat", "zz"]:
        assert same_floats(again.get_scores(query), index.get_scores(query))


# --- classes, signatures, docstrings ----------------------------------------------------


def extends(signature, specified):
    """The specified parameters unchanged, anything added keyword-only."""
    return signature == specified or (
        signature.startswith(specified[:-1] + ", *, ") and signature.endswith(")"))


SIGNATURES = {
    "BM25Index": "(corpus, k1=1.5, b=0.75, normalize=False)",
    "BM25L": "(corpus, k1=1.5, b=0.75, delta=0.5, normalize=False)",
    "BM25Plus": "(corpus, k1=1.5, b=0.75, delta=1.0, normalize=False)",
    "BM25T": "(corpus, k1=1.5, b=0.75, normalize=False)",
}
METHODS = {
    "get_scores": "(query)",
    "get_scores_filtered": "(query, allowed=None)",
    "get_top_n": "(query, n=5)",
    "get_top_n_filtered": "(query, n=5, allowed=None)",
    "get_batch_scores": "(queries)",
    "explain": "(query, doc_idx)",
    "get_idf_map": "()",
    "get_document_vector": "(doc_idx)",
    "get_top_n_phrase": "(query, n=5, proximity_window=3, phrase_boost=2.0)",
    "get_top_n_fuzzy": "(query, n=5, bm25_candidates=50, fuzzy_weight=0.3)",
    "fuzzy_only": "(query, n)",
    "get_top_n_rrf": "(query, n=5, bm25_candidates=100, rrf_k=60)",
    "get_top_n_rrf_filtered": "(query, n=5, bm25_candidates=100, rrf_k=60, allowed=None)",
}
OKAPI_DOCS = {
    "get_scores": "Return BM25 score for `query` against every document.",
    "get_scores_filtered": "Return BM25 scores with an optional boolean mask.\n",
    "get_top_n": "Return top-N `(document, score)` pairs for `query`.",
    "get_top_n_filtered": "Return top-N with an optional allowed mask.",
    "get_idf_map": "Return the IDF map: term \u2192 idf value.",
    "get_document_vector": "Return the TF-norm vector for a specific document.",
    "explain": "Per-term score breakdown for a query against a specific document.\n",
    "get_top_n_phrase": "BM25 scoring with phrase proximity boost.\n",
    "get_top_n_rrf": "Reciprocal Rank Fusion of BM25 + fuzzy ranks.\n",
    "get_top_n_rrf_filtered": "RRF with optional allowed mask.",
}
FUZZY_FIRST_LINE = "BM25 + fuzzy hybrid: run BM25, take top `bm25_candidates`, then re-rank\n"
BATCH_DOC = "Return BM25 scores for a batch of queries, computed in parallel over queries."


@pytest.mark.parametrize("name", VARIANTS)
def test_class_identity_and_signature(name):
    cls = CLASSES[name]
    assert cls.__name__ == cls.__qualname__ == name
    assert cls.__module__ == "_vantomir"
    assert vantomir.__dict__[name] is cls
    assert extends(cls.__text_signature__, SIGNATURES[name])
    assert extends(str(inspect.signature(cls)), SIGNATURES[name])
    if name == "BM25Index":
        assert cls.__doc__.startswith("BM25 Okapi index over a text corpus.")
        assert all(word in cls.__doc__ for word in ("corpus", "k1", "1.5", "b", "0.75"))
        assert cls.num_docs.__doc__ == "Number of documents in the index."
    else:
        assert not cls.__doc__
        assert cls.num_docs.__doc__ is None
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


def test_classes_are_created_without_warnings():
    # A class with a bare type name must not trip the interpreter's warning
    # about a missing module, which -W error turns into an import failure.
    code = "import _vantomir, pickle; pickle.loads(pickle.dumps(_vantomir.BM25Index(['a'])))"
    subprocess.run([sys.executable, "-W", "error", "-c", code], check=True)


@pytest.mark.parametrize("name", VARIANTS)
@pytest.mark.parametrize("method", METHODS)
def test_method_signatures_and_docstrings(name, method):
    function = getattr(CLASSES[name], method)
    expected = "($self)" if METHODS[method] == "()" else "($self, " + METHODS[method][1:]
    assert extends(function.__text_signature__, expected)
    doc = function.__doc__ or ""
    if method == "get_batch_scores":
        assert doc == BATCH_DOC
    elif method == "get_top_n_fuzzy":
        assert doc.startswith(FUZZY_FIRST_LINE)
        if name == "BM25Index":
            assert "fuzzy_weight" in doc.splitlines()[1]
        else:
            assert doc.splitlines()[1] == "with indel fuzzy similarity."
    elif name == "BM25Index" and method in OKAPI_DOCS:
        assert doc.startswith(OKAPI_DOCS[method])
    elif name == "BM25L" and method == "get_top_n_rrf":
        assert doc == "Reciprocal Rank Fusion of BM25 + fuzzy ranks."
    else:
        assert not doc


def test_reduce_docstring():
    assert _vantomir.BM25Index.__reduce__.__doc__ == (
        "Pickle support: serialise as (corpus, k1, b, normalize), rebuild on unpickle."
    )


def test_num_docs_is_read_only():
    index = _vantomir.BM25Index(["a", "b"])
    assert index.num_docs == 2 and type(index.num_docs) is int
    with pytest.raises(AttributeError):
        index.num_docs = 3


def test_arguments_by_keyword():
    docs = ["a b", "b c"]
    index = _vantomir.BM25L(corpus=docs, normalize=False, delta=0.25, b=0.5, k1=1)
    assert index.get_idf_map() == Oracle("BM25L", docs, 1.0, 0.5, 0.25).idf
    assert index.get_top_n(query="b", n=1) == index.get_top_n("b", 1)
    assert index.explain(doc_idx=1, query="c") == index.explain("c", 1)


# --- bad input ------------------------------------------------------------------------


class NotFloat:
    pass


@pytest.mark.parametrize(
    "args, kwargs, error, message",
    [
        (("a b",), {}, TypeError, "argument 'corpus': 'str' object cannot be converted to a list"),
        ((["a", 1],), {}, TypeError, "argument 'corpus': 'int' object cannot be converted to 'str'"),
        (([b"a"],), {}, TypeError, "argument 'corpus': 'bytes' object cannot be converted to 'str'"),
        ((5,), {}, TypeError, "argument 'corpus': 'int' object cannot be converted to 'Sequence'"),
        (({"a"},), {}, TypeError, "argument 'corpus': 'set' object cannot be converted to 'Sequence'"),
        ((["a"],), {"normalize": 1}, TypeError, "argument 'normalize': 'int' object cannot be converted to 'bool'"),
        ((["a"],), {"k1": "x"}, TypeError, "argument 'k1': must be real number, not str"),
        ((["a"], 1.5, NotFloat()), {}, TypeError, "argument 'b': must be real number, not NotFloat"),
        ((), {}, TypeError, "BM25Index() missing 1 required positional argument: 'corpus'"),
        ((["a"], 1, 1, False, 1), {}, TypeError, "BM25Index() takes from 1 to 4 positional arguments but 5 were given"),
        ((["a"],), {"delta": 1}, TypeError, "BM25Index() got an unexpected keyword argument 'delta'"),
        ((["a\ud800"],), {}, UnicodeEncodeError, "surrogates not allowed"),
    ],
)
def test_bad_construction(args, kwargs, error, message):
    with pytest.raises(error) as info:
        _vantomir.BM25Index(*args, **kwargs)
    assert message in str(info.value)
    if error is TypeError and "argument '" in message:
        assert str(info.value).startswith(message)


def test_tuples_and_other_sequences_are_corpora():
    assert _vantomir.BM25Index(("a", "b")).num_docs == 2
    assert _vantomir.BM25Index(range(0)).num_docs == 0


def test_corpus_is_copied():
    docs = ["a b", "c"]
    index = _vantomir.BM25Index(docs)
    docs[0] = "z"
    docs.clear()
    assert index.get_top_n("a") == [("a b", index.get_scores("a")[0])]


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda i: i.explain("a", 2), IndexError, "doc_idx 2 out of range (corpus has 2 docs)"),
        (lambda i: i.get_document_vector(7), IndexError, "doc_idx 7 out of range (corpus has 2 docs)"),
        (lambda i: i.explain("a", 2**64 - 1), IndexError, f"doc_idx {2**64 - 1} out of range (corpus has 2 docs)"),
        (lambda i: i.explain("a", -1), OverflowError, None),
        (lambda i: i.explain("a", 2**64), OverflowError, None),
        (lambda i: i.get_top_n("a", -1), OverflowError, None),
        (lambda i: i.get_top_n_phrase("a", proximity_window=-2), OverflowError, None),
        (lambda i: i.get_top_n_rrf("a", rrf_k=-2), OverflowError, None),
        (lambda i: i.get_top_n("a", 1.5), TypeError, "argument 'n': "),
        (lambda i: i.get_scores(None), TypeError, "argument 'query': 'NoneType' object cannot be converted to 'str'"),
        (lambda i: i.get_scores(b"a"), TypeError, "argument 'query': 'bytes' object cannot be converted to 'str'"),
        (lambda i: i.get_scores("a\udc00"), UnicodeEncodeError, None),
        (lambda i: i.get_batch_scores("ab"), TypeError, "argument 'queries': 'str' object cannot be converted to a list"),
        (lambda i: i.get_batch_scores(["a", 3]), TypeError, "argument 'queries': 'int' object cannot be converted to 'str'"),
        (lambda i: i.get_batch_scores(["a", "\ud800"]), UnicodeEncodeError, None),
        (lambda i: i.get_scores_filtered("a", "TF"), TypeError, "argument 'allowed': 'str' object cannot be converted to a list"),
        (lambda i: i.get_scores_filtered("a", [True, 1]), TypeError, "argument 'allowed': 'int' object cannot be converted to 'bool'"),
        (lambda i: i.get_top_n_filtered("a", 2, 0), TypeError, "argument 'allowed': 'int' object cannot be converted to 'Sequence'"),
        (lambda i: i.get_top_n_rrf_filtered("a", allowed=[None]), TypeError, "argument 'allowed': 'NoneType' object cannot be converted to 'bool'"),
        (lambda i: i.fuzzy_only("a"), TypeError, "fuzzy_only() missing 1 required positional argument: 'n'"),
        (lambda i: i.get_top_n_fuzzy("a", fuzzy_weight="x"), TypeError, "argument 'fuzzy_weight': "),
        (lambda i: i.get_idf_map(1), TypeError, "get_idf_map() takes 0 positional arguments but 1 was given"),
    ],
)
def test_bad_query_arguments(call, error, message):
    index = _vantomir.BM25Index(["a b", "a c"])
    with pytest.raises(error) as info:
        call(index)
    if message is not None:
        assert str(info.value).startswith(message)


def test_a_failed_call_leaves_the_index_as_it_was():
    index = _vantomir.BM25Index(["a b", "a c"])
    before = index.get_scores("a b")
    with pytest.raises(TypeError):
        index.get_batch_scores(["a", None])
    assert same_floats(index.get_scores("a b"), before)
