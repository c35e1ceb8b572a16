"""MultiJoiner: registering arrays, the pair join against a plain oracle,
the order of a full join, and refused input."""

import array
import math
import pickle
import random
import struct

import pytest
from hypothesis import given
from hypothesis import strategies as st

import _vantomir
from join_oracles import WEIGHTINGS, check_rows, elements, f32

MultiJoiner = _vantomir.MultiJoiner

DEFAULTS = dict(
    text_weight=1.0,
    sparse_weight=1.0,
    dense_weight=1.0,
    bm25_k1=1.5,
    bm25_b=0.75,
    bm25_variant="BM25Okapi",
    rrf_k=60,
    bm25_candidates=100,
)


def joiner_with(arrays, **settings):
    joiner = MultiJoiner(**settings)
    for name, members in arrays:
        joiner.add_array(name, **members)
    return joiner


# --- the class -------------------------------------------------------------------


def test_class_surface():
    assert MultiJoiner.__name__ == MultiJoiner.__qualname__ == "MultiJoiner"
    assert MultiJoiner.__module__ == "_vantomir"
    assert MultiJoiner.__text_signature__ == (
        "(text_weight=1.0, sparse_weight=1.0, dense_weight=1.0, bm25_k1=1.5, bm25_b=0.75, "
        "bm25_variant=..., rrf_k=60, bm25_candidates=100, *, scorer=None, processor=None, "
        "word_weight=0.5, ngram=3)"
    )
    doc = MultiJoiner.__doc__
    assert doc.startswith("Fuzzy full-join across multiple named arrays.")
    for name in ("text_weight", "sparse_weight", "dense_weight", "bm25_k1", "bm25_b", "rrf_k"):
        assert name in doc
    assert "RRF smoothing constant." in doc
    assert MultiJoiner.add_array.__text_signature__ == "($self, name, texts=None, sparse=None, dense=None)"
    assert MultiJoiner.join.__text_signature__ == "($self, n=1, score_cutoff=None, *, progress=None)"
    assert MultiJoiner.join_pair.__text_signature__ == (
        "($self, src_name, tgt_name, n=1, score_cutoff=None, *, progress=None)")
    assert MultiJoiner.num_arrays.__doc__ == "Number of arrays currently registered."
    for text in (
        "Add a named array.",
        "Unique array name.",
        "Text per element. None disables the text channel for this array.",
        "Sparse vectors as {token_id: weight}. Sorted by key internally.",
        "Dense embedding vectors. Assumed pre-normalised for cosine similarity.",
    ):
        assert text in MultiJoiner.add_array.__doc__
    assert "Run the full join across every ordered pair of arrays (src \u2260 tgt)." in MultiJoiner.join.__doc__
    assert "Number of top target matches to return per source element." in MultiJoiner.join.__doc__
    assert "Run the join for one specific ordered pair." in MultiJoiner.join_pair.__doc__


def test_not_picklable():
    with pytest.raises(TypeError):
        pickle.dumps(MultiJoiner())


def test_num_arrays_counts_registrations():
    joiner = MultiJoiner()
    assert joiner.num_arrays == 0
    joiner.add_array("a", texts=["x"])
    joiner.add_array("a", dense=[[1.0]])
    assert joiner.num_arrays == 2


# --- worked cases ------------------------------------------------------------------

APPLE = [("a", dict(texts=["apple pie"])), ("b", dict(texts=["apple tart", "banana"]))]


def test_text_channel_alone():
    rows = joiner_with(APPLE, sparse_weight=0).join_pair("a", "b", n=2)
    assert rows == [
        dict(src_array="a", src_idx=0, src_text="apple pie", tgt_array="b", tgt_idx=0,
             tgt_text="apple tart", score=12 / 19, text_score=12 / 19, sparse_score=None,
             dense_score=None),
        dict(src_array="a", src_idx=0, src_text="apple pie", tgt_array="b", tgt_idx=1,
             tgt_text="banana", score=0.0, text_score=0.0, sparse_score=None, dense_score=None),
    ]
    assert list(rows[0]) == ["src_array", "src_idx", "src_text", "tgt_array", "tgt_idx",
                             "tgt_text", "score", "text_score", "sparse_score", "dense_score"]


