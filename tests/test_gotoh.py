"""Gotoh affine-gap distance: the four kinds against the recurrence and the
cheapest-alignment oracles, penalties in hundredths, saturation, the
same-form rule, cutoffs and argument handling."""

import inspect
import math

import pytest
from hypothesis import given
from hypothesis import strategies as st

import _vantomir
from measure_oracles import (
    U64_MAX,
    cheapest_alignment,
    gotoh_kinds,
    gotoh_recurrence,
    hundredths,
)
from oracles import elements

KINDS = ("distance", "similarity", "normalized_distance", "normalized_similarity")
FUNCTIONS = {kind: getattr(_vantomir, f"gotoh_{kind}") for kind in KINDS}
SIGNATURE = (
    "(s1, s2, *, open_penalty=1.0, extend_penalty=0.5, processor=None, score_cutoff=None)"
)


def all_kinds(s1, s2, **kwargs):
    return {kind: fn(s1, s2, **kwargs) for kind, fn in FUNCTIONS.items()}


def assert_kinds(got, expected):
    for kind in KINDS:
        assert got[kind] == pytest.approx(expected[kind], rel=1e-12, abs=1e-12), kind


# --- against the oracles -------------------------------------------------------

ascii_text = st.text(alphabet="abcx", max_size=7)
wide_text = st.text(alphabet="aéßŝ", max_size=6).map(lambda s: s + "ŝ")
latin_text = st.text(alphabet="aéß", max_size=6).map(lambda s: s + "é")
items = st.lists(st.integers(0, 3) | st.sampled_from([2**64 - 1, 2**40]), max_size=7)

same_form_pairs = (
    st.tuples(ascii_text, ascii_text)
    | st.tuples(ascii_text.map(str.encode), ascii_text)
    | st.tuples(wide_text | latin_text, wide_text | latin_text)
    | st.tuples(items, items)
)
penalties = st.sampled_from(
    [0.0, 0.5, 1.0, 1.5, 3.0, 0.019, 0.29, -1.0, math.nan, math.inf, 1e17, 1.8e17, 1e300]
) | st.floats(0, 10)
cutoffs = st.none() | st.floats(0, 2) | st.sampled_from([0.0, 1.0, 1e17])


@given(same_form_pairs, penalties, penalties, cutoffs)
def test_four_kinds_match_the_recurrence(pair, open_penalty, extend_penalty, cutoff):
    s1, s2 = pair
    got = all_kinds(
        s1, s2, open_penalty=open_penalty, extend_penalty=extend_penalty, score_cutoff=cutoff
    )
    expected = gotoh_kinds(elements(s1), elements(s2), open_penalty, extend_penalty, cutoff)
    assert_kinds(got, expected)


@given(
    st.lists(st.integers(0, 2), max_size=5),
    st.lists(st.integers(0, 2), max_size=5),
    st.integers(0, 400),
    st.integers(0, 400),
)
def test_distance_is_the_cheapest_alignment(a, b, open_, extend):
    open_penalty, extend_penalty = open_ / 100, extend / 100
    # The costs the module works with, in whole hundredths.
    open_, extend = hundredths(open_penalty), hundredths(extend_penalty)
    expected = cheapest_alignment(a, b, open_, extend)
    assert gotoh_recurrence(a, b, open_, extend) == expected
    got = _vantomir.gotoh_distance(a, b, open_penalty=open_penalty, extend_penalty=extend_penalty)
    assert got == expected / 100


# --- documented values ------------------------------------------------------------


@pytest.mark.parametrize(
    "s1, s2, kwargs, expected",
    [
        ("", "", {}, {"distance": 0.0, "similarity": 0.0, "normalized_distance": 0.0,
                      "normalized_similarity": 1.0}),
        ("abc", "", {}, {"distance": 2.5, "similarity": 0.0, "normalized_distance": 1.0,
                         "normalized_similarity": 0.0}),
        ("abc", "abc", {}, {"distance": 0.0, "similarity": 3.0, "normalized_distance": 0.0,
                            "normalized_similarity": 1.0}),
        ("abc", "abd", {}, {"distance": 1.0, "similarity": 2.0, "normalized_distance": 1 / 3,
                            "normalized_similarity": 2 / 3}),
    ],
)
def test_documented_values(s1, s2, kwargs, expected):
    assert_kinds(all_kinds(s1, s2, **kwargs), expected)


