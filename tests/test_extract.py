"""extract, extract_one and extract_iter: scorer names, the fast path against
the public scorers, the generic path, parallel lists, bad input.

The reference below is written from the definitions: every element that a
public scorer accepts is scored by that scorer, None is skipped, the accepted
results are ordered by descending score and then by position.
"""

import gc
import inspect
import math
import sys

import pytest
from hypothesis import given
from hypothesis import strategies as st

import _vantomir as v

SCORERS = ["ratio", "qratio", "wratio", "partial_ratio", "token_sort_ratio",
           "partial_token_sort_ratio", "token_set_ratio", "partial_token_set_ratio",
           "token_ratio", "partial_token_ratio"]
ALL = pytest.mark.parametrize("scorer", SCORERS)


def public(scorer):
    return getattr(v, "fuzz_" + scorer)


def ranked(results, limit=None):
    results = sorted(results, key=lambda r: (-r[1], r[2]))
    return results if limit is None else results[:limit]


def elements_of(choices):
    return list(choices.values()) if isinstance(choices, dict) else list(choices)


def fast_reference(query, choices, scorer, cutoff=None, limit=None):
    """What the fast path returns: elements a scorer cannot read are skipped."""
    score = public(scorer)
    floor = 0.0 if cutoff is None or math.isnan(cutoff) else max(cutoff, 0.0)
    out = []
    for index, choice in enumerate(elements_of(choices)):
        if choice is None:
            continue
        try:
            value = score(query, choice, score_cutoff=cutoff)
        except (TypeError, UnicodeEncodeError):
            continue
        if value >= floor:
            out.append((choice, value, index))
    return ranked(out, limit)


def generic_reference(query, choices, scorer, processor, cutoff=None, limit=None):
    """The generic path: every element goes to the public scorer, None included."""
    score = public(scorer)
    query = processor(query)
    out = []
    for index, choice in enumerate(elements_of(choices)):
        value = score(query, choice, processor=processor, score_cutoff=cutoff)
        if cutoff is None or value >= cutoff:
            out.append((choice, value, index))
    return ranked(out, limit)


def same(a, b):
    """Equal results; NaN elements compare by identity."""
    return len(a) == len(b) and all(
        (x[0] is y[0] or x[0] == y[0]) and x[1:] == y[1:] for x, y in zip(a, b))


# --- signatures and names ---------------------------------------------------------------


@pytest.mark.parametrize("function, text", [
    (v.extract, "(query, choices, scorer_name, scorer_obj, processor=None, limit=..., "
                "score_cutoff=None)"),
    (v.extract_one, "(query, choices, scorer_name, scorer_obj, processor=None, score_cutoff=None)"),
    (v.extract_iter, "(query, choices, scorer_name, scorer_obj, processor=None, score_cutoff=None)"),
])
def test_signatures(function, text):
    assert function.__text_signature__ == text
    assert str(inspect.signature(function)) == text.replace("...", "Ellipsis")
    assert function.__doc__ is None or function.__doc__ == ""


@ALL
def test_names_with_and_without_prefix(scorer):
    choices = ["new york", "york new", "newark", "", "new"]
    expected = fast_reference("new yrok", choices, scorer)
    assert v.extract("new yrok", choices, scorer, None, limit=None) == expected
    assert v.extract("new yrok", choices, "fuzz_" + scorer, None, limit=None) == expected


@pytest.mark.parametrize("name", ["Ratio", "WRatio", "fuzz_", "fuzz_fuzz_ratio", "", "ratio "])
def test_unknown_names_score_zero(name):
    assert v.extract("abc", ["abc", None, 5], name, None) == [
        ("abc", 0.0, 0), (None, 0.0, 1), (5, 0.0, 2)]
    calls = []
    scorer = lambda *args, **kwargs: calls.append((args, kwargs)) or 42  # noqa: E731
    assert v.extract("abc", ["abc"], name, scorer) == [("abc", 42.0, 0)]
    assert calls == [(("abc", "abc"), {})]


# --- examples -----------------------------------------------------------------------------


