"""The Indel and LCS metrics in their four kinds, against the reference."""

import math
import random

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import _vantomir
import oracles
from oracles import KINDS, METRICS, U64

FUNCTIONS = {
    (metric, kind): getattr(_vantomir, f"{metric}_{kind}") for metric in METRICS for kind in KINDS
}
RESULT_TYPE = {"distance": int, "similarity": int,
               "normalized_distance": float, "normalized_similarity": float}


def call(metric, kind, s1, s2, **kwargs):
    return FUNCTIONS[metric, kind](s1, s2, **kwargs)


# --- worked examples -----------------------------------------------------------------

EXAMPLES = [
    # metric, kind, s1, s2, score_cutoff, expected
    ("indel", "distance", "abc", "abc", None, 0),
    ("indel", "distance", "", "abc", None, 3),
    ("indel", "distance", "abc", "abd", None, 2),
    ("indel", "distance", "ab", "ba", None, 2),
    ("indel", "distance", "abc", "abd", 1, 2),
    ("indel", "distance", "abc", "abd", 2, 2),
    ("indel", "distance", "abc", "abd", 0, 1),
    ("indel", "distance", "abc", "abcd", 0, 1),  # length gap alone exceeds
    ("indel", "distance", "aab", "abb", 1, 2),  # byte counts alone exceed
    ("indel", "distance", "日本語", "本日語", None, 2),
    ("indel", "distance", "日本語", "本日語", 2, 2),
    ("indel", "distance", "日本語", "本日語", 1, 2),
    ("indel", "distance", "a" * 65, "a" * 64, None, 1),
    ("indel", "distance", "abc", "xyz", 2**64 - 1, 6),
    ("indel", "similarity", "abcdefgh", "abcdefgx", None, 14),
    ("indel", "similarity", "abcdefgh", "abcdefgx", 1, 14),
    ("indel", "similarity", "abcdefgh", "abcdefgx", 2, 14),
    ("indel", "similarity", "abcdefgh", "abcdefgx", 14, 14),
    ("indel", "similarity", "abcdefgh", "abcdefgx", 15, 0),
    ("indel", "similarity", "abcdefgh", "abcdefgx", 2**64 - 1, 0),
    ("indel", "similarity", "", "", 0, 0),
    ("indel", "normalized_distance", "abcde", "axyzw", None, 0.8),
    ("indel", "normalized_distance", "abcde", "axyzw", 0.3, 1.0),
    ("indel", "normalized_distance", "abcde", "axyzw", 0.8, 0.8),
    ("indel", "normalized_distance", "abcde", "axyzw", 0.9, 0.8),
    ("indel", "normalized_distance", "abc", "abc", 0.0, 0.0),
    ("indel", "normalized_distance", "abc", "abc", -0.5, 1.0),
    ("indel", "normalized_distance", "abc", "xyz", 2.0, 1.0),
    ("indel", "normalized_similarity", "abcdef", "badcfe", 0.1, 0.5),
    ("indel", "normalized_similarity", "abcdef", "badcfe", 0.5, 0.5),
    ("indel", "normalized_similarity", "abcdef", "badcfe", 0.51, 0.0),
    ("indel", "normalized_similarity", "abc", "abc", 1.0, 1.0),
    ("indel", "normalized_similarity", "abc", "xyz", -1.0, 0.0),
    ("indel", "normalized_distance", "abc", "abd", math.nan, 1 / 3),
    ("indel", "normalized_distance", "abc", "abd", math.inf, 1 / 3),
    ("indel", "normalized_distance", "abc", "abd", -math.inf, 1.0),
    ("indel", "normalized_similarity", "abc", "abd", math.inf, 0.0),
    ("indel", "normalized_similarity", "abc", "abd", -math.inf, 1 - 1 / 3),
    ("lcs_seq", "normalized_similarity", "abc", "abd", math.nan, 1 - 1 / 3),
    ("lcs_seq", "normalized_distance", "", "", -1.0, 1.0),
    ("lcs_seq", "normalized_similarity", "", "", 2.0, 0.0),
    ("lcs_seq", "similarity", "abcdef", "badcfe", None, 3),
    ("lcs_seq", "similarity", "a" * 65, "a" * 64, None, 64),
    ("lcs_seq", "similarity", "a" * 64, "a" * 65, None, 64),
    ("lcs_seq", "similarity", "abcdef", "badcfe", 3, 3),
    ("lcs_seq", "similarity", "abcdef", "badcfe", 4, 0),
    ("lcs_seq", "distance", "abcdef", "badcfe", None, 3),
    ("lcs_seq", "distance", "abcdef", "badcfe", 2, 3),
    ("lcs_seq", "distance", "abcdef", "badcfe", 3, 3),
    ("lcs_seq", "distance", "abc", "abcdefgh", 4, 5),
    ("lcs_seq", "normalized_distance", "abcdef", "badcfe", None, 0.5),
    ("lcs_seq", "normalized_distance", "abcdef", "badcfe", 0.4, 1.0),
    ("lcs_seq", "normalized_similarity", "abcdef", "badcfe", 0.1, 0.5),
    ("lcs_seq", "normalized_similarity", "abcd", "abxd", 0.75, 0.75),
    ("lcs_seq", "normalized_similarity", "abcd", "abxd", 0.76, 0.0),
]


