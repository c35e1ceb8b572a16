"""Typo-tolerant terms, stemming and stop words, ids and numpy scores."""

import json
import random
import pickle

import pytest
from hypothesis import given, settings, strategies as st

import vantomir
from vantomir import BM25Index, BM25L, BM25Plus, BM25T, HybridSearchIndex

np = pytest.importorskip("numpy")

CLASSES = [BM25Index, BM25L, BM25Plus, BM25T]


def osa(a, b):
    """Optimal string alignment distance, from its definition."""
    d = [[i + j if i == 0 or j == 0 else 0 for j in range(len(b) + 1)] for i in range(len(a) + 1)]
    for i in range(1, len(a) + 1):
        for j in range(1, len(b) + 1):
            d[i][j] = min(d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1]))
            if i > 1 and j > 1 and a[i - 1] == b[j - 2] and a[i - 2] == b[j - 1]:
                d[i][j] = min(d[i][j], d[i - 2][j - 2] + 1)
    return d[-1][-1]


def budget(term, fuzziness):
    if fuzziness != "auto":
        return fuzziness
    return 0 if len(term) <= 2 else 1 if len(term) <= 5 else 2


# --- fuzzy terms ---------------------------------------------------------------------

VOCABULARY = ["program", "programs", "progress", "debugging", "debug", "ox", "on", "café", "cafés"]


@pytest.mark.parametrize("query, fuzziness, matched", [
    ("program", 0, {"program"}),
    ("progam", 0, set()),
    ("progam", 1, {"program"}),
    ("progam", 2, {"program"}),       # only the closest terms found
    ("progrm", 2, {"program"}),
    ("progrxms", 2, {"programs"}),
    ("progres", 1, {"progress"}),
    ("porgram", 1, {"program"}),      # a swap of neighbours is one edit
    ("progarms", 1, {"programs"}),
    ("rpogarm", 1, set()),            # two swaps are two
    ("rpogarm", 2, {"program"}),
    ("debgu", "auto", {"debug"}),
    ("progam", "auto", {"program"}),
    ("debuging", "auto", {"debugging"}),
    ("debg", "auto", {"debug"}),
    ("ox", "auto", {"ox"}),           # two letters: exact only
    ("ox", 1, {"ox"}),                # a known term expands only to far more frequent ones
    ("oz", 1, {"ox", "on"}),
    ("cafe", 1, {"café"}),            # edits count characters, not bytes
    ("cafes", 1, {"cafés"}),
    ("cafe", 2, {"café"}),
])
def test_expansion_table(query, fuzziness, matched):
    index = BM25Index(VOCABULARY)
    scores = index.get_scores(query, fuzziness=fuzziness)
    assert {VOCABULARY[d] for d, s in enumerate(scores) if s > 0} == matched


def test_exact_match_never_loses_to_an_expansion():
    # "colour" is far more frequent than the query term "color", so it is an
    # expansion; the rare exact term still ranks first.
    docs = ["color"] + ["colour"] * 65 + ["nothing here", "still nothing"]
    index = BM25Index(docs)
    scores = index.get_scores("color", fuzziness=1)
    assert scores[0] >= scores[1] > 0
    assert scores[0] == index.get_scores("color")[0]


@settings(max_examples=60, deadline=None)
@given(st.lists(st.text("abcd", min_size=1, max_size=6), min_size=1, max_size=12),
       st.text("abcd", min_size=1, max_size=6), st.sampled_from([0, 1, 2, "auto"]))
def test_matches_are_the_terms_within_the_budget(docs, query, fuzziness):
    # One-term documents: a document scores exactly when its term is the
    # query term, or one of the closest terms within the query term's budget
    # and, when some document holds the query term, in more than
    # 64 times as many documents (the vocabulary is small, below the cap).
    docs = docs + [docs[0]] * 64  # one term common enough to stand for rarer ones
    index = BM25Index(docs)
    scores = index.get_scores(query, fuzziness=fuzziness)
    floor = 64 * docs.count(query)
    near = {doc: osa(query, doc) for doc in docs
            if doc != query and osa(query, doc) <= budget(query, fuzziness) and docs.count(doc) > floor}
    closest = min(near.values(), default=0)
    # An expansion as many edits away as the query term has characters plus
    # one shares nothing with it and weighs 0 (the closeness factor).
    weighed = closest < len(query) + 1
    for doc, score in zip(docs, scores):
        assert (score > 0) == (doc == query or weighed and near.get(doc) == closest)


