"""The metadata filter language: evaluation, parse errors, nesting, and the
order by sort keys, through HybridSearchIndex."""

import json
import re
import random

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from _vantomir import HybridSearchIndex
from hybrid_oracles import MISSING, evaluate, sort_by_keys

RECORD = {"genre": "jazz", "year": 5, "tags": ["a", "b"], "info": {"rating": 4.5}}


def index_with(records):
    """An index with one document per record, the records as its metadata."""
    index = HybridSearchIndex([f"doc {i}" for i in range(len(records))])
    index.set_metadata_json([json.dumps(r) for r in records])
    return index


def mask(records, expr):
    text = expr if isinstance(expr, str) else json.dumps(expr)
    return index_with(records).evaluate_filter_mask(text)


def cmp(attribute, op, value):
    return {"type": "comparison", "attribute": attribute, "op": op, "value": value}


def exists(attribute):
    return {"type": "exists", "attribute": attribute}


BIG = {"id": 9007199254740993, "neg": -9223372036854775807, "top": 18446744073709551615}

EVALUATION = [
    # integers compare exactly; a number with a fraction compares as a double
    (BIG, cmp("id", "=", 9007199254740993), True),
    (BIG, cmp("id", "=", 9007199254740992), False),
    (BIG, cmp("id", "!=", 9007199254740992), True),
    (BIG, cmp("id", ">", 9007199254740992), True),
    (BIG, cmp("id", "=", 9007199254740992.0), True),
    (BIG, cmp("neg", "<", -9223372036854775806), True),
    (BIG, cmp("top", ">", 18446744073709551614), True),
    (BIG, {"type": "in", "attribute": "id", "values": [9007199254740992]}, False),
    (BIG, {"type": "in", "attribute": "id", "values": [9007199254740992.0]}, True),
    (BIG, {"type": "range", "attribute": "id", "low": 9007199254740993, "high": 9007199254740993}, True),
    (BIG, {"type": "range", "attribute": "id", "low": 9007199254740994, "high": 2e16}, False),
    # comparison on scalars
    (RECORD, cmp("genre", "=", "jazz"), True),
    (RECORD, cmp("genre", "=", "Jazz"), False),
    (RECORD, cmp("genre", "!=", "rock"), True),
    (RECORD, cmp("year", ">=", 5.0), True),
    (RECORD, cmp("year", ">", 5.0), False),
    (RECORD, cmp("year", "<", "9"), False),
    (RECORD, cmp("year", "<=", 5), True),
    (RECORD, cmp("year", "=", 5.0), True),  # 1 equals 1.0
    (RECORD, cmp("year", "=", "5"), False),
    (RECORD, cmp("info", "!=", {"rating": 4.5}), True),  # objects equal nothing
    (RECORD, cmp("info", "=", {"rating": 4.5}), False),
    (RECORD, cmp("info.rating", "<", 5), True),
    ({"n": -3}, cmp("n", "<", -2.5), True),
    ({"n": 18446744073709551615}, cmp("n", "=", 1.8446744073709552e19), True),
    ({"b": True}, cmp("b", "=", True), True),
    ({"b": True}, cmp("b", "=", 1), False),
    ({"b": False}, cmp("b", "<", 1), False),
    ({"z": None}, cmp("z", "=", None), True),
    ({"z": None}, cmp("z", "!=", None), False),
    ({"s": "é"}, cmp("s", "=", "é"), True),
    # comparison on arrays
    (RECORD, cmp("tags", "=", "b"), True),
    (RECORD, cmp("tags", "!=", "b"), False),
    (RECORD, cmp("tags", "!=", "c"), True),
    (RECORD, cmp("tags", ">", "a"), False),
    ({"t": []}, cmp("t", "!=", "x"), True),
    ({"t": []}, cmp("t", "=", "x"), False),
    ({"t": [1, 2.5]}, cmp("t", "=", 2.5), True),
    ({"t": [[1]]}, cmp("t", "=", [1]), False),
    # missing attributes
    (RECORD, cmp("missing", "=", 1), False),
    (RECORD, cmp("missing", "!=", 1), False),
    (RECORD, cmp("genre.x", "!=", 1), False),  # a string has no members
    # range
    (RECORD, {"type": "range", "attribute": "info.rating", "low": 4, "high": 4.5}, True),
    (RECORD, {"type": "range", "attribute": "year", "low": 5, "high": 5}, True),
    (RECORD, {"type": "range", "attribute": "year", "low": 5.5, "high": 9}, False),
    (RECORD, {"type": "range", "attribute": "genre", "low": 0, "high": 9}, False),
    (RECORD, {"type": "range", "attribute": "tags", "low": 0, "high": 9}, False),
    # exists, is_null, is_empty
    (RECORD, exists("info.missing"), False),
    (RECORD, exists("info.rating"), True),
    ({"z": None}, exists("z"), True),
    ({"z": None}, {"type": "is_null", "attribute": "z"}, True),
    (RECORD, {"type": "is_null", "attribute": "nothing"}, False),
    (RECORD, {"type": "is_null", "attribute": "year"}, False),
    ({"s": "", "a": [], "o": {}, "n": 0, "z": None, "f": False},
     {"type": "or",
      "left": {"type": "is_empty", "attribute": "n"},
      "right": {"type": "or",
                "left": {"type": "is_empty", "attribute": "z"},
                "right": {"type": "is_empty", "attribute": "f"}}}, False),
    ({"s": ""}, {"type": "is_empty", "attribute": "s"}, True),
    ({"a": []}, {"type": "is_empty", "attribute": "a"}, True),
    ({"o": {}}, {"type": "is_empty", "attribute": "o"}, True),
    ({"o": {"k": 1}}, {"type": "is_empty", "attribute": "o"}, False),
    (RECORD, {"type": "is_empty", "attribute": "missing"}, False),
    # in
    (RECORD, {"type": "in", "attribute": "tags", "values": ["x", "a"]}, True),
    (RECORD, {"type": "in", "attribute": "tags", "values": ["x"]}, False),
    (RECORD, {"type": "in", "attribute": "year", "values": [5]}, True),
    (RECORD, {"type": "in", "attribute": "year", "values": [4, 5.0]}, True),
    (RECORD, {"type": "in", "attribute": "year", "values": []}, False),
    ({"t": []}, {"type": "in", "attribute": "t", "values": [[]]}, False),
    ({"z": None}, {"type": "in", "attribute": "z", "values": [None]}, True),
    ({"b": False}, {"type": "in", "attribute": "b", "values": [0, True]}, False),
    ({"n": -0.0}, {"type": "in", "attribute": "n", "values": [0]}, True),
    # contains, starts_with
    (RECORD, {"type": "contains", "attribute": "genre", "value": "az"}, True),
    (RECORD, {"type": "contains", "attribute": "genre", "value": "AZ"}, False),
    (RECORD, {"type": "contains", "attribute": "genre", "value": ""}, True),
    (RECORD, {"type": "contains", "attribute": "tags", "value": "a"}, False),
    (RECORD, {"type": "starts_with", "attribute": "genre", "value": "ja"}, True),
    (RECORD, {"type": "starts_with", "attribute": "genre", "value": "az"}, False),
    (RECORD, {"type": "starts_with", "attribute": "year", "value": "5"}, False),
    ({"s": "Ünïcode"}, {"type": "starts_with", "attribute": "s", "value": "Ün"}, True),
    # not, and, or
    (RECORD, {"type": "not", "child": exists("genre")}, False),
    (RECORD, {"type": "not", "child": exists("nope")}, True),
    (RECORD, {"type": "and", "left": exists("genre"), "right": exists("nope")}, False),
    (RECORD, {"type": "and", "left": exists("nope"), "right": exists("genre")}, False),
    (RECORD, {"type": "and", "left": exists("genre"), "right": exists("year")}, True),
    (RECORD, {"type": "or", "left": exists("nope"), "right": exists("genre")}, True),
    (RECORD, {"type": "or", "left": exists("genre"), "right": exists("nope")}, True),
    (RECORD, {"type": "or", "left": exists("nope"), "right": exists("nada")}, False),
    # paths: split at every dot, empty keys included; no array indexing
    ({"a": {"": {"b": 1}}}, exists("a..b"), True),
    ({"": 1}, exists(""), True),
    ({"a": 1}, exists("a."), False),
    ({"a": [{"b": 1}]}, exists("a.0.b"), False),
    ({"a.b": 1}, exists("a.b"), False),
    # a record that is not an object has no attributes
    ([1, 2], exists("0"), False),
    # extra members are ignored
    (RECORD, {**exists("genre"), "extra": [1, 2]}, True),
]