@pytest.mark.parametrize("call, expected", [
    (lambda: v.extract("abc", ["abc", "abd", "xyz"], "ratio", None),
     [("abc", 100.0, 0), ("abd", 200 / 3, 1), ("xyz", 0.0, 2)]),
    (lambda: v.extract("abc", ["abc", "abd", "xyz"], "ratio", None, score_cutoff=50),
     [("abc", 100.0, 0), ("abd", 200 / 3, 1)]),
    (lambda: v.extract("abc", ["abc", "abd", "xyz"], "ratio", None, limit=1), [("abc", 100.0, 0)]),
    (lambda: v.extract("abc", ["abc", "abd", "xyz"], "ratio", None, limit=0), []),
    (lambda: v.extract_one("abc", [], "ratio", None), None),
    (lambda: v.extract_one("abc", ["abd", "abc", "abc"], "ratio", None), ("abc", 100.0, 1)),
    (lambda: v.extract("abc", ["abc", None, "abc"], "ratio", None),
     [("abc", 100.0, 0), ("abc", 100.0, 2)]),
    # Text outside ASCII is scored on the fast path too, as the public scorer does.
    (lambda: v.extract("cafe", ["café", "cafe"], "ratio", None),
     [("cafe", 100.0, 1), ("café", 75.0, 0)]),
    (lambda: v.extract("cafe", ["café", "cafe"], "ratio", None, processor=str),
     [("cafe", 100.0, 1), ("café", 75.0, 0)]),
    # A dictionary's values are scored on both paths.
    (lambda: v.extract("abc", {"k": "abc"}, "ratio", None), [("abc", 100.0, 0)]),
    (lambda: v.extract("abc", {"k": "abc"}, "ratio", None, processor=str), [("abc", 100.0, 0)]),
    (lambda: v.extract("", [""], "qratio", None), [("", 0.0, 0)]),
    (lambda: v.extract("", [""], "ratio", None), [("", 100.0, 0)]),
    (lambda: v.extract("", [""], "partial_ratio", None), [("", 100.0, 0)]),
    (lambda: v.extract("a b c", ["a b c c"], "token_set_ratio", None, score_cutoff=96),
     [("a b c c", 100.0, 0)]),
    (lambda: v.extract("new york", ["york new"], "wratio", None, score_cutoff=96), []),
    (lambda: v.extract("new york", ["york new"], "wratio", None), [("york new", 95.0, 0)]),
    (lambda: v.extract_iter("abc", iter(["xyz", "abc"]), "ratio", None),
     [("abc", 100.0, 1), ("xyz", 0.0, 0)]),
    (lambda: v.extract(b"abc", [b"abd", "abc", ["a", "b", "c"]], "ratio", None),
     [("abc", 100.0, 1), (["a", "b", "c"], 100.0, 2), (b"abd", 200 / 3, 0)]),
])
def test_examples(call, expected):
    assert call() == expected


def test_default_limit_is_five_and_none_is_no_limit():
    choices = [f"a{i}" for i in range(12)]
    assert len(v.extract("a", choices, "ratio", None)) == 5
    assert len(v.extract("a", choices, "ratio", None, limit=None)) == 12
    assert len(v.extract("a", choices, "ratio", None, limit=7)) == 7
    assert len(v.extract_iter("a", choices, "ratio", None)) == 12
    assert isinstance(v.extract_iter("a", choices, "ratio", None), list)


@pytest.mark.parametrize("choices", [[], (), {}, iter([])])
def test_nothing_to_score(choices):
    assert v.extract("a", choices, "ratio", None) == []
    assert v.extract_one("a", choices, "wratio", None) is None


class NAMarker:
    def __str__(self):
        return "<NA>"


def test_missing_elements():
    # None gives no result; other missing values score 0.0 like the public scorers.
    nan = float("nan")
    marker = NAMarker()
    choices = ["<NA>", nan, None, marker, "abc"]
    assert same(v.extract("abc", choices, "ratio", None, limit=None),
                [("abc", 100.0, 4), ("<NA>", 0.0, 0), (nan, 0.0, 1), (marker, 0.0, 3)])
    assert v.extract("abc", choices, "ratio", None, score_cutoff=1) == [("abc", 100.0, 4)]


