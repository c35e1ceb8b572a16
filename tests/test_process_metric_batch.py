"""The metric scorers over whole rows and matrices: the query prepared once
(pattern masks, or the choices in vector lanes when many queries share
them) gives exactly the scalar call's value for every cell."""

import signal
import subprocess
import sys
import textwrap
import time

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import vantomir
from vantomir import distance as vd
from vantomir import process

numpy = pytest.importorskip("numpy")

KINDS = ("distance", "similarity", "normalized_distance", "normalized_similarity")
# Metrics computed from one LCS length or unit-cost distance per pair, with
# weights on both sides of that line (equal, zero, LCS-like, neither); the
# Jaro metrics through the query's masks.
PREPARED = [(getattr(getattr(vd, name), kind), kwargs)
            for name, variants in (("Indel", [{}]), ("LCSseq", [{}]),
                                   ("Levenshtein", [{}, {"weights": (2, 2, 2)},
                                                    {"weights": (0, 0, 0)},
                                                    {"weights": (1, 2, 5)},
                                                    {"weights": (3, 1, 1)}]),
                                   ("Jaro", [{}]),
                                   ("JaroWinkler", [{}, {"prefix_weight": 0.25}]))
            for kind in KINDS for kwargs in variants]

# Lengths around every lane width (8, 16, 32, 64) and past the last one;
# Latin-1 text, bytes and wider characters (read by the scalar code).
def of_length(alphabet, longest):
    return st.integers(0, longest).flatmap(
        lambda n: st.text(alphabet, min_size=n, max_size=n))


SHORT = st.one_of(of_length("abcé", 18), st.binary(max_size=10), of_length("ab\u0394", 6))
ELEMENT = st.one_of(SHORT, of_length("abc", 70), of_length("ab", 70), st.none())


def integral(function):
    return not (function.__name__.endswith(("normalized_distance", "normalized_similarity"))
                or "jaro" in function.__name__)


def cutoff_for(function, fraction):
    if fraction is None:
        return None
    return round(fraction * 12) if integral(function) else fraction


def scalar_matrix(function, queries, choices, kwargs, cutoff):
    own = {} if cutoff is None else {"score_cutoff": cutoff}
    return [[0.0 if q is None or c is None else float(function(q, c, **kwargs, **own))
             for c in choices] for q in queries]


@settings(max_examples=80, deadline=None)
@given(queries=st.lists(ELEMENT, min_size=1, max_size=12),
       choices=st.lists(ELEMENT, min_size=20, max_size=80),
       case=st.sampled_from(PREPARED), fraction=st.one_of(st.none(), st.floats(0, 1)))
def test_prepared_metric_matrices_are_the_scalar_calls(queries, choices, case, fraction):
    function, kwargs = case
    cutoff = cutoff_for(function, fraction)
    got = process.cdist(queries, choices, scorer=function, score_cutoff=cutoff,
                        dtype="float64", **kwargs)
    assert got.tolist() == scalar_matrix(function, queries, choices, kwargs, cutoff)


@pytest.mark.parametrize("rows", [1, 9])
@pytest.mark.parametrize("function", [vd.Levenshtein.distance, vd.Indel.normalized_similarity])
def test_queries_longer_than_a_lane_can_count(rows, function):
    # A query of 300 characters against choices in 8-bit lanes: the lanes
    # cannot count its distance, the scalar code scores those cells.
    queries = ["ab" * 150] + ["abcabc"] * (rows - 1)
    choices = ["ab", "ba" * 4, "", "a" * 8, "abcd" * 16, "x"] * 6
    got = process.cdist(queries, choices, scorer=function, dtype="float64")
    assert got.tolist() == scalar_matrix(function, queries, choices, {}, None)


@pytest.mark.parametrize("function", [vd.Jaro.similarity, vd.JaroWinkler.normalized_distance])
def test_jaro_queries_matched_in_full(function):
    # 64-element queries (the longest prepared) that every choice matches
    # in full, and past it.
    queries = ["a" * 64, "ab" * 32, "a" * 63 + "b", "b" + "a" * 63] * 3
    choices = ["a" * 70, "a" * 64, "ba" * 40, "a" * 65 + "b", "b" * 64, "a"] * 12
    got = process.cdist(queries, choices, scorer=function, dtype="float64")
    assert got.tolist() == scalar_matrix(function, queries, choices, {}, None)