@pytest.mark.parametrize("record, expr, expected", EVALUATION)
def test_evaluation(record, expr, expected):
    assert evaluate(expr, record) is expected  # the oracle agrees with the table
    assert mask([record], expr) == [expected]


def test_duplicate_keys_take_the_first_member():
    index = HybridSearchIndex(["d"])
    index.set_metadata_json(['{"a": 1, "a": 2}'])
    assert index.evaluate_filter_mask(json.dumps(cmp("a", "=", 1))) == [True]


# --- filters against the oracle ---------------------------------------------------

KEYS = ["a", "b", "c.d", "c", "tags", ""]
SCALARS = st.one_of(
    st.none(), st.booleans(), st.integers(-3, 3), st.sampled_from([0.5, -1.0, 2.0, 1e20]),
    st.sampled_from([2**53, 2**53 + 1, 2.0**53, 2**64 - 1, 2**64 - 2, -(2**63), -(2**63) + 1]),
    st.sampled_from(["", "x", "xy", "X", "é"]),
)
VALUES = st.recursive(SCALARS, lambda inner: st.lists(inner, max_size=3), max_leaves=4)
RECORDS = st.one_of(
    st.dictionaries(st.sampled_from(["a", "b", "tags", ""]), VALUES, max_size=4),
    st.fixed_dictionaries({"c": st.dictionaries(st.sampled_from(["d", "e"]), VALUES, max_size=2)}),
    VALUES,
)
LEAVES = st.one_of(
    st.builds(cmp, st.sampled_from(KEYS), st.sampled_from(["=", "!=", "<", ">", "<=", ">="]),
              VALUES),
    st.builds(lambda a, lo, hi: {"type": "range", "attribute": a, "low": lo, "high": hi},
              st.sampled_from(KEYS), st.one_of(st.integers(-3, 3), st.just(2**53 + 1)),
              st.one_of(st.floats(-3, 3), st.just(2**53))),
    st.builds(lambda t, a: {"type": t, "attribute": a},
              st.sampled_from(["exists", "is_null", "is_empty"]), st.sampled_from(KEYS)),
    st.builds(lambda a, v: {"type": "in", "attribute": a, "values": v},
              st.sampled_from(KEYS), st.lists(VALUES, max_size=3)),
    st.builds(lambda t, a, v: {"type": t, "attribute": a, "value": v},
              st.sampled_from(["contains", "starts_with"]), st.sampled_from(KEYS),
              st.sampled_from(["", "x", "y", "é"])),
)
FILTERS = st.recursive(
    LEAVES,
    lambda inner: st.one_of(
        st.builds(lambda c: {"type": "not", "child": c}, inner),
        st.builds(lambda t, l, r: {"type": t, "left": l, "right": r},
                  st.sampled_from(["and", "or"]), inner, inner),
    ),
    max_leaves=5,
)


