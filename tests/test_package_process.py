"""vantomir.process, vantomir.search and vantomir.join: the wrappers give
what the extension's calls give, mappings report their keys, distances rank
ascending, cdist returns a numpy array, join rows become a
DataFrame."""

import sys
from collections import OrderedDict
from collections.abc import Mapping

import pytest
from hypothesis import given
from hypothesis import strategies as st

import _vantomir as v
from vantomir import fuzz, join, process, search
from vantomir.distance import Indel, JaroWinkler, Levenshtein, OSA

SCORERS = [
    (fuzz.ratio, "ratio"),
    (fuzz.QRatio, "qratio"),
    (fuzz.WRatio, "wratio"),
    (fuzz.partial_ratio, "partial_ratio"),
    (fuzz.token_sort_ratio, "token_sort_ratio"),
    (fuzz.partial_token_sort_ratio, "partial_token_sort_ratio"),
    (fuzz.token_set_ratio, "token_set_ratio"),
    (fuzz.partial_token_set_ratio, "partial_token_set_ratio"),
    (fuzz.token_ratio, "token_ratio"),
    (fuzz.partial_token_ratio, "partial_token_ratio"),
]
BY_SCORER = pytest.mark.parametrize("scorer, name", SCORERS, ids=[n for _, n in SCORERS])

QUERY = "new york mets"
# Enough choices for the parallel path, with ties, non-ASCII text and None.
CHOICES = ["new york mets", "york new", "the mets", None, "new YORK", "café mets",
           "", "mets new york", "new jersey"] * 4
KWARGS = [
    {},
    {"score_cutoff": 50.0},
    {"processor": v.default_process},
    {"processor": v.default_process, "score_cutoff": 80.0},
]
BY_KWARGS = pytest.mark.parametrize("kwargs", KWARGS, ids=lambda k: "-".join(k) or "plain")


@BY_SCORER
@BY_KWARGS
@pytest.mark.parametrize("limit", [5, 1, None, 0])
def test_extract_is_the_extension_call(scorer, name, kwargs, limit):
    # The extension scores a None choice on its generic road; the package
    # skips it. (default_process gives the same text applied once or twice.)
    expected = present(v.extract(QUERY, CHOICES, name, None, limit=None, **kwargs))[:limit]
    assert process.extract(QUERY, CHOICES, scorer=scorer, limit=limit, **kwargs) == expected


def present(results):
    return [result for result in results if result[0] is not None]


@BY_SCORER
@BY_KWARGS
def test_extract_one_and_iter_are_the_extension_calls(scorer, name, kwargs):
    for choices in (CHOICES, CHOICES[:5], []):
        expected = present(v.extract_iter(QUERY, choices, name, None, **kwargs))
        assert process.extractOne(QUERY, choices, scorer=scorer, **kwargs) == \
            (expected[0] if expected else None)
        found = process.extract_iter(QUERY, choices, scorer=scorer, **kwargs)
        assert not isinstance(found, list)
        assert list(found) == expected


@BY_SCORER
@pytest.mark.parametrize("kwargs", [{}, {"score_cutoff": 60.0}, {"processor": str.upper}])
def test_cdist_rows_are_the_extension_matrix(scorer, name, kwargs):
    queries = ["new york", "mets", "café", ""]
    numpy = pytest.importorskip("numpy")
    flat, n, m = v.cdist(queries, CHOICES[:9], name, None, **kwargs)
    rows = process.cdist(queries, CHOICES[:9], scorer=scorer, dtype=numpy.float64, **kwargs)
    assert rows.tolist() == [flat[i * m:(i + 1) * m] for i in range(n)]
    narrow = process.cdist(queries, CHOICES[:9], scorer=scorer, **kwargs)
    assert narrow.dtype == numpy.float32
    assert narrow.tolist() == numpy.array(flat, numpy.float32).reshape(n, m).tolist()


def test_defaults_are_wratio_limit_five_no_cutoff():
    assert process.extract(QUERY, CHOICES) == v.extract(QUERY, CHOICES, "wratio", None)
    assert len(process.extract(QUERY, CHOICES)) == 5
    assert process.extractOne(QUERY, CHOICES) == v.extract_one(QUERY, CHOICES, "wratio", None)
    flat, _, m = v.cdist(["mets"], CHOICES, "wratio", None)
    assert process.cdist(["mets"], CHOICES, dtype="float64").tolist() == [flat]


class Labels(Mapping):
    """A read-only mapping that is not a dict."""

    def __init__(self, pairs):
        self._pairs = dict(pairs)

    def __getitem__(self, key):
        return self._pairs[key]

    def __iter__(self):
        return iter(self._pairs)

    def __len__(self):
        return len(self._pairs)


MAPPINGS = [dict, OrderedDict, Labels]