def test_default_weights_fall_back_to_bm25_for_sparse():
    first, second = joiner_with(APPLE).join_pair("a", "b", n=2)
    assert first["tgt_idx"] == 0
    assert first["score"] == pytest.approx(3 / 122, rel=1e-12)
    assert first["text_score"] == 12 / 19
    assert first["sparse_score"] == f32(f32(math.log(2)) * f32(20 / 23))
    assert first["dense_score"] is None
    assert (second["tgt_idx"], second["score"], second["text_score"], second["sparse_score"]) == (
        1, 0.0, 0.0, 0.0)


def test_every_weight_zero_gives_padding_only():
    arrays = [("a", dict(texts=["apple", "pie"], dense=[[1.0], [2.0]])),
              ("b", dict(texts=["apple", "x", "y"], dense=[[1.0]] * 3))]
    joiner = joiner_with(arrays, text_weight=0, sparse_weight=0, dense_weight=0)
    rows = joiner.join_pair("a", "b", n=2)
    assert [(r["src_idx"], r["tgt_idx"], r["score"]) for r in rows] == [
        (0, 0, 0.0), (0, 1, 0.0), (1, 0, 0.0), (1, 1, 0.0)]
    assert all(r["text_score"] is r["sparse_score"] is r["dense_score"] is None for r in rows)
    assert len(joiner.join_pair("a", "b", n=10)) == 6
    assert joiner.join_pair("a", "b", n=2, score_cutoff=0.5) == []


@pytest.mark.parametrize("cutoff", [None, 0.5, 0.0])
def test_n_zero_gives_no_rows(cutoff):
    assert joiner_with(APPLE).join(n=0, score_cutoff=cutoff) == []


@pytest.mark.parametrize(
    "cutoff, expected",
    [
        (None, [(0, 12 / 19), (1, 0.0)]),
        (0.0, [(0, 12 / 19), (1, 0.0)]),
        (-1.0, [(0, 12 / 19), (1, 0.0)]),
        (0.5, [(0, 12 / 19)]),
        (12 / 19, [(0, 12 / 19)]),  # a score equal to the cutoff passes
        (0.7, []),
    ],
)
def test_cutoff_and_padding(cutoff, expected):
    rows = joiner_with(APPLE, sparse_weight=0).join_pair("a", "b", n=2, score_cutoff=cutoff)
    assert [(r["tgt_idx"], r["score"]) for r in rows] == expected


def test_cutoff_at_zero_drops_negative_scores_and_pads_with_unreached_targets():
    arrays = [("a", dict(dense=[[1.0]])), ("b", dict(dense=[[-1.0], None, [2.0]]))]
    joiner = joiner_with(arrays)
    rows = joiner.join_pair("a", "b", n=3)
    assert [(r["tgt_idx"], r["score"]) for r in rows] == [(2, 2.0), (0, -1.0), (1, 0.0)]
    rows = joiner.join_pair("a", "b", n=3, score_cutoff=0)
    # target 0 was reached (and dropped); only target 1 pads
    assert [(r["tgt_idx"], r["score"], r["dense_score"]) for r in rows] == [(2, 2.0, 2.0), (1, 0.0, 0.0)]


def test_dense_channel_on_without_target_vectors():
    arrays = [("a", dict(dense=[[1.0, 2.0]])), ("b", dict(texts=["x", "y"]))]
    rows = joiner_with(arrays).join_pair("a", "b", n=5)
    assert [(r["tgt_idx"], r["score"], r["dense_score"], r["text_score"]) for r in rows] == [
        (0, 0.0, 0.0, None), (1, 0.0, 0.0, None)]