@given(st.lists(RECORDS, min_size=1, max_size=8), st.lists(FILTERS, min_size=1, max_size=4))
def test_masks_match_the_oracle(records, filters):
    index = index_with(records)
    loaded = [json.loads(json.dumps(r)) for r in records]
    for expr in filters:
        expected = [evaluate(expr, r) for r in loaded]
        assert index.evaluate_filter_mask(json.dumps(expr)) == expected


def test_many_records_match_the_oracle():
    # Enough records for the evaluation to be split over the pool.
    rng = random.Random(7)
    genres = ["jazz", "rock", "Jazz", "blues", ""]
    records = []
    for i in range(6000):
        record = {"id": i, "genre": rng.choice(genres), "year": rng.randint(1950, 2024)}
        if rng.random() < 0.5:
            record["tags"] = rng.sample(["a", "b", "c", "d"], rng.randint(0, 3))
        if rng.random() < 0.3:
            record["price"] = rng.choice([None, rng.uniform(0, 100)])
        if rng.random() < 0.3:
            record["info"] = {"rating": rng.randint(0, 5)}
        records.append(record)
    texts = [json.dumps(r) for r in records]
    index = HybridSearchIndex([f"doc {i}" for i in range(len(records))])
    index.set_metadata_json(texts)
    filters = [
        cmp("genre", "=", "jazz"),
        {"type": "and", "left": {"type": "range", "attribute": "year", "low": 1990, "high": 2000},
         "right": {"type": "not", "child": {"type": "in", "attribute": "tags", "values": ["a"]}}},
        {"type": "or", "left": {"type": "is_null", "attribute": "price"},
         "right": cmp("info.rating", ">=", 4)},
        {"type": "is_empty", "attribute": "tags"},
        {"type": "starts_with", "attribute": "genre", "value": "J"},
    ]
    loaded = [json.loads(t) for t in texts]
    for expr in filters:
        expected = [evaluate(expr, r) for r in loaded]
        assert index.evaluate_filter_mask(json.dumps(expr)) == expected