def test_weights_too_large_raise_as_the_scalar_call():
    huge = (2 ** 63, 2 ** 63, 2 ** 64 - 1)
    with pytest.raises(OverflowError) as expected:
        vd.Levenshtein.distance("abc", "abd", weights=huge)
    for queries in (["abc"], ["abc"] * 9):
        with pytest.raises(OverflowError, match=str(expected.value)):
            process.cdist(queries, ["abd"] * 40, scorer=vd.Levenshtein.distance, weights=huge)


def scalar_extract(function, query, choices, kwargs, cutoff, limit):
    """extract's result from the scalar calls: missing choices skipped, the
    cutoff kept, distances ascending, equal scores in choice order."""
    own = {} if cutoff is None else {"score_cutoff": cutoff}
    scores = {i: function(query, c, **kwargs, **own) for i, c in enumerate(choices)
              if c is not None}
    ascending = function.__name__.endswith("distance")
    kept = [i for i, s in scores.items()
            if cutoff is None or (s <= cutoff if ascending else s >= cutoff)]
    kept.sort(key=lambda i: scores[i] if ascending else -scores[i])
    return [(choices[i], scores[i], i) for i in kept[:limit]]


@settings(max_examples=40, deadline=None)
@given(query=SHORT, choices=st.lists(ELEMENT, min_size=64, max_size=90),
       case=st.sampled_from(PREPARED), fraction=st.one_of(st.none(), st.floats(0, 1)))
def test_prepared_metric_extract_ranks_the_scalar_scores(query, choices, case, fraction):
    function, kwargs = case
    cutoff = cutoff_for(function, fraction)
    found = process.extract(query, choices, scorer=function, limit=4, score_cutoff=cutoff,
                            scorer_kwargs=kwargs)
    expected = scalar_extract(function, query, choices, kwargs, cutoff, 4)
    assert found == expected
    best = process.extractOne(query, choices, scorer=function, score_cutoff=cutoff,
                              scorer_kwargs=kwargs)
    assert best == (expected[0] if expected else None)


# Text default_process changes (case, punctuation, outer spaces, letters it
# lowers outside ASCII) and bytes; no missing values, which the extension's
# own road leaves to the package.
PROCESSED_TEXT = st.one_of(st.text("aB .-é\u0394\u00c9\t", max_size=12), st.binary(max_size=8))


@settings(max_examples=40, deadline=None)
@given(query=PROCESSED_TEXT, choices=st.lists(PROCESSED_TEXT, min_size=64, max_size=90),
       case=st.sampled_from(PREPARED + [(vd.OSA.distance, {}), (vantomir.gotoh_distance, {}),
                                        (vantomir.jaccard, {"n": 2})]),
       fraction=st.one_of(st.none(), st.floats(0, 1)))
def test_default_process_on_metric_rows_equals_the_processed_scalar_calls(query, choices, case,
                                                                            fraction):
    from vantomir.utils import default_process

    function, kwargs = case
    cutoff = cutoff_for(function, fraction)
    done = [default_process(c) for c in choices]
    found = process.extract(query, choices, scorer=function, processor=default_process, limit=4,
                            score_cutoff=cutoff, scorer_kwargs=kwargs)
    expected = scalar_extract(function, default_process(query), done, kwargs, cutoff, 4)
    assert found == [(choices[i], s, i) for _, s, i in expected]
    best = process.extractOne(query, choices, scorer=function, processor=default_process,
                              score_cutoff=cutoff, scorer_kwargs=kwargs)
    assert best == ((choices[expected[0][2]], expected[0][1], expected[0][2]) if expected
                    else None)
    got = process.cdist([query, choices[0]], choices, scorer=function, processor=default_process,
                        score_cutoff=cutoff, dtype="float64", **kwargs)
    assert got.tolist() == scalar_matrix(function, [default_process(query), done[0]], done,
                                         kwargs, cutoff)


