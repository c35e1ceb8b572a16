"""The edit-script functions: levenshtein_, hamming_, indel_ and lcs_seq_
editops and opcodes, against backtraces written from their tie-break rules."""

import inspect
import random

import pytest
from hypothesis import given
from hypothesis import strategies as st

import _vantomir as v
import script_oracles as oracle
from _vantomir import Editops, Opcodes

METRICS = ["levenshtein", "hamming", "indel", "lcs_seq"]
FUNCTIONS = [f"{m}_{kind}" for m in METRICS for kind in ("editops", "opcodes")]
SCRIPTS = {
    "levenshtein": oracle.levenshtein_script,
    "indel": oracle.indel_script,
    "lcs_seq": oracle.indel_script,
    "hamming": oracle.hamming_script,
}


@pytest.mark.parametrize("name", FUNCTIONS)
def test_signature(name):
    extra = "pad=True, " if name.startswith("hamming") else ""
    assert str(inspect.signature(getattr(v, name))) == f"(s1, s2, *, {extra}processor=None)"
    assert getattr(v, name).__module__ == "_vantomir"


@pytest.mark.parametrize(
    "name, s1, s2, expected",
    [
        ("levenshtein_editops", "", "", []),
        ("levenshtein_editops", "abc", "abc", []),
        ("levenshtein_editops", "abc", "", [("delete", 0, 0), ("delete", 1, 0), ("delete", 2, 0)]),
        ("levenshtein_editops", "", "ab", [("insert", 0, 0), ("insert", 0, 1)]),
        ("levenshtein_editops", "kitten", "sitting",
         [("replace", 0, 0), ("replace", 4, 4), ("insert", 6, 6)]),
        ("levenshtein_editops", "ab", "ba", [("insert", 0, 0), ("delete", 1, 2)]),
        ("levenshtein_editops", "qabxcd", "abycdf",
         [("delete", 0, 0), ("replace", 3, 2), ("insert", 6, 5)]),
        ("levenshtein_editops", "abc", "xyz", [("replace", 0, 0), ("replace", 1, 1), ("replace", 2, 2)]),
        ("levenshtein_editops", [1, 2, 3], [1, 3], [("delete", 1, 1)]),
        ("levenshtein_opcodes", "", "", []),
        ("levenshtein_opcodes", "abc", "abc", [("equal", 0, 3, 0, 3)]),
        ("levenshtein_opcodes", "qabxcd", "abycdf",
         [("delete", 0, 1, 0, 0), ("equal", 1, 3, 0, 2), ("replace", 3, 4, 2, 3),
          ("equal", 4, 6, 3, 5), ("insert", 6, 6, 5, 6)]),
        ("indel_editops", "ab", "ba", [("insert", 0, 0), ("delete", 1, 2)]),
        ("indel_editops", "abc", "xyz",
         [("insert", 0, 0), ("insert", 0, 1), ("insert", 0, 2), ("delete", 0, 3), ("delete", 1, 3),
          ("delete", 2, 3)]),
        ("lcs_seq_editops", "abc", "xyz",
         [("insert", 0, 0), ("insert", 0, 1), ("insert", 0, 2), ("delete", 0, 3), ("delete", 1, 3),
          ("delete", 2, 3)]),
        ("hamming_editops", "abc", "abd", [("replace", 2, 2)]),
        ("hamming_editops", "abcd", "ab", [("delete", 2, 2), ("delete", 3, 2)]),
        ("hamming_editops", "ab", "abcd", [("insert", 2, 2), ("insert", 2, 3)]),
        ("hamming_opcodes", "ab", "abcd", [("equal", 0, 2, 0, 2), ("insert", 2, 2, 2, 4)]),
    ],
)
def test_examples(name, s1, s2, expected):
    result = getattr(v, name)(s1, s2)
    assert type(result) is (Editops if name.endswith("editops") else Opcodes)
    assert result.as_list() == expected
    assert (result.src_len, result.dest_len) == (len(s1), len(s2))


# --- property tests against the reference backtraces --------------------------------