def test_separator_text_turns_text_channel_on_without_hits():
    arrays = [("a", dict(texts=["!!!"])), ("b", dict(texts=["apple", "!!!"]))]
    rows = joiner_with(arrays, sparse_weight=0).join_pair("a", "b", n=2)
    assert [(r["tgt_idx"], r["score"], r["text_score"]) for r in rows] == [(0, 0.0, 0.0), (1, 0.0, 0.0)]


def test_explicit_sparse_vectors_are_sorted_by_key():
    arrays = [("a", dict(sparse=[{7: 1.0, 2: 2.0, 5: 0.5}])),
              ("b", dict(sparse=[{5: 4.0, 2: 1.0}, {7: 3.0}, {}, None, {1: 9.0}]))]
    rows = joiner_with(arrays).join_pair("a", "b", n=5, score_cutoff=0.001)
    assert [(r["tgt_idx"], r["score"], r["sparse_score"]) for r in rows] == [(0, 4.0, 4.0), (1, 3.0, 3.0)]


def test_explicit_sparse_vector_takes_precedence_over_bm25():
    arrays = [("a", dict(texts=["apple", "apple"], sparse=[{1: 1.0}, None])),
              ("b", dict(texts=["apple", "pear"], sparse=[{2: 1.0}, {1: 2.0}]))]
    rows = joiner_with(arrays, text_weight=0).join_pair("a", "b", n=1)
    assert [(r["src_idx"], r["tgt_idx"], r["sparse_score"]) for r in rows][0] == (0, 1, 2.0)
    # no sparse vector: the BM25 hits stand in
    assert rows[1]["tgt_idx"] == 0 and rows[1]["sparse_score"] > 0


def test_dense_prefix_and_any_sign():
    arrays = [("a", dict(dense=[[1.0, 1.0, 1.0]])),
              ("b", dict(dense=[[2.0], [1.0, -5.0, 9.0, 9.0], []]))]
    rows = joiner_with(arrays).join_pair("a", "b", n=3)
    assert [(r["tgt_idx"], r["dense_score"]) for r in rows] == [(1, 5.0), (0, 2.0), (2, 0.0)]


def test_fuzzy_reranking_limited_to_bm25_candidates():
    texts = ["apple " + "x" * i for i in range(5)]
    arrays = [("a", dict(texts=["apple"])), ("b", dict(texts=texts))]
    rows = joiner_with(arrays, sparse_weight=0, bm25_candidates=2).join_pair("a", "b", n=5)
    assert sum(r["text_score"] > 0 for r in rows) == 2


# --- against the oracle --------------------------------------------------------------

WORDS = ["apple", "Apple", "pie", "tart", "banana", "split", "café", "naïve", "x", "!!!", "42"]


def text_strategy():
    return st.lists(st.sampled_from(WORDS), max_size=4).map(" ".join)


def member_lists(size):
    texts = st.lists(st.none() | text_strategy(), min_size=size, max_size=size)
    sparse = st.lists(
        st.none() | st.dictionaries(st.integers(0, 6), st.sampled_from([-1.0, 0.5, 1.0, 2.0, 3.0]), max_size=4),
        min_size=size, max_size=size)
    dense = st.lists(
        st.none() | st.lists(st.sampled_from([-1.0, -0.5, 0.0, 0.5, 1.0, 2.0]), max_size=4),
        min_size=size, max_size=size)
    return st.fixed_dictionaries({}, optional={"texts": texts, "sparse": sparse, "dense": dense}).filter(bool)


@st.composite
def arrays_strategy(draw):
    return [draw(st.integers(1, 8).flatmap(member_lists)) for _ in range(2)]


settings_strategy = st.fixed_dictionaries(
    {
        "text_weight": st.sampled_from([0.0, 0.5, 1.0, 2.0]),
        "sparse_weight": st.sampled_from([0.0, 1.0, 3.0]),
        "dense_weight": st.sampled_from([0.0, 1.0, 0.25]),
        "bm25_k1": st.sampled_from([0.5, 1.0, 1.5, 2.0]),
        "bm25_b": st.sampled_from([0.0, 0.75, 1.0]),
        "bm25_variant": st.sampled_from(WEIGHTINGS),
        "rrf_k": st.sampled_from([0, 1, 60]),
        "bm25_candidates": st.sampled_from([0, 1, 2, 100]),
    }
)