@pytest.mark.skipif(sys.platform == "win32", reason="POSIX signals")
def test_sigint_interrupts_a_long_metric_matrix():
    # Many short strings: the rows and cells poll for Ctrl-C, not only the
    # long kernels.
    script = textwrap.dedent("""
        import random
        import numpy
        import _vantomir as v
        rng = random.Random(5)
        words = ["".join(rng.choices("abcdefghij", k=rng.randint(3, 60))) for _ in range(40_000)]
        out = numpy.full((2_000, len(words)), -1, numpy.int8)
        print("ready", flush=True)
        try:
            v._metric_into(out, words[:2_000], words, "jaro_winkler_similarity")
        except KeyboardInterrupt:
            # Stopped part way: cells the call never reached keep their -1.
            print("KeyboardInterrupt", bool((out == -1).any()), flush=True)
        else:
            print("completed", flush=True)
    """)
    child = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "ready\n", child.stderr.read()[-2000:]
        time.sleep(0.5)
        child.send_signal(signal.SIGINT)
        report = child.stdout.readline()
        _, stderr = child.communicate(timeout=120)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert report == "KeyboardInterrupt True\n", stderr[-2000:]


# the extra measures: Gotoh, Soundex and the n-gram similarities

import _vantomir  # noqa: E402

MEASURES = ([(getattr(_vantomir, f"gotoh_{kind}"), kwargs) for kind in KINDS
             for kwargs in ({}, {"open_penalty": 2.5, "extend_penalty": 0.25})]
            + [(getattr(_vantomir, f"soundex_{kind}"), {}) for kind in KINDS]
            + [(function, kwargs) for function in (_vantomir.jaccard, _vantomir.sorensen_dice)
               for kwargs in ({}, {"n": 1}, {"n": 3}, {"n": 0})])
NAMES = st.one_of(of_length("abcé", 12), st.sampled_from(["Robert", "Rupert", "Tymczak", "",
                                                          "Ashcraft", "Pfister", "O'Hara"]))


def measure_cutoff(function, fraction):
    if fraction is None or "soundex" in function.__name__:
        return None
    return fraction * 6 if function.__name__ in ("gotoh_distance", "gotoh_similarity") else fraction


@settings(max_examples=60, deadline=None)
@given(queries=st.lists(st.one_of(NAMES, st.none()), min_size=1, max_size=10),
       choices=st.lists(st.one_of(NAMES, st.none()), min_size=1, max_size=70),
       case=st.sampled_from(MEASURES), fraction=st.one_of(st.none(), st.floats(0, 1)))
def test_extra_measures_over_matrices_are_the_scalar_calls(queries, choices, case, fraction):
    function, kwargs = case
    cutoff = measure_cutoff(function, fraction)
    got = process.cdist(queries, choices, scorer=function, score_cutoff=cutoff,
                        dtype="float64", **kwargs)
    assert got.tolist() == scalar_matrix(function, queries, choices, kwargs, cutoff)
    pairs = list(zip(queries, choices))
    got = process.cpdist([q for q, _ in pairs], [c for _, c in pairs], scorer=function,
                         score_cutoff=cutoff, dtype="float64", **kwargs)
    own = {} if cutoff is None else {"score_cutoff": cutoff}
    assert got.tolist() == [0.0 if q is None or c is None else float(function(q, c, **kwargs, **own))
                            for q, c in pairs]
    query = next((q for q in queries if q is not None), None)
    if query is None:
        return
    choices = (choices * 64)[:max(64, len(choices))]  # enough for the extension's row
    found = process.extract(query, choices, scorer=function, limit=4, score_cutoff=cutoff,
                            scorer_kwargs=kwargs)
    assert [(c, s, i) for c, s, i in found] == scalar_extract(function, query, choices, kwargs,
                                                              cutoff, 4)


def test_soundex_of_other_than_text_raises_as_the_scalar_call():
    with pytest.raises(TypeError) as expected:
        _vantomir.soundex_distance("Robert", b"Rupert")
    for call in (lambda: process.cdist(["Robert"] * 9, ["Rupert", b"Rupert"] * 40,
                                       scorer=_vantomir.soundex_distance),
                 lambda: process.extract("Robert", ["Rupert"] * 70 + [b"Rupert"],
                                         scorer=_vantomir.soundex_distance)):
        with pytest.raises(TypeError, match=str(expected.value)):
            call()
