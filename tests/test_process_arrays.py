"""Score matrices into numpy arrays (cdist, cpdist) and the thread controls
(workers=, set_num_threads, VANTOMIR_NUM_THREADS)."""

import os
import subprocess
import sys
import textwrap

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import _vantomir as v
import vantomir
from vantomir import fuzz, process
from vantomir.distance import Indel, Levenshtein

numpy = pytest.importorskip("numpy")

WORDS = ["new york", "york new", "newark", "", "café", "new york mets", b"ny", None, "nyc"]
TEXT = st.one_of(st.none(), st.text("abc é", max_size=7), st.binary(max_size=4))


def flat_matrix(queries, choices, name="ratio", **kwargs):
    flat, n, m = v.cdist(queries, choices, name, None, **kwargs)
    return numpy.array(flat, dtype=numpy.float64).reshape(n, m)


def stored(values, dtype):
    """What a cell of `dtype` holds for a score: the nearest integer (halves
    away from zero), saturated, for integer types."""
    dtype = numpy.dtype(dtype)
    if dtype.kind in "iu":
        info = numpy.iinfo(dtype)
        nearest = numpy.sign(values) * numpy.floor(numpy.abs(values) + 0.5)
        values = numpy.clip(nearest, info.min, info.max)
    return values.astype(dtype)


INT_AND_FLOAT = ["float32", "float64", "int8", "uint8", "int16", "uint16", "int32", "uint32",
                 "int64", "uint64"]


@pytest.mark.parametrize("dtype", INT_AND_FLOAT)
@pytest.mark.parametrize("multiplier", [1, 2.55, -1.5])
def test_cdist_stores_each_score_in_the_dtype(dtype, multiplier):
    expected = stored(flat_matrix(WORDS, WORDS) * multiplier, dtype)
    got = process.cdist(WORDS, WORDS, scorer=fuzz.ratio, dtype=dtype, score_multiplier=multiplier)
    assert got.dtype == numpy.dtype(dtype) and got.shape == expected.shape
    assert numpy.array_equal(got, expected)


@pytest.mark.parametrize("scorer, dtype", [
    (fuzz.ratio, numpy.float32), (fuzz.WRatio, numpy.float32),
    (Levenshtein.distance, numpy.int32), (Levenshtein.similarity, numpy.int32),
    (Levenshtein.normalized_distance, numpy.float32), (lambda a, b, **kw: 1.5, numpy.float32),
])
def test_default_dtypes(scorer, dtype):
    assert process.cdist(["ab"], ["ac", "b"], scorer=scorer).dtype == dtype
    assert process.cpdist(["ab"], ["ac"], scorer=scorer).dtype == dtype


def test_dtypes_the_extension_cannot_store_are_converted():
    expected = flat_matrix(WORDS, WORDS)
    for dtype in ("float16", "complex64", ">f8"):
        got = process.cdist(WORDS, WORDS, scorer=fuzz.ratio, dtype=dtype)
        assert got.dtype == numpy.dtype(dtype)
        assert numpy.array_equal(got, expected.astype(dtype))


def test_matrices_agree_with_rapidfuzz():
    rapidfuzz = pytest.importorskip("rapidfuzz")
    words = [w for w in WORDS if isinstance(w, str)] + ["yrok", "new yorker"]
    for dtype, multiplier in ((None, 1), (numpy.uint8, 2.55), (numpy.int32, 1), (numpy.int8, 0.8)):
        ours = process.cdist(words, words, scorer=fuzz.ratio, dtype=dtype,
                             score_multiplier=multiplier)
        theirs = rapidfuzz.process.cdist(words, words, scorer=rapidfuzz.fuzz.ratio, dtype=dtype,
                                         score_multiplier=multiplier, workers=-1)
        assert ours.dtype == theirs.dtype and numpy.array_equal(ours, theirs)
        assert numpy.array_equal(
            process.cpdist(words, words[::-1], scorer=fuzz.ratio, dtype=dtype,
                           score_multiplier=multiplier),
            rapidfuzz.process.cpdist(words, words[::-1], scorer=rapidfuzz.fuzz.ratio, dtype=dtype,
                                     score_multiplier=multiplier))


