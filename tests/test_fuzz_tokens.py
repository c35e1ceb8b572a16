"""The six token scorers, the query token cache and the cutoff-aware token
scoring behind WRatio and batch matching."""

import math

import pytest
from hypothesis import given
from hypothesis import strategies as st

import _vantomir as v
import fuzz_oracles as fo
import fuzz_probes

NAMES = list(fo.TOKEN_SCORERS)
SCORERS = {name: getattr(v, f"fuzz_{name}") for name in NAMES}

# Words over a small alphabet, separated by White_Space of several kinds;
# U+001F and U+200B are not White_Space and stay inside words.
WORD = st.text("abé", min_size=1, max_size=3)
SPACE = st.sampled_from([" ", "  ", "\t", "\u00a0", "\u3000", "\n", "\u2003"])
GLUE = st.sampled_from(["\x1f", "\u200b"])


@st.composite
def texts(draw, max_words=5):
    parts = [draw(st.one_of(SPACE, st.just("")))]
    for _ in range(draw(st.integers(0, max_words))):
        parts.append(draw(st.one_of(WORD, WORD.map(lambda w: w + draw(GLUE)))))
        parts.append(draw(SPACE))
    if draw(st.booleans()):
        parts.pop()
    return "".join(parts)


ASCII_TEXT = st.text("ab c", max_size=14)
ITEMS = st.lists(st.sampled_from(["a", "b", "c", 7, (1, 2)]), max_size=8)


@pytest.mark.parametrize(
    "name, s1, s2, expected",
    [
        ("token_sort_ratio", "fuzzy wuzzy was a bear", "wuzzy fuzzy was a bear", 100.0),
        ("token_sort_ratio", "a  b", " b a ", 100.0),
        ("token_set_ratio", "fuzzy was a bear", "fuzzy fuzzy was a bear", 100.0),
        ("partial_token_set_ratio", "new york mets", "new jersey", 100.0),
        ("partial_token_ratio", "new york mets", "new jersey", 100.0),
        ("token_sort_ratio", "Bear", "bear", 75.0),
        ("token_set_ratio", "Bear", "bear", 75.0),
        ("token_sort_ratio", "a\u00a0b", "b a", 100.0),
        ("token_sort_ratio", "a\u3000b", "b a", 100.0),
        ("token_sort_ratio", "a\x1fb", "b\x1fa", (1 - 4 / 6) * 100),  # U+001F joins, not separates
        ("partial_token_set_ratio", "ab", "AB", 0.0),
        # Sort keys of equal length compare both ways round, whatever the text.
        ("partial_token_sort_ratio", "aaa", "aéa", 80.0),
        ("partial_token_sort_ratio", "aéa", "aaa", 80.0),
        ("partial_token_sort_ratio", "aaa", "aba", 80.0),
        ("partial_token_sort_ratio", [1, 1, 1], [1, 2, 1], 80.0),
    ],
)
def test_examples(name, s1, s2, expected):
    assert SCORERS[name](s1, s2) == expected


NO_TOKENS = {
    "token_sort_ratio": 100.0, "token_set_ratio": 0.0, "token_ratio": 100.0,
    "partial_token_sort_ratio": 100.0, "partial_token_set_ratio": 0.0, "partial_token_ratio": 100.0,
}


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("s1, s2", [("", "   "), ("\u3000", "\t\n"), ([], []), ([], "")])
def test_inputs_without_tokens(name, s1, s2):
    assert SCORERS[name](s1, s2) == NO_TOKENS[name]


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("s1, s2", [("abc", "  "), (["a"], []), ("", ["x", "y"])])
def test_tokens_against_none(name, s1, s2):
    assert SCORERS[name](s1, s2) == 0.0
    assert SCORERS[name](s2, s1) == 0.0


@pytest.mark.parametrize(
    "name, s1, s2, expected",
    [
        # Item lists compare their items, not two empty texts.
        ("token_sort_ratio", ["a"], ["b"], 0.0),
        ("token_set_ratio", ["a"], ["b"], 0.0),
        ("token_sort_ratio", ["b", "a"], ["a", "b"], 100.0),
        ("token_set_ratio", ["a", "a", "b"], ["b", "a"], 100.0),
        ("token_sort_ratio", ["b", "a"], "ab", 100.0),  # text facing items: its characters
        ("token_sort_ratio", "b a", ["a", "b"], 80.0),  # ... spaces included
        ("token_sort_ratio", [1, 2, 3], [3, 2, 4], 100 * 4 / 6),
        ("partial_token_set_ratio", [1, 2], [2, 9], 100.0),
        ("partial_token_sort_ratio", [5, 1], [9, 1, 5, 7], 100.0),
    ],
)
def test_item_sequences_are_token_sequences(name, s1, s2, expected):
    assert SCORERS[name](s1, s2) == expected


@pytest.mark.parametrize("name", NAMES)
@given(texts(), texts())
def test_text_against_the_oracle(name, s1, s2):
    assert SCORERS[name](s1, s2) == fo.fuzz(name, s1, s2)


@pytest.mark.parametrize("name", NAMES)
@given(st.one_of(ITEMS, ASCII_TEXT), ITEMS)
def test_items_against_the_oracle(name, s1, s2):
    assert SCORERS[name](s1, s2) == fo.fuzz(name, s1, s2)
    assert SCORERS[name](s2, s1) == fo.fuzz(name, s2, s1)