def test_unreadable_elements_are_skipped_on_the_fast_path():
    choices = [42, 3.5, object(), "abc"]
    assert v.extract("abc", choices, "wratio", None) == [("abc", 100.0, 3)]
    assert v.extract("abc", choices * 8, "ratio", None, limit=None) == [
        ("abc", 100.0, 3 + 4 * k) for k in range(8)]


class RaisingHash:
    def __hash__(self):
        raise ValueError("no hash")


# A choice whose conversion raises fails the call as it fails the scorer.
@pytest.mark.parametrize("bad, error", [
    ("ab\ud800c", UnicodeEncodeError),
    (["a", {}], TypeError),
    ([RaisingHash()], ValueError),
])
@pytest.mark.parametrize("copies", [1, 40])  # the serial and the parallel scan
def test_a_choice_whose_conversion_raises_fails_the_call(bad, error, copies):
    with pytest.raises(error):
        v.fuzz_ratio("abc", bad)
    choices = ["abd"] * copies + [bad]
    for call in (lambda: v.extract("abc", choices, "ratio", None),
                 lambda: v.extract("abc", choices, "ratio", None, limit=1),
                 lambda: v.extract("abc", choices, "ratio", None, processor=lambda s: s),
                 lambda: v.cdist(["abc"], choices, "ratio", None),
                 lambda: v.cdist(choices, ["abc"], "ratio", None)):
        with pytest.raises(error):
            call()


# --- the fast path against the public scorers ------------------------------------------------

TEXT = st.text("ab é日 ", max_size=10)
ELEMENT = st.one_of(
    st.text("abc ", max_size=12),
    TEXT,
    st.binary(max_size=8),
    st.sampled_from([b"ab \xff", b"\xc3\xa9 a", b"", "", "<NA>", None, 7]),
    st.lists(st.sampled_from(["a", "b", "é", 1, 98]), max_size=5),
)
QUERY = st.one_of(st.text("abc ", max_size=12), st.binary(max_size=8),
                  st.sampled_from([b"ab \xff", b"\xc3\xa9 b"]))
CUTOFF = st.one_of(st.none(), st.floats(-10, 110), st.sampled_from([0.0, 50.0, 80.0, 100.0]))


def containers(draw, elements):
    kind = draw(st.sampled_from(["list", "tuple", "dict", "iter"]))
    if kind == "list":
        return elements
    if kind == "tuple":
        return tuple(elements)
    if kind == "dict":
        return {i * 7: e for i, e in enumerate(elements)}
    return iter(elements)


@given(data=st.data(), scorer=st.sampled_from(SCORERS), query=QUERY,
       elements=st.lists(ELEMENT, max_size=40), cutoff=CUTOFF,
       limit=st.one_of(st.none(), st.integers(0, 6)))
def test_fast_path_gives_the_public_scores(data, scorer, query, elements, cutoff, limit):
    expected = fast_reference(query, elements, scorer, cutoff, limit)
    choices = containers(data.draw, elements)
    got = v.extract(query, choices, scorer, None, limit=limit, score_cutoff=cutoff)
    assert got == expected


@given(scorer=st.sampled_from(SCORERS), query=QUERY, elements=st.lists(ELEMENT, max_size=40),
       cutoff=CUTOFF)
def test_extract_one_takes_the_first_of_the_best(scorer, query, elements, cutoff):
    expected = fast_reference(query, elements, scorer, cutoff, 1)
    for choices in (tuple(elements), elements * 2):
        got = v.extract_one(query, choices, scorer, None, score_cutoff=cutoff)
        assert got == (expected[0] if expected else None)


WORDS = st.sampled_from(["new", "york", "newark", "yrok", "mets", "a", "abc", "abd", "",
                         "new york", "york new", "café", "new  yrk"])


@given(scorer=st.sampled_from(SCORERS), query=st.sampled_from(["new york", "abc", "a", ""]),
       elements=st.lists(WORDS, min_size=32, max_size=120), cutoff=CUTOFF,
       limit=st.one_of(st.none(), st.integers(1, 8)))
