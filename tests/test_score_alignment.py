"""ScoreAlignment: construction, attributes, indexing, equality, repr, pickling."""

import copy
import inspect
import math
import pickle

import pytest

import _vantomir
import vantomir
from _vantomir import ScoreAlignment

FIELDS = ("score", "src_start", "src_end", "dest_start", "dest_end")


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class Real:
    def __float__(self):
        return 2.5


def test_class_identity():
    assert ScoreAlignment.__module__ == "vantomir"
    assert ScoreAlignment.__qualname__ == "ScoreAlignment"
    assert vantomir.ScoreAlignment is ScoreAlignment
    assert ScoreAlignment.__text_signature__ == "(score, src_start, src_end, dest_start, dest_end)"
    assert str(inspect.signature(ScoreAlignment)) == "(score, src_start, src_end, dest_start, dest_end)"
    assert not ScoreAlignment.__doc__


@pytest.mark.parametrize(
    "args, kwargs, expected",
    [
        ((100, 0, 3, 2, 5), {}, (100.0, 0, 3, 2, 5)),
        ((), dict(zip(FIELDS, (1.5, 1, 2, 3, 4))), (1.5, 1, 2, 3, 4)),
        ((1.5, 1), dict(src_end=2, dest_start=3, dest_end=4), (1.5, 1, 2, 3, 4)),
        ((50, 7, 3, 0, 0), {}, (50.0, 7, 3, 0, 0)),  # no range check
        ((Real(), Index(1), Index(2), True, 2**64 - 1), {}, (2.5, 1, 2, 1, 2**64 - 1)),
        ((Index(3), 0, 0, 0, 0), {}, (3.0, 0, 0, 0, 0)),  # __index__ is a float conversion too
    ],
)
def test_construction(args, kwargs, expected):
    x = ScoreAlignment(*args, **kwargs)
    assert tuple(x) == expected
    assert type(x[0]) is float and all(type(v) is int for v in tuple(x)[1:])
    assert tuple(getattr(x, name) for name in FIELDS) == expected


@pytest.mark.parametrize(
    "args, kwargs, error, message",
    [
        (("x", 0, 0, 0, 0), {}, TypeError, "argument 'score': must be real number, not str"),
        ((1, 1.0, 0, 0, 0), {}, TypeError,
         "argument 'src_start': 'float' object cannot be interpreted as an integer"),
        ((1, 0, 0, 0, None), {}, TypeError,
         "argument 'dest_end': 'NoneType' object cannot be interpreted as an integer"),
        ((50, -1, 3, 0, 0), {}, OverflowError, None),
        ((1, 0, 0, 0, 2**64), {}, OverflowError, None),
        ((1, 0, 0, 0), {}, TypeError, "missing 1 required positional argument: 'dest_end'"),
        ((1, 0, 0, 0, 0, 0), {}, TypeError, "takes 5 positional arguments but 6 were given"),
        ((1, 0, 0, 0, 0), {"score": 1}, TypeError, "got multiple values for argument 'score'"),
        ((1, 0, 0, 0, 0), {"other": 1}, TypeError, "got an unexpected keyword argument 'other'"),
    ],
)
def test_construction_errors(args, kwargs, error, message):
    with pytest.raises(error) as info:
        ScoreAlignment(*args, **kwargs)
    if message is not None:
        assert str(info.value).endswith(message)
    if error is TypeError and message.startswith("argument"):
        assert info.value.__cause__ is not None


def test_construction_through_new():
    # The tuple-and-dict road of a call binds like the vector call.
    x = ScoreAlignment.__new__(ScoreAlignment, 1, 2, 3, dest_start=4, dest_end=5)
    assert tuple(x) == (1.0, 2, 3, 4, 5)
    with pytest.raises(TypeError, match="got multiple values for argument 'src_start'"):
        ScoreAlignment.__new__(ScoreAlignment, 1, 2, 3, 4, 5, src_start=2)
    with pytest.raises(TypeError, match="missing 2 required positional arguments: 'dest_start' and 'dest_end'"):
        ScoreAlignment.__new__(ScoreAlignment, 1, 2, 3)


def test_attributes_are_writable_and_keep_their_value_on_failure():
    x = ScoreAlignment(1, 2, 3, 4, 5)
    x.score = 7
    x.src_start = Index(9)
    x.dest_end = 2**64 - 1
    assert tuple(x) == (7.0, 9, 3, 4, 2**64 - 1)
    with pytest.raises(TypeError, match=r"^argument 'src_end': 'float' object cannot be interpreted"):
        x.src_end = 1.5
    with pytest.raises(TypeError, match=r"^argument 'score': must be real number"):
        x.score = "1"
    with pytest.raises(OverflowError):
        x.dest_start = -1
    assert tuple(x) == (7.0, 9, 3, 4, 2**64 - 1)


@pytest.mark.parametrize("name", FIELDS)
def test_attributes_cannot_be_deleted(name):
    x = ScoreAlignment(1, 2, 3, 4, 5)
    with pytest.raises(AttributeError, match="^can't delete attribute$"):
        delattr(x, name)
    assert tuple(x) == (1.0, 2, 3, 4, 5)


def test_no_other_attributes():
    with pytest.raises(AttributeError):
        ScoreAlignment(1, 2, 3, 4, 5).other = 1


@pytest.mark.parametrize(
    "index, expected",
    [(0, 1.0), (1, 2), (4, 5), (-1, 5), (-5, 1.0), (True, 2), (Index(3), 4)],
)
def test_indexing(index, expected):
    value = ScoreAlignment(1, 2, 3, 4, 5)[index]
    assert value == expected and type(value) is type(expected)