# Each pair of forms shares one set of element values, so equal symbols
# stay equal across the two widths of a mixed pair.
FORM_PAIRS = [
    (97, "str", "str"),      # ASCII text: bytes in the kernels
    (97, "bytes", "items"),  # bytes against integers
    (0xE0, "str", "bytes"),  # Latin-1 text against bytes
    (0x3B1, "str", "str"),   # wide text
    (0x3B1, "items", "str"),
    (2**40, "items", "items"),
]


def as_form(values, base, kind):
    if kind == "str":
        return "".join(chr(base + x) for x in values)
    if kind == "bytes":
        return bytes(base + x for x in values)
    return [base + x for x in values]


# Lengths up to 140 put the middles around one and two machine words.
LENGTHS = st.one_of(st.integers(0, 8), st.integers(56, 72), st.integers(120, 140))


@st.composite
def pairs(draw):
    alphabet = draw(st.sampled_from([1, 2, 3, 5, 26]))
    symbols = st.integers(0, alphabet - 1)
    n = draw(LENGTHS)
    a = draw(st.lists(symbols, min_size=n, max_size=n))
    if draw(st.booleans()):
        # a perturbed copy: long common stretches, long runs of ties
        b = list(a)
        for _ in range(draw(st.integers(0, 6))):
            i = draw(st.integers(0, len(b)))
            what = draw(st.integers(0, 2))
            if what == 0:
                b.insert(i, draw(symbols))
            elif b and i < len(b):
                if what == 1:
                    del b[i]
                else:
                    b[i] = draw(symbols)
    else:
        n = draw(LENGTHS)
        b = draw(st.lists(symbols, min_size=n, max_size=n))
    return a, b, draw(st.sampled_from(FORM_PAIRS))


def check_script(metric, a, b, forms):
    base, first, second = forms
    s1, s2 = as_form(a, base, first), as_form(b, base, second)
    expected = SCRIPTS[metric](a, b)
    editops = getattr(v, f"{metric}_editops")(s1, s2)
    assert editops.as_list() == expected
    assert (editops.src_len, editops.dest_len) == (len(a), len(b))
    assert oracle.apply_editops(expected, a, b) == b
    assert len(editops) == getattr(v, f"{metric}_distance")(s1, s2)
    opcodes = getattr(v, f"{metric}_opcodes")(s1, s2)
    assert opcodes == editops.as_opcodes()
    assert opcodes.as_list() == oracle.editops_to_opcodes(expected, len(a), len(b))
    check_cover(opcodes)
    assert oracle.apply_opcodes(opcodes.as_list(), a, b) == b
    assert editops.as_matching_blocks() == opcodes.as_matching_blocks()
    assert opcodes.as_editops() == editops
    return editops


def check_cover(opcodes):
    """Each opcode starts where the previous one ended, from (0, 0) to the
    two lengths."""
    position = (0, 0)
    for op in opcodes:
        assert (op.src_start, op.dest_start) == position
        position = (op.src_end, op.dest_end)
    assert position == ((opcodes.src_len, opcodes.dest_len) if len(opcodes) else (0, 0))


@given(pairs())
def test_levenshtein_against_reference(pair):
    check_script("levenshtein", *pair)


@given(pairs())
def test_indel_and_lcs_against_reference(pair):
    a, b, (base, first, second) = pair
    editops = check_script("indel", *pair)
    s1, s2 = as_form(a, base, first), as_form(b, base, second)
    assert v.lcs_seq_editops(s1, s2) == editops
    assert v.lcs_seq_opcodes(s1, s2) == v.indel_opcodes(s1, s2)
    assert {op.tag for op in editops} <= {"insert", "delete"}


@given(pairs())
def test_hamming_against_reference(pair):
    check_script("hamming", *pair)