@settings(max_examples=60, deadline=None)
@given(pairs=st.lists(st.tuples(TEXT, TEXT), max_size=12),
       name=st.sampled_from(["ratio", "qratio", "wratio", "partial_ratio", "token_set_ratio"]),
       cutoff=st.one_of(st.none(), st.floats(0, 100)))
def test_cpdist_is_the_diagonal_of_cdist(pairs, name, cutoff):
    queries = [q for q, _ in pairs]
    choices = [c for _, c in pairs]
    scorer = {"ratio": fuzz.ratio, "qratio": fuzz.QRatio, "wratio": fuzz.WRatio,
              "partial_ratio": fuzz.partial_ratio, "token_set_ratio": fuzz.token_set_ratio}[name]
    got = process.cpdist(queries, choices, scorer=scorer, score_cutoff=cutoff, dtype="float64")
    assert got.shape == (len(pairs),)
    full = flat_matrix(queries, choices, name, score_cutoff=cutoff)
    assert got.tolist() == [full[i, i] for i in range(len(pairs))]


def test_cpdist_of_python_scorers_and_kwargs():
    queries, choices = ["kitten", "abc", ""], ["sitting", "abd", "x"]
    assert process.cpdist(queries, choices, scorer=Levenshtein.distance).tolist() == [3, 1, 1]
    weighted = process.cpdist(queries, choices, scorer=Levenshtein.distance, weights=(1, 1, 2))
    assert weighted.tolist() == [Levenshtein.distance(q, c, weights=(1, 1, 2))
                                 for q, c in zip(queries, choices)]
    assert process.cdist(queries, choices, scorer=Indel.normalized_similarity,
                         dtype="float64").tolist() == \
        [[Indel.normalized_similarity(q, c) for c in choices] for q in queries]


@pytest.mark.parametrize("call", [process.cpdist, process.cdist])
def test_empty_sides(call):
    assert call([], [], scorer=fuzz.ratio).shape == ((0,) if call is process.cpdist else (0, 0))
    if call is process.cdist:
        assert call(["a"], [], scorer=fuzz.ratio).shape == (1, 0)
        assert call([], iter(["a", "b"]), scorer=fuzz.ratio).shape == (0, 2)


def test_cpdist_lengths_must_agree():
    for scorer in (fuzz.ratio, Levenshtein.distance):
        with pytest.raises(ValueError, match="Length of queries and choices must be the same"):
            process.cpdist(["a", "b"], ["a"], scorer=scorer)


@pytest.mark.parametrize("out, error, message", [
    (numpy.empty(3), ValueError, "expected a buffer of 4 elements, got 3"),
    (numpy.empty(4, numpy.float16), ValueError, "unsupported element format"),
    (numpy.empty(4, ">f8"), ValueError, "unsupported element format"),
    (numpy.empty((4, 2))[:, 0], (BufferError, ValueError), None),
    (bytes(32), BufferError, None),
])
def test_the_native_fill_checks_its_buffer(out, error, message):
    before = out.copy() if isinstance(out, numpy.ndarray) else out
    with pytest.raises(error, match=message):
        v._cdist_into(out, ["a", "b"], ["a", "b"], "ratio")
    if isinstance(out, numpy.ndarray):
        assert numpy.array_equal(out, before, equal_nan=True)


def test_the_array_is_filled_in_place_row_major():
    out = numpy.full((2, 3), -7.0)
    assert v._cdist_into(out, ["abc", "xyz"], ["abc", "abd", "xbz"], "ratio") is None
    assert out.tolist() == [[100.0, 200 / 3, 100 / 3], [0.0, 0.0, 200 / 3]]


# ---------------------------------------------------------------------------
# workers and the thread cap

CHOICES = [f"word{i}" for i in range(300)] + ["new york", "newyork", "york"]


