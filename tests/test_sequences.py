"""Conversion of inputs into sequences, missing values and the processor."""

import pytest
from hypothesis import given
from hypothesis import strategies as st

import _vantomir
from oracles import MISSING, U64, U64_MASK, elements

METRIC_FUNCTIONS = {
    (metric, kind): getattr(_vantomir, f"{metric}_{kind}")
    for metric in ("indel", "lcs_seq")
    for kind in MISSING
}
ALL = pytest.mark.parametrize(
    "function", list(METRIC_FUNCTIONS.values()), ids=lambda f: f.__name__
)


class Boom(Exception):
    pass


class StrSub(str):
    pass


class BytesSub(bytes):
    pass


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value

    def __hash__(self):
        return 12345


class ReversedList(list):
    def __iter__(self):
        return reversed(self)


class TupleSub(tuple):
    pass


class ClearsWhenHashed:
    """An item whose hashing empties the list that holds it."""

    def __init__(self, holder):
        self.holder = holder

    def __hash__(self):
        self.holder.clear()
        return 5


def self_clearing_list():
    holder = []
    holder.extend([ClearsWhenHashed(holder), ClearsWhenHashed(holder), "a"])
    return holder


def failing_iterator(good_items):
    yield from good_items
    raise Boom("midway")


class FailingIterable:
    """Iteration fails on the given step (0 fails immediately)."""

    def __init__(self, fail_at):
        self.fail_at = fail_at

    def __iter__(self):
        for i in range(self.fail_at):
            yield i
        raise Boom("midway")


class IterRaises:
    def __iter__(self):
        raise ValueError("no iterator here")


def h(item):
    return hash(item) & U64_MASK


LARGE = 2**100
SET = {"x", "y", 3, (1, 2), "xy"}

# (factory of the input, its elements by the conversion rules)
CONVERSIONS = {
    "ascii str": (lambda: "abc", [97, 98, 99]),
    "str with NUL": (lambda: "a\x00b", [97, 0, 98]),
    "latin-1 str": (lambda: "é\xff", [0xE9, 0xFF]),
    "BMP str": (lambda: "日本語", [0x65E5, 0x672C, 0x8A9E]),
    "astral str": (lambda: "a😀", [97, 0x1F600]),
    "str subclass": (lambda: StrSub("ab"), [97, 98]),
    "non-ascii str subclass": (lambda: StrSub("é"), [0xE9]),
    "bytes": (lambda: b"ab\x80\xff", [97, 98, 0x80, 0xFF]),
    "bytes subclass": (lambda: BytesSub(b"ab"), [97, 98]),
    "bytearray": (lambda: bytearray(b"a\xff"), [97, 255]),
    "memoryview": (lambda: memoryview(b"ab"), [97, 98]),
    "empty str": (lambda: "", []),
    "empty bytes": (lambda: b"", []),
    "empty list": (lambda: [], []),
    "empty generator": (lambda: (c for c in ""), []),
    "list of chars": (lambda: ["a", "é", "日", "😀"], [97, 0xE9, 0x65E5, 0x1F600]),
    "tuple of chars": (lambda: ("a", "b"), [97, 98]),
    "list of small ints": (lambda: [0, 97, 255, 256], [0, 97, 255, 256]),
    "list of wide ints": (
        lambda: [2**32, 2**32 + 1, 2**63, U64 - 1], [2**32, 2**32 + 1, 2**63, U64 - 1]
    ),
    "bools": (lambda: [True, False], [1, 0]),
    "float": (lambda: [1.0, 2.5], [1, h(2.5)]),
    "negative ints": (lambda: [-1, -2, -3], [U64_MASK, h(-2), h(-3)]),  # -1 is itself
    "int of 64 bits and beyond": (lambda: [U64, LARGE, -LARGE], [h(U64), h(LARGE), h(-LARGE)]),
    "__index__ item": (lambda: [Index(7), Index(-1), Index(U64)], [7, 12345, 12345]),
    "multi-char and empty str items": (lambda: ["ab", "", "日本"], [h("ab"), h(""), h("日本")]),
    "str subclass items": (lambda: [StrSub("a"), StrSub("ab")], [97, h(StrSub("ab"))]),
    "other hashables": (
        lambda: [None, (1, 2), frozenset({1})], [h(None), h((1, 2)), h(frozenset({1}))]
    ),
    "list subclass iterates its own way": (lambda: ReversedList("abc"), [99, 98, 97]),
    "tuple subclass": (lambda: TupleSub("ab"), [97, 98]),
    "list emptied while hashing": (self_clearing_list, [5]),
    "generator": (lambda: (c for c in "ab"), [97, 98]),
    "iterator": (lambda: iter([1, 2]), [1, 2]),
    "range": (lambda: range(3), [0, 1, 2]),
    "dict gives its keys": (lambda: {"a": 1, 2: "b"}, [97, 2]),
    "set in iteration order": (lambda: SET, [
        ord(x) if x in ("x", "y") else x if x == 3 else h(x) for x in SET
    ]),
}