def test_many_attributes_and_changing_filters():
    # Filters over more attributes than the store keeps columns for, one
    # after another, and the same attributes after the metadata changes.
    rng = random.Random(11)
    keys = [f"k{i}" for i in range(40)]
    records = [{k: rng.choice([1, 2, "x", None, [1, "x"], {"y": 1}]) for k in rng.sample(keys, 12)}
               for _ in range(300)]
    index = index_with(records)
    wide = {"type": "exists", "attribute": "nope"}
    for k in keys[:20]:
        wide = {"type": "or", "left": wide, "right": cmp(k, "=", 1)}
    narrow = exists("k0")
    for k in keys[1:22]:
        narrow = {"type": "and", "left": narrow,
                  "right": {"type": "not", "child": cmp(k, "=", [1, "x"][len(k) % 2])}}
    filters = [wide, narrow] + [cmp(k, "!=", "x") for k in keys] + [
        {"type": "in", "attribute": k, "values": [2, "x"]} for k in keys[::3]]
    for expr in filters:
        assert index.evaluate_filter_mask(json.dumps(expr)) == [evaluate(expr, r) for r in records]
    changed = [{k: "x" for k in keys[:5]}] * 300
    index.set_metadata_json([json.dumps(r) for r in changed])
    for expr in filters[:8]:
        assert index.evaluate_filter_mask(json.dumps(expr)) == [evaluate(expr, r) for r in changed]


# --- parse errors -------------------------------------------------------------------