@given(st.binary(max_size=10).map(lambda b: bytes(x % 6 + 0xFA if x % 3 == 0 else x % 3 + 0x60 for x in b)),
       texts())
def test_invalid_utf8_reads_as_replacement_characters(raw, text):
    decoded = raw.decode("utf-8", "replace")
    for name in NAMES:
        assert SCORERS[name](raw, text) == SCORERS[name](decoded, text)


@given(texts(), texts())
def test_token_ratio_is_the_larger_of_sort_and_set(s1, s2):
    no_tokens = not fo.words(s1) and not fo.words(s2)
    set_without_rule = 100.0 if no_tokens else v.fuzz_token_set_ratio(s1, s2)
    assert v.fuzz_token_ratio(s1, s2) == max(v.fuzz_token_sort_ratio(s1, s2), set_without_rule)


def test_sort_keys_order_by_bytes():
    # 'Z' < 'a' < 'é' < '日' in UTF-8 byte order; the sort key is "Z a é 日".
    assert v.fuzz_token_sort_ratio("日 é a Z", "Z a é 日") == 100.0
    assert v.fuzz_ratio(" ".join(sorted("日 é a Z".split())), "Z a é 日") == 100.0


# --- cutoff-aware scoring and the cache ----------------------------------------------------


@pytest.mark.parametrize("cache", [False, True])
@given(s1=st.one_of(texts(), ASCII_TEXT), s2=st.one_of(texts(), ASCII_TEXT),
       cutoff=st.floats(-5, 110))
def test_sort_and_set_with_cutoff(cache, s1, s2, cutoff):
    exact = fo.token_ratio(fo.Words, s1, s2)
    for c in (cutoff, exact):
        best = max(fuzz_probes.token_sort_and_set_cutoff(s1, s2, c, cache))
        if exact >= c:
            assert best == exact
        else:
            assert best < c


@pytest.mark.parametrize("cache", [False, True])
def test_sort_and_set_with_cutoff_examples(cache):
    assert fuzz_probes.token_sort_and_set_cutoff("new york", "york new", 0.0, cache) == (100.0, 100.0)
    assert fuzz_probes.token_sort_and_set_cutoff("", "   ", 0.0, cache) == (100.0, 100.0)
    # Sort keys of 65 bytes, or non-ASCII ones, leave the cached masks unused.
    long_query = "a" * 30 + " " + "b" * 34
    assert fuzz_probes.token_sort_and_set_cutoff(long_query, long_query + "c", 50.0, cache)[0] > 98
    assert fuzz_probes.token_sort_and_set_cutoff("é b", "b é", 50.0, cache) == (100.0, 100.0)


@pytest.mark.parametrize(
    "query, valid",
    [("b a", True), ("x" * 64, True), ("  " + "x" * 63 + " y", False), ("x" * 65, False),
     ("é", False), ("", False), ("   ", False)],
)
def test_cache_masks_are_built_for_short_ascii_keys(query, valid):
    assert fuzz_probes.cache_masks_valid(query) is valid


@pytest.mark.parametrize("cache", [False, True])
@given(s1=st.one_of(texts(), ASCII_TEXT), s2=st.one_of(texts(), ASCII_TEXT),
       cutoff=st.floats(0, 100))
def test_partial_token_ratio_sc(cache, s1, s2, cutoff):
    expected = fo.partial_token_ratio_sc(fo.Words, s1, s2)
    assert fuzz_probes.partial_token_ratio_sc(s1, s2, cutoff, cache) == expected


def test_partial_token_ratio_sc_examples():
    assert fuzz_probes.partial_token_ratio_sc("apple pie", "pie shop", 0.0) == 100.0
    assert fuzz_probes.partial_token_ratio_sc("", "   ", 0.0) == 0.0


CHOICE_SCORERS = {
    "token_sort": "token_sort_ratio",
    "token_set": "token_set_ratio",
    "partial_token_sort": "partial_token_sort_ratio",
    "partial_token": "partial_token_ratio",
}


@pytest.mark.parametrize("scorer", CHOICE_SCORERS)
@pytest.mark.parametrize("cache", [False, True])
@given(query=st.one_of(texts(), ASCII_TEXT), choice=st.one_of(texts(), ASCII_TEXT),
       cutoff=st.one_of(st.none(), st.floats(0, 101)))
def test_choice_scorers_match_the_public_ones(scorer, cache, query, choice, cutoff):
    expected = SCORERS[CHOICE_SCORERS[scorer]](query, choice, score_cutoff=cutoff)
    assert fuzz_probes.choice_score(scorer, query, choice, cutoff, cache) == expected


@pytest.mark.parametrize("cache", [False, True])
def test_token_set_ratio_bytes_keeps_the_no_token_rule(cache):
    assert fuzz_probes.choice_score("token_set", "", "  ", None, cache) == 0.0
    assert max(fuzz_probes.token_sort_and_set_cutoff("", "  ", 0.0, cache)) == 100.0


def test_nan_cutoff_prunes_nothing():
    assert fuzz_probes.token_sort_and_set_cutoff("a b", "b c", math.nan) == (
        fuzz_probes.token_sort_and_set_cutoff("a b", "b c", 0.0))
