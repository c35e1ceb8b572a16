"""fuzz_wratio and fuzz_qratio, and WRatio's form for batch choices."""

import pytest
from hypothesis import given
from hypothesis import strategies as st

import _vantomir as v
import fuzz_oracles as fo
import fuzz_probes


@pytest.mark.parametrize(
    "function, s1, s2, kwargs, expected",
    [
        (v.fuzz_wratio, "this is a test", "this is a test!", {}, 100 * 28 / 29),
        (v.fuzz_wratio, "fuzzy wuzzy was a bear", "wuzzy fuzzy was a bear", {}, 95.0),
        (v.fuzz_qratio, "fuzzy wuzzy was a bear", "wuzzy fuzzy was a bear", {}, 1000 / 11),
        (v.fuzz_wratio, "new york", "york new", {}, 95.0),
        (v.fuzz_wratio, "new york", "york new", {"score_cutoff": 96}, 0.0),
        (v.fuzz_qratio, "new york", "york new", {}, 50.0),
        (v.fuzz_wratio, "apple", "apple pie", {}, 90.0),
        (v.fuzz_wratio, "a", "abcdefghijk", {}, 60.0),
        (v.fuzz_wratio, "new york mets", "new york mets vs atlanta braves", {}, 90.0),
        (v.fuzz_wratio, "abc", "abc", {}, 100.0),
        (v.fuzz_qratio, "abc", "abc", {}, 100.0),
        (v.fuzz_wratio, "", "", {}, 0.0),
        (v.fuzz_qratio, "", "", {}, 0.0),
        (v.fuzz_qratio, "", "abc", {}, 0.0),
        (v.fuzz_wratio, None, "abc", {}, 0.0),
        (v.fuzz_qratio, "abc", "abd", {"score_cutoff": 200 / 3}, 200 / 3),
        # Two different lists of items of one length are not alike.
        (v.fuzz_wratio, ["a", "b"], ["c", "d"], {}, 0.0),
        (v.fuzz_wratio, ["a", "b"], ["b", "a"], {}, 95.0),
        (v.fuzz_wratio, ["a", "b", "c"], "cab", {}, 95.0),
    ],
)
def test_examples(function, s1, s2, kwargs, expected):
    assert function(s1, s2, **kwargs) == expected


WORDS = st.sampled_from(["new", "york", "mets", "a", "bear", "ab", "yrok", "é", "日本"])


@st.composite
def phrases(draw):
    return " ".join(draw(st.lists(WORDS, max_size=4)))


# Lengths from equal to more than eight times apart, to reach the token path
# and both scales of the partial path.
@given(st.one_of(phrases(), st.text("ab ", max_size=3)),
       st.one_of(phrases(), st.text("ab ", max_size=30)))
def test_wratio_against_the_oracle(s1, s2):
    assert v.fuzz_wratio(s1, s2) == fo.wratio(s1, s2)
    assert v.fuzz_wratio(s2, s1) == fo.wratio(s2, s1)


@given(st.lists(st.sampled_from(["a", "b", 3, (1,)]), max_size=12),
       st.one_of(st.text("ab ", max_size=8), st.lists(st.sampled_from(["a", "b", 3]), max_size=8)))
def test_wratio_of_items_against_the_oracle(s1, s2):
    assert v.fuzz_wratio(s1, s2) == fo.wratio(s1, s2)


@given(phrases(), phrases(), st.floats(-5, 105))
def test_wratio_with_a_cutoff_against_the_oracle(s1, s2, cutoff):
    # The cutoffs handed to the token scores only save work.
    exact = fo.wratio(s1, s2)
    for c in (cutoff, exact, exact * 0.95, exact / 0.95):
        assert v.fuzz_wratio(s1, s2, score_cutoff=c) == fo.with_cutoff(exact, c)


@given(st.one_of(st.text("abcd ", max_size=12), phrases()), st.one_of(st.text("abcd ", max_size=12), phrases()),
       st.one_of(st.none(), st.floats(0, 101)))
def test_qratio_against_the_oracle(s1, s2, cutoff):
    assert v.fuzz_qratio(s1, s2, score_cutoff=cutoff) == fo.fuzz("qratio", s1, s2, cutoff)


ASCII_PHRASES = st.lists(st.sampled_from(["new", "york", "mets", "a", "bear", "ab", "yrok", "x y"]),
                         max_size=5).map(" ".join)


@pytest.mark.parametrize("cache", [False, True])
@given(query=st.one_of(ASCII_PHRASES, st.text("ab ", max_size=70)),
       choice=st.one_of(ASCII_PHRASES, st.text("ab ", max_size=70)),
       cutoff=st.one_of(st.none(), st.floats(0, 101), st.sampled_from([95.5, 96.0, 99.0])))
def test_wratio_bytes_matches_the_public_scorer(cache, query, choice, cutoff):
    # For ASCII texts counting bytes is counting characters.
    expected = v.fuzz_wratio(query, choice, score_cutoff=cutoff)
    assert fuzz_probes.choice_score("wratio", query, choice, cutoff, cache) == expected


@pytest.mark.parametrize("cache", [False, True])
def test_wratio_bytes_early_reject(cache):
    assert fuzz_probes.choice_score("wratio", "new york", "york new", 96.0, cache) == 0.0
    assert fuzz_probes.choice_score("wratio", "new york", "york new", 95.0, cache) == 95.0
    assert fuzz_probes.choice_score("wratio", "", "abc", None, cache) == 0.0