@pytest.mark.parametrize("make, expected", CONVERSIONS.values(), ids=CONVERSIONS.keys())
def test_conversion(make, expected):
    assert elements(make()) == expected  # the oracle agrees with the table
    for reference in (expected, tuple(expected)):
        assert _vantomir.indel_distance(make(), reference) == 0
        assert _vantomir.indel_distance(reference, make()) == 0
    assert _vantomir.lcs_seq_similarity(make(), expected) == len(expected)
    assert _vantomir.indel_distance(make(), expected + [U64 - 7]) == 1
    assert _vantomir.indel_distance(make(), "") == len(expected)


# Pairs of different forms holding the same elements.
EQUAL_PAIRS = [
    ("abc", b"abc"),
    ("é", b"\xe9"),
    ("ÿ", b"\xff"),
    ("ab", ["a", "b"]),
    ("ab", [97, 98]),
    ("ab", bytearray(b"ab")),
    ("日本", ["日", "本"]),
    ("日本", [0x65E5, 0x672C]),
    ("é日", b"\xe9".decode("latin-1") + "日"),
    (b"\xe9\x80", [0xE9, 0x80]),
    ([1.0], [1]),
    ([-1], [-1.0]),
    # -1 takes the value 2**64 - 1 (no hash is -1): only that integer meets it.
    ([-1], [U64 - 1]),
    ([U64], [h(U64)]),
    (["ab"], [h("ab")]),
]


@ALL
@pytest.mark.parametrize("s1, s2", EQUAL_PAIRS)
def test_equal_across_forms(function, s1, s2):
    length = len(elements(s1))
    expected = {
        "distance": 0,
        "similarity": 2 * length if function.__name__.startswith("indel") else length,
        "normalized_distance": 0.0,
        "normalized_similarity": 1.0,
    }
    kind = function.__name__.removeprefix("indel_").removeprefix("lcs_seq_")
    assert function(s1, s2) == expected[kind]
    assert function(s2, s1) == expected[kind]


@pytest.mark.parametrize(
    "s1, s2, distance",
    [
        ("é", "e", 2),
        ("é", b"e", 2),
        ("ab", ["ab"], 3),
        ("a", [97.5], 2),
        ([1], [1.5], 2),
        ([-1], [-2], 2),  # CPython hashes both to -2; -1 keeps its own value
        ("日", [0x65E5 + 2**32], 2),
    ],
)
def test_different_across_forms(s1, s2, distance):
    assert _vantomir.indel_distance(s1, s2) == distance
    assert _vantomir.indel_distance(s2, s1) == distance


def test_generator_is_consumed_once():
    generator = (c for c in "abc")
    assert _vantomir.indel_distance(generator, "abc") == 0
    assert list(generator) == []


# --- conversion errors ---------------------------------------------------------------


EXPECTED_SEQUENCE = "expected str, bytes, or sequence"