@pytest.mark.parametrize(
    "index, error, message",
    [
        (5, IndexError, "^index out of range$"),
        (-6, IndexError, "^index out of range$"),
        (2**62, IndexError, "^index out of range$"),
        (2**70, OverflowError, None),
        ("0", TypeError, "^argument 'idx': 'str' object cannot be interpreted as an integer$"),
        (1.0, TypeError, "^argument 'idx': 'float' object cannot be interpreted as an integer$"),
        (slice(0, 2), TypeError, "^argument 'idx': "),
    ],
)
def test_indexing_errors(index, error, message):
    with pytest.raises(error, match=message):
        ScoreAlignment(1, 2, 3, 4, 5)[index]


def test_iteration_and_unpacking():
    x = ScoreAlignment(1, 2, 3, 4, 5)
    score, src_start, src_end, dest_start, dest_end = x
    assert (score, src_start, src_end, dest_start, dest_end) == (1.0, 2, 3, 4, 5)
    assert list(x) == [1.0, 2, 3, 4, 5]
    it = iter(x)
    x.score = 9  # the iterator walks a snapshot
    assert next(it) == 1.0


@pytest.mark.parametrize(
    "a, b, equal",
    [
        (ScoreAlignment(1, 2, 3, 4, 5), ScoreAlignment(1.0, 2, 3, 4, 5), True),
        (ScoreAlignment(0.0, 0, 0, 0, 0), ScoreAlignment(-0.0, 0, 0, 0, 0), True),
        (ScoreAlignment(1, 2, 3, 4, 5), ScoreAlignment(1, 2, 3, 4, 6), False),
        (ScoreAlignment(1, 2, 3, 4, 5), ScoreAlignment(2, 2, 3, 4, 5), False),
        (ScoreAlignment(1, 2, 3, 4, 5), (1.0, 2, 3, 4, 5), False),
        ((1.0, 2, 3, 4, 5), ScoreAlignment(1, 2, 3, 4, 5), False),
        (ScoreAlignment(1, 2, 3, 4, 5), [1.0, 2, 3, 4, 5], False),
        (ScoreAlignment(1, 2, 3, 4, 5), None, False),
    ],
)
def test_equality(a, b, equal):
    assert (a == b) is equal
    assert (a != b) is (not equal)


def test_nan_score_equals_nothing():
    x = ScoreAlignment(float("nan"), 0, 0, 0, 0)
    assert not x == x
    assert x != x


def test_comparison_with_other_objects_is_not_implemented():
    x = ScoreAlignment(1, 2, 3, 4, 5)
    assert x.__eq__((1.0, 2, 3, 4, 5)) is NotImplemented
    assert x.__ne__((1.0, 2, 3, 4, 5)) is NotImplemented
    for op in ("__lt__", "__le__", "__gt__", "__ge__"):
        assert getattr(x, op)(x) is NotImplemented
    with pytest.raises(TypeError):
        x < x  # noqa: B015


def test_no_len_no_hash():
    x = ScoreAlignment(1, 2, 3, 4, 5)
    with pytest.raises(TypeError):
        len(x)
    with pytest.raises(TypeError):
        hash(x)
    assert ScoreAlignment.__hash__ is None


@pytest.mark.parametrize(
    "score, text",
    [
        (100, "100"),
        (100.0, "100"),
        (57.5, "57.5"),
        (200 / 3, repr(200 / 3)),
        (0.1, "0.1"),
        (0.0, "0"),
        (-2.5, "-2.5"),
        (1e21, "1" + "0" * 21),
        (1e-7, "0.0000001"),
        (123456789012.5, "123456789012.5"),
        (float("nan"), "NaN"),
        (float("inf"), "inf"),
        (float("-inf"), "-inf"),
    ],
)
def test_repr(score, text):
    x = ScoreAlignment(score, 0, 3, 2**64 - 1, 5)
    assert repr(x) == (
        f"ScoreAlignment(score={text}, src_start=0, src_end=3, dest_start={2**64 - 1}, dest_end=5)"
    )


@pytest.mark.parametrize("score", [0.1, 1e-300, 5e-324, 1.7976931348623157e308, 33.333333333333336])
def test_repr_score_reads_back(score):
    text = repr(ScoreAlignment(score, 0, 0, 0, 0))
    printed = text[len("ScoreAlignment(score="):text.index(",")]
    assert "e" not in printed and float(printed) == score


@pytest.mark.parametrize("score", [0.0, 66.66666666666667, 100.0, -1.5, float("inf")])
def test_pickle_and_copy(score):
    x = ScoreAlignment(score, 1, 2, 3, 2**64 - 1)
    assert x.__reduce__() == (ScoreAlignment, (score, 1, 2, 3, 2**64 - 1))
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        data = pickle.dumps(x, protocol)
        assert b"vantomir" in data and b"_vantomir" not in data
        y = pickle.loads(data)
        assert y == x and y is not x
    assert copy.copy(x) == x and copy.deepcopy(x) == x


def test_reduce_takes_no_arguments():
    with pytest.raises(TypeError, match="takes 0 positional arguments but 1 was given"):
        ScoreAlignment(1, 2, 3, 4, 5).__reduce__(1)


def test_class_is_created_once():
    a = _vantomir.fuzz_partial_ratio_alignment("abc", "xabcx")
    assert type(a) is ScoreAlignment