@given(
    arrays=arrays_strategy(),
    cfg=settings_strategy,
    n=st.integers(1, 5),
    cutoff=st.sampled_from([None, None, 0.0, -0.5, 0.01, 0.5]),
)
def test_pair_join_follows_the_definition(arrays, cfg, n, cutoff):
    src, tgt = arrays
    joiner = joiner_with([("a", src), ("b", tgt)], **cfg)
    rows = joiner.join_pair("a", "b", n=n, score_cutoff=cutoff)
    check_rows(rows, elements(**src), elements(**tgt), cfg, n, cutoff)


@given(
    query=st.lists(st.sampled_from(WORDS), max_size=30).map(" ".join),
    docs=st.lists(st.lists(st.sampled_from(WORDS), max_size=30).map(" ".join), min_size=1, max_size=6),
)
def test_fuzzy_scores_of_long_and_mixed_texts(query, docs):
    # Texts beyond 64 characters, and ASCII texts mixed with others, take
    # other paths through the similarity than short ones.
    query, docs = "apple " + query, [d + " apple" for d in docs]
    cfg = dict(DEFAULTS, sparse_weight=0.0)
    rows = joiner_with([("a", dict(texts=[query])), ("b", dict(texts=docs))], **cfg).join_pair(
        "a", "b", n=len(docs))
    check_rows(rows, elements(texts=[query]), elements(texts=docs), cfg, len(docs))


def test_empty_arrays():
    joiner = joiner_with([("e", dict(texts=[])), ("a", dict(texts=["apple"], dense=[[1.0]]))])
    assert joiner.join(n=3) == []
    assert joiner.join_pair("e", "e") == []


def random_arrays(rng, size, words):
    def text():
        return " ".join(rng.choice(words) for _ in range(rng.randint(0, 4)))

    return dict(
        texts=[text() if rng.random() < 0.9 else None for _ in range(size)],
        sparse=[{rng.randrange(20): rng.choice([0.5, 1.0, 2.0]) for _ in range(rng.randint(0, 3))}
                if rng.random() < 0.3 else None for _ in range(size)],
        dense=[[rng.choice([-1.0, 0.5, 1.0]) for _ in range(3)] if rng.random() < 0.5 else None
               for _ in range(size)],
    )


def test_many_source_elements_share_chunk_scratch():
    # Enough source elements that chunks process many of them in turn, so a
    # value left behind by one element would show in the next.
    rng = random.Random(5)
    words = [w for w in WORDS if w != "!!!"] + [f"w{i}" for i in range(30)]
    src, tgt = random_arrays(rng, 1500, words), random_arrays(rng, 40, words)
    cfg = dict(DEFAULTS, bm25_candidates=3)
    joiner = joiner_with([("a", src), ("b", tgt)], **cfg)
    rows = joiner.join_pair("a", "b", n=4)
    check_rows(rows, elements(**src), elements(**tgt), cfg, 4)


def test_long_rankings_with_negative_scores_and_infinities():
    # Enough targets that channel rankings are sorted by their bits rather
    # than one by one; the rank of a dense score decides the fused score.
    rng = random.Random(11)
    values = [-math.inf, -2.0, -1.0, -0.0, 0.0, 0.5, 1.0, math.inf]
    tgt = dict(dense=[[rng.choice(values)] for _ in range(300)],
               sparse=[{rng.randrange(4): rng.choice([0.5, 1.0, 2.0])} for _ in range(300)])
    src = dict(dense=[[1.0], [-1.0], [2.0]], sparse=[{0: 1.0, 1: 2.0}, {2: 1.0}, {3: 0.5}])
    rows = joiner_with([("a", src), ("b", tgt)]).join_pair("a", "b", n=300)
    check_rows(rows, elements(**src), elements(**tgt), DEFAULTS, 300)


