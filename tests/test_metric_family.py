"""Levenshtein (plain and weighted), Hamming, Jaro, Jaro-Winkler, OSA,
Damerau-Levenshtein, prefix and postfix in their four kinds, checked against
the naive oracles of edit_oracles, plus the rules every kind shares:
cutoffs, missing values, argument errors and the extra parameters."""

import math
import os
import random
import subprocess
import sys
import textwrap
from collections import namedtuple

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import _vantomir
import edit_oracles as oracle
import vantomir

KINDS = ("distance", "similarity", "normalized_distance", "normalized_similarity")
EDIT_METRICS = ("levenshtein", "hamming", "osa", "damerau_levenshtein", "prefix", "postfix")
JARO_METRICS = ("jaro", "jaro_winkler")
REGISTRATION_ORDER = (
    "levenshtein",
    "hamming",
    "indel",
    "jaro",
    "jaro_winkler",
    "lcs_seq",
    "osa",
    "damerau_levenshtein",
    "prefix",
    "postfix",
)
ALL_FUNCTIONS = [f"{m}_{k}" for m in EDIT_METRICS + JARO_METRICS for k in KINDS]
U64 = 2**64


def function(metric, kind):
    return getattr(vantomir, f"{metric}_{kind}")


def split_name(name):
    """("jaro_winkler", "normalized_distance") from its function name."""
    kind = next(k for k in sorted(KINDS, key=len, reverse=True) if name.endswith("_" + k))
    return name[: -len(kind) - 1], kind


# ---------------------------------------------------------------------------
# What each kind must return, from the raw metric value.


def edit_raw(metric, a, b, options):
    """(distance, maximum) of an edit metric, from the oracles."""
    longest = max(len(a), len(b))
    if metric == "levenshtein":
        weights = options.get("weights") or (1, 1, 1)
        return oracle.levenshtein(a, b, weights), oracle.levenshtein_maximum(len(a), len(b), weights)
    if metric == "hamming":
        return oracle.hamming(a, b), longest
    if metric == "osa":
        return oracle.osa(a, b), longest
    if metric == "damerau_levenshtein":
        return oracle.damerau_levenshtein(a, b), longest
    if metric == "prefix":
        return longest - oracle.common_prefix(a, b), longest
    if metric == "postfix":
        return longest - oracle.common_suffix(a, b), longest
    raise AssertionError(metric)


def edit_error(metric, a, b, options, maximum):
    """The exception a call must raise once the inputs are converted."""
    if metric == "hamming" and not options.get("pad", True) and len(a) != len(b):
        return ValueError
    if metric == "levenshtein" and maximum >= U64:
        return OverflowError
    return None


def expected_edit(kind, d, maximum, cutoff=None):
    if kind == "distance":
        return d if cutoff is None or d <= cutoff else cutoff + 1
    if kind == "similarity":
        s = maximum - d
        return s if cutoff is None or s >= cutoff else 0
    # Both sides are converted to double before dividing, as in C.
    x = min(float(d) / float(maximum), 1.0) if maximum else 0.0
    if kind == "normalized_distance":
        return x if cutoff is None or x <= cutoff else 1.0
    y = 1.0 - x if maximum else 1.0
    return y if cutoff is None or y >= cutoff else 0.0


def jaro_raw(metric, a, b, options):
    if metric == "jaro":
        return oracle.jaro(a, b)
    return oracle.jaro_winkler(a, b, options.get("prefix_weight", 0.1))


def expected_jaro(kind, j, cutoff=None):
    if kind in ("distance", "normalized_distance"):
        x = 1.0 - j
        return x if cutoff is None or x <= cutoff else 1.0
    return j if cutoff is None or j >= cutoff else 0.0


def same_value(got, expected):
    """Equal value and the same Python type (int for integer kinds)."""
    return type(got) is type(expected) and got == expected


# ---------------------------------------------------------------------------
# Inputs: element values from an alphabet, written in the forms the module
# accepts; mixed pairs are widened to the wider form before comparing.

ALPHABETS = {
    "ascii": (97, 98, 99, 100),
    "latin-1": (97, 98, 0xE9, 0xFF),
    "wide": (97, 0x3042, 0x65E5, 0x1F600),
    "items": (0, 7, 2**40, U64 - 1),
}
FORMS = {
    "ascii": ("str", "bytes", "ints", "chars"),
    "latin-1": ("str", "bytes", "ints", "chars"),
    "wide": ("str", "ints", "chars"),
    "items": ("ints",),
}


def encode(values, form):
    if form == "str":
        return "".join(map(chr, values))
    if form == "bytes":
        return bytes(values)
    if form == "ints":
        return list(values)
    return [chr(v) for v in values]