@pytest.mark.parametrize("seed", range(4))
def test_matches_in_a_vocabulary_of_many_terms_of_each_length(seed):
    # Hundreds of terms per length, so that each length's terms span several
    # words of the sliced signatures; every term in one document, none of
    # them a query term.  The closest terms within the budget match, at most
    # 32 of them, the first-indexed first (all are equally frequent).
    rng = random.Random(seed)
    alphabet = "abcdefgé"
    docs = sorted({"".join(rng.choice(alphabet) for _ in range(rng.randint(2, 8)))
                   for _ in range(1500)})
    rng.shuffle(docs)
    index = BM25Index(docs)
    for _ in range(25):
        query = "".join(rng.choice(alphabet) for _ in range(rng.randint(3, 8)))
        if query in docs:
            continue
        fuzziness = rng.choice([1, 2, "auto"])
        near = [(d, osa(query, doc)) for d, doc in enumerate(docs)]
        near = [(d, e) for d, e in near if e <= budget(query, fuzziness)]
        closest = min((e for _, e in near), default=0)
        expected = [d for d, e in near if e == closest][:32]
        scores = index.get_scores(query, fuzziness=fuzziness)
        assert [d for d, score in enumerate(scores) if score > 0] == expected, (query, fuzziness)


@pytest.mark.parametrize("common, expanded", [(64, False), (65, True)])
def test_known_terms_expand_to_far_more_frequent_terms(common, expanded):
    # "thw" is in one document: only a term in more than 64 documents may
    # stand for it, never the rare "thaw".
    docs = ["thw cat"] + ["the dog"] * common + ["thaw"] * 2
    index = BM25Index(docs)
    scores = index.get_scores("thw", fuzziness=1)
    assert scores[0] > 0 and scores[-1] == scores[-2] == 0
    assert all((s > 0) == expanded for s in scores[1:-2])


def test_fuzzy_weighting_rule():
    # An unknown query term: each expansion with its own IDF, times the
    # closeness 1 - edits / (length + 1) and its share of the expansions'
    # documents.
    docs = ["aaaa", "aaab", "aaab zzzz", "zzzz", "aacaa"]
    index = BM25Index(docs)
    idf = index.get_idf_map()
    fuzzy = index.get_scores("aaac", fuzziness=1)
    for d, term, share in ((0, "aaaa", 1 / 3), (1, "aaab", 2 / 3), (2, "aaab", 2 / 3)):
        expected = idf[term] * (1 - 1 / 5) * share * index.get_document_vector(d)[term]
        assert fuzzy[d] == pytest.approx(expected)
    assert fuzzy[3] == fuzzy[4] == 0  # "aacaa" is two edits away, beyond the budget
    # A known query term: its own IDF bounds the expansion's, its documents
    # count in the shares.
    docs = ["aaaa", "zzzz"] + ["aaab"] * 65
    index = BM25Index(docs)
    idf = index.get_idf_map()
    exact = index.get_scores("aaaa")
    fuzzy = index.get_scores("aaaa", fuzziness=1)
    assert fuzzy[0] == exact[0] and fuzzy[1] == 0
    expected = min(idf["aaab"], idf["aaaa"]) * (1 - 1 / 5) * (65 / 66) * index.get_document_vector(2)["aaab"]
    assert fuzzy[2] == pytest.approx(expected)


@pytest.mark.parametrize("cls", CLASSES)
def test_fuzziness_on_every_query_method(cls):
    docs = ["debugging the kernel", "a kernel panic", "printing pages"]
    index = cls(docs)
    assert index.get_top_n("debuging kernl", 3) == []
    for got in (index.get_top_n("debuging", 3, fuzziness="auto"),
                index.get_top_n_filtered("debuging", 3, None, fuzziness="auto"),
                index.get_top_n_phrase("debuging", 3, fuzziness="auto"),
                index.get_top_n_rrf("debuging", 1, fuzziness="auto"),
                index.get_top_n_rrf_filtered("debuging", 1, fuzziness="auto"),
                index.get_top_n_fuzzy("debuging", 1, fuzziness="auto")):
        assert got[0][0] == "debugging the kernel"
    batch = index.get_batch_scores(["debuging", "panik"], fuzziness=1)
    assert batch == [index.get_scores("debuging", fuzziness=1), index.get_scores("panik", fuzziness=1)]
    hybrid = HybridSearchIndex(docs)
    assert hybrid.search("debuging", n=1, fuzziness="auto")[0][0] == "debugging the kernel"


@pytest.mark.parametrize("bad, error", [(3, ValueError), (-1, ValueError), ("AUTO", ValueError),
                                        (1.0, TypeError), (True, TypeError), (None, TypeError)])
