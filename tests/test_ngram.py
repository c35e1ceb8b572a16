"""N-gram Jaccard and Sørensen–Dice against a Counter oracle: multiset
counts, short n-grams and long ones, the same-form rule, cutoffs and
argument handling."""

import inspect
import math

import pytest
from hypothesis import given
from hypothesis import strategies as st

import _vantomir
from measure_oracles import ngram_scores
from oracles import elements

FUNCTIONS = {"jaccard": _vantomir.jaccard, "sorensen_dice": _vantomir.sorensen_dice}


def scores(s1, s2, **kwargs):
    return _vantomir.jaccard(s1, s2, **kwargs), _vantomir.sorensen_dice(s1, s2, **kwargs)


# Small alphabets make shared and repeated n-grams common.  Lengths reach
# past the longest n-gram that packs into one word for each width (8 bytes,
# 2 code points, 1 item).
ascii_text = st.text(alphabet="ab c", max_size=14)
latin_text = st.text(alphabet="abé", max_size=12).map(lambda s: "é" + s)
wide_text = st.text(alphabet="aéŝ\U0001f600", max_size=12).map(lambda s: "ŝ" + s)
items = st.lists(st.integers(0, 2) | st.sampled_from([2**64 - 1, 2**63]), max_size=12)

same_form_pairs = (
    st.tuples(ascii_text, ascii_text)
    | st.tuples(ascii_text.map(str.encode), ascii_text)
    | st.tuples(latin_text | wide_text, latin_text | wide_text)
    | st.tuples(items, items)
)


@given(same_form_pairs, st.integers(0, 11))
def test_scores_match_the_counter_oracle(pair, n):
    s1, s2 = pair
    assert scores(s1, s2, n=n) == ngram_scores(elements(s1), elements(s2), n)


@given(st.lists(st.sampled_from("ab"), min_size=0, max_size=20), st.integers(1, 4))
def test_symmetric_and_one_for_equal_sequences(seq, n):
    text = "".join(seq)
    assert scores(text, text[::-1], n=n) == scores(text[::-1], text, n=n)
    if len(text) >= n:
        assert scores(text, text, n=n) == (1.0, 1.0)


@pytest.mark.parametrize(
    "s1, s2, kwargs, expected",
    [
        ("", "", {}, (1.0, 1.0)),
        ("", "", {"n": 0}, (1.0, 1.0)),
        ("a", "a", {}, (0.0, 0.0)),  # both shorter than n
        ("a", "a", {"n": 1}, (1.0, 1.0)),
        ("abc", "abd", {}, (1 / 3, 0.5)),
        ("aaa", "aa", {}, (0.5, 2 / 3)),  # counts, not sets
        ("abab", "ab", {}, (1 / 3, 0.5)),
        ("abc", "abc", {"n": 0}, (0.0, 0.0)),
        ("äbc", "äbd", {}, (1 / 3, 0.5)),
        ([1, 2, 3], [1, 2, 4], {}, (1 / 3, 0.5)),
        ("abcdefghij", "abcdefghik", {"n": 9}, (1 / 3, 0.5)),  # n-grams longer than 8 bytes
        ("ŝŝŝa", "ŝŝŝb", {"n": 3}, (1 / 3, 0.5)),  # longer than two code points
        ("é" * 4, "é" * 3, {"n": 3}, (0.5, 2 / 3)),
        (b"abc", "abd", {}, (1 / 3, 0.5)),
    ],
)
def test_documented_values(s1, s2, kwargs, expected):
    assert scores(s1, s2, **kwargs) == pytest.approx(expected)


@pytest.mark.parametrize("name", FUNCTIONS)
@pytest.mark.parametrize(
    "cutoff, expected", [(0.5, 0.0), (0.3, 1 / 3), (1 / 3, 1 / 3), (-1.0, 1 / 3), (2.0, 0.0)]
)
def test_cutoff(name, cutoff, expected):
    got = FUNCTIONS[name]("abc", "abd", score_cutoff=cutoff)
    exact = FUNCTIONS[name]("abc", "abd")
    assert got == (0.0 if exact < cutoff else exact)
    if name == "jaccard":
        assert got == pytest.approx(expected)


def _values(s):
    """A sequence as the list of its element values (code points, bytes or items)."""
    return [ord(c) for c in s] if isinstance(s, str) else list(s)


@pytest.mark.parametrize(
    "s1, s2",
    [("abc", "äbc"), ("abc", ["a", "b", "c"]), (b"abc", "äbc"), ("äbc", [228, 98, 99]),
     ("cafe", "café")],
)
@pytest.mark.parametrize("name", FUNCTIONS)
def test_mixed_forms_compare_by_value(name, s1, s2):
    # ASCII text against other text (or text against items) is widened like
    # every other scorer does, never refused.
    for a, b in ((s1, s2), (s2, s1)):
        assert FUNCTIONS[name](a, b) == FUNCTIONS[name](_values(a), _values(b))
    assert FUNCTIONS[name]("abc", ["a", "b", "c"]) == 1.0


def test_forms_after_the_processor():
    assert _vantomir.jaccard("ABC", "abc", processor=str.lower) == 1.0
    assert _vantomir.jaccard("abc", "äbc", processor=lambda s: s[1:]) == 1.0
    assert _vantomir.jaccard("abc", "äbc") == pytest.approx(1 / 3)
    assert _vantomir.jaccard("<NA>", "<NA>") == 1.0  # no missing-value test
    with pytest.raises(TypeError, match=r"^expected str, bytes, or sequence$"):
        _vantomir.jaccard(None, "a")
    with pytest.raises(TypeError, match=r"^expected str, bytes, or sequence$"):
        _vantomir.sorensen_dice("a", math.nan)


@pytest.mark.parametrize("name", FUNCTIONS)
def test_text_signature(name):
    expected = "(s1, s2, *, n=2, processor=None, score_cutoff=None)"
    assert FUNCTIONS[name].__text_signature__ == expected
    assert str(inspect.signature(FUNCTIONS[name])) == expected


@pytest.mark.parametrize("name", FUNCTIONS)
def test_argument_errors(name):
    fn = FUNCTIONS[name]
    with pytest.raises(OverflowError):
        fn("abc", "abd", n=-1)
    for bad in ("2", 2.0, None):
        with pytest.raises(TypeError, match=r"^argument 'n': "):
            fn("abc", "abd", n=bad)
    with pytest.raises(TypeError, match=r"^argument 'score_cutoff': "):
        fn("abc", "abd", score_cutoff="x")
    with pytest.raises(TypeError, match=r"takes 2 positional arguments but 3 were given"):
        fn("abc", "abd", 2)
    # n beyond every length: no n-grams, and no overflow in the count of
    # n-gram positions.
    assert fn("abc", "abd", n=2**64 - 1) == 0.0
