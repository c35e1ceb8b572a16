"""vantomir.process checks what it is given: scorers, choices, counts and
cutoffs; it handles missing values one way, applies the processor once per
value and ranks integer metrics with cutoffs of either type."""

import math

import numpy
import pytest
from hypothesis import given
from hypothesis import strategies as st

from vantomir import fuzz, process
from vantomir.distance import Indel, Levenshtein

CALLS = {
    "extract": lambda q, c, **kw: process.extract(q, c, **kw),
    "extractOne": lambda q, c, **kw: process.extractOne(q, c, **kw),
    "extract_iter": lambda q, c, **kw: list(process.extract_iter(q, c, **kw)),
    "cdist": lambda q, c, **kw: process.cdist([q], c, **kw),
}
BY_CALL = pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())


@BY_CALL
@pytest.mark.parametrize("scorer, error, message", [
    (None, TypeError, "scorer must be a callable or one of the names 'ratio'"),
    (5, TypeError, "not int"),
    ("nope", ValueError, "unknown scorer 'nope'.*'WRatio'"),
    ("wRatio", ValueError, "unknown scorer"),
])
def test_a_scorer_that_is_neither_callable_nor_a_known_name_raises(call, scorer, error, message):
    with pytest.raises(error, match=message):
        call("abc", ["abc"], scorer=scorer)


@pytest.mark.parametrize("name, function", [
    ("WRatio", fuzz.WRatio),
    ("ratio", fuzz.ratio),
    ("token_set_ratio", fuzz.token_set_ratio),
    ("Levenshtein.distance", Levenshtein.distance),
    ("Indel.normalized_similarity", Indel.normalized_similarity),
    ("fuzz_qratio", fuzz.QRatio),
])
def test_a_scorer_name_is_its_function(name, function):
    choices = ["new york", "york new", "newark", "", "nyc"]
    assert process.extract("new york", choices, scorer=name, limit=None) == \
        process.extract("new york", choices, scorer=function, limit=None)
    assert name in process.SCORER_NAMES


@BY_CALL
@pytest.mark.parametrize("bad", [5, 2.5, object()])
def test_a_choice_that_is_not_a_sequence_raises(call, bad):
    with pytest.raises(TypeError, match="must be str, bytes or a sequence"):
        call("5", ["6", bad])


def test_a_query_that_is_not_a_sequence_raises():
    with pytest.raises(TypeError, match="query must be str, bytes or a sequence"):
        process.extract(5, ["5"])


def missing_values():
    values = [None, float("nan")]
    numpy = pytest.importorskip("numpy")
    values += [numpy.nan, numpy.float32("nan")]
    pandas = pytest.importorskip("pandas")
    return values + [pandas.NA, pandas.NaT]


MISSING = missing_values()
SCORERS = [fuzz.WRatio, fuzz.ratio, Levenshtein.distance, Indel.normalized_similarity,
           lambda a, b, **kw: 50.0]


@pytest.mark.parametrize("missing", MISSING, ids=repr)
@pytest.mark.parametrize("scorer", SCORERS)
@pytest.mark.parametrize("processor", [None, str.lower])
def test_missing_values_are_handled_alike(missing, scorer, processor):
    kw = {"scorer": scorer, "processor": processor}
    # A missing query: no result, and the processor never sees it.
    assert process.extract(missing, ["a", "b"], **kw) == []
    assert process.extractOne(missing, ["a", "b"], **kw) is None
    assert list(process.extract_iter(missing, ["a", "b"], **kw)) == []
    # Missing choices are skipped, also under a distance scorer, where a
    # missing value would otherwise read as a perfect match; positions stay.
    found = process.extract("b", [missing, "a", missing, "b"], limit=None, **kw)
    assert [key for _, _, key in found] in ([3, 1], [1, 3])
    assert process.extractOne("b", [missing, "b"], **kw)[2] == 1
    assert process.extractOne("b", {"x": missing}, **kw) is None
    # cdist: the row and the column of a missing value are 0.
    matrix = process.cdist(["b", missing], [missing, "b"], **kw).tolist()
    assert matrix[0][0] == 0 and matrix[1] == [0, 0]
    assert process.cpdist(["b", missing, "b"], ["b", "b", missing], **kw).tolist()[1:] == [0, 0]


def test_processor_is_applied_once_to_each_value():
    seen = []

    def first(record):
        seen.append(record)
        return record[0]

    records = [("new york", 2), ("boston", 3)]
    assert process.extractOne(("new york", 1), records, processor=first) == (records[0], 100.0, 0)
    assert seen == [("new york", 1), *records]
    assert process.extractOne({"n": "abc"}, [{"n": "abd"}], scorer=fuzz.ratio,
                              processor=lambda r: r["n"])[1] == pytest.approx(200 / 3)
    assert process.cdist([("abc", 1)], [("abc", 2)], scorer=Levenshtein.distance,
                         processor=first).tolist() == [[0]]