FILTER_ERRORS = [
    ("", "no JSON value found"),
    ("   ", "no JSON value found"),
    ('{"type": "exists", "attribute": "a",}', r"expected a string key, found '\}' at line 1, column 37"),
    ('{"type": "exists"\n "attribute": "a"}', r"expected ',' or '\}' .* at line 2, column 2"),
    ('[1, 2', r"unexpected end of input.* at line 1, column 6"),
    ('{"type": "exists", "attribute": "a"} x', r"unexpected 'x' after the JSON value at line 1, column 38"),
    ('{"type": tru}', r"invalid literal.* at line 1, column 10"),
    ('{"type": "exists", "attribute": "é\u0001"}', r"unescaped control character 0x01 .* column 35"),
    ('{"type": "exists", "attribute": "a\\q"}', r"invalid escape .* at line 1, column 35"),
    ('"abc', r"unterminated string at line 1, column 1"),
    ('{"a": 01}', r"leading zero at line 1, column 7"),
    ('{"a": 1e400}', r"number out of range.* at line 1, column 7"),
    ('{"a": 18446744073709551616}', r"number out of range.* at line 1, column 7"),
    ('{"a": "\\ud800"}', r"unpaired surrogate.* at line 1, column 8"),
    ("[]", r"must be a JSON object, found an array at \$$"),
    ("{}", r"missing field 'type' at \$$"),
    ('{"type": 3}', r"field 'type' must be a string, found a number at \$$"),
    ('{"type": "like", "attribute": "a"}', r"unknown filter type 'like' .* at \$$"),
    ('{"type": "Exists", "attribute": "a"}', r"unknown filter type 'Exists'"),
    ('{"type": "exists"}', r"missing field 'attribute' of the 'exists' expression at \$$"),
    ('{"type": "exists", "attribute": 1}', r"field 'attribute' of the 'exists' expression must be a string, found a number"),
    ('{"type": "comparison", "attribute": "a", "value": 1}', r"missing field 'op'"),
    ('{"type": "comparison", "attribute": "a", "op": "="}', r"missing field 'value'"),
    ('{"type": "comparison", "attribute": "a", "op": 1, "value": 1}', r"field 'op' .* must be a string"),
    *[(json.dumps(cmp("a", op, 1)),
       rf"unknown comparison operator '{op}' in field 'op' \(expected one of =, !=, <, >, <=, >=\) at \$$")
      for op in ("==", "eq", "like", "", "=<")],
    ('{"type": "not", "child": {"type": "comparison", "attribute": "a", "op": "<>", "value": 1}}',
     r"unknown comparison operator '<>' .* at \$\.child$"),
    ('{"type": "range", "attribute": "a", "low": "1", "high": 2}', r"field 'low' .* must be a number, found a string"),
    ('{"type": "range", "attribute": "a", "low": 1}', r"missing field 'high'"),
    ('{"type": "in", "attribute": "a", "values": 1}', r"field 'values' .* must be an array, found a number"),
    ('{"type": "contains", "attribute": "a", "value": 1}', r"field 'value' .* must be a string"),
    ('{"type": "starts_with", "attribute": "a", "value": null}', r"field 'value' .* must be a string, found null"),
    ('{"type": "not"}', r"missing field 'child' of the 'not' expression at \$$"),
    ('{"type": "not", "child": 1}', r"must be a JSON object, found a number at \$\.child$"),
    ('{"type": "and", "left": {"type": "exists", "attribute": "a"}}', r"missing field 'right'"),
    ('{"type": "or", "left": {"type": "exists", "attribute": "a"}, "right": {"type": "not", "child": {}}}',
     r"missing field 'type' at \$\.right\.child$"),
]


@pytest.mark.parametrize("text, description", FILTER_ERRORS)
def test_filter_parse_errors(text, description):
    index = index_with([RECORD])
    with pytest.raises(ValueError, match=r"^Failed to parse filter JSON: ") as caught:
        index.evaluate_filter_mask(text)
    assert re.search(description, str(caught.value)), str(caught.value)


def nested_not(depth):
    return '{"type": "not", "child": ' * depth + '{"type": "exists", "attribute": "genre"}' + "}" * depth


@pytest.mark.parametrize("depth", [0, 1, 500, 1022])
def test_deep_filters_within_the_limit(depth):
    assert mask([RECORD], nested_not(depth)) == [depth % 2 == 0]


@pytest.mark.parametrize("depth", [1024, 100_000])
def test_filters_beyond_the_nesting_limit(depth):
    with pytest.raises(ValueError, match=r"^Failed to parse filter JSON: nesting deeper than 1024"):
        mask([RECORD], nested_not(depth))


# --- metadata errors ------------------------------------------------------------------

METADATA_ERRORS = [
    (['{"a": 1}', '{"a": }'], r"expected a value, found '\}' at line 1, column 7 of record 1"),
    (['{"a": 1e999}'], r"number out of range.* of record 0"),
    (['{"a": -9223372036854775809}'], r"number out of range"),
    (["[" * 1025 + "]" * 1025], r"nesting deeper than 1024"),
    (["[" * 200_000], r"nesting deeper than 1024"),
    (['{"a": 1} {"b": 2}'], r"after the JSON value"),
    ([""], r"no JSON value found"),
]


@pytest.mark.parametrize("texts, description", METADATA_ERRORS)
def test_failed_metadata_keeps_the_old(texts, description):
    index = HybridSearchIndex([f"d{i}" for i in range(len(texts))])
    before = ['{"a": 1}'] * len(texts)
    index.set_metadata_json(before)
    with pytest.raises(ValueError, match="^Failed to parse metadata JSON: .*" + description):
        index.set_metadata_json(texts)
    assert index.has_metadata
    assert index.evaluate_filter_mask(json.dumps(cmp("a", "=", 1))) == [True] * len(texts)


