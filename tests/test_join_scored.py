"""MultiJoiner with a scorer: candidates, scores on the 0-100 scale, one row
for an unmatched source element, and the options refused."""

import random

import pytest
from hypothesis import HealthCheck, assume, given, settings
from hypothesis import strategies as st

import _vantomir
from join_oracles import elements
from join_scored_oracle import ScoredJoin

MultiJoiner = _vantomir.MultiJoiner
TEXT_ONLY = dict(sparse_weight=0.0, dense_weight=0.0)


def pair_rows(src, tgt, n=1, score_cutoff=None, **settings):
    joiner = MultiJoiner(**settings)
    joiner.add_array("a", texts=src)
    joiner.add_array("b", texts=tgt)
    return joiner.join_pair("a", "b", n=n, score_cutoff=score_cutoff)


def test_typo_in_the_only_word_still_finds_its_target():
    # No whole word is shared: only n-gram candidates reach the target.
    rows = pair_rows(["accomodation"], ["accommodation", "accumulation", "commendation"],
                     scorer="ratio", **TEXT_ONLY)
    assert [r["tgt_idx"] for r in rows] == [0]
    assert rows[0]["score"] == rows[0]["text_score"]


def test_a_typo_that_leaves_no_ngram_finds_its_target_through_the_word():
    # "hte" shares no trigram with "the"; it is one transposition from it.
    rows = pair_rows(["hte"], ["the", "hat", "then", "ate"], n=1, scorer="ratio", word_weight=0.0,
                     bm25_candidates=1, **TEXT_ONLY)
    assert [r["tgt_text"] for r in rows] == ["the"]


def test_without_word_weight_the_score_is_the_scorers():
    src, tgt = ["New York Mets"], ["new york mets!", "Mets of New York", "Boston"]
    rows = pair_rows(src, tgt, n=3, scorer="token_sort_ratio", processor=_vantomir.default_process,
                     word_weight=0.0, **TEXT_ONLY)
    expected = {i: _vantomir.fuzz_token_sort_ratio(src[0], t, processor=_vantomir.default_process)
                for i, t in enumerate(tgt)}
    assert [r["tgt_idx"] for r in rows] == [0, 1]  # "Boston" shares nothing
    for row in rows:
        assert row["score"] == pytest.approx(expected[row["tgt_idx"]], abs=1e-9)


@pytest.mark.parametrize("texts", [[None], [""], ["!!!"]])
def test_a_source_without_usable_text_gets_one_row_without_target(texts):
    rows = pair_rows(texts, ["apple", "pear"], n=2, scorer="WRatio",
                     processor=_vantomir.default_process, **TEXT_ONLY)
    assert len(rows) == 1
    assert rows[0]["tgt_idx"] is None and rows[0]["tgt_text"] is None and rows[0]["score"] is None


def test_cutoff_leaves_one_row_without_target_instead_of_padding():
    rows = pair_rows(["apple pie", "zzz"], ["apple pies", "pear"], n=2, score_cutoff=80,
                     scorer="ratio", **TEXT_ONLY)
    assert [(r["src_idx"], r["tgt_idx"]) for r in rows] == [(0, 0), (1, None)]
    assert rows[0]["score"] >= 80


@pytest.mark.parametrize("kwargs, error, message", [
    (dict(scorer="nope"), ValueError, "scorer: unknown scorer 'nope'"),
    (dict(scorer="WRatio", processor=str.lower), TypeError, "only default_process"),
    (dict(scorer="ratio", word_weight=1.5), ValueError, "word_weight"),
    (dict(scorer="ratio", word_weight=float("nan")), ValueError, "word_weight"),
    (dict(scorer="ratio", ngram=4), ValueError, "ngram"),
])
def test_refused_options(kwargs, error, message):
    with pytest.raises(error, match=message):
        MultiJoiner(**kwargs)


@pytest.mark.parametrize("name", ["WRatio", "wratio", "fuzz_wratio", "QRatio", "token_set_ratio",
                                  "partial_ratio", "partial_token_ratio"])