@pytest.mark.parametrize("metric, kind, s1, s2, cutoff, expected", EXAMPLES)
def test_examples(metric, kind, s1, s2, cutoff, expected):
    result = call(metric, kind, s1, s2, score_cutoff=cutoff)
    assert result == expected
    assert type(result) is RESULT_TYPE[kind]


@pytest.mark.parametrize("metric", METRICS)
@pytest.mark.parametrize("empty", ["", b"", [], ()])
def test_two_empty_inputs(metric, empty):
    assert call(metric, "distance", empty, "") == 0
    assert call(metric, "similarity", empty, "") == 0
    assert call(metric, "normalized_distance", empty, "") == 0.0
    assert call(metric, "normalized_similarity", empty, "") == 1.0


@pytest.mark.parametrize("metric", METRICS)
@pytest.mark.parametrize("cutoff", [0.0, 0.5, 1.0])
def test_normalized_distance_of_disjoint_inputs_is_one(metric, cutoff):
    result = call(metric, "normalized_distance", "abc", "defgh", score_cutoff=cutoff)
    assert result == 1.0


# --- large inputs -------------------------------------------------------------------------


def test_huge_inputs():
    n = 100_000
    assert _vantomir.indel_distance("a" * n, "b" * n) == 2 * n
    assert _vantomir.lcs_seq_similarity("ab" * (n // 2), "ba" * (n // 2)) == n - 1
    assert _vantomir.indel_normalized_similarity("a" * n, "a" * (n - 1) + "b") == 1 - 2 / (2 * n)


def test_huge_inputs_with_a_cutoff():
    n = 200_000
    assert _vantomir.indel_distance("a" * n, "b" * n, score_cutoff=10) == 11
    assert _vantomir.indel_similarity("a" * n, "b" * n, score_cutoff=1) == 0
    assert _vantomir.lcs_seq_distance("a" * n, "b" * n, score_cutoff=3) == 4
    assert _vantomir.indel_normalized_distance(b"x" * n, b"y" * n, score_cutoff=0.5) == 1.0
    assert _vantomir.indel_distance("a" * n, "a" * n + "b", score_cutoff=1) == 1


def test_long_iterable_of_items():
    items = list(range(5000))
    assert _vantomir.indel_distance(iter(items), items[1:] + [10**30]) == 2
    assert _vantomir.lcs_seq_similarity(items, items[::-1]) == 1


# --- property tests against the dynamic-programming reference ------------------------------

BOUNDARY_SIZES = [0, 1, 2, 63, 64, 65, 127, 128, 129]
SIZES = st.one_of(
    st.sampled_from(BOUNDARY_SIZES),
    st.integers(0, 140),
    st.integers(150, 320),
)

# Element values, from which each example takes a small alphabet.
POOLS = {
    "ascii": [*map(ord, "abcdefghij"), 0, 0x7F],
    "latin-1": [*map(ord, "abcd"), 0, 0x80, 0xC0, 0xE9, 0xFF],
    "wide": [*map(ord, "ab"), 0xE9, 0xFF, 0x100, 0x1E9, 0x65E5, 0x672C, 0xFFFD, 0x1F600, 0x10FFFF],
    "items": [0, 1, 97, 255, 256, 256 + 97, 2**32 - 1, 2**32, 2**32 + 97, 2**63, U64 - 1],
    "many wide": [0x4E00 + 7919 * i % 0x5000 for i in range(100)]
    + [2**40 + 104729 * i for i in range(100)],
}


def is_text(value):
    return value <= 0x10FFFF and not 0xD800 <= value <= 0xDFFF


def renderings(values):
    """The input forms that hold exactly these element values."""
    forms = {
        "list": lambda v: list(v),
        "tuple": lambda v: tuple(v),
        "generator": lambda v: (x for x in v),
    }
    if all(is_text(x) for x in values):
        forms["str"] = lambda v: "".join(map(chr, v))
        forms["list of chars"] = lambda v: [chr(x) for x in v]
    if all(x < 256 for x in values):
        forms["bytes"] = lambda v: bytes(v)
        forms["bytearray"] = lambda v: bytearray(v)
    return forms


@st.composite
def mutated(draw, values, alphabet):
    """A copy of `values` with a few edits: single elements and whole blocks."""
    out = list(values)
    for _ in range(draw(st.integers(0, 6))):
        op = draw(st.sampled_from(["insert", "delete", "substitute", "cut", "paste"]))
        if op in ("insert", "paste") or not out:
            size = 1 if op == "insert" else draw(st.integers(2, 80))
            block = draw(st.lists(st.sampled_from(alphabet), min_size=size, max_size=size))
            at = draw(st.integers(0, len(out)))
            out[at:at] = block
        elif op in ("delete", "cut"):
            at = draw(st.integers(0, len(out) - 1))
            del out[at: at + (1 if op == "delete" else draw(st.integers(2, 80)))]
        else:
            out[draw(st.integers(0, len(out) - 1))] = draw(st.sampled_from(alphabet))
    return out


@st.composite
def element_pairs(draw, pool):
    alphabet = draw(st.lists(st.sampled_from(pool), min_size=1, max_size=len(pool), unique=True))
    size = draw(SIZES)
    first = draw(st.lists(st.sampled_from(alphabet), min_size=size, max_size=size))
    if draw(st.booleans()):
        second = draw(mutated(first, alphabet))
    else:
        other = draw(SIZES)
        second = draw(st.lists(st.sampled_from(alphabet), min_size=other, max_size=other))
    return first, second


def cutoffs(kind, exact, maximum):
    if kind in ("distance", "similarity"):
        return st.one_of(
            st.integers(max(0, exact - 2), exact + 2),
            st.integers(0, maximum + 2),
        )
    near = [exact, math.nextafter(exact, -math.inf), math.nextafter(exact, math.inf)]
    if maximum:
        near += [k / maximum for k in range(max(0, int(exact * maximum) - 1),
                                            min(maximum, int(exact * maximum) + 2) + 1)]
        near += [1 - k / maximum for k in range(maximum + 1)][:3]
    return st.one_of(
        st.sampled_from(near),
        st.floats(0.0, 1.0),
        st.floats(-0.5, 1.5, allow_nan=False),
    )


def check_pair(data, make1, make2, elements1, elements2):
    """Every kind of both metrics, both argument orders, with and without a cutoff."""
    lcs = oracles.lcs_length(elements1, elements2)
    for metric in METRICS:
        exact = oracles.exact_values(metric, len(elements1), len(elements2), lcs)
        maximum = oracles.maximum_of(metric, len(elements1), len(elements2))
        for kind in KINDS:
            for a, b in ((make1, make2), (make2, make1)):
                result = call(metric, kind, a(), b())
                assert result == exact[kind], (metric, kind)
                assert type(result) is RESULT_TYPE[kind]
                cutoff = data.draw(cutoffs(kind, exact[kind], maximum), label=f"{metric}_{kind}")
                bounded = call(metric, kind, a(), b(), score_cutoff=cutoff)
                assert bounded == oracles.with_cutoff(kind, exact[kind], cutoff), (metric, kind)
                assert type(bounded) is RESULT_TYPE[kind]


@pytest.mark.parametrize("pool", POOLS.values(), ids=POOLS.keys())
@given(data=st.data())
def test_against_reference(pool, data):
    elements1, elements2 = data.draw(element_pairs(pool), label="elements")
    forms1, forms2 = renderings(elements1), renderings(elements2)
    form1 = data.draw(st.sampled_from(sorted(forms1)), label="form of s1")
    form2 = data.draw(st.sampled_from(sorted(forms2)), label="form of s2")
    check_pair(
        data,
        lambda: forms1[form1](elements1),
        lambda: forms2[form2](elements2),
        elements1,
        elements2,
    )


@pytest.mark.parametrize("pool", POOLS.values(), ids=POOLS.keys())
@given(data=st.data())
def test_all_forms_agree(pool, data):
    """One pair in every form each side can take gives the same results."""
    elements1, elements2 = data.draw(element_pairs(pool), label="elements")
    lcs = oracles.lcs_length(elements1, elements2)
    expected = {
        metric: oracles.exact_values(metric, len(elements1), len(elements2), lcs)
        for metric in METRICS
    }
    for make1 in renderings(elements1).values():
        for make2 in renderings(elements2).values():
            for metric in METRICS:
                assert call(metric, "distance", make1(elements1), make2(elements2)) == (
                    expected[metric]["distance"]
                )
                assert call(metric, "normalized_similarity", make1(elements1),
                            make2(elements2)) == expected[metric]["normalized_similarity"]


HASHABLE = st.one_of(
    st.integers(-(2**70), 2**70),
    st.sampled_from([0, 1, -1, -2, 2**64, 2**64 - 1, True, False]),
    st.floats(allow_nan=False),
    st.text(max_size=2),
    st.binary(max_size=1),
    st.none(),
    st.tuples(st.integers(0, 3), st.text(max_size=1)),
)


@given(data=st.data(), items=st.lists(HASHABLE, max_size=70))
def test_hashable_items_against_reference(data, items):
    other = data.draw(st.one_of(
        mutated(items, [0, "a", 1.5, None, (1, "")]),
        st.lists(st.sampled_from(items or [0]), max_size=70),
    ))
    check_pair(data, lambda: list(items), lambda: iter(other),
               oracles.elements(items), oracles.elements(other))


@settings(max_examples=25)
@given(seed=st.integers(0, 2**32), size1=st.integers(200, 3000), size2=st.integers(200, 3000),
       alphabet=st.sampled_from(["ab", "acgt", "abcdefghijklmnopqrstuvwxyz", "αβγ日本😀a"]))
def test_long_inputs_against_peer(seed, size1, size2, alphabet):
    """Long inputs, where the table is too slow, against an independent implementation."""
    distance = pytest.importorskip("rapidfuzz.distance")
    rng = random.Random(seed)
    s1 = "".join(rng.choice(alphabet) for _ in range(size1))
    s2 = list(s1)
    for _ in range(rng.randint(0, size2 // 10)):
        s2[rng.randrange(len(s2))] = rng.choice(alphabet)
    s2 = "".join(s2[: size2])
    expected = distance.Indel.distance(s1, s2)
    assert _vantomir.indel_distance(s1, s2) == expected
    assert _vantomir.indel_distance(s2, s1) == expected
    assert _vantomir.lcs_seq_similarity(s1, s2) == distance.LCSseq.similarity(s1, s2)
    for cutoff in (expected - 1, expected, rng.randint(0, size1 + size2)):
        if cutoff >= 0:
            assert _vantomir.indel_distance(s1, s2, score_cutoff=cutoff) == (
                oracles.with_cutoff("distance", expected, cutoff))
    lcs = (size1 + len(s2) - expected) // 2
    exact = oracles.exact_values("lcs_seq", size1, len(s2), lcs)
    for kind in KINDS:
        cutoff = exact[kind] if kind.startswith("normalized") else max(0, exact[kind] - 1)
        assert call("lcs_seq", kind, s1, s2, score_cutoff=cutoff) == (
            oracles.with_cutoff(kind, exact[kind], cutoff))