def test_parallel_lists_equal_serial_tuples(scorer, query, elements, cutoff, limit):
    serial = v.extract(query, tuple(elements), scorer, None, limit=limit, score_cutoff=cutoff)
    parallel = v.extract(query, elements, scorer, None, limit=limit, score_cutoff=cutoff)
    # Equal scores may come in another order from a parallel list.
    assert [r[1] for r in parallel] == [r[1] for r in serial]
    score = public(scorer)
    for choice, value, index in parallel:
        assert elements[index] is choice
        assert value == score(query, choice, score_cutoff=cutoff)
    if limit is None:
        assert ranked(parallel) == ranked(serial) == fast_reference(query, elements, scorer, cutoff)


def test_parallel_list_pruning_keeps_the_best_of_every_range():
    # Many ties and the best choices spread over the whole list: each range of
    # the pool prunes with its own running cutoff.
    choices = ["abcd", "abce", "xbcd", "abcd", "zzzz"] * 2000
    choices[7777] = "abcde"
    for limit in (1, 3, 10):
        got = v.extract("abcde", choices, "ratio", None, limit=limit)
        assert got[0] == ("abcde", 100.0, 7777)
        assert [r[1] for r in got[1:]] == [100 * 8 / 9] * (limit - 1)
    assert v.extract_one("abcd", choices, "ratio", None) == ("abcd", 100.0, 0)


# --- the generic path ---------------------------------------------------------------------

GENERIC_ELEMENT = st.one_of(st.text("abc é", max_size=8), st.none(),
                            st.lists(st.sampled_from(["a", "b", 2]), max_size=4))


@given(scorer=st.sampled_from(SCORERS), elements=st.lists(GENERIC_ELEMENT, max_size=30),
       cutoff=st.one_of(st.none(), st.sampled_from([0.0, 50.0, 90.0])),
       limit=st.one_of(st.none(), st.integers(0, 5)))
def test_generic_path_calls_the_public_scorer(scorer, elements, cutoff, limit):
    def processor(s):
        return s[::-1] if isinstance(s, str) else s

    for query in ("ab cé", "ab c"):
        expected = generic_reference(query, elements, scorer, processor, cutoff, limit)
        got = v.extract(query, elements, scorer, None, processor=processor, limit=limit,
                        score_cutoff=cutoff)
        assert got == expected


def test_generic_path_for_a_query_outside_ascii_scores_none():
    assert v.extract("é", ["é", None], "ratio", None) == [("é", 100.0, 0), (None, 0.0, 1)]
    with pytest.raises(TypeError, match="expected str, bytes, or sequence"):
        v.extract("é", ["é", 5], "ratio", None)


def test_generic_ties_keep_the_iteration_order():
    choices = [f"x{i}" for i in range(30)]
    got = v.extract("x", choices, "ratio", None, processor=str, limit=None)
    assert [r[2] for r in got] == list(range(30))


@pytest.mark.parametrize("processor, cutoff, kwargs", [
    (None, None, {}),
    (str.upper, None, {"processor": str.upper}),
    (None, 50, {"score_cutoff": 50.0}),
    (str.upper, 0, {"processor": str.upper, "score_cutoff": 0.0}),
])
def test_scorer_object_arguments(processor, cutoff, kwargs):
    calls = []

    def scorer(a, b, **kw):
        calls.append((a, b, kw))
        return len(b or "") * 10

    got = v.extract("q", ["abcdef", "a", None], "custom", scorer, processor=processor,
                    score_cutoff=cutoff)
    query = processor("q") if processor else "q"
    assert calls == [(query, "abcdef", kwargs), (query, "a", kwargs), (query, None, kwargs)]
    assert type(kwargs.get("score_cutoff", 0.0)) is float
    assert got[0] == ("abcdef", 60.0, 0)


def test_scorer_object_is_not_called_for_known_names():
    def scorer(*args, **kwargs):
        raise AssertionError("called")

    assert v.extract("abc", ["abd"], "ratio", scorer) == [("abd", 200 / 3, 0)]


def test_scorer_object_results_become_floats():
    class Score:
        def __float__(self):
            return 12.5

    assert v.extract("a", ["b"], "x", lambda a, b: Score()) == [("b", 12.5, 0)]
    assert v.extract("a", ["b"], "x", lambda a, b: True) == [("b", 1.0, 0)]
    with pytest.raises(TypeError):
        v.extract("a", ["b"], "x", lambda a, b: "50")