def test_scorer_names_ignore_letter_case(name):
    rows = pair_rows(["apple"], ["apple"], scorer=name, **TEXT_ONLY)
    assert rows[0]["score"] == pytest.approx(100.0)


# --- against the oracle ------------------------------------------------------------------

SCORERS = ["WRatio", "ratio", "token_set_ratio", "partial_ratio", "QRatio", "token_sort_ratio"]
BASE = dict(text_weight=1.0, sparse_weight=0.0, dense_weight=0.0, bm25_k1=1.5, bm25_b=0.75,
            bm25_variant="BM25Okapi", scorer="WRatio", processor=True, word_weight=0.5, ngram=3,
            bm25_candidates=50)


def native_rows(src, tgt, cfg, n, cutoff, name_b="b"):
    settings = dict(cfg, processor=_vantomir.default_process if cfg["processor"] else None)
    joiner = MultiJoiner(**settings)
    joiner.add_array("a", **src)
    if name_b != "a":
        joiner.add_array(name_b, **tgt)
    return joiner.join_pair("a", name_b, n=n, score_cutoff=cutoff)


def no_near_ties(condition):
    assert condition, "the fixture has scores that differ by rounding alone"


def check_against_oracle(src, tgt, cfg, n=2, cutoff=None, name_b="b", tie_check=no_near_ties):
    got = native_rows(src, tgt, cfg, n, cutoff, name_b)
    source, targets = elements(**src), elements(**tgt)
    oracle = ScoredJoin(source, targets, cfg)
    expected = []
    for s_idx, s in enumerate(source):
        rows, (text_on, sparse_on, dense_on) = oracle.rows(s, n, cutoff)
        scores = [row[1] for row in rows if row[1] is not None]
        # Scores that differ by rounding alone may come out in either order.
        tie_check(all(a == b or abs(a - b) > 1e-9 for a in scores for b in scores))
        for t, score, text, sparse, dense in rows:
            on = t is not None
            expected.append((s_idx, t, score, text if on and text_on else None,
                             sparse if on and sparse_on else None, dense if on and dense_on else None))
    assert [(r["src_idx"], r["tgt_idx"]) for r in got] == [(e[0], e[1]) for e in expected]
    for row, (_, _, score, text, sparse, dense) in zip(got, expected):
        for value, want in ((row["score"], score), (row["text_score"], text),
                            (row["sparse_score"], sparse), (row["dense_score"], dense)):
            assert (value is None) == (want is None)
            if want is not None:
                assert value == pytest.approx(want, rel=1e-9, abs=1e-9)


WORDS = ["ann", "anne", "smith", "smyth", "corp", "corporation", "inc", "incorporated", "de", "la", "x",
         "ab", "ba", "xa", "graph", "grpah"]
texts = st.lists(st.one_of(st.none(), st.just(""),
                           st.lists(st.sampled_from(WORDS), min_size=1, max_size=4).map(" ".join),
                           st.text("abnsA -", max_size=8)), min_size=1, max_size=8)
configs = st.fixed_dictionaries({
    "scorer": st.sampled_from(SCORERS), "processor": st.booleans(),
    "word_weight": st.sampled_from([0.0, 0.5, 1.0]), "ngram": st.sampled_from([0, 1, 2, 3]),
    "bm25_candidates": st.sampled_from([0, 1, 2, 50]),
    "bm25_variant": st.sampled_from(["BM25Okapi", "BM25L", "BM25Plus", "BM25T"])})


@settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.filter_too_much])
@given(src=texts, tgt=texts, cfg=configs, n=st.integers(1, 3),
       cutoff=st.sampled_from([None, 0.0, 50.0, 90.0]))
def test_texts_against_the_oracle(src, tgt, cfg, n, cutoff):
    check_against_oracle({"texts": src}, {"texts": tgt}, dict(BASE, **cfg), n, cutoff, tie_check=assume)