@pytest.mark.parametrize("scorer, cutoff, expected", [
    # Integer similarity: any cutoff, int or float, is a lower bound.
    (Levenshtein.similarity, 2, [("abd", 2, 0)]),
    (Levenshtein.similarity, 2.5, []),
    (Levenshtein.similarity, 1.5, [("abd", 2, 0)]),
    # Integer distance: an upper bound.
    (Levenshtein.distance, 1, [("abd", 1, 0)]),
    (Levenshtein.distance, 0.5, []),
    (Levenshtein.distance, 2.5, [("abd", 1, 0)]),
    # Normalized scores take an int cutoff too.
    (Indel.normalized_distance, 1, [("abd", pytest.approx(1 / 3), 0), ("xyz", 1.0, 1)]),
    (fuzz.ratio, 60, [("abd", pytest.approx(200 / 3), 0)]),
])
def test_cutoffs_of_either_type(scorer, cutoff, expected):
    assert process.extract("abc", ["abd", "xyz"], scorer=scorer, score_cutoff=cutoff) == expected


@given(st.text("abc", max_size=5), st.lists(st.text("abc", max_size=5), max_size=6),
       st.one_of(st.integers(0, 6), st.floats(0, 6)))
def test_cdist_with_an_integer_distance_and_any_cutoff(query, choices, cutoff):
    # Oracle: a cell within the cutoff is the distance, any other is the
    # smallest integer beyond the cutoff.
    row = process.cdist([query], choices, scorer=Levenshtein.distance,
                        score_cutoff=cutoff).tolist()[0]
    expected = [d if d <= cutoff else math.floor(cutoff) + 1
                for d in (Levenshtein.distance(query, c) for c in choices)]
    assert row == expected


@pytest.mark.parametrize("kwargs, error, message", [
    ({"limit": -1}, ValueError, "limit must be a non-negative integer"),
    ({"limit": 1.5}, TypeError, "limit"),
    ({"score_cutoff": "50"}, TypeError, "score_cutoff must be a number"),
    ({"processor": 5}, TypeError, "processor must be a callable"),
])
def test_bad_counts_and_cutoffs_name_the_parameter(kwargs, error, message):
    with pytest.raises(error, match=message):
        process.extract("a", ["a"], **kwargs)


@pytest.mark.parametrize("call", [process.cdist, process.cpdist])
def test_matrix_calls_check_the_processor_as_extract_does(call):
    with pytest.raises(TypeError, match="processor must be a callable or None, not bool"):
        call(["a"], ["a"], processor=False)


@pytest.mark.parametrize("call", [process.cdist, process.cpdist])
@pytest.mark.parametrize("scorer", [Levenshtein.distance, Levenshtein.similarity])
def test_scorer_keywords_keep_the_scorer_dtype_and_reach_it(call, scorer):
    queries, choices = ["kitten", "abc"], ["sitting", "abd"]
    weights = (1, 2, 3)
    plain = call(queries, choices, scorer=scorer)
    keyed = call(queries, choices, scorer=scorer, scorer_kwargs={"weights": weights})
    loose = call(queries, choices, scorer=scorer, weights=weights)
    assert plain.dtype == keyed.dtype == loose.dtype == numpy.int32
    expected = [scorer(q, c, weights=weights) for q, c in
                (zip(queries, choices) if call is process.cpdist else
                 ((q, c) for q in queries for c in choices))]
    assert keyed.ravel().tolist() == loose.ravel().tolist() == expected


@pytest.mark.parametrize("missing", MISSING, ids=repr)
def test_missing_texts_of_a_join_are_elements_without_text(missing):
    from vantomir.join import MultiJoiner

    def rows(source, target):
        joiner = MultiJoiner(sparse_weight=0.0, dense_weight=0.0)
        joiner.add_array("a", texts=source)
        joiner.add_array("b", texts=target)
        return [(r["src_idx"], r["tgt_idx"], r["score"]) for r in joiner.join_pair("a", "b", n=2)]

    # As None: no row to a missing target, one row without target for a
    # missing source, positions kept.
    expected = rows(["apple pie", None], [None, "apple pie", "banana"])
    assert expected[0][:2] == (0, 1) and expected[-1] == (1, None, None)
    assert rows(["apple pie", missing], [missing, "apple pie", "banana"]) == expected
    pandas = pytest.importorskip("pandas")
    column = pandas.Series(["apple pie", missing], dtype=object)
    assert rows(column, pandas.Series([missing, "apple pie", "banana"], dtype=object)) == expected