@pytest.mark.parametrize("kind", MAPPINGS, ids=lambda k: k.__name__)
@pytest.mark.parametrize("scorer", [fuzz.ratio, fuzz.token_set_ratio, Levenshtein.normalized_similarity])
@pytest.mark.parametrize("processor", [None, v.default_process])
def test_mapping_values_are_scored_and_keys_returned(kind, scorer, processor):
    pairs = [(10, "new york"), ("b", "york"), (("t", 1), "mets new york"), (None, "NEW YORK")]
    choices = kind(pairs)
    keys = [k for k, _ in pairs]
    values = [val for _, val in pairs]
    plain = process.extract("new york", values, scorer=scorer, processor=processor, limit=None)
    expected = [(choice, score, keys[index]) for choice, score, index in plain]
    assert process.extract("new york", choices, scorer=scorer, processor=processor,
                           limit=None) == expected
    assert list(process.extract_iter("new york", choices, scorer=scorer,
                                     processor=processor)) == expected
    assert process.extractOne("new york", choices, scorer=scorer, processor=processor) == expected[0]


@given(st.dictionaries(st.text("ab -", max_size=3), st.text("abc é", max_size=6), max_size=40),
       st.sampled_from(SCORERS), st.one_of(st.none(), st.floats(0, 100)))
def test_mapping_keys_against_an_oracle(choices, scorer_name, cutoff):
    scorer, _ = scorer_name
    results = process.extract("abc", choices, scorer=scorer, limit=None, score_cutoff=cutoff)
    # Every result is a value of the mapping under its own key with its own score.
    for choice, score, key in results:
        assert choices[key] == choice
        assert score == scorer("abc", choice, score_cutoff=cutoff)
    scores = [score for _, score, _ in results]
    assert scores == sorted(scores, reverse=True)
    if cutoff is not None:
        assert all(score >= cutoff for score in scores)


def test_pandas_series_reports_index_labels():
    pandas = pytest.importorskip("pandas")
    series = pandas.Series(["york new", "newark", None, "new york"], index=["x", "y", "z", 7])
    found = process.extract("new york", series, scorer=fuzz.ratio, limit=None)
    # pandas 3 keeps the missing entry as NaN, which the extension's own
    # extract scores; the package skips it, as it skips None.
    present = [text if isinstance(text, str) else None for text in series]
    plain = v.extract("new york", present, "ratio", None, limit=None)
    labels = list(series.index)
    assert found == [(choice, score, labels[i]) for choice, score, i in plain]
    assert process.extractOne("new york", series, scorer=fuzz.ratio)[2] == 7


def test_other_callables_are_called_with_the_given_keywords():
    calls = []

    def scorer(a, b, **kwargs):
        calls.append((a, b, kwargs))
        return float(len(b))

    assert process.extract("q", ["aa", "b", "ccc"], scorer=scorer) == \
        [("ccc", 3.0, 2), ("aa", 2.0, 0), ("b", 1.0, 1)]
    assert calls == [("q", "aa", {}), ("q", "b", {}), ("q", "ccc", {})]
    calls.clear()
    # The processor runs once on each side here; the scorer sees its results.
    assert process.extractOne("Q", ["AA", "b"], scorer=scorer, processor=str.lower,
                              score_cutoff=2) == ("AA", 2.0, 0)
    assert calls[0] == ("q", "aa", {"score_cutoff": 2})
    calls.clear()
    assert process.cdist(["x", "y"], ["aa", "b"], scorer=scorer, score_cutoff=1).tolist() == \
        [[2.0, 1.0], [2.0, 1.0]]
    assert calls[0] == ("x", "aa", {"score_cutoff": 1})


def test_a_scorer_that_raises_propagates():
    def scorer(a, b, **kwargs):
        raise ZeroDivisionError("no")

    for call in (lambda: process.extract("a", ["b"], scorer=scorer),
                 lambda: process.cdist(["a"], ["b"], scorer=scorer)):
        with pytest.raises(ZeroDivisionError):
            call()


DISTANCES = [Levenshtein.distance, Levenshtein.normalized_distance, Indel.distance,
             OSA.distance, JaroWinkler.normalized_distance, v.gotoh_distance,
             v.soundex_distance]
WORDS = st.lists(st.one_of(st.none(), st.text("abcK", max_size=6)), max_size=40)


@given(query=st.text("abcK", max_size=6), choices=WORDS,
       scorer=st.sampled_from(DISTANCES),
       cutoff=st.one_of(st.none(), st.integers(0, 4), st.floats(0, 1)),
       limit=st.one_of(st.none(), st.integers(0, 6)),
       processor=st.sampled_from([None, v.default_process]))
def test_distances_rank_smallest_first(query, choices, scorer, cutoff, limit, processor):
    # Oracle: skip the missing choices, process each side once, score each
    # pair plainly, keep those within the cutoff, sort by (distance, position).
    process_ = processor or (lambda s: s)
    q = process_(query)
    scored = [(c, scorer(q, process_(c)), i) for i, c in enumerate(choices) if c is not None]
    kept = sorted((r for r in scored if cutoff is None or r[1] <= cutoff),
                  key=lambda r: (r[1], r[2]))
    assert process.extract(query, choices, scorer=scorer, limit=limit, processor=processor,
                           score_cutoff=cutoff) == (kept if limit is None else kept[:limit])
    assert process.extractOne(query, iter(choices), scorer=scorer, processor=processor,
                              score_cutoff=cutoff) == (kept[0] if kept else None)


