"""fuzz_ratio, fuzz_partial_ratio and fuzz_partial_ratio_alignment."""

import random

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import _vantomir as v
import fuzz_oracles as fo
import fuzz_probes

# Inputs in every form: ASCII text (viewed as bytes), Latin-1 and wider
# text, bytes, and lists of items.
TEXT = st.text("abcd ", max_size=14)
WIDE = st.text("abé日 ", max_size=14)
BYTES = st.binary(max_size=14).map(lambda b: bytes(x % 4 + 97 for x in b))
ITEMS = st.lists(st.sampled_from(["a", "b", "c", 1, 2**70, (1, 2)]), max_size=12)
ANY = st.one_of(TEXT, WIDE, BYTES, ITEMS)


@pytest.mark.parametrize(
    "function, s1, s2, kwargs, expected",
    [
        (v.fuzz_ratio, "this is a test", "this is a test!", {}, 100 * 28 / 29),
        (v.fuzz_ratio, "", "", {}, 100.0),
        (v.fuzz_ratio, "", "a", {}, 0.0),
        (v.fuzz_ratio, "abc", "abd", {}, 200 / 3),
        (v.fuzz_ratio, "abc", "abd", {"score_cutoff": 66}, 200 / 3),
        (v.fuzz_ratio, "abc", "abd", {"score_cutoff": 70}, 0.0),
        (v.fuzz_ratio, b"abc", "abc", {}, 100.0),
        (v.fuzz_ratio, "é", b"\xe9", {}, 100.0),
        (v.fuzz_ratio, "ab", ["a", "b"], {}, 100.0),
        (v.fuzz_partial_ratio, "fuzzy", "fuzzy wuzzy was a bear", {}, 100.0),
        (v.fuzz_partial_ratio, "", "", {}, 100.0),
        (v.fuzz_partial_ratio, "", "", {"score_cutoff": 101}, 0.0),
        (v.fuzz_partial_ratio, "", "abc", {}, 0.0),
        # The best window may be a prefix ("b", "Ital") of the longer.
        (v.fuzz_partial_ratio, "ab", "bxxx", {}, 200 / 3),
        (v.fuzz_partial_ratio, "bxxx", "ab", {}, 200 / 3),
        (v.fuzz_partial_ratio, b"ab", b"bxxx", {}, 200 / 3),
        (v.fuzz_partial_ratio, "aé", "éxxx", {}, 200 / 3),
        (v.fuzz_partial_ratio, "Italy", "Italian Republic", {}, 800 / 9),
        # Equal lengths: the better of both directions ("ab" of "aba" in "aaa").
        (v.fuzz_partial_ratio, "aaa", "aba", {}, 80.0),
        (v.fuzz_partial_ratio, "aba", "aaa", {}, 80.0),
    ],
)
def test_examples(function, s1, s2, kwargs, expected):
    assert function(s1, s2, **kwargs) == expected


@pytest.mark.parametrize(
    "s1, s2, expected",
    [
        ("ab", "bxxx", (200 / 3, 0, 2, 0, 1)),  # a prefix window: the fast path skips it
        ("abc", "xabcx", (100.0, 0, 3, 1, 4)),
        ("xabcx", "abc", (100.0, 1, 4, 0, 3)),
        ("", "", (100.0, 0, 0, 0, 0)),
        ("", "abc", (0.0, 0, 0, 0, 0)),
        ("abc", "", (0.0, 0, 0, 0, 0)),
        # Equal lengths: the best window 'xbc' of s2 and the equally good
        # 'abc' of s1 tie, and the first direction is kept.
        ("abcd", "xbcy", ((1 - 3 / 7) * 100, 0, 4, 0, 3)),
    ],
)
def test_alignment_examples(s1, s2, expected):
    assert tuple(v.fuzz_partial_ratio_alignment(s1, s2)) == expected


def test_alignment_cutoff_and_missing():
    assert v.fuzz_partial_ratio_alignment(None, "abc") is None
    assert v.fuzz_partial_ratio_alignment("ab", "bxxx", score_cutoff=67) is None
    assert v.fuzz_partial_ratio_alignment("ab", "bxxx", score_cutoff=66) is not None


@given(ANY, ANY)
def test_ratio_is_the_normalized_indel_similarity(s1, s2):
    assert v.fuzz_ratio(s1, s2) == 100 * v.indel_normalized_similarity(s1, s2)
    assert v.fuzz_ratio(s1, s2) == fo.ratio(fo.oracles.elements(s1), fo.oracles.elements(s2))


@given(ANY, ANY)
def test_partial_ratio_against_the_oracle(s1, s2):
    assert v.fuzz_partial_ratio(s1, s2) == fo.partial_ratio(s1, s2)


@given(ANY, ANY)
def test_alignment_against_all_windows(s1, s2):
    assert tuple(v.fuzz_partial_ratio_alignment(s1, s2)) == fo.partial_ratio_alignment(s1, s2)


@given(ANY, ANY)
def test_partial_ratio_is_its_alignment_score(s1, s2):
    # One score whichever path a pair takes, in either argument order.
    score = v.fuzz_partial_ratio(s1, s2)
    assert score == v.fuzz_partial_ratio_alignment(s1, s2).score
    assert score == v.fuzz_partial_ratio(s2, s1)


PEER_TEXT = st.one_of(st.text("abc ", max_size=10), st.text("abé日 ", max_size=10),
                      st.text("abcdefghij", max_size=40))


@given(PEER_TEXT, PEER_TEXT)
def test_partial_scores_against_peer(s1, s2):
    """Raw values of an independent implementation of the same definition."""
    peer = pytest.importorskip("rapidfuzz.fuzz")
    assert v.fuzz_partial_ratio(s1, s2) == pytest.approx(peer.partial_ratio(s1, s2), abs=1e-9)
    for name in ("partial_token_sort_ratio", "partial_token_set_ratio", "partial_token_ratio"):
        ours = getattr(v, f"fuzz_{name}")(s1, s2)
        assert ours == pytest.approx(getattr(peer, name)(s1, s2), abs=1e-9), name