@pytest.mark.parametrize(
    "kwargs, expected",
    [
        ({}, 2.0),  # one gap of two
        ({"open_penalty": 0.0, "extend_penalty": 1.0}, 2.0),
        ({"open_penalty": 3.0}, 4.0),  # two mismatches beat a gap now
        ({"open_penalty": -1.0}, 1.0),  # negative penalties count as 0
        ({"open_penalty": math.nan, "extend_penalty": math.nan}, 0.0),
        ({"open_penalty": 0.019, "extend_penalty": 0.0}, 0.01),  # 1.9 hundredths act as one
        ({"open_penalty": 0.01, "extend_penalty": 0.0}, 0.01),
        ({"open_penalty": 0.009, "extend_penalty": 0.0}, 0.0),
        ({"open_penalty": 2, "extend_penalty": 1}, 4.0),  # ints are read as floats
    ],
)
def test_penalties(kwargs, expected):
    assert _vantomir.gotoh_distance("abcd", "ad", **kwargs) == expected


@pytest.mark.parametrize(
    "penalty, hundredths_",
    [(1.0, 100), (0.5, 50), (0.019, 1), (0.29, 28), (-3.0, 0), (math.nan, 0), (math.inf, U64_MAX),
     (1e300, U64_MAX), (1.8e17, 18000000000000000000)],
)
def test_penalty_scaling_oracle(penalty, hundredths_):
    # The oracle's reading of penalties, pinned down (0.29 * 100 is just
    # below 29 in binary floating point and truncates to 28).
    assert hundredths(penalty) == hundredths_


@pytest.mark.parametrize(
    "s1, s2, kind, cutoff, expected",
    [
        ("abc", "abd", "normalized_distance", 0.3, 1.0),
        ("abc", "abd", "normalized_distance", 0.5, 1 / 3),
        ("abc", "abd", "distance", 0.5, 1.5),
        ("abc", "abd", "distance", 1.0, 1.0),
        ("abc", "abd", "similarity", 2.0, 2.0),
        ("abc", "abd", "similarity", 2.01, 0.0),
        ("abc", "abd", "normalized_similarity", 0.7, 0.0),
        ("abc", "abd", "normalized_similarity", 0.6, 2 / 3),
        ("", "", "normalized_similarity", 1.0, 1.0),
        ("abc", "abd", "distance", -1.0, 0.0),  # no range check on the cutoff
    ],
)
def test_cutoff_rules(s1, s2, kind, cutoff, expected):
    assert FUNCTIONS[kind](s1, s2, score_cutoff=cutoff) == pytest.approx(expected)


# --- costs beyond 64 bits -----------------------------------------------------------


def test_large_penalties_do_not_wrap():
    # open = 10^19 hundredths fits in 64 bits, but twice it does not: the
    # boundary of the gap rows must saturate, not wrap to a small number
    # that would undercut the true cost.
    assert _vantomir.gotoh_distance("abcd", "ad", open_penalty=1e17, extend_penalty=0.0) == 1e17
    assert _vantomir.gotoh_distance("abc", "xyz", open_penalty=1e17) == 3.0
    assert _vantomir.gotoh_normalized_similarity("abc", "abd", open_penalty=1e17) == 1 - 1 / 3


def test_costs_beyond_64_bits_saturate():
    largest = U64_MAX / 100
    assert _vantomir.gotoh_distance("abc", "", open_penalty=1e17, extend_penalty=1e17) == largest
    assert _vantomir.gotoh_distance("abcd", "ad", open_penalty=1e300) == largest
    assert _vantomir.gotoh_normalized_distance("abcd", "ad", open_penalty=1e300) == 1.0
    assert _vantomir.gotoh_similarity("abcd", "ad", open_penalty=1e300) == 0.0
    # Saturated costs still order correctly: the cheap path wins.
    assert _vantomir.gotoh_distance("a" * 50, "b" * 50, extend_penalty=math.inf) == 50.0
    for kind, value in all_kinds("ab" * 20, "ba", open_penalty=math.inf).items():
        assert math.isfinite(value), kind