@pytest.mark.parametrize("variant", WEIGHTINGS)
def test_weighting_chosen_by_exact_name(variant):
    src = dict(texts=["apple pie pie", "banana apple"])
    tgt = dict(texts=["apple tart", "pie pie pie apple", "banana split banana", "apple"])
    cfg = dict(DEFAULTS, bm25_variant=variant, text_weight=0.0)
    rows = joiner_with([("a", src), ("b", tgt)], **cfg).join_pair("a", "b", n=4)
    check_rows(rows, elements(**src), elements(**tgt), cfg, 4)


@pytest.mark.parametrize("variant", ["bm25l", "BM25+", "other", ""])
def test_unknown_weighting_is_refused_naming_the_known_ones(variant):
    # Any other name used to run Okapi without a word.
    with pytest.raises(ValueError, match="bm25_variant must be one of 'BM25Okapi', 'BM25L', "
                                         "'BM25Plus', 'BM25T'"):
        MultiJoiner(bm25_variant=variant)


def test_variant_none_is_okapi():
    a = joiner_with(APPLE, bm25_variant=None).join(n=2)
    b = joiner_with(APPLE, bm25_variant="BM25Okapi").join(n=2)
    assert a == b


# --- join order, names, self-join ------------------------------------------------------


def test_join_with_fewer_than_two_arrays():
    joiner = MultiJoiner()
    assert joiner.join() == []
    joiner.add_array("a", texts=["apple"])
    assert joiner.join(n=3) == []


def test_join_runs_every_ordered_pair_in_registration_order():
    joiner = joiner_with([(name, dict(texts=["apple", "pie"])) for name in ("x", "y", "z")])
    rows = joiner.join(n=1)
    pairs = [(r["src_array"], r["tgt_array"]) for r in rows]
    expected = [("x", "y"), ("x", "z"), ("y", "x"), ("y", "z"), ("z", "x"), ("z", "y")]
    assert pairs == [p for p in expected for _ in range(2)]
    assert rows == [row for s, t in expected for row in joiner.join_pair(s, t, n=1)]


def test_duplicate_names():
    joiner = MultiJoiner()
    joiner.add_array("a", texts=["apple"])
    joiner.add_array("a", texts=["pie", "banana"])
    rows = joiner.join(n=5)
    assert [(r["src_text"], r["tgt_text"]) for r in rows] == [
        ("apple", "pie"), ("apple", "banana"), ("pie", "apple"), ("banana", "apple")]
    # join_pair takes the first array of the name, on both sides
    assert [(r["src_text"], r["tgt_text"]) for r in joiner.join_pair("a", "a")] == [("apple", "apple")]


def test_self_join_matches_elements_with_themselves():
    texts = ["apple pie", "banana split", "cherry tart"]
    joiner = joiner_with([("a", dict(texts=texts))])
    rows = joiner.join_pair("a", "a", n=1)
    assert [(r["src_idx"], r["tgt_idx"], r["text_score"]) for r in rows] == [(0, 0, 1.0), (1, 1, 1.0), (2, 2, 1.0)]


@pytest.mark.parametrize(
    "src, tgt, missing",
    [("a", "missing", "missing"), ("missing", "a", "missing"), ("first", "second", "first")],
)
def test_unknown_array_names(src, tgt, missing):
    joiner = joiner_with([("a", dict(texts=["x"]))])
    with pytest.raises(KeyError) as caught:
        joiner.join_pair(src, tgt)
    assert caught.value.args == (f"unknown array '{missing}'",)


# --- refused input ---------------------------------------------------------------------