@given(st.text("ab", min_size=1, max_size=6), st.text("abc", max_size=30))
def test_long_haystacks(s1, s2):
    # Many full windows: the pruning by element counts must not skip a winner.
    assert v.fuzz_partial_ratio(s1, s2) == fo.partial_ratio(s1, s2)
    assert tuple(v.fuzz_partial_ratio_alignment(s1, s2)) == fo.partial_ratio_alignment(s1, s2)


def _long_pair(rng, short, long, alphabet):
    needle = "".join(rng.choice(alphabet) for _ in range(short))
    hay = list("".join(rng.choice(alphabet) for _ in range(long)))
    start = rng.randrange(long - short + 1) if long >= short else 0
    for i, c in enumerate(needle[: max(0, long - start)]):
        if rng.random() < 0.7:
            hay[start + i] = c
    return needle, "".join(hay)


@pytest.mark.parametrize("short, long", [(63, 70), (64, 70), (64, 64), (65, 70), (65, 65), (70, 64),
                                         (130, 140)])
@pytest.mark.parametrize("alphabet", ["abcdefgh", "aé日本x"])
def test_needles_around_one_word(short, long, alphabet):
    # 64 elements is where the byte fast path ends and where the masks take
    # a second word.
    rng = random.Random(short * 1000 + long + len(alphabet))
    s1, s2 = _long_pair(rng, short, long, alphabet)
    assert v.fuzz_partial_ratio(s1, s2) == fo.partial_ratio(s1, s2)
    assert tuple(v.fuzz_partial_ratio_alignment(s1, s2)) == fo.partial_ratio_alignment(s1, s2)


def _alignment_by_windows(s1, s2):
    """fo.partial_ratio_alignment with each window's LCS from the scalar
    kernel, fast enough for long needles."""
    def search(short, long):
        return fo.window_search(short, long, lcs=v.lcs_seq_similarity)
    if len(s1) > len(s2):
        value, start, end = search(s2, s1)
        return (value, start, end, 0, len(s2))
    value, start, end = search(s1, s2)
    result = (value, 0, len(s1), start, end)
    if value != 100 and len(s1) == len(s2):
        other, start2, end2 = search(s2, s1)
        if other > value:
            result = (other, start2, end2, 0, len(s2))
    return result


@settings(max_examples=40, deadline=None)
@given(st.integers(65, 160), st.integers(0, 400), st.sampled_from(["ab", "abcd", "aé日"]),
       st.randoms(use_true_random=False), st.booleans())
def test_long_needles(short, extra, alphabet, rng, swap):
    # Past 64 elements every window of the longer sequence is scored at once.
    s1, s2 = _long_pair(rng, short, short + extra, alphabet)
    if swap:
        s1, s2 = s2, s1
    expected = _alignment_by_windows(s1, s2)
    assert tuple(v.fuzz_partial_ratio_alignment(s1, s2)) == expected
    assert v.fuzz_partial_ratio(s1, s2) == expected[0]


@settings(max_examples=40, deadline=None)
@given(st.integers(65, 192), st.integers(0, 300), st.integers(0, 300), st.floats(0.0, 0.2),
       st.randoms(use_true_random=False))
def test_long_needle_copy_among_foreign_text(short, before, after, typos, rng):
    # Text around the copy shares no element with the needle, so the LCS of
    # a stretch of text holding the copy equals the copy's own: bounds taken
    # from stretches of text are tight here, and any underestimate loses
    # the best window.  A shuffled needle in front has the highest element
    # counts, so the copy is not the first window scored.
    needle = "".join(rng.choice("abcd") for _ in range(short))
    copy = "".join(rng.choice("abcdx") if rng.random() < typos else c for c in needle)
    shuffled = rng.sample(needle, len(needle))
    text = ("".join(shuffled) + "".join(rng.choice("xyz") for _ in range(before)) + copy
            + "".join(rng.choice("xyz") for _ in range(after)))
    expected = _alignment_by_windows(needle, text)
    assert tuple(v.fuzz_partial_ratio_alignment(needle, text)) == expected


@pytest.mark.parametrize("short, long", [(65, 400), (300, 900), (70, 32_800), (193, 32_600)])
@pytest.mark.parametrize("alphabet", ["ab", "aé日"])
def test_long_needles_at_both_seaweed_widths(short, long, alphabet):
    # Needles up to 192 elements are bounded run by run of the longer
    # sequence; longer ones comb the windows, up to 32,766 elements together
    # in 16-bit lanes, beyond in 32-bit lanes.
    rng = random.Random(short + long)
    s1, s2 = _long_pair(rng, short, long, alphabet)
    assert tuple(v.fuzz_partial_ratio_alignment(s1, s2)) == _alignment_by_windows(s1, s2)


@settings(max_examples=30)
@given(st.text("abcd ", max_size=14), st.text("abcd ", max_size=20), st.floats(-5, 105))
def test_partial_ratio_bytes(s1, s2, cutoff):
    expected = 0.0 if not s1 or not s2 else v.fuzz_partial_ratio(s1, s2)
    assert fuzz_probes.choice_score("partial_ratio", s1, s2) == expected
    assert fuzz_probes.choice_score("partial_ratio", s1, s2, cutoff) == fo.with_cutoff(expected, cutoff)


def test_partial_ratio_bytes_of_empty_inputs():
    assert fuzz_probes.choice_score("partial_ratio", b"", b"") == 0.0
    assert v.fuzz_partial_ratio(b"", b"") == 100.0