# --- forms of the two sequences -----------------------------------------------------


def _values(s):
    """A sequence as the list of its element values (code points, bytes or items)."""
    return [ord(c) for c in s] if isinstance(s, str) else list(s)


@pytest.mark.parametrize(
    "s1, s2",
    [("abc", "é"), ("abc", [1, 2]), (b"abc", "é"), ("é", [233]), (b"ab", ["a", "b"]),
     ("cafe", "café")],
)
@pytest.mark.parametrize("kind", KINDS)
def test_mixed_forms_compare_by_value(s1, s2, kind):
    # ASCII text against other text (or text against items) is widened like
    # every other scorer does, never refused.
    for a, b in ((s1, s2), (s2, s1)):
        assert FUNCTIONS[kind](a, b) == FUNCTIONS[kind](_values(a), _values(b))


@pytest.mark.parametrize(
    "s1, s2, expected",
    [
        ("é", "è", 1.0),
        ("é", "ŝ", 1.0),  # Latin-1 text against wider text: one form
        ("aŝé", "aŝé", 0.0),
        ("ké", "kŝé", 1.5),
        ("abc", b"abc", 0.0),  # ASCII text and bytes share a form
        ([1, 2, 3], (1, 2, 4), 1.0),
    ],
)
def test_same_form_pairs(s1, s2, expected):
    assert _vantomir.gotoh_distance(s1, s2) == expected


def test_processor_result_decides_the_form():
    assert _vantomir.gotoh_distance("ABC", "abc", processor=str.lower) == 0.0
    assert _vantomir.gotoh_distance("abc", "é", processor=lambda s: "x") == 0.0
    assert _vantomir.gotoh_distance("a", "b", processor=lambda s: "é" if s == "a" else s) == 1.0
    assert _vantomir.gotoh_distance("cafe", "café") == 1.0
    assert _vantomir.gotoh_distance(b"ab", ["a", "b"]) == 0.0


def test_missing_values_are_ordinary_inputs():
    assert _vantomir.gotoh_distance("<NA>", "<NA>") == 0.0
    for missing in (None, math.nan):
        with pytest.raises(TypeError, match=r"^expected str, bytes, or sequence$"):
            _vantomir.gotoh_distance(missing, "a")
    assert _vantomir.gotoh_distance(None, None, processor=lambda s: "x") == 0.0


# --- arguments ------------------------------------------------------------------------


@pytest.mark.parametrize("kind", KINDS)
def test_text_signature(kind):
    fn = FUNCTIONS[kind]
    assert fn.__text_signature__ == SIGNATURE
    assert str(inspect.signature(fn)) == SIGNATURE
    assert fn.__module__ == "_vantomir"


@pytest.mark.parametrize("name", ["open_penalty", "extend_penalty", "score_cutoff"])
@pytest.mark.parametrize("bad", ["x", [1.0], b"1"])
def test_float_argument_errors_name_the_argument(name, bad):
    with pytest.raises(TypeError, match=rf"^argument '{name}': "):
        _vantomir.gotoh_distance("a", "b", **{name: bad})


def test_arguments_after_the_sequences_are_keyword_only():
    with pytest.raises(TypeError, match=r"takes 2 positional arguments but 3 were given"):
        _vantomir.gotoh_distance("a", "b", 1.0)
    assert _vantomir.gotoh_distance(s2="abd", s1="abc") == 1.0


def test_unconvertible_input():
    with pytest.raises(TypeError, match=r"^expected str, bytes, or sequence$"):
        _vantomir.gotoh_distance(42, [1])
    with pytest.raises(UnicodeEncodeError):
        _vantomir.gotoh_distance("\ud800", "a")
    with pytest.raises(ZeroDivisionError):
        _vantomir.gotoh_distance("a", "b", processor=lambda s: 1 / 0)