@pytest.mark.parametrize(
    "members, error, message",
    [
        ({}, ValueError, "add_array: at least one of texts, sparse, dense must be provided"),
        (dict(texts=None, sparse=None, dense=None), ValueError,
         "add_array: at least one of texts, sparse, dense must be provided"),
        (dict(texts=["a", "b", "c"], sparse=[{}, {}]), ValueError, "add_array: sparse length mismatch"),
        (dict(sparse=[{}, {}], dense=[[1.0]]), ValueError, "add_array: dense length mismatch"),
        (dict(texts=["a"], sparse=[{}, {}], dense=[]), ValueError, "add_array: sparse length mismatch"),
        (dict(texts=["a"], dense=[[1.0], None]), ValueError, "add_array: dense length mismatch"),
        (dict(sparse=[{-1: 1.0}]), OverflowError, "out of range integral type conversion attempted"),
        (dict(sparse=[{2**32: 1.0}]), OverflowError, "out of range integral type conversion attempted"),
        (dict(sparse=[{2**70: 1.0}]), OverflowError, "out of range integral type conversion attempted"),
        # conversions come before the length checks
        (dict(texts=["a", "b"], sparse=[{-5: 1.0}]), OverflowError,
         "out of range integral type conversion attempted"),
    ],
)
def test_add_array_refusals(members, error, message):
    joiner = MultiJoiner()
    with pytest.raises(error) as caught:
        joiner.add_array("a", **members)
    assert str(caught.value) == message
    assert joiner.num_arrays == 0


@pytest.mark.parametrize(
    "members, argument",
    [
        (dict(texts="apple pie"), "texts"),
        (dict(texts=[1]), "texts"),
        (dict(texts=5), "texts"),
        (dict(texts=(t for t in ["a"])), "texts"),
        (dict(sparse="ab"), "sparse"),
        (dict(sparse=[[1, 2]]), "sparse"),
        (dict(sparse=[{"k": 1.0}]), "sparse"),
        (dict(sparse=[{1.5: 1.0}]), "sparse"),
        (dict(sparse=[{1: "heavy"}]), "sparse"),
        (dict(dense="abc"), "dense"),
        (dict(dense=["abc"]), "dense"),
        (dict(dense=[[1.0, "x"]]), "dense"),
        (dict(dense=[5]), "dense"),
        (dict(texts=["a"], dense=[{1: 1.0}]), "dense"),
    ],
)
def test_add_array_conversion_errors(members, argument):
    joiner = MultiJoiner()
    with pytest.raises(TypeError) as caught:
        joiner.add_array("a", **members)
    assert str(caught.value).startswith(f"argument '{argument}': ")
    assert joiner.num_arrays == 0


def test_str_refused_as_a_list():
    with pytest.raises(TypeError, match="a str is not accepted as a list"):
        MultiJoiner().add_array("a", texts="apple")


def test_name_must_be_str():
    with pytest.raises(TypeError, match="^argument 'name': "):
        MultiJoiner().add_array(1, texts=["a"])


@pytest.mark.parametrize("arguments", [dict(rrf_k=-1), dict(bm25_candidates=-1)])
def test_negative_counts_in_the_constructor(arguments):
    with pytest.raises(OverflowError):
        MultiJoiner(**arguments)


def test_negative_n():
    with pytest.raises(OverflowError):
        joiner_with(APPLE).join(n=-1)
    with pytest.raises(OverflowError):
        joiner_with(APPLE).join_pair("a", "b", n=-1)


def test_members_accepted_in_other_forms():
    as_lists = joiner_with([("a", dict(texts=["x y"], sparse=[{1: 1, 2: True}], dense=[[1, 0.5]])),
                            ("b", dict(texts=("x", None), sparse=({1: 2.0}, None),
                                       dense=([2.0, 2.0], (1.0, 1.0))))])
    as_buffers = joiner_with([("a", dict(texts=["x y"], sparse=[{1: 1.0, 2: 1.0}],
                                         dense=[array.array("d", [1, 0.5])])),
                              ("b", dict(texts=["x", None], sparse=[{1: 2.0}, None],
                                         dense=[array.array("f", [2.0, 2.0]),
                                                memoryview(array.array("d", [1.0, 1.0]))]))])
    assert as_lists.join(n=2) == as_buffers.join(n=2)
    assert as_lists.join(n=1)[0]["dense_score"] == 3.0