def test_nan_scores_from_a_scorer_object_come_last():
    scores = iter([math.nan, 10.0, math.nan, 30.0])
    got = v.extract("q", ["a", "b", "c", "d"], "x", lambda a, b: next(scores), limit=None)
    assert [r[0] for r in got] == ["d", "b", "a", "c"]
    got = v.extract("q", ["a"], "x", lambda a, b, **kw: math.nan, score_cutoff=0)
    assert got == []


# --- bad input ----------------------------------------------------------------------------


class Boom(Exception):
    pass


def raising_iterator(fail_at):
    def generate():
        for i in range(fail_at):
            yield "abc"
        raise Boom

    return generate()


@pytest.mark.parametrize("call, error, message", [
    (lambda: v.extract("a", ["a"], 5, None), TypeError, r"^argument 'scorer_name': "),
    (lambda: v.extract("a", ["a"], "ratio", None, limit=-1), OverflowError, None),
    (lambda: v.extract("a", ["a"], "ratio", None, limit=1.5), TypeError, r"^argument 'limit': "),
    (lambda: v.extract("a", ["a"], "ratio", None, score_cutoff="x"), TypeError,
     r"^argument 'score_cutoff': "),
    (lambda: v.extract_one("a", ["a"], None, None), TypeError, r"^argument 'scorer_name': "),
    (lambda: v.extract("a", 5, "ratio", None), TypeError, "not iterable"),
    (lambda: v.extract("a", 5, "ratio", None, processor=str), TypeError, "not iterable"),
    (lambda: v.extract("a", raising_iterator(3), "ratio", None), Boom, None),
    (lambda: v.extract("a", raising_iterator(3), "ratio", None, processor=str), Boom, None),
    (lambda: v.extract("a", ["a", "b"], "x", lambda a, b: 1 / 0), ZeroDivisionError, None),
    (lambda: v.extract("a", ["a"], "ratio", None, processor=lambda s: 1 / 0), ZeroDivisionError,
     None),
    (lambda: v.extract("a", ["a"], "ratio", None, processor=5), TypeError, "not callable"),
    (lambda: v.extract("a", ["a", 5], "ratio", None, processor=lambda s: s), TypeError,
     "expected str, bytes, or sequence"),
    (lambda: v.extract(), TypeError, r"missing 4 required positional arguments"),
])
def test_errors(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_processor_failure_midway_propagates():
    seen = []

    def processor(s):
        seen.append(s)
        if s == "boom":
            raise Boom
        return s

    with pytest.raises(Boom):
        v.extract("a", ["a", "boom", "b"], "ratio", None, processor=processor)
    # once for the query, then per element for the query and the element
    assert seen == ["a", "a", "a", "a", "boom"]


def exercise(elements):
    for choices in (elements, tuple(elements), elements[:10],
                    {i: e for i, e in enumerate(elements)}):
        v.extract("word1", choices, "wratio", None, limit=3)
        v.extract_one("word1", choices, "ratio", None)
        v.extract_iter("word1", choices, "token_set_ratio", None, score_cutoff=10)
        v.extract("word1", choices, "custom", lambda a, b: 1.0)
    try:
        v.extract("word1", elements, "ratio", None, processor=lambda s: s)
    except TypeError:
        pass
    try:
        v.extract("word1", elements, "x", lambda a, b: 1 / 0)
    except ZeroDivisionError:
        pass


def test_no_reference_is_leaked():
    # Objects of this test alone: a literal such as "café" is one object
    # shared with every code constant of that value, whose count moves as
    # other tests' objects are collected.
    elements = ([f"word{i}" for i in range(40)]
                + ["".join(("caf", "é")), bytes(bytearray(b"bytes")), ["a", "b"], None, 5])
    watched = elements[:-2]  # not the shared None and small int
    exercise(elements)
    gc.collect()
    before = [sys.getrefcount(e) for e in watched]
    for _ in range(20):
        exercise(elements)
    gc.collect()
    assert [sys.getrefcount(e) for e in watched] == before