def swapped_somewhere(values, position):
    if len(values) < 2:
        return list(values)
    i = position % (len(values) - 1)
    return values[:i] + [values[i + 1], values[i]] + values[i + 2 :]


@st.composite
def pairs(draw, max_size=10):
    """(a, b, s1, s2): element values and the same sequences as inputs."""
    alphabet = draw(st.sampled_from(sorted(ALPHABETS)))
    elements = st.lists(st.sampled_from(ALPHABETS[alphabet]), max_size=max_size)
    a = draw(elements)
    if draw(st.booleans()):
        b = draw(elements)
    else:
        # Near copies: swaps and shared prefixes exercise transpositions,
        # affix stripping and the Jaro-Winkler bonus.
        b = swapped_somewhere(a, draw(st.integers(0, 20))) + draw(elements.map(lambda x: x[:2]))
    forms = FORMS[alphabet]
    return a, b, encode(a, draw(st.sampled_from(forms))), encode(b, draw(st.sampled_from(forms)))


WEIGHT = st.one_of(st.integers(0, 5), st.sampled_from([2**62, 2**63, U64 - 1]))
OPTIONS = {
    "levenshtein": st.one_of(
        st.just({}),
        st.just({"weights": None}),
        st.tuples(WEIGHT, WEIGHT, WEIGHT).map(lambda w: {"weights": w}),
    ),
    "hamming": st.one_of(st.just({}), st.booleans().map(lambda pad: {"pad": pad})),
    "jaro_winkler": st.one_of(
        st.just({}),
        st.floats(-0.5, 0.5, allow_nan=False).map(lambda p: {"prefix_weight": p}),
    ),
}


def int_cutoffs(value, maximum):
    return st.one_of(st.none(), st.sampled_from([0, value, value + 1, max(value - 1, 0)]),
                     st.integers(0, maximum + 2))


def float_cutoffs(value):
    return st.one_of(
        st.none(),
        st.just(value),
        st.sampled_from([0.0, 1.0, -0.5, 1.5]),
        st.floats(0.0, 1.0),
    )


# ---------------------------------------------------------------------------
# Every metric and kind against the oracles.


@pytest.mark.parametrize("metric", EDIT_METRICS)
@given(data=st.data())
def test_edit_metrics_match_oracles(metric, data):
    a, b, s1, s2 = data.draw(pairs())
    options = data.draw(OPTIONS.get(metric, st.just({})))
    d, maximum = edit_raw(metric, a, b, options)
    error = edit_error(metric, a, b, options, maximum)
    for kind in KINDS:
        score = function(metric, kind)
        if error is not None:
            with pytest.raises(error):
                score(s1, s2, **options)
            continue
        plain = expected_edit(kind, d, maximum)
        assert same_value(score(s1, s2, **options), plain), kind
        if kind in ("distance", "similarity"):
            cutoff = data.draw(int_cutoffs(plain, maximum))
        else:
            cutoff = data.draw(float_cutoffs(plain))
        got = score(s1, s2, **options, score_cutoff=cutoff)
        assert same_value(got, expected_edit(kind, d, maximum, cutoff)), (kind, cutoff)


@pytest.mark.parametrize("metric", JARO_METRICS)
@given(data=st.data())
def test_jaro_metrics_match_oracles(metric, data):
    a, b, s1, s2 = data.draw(pairs(max_size=14))
    options = data.draw(OPTIONS.get(metric, st.just({})))
    j = jaro_raw(metric, a, b, options)
    for kind in KINDS:
        score = function(metric, kind)
        plain = expected_jaro(kind, j)
        assert same_value(score(s1, s2, **options), plain), kind
        cutoff = data.draw(float_cutoffs(plain))
        got = score(s1, s2, **options, score_cutoff=cutoff)
        assert same_value(got, expected_jaro(kind, j, cutoff)), (kind, cutoff)


# Lengths around the word size of the bit-parallel kernels (single word up
# to 64, several blocks above), for near copies and for unrelated pairs.
LONG_LENGTHS = [
    (0, 129),
    (1, 64),
    (63, 64),
    (64, 64),
    (65, 64),
    (64, 65),
    (127, 129),
    (128, 128),
    (129, 127),
    (130, 200),
    (300, 280),
]
LONG_ALPHABETS = {
    "ascii": (list(range(97, 103)), "str"),
    "wide": ([97, 98, 0xE9, 0x3042, 0x65E5, 0x1F600], "str"),
    "items": ([1, 2, 3, 2**40, 2**63, U64 - 1], "ints"),
}