@pytest.mark.parametrize("scorer", [fuzz.ratio, Levenshtein.distance], ids=["ratio", "distance"])
@pytest.mark.parametrize("kwargs, error", [
    ({"limit": -1}, ValueError),
    ({"limit": "x"}, TypeError),
    ({"score_cutoff": "x"}, TypeError),
])
def test_bad_limit_and_cutoff_raise_alike_for_every_scorer(scorer, kwargs, error):
    with pytest.raises(error):
        process.extract("a", ["a", "b"], scorer=scorer, **kwargs)


def test_similarities_of_the_metrics_rank_largest_first():
    choices = ["sitting", "kitten", "mitten", "kitchen"]  # similarities 4, 6, 5, 5
    found = process.extract("kitten", choices, scorer=Levenshtein.similarity, limit=None)
    assert [c for c, _, _ in found] == ["kitten", "mitten", "kitchen", "sitting"]


def test_cdist_numpy_array_of_the_dtype():
    numpy = pytest.importorskip("numpy")
    queries, choices = ["abc", "xyz", "ab"], ["abc", "abd", "xbz", ""]
    flat, n, m = v.cdist(queries, choices, "ratio", None)
    for dtype in (numpy.float64, "float32", numpy.uint8):
        array = process.cdist(queries, choices, scorer=fuzz.ratio, dtype=dtype)
        assert isinstance(array, numpy.ndarray)
        assert array.dtype == numpy.dtype(dtype) and array.shape == (n, m)
        # Integer cells hold the nearest integer, as in rapidfuzz.
        expected = numpy.array(flat)
        if array.dtype.kind in "iu":
            expected = numpy.floor(expected + 0.5)
        assert array.tolist() == expected.astype(dtype).reshape(n, m).tolist()
    empty = process.cdist([], choices, scorer=fuzz.ratio, dtype="float64")
    assert empty.shape == (0, 4)
    calling = process.cdist(queries, choices, scorer=Levenshtein.distance, dtype="int32")
    assert calling.tolist() == [[Levenshtein.distance(q, c) for c in choices] for q in queries]


def test_cdist_without_numpy_is_a_clear_error(monkeypatch):
    monkeypatch.setitem(sys.modules, "numpy", None)
    for call in (process.cdist, process.cpdist):
        for kwargs in ({}, {"dtype": "float64"}):
            with pytest.raises(ImportError, match="needs numpy"):
                call(["a"], ["a"], scorer=fuzz.ratio, **kwargs)


@given(queries=st.lists(st.text("abc", max_size=5), max_size=5),
       choices=st.lists(st.text("abc", max_size=5), max_size=5))
def test_cdist_with_other_scorers_is_the_nested_loop(queries, choices):
    for scorer in (Levenshtein.distance, Indel.normalized_similarity):
        assert process.cdist(queries, choices, scorer=scorer, dtype="float64").tolist() == \
            [[float(scorer(q, c)) for c in choices] for q in queries]


# The package's own additions to the module (numpy forms of its functions).
PACKAGE_ONLY = {"cosine_similarity_matrix_array"}


@pytest.mark.parametrize("name", sorted(set(search.__all__) - PACKAGE_ONLY))
def test_search_names_are_the_extension_objects(name):
    from vantomir._docs import native_of

    assert native_of(getattr(search, name)) is getattr(v, name)


def join_rows():
    joiner = join.MultiJoiner()
    assert isinstance(joiner, join.MultiJoiner) and joiner.settings["scorer"] == "WRatio"
    joiner.add_array("a", texts=["apple pie", None, "banana split"], dense=[[1.0, 0.0], None, [0.0, 1.0]])
    joiner.add_array("b", texts=["apple", "split banana"], dense=[[0.9, 0.1], [0.1, 0.9]])
    return joiner.join(n=2)


def test_join_rows_have_the_documented_keys():
    rows = join_rows()
    assert rows and all(tuple(row) == join.ROW_KEYS for row in rows)


def test_join_rows_to_dataframe():
    pytest.importorskip("pandas")
    rows = join_rows()
    frame = join.to_dataframe(rows)
    assert list(frame.columns) == list(join.ROW_KEYS)
    assert len(frame) == len(rows)
    for position, row in enumerate(rows):
        for key, value in row.items():
            cell = frame[key].iloc[position]
            assert cell == value or (value is None and (cell is None or cell != cell))
    empty = join.to_dataframe([])
    assert list(empty.columns) == list(join.ROW_KEYS) and len(empty) == 0


def test_to_dataframe_without_pandas_is_a_clear_error(monkeypatch):
    monkeypatch.setitem(sys.modules, "pandas", None)
    with pytest.raises(ImportError, match="needs pandas"):
        join.to_dataframe(join_rows())