vectors = st.lists(st.one_of(st.none(), st.lists(st.sampled_from([-1.0, 0.0, 0.5, 2.0]), max_size=3)),
                   min_size=1, max_size=6)


@settings(max_examples=40, deadline=None, suppress_health_check=[HealthCheck.filter_too_much])
@given(data=st.data(), weights=st.tuples(*[st.sampled_from([0.0, 0.5, 1.0])] * 3),
       k=st.sampled_from([1, 2, 50]))
def test_vectors_and_texts_against_the_oracle(data, weights, k):
    def array(size):
        pick = lambda strategy: data.draw(st.lists(strategy, min_size=size, max_size=size))  # noqa: E731
        sparse = st.one_of(st.none(), st.dictionaries(st.integers(0, 4), st.sampled_from([-1.0, 0.5, 2.0]),
                                                      max_size=3))
        return {"texts": pick(st.one_of(st.none(), st.sampled_from(WORDS))),
                "sparse": pick(sparse), "dense": pick(vectors.map(lambda v: v[0]))}

    size_a, size_b = data.draw(st.integers(1, 5)), data.draw(st.integers(1, 5))
    cfg = dict(BASE, text_weight=weights[0], sparse_weight=weights[1], dense_weight=weights[2],
               bm25_candidates=k)
    check_against_oracle(array(size_a), array(size_b), cfg, n=2, tie_check=assume)


@pytest.mark.parametrize("src, tgt", [
    (["", "  ", None], ["", None, "x"]),                            # nothing usable
    (["Smith John", "smith john"], ["John Smith", "john smith", "John Smith"]),  # duplicates
    (["Zürich", "Москва", "東京都", "Sao Paulo"], ["Zurich", "Moskva", "Москва", "東京", "São Paulo"]),
    (["corp", "Acme Corporation Intl", "Globex inc"],
     ["ACME corp.", "corporation", "Globex incorporated", "Globex international"]),  # abbreviations
])
@pytest.mark.parametrize("scorer", ["WRatio", "ratio", "token_set_ratio"])
def test_edge_cases_against_the_oracle(src, tgt, scorer):
    check_against_oracle({"texts": src}, {"texts": tgt}, dict(BASE, scorer=scorer), n=3)


@pytest.mark.parametrize("word, alike", [
    ("catherine", "katherine"),  # neighbours that differ in the first letter
    ("ehllo", "hello"), ("ello", "hello"), ("ab", "ba"),
    ("abcdefghijklmnop", "xycdefghijklmnop"),  # Jaro-Winkler 0.9 without a common first letter
    ("corp", "corporation"),  # an abbreviation
    ("graph", "grpah"), ("smith", "smyth"),
])
def test_alike_words_count_in_the_word_score(word, alike):
    # The word score alone (scores equal to the oracle's), against a target
    # holding the alike word among others: every pair of words the word
    # score counts must survive the quick tests that skip most pairs.
    tgt = [f"zq {alike} uvw", "zq uvw"]
    cfg = dict(BASE, word_weight=1.0, ngram=3)
    check_against_oracle({"texts": [f"{word} zq"]}, {"texts": tgt}, cfg, n=2)


def test_neighbouring_words_are_read_rarest_first_within_their_budget():
    # One candidate wanted: the rarest neighbours of "smith" are read up to
    # 32 postings ("smyth", then "smithy"), not the commoner "smits", which
    # would lift "smithy smits" above "smithy a".
    tgt = ["smyth and a long tail of other words", "smithy a", "smithy smits"] + [f"smits {i}" for i in range(40)]
    check_against_oracle({"texts": ["smith"]}, {"texts": tgt}, dict(BASE, ngram=0, bm25_candidates=1), n=3)


def test_own_words_rank_the_targets_a_neighbour_reached():
    # "soeoes" alone is the better BM25 hit of the neighbour, but the target
    # that also has the source's "natasha" is the one a typo made.
    tgt = ["ann soeroes", "natasha lee", "soeoes", "natasha soeoes"]
    check_against_oracle({"texts": ["natasha soeroes"]}, {"texts": tgt},
                         dict(BASE, ngram=0, bm25_candidates=1), n=3)