def long_pair(len1, len2, values, related, seed):
    rnd = random.Random(seed)
    a = [rnd.choice(values) for _ in range(len1)]
    if not related:
        return a, [rnd.choice(values) for _ in range(len2)]
    b = list(a)
    for _ in range(len1 // 12 + 1):
        if len(b) >= 2:
            i = rnd.randrange(len(b) - 1)
            b[i], b[i + 1] = b[i + 1], b[i]
        if b:
            b[rnd.randrange(len(b))] = rnd.choice(values)
    while len(b) > len2:
        del b[rnd.randrange(len(b))]
    while len(b) < len2:
        b.insert(rnd.randrange(len(b) + 1), rnd.choice(values))
    # Differing ends keep the whole length in play after affix stripping.
    if a and b:
        b[0] = next(v for v in values if v != a[0])
        b[-1] = next(v for v in values if v != a[-1])
    return a, b


@pytest.mark.parametrize("related", [True, False], ids=["near", "random"])
@pytest.mark.parametrize("alphabet", sorted(LONG_ALPHABETS))
@pytest.mark.parametrize("len1,len2", LONG_LENGTHS)
def test_long_inputs_match_oracles(len1, len2, alphabet, related):
    values, form = LONG_ALPHABETS[alphabet]
    a, b = long_pair(len1, len2, values, related, seed=len1 * 1000 + len2)
    s1, s2 = encode(a, form), encode(b, form)

    exact = {
        "levenshtein": oracle.levenshtein(a, b),
        "osa": oracle.osa(a, b),
        "damerau_levenshtein": oracle.damerau_levenshtein(a, b),
        "hamming": oracle.hamming(a, b),
    }
    for metric, d in exact.items():
        score = function(metric, "distance")
        assert score(s1, s2) == d, metric
        # Bounds just around the distance take the early exits.
        for cutoff in {0, max(d - 1, 0), d, d + 1}:
            assert score(s1, s2, score_cutoff=cutoff) == expected_edit("distance", d, 0, cutoff)
        maximum = max(len1, len2)
        y = expected_edit("normalized_similarity", d, maximum)
        assert function(metric, "normalized_similarity")(s1, s2, score_cutoff=y) == y
        below = math.nextafter(y, 2.0)
        assert function(metric, "normalized_similarity")(s1, s2, score_cutoff=below) == 0.0

    weights = (1 + len1 % 3, 1 + len2 % 4, 2)
    assert vantomir.levenshtein_distance(s1, s2, weights=weights) == oracle.levenshtein(a, b, weights)
    assert vantomir.jaro_similarity(s1, s2) == oracle.jaro(a, b)
    assert vantomir.jaro_winkler_similarity(s1, s2) == oracle.jaro_winkler(a, b)


@pytest.mark.parametrize("position", [0, 62, 63, 64, 126, 127, 128, 189])
def test_swaps_across_word_boundaries(position):
    # A swap of pattern positions 63 and 64 (127 and 128, ...) straddles two
    # words of the bit-parallel kernels.
    rnd = random.Random(position)
    a = [rnd.choice(b"abcdefgh") for _ in range(192)]
    a[position + 1] = b"x"[0]
    b = a[:position] + [a[position + 1], a[position]] + a[position + 2 :]
    if position > 0:
        b[0], b[-1] = b"y"[0], b"z"[0]
    s1, s2 = bytes(a), bytes(b)
    for metric in ("osa", "damerau_levenshtein", "levenshtein"):
        expected = getattr(oracle, metric)(a, b)
        assert function(metric, "distance")(s1, s2) == expected, metric
        assert function(metric, "distance")(s2, s1) == expected, metric
    assert vantomir.jaro_similarity(s1, s2) == oracle.jaro(a, b)


def _edited(rnd, a, edits, alphabet):
    """`a` after `edits` random swaps, substitutions, insertions and deletions."""
    b = list(a)
    for _ in range(edits):
        kind, i = rnd.randrange(4), rnd.randrange(max(1, len(b) - 1))
        if kind == 0 and len(b) >= 2:
            b[i], b[i + 1] = b[i + 1], b[i]
        elif kind == 1 and b:
            b[i] = rnd.choice(alphabet)
        elif kind == 2:
            b.insert(i, rnd.choice(alphabet))
        elif b:
            del b[i]
    return "".join(b)


@settings(max_examples=40, deadline=None)
@given(st.integers(65, 160), st.integers(0, 40), st.sampled_from(["ab", "abcdef", "aé日"]),
       st.randoms(use_true_random=False))
def test_damerau_levenshtein_of_similar_long_inputs(length, edits, alphabet, rnd):
    # Past 64 elements only the diagonals within reach of the distance are
    # filled; swaps and gaps near the band's edges must still count.
    a = "".join(rnd.choice(alphabet) for _ in range(length))
    b = _edited(rnd, a, edits, alphabet)
    expected = oracle.damerau_levenshtein(list(a), list(b))
    dl = vantomir.damerau_levenshtein_distance
    assert dl(a, b) == expected
    assert dl(b, a) == expected
    for cutoff in (expected - 1, expected, expected + 3):
        if cutoff >= 0:
            assert dl(a, b, score_cutoff=cutoff) == min(expected, cutoff + 1)


@pytest.mark.parametrize("length, edits", [(1000, 30), (1000, 600), (3000, 100)])
def test_damerau_levenshtein_of_long_inputs_against_peer(length, edits):
    distance = pytest.importorskip("rapidfuzz.distance")
    rnd = random.Random(length + edits)
    a = "".join(rnd.choice("abcdefgh") for _ in range(length))
    b = _edited(rnd, a, edits, "abcdefgh")
    expected = distance.DamerauLevenshtein.distance(a, b)
    assert vantomir.damerau_levenshtein_distance(a, b) == expected
    assert vantomir.damerau_levenshtein_distance(b, a) == expected


# ---------------------------------------------------------------------------
# Properties without an oracle, on inputs too long for one.


@pytest.mark.parametrize("length", [200, 1000, 3000])
def test_relations_between_metrics(length):
    rnd = random.Random(length)
    a, b, c = (
        "".join(rnd.choice("abcde") for _ in range(length + rnd.randrange(50))) for _ in range(3)
    )
    lev = vantomir.levenshtein_distance
    dl = vantomir.damerau_levenshtein_distance
    osa = vantomir.osa_distance
    # Each relaxation can only lower the distance.
    assert dl(a, b) <= osa(a, b) <= lev(a, b) <= vantomir.indel_distance(a, b)
    assert lev(a, b) <= vantomir.hamming_distance(a, b)
    # A swap costs at most two Levenshtein edits.
    assert lev(a, b) <= 2 * osa(a, b)
    for score in (lev, osa, dl, vantomir.hamming_distance):
        assert score(a, b) == score(b, a)
    for score in (lev, dl):
        assert score(a, c) <= score(a, b) + score(b, c)
    # Weighted forms that reduce to unit costs or to a longest common
    # subsequence.
    assert lev(a, b, weights=(3, 3, 3)) == 3 * lev(a, b)
    common = vantomir.lcs_seq_similarity(a, b)
    assert lev(a, b, weights=(2, 5, 7)) == 5 * (len(a) - common) + 2 * (len(b) - common)
    assert lev(a, b, weights=(1, 1, 2)) == vantomir.indel_distance(a, b)


SANITIZED = "asan" in os.environ.get("LD_PRELOAD", "")


@pytest.mark.skipif(SANITIZED, reason="the sanitizer reserves address space of its own")
def test_memory_use_and_exhaustion():
    # A child process with 64 MB of address space beyond what it has after
    # start-up: Damerau-Levenshtein of two 20,000-element inputs fits in it,
    # and kernels given inputs too large for it raise MemoryError.
    child = textwrap.dedent(
        """
        import resource
        import _vantomir as v

        n = 20_000
        a = "".join(chr(97 + (i * 7919) % 26) for i in range(n))
        b = "z" + a[1:-1] + ("y" if a[-1] != "y" else "x")
        huge_a, huge_b = "ab" * 5_000_000, "ba" * 5_000_000
        size = int(open("/proc/self/status").read().split("VmSize:")[1].split()[0]) * 1024
        resource.setrlimit(resource.RLIMIT_AS, (size + 64 * 2**20, resource.RLIM_INFINITY))

        # Two substitutions at the ends, which no single edit can do.
        assert v.damerau_levenshtein_distance(a, b) == 2

        calls = {
            "damerau_levenshtein": lambda: v.damerau_levenshtein_distance(huge_a, huge_b),
            "osa": lambda: v.osa_distance(huge_a, huge_b),
            "weighted": lambda: v.levenshtein_distance(huge_a, huge_b, weights=(1, 2, 1)),
            "jaro": lambda: v.jaro_similarity(huge_a, huge_b),
        }
        for name, call in calls.items():
            try:
                call()
            except MemoryError:
                continue
            raise SystemExit(name + " did not run out of memory")
        print("ok")
        """
    )
    result = subprocess.run(
        [sys.executable, "-c", child], capture_output=True, text=True, timeout=120
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "ok"


# ---------------------------------------------------------------------------
# The cutoff rule of each kind, as a table.  A value equal to the cutoff
# always passes.

KITTEN = ("kitten", "sitting")  # Levenshtein 3, maximum 7

CUTOFF_CASES = [
    # distance: c is the largest admissible distance; above it, c + 1
    ("levenshtein_distance", KITTEN, {}, 1, 2),
    ("levenshtein_distance", KITTEN, {}, 2, 3),
    ("levenshtein_distance", KITTEN, {}, 3, 3),
    ("osa_distance", ("ab", "ba"), {}, 0, 1),
    ("damerau_levenshtein_distance", ("ca", "abc"), {}, 1, 2),
    ("hamming_distance", ("abc", "abd"), {}, 0, 1),
    ("prefix_distance", ("abcd", "abxd"), {}, 2, 2),
    ("postfix_distance", ("abcd", "abxd"), {}, 2, 3),
    # similarity: c is the smallest admissible similarity; below it, 0
    ("levenshtein_similarity", KITTEN, {}, 4, 4),
    ("levenshtein_similarity", KITTEN, {}, 5, 0),
    ("levenshtein_similarity", ("abc", "abd"), {"weights": (1, 1, 2)}, 4, 4),
    ("levenshtein_similarity", ("abc", "abd"), {"weights": (1, 1, 2)}, 5, 0),
    ("hamming_similarity", ("abc", "abd"), {}, 3, 0),
    ("osa_similarity", ("abcdef", "badcfe"), {}, 3, 3),
    ("damerau_levenshtein_similarity", ("abcdef", "badcfe"), {}, 4, 0),
    ("prefix_similarity", ("abcd", "abxd"), {}, 2, 2),
    ("postfix_similarity", ("xbcd", "abcd"), {}, 4, 0),
    # normalized distance: c is the largest admissible value; above it, 1.0
    ("levenshtein_normalized_distance", ("abc", "abd"), {}, 0.5, 1 / 3),
    ("levenshtein_normalized_distance", ("abc", "abd"), {}, 0.3, 1.0),
    ("levenshtein_normalized_distance", ("abc", "abd"), {"weights": (1, 1, 2)}, 0.3, 1.0),
    ("hamming_normalized_distance", ("abcd", "abxy"), {}, 0.5, 0.5),
    ("osa_normalized_distance", ("abcd", "badc"), {}, 0.49, 1.0),
    ("prefix_normalized_distance", ("abcd", "abxd"), {}, 0.4, 1.0),
    ("prefix_normalized_distance", ("abcd", "abxd"), {}, 0.5, 0.5),
    ("jaro_distance", ("abc", "abc"), {}, 0.0, 0.0),
    ("jaro_distance", ("MARTHA", "MARHTA"), {}, 0.05, 1.0),
    ("jaro_distance", ("MARTHA", "MARHTA"), {}, 0.06, 1 / 18),
    ("jaro_normalized_distance", ("abc", "xyz"), {}, 1.0, 1.0),
    # normalized similarity: c is the smallest admissible value; below it, 0.0
    ("levenshtein_normalized_similarity", ("abc", "abd"), {}, 0.6, 2 / 3),
    ("levenshtein_normalized_similarity", ("abc", "abd"), {}, 0.7, 0.0),
    ("damerau_levenshtein_normalized_similarity", ("abcd", "badc"), {}, 0.5, 0.5),
    ("postfix_normalized_similarity", ("xbcd", "abcd"), {}, 0.75, 0.75),
    ("jaro_similarity", ("abc", "xyz"), {}, 0.0, 0.0),
    ("jaro_similarity", ("abc", "abc"), {}, 1.0, 1.0),
    ("jaro_winkler_normalized_similarity", ("abc", "abd"), {}, 1.0, 0.0),
    # The cutoff is compared as given, even outside 0 .. 1.
    ("jaro_normalized_distance", ("abc", "abc"), {}, -0.5, 1.0),
    ("levenshtein_normalized_similarity", ("abc", "abc"), {}, 1.5, 0.0),
    ("levenshtein_normalized_distance", ("abc", "abd"), {}, 1.5, 1 / 3),
]


@pytest.mark.parametrize(
    "name,inputs,options,cutoff,expected",
    CUTOFF_CASES,
    ids=[f"{case[0]}-{case[3]}" for case in CUTOFF_CASES],
)
def test_cutoff_rules(name, inputs, options, cutoff, expected):
    got = getattr(vantomir, name)(*inputs, **options, score_cutoff=cutoff)
    assert got == pytest.approx(expected, abs=1e-15)


# ---------------------------------------------------------------------------
# Missing values: the kind's fixed result, before the processor, the
# conversion and the Hamming length check.

MISSING_RESULTS = {
    "distance": (0, 0.0),
    "similarity": (0, 0.0),
    "normalized_distance": (1.0, 1.0),
    "normalized_similarity": (0.0, 0.0),
}


class PandasNA:
    def __str__(self):
        return "<NA>"


def no_processor(_):
    raise AssertionError("the processor must not run for a missing value")


@pytest.mark.parametrize("missing", [None, float("nan"), PandasNA()], ids=["None", "nan", "NA"])
@pytest.mark.parametrize("name", ALL_FUNCTIONS)
def test_missing_values(name, missing):
    metric, kind = split_name(name)
    expected = MISSING_RESULTS[kind][metric in JARO_METRICS]
    score = getattr(vantomir, name)
    options = {"pad": False} if metric == "hamming" else {}
    cutoff = 1 if kind in ("distance", "similarity") and metric in EDIT_METRICS else 0.5
    for s1, s2 in [(missing, "abc"), ("ab", missing), (missing, 42)]:
        got = score(s1, s2, processor=no_processor, score_cutoff=cutoff, **options)
        assert same_value(got, expected)


# ---------------------------------------------------------------------------
# Argument errors, raised before the inputs are looked at (a missing input
# would otherwise return a value, an unconvertible one raise another error).

# (metric, options, exception, pattern of its whole message)
ARGUMENT_ERRORS = [
    (
        "levenshtein",
        {"weights": (1, 2)},
        TypeError,
        r"^argument 'weights': expected tuple of length 3, but got tuple of length 2$",
    ),
    ("levenshtein", {"weights": [1, 1, 1]}, TypeError, r"^argument 'weights': "),
    ("levenshtein", {"weights": (1, 1.5, 1)}, TypeError, r"^argument 'weights': "),
    ("levenshtein", {"weights": (1, -1, 1)}, OverflowError, None),
    ("levenshtein", {"weights": (1, 1, U64)}, OverflowError, None),
    ("hamming", {"pad": 1}, TypeError, r"^argument 'pad': "),
    ("hamming", {"pad": None}, TypeError, r"^argument 'pad': "),
    ("jaro_winkler", {"prefix_weight": None}, TypeError, r"^argument 'prefix_weight': "),
    ("jaro_winkler", {"prefix_weight": "0.1"}, TypeError, r"^argument 'prefix_weight': "),
    ("osa", {"score_cutoff": "x"}, TypeError, r"^argument 'score_cutoff': "),
    ("jaro", {"score_cutoff": "x"}, TypeError, r"^argument 'score_cutoff': "),
]


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize(
    "metric,options,error,pattern",
    ARGUMENT_ERRORS,
    ids=[f"{m}-{o}" for m, o, _, _ in ARGUMENT_ERRORS],
)
def test_argument_errors(metric, options, error, pattern, kind):
    score = function(metric, kind)
    for s1, s2 in [("abc", "abd"), (None, "abd"), (42, "abd")]:
        with pytest.raises(error, match=pattern):
            score(s1, s2, **options)


@pytest.mark.parametrize("name", [f"{m}_{k}" for m in EDIT_METRICS for k in ("distance", "similarity")])
def test_integer_cutoffs_reject_negative_and_fractional_values(name):
    score = getattr(vantomir, name)
    with pytest.raises(OverflowError):
        score("abc", "abd", score_cutoff=-1)
    with pytest.raises(TypeError, match="^argument 'score_cutoff': "):
        score(None, "abd", score_cutoff=0.5)


Weights = namedtuple("Weights", "insertion deletion substitution")


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


@pytest.mark.parametrize(
    "name,inputs,options,expected",
    [
        # A tuple subclass and integer-like elements are weights too.
        ("levenshtein_distance", ("", "abc"), {"weights": Weights(2, 3, 1)}, 6),
        ("levenshtein_distance", ("abc", ""), {"weights": (Index(2), True, 5)}, 3),
        ("levenshtein_distance", ("", "abc"), {"weights": None}, 3),
        # An integer prefix weight is read as a float: Jaro 13/15 and a
        # bonus of (2/15) * 4 * 1 reach the cap.
        ("jaro_winkler_similarity", ("abcdx", "abcdy"), {"prefix_weight": 1}, 1.0),
        ("hamming_distance", ("abc", "ab"), {"pad": True}, 1),
    ],
)
def test_accepted_argument_forms(name, inputs, options, expected):
    assert getattr(vantomir, name)(*inputs, **options) == expected


# ---------------------------------------------------------------------------
# Registration and signatures.


def test_registration_order():
    # Other names (the edit-script functions of some metrics) may come in
    # between; the forty metric functions keep this order among themselves.
    expected = [f"{m}_{k}" for m in REGISTRATION_ORDER for k in KINDS]
    registered = [name for name in vars(_vantomir) if name in expected]
    assert registered == expected


EXTRA_PARAMETERS = {
    "levenshtein": "weights=None, ",
    "hamming": "pad=True, ",
    "jaro_winkler": "prefix_weight=0.1, ",
}


@pytest.mark.parametrize("name", ALL_FUNCTIONS)
def test_text_signatures(name):
    metric, _ = split_name(name)
    extra = EXTRA_PARAMETERS.get(metric, "")
    score = getattr(vantomir, name)
    assert score.__text_signature__ == f"(s1, s2, *, {extra}processor=None, score_cutoff=None)"
    assert vantomir._docs.native_of(score).__module__ == "_vantomir"
    assert score.__name__ == name


# ---------------------------------------------------------------------------
# The processor runs on both inputs before anything else.


def reverse(s):
    return s[::-1]


@pytest.mark.parametrize("name", ALL_FUNCTIONS)
def test_processor_applies_to_both_inputs(name):
    score = getattr(vantomir, name)
    s1, s2 = "xabcdq", "yabdcq"
    assert score(s1, s2, processor=reverse) == score(reverse(s1), reverse(s2))
    assert score(s1, s2, processor=str.upper) == score(s1.upper(), s2.upper())

    def fails(_):
        raise KeyError("from the processor")

    with pytest.raises(KeyError, match="from the processor"):
        score(s1, s2, processor=fails)


def test_processor_feeds_the_affix_metrics():
    # Reversing both inputs turns the common suffix into a common prefix.
    assert vantomir.prefix_similarity("xabc", "yabc", processor=reverse) == 3
    assert vantomir.postfix_similarity("abcx", "abcy", processor=reverse) == 3


# ---------------------------------------------------------------------------
# Worked examples, each derived by hand from the definitions.

EDGE_CASES = [
    # Levenshtein: unit, weighted, widened code points, UTF-8 bytes
    ("levenshtein_distance", ("kitten", "sitting"), {}, 3),
    ("levenshtein_distance", ("kitten", "sitting"), {"weights": (1, 1, 2)}, 5),
    ("levenshtein_distance", ("", "abc"), {"weights": (2, 3, 1)}, 6),
    ("levenshtein_distance", ("abc", ""), {"weights": (2, 3, 1)}, 9),
    ("levenshtein_distance", ("abc", "abc"), {"weights": (0, 0, 0)}, 0),
    ("levenshtein_distance", ("abc", "xyz"), {"weights": (0, 0, 0)}, 0),
    ("levenshtein_similarity", ("kitten", "sitting"), {}, 4),
    ("levenshtein_normalized_similarity", ("kitten", "sitting"), {}, 1 - 3 / 7),
    ("levenshtein_normalized_distance", ("abc", "abd"), {"weights": (1, 1, 2)}, 2 / 6),
    ("levenshtein_normalized_distance", ("abc", "xyz"), {"weights": (0, 0, 0)}, 0.0),
    ("levenshtein_normalized_similarity", ("abc", "xyz"), {"weights": (0, 0, 0)}, 1.0),
    ("levenshtein_distance", ("é", b"\xe9"), {}, 0),
    ("levenshtein_distance", ("é".encode(), b"e"), {}, 2),
    ("levenshtein_distance", ("a" * 100, "b" * 150), {}, 150),
    ("levenshtein_distance", ("ab", ["a", "b"]), {}, 0),
    ("levenshtein_distance", ("ab", [97, 98]), {}, 0),
    # OSA and Damerau-Levenshtein: a swap is one edit; only the unrestricted
    # distance edits between the swapped elements
    ("osa_distance", ("ab", "ba"), {}, 1),
    ("damerau_levenshtein_distance", ("ab", "ba"), {}, 1),
    ("osa_distance", ("ca", "abc"), {}, 3),
    ("damerau_levenshtein_distance", ("ca", "abc"), {}, 2),
    ("osa_distance", ("abcdef", "badcfe"), {}, 3),
    ("damerau_levenshtein_distance", ("abcdef", "badcfe"), {}, 3),
    ("osa_distance", (["x", 1], [1, "x"]), {}, 1),
    ("damerau_levenshtein_distance", (["x", 1], [1, "x"]), {}, 1),
    ("damerau_levenshtein_distance", ("", "abc"), {}, 3),
    ("osa_distance", ("abc", ""), {}, 3),
    # Hamming
    ("hamming_distance", ("abc", "ab"), {}, 1),
    ("hamming_distance", ("abc", "abd"), {"pad": False}, 1),
    ("hamming_normalized_distance", ("abc", "ab"), {}, 1 / 3),
    # prefix and postfix: the similarity is the common length
    ("prefix_similarity", ("abcd", "abxd"), {}, 2),
    ("prefix_distance", ("abcd", "abxd"), {}, 2),
    ("postfix_similarity", ("xbcd", "abcd"), {}, 3),
    ("postfix_distance", ("abcd", "abc"), {}, 4),
    ("postfix_normalized_similarity", ("xbcd", "abcd"), {}, 0.75),
    # Jaro: m matches, t half the out-of-order matched pairs
    ("jaro_similarity", ("MARTHA", "MARHTA"), {}, 17 / 18),
    ("jaro_winkler_similarity", ("MARTHA", "MARHTA"), {}, 173 / 180),
    ("jaro_similarity", ("DIXON", "DICKSONX"), {}, 23 / 30),
    ("jaro_winkler_similarity", ("DIXON", "DICKSONX"), {}, 61 / 75),
    ("jaro_similarity", ("a", "a"), {}, 1.0),
    ("jaro_similarity", ("", "a"), {}, 0.0),
    ("jaro_winkler_similarity", ("a", ""), {}, 0.0),
    # three out-of-order pairs (abc against bca) count as one transposition
    ("jaro_similarity", ("abcdef", "bcadef"), {}, (1 + 1 + 5 / 6) / 3),
    # 4 matches of 12, the first four: Jaro 5/9 < 0.7, so no prefix bonus
    ("jaro_winkler_similarity", ("abcdxxxxxxxx", "abcdyyyyyyyy"), {}, 5 / 9),
    # the bonus would pass 1.0: capped
    ("jaro_winkler_similarity", ("abcdx", "abcdy"), {"prefix_weight": 0.5}, 1.0),
    # weights outside 0 .. 0.25 are used as given
    ("jaro_winkler_similarity", ("abcdx", "abcdy"), {"prefix_weight": 0.2}, 13 / 15 + 2 / 15 * 0.8),
    ("jaro_winkler_similarity", ("abcdx", "abcdy"), {"prefix_weight": -0.5}, 13 / 15 - 2 / 15 * 2),
    ("jaro_distance", ("MARTHA", "MARHTA"), {}, 1 / 18),
]


@pytest.mark.parametrize(
    "name,inputs,options,expected",
    EDGE_CASES,
    ids=[f"{name}-{inputs[0]!r}-{inputs[1]!r}" for name, inputs, _, _ in EDGE_CASES],
)
def test_worked_examples(name, inputs, options, expected):
    assert getattr(vantomir, name)(*inputs, **options) == pytest.approx(expected, abs=1e-12)


@pytest.mark.parametrize("metric", EDIT_METRICS + JARO_METRICS)
def test_two_empty_inputs(metric):
    expected = {"distance": 0, "similarity": 1.0 if metric in JARO_METRICS else 0,
                "normalized_distance": 0.0, "normalized_similarity": 1.0}
    for kind in KINDS:
        assert function(metric, kind)("", "") == expected[kind]
    assert function(metric, "distance")("", []) == 0


def test_hamming_without_padding():
    for kind in KINDS:
        with pytest.raises(ValueError, match=r"^Sequences are not the same length\.$"):
            function("hamming", kind)("abc", "ab", pad=False)
        # The length check looks at the processed inputs.
        function("hamming", kind)("abc", "xy", pad=False, processor=lambda s: s[:2])


# ---------------------------------------------------------------------------
# Weights whose sums leave 64 bits: every kind raises OverflowError when the
# largest distance of the given lengths does not fit, and is exact when it
# does, however large the intermediate cells of the dynamic program get.

BIG = 2**63


@pytest.mark.parametrize(
    "inputs,weights,fits",
    [
        (("ab", "cd"), (BIG, BIG, BIG), False),  # maximum 2 * 2**63
        (("abc", "abc"), (BIG, BIG, BIG), False),  # the distance is 0, the maximum is not
        (("a", "b"), (BIG, BIG, BIG), True),  # maximum 2**63
        (("aaa", "bbb"), (BIG, BIG, 1), True),  # border cells overflow, the distance is 3
        (("abcd", "dcba"), (U64 - 1, U64 - 1, 3), True),
        (("", "abc"), (U64 // 3 + 1, 0, 0), False),
        (("", "abc"), (U64 // 3, 0, 0), True),
    ],
)
def test_weighted_levenshtein_overflow(inputs, weights, fits):
    a, b = ([ord(c) for c in s] for s in inputs)
    maximum = oracle.levenshtein_maximum(len(a), len(b), weights)
    assert (maximum < U64) == fits
    for kind in KINDS:
        score = function("levenshtein", kind)
        if not fits:
            with pytest.raises(OverflowError, match="weights too large"):
                score(*inputs, weights=weights)
        else:
            d = oracle.levenshtein(a, b, weights)
            assert score(*inputs, weights=weights) == expected_edit(kind, d, maximum)