@pytest.mark.parametrize("workers", [1, 2, 3, -1])
def test_results_do_not_depend_on_workers(workers):
    expected = process.extract("new york", CHOICES, scorer=fuzz.WRatio, limit=None)
    assert process.extract("new york", CHOICES, scorer=fuzz.WRatio, limit=None,
                           workers=workers) == expected
    assert process.extractOne("york", CHOICES, workers=workers) == process.extractOne("york", CHOICES)
    assert list(process.extract_iter("york", CHOICES, workers=workers)) == \
        list(process.extract_iter("york", CHOICES))
    assert numpy.array_equal(process.cdist(CHOICES[:40], CHOICES, workers=workers),
                             process.cdist(CHOICES[:40], CHOICES))
    assert numpy.array_equal(process.cpdist(CHOICES, CHOICES[::-1], workers=workers),
                             process.cpdist(CHOICES, CHOICES[::-1]))


@pytest.mark.parametrize("workers, error", [
    (0, ValueError), (-2, ValueError), ("2", TypeError), (1.0, TypeError), (True, TypeError),
])
def test_bad_workers_raise(workers, error):
    calls = [
        lambda: process.extract("a", ["a"], workers=workers),
        lambda: process.extractOne("a", ["a"], workers=workers),
        lambda: process.extract_iter("a", ["a"], workers=workers),
        lambda: process.cdist(["a"], ["a"], workers=workers),
        lambda: process.cpdist(["a"], ["a"], scorer=Levenshtein.distance, workers=workers),
    ]
    for call in calls:
        with pytest.raises(error, match="workers"):
            call()


def test_a_calls_limit_ends_with_the_call():
    full = v._concurrency()

    def processor(text):
        assert v._concurrency() == 1  # the limit holds while the call runs
        raise KeyError(text)

    with pytest.raises(KeyError):
        process.extract("a", ["a", "b"], processor=processor, workers=1)
    assert v._concurrency() == full
    assert v._call_workers(0) == 0


def test_set_num_threads_caps_and_lifts():
    full = vantomir.get_num_threads()
    try:
        vantomir.set_num_threads(1)
        assert vantomir.get_num_threads() == 1
        # A call asking for more stays within the cap.
        assert process.extract("york", CHOICES, workers=4) == process.extract("york", CHOICES)
    finally:
        vantomir.set_num_threads(-1)
    assert vantomir.get_num_threads() == full
    for bad, error in ((0, ValueError), (-3, ValueError), ("1", TypeError)):
        with pytest.raises(error, match="n must be"):
            vantomir.set_num_threads(bad)


def threads_after_big_matrix(environment, setup=""):
    """The threads a fresh interpreter starts for a matrix and an extract
    large enough for the pool (from /proc: the pool's workers are not
    Python threads; numpy's own are started before counting)."""
    script = textwrap.dedent(f"""
        import os, numpy, vantomir
        from vantomir import process
        {setup}
        before = len(os.listdir("/proc/self/task"))
        words = [f"w{{i}}" for i in range(300)]
        process.cdist(words, words)
        process.extract("w1", words * 10, limit=None)
        print(len(os.listdir("/proc/self/task")) - before)
    """)
    env = dict(os.environ, **environment)
    done = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True,
                          check=True)
    return int(done.stdout.strip()), done.stderr


@pytest.mark.skipif(not os.path.isdir("/proc/self/task"), reason="needs /proc")
@pytest.mark.parametrize("environment, setup", [
    ({"VANTOMIR_NUM_THREADS": "1"}, ""),
    ({"VANTOMIR_NUM_THREADS": ""}, "vantomir.set_num_threads(1)"),
])
def test_a_cap_of_one_starts_no_thread(environment, setup):
    threads, _ = threads_after_big_matrix(environment, setup)
    assert threads == 0


@pytest.mark.skipif(not os.path.isdir("/proc/self/task") or (os.cpu_count() or 1) < 2,
                    reason="needs /proc and two processors")