def test_records_that_are_not_objects_and_big_numbers():
    texts = ["null", "3", '"s"', "[1, 2]", "18446744073709551615", "-9223372036854775808",
             "1e308", '{"a": 5e-324}']
    index = HybridSearchIndex([f"d{i}" for i in range(len(texts))])
    index.set_metadata_json(texts)
    assert index.evaluate_filter_mask(json.dumps(exists("a"))) == [False] * 7 + [True]
    assert index.evaluate_filter_mask(
        json.dumps({"type": "range", "attribute": "a", "low": 0, "high": 1e-300})
    ) == [False] * 7 + [True]


def test_strings_with_lone_surrogates_are_refused():
    index = HybridSearchIndex(["d"])
    with pytest.raises(ValueError):  # UnicodeEncodeError
        index.set_metadata_json(['{"a": "\ud800"}'])
    with pytest.raises(ValueError):
        index.evaluate_filter_mask('{"type": "exists", "attribute": "\udc00"}')


# --- order by sort keys ------------------------------------------------------------------

SORT_RECORDS = [
    {"year": 2001, "name": "banana", "ok": True, "info": {"r": 2}},
    {"name": "Apple", "ok": False, "info": {"r": 1}},
    {"year": 1999, "name": "cherry", "info": {"r": 2}},
    {"year": None, "name": "apple", "ok": True},
    {"year": 2010, "name": "Banana", "ok": False, "info": {"r": 3}},
    {"year": 1999, "name": None, "ok": True, "info": {}},
    {"year": 2001.0, "name": "éclair", "ok": True, "info": {"r": 1.5}},
    {"year": 2001, "name": "Eclair"},
]

SORTS = [
    [("year", False)],
    [("year", True)],
    [("name", False)],
    [("name", True)],
    [("ok", False)],
    [("ok", True)],
    [("info.r", True)],
    [("year", False), ("name", True)],
    [("ok", True), ("year", True), ("name", False)],
    [("nothing", False)],
    [("name.x", False)],
]


def sorted_index(records):
    """Documents whose fused ranking is their document order, one per record."""
    corpus = [f"x {i:04d}" for i in range(len(records))]
    index = HybridSearchIndex(corpus)
    index.set_metadata_json([json.dumps(r) for r in records])
    assert [d for d, _ in index.search("x", n=len(corpus))] == corpus
    return index, corpus


@pytest.mark.parametrize("keys", SORTS)
def test_sort_by_keys(keys):
    index, corpus = sorted_index(SORT_RECORDS)
    expected = sort_by_keys(range(len(corpus)), lambda i: SORT_RECORDS[i], keys)
    got = index.search_filtered_sorted("x", n=len(corpus), sort_keys=keys)
    assert [d for d, _ in got] == [corpus[i] for i in expected]


def test_sort_examples():
    records = [{"year": 3}, {}, {"year": 1}, {"year": 2}]
    index, corpus = sorted_index(records)
    ascending = index.search_filtered_sorted("x", n=4, sort_keys=[("year", False)])
    descending = index.search_filtered_sorted("x", n=4, sort_keys=[("year", True)])
    assert [d for d, _ in ascending] == [corpus[i] for i in (2, 3, 0, 1)]
    assert [d for d, _ in descending] == [corpus[i] for i in (0, 3, 2, 1)]

    names = [{"n": "cherry"}, {"n": "Banana"}, {"n": "apple"}]
    index, corpus = sorted_index(names)
    got = index.search_filtered_sorted("x", n=3, sort_keys=[("n", False)])
    assert [d for d, _ in got] == [corpus[2], corpus[1], corpus[0]]


def test_mixed_kinds_never_crash():
    # Values of different kinds tie, which is no consistent order; the sort
    # must still return every document once.
    rng = random.Random(3)
    kinds = [1, "a", True, 2.5, "B", False, [1], {"x": 1}, None, 0]
    records = [{"v": rng.choice(kinds)} if rng.random() < 0.9 else {} for _ in range(300)]
    index, corpus = sorted_index(records)
    for reverse in (False, True):
        got = index.search_filtered_sorted("x", n=300, sort_keys=[("v", reverse)])
        assert sorted(d for d, _ in got) == sorted(corpus)
