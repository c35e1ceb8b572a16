"""default_process on the batch paths: recognised and run natively, with
the results of the same processor called from Python (the generic path,
which calls the public scorer per element, is the oracle)."""

import itertools
import math

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import _vantomir as v
import vantomir
from vantomir import process

SCORERS = ["ratio", "qratio", "wratio", "partial_ratio", "token_sort_ratio",
           "partial_token_sort_ratio", "token_set_ratio", "partial_token_set_ratio",
           "token_ratio", "partial_token_ratio"]


def from_python(text):
    """The same processor, as a Python callable the batch cannot recognise."""
    return v.default_process(text)


# Letters that change under lower-casing or by their neighbours (final
# sigma, dotted I), digits of other scripts, marks, spaces and punctuation.
ALPHABET = st.sampled_from(list("aAbB zZ9!-_.,Σσς ΑαİıIiÉéßẞ٣\u0301\u00a0\u3000日本ⅫЖж") + ["\U0001d400"])
TEXT = st.text(ALPHABET, max_size=9)
ELEMENT = st.one_of(TEXT, TEXT, TEXT.map(lambda t: t.encode("latin-1", "ignore")),
                    st.sampled_from([None, math.nan, "<NA>", "", "NEW  york!"]))
CUTOFF = st.one_of(st.none(), st.floats(0, 100), st.sampled_from([100.0, -5.0]))


@settings(max_examples=150, deadline=None)
@given(query=st.one_of(TEXT, st.none()), choices=st.lists(ELEMENT, max_size=45),
       name=st.sampled_from(SCORERS), cutoff=CUTOFF,
       limit=st.sampled_from([None, 0, 1, 3]), workers=st.sampled_from([0, 1]))
def test_extract_equals_the_python_level_call(query, choices, name, cutoff, limit, workers):
    previous = v._call_workers(workers)
    try:
        for container in (list, tuple):
            expected = v.extract(query, container(choices), name, None, processor=from_python,
                                 limit=limit, score_cutoff=cutoff)
            got = v.extract(query, container(choices), name, None,
                            processor=v.default_process, limit=limit, score_cutoff=cutoff)
            assert sorted(got, key=repr) == sorted(expected, key=repr)
            assert [s for _, s, _ in got] == [s for _, s, _ in expected]
            assert v.extract_one(query, container(choices), name, None,
                                 processor=v.default_process, score_cutoff=cutoff) == \
                v.extract_one(query, container(choices), name, None, processor=from_python,
                              score_cutoff=cutoff)
    finally:
        v._call_workers(previous)


@settings(max_examples=100, deadline=None)
@given(queries=st.lists(ELEMENT, max_size=6), choices=st.lists(ELEMENT, max_size=40),
       name=st.sampled_from(SCORERS), cutoff=CUTOFF)
def test_cdist_equals_the_python_level_call(queries, choices, name, cutoff):
    assert v.cdist(queries, choices, name, None, processor=v.default_process,
                   score_cutoff=cutoff) == \
        v.cdist(queries, choices, name, None, processor=from_python, score_cutoff=cutoff)


def test_the_package_wrappers_recognise_it():
    numpy = pytest.importorskip("numpy")
    choices = ["New York", "new-york!", "York", "ΣΟΦΟΣ", "İstanbul", None] * 10
    plain = [c for c in choices if c is not None] + ["<NA>"]
    # "İ" processed twice differs from once: the query is processed once.
    for query, scorer, values in itertools.product(
            ["NEW YORK", "İSTANBUL"], [vantomir.fuzz.ratio, vantomir.fuzz.WRatio],
            [choices, plain, plain[:-1]]):
        assert process.extract(query, values, scorer=scorer,
                               processor=vantomir.utils.default_process, limit=None) == \
            process.extract(query, values, scorer=scorer, processor=from_python, limit=None)
        assert numpy.array_equal(
            process.cdist(choices, choices, scorer=scorer, processor=vantomir.utils.default_process),
            process.cdist(choices, choices, scorer=scorer, processor=from_python))
        assert numpy.array_equal(
            process.cpdist(choices, choices[::-1], scorer=scorer,
                           processor=vantomir.utils.default_process),
            process.cpdist(choices, choices[::-1], scorer=scorer, processor=from_python))


@pytest.mark.parametrize("bad, error", [(5, TypeError), (["a"], TypeError),
                                        ("x\ud800", UnicodeEncodeError)])
@pytest.mark.parametrize("workers", [0, 1])
def test_an_element_it_refuses_raises_its_error(bad, error, workers):
    previous = v._call_workers(workers)
    try:
        with pytest.raises(error):
            v.default_process(bad)
        for choices in (["abc", bad], ["xyz"] * 40 + [bad]):
            with pytest.raises(error):
                v.extract("abc", choices, "ratio", None, processor=v.default_process)
            with pytest.raises(error):
                v.cdist(["abc"], choices, "ratio", None, processor=v.default_process)
            with pytest.raises(error):
                v.cdist(choices, ["abc"], "ratio", None, processor=v.default_process)
        # Past a perfect score a best-only scan stops, serial or parallel alike.
        for choices in (["ABC", bad], ["xyz"] * 40 + ["abc!", bad] + ["xyz"] * 40):
            assert v.extract_one("abc", choices, "ratio", None,
                                 processor=v.default_process)[1] == 100.0
            with pytest.raises(error):
                v.extract("abc", choices, "ratio", None, processor=v.default_process, limit=2)
    finally:
        v._call_workers(previous)