def test_fuzziness_out_of_range(bad, error):
    with pytest.raises(error, match="^argument 'fuzziness': expected 0, 1, 2 or 'auto'"):
        BM25Index(["a"]).get_scores("a", fuzziness=bad)


# --- stemming and stop words -------------------------------------------------------------

@pytest.mark.parametrize("language, docs, query, hit", [
    ("english", ["the program runs", "cats"], "programs running", 0),
    ("french", ["les chevaux mangent", "une maison"], "cheval", 0),
    ("german", ["die Häuser sind alt", "ein Baum"], "Haus", 0),
    ("spanish", ["los gatos corren", "una casa"], "gato", 0),
])
def test_stemming_meets_inflected_forms(language, docs, query, hit):
    plain = BM25Index(docs)
    stemmed = BM25Index(docs, stem=language)
    assert plain.get_top_n(query, 1) == []
    assert stemmed.get_top_n(query, 1)[0][0] == docs[hit]


@pytest.mark.parametrize("language, stop, kept", [
    ("english", "the", "program"), ("french", "les", "maison"), ("german", "und", "haus"),
])
def test_stop_words_are_dropped_from_documents_and_queries(language, stop, kept):
    index = BM25Index([f"{stop} {kept}", f"{stop} other"], stopwords=language)
    assert stop not in index.get_idf_map() and kept in index.get_idf_map()
    assert index.get_scores(stop) == [-0.0, -0.0]  # the query has no term left
    assert [row[0] for row in index.explain(f"{stop} {kept}", 0)] == [kept]


@pytest.mark.parametrize("option", ["stem", "stopwords"])
def test_unknown_language(option):
    with pytest.raises(ValueError, match=f"^argument '{option}': unknown language 'klingon'; known: .*english"):
        BM25Index(["a"], **{option: "klingon"})


# --- ids and arrays -------------------------------------------------------------------------

@pytest.mark.parametrize("cls", CLASSES)
def test_retrieve_tells_duplicates_apart(cls):
    docs = ["York", "Boston", "York", "New York city"]
    index = cls(docs)
    ids, scores = index.retrieve(["york", "boston", "zzz"], k=3)
    assert ids.dtype == np.int64 and scores.dtype == np.float32 and ids.shape == scores.shape == (3, 3)
    for row, query in enumerate(["york", "boston", "zzz"]):
        top = index.get_top_n(query, 3)
        assert [docs[i] for i in ids[row] if i >= 0] == [text for text, _ in top]
        assert np.allclose(scores[row][: len(top)], [s for _, s in top])
        assert (ids[row][len(top):] == -1).all() and (scores[row][len(top):] == 0).all()
    assert sorted(ids[0][:2]) == [0, 2]


def test_retrieve_with_mask_and_fuzziness():
    docs = ["York", "Boston", "York"]
    index = BM25Index(docs)
    ids, _ = index.retrieve(["yrok", "york"], k=2, allowed=[False], fuzziness=2)
    assert ids.tolist() == [[2, -1], [2, -1]]


@pytest.mark.parametrize("k", [0, -1])
def test_retrieve_needs_k_of_at_least_one(k):
    with pytest.raises((ValueError, OverflowError)):
        BM25Index(["a"]).retrieve(["a"], k=k)


def test_score_arrays_equal_the_lists():
    docs = ["a b", "a c", "", "b b c"] * 3
    index = BM25Plus(docs)
    assert index.get_scores_array("a b").tolist() == index.get_scores("a b")
    assert index.get_scores_array("a", allowed=[False, True]).tolist() == index.get_scores_filtered("a", [False, True])
    batch = index.get_batch_scores_array(["a", "c zz"])
    assert batch.shape == (2, len(docs)) and batch.tolist() == index.get_batch_scores(["a", "c zz"])
    assert index.get_batch_scores_array([]).shape == (0, len(docs))


