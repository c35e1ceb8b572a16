"""The calling order that all eleven fuzzy ratio scorers share: signature,
missing values, processor, conversion, cutoff rule, bad input."""

import inspect
import math

import pytest
from hypothesis import given
from hypothesis import strategies as st

import _vantomir
import fuzz_oracles
from fuzz_oracles import FUZZ_NAMES

SIGNATURE = "(s1, s2, *, processor=None, score_cutoff=None)"
SCORERS = {name: getattr(_vantomir, f"fuzz_{name}") for name in FUZZ_NAMES}
ALL = pytest.mark.parametrize("name", FUZZ_NAMES)
MISSING_RESULT = {name: (None if name == "partial_ratio_alignment" else 0.0) for name in FUZZ_NAMES}


def score_of(result):
    """The score of a scorer's result (the alignment's first field)."""
    return None if result is None else (result[0] if not isinstance(result, float) else result)


class NAMarker:
    def __str__(self):
        return "<NA>"


class FloatLike:
    def __float__(self):
        return math.nan


class Boom(Exception):
    pass


def never_called(_):
    raise AssertionError("the processor must not run for missing values")


@ALL
def test_signature(name):
    function = SCORERS[name]
    assert function.__name__ == f"fuzz_{name}"
    assert function.__text_signature__ == SIGNATURE
    assert str(inspect.signature(function)) == SIGNATURE
    assert function(s2="abd", s1="abc") == function("abc", "abd")


@ALL
@pytest.mark.parametrize("missing", [None, math.nan, "<NA>", NAMarker(), FloatLike()],
                         ids=["None", "nan", "<NA>", "str <NA>", "__float__ nan"])
@pytest.mark.parametrize("other", ["abc", "", 42])
def test_missing_values(name, missing, other):
    function = SCORERS[name]
    for s1, s2 in ((missing, other), (other, missing)):
        assert function(s1, s2, processor=never_called) == MISSING_RESULT[name]
        assert function(s1, s2, score_cutoff=-1) == MISSING_RESULT[name]


@ALL
def test_arguments_are_converted_before_the_missing_value_test(name):
    with pytest.raises(TypeError, match=r"^argument 'score_cutoff': must be real number, not str"):
        SCORERS[name](None, "abc", score_cutoff="50")


@ALL
def test_processor_runs_once_per_input(name):
    calls = []

    def processor(s):
        calls.append(s)
        return s.lower()

    function = SCORERS[name]
    assert function("New York", "NEW YORK!", processor=processor) == function("new york", "new york!")
    assert calls == ["New York", "NEW YORK!"]


@ALL
def test_processor_errors(name):
    function = SCORERS[name]

    def raising(s):
        if s == "b":
            raise Boom(s)
        return s

    with pytest.raises(Boom):
        function("a", "b", processor=raising)
    with pytest.raises(TypeError, match="^expected str, bytes, or sequence$"):
        function("a", "b", processor=lambda s: None)


@ALL
@pytest.mark.parametrize(
    "s1, s2, error",
    [
        (42, "abc", TypeError),
        ("abc", 4.5, TypeError),
        ("a\ud800b", "abc", UnicodeEncodeError),
        ("abc", ["x", {}], TypeError),
    ],
)
def test_unconvertible_inputs(name, s1, s2, error):
    with pytest.raises(error):
        SCORERS[name](s1, s2)


@ALL
def test_invalid_utf8_is_replaced(name):
    # For the token scorers the bytes become text with U+FFFD; the others
    # compare bytes as they are.
    function = SCORERS[name]
    result = score_of(function(b"ab \xff\xfe cd", b"cd ab \xc3"))
    assert 0.0 <= result <= 100.0
    if name.startswith(("token", "partial_token")):
        assert function(b"x \xff", "\ufffd x") == function("x \ufffd", "\ufffd x")


def cutoff_cases():
    pairs = [("abc", "abd"), ("new york mets", "new YORK met"), ("fuzzy", "fuzzy wuzzy was a bear"),
             ("", ""), ("abc", ""), ("this is a test", "this is a test!"), ("日本語", "本日語 x"),
             ("ab", "bxxx")]
    for name in FUZZ_NAMES:
        for s1, s2 in pairs:
            yield name, s1, s2


@pytest.mark.parametrize("name, s1, s2", list(cutoff_cases()))
def test_cutoff_rule(name, s1, s2):
    function = SCORERS[name]
    plain = function(s1, s2)
    value = score_of(plain)
    for cutoff in (value, math.nextafter(value, math.inf), value - 1, 0.0, -10.0, 100.0, 101.0):
        expected = plain if value >= cutoff else MISSING_RESULT[name]
        assert function(s1, s2, score_cutoff=cutoff) == expected, cutoff
    assert function(s1, s2, score_cutoff=math.nan) == plain
    assert function(s1, s2, score_cutoff=None) == plain


@given(
    name=st.sampled_from(FUZZ_NAMES),
    s1=st.text("ab c", max_size=12),
    s2=st.text("abc d", max_size=16),
    cutoff=st.floats(-10, 110),
)
def test_cutoff_rule_against_the_oracle(name, s1, s2, cutoff):
    # A cutoff equal to the exact score must let it pass (no rounding in the
    # bound derived from it).
    exact = score_of(fuzz_oracles.fuzz(name, s1, s2))
    for c in (cutoff, exact):
        result = SCORERS[name](s1, s2, score_cutoff=c)
        if exact >= c:
            assert score_of(result) == exact
        else:
            assert result == MISSING_RESULT[name]


@ALL
def test_result_types(name):
    result = SCORERS[name]("abc", "abd")
    if name == "partial_ratio_alignment":
        assert type(result) is _vantomir.ScoreAlignment
    else:
        assert type(result) is float