@pytest.mark.parametrize("metric", ["levenshtein", "indel"])
def test_against_rapidfuzz_on_moderate_lengths(metric):
    # rapidfuzz keeps the whole bit matrix for inputs this size and breaks
    # ties the same way: an independent check of the multi-word scans.
    distance = pytest.importorskip("rapidfuzz.distance")
    peer = {"levenshtein": distance.Levenshtein, "indel": distance.Indel}[metric]
    rng = random.Random(7)
    for n in (65, 127, 128, 129, 300, 700, 1000):
        for alphabet in ("ab", "acgt", "abcdefghijklmnopqrstuvwxyz"):
            s1 = "".join(rng.choice(alphabet) for _ in range(n))
            s2 = "".join(rng.choice(alphabet) for _ in range(rng.randint(n // 2, n + 50)))
            assert getattr(v, f"{metric}_editops")(s1, s2).as_list() == peer.editops(s1, s2).as_list()


@pytest.mark.parametrize("metric", ["levenshtein", "indel"])
@pytest.mark.parametrize("n1, n2", [(1, 300), (64, 257), (64, 1000), (30, 256), (257, 30), (65, 400)])
def test_one_word_pattern_against_long_text(metric, n1, n2):
    rng = random.Random(n1 * n2)
    a = [rng.randrange(3) for _ in range(n1)]
    b = [rng.randrange(3) for _ in range(n2)]
    s1, s2 = as_form(a, 0x3B1, "str"), as_form(b, 0x3B1, "str")
    assert getattr(v, f"{metric}_editops")(s1, s2).as_list() == SCRIPTS[metric](a, b)


def long_pair(n, m, edits, seed, kinds=(0, 1, 2)):
    """A random sequence of n elements and either a copy with `edits` random
    edits of the given kinds (insertion, deletion, substitution; m None;
    changed ends keep the middles as long as the inputs) or an unrelated
    sequence of m elements."""
    rng = random.Random(seed)
    a = [rng.randrange(4) for _ in range(n)]
    if m is not None:
        return a, [rng.randrange(4) for _ in range(m)]
    b = list(a)
    b[0], b[-1] = (a[0] + 1) % 4, (a[-1] + 1) % 4
    for _ in range(edits):
        i = rng.randrange(len(b))
        kind = rng.choice(kinds)
        if kind == 0:
            b.insert(i, rng.randrange(4))
        elif kind == 1:
            del b[i]
        else:
            b[i] = (b[i] + 1) % 4
    return a, b


# Long inputs, checked against the reference backtrace reading whole-column
# bit vectors.  Similar pairs of 1024 elements and more are traced on a band
# of diagonals (edits of one kind only push the path to the band's edge);
# the larger ones below also outgrow the memory kept for column states
# (8 MiB), so that their columns are recomputed segment by segment from
# checkpoints, band and all; the unrelated pairs use checkpoints over the
# whole matrix.
@pytest.mark.parametrize(
    "metric, n, m, edits, kinds",
    [
        ("levenshtein", 3_000, None, 60, (0, 1, 2)),
        ("indel", 3_000, None, 60, (0, 1, 2)),
        ("levenshtein", 3_000, None, 300, (0,)),
        ("levenshtein", 3_000, None, 300, (1,)),
        ("indel", 3_000, None, 300, (0,)),
        ("indel", 3_000, None, 300, (1,)),
        ("levenshtein", 26_000, None, 2_300, (0, 1, 2)),
        ("indel", 40_000, None, 3_000, (0, 1, 2)),
        ("levenshtein", 12_500, 17_000, 0, ()),
        ("indel", 20_500, 20_500, 0, ()),
    ],
)
def test_long_inputs(metric, n, m, edits, kinds):
    a, b = long_pair(n, m, edits, seed=n + edits, kinds=kinds)
    s1, s2 = as_form(a, 97, "str"), as_form(b, 97, "str")
    result = getattr(v, f"{metric}_editops")(s1, s2).as_list()
    assert result == SCRIPTS[metric](a, b, bits=True)
    assert len(result) == getattr(v, f"{metric}_distance")(s1, s2)
    assert oracle.apply_editops(result, a, b) == b


# --- arguments and bad input -------------------------------------------------------------


@pytest.mark.parametrize("name", FUNCTIONS)
@pytest.mark.parametrize("missing", [None, float("nan"), "<NA>"])
def test_missing_values_raise(name, missing):
    calls = []

    def processor(x):
        calls.append(x)
        return x

    for args in ((missing, "a"), ("a", missing)):
        with pytest.raises(TypeError, match="^expected str, bytes, or sequence$"):
            getattr(v, name)(*args)
        with pytest.raises(TypeError, match="^expected str, bytes, or sequence$"):
            getattr(v, name)(*args, processor=processor)
    assert calls == []


@pytest.mark.parametrize("name", FUNCTIONS)
def test_processor_and_conversion(name):
    f = getattr(v, name)
    assert f(" ABC", "abd ", processor=lambda s: s.strip().lower()) == f("abc", "abd")
    assert f(s2="xy", s1="ab") == f("ab", "xy")
    assert f("ab", ["a", "b"]) == f("ab", "ab")
    assert f(b"abc", "abd").as_list() == f("abc", "abd").as_list()
    with pytest.raises(TypeError, match="^expected str, bytes, or sequence$"):
        f(42, "a")
    with pytest.raises(TypeError, match="^expected str, bytes, or sequence$"):
        f("a", "b", processor=lambda s: None)
    with pytest.raises(ZeroDivisionError):
        f("a", "b", processor=lambda s: 1 / 0)
    with pytest.raises(TypeError, match="takes 2 positional arguments but 3 were given"):
        f("a", "b", None)
    with pytest.raises(TypeError, match="unexpected keyword argument 'score_cutoff'"):
        f("a", "b", score_cutoff=1)


@pytest.mark.parametrize("name", ["hamming_editops", "hamming_opcodes"])
def test_hamming_pad(name):
    f = getattr(v, name)
    assert f("ab", "ab", pad=False) == f("ab", "ab")
    with pytest.raises(ValueError, match=r"^Sequences are not the same length\.$"):
        f("ab", "abc", pad=False)
    with pytest.raises(ValueError, match=r"^Sequences are not the same length\.$"):
        f("abc", "abd", pad=False, processor=lambda s: s if s == "abc" else s + "x")
    with pytest.raises(TypeError, match="^argument 'pad': 'int' object cannot be converted to 'bool'$"):
        f("ab", "ab", pad=1)


def test_pickles_of_every_result_round_trip():
    import pickle

    for name in FUNCTIONS:
        result = getattr(v, name)("qabxcd", "abycdf")
        assert pickle.loads(pickle.dumps(result)) == result


# --- applying a script ----------------------------------------------------------------------

SCRIPT_FUNCTIONS = [v.levenshtein_editops, v.indel_editops, v.lcs_seq_editops,
           v.levenshtein_opcodes, v.indel_opcodes, v.lcs_seq_opcodes]


@given(st.text("abcé", max_size=8), st.text("abcé", max_size=8), st.sampled_from(SCRIPT_FUNCTIONS))
def test_a_script_applied_to_its_pair_gives_the_destination(s1, s2, script):
    ops = script(s1, s2)
    assert ops.apply(s1, s2) == s2
    assert ops.apply(list(s1), list(s2)) == list(s2)
    b1, b2 = s1.encode(), s2.encode()
    assert script(b1, b2).apply(b1, b2) == b2


@given(st.text("ab", min_size=1, max_size=6).flatmap(
    lambda s: st.tuples(st.just(s), st.text("ab", min_size=len(s), max_size=len(s)))))
def test_hamming_scripts_apply_too(pair):
    s1, s2 = pair
    assert v.hamming_editops(s1, s2).apply(s1, s2) == s2
    assert v.hamming_opcodes(s1, s2).apply(s1, s2) == s2


@pytest.mark.parametrize("ops, source, dest, message", [
    (Editops([("delete", 5, 0)], 6, 0), "abc", "", "source position 5"),
    (Editops([("insert", 0, 4)], 0, 5), "", "ab", "destination position 4"),
    (Editops([("delete", 2, 0), ("delete", 1, 0)], 3, 1), "abc", "a", "source order"),
    (Opcodes([("replace", 0, 1, 0, 9)], 1, 9), "a", "b", "destination position 9"),
])
def test_a_script_that_does_not_fit_its_pair_raises(ops, source, dest, message):
    with pytest.raises(ValueError, match=message):
        ops.apply(source, dest)