def test_own_words_reach_a_common_neighbour_the_budget_left_unread():
    # One candidate wanted: 33 one-off typos of "eloise" use up the 32
    # postings of the neighbours before the commoner "elise" is read; the
    # source's own "blizard" still reaches the target holding "elise".
    variants = [f"elois{c}" for c in "abcdfghijklmnopqrtuvwxyz"] + [f"eloi{c}e" for c in "abcdefghi"]
    tgt = variants + ["elise", "zaz blizard", "zbz blizard", "elise blizard"]
    cfg = dict(BASE, ngram=0, bm25_candidates=1)
    check_against_oracle({"texts": ["eloise blizard"]}, {"texts": tgt}, cfg, n=1)
    rows = native_rows({"texts": ["eloise blizard"]}, {"texts": tgt}, cfg, 1, None)
    assert rows[0]["tgt_text"] == "elise blizard"


def test_self_join_finds_each_element_itself():
    texts_ = ["apple pie", "banana split", "cherry tart", "apple pie"]
    check_against_oracle({"texts": texts_}, {"texts": texts_}, BASE, n=1, name_b="a")
    rows = native_rows({"texts": texts_}, None, BASE, 1, None, name_b="a")
    assert [r["tgt_idx"] for r in rows] == [0, 1, 2, 0]  # equal texts: the first copy
    assert all(r["score"] == pytest.approx(100.0) for r in rows)


def test_sources_joined_in_blocks_get_the_rows_they_get_alone_in_source_order():
    # Sources are worked through in another order than their own and over
    # several blocks: neither may move a row to another source.
    rng = random.Random(7)
    words = ["anna", "bert", "clara", "dirk", "emma", "frank", "greta", "hugo"]
    names = [f"{rng.choice(words)} {rng.choice(words)}{rng.randrange(50)}" for _ in range(600)]
    targets = names[::3] + ["", None]
    sources = names + [None, ""]
    rows = pair_rows(sources, targets, n=2, scorer="WRatio", **TEXT_ONLY)
    assert [r["src_idx"] for r in rows] == sorted(r["src_idx"] for r in rows)
    assert {r["src_idx"] for r in rows} == set(range(len(sources)))
    for s in [*range(0, len(sources), 41), len(sources) - 2, len(sources) - 1]:
        alone = pair_rows([sources[s]], targets, n=2, scorer="WRatio", **TEXT_ONLY)
        mine = [(r["tgt_idx"], r["score"]) for r in rows if r["src_idx"] == s]
        assert mine == [(r["tgt_idx"], r["score"]) for r in alone]


def test_progress_reports_every_block_up_to_the_total():
    calls = []
    joiner = MultiJoiner(scorer="ratio", **TEXT_ONLY)
    joiner.add_array("a", texts=[f"name {i}" for i in range(3000)])
    joiner.add_array("b", texts=[f"name {i}" for i in range(0, 3000, 7)])
    joiner.add_array("c", texts=["name 1"])
    rows = joiner.join(progress=lambda done, total: calls.append((done, total)))
    total = 2 * (3000 + 429 + 1)  # every array is the source of two pairs
    assert len(rows) == total  # n = 1: one row per source element and pair
    dones = [done for done, _ in calls]
    assert dones == sorted(dones) and calls[-1] == (total, total)
    assert {t for _, t in calls} == {total}


def test_a_failing_progress_call_stops_the_join():
    joiner = MultiJoiner(scorer="ratio", **TEXT_ONLY)
    joiner.add_array("a", texts=["x", "y"])
    joiner.add_array("b", texts=["x"])

    def fail(done, total):
        raise KeyError("stop")

    with pytest.raises(KeyError, match="stop"):
        joiner.join_pair("a", "b", progress=fail)