# (input, exception type, exact message or None for the host's own)
BAD_INPUTS = {
    "int": (lambda: 42, TypeError, EXPECTED_SEQUENCE),
    "float": (lambda: 1.5, TypeError, EXPECTED_SEQUENCE),
    "True": (lambda: True, TypeError, EXPECTED_SEQUENCE),
    "object": (lambda: object(), TypeError, EXPECTED_SEQUENCE),
    "__iter__ raising": (lambda: IterRaises(), TypeError, EXPECTED_SEQUENCE),
    "lone surrogate": (lambda: "\ud800", UnicodeEncodeError, None),
    "ascii with lone surrogate": (lambda: "ab\udfff", UnicodeEncodeError, None),
    "BMP with lone surrogate": (lambda: "日\ud800", UnicodeEncodeError, None),
    "astral with lone surrogate": (lambda: "😀\udc00", UnicodeEncodeError, None),
    "str subclass with lone surrogate": (lambda: StrSub("a\ud800"), UnicodeEncodeError, None),
    "lone surrogate item": (lambda: ["a", "\ud800"], UnicodeEncodeError, None),
    "multi-char item with lone surrogate": (lambda: ["a\ud800"], UnicodeEncodeError, None),
    "unhashable list item": (lambda: ["a", [1]], TypeError, "unhashable type: 'list'"),
    "unhashable dict item": (lambda: [{}], TypeError, "unhashable type: 'dict'"),
    "unhashable item in generator": (
        lambda: (x for x in (1, set())), TypeError, "unhashable type: 'set'"
    ),
    "generator raising at once": (lambda: failing_iterator([]), Boom, "midway"),
    "generator raising midway": (lambda: failing_iterator("abc"), Boom, "midway"),
    "iterable raising midway": (lambda: FailingIterable(100), Boom, "midway"),
}


@ALL
@pytest.mark.parametrize("make, error, message", BAD_INPUTS.values(), ids=BAD_INPUTS.keys())
@pytest.mark.parametrize("position", ["s1", "s2"])
def test_bad_input(function, make, error, message, position):
    args = (make(), "abc") if position == "s1" else ("abc", make())
    with pytest.raises(error) as info:
        function(*args)
    assert type(info.value) is error
    if message is not None:
        assert str(info.value) == message
    if error is UnicodeEncodeError:
        assert "surrogates not allowed" in str(info.value)


def test_first_input_error_is_raised_first():
    with pytest.raises(TypeError, match=EXPECTED_SEQUENCE):
        _vantomir.indel_distance(42, "\ud800")
    with pytest.raises(UnicodeEncodeError):
        _vantomir.indel_distance("\ud800", 42)


# --- missing values ----------------------------------------------------------------------


class FloatSub(float):
    pass


class FloatLike:
    def __init__(self, value):
        self.value = value

    def __float__(self):
        return self.value


class NAMarker:
    def __str__(self):
        return "<NA>"


class FailingStr:
    def __str__(self):
        raise Boom("no text")

    def __iter__(self):
        return iter("ab")


MISSING_VALUES = {
    "None": None,
    "nan": float("nan"),
    "negative nan": -float("nan"),
    "float subclass nan": FloatSub("nan"),
    "__float__ nan": FloatLike(float("nan")),
    "str() is <NA>": NAMarker(),
    "<NA>": "<NA>",
    "str subclass <NA>": StrSub("<NA>"),
}


def raising_processor(_):
    raise AssertionError("the processor must not run for missing values")


@ALL
@pytest.mark.parametrize("missing", MISSING_VALUES.values(), ids=MISSING_VALUES.keys())
@pytest.mark.parametrize("other", ["abc", "", 42, None])
def test_missing_value_result(function, missing, other):
    kind = function.__name__.removeprefix("indel_").removeprefix("lcs_seq_")
    for s1, s2 in ((missing, other), (other, missing)):
        for kwargs in ({}, {"processor": raising_processor}):
            result = function(s1, s2, **kwargs)
            assert result == MISSING[kind]
            assert type(result) is type(MISSING[kind])


@pytest.mark.parametrize("missing", MISSING_VALUES.values(), ids=MISSING_VALUES.keys())
def test_missing_value_ignores_the_cutoff(missing):
    assert _vantomir.indel_distance(missing, "abc", score_cutoff=0) == 0
    assert _vantomir.indel_normalized_distance(missing, "abc", score_cutoff=2.0) == 1.0
    assert _vantomir.lcs_seq_normalized_similarity("abc", missing, score_cutoff=-1.0) == 0.0