def test_nan_weights_turn_channels_off():
    rows = joiner_with(APPLE, sparse_weight=math.nan, dense_weight=math.nan).join_pair("a", "b", n=1)
    assert rows[0]["score"] == 12 / 19 and rows[0]["sparse_score"] is None


def test_nan_scores():
    arrays = [("a", dict(dense=[[math.nan], [1.0]], sparse=[{1: math.nan}, {1: 1.0}])),
              ("b", dict(dense=[[1.0], [2.0]], sparse=[{1: 1.0}, {1: math.nan}]))]
    joiner = joiner_with(arrays, sparse_weight=0)
    rows = joiner.join_pair("a", "b", n=2)
    assert [r["tgt_idx"] for r in rows] == [0, 1, 1, 0]
    assert all(math.isnan(r["score"]) for r in rows[:2])
    assert [r["dense_score"] for r in rows[2:]] == [2.0, 1.0]
    # a cutoff drops NaN scores; a NaN cutoff keeps every number
    assert [(r["src_idx"], r["tgt_idx"]) for r in joiner.join_pair("a", "b", n=2, score_cutoff=-1)] == [
        (1, 1), (1, 0)]
    # (and, not being at most 0, adds no padding)
    assert [(r["src_idx"], r["tgt_idx"]) for r in joiner.join_pair("a", "b", n=2, score_cutoff=math.nan)] == [
        (1, 1), (1, 0)]
    # NaN sparse products are not kept
    rows = joiner_with(arrays, dense_weight=0).join_pair("a", "b", n=2, score_cutoff=0.001)
    assert [(r["src_idx"], r["tgt_idx"]) for r in rows] == [(1, 0)]


@pytest.mark.parametrize("settings", [dict(bm25_k1=math.nan), dict(bm25_b=math.inf),
                                      dict(bm25_k1=-1.0, bm25_variant="BM25T"),
                                      dict(text_weight=math.inf)])
def test_odd_settings_do_not_break_the_join(settings):
    rows = joiner_with(APPLE, **settings).join(n=2)
    assert len(rows) == 4


def test_weights_beyond_float_range_become_infinite():
    arrays = [("a", dict(sparse=[{1: 1e300}], dense=[[-1e39]])), ("b", dict(sparse=[{1: 1.0}], dense=[[1.0]]))]
    row, = joiner_with(arrays, dense_weight=0).join_pair("a", "b")
    assert row["sparse_score"] == math.inf
    row, = joiner_with(arrays, sparse_weight=0).join_pair("a", "b")
    assert row["dense_score"] == -math.inf


def test_conversion_code_may_use_the_joiner():
    joiner = MultiJoiner()

    class Weight:
        def __float__(self):
            joiner.add_array("inner", texts=["x"])
            return 2.0

    joiner.add_array("outer", sparse=[{1: Weight()}])
    assert joiner.num_arrays == 2
    assert [r["src_array"] for r in joiner.join()] == ["inner", "outer"]


def test_dense_list_emptied_while_read():
    values = [1.0, 2.0]

    class Shrinking:
        def __float__(self):
            values.clear()
            return 1.0

    values.insert(0, Shrinking())
    joiner = MultiJoiner()
    joiner.add_array("a", dense=[values])
    joiner.add_array("b", dense=[[3.0, 3.0]])
    (row,) = joiner.join_pair("a", "b")
    assert row["dense_score"] == 3.0


def test_rows_follow_source_order_on_the_pool():
    size = 5000
    texts = [f"first{i % 400} last{i % 400}" for i in range(size)]
    joiner = joiner_with([("a", dict(texts=texts)), ("b", dict(texts=texts[:400]))])
    rows = joiner.join_pair("a", "b", n=2)
    assert [r["src_idx"] for r in rows] == [i for i in range(size) for _ in range(2)]
    assert all(r["src_text"] == r["tgt_text"] for r in rows[::2])