def test_without_a_cap_the_pool_starts_threads():
    threads, _ = threads_after_big_matrix({"VANTOMIR_NUM_THREADS": ""})
    assert threads > 0


def test_a_bad_environment_value_warns_and_is_ignored():
    threads, stderr = threads_after_big_matrix({"VANTOMIR_NUM_THREADS": "lots"})
    assert "VANTOMIR_NUM_THREADS='lots'" in stderr and "RuntimeWarning" in stderr


# ---------------------------------------------------------------------------
# the metric functions over rows and matrices (computed by the extension)

from vantomir import distance as vd  # noqa: E402

METRIC_FUNCTIONS = [getattr(getattr(vd, namespace), kind)
                    for namespace in vd.__all__
                    for kind in ("distance", "similarity", "normalized_distance",
                                 "normalized_similarity")]
METRIC_KWARGS = {"levenshtein": [{"weights": (1, 1, 2)}, {"weights": (3, 1, 1)}],
                 "hamming": [{"pad": True}], "jaro_winkler": [{"prefix_weight": 0.25}]}
SEQUENCE = st.one_of(st.text("abcé", max_size=7), st.binary(max_size=5),
                     st.lists(st.sampled_from(["a", 1, "b"]), max_size=5))


def metric_cutoff(function, fraction):
    if fraction is None:
        return None
    integral = "normalized" not in function.__name__ and "jaro" not in function.__name__
    return round(fraction * 6) if integral else fraction


@settings(max_examples=120, deadline=None)
@given(queries=st.lists(SEQUENCE, max_size=4), choices=st.lists(SEQUENCE, max_size=70),
       function=st.sampled_from(METRIC_FUNCTIONS), fraction=st.one_of(st.none(), st.floats(0, 1)),
       with_kwargs=st.booleans())
def test_metric_matrices_are_the_scalar_calls(queries, choices, function, fraction, with_kwargs):
    cutoff = metric_cutoff(function, fraction)
    prefix = function.__name__.rsplit("_", 2 if "normalized" in function.__name__ else 1)[0]
    kwargs = METRIC_KWARGS.get(prefix, [{}])[0] if with_kwargs else {}
    own = {} if cutoff is None else {"score_cutoff": cutoff}
    expected = [[float(function(q, c, **kwargs, **own)) for c in choices] for q in queries]
    got = process.cdist(queries, choices, scorer=function, score_cutoff=cutoff, dtype="float64",
                        **kwargs)
    assert got.tolist() == (expected if choices else [[] for _ in queries])
    pairs = list(zip(queries, choices))
    assert process.cpdist([q for q, _ in pairs], [c for _, c in pairs], scorer=function,
                          score_cutoff=cutoff, dtype="float64", **kwargs).tolist() == \
        [float(function(q, c, **kwargs, **own)) for q, c in pairs]
    for query in queries[:1]:
        # extract ranks the row as the package ranks scalar scores: the
        # oracle is the scorer called per choice.
        scores = [function(query, c, **kwargs, **own) for c in choices]
        ascending = function.__name__.endswith("distance")
        kept = [i for i, s in enumerate(scores)
                if cutoff is None or (s <= cutoff if ascending else s >= cutoff)]
        kept.sort(key=lambda i: scores[i] if ascending else -scores[i])
        found = process.extract(query, choices, scorer=function, limit=3, score_cutoff=cutoff,
                                scorer_kwargs=kwargs)
        assert found == [(choices[i], scores[i], i) for i in kept[:3]]
        assert [type(s) for _, s, _ in found] == [type(scores[i]) for i in kept[:3]]


def test_metric_errors_propagate():
    for call in (lambda: process.cdist(["abc"], ["ab"] * 70, scorer=vd.Hamming.distance, pad=False),
                 lambda: process.extract("abc", ["abc"] * 70 + ["ab"], scorer=vd.Hamming.distance,
                                         scorer_kwargs={"pad": False})):
        with pytest.raises(ValueError, match="Sequences are not the same length"):
            call()