@pytest.mark.parametrize(
    "value, length",
    [
        ("nan", 3),
        ("NaN", 3),
        ("<na>", 4),
        ("<NA> ", 5),
        (b"<NA>", 4),
        (["<NA>"], 1),
        (FailingStr(), 2),
        (FloatSub(0.0), None),
        (FloatLike(1.0), None),
    ],
)
def test_not_missing(value, length):
    if length is None:
        with pytest.raises(TypeError, match=EXPECTED_SEQUENCE):
            _vantomir.indel_normalized_distance(value, "")
    else:
        assert _vantomir.indel_distance(value, "") == length
        assert _vantomir.indel_normalized_distance(value, "") == 1.0
        assert _vantomir.indel_normalized_distance("", value) == 1.0


# --- processor -------------------------------------------------------------------------------


class Recorder:
    def __init__(self, result=lambda s: s, fail_on=None):
        self.calls = []
        self.result = result
        self.fail_on = fail_on

    def __call__(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        if args and args[0] == self.fail_on:
            raise Boom(f"processing {args[0]}")
        return self.result(*args)


@ALL
def test_processor_is_called_once_per_input(function):
    processor = Recorder(lambda s: s[:2])
    plain = function("abX", "abY")
    assert function("abX", "abY", processor=processor) == function("ab", "ab")
    assert processor.calls == [(("abX",), {}), (("abY",), {})]
    assert function("abX", "abY", processor=None) == plain


def test_processor_results_are_scored():
    assert _vantomir.indel_distance("Hello, World!", " HELLO  world ",
                                    processor=_vantomir.default_process) == 0
    assert _vantomir.lcs_seq_distance("ABC", "abd", processor=str.lower) == 1
    assert _vantomir.indel_distance(3, 4, processor=lambda n: "x" * n) == 1


@ALL
def test_processor_error_on_first_input_skips_the_second(function):
    processor = Recorder(fail_on="first")
    with pytest.raises(Boom, match="processing first"):
        function("first", "second", processor=processor)
    assert processor.calls == [(("first",), {})]


@ALL
def test_processor_error_on_second_input(function):
    processor = Recorder(fail_on="second")
    with pytest.raises(Boom, match="processing second"):
        function("first", "second", processor=processor)
    assert len(processor.calls) == 2


@ALL
@pytest.mark.parametrize("result", [None, 42, float("nan"), 1.5])
def test_processor_returning_a_non_sequence(function, result):
    with pytest.raises(TypeError) as info:
        function("a", "b", processor=lambda s: result)
    assert str(info.value) == EXPECTED_SEQUENCE


def test_processor_results_are_not_tested_for_missing_values():
    # "<NA>" from the processor is a four-character text, not a missing value.
    assert _vantomir.indel_normalized_distance("a", "bc", processor=lambda s: "<NA>") == 0.0
    assert _vantomir.indel_distance("a", "bc", processor=lambda s: "<NA>" * len(s)) == 4


def test_processor_that_is_not_callable():
    with pytest.raises(TypeError, match="'int' object is not callable"):
        _vantomir.indel_distance("a", "b", processor=5)


@given(st.lists(st.integers(-3, 3), max_size=8), st.lists(st.integers(-3, 3), max_size=8))
def test_item_sequences_compare_items_by_equality(s1, s2):
    # Oracle from the definition: the edit distance over the items as they
    # are, so that -1 and -2 (one CPython hash) stay apart.
    row = list(range(len(s2) + 1))
    for i, a in enumerate(s1, 1):
        previous, row[0] = row[0], i
        for j, b in enumerate(s2, 1):
            previous, row[j] = row[j], min(row[j] + 1, row[j - 1] + 1, previous + (a != b))
    assert _vantomir.levenshtein_distance(s1, s2) == row[-1]
    assert _vantomir.levenshtein_distance([float(x) for x in s1], s2) == row[-1]