@pytest.mark.parametrize("count", [40, 12_000])
def test_score_arrays_follow_the_definitions(count):
    # Arrays start as zeros and get only the query's postings added (on the
    # pool for long postings); values bit for bit the definitions', -0.0 of
    # an empty query and odd parameters included.
    from bm25_oracles import VARIANTS, Oracle, same_floats

    rng = random.Random(count)
    words = [f"w{i}" for i in range(30)]
    docs = [" ".join(rng.choices(words, k=rng.randint(0, 8))) for _ in range(count)]
    queries = ["w1 w2 w1", "w29", "nothing", "", "w5 nothing w7 w5"]
    for variant, options in [(v, {}) for v in VARIANTS] + [("BM25Plus", {"delta": -2.0})]:
        index = getattr(vantomir, variant)(docs, **options)
        oracle = Oracle(variant, docs, **options)
        expected = [oracle.scores(q) for q in queries]
        for q, e in zip(queries, expected):
            assert same_floats(index.get_scores_array(q).tolist(), e), (variant, q)
        batch = index.get_batch_scores_array(queries)
        assert all(same_floats(row, e) for row, e in zip(batch.tolist(), expected))
        # Single precision: each sum rounded after every term, so one-term
        # queries (and literal sums of either sign) are the float64 scores
        # rounded; the batch rows equal the single calls.
        single = index.get_batch_scores_array(queries, dtype=np.float32)
        assert single.dtype == np.float32 and single.shape == (len(queries), count)
        for q, e, row in zip(queries, expected, single):
            alone = index.get_scores_array(q, dtype="float32")
            assert alone.dtype == np.float32 and np.array_equal(alone, row), (variant, q)
            assert np.allclose(alone, np.float32(e), rtol=1e-6, atol=1e-6), (variant, q)
            if q == "w29" or variant == "BM25Plus" and options:
                assert np.array_equal(alone, np.float32(e)), (variant, q)


@pytest.mark.parametrize("dtype, error", [("int32", ValueError), ("nonsense", TypeError), (5, TypeError)])
def test_score_arrays_take_float32_or_float64(dtype, error):
    index = BM25Index(["a b", "b"])
    with pytest.raises(error, match="argument 'dtype'"):
        index.get_scores_array("a", dtype=dtype)
    with pytest.raises(error, match="argument 'dtype'"):
        index.get_batch_scores_array(["a"], dtype=dtype)
    masked = index.get_scores_array("b", allowed=[False, True], dtype=np.float32)
    assert masked.tolist() == [0.0, np.float32(index.get_scores("b")[1])]


def test_hybrid_ids_follow_the_admitted_duplicate():
    index = HybridSearchIndex(["apple pie", "apple pie", "apple tart"])
    index.set_metadata_json([json.dumps(m) for m in
                             [{"lang": "en", "k": 1}, {"lang": "fr", "k": 100}, {"lang": "en", "k": 50}]])
    english = json.dumps({"type": "comparison", "attribute": "lang", "op": "=", "value": "en"})
    hits = index.search_ids("apple", n=3, filter_json=english, sort_keys=[("k", True)])
    assert [doc for doc, _ in hits] == [2, 0]
    texts = index.search_filtered_sorted("apple", n=3, filter_json=english, sort_keys=[("k", True)])
    assert [text for text, _ in texts] == ["apple tart", "apple pie"]
    ids, scores = index.retrieve(["apple", "tart"], k=3, filter_json=english, sort_keys=[("k", True)])
    assert ids.tolist()[0] == [2, 0, -1]
    assert ids.tolist()[1][0] == 2


def test_pickle_keeps_the_analysis():
    index = BM25Index(["the programs", "a program"], stem="english", stopwords="english")
    again = pickle.loads(pickle.dumps(index))
    assert again.get_idf_map() == index.get_idf_map() == pytest.approx({"program": index.get_idf_map()["program"]})


@pytest.mark.parametrize("cls", CLASSES)
def test_top_ids_tell_duplicates_apart(cls):
    docs = ["York", "Boston", "York", "New York"]
    index = cls(docs)
    hits = index.get_top_n_ids("york", 5)
    assert [docs[i] for i, _ in hits] == [text for text, _ in index.get_top_n("york", 5)]
    assert sorted(i for i, _ in hits[:2]) == [0, 2]
    assert [i for i, _ in index.get_top_n_ids("york", 5, allowed=[False, True])][:1] == [2]
    assert index.get_top_n_ids("yrok", 5, fuzziness=2)[0][0] in (0, 2)


def test_hybrid_analysis(tmp_path):
    docs = ["the programs run", "a program", "cats"]
    index = HybridSearchIndex(docs, stem="english", stopwords="english")
    assert {text for text, _ in index.search("programming", n=2)} == {"the programs run", "a program"}
    assert HybridSearchIndex(docs).search("programming", n=3)[0][1] == pytest.approx(1 / 61)  # fuzzy fallback
    again = pickle.loads(pickle.dumps(index))
    assert again.search("programs", n=3) == index.search("programs", n=3)
    index.save(tmp_path / "h")
    assert HybridSearchIndex.load(tmp_path / "h").search("programs", n=3) == index.search("programs", n=3)
    with pytest.raises(ValueError, match="^argument 'stopwords': unknown language"):
        HybridSearchIndex(docs, stopwords="elvish")
