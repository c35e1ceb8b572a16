"""Soundex: codes of known names, the encoding rules against an oracle
written from them, the four comparisons and the text-only arguments."""

import inspect

import pytest
from hypothesis import given
from hypothesis import strategies as st

import _vantomir
from measure_oracles import soundex

COMPARISONS = ("soundex_distance", "soundex_similarity", "soundex_normalized_similarity",
               "soundex_normalized_distance")


@pytest.mark.parametrize(
    "name, code",
    [
        ("Robert", "R163"), ("Rupert", "R163"), ("Rubin", "R150"),
        ("Ashcraft", "A261"),  # H does not separate S and C
        ("Ashcroft", "A261"),
        ("Tymczak", "T522"),  # the vowel A lets the 2 repeat
        ("Pfister", "P236"),  # F has the P's digit
        ("Lee", "L000"), ("Washington", "W252"), ("Jackson", "J250"), ("Lloyd", "L300"),
        ("Gutierrez", "G362"), ("Honeyman", "H555"), ("Euler", "E460"), ("Ellery", "E460"),
        ("Gauss", "G200"), ("Ghosh", "G200"), ("Hilbert", "H416"), ("Heilbronn", "H416"),
        ("Knuth", "K530"), ("Kant", "K530"), ("Ladd", "L300"), ("Lukasiewicz", "L222"),
        ("Lissajous", "L222"), ("Schwarzenegger", "S625"),
        ("Bowwwwb", "B100"),  # W between equal digits: written once
        ("Bab", "B100"), ("Bob", "B100"), ("Byb", "B100"),  # vowels and Y separate
        ("Bhb", "B000"), ("Sgh", "S000"),
        ("robert", "R163"), ("ROBERT", "R163"),
        ("", "0000"), ("123", "0000"), ("ééé", "0000"), ("  o'hara", "O600"),
        ("éRobert", "R163"), ("Ro-bé-rt", "R163"), ("R\u00f6bert", "R163"),
        ("Rob3ert", "R163"), ("Aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaabcdlmnr", "A123"),
        ("ß\U0001f600x", "X000"),
    ],
)
def test_codes(name, code):
    assert _vantomir.soundex_encode(name) == code
    assert soundex(name) == code


@given(st.text(alphabet="abcdhwyAEHWklmnrstxZ é-1\U0001f600", max_size=20))
def test_encoding_rules(text):
    assert _vantomir.soundex_encode(text) == soundex(text)


@given(st.text(max_size=12), st.text(max_size=12))
def test_comparisons_count_agreeing_positions(s1, s2):
    same = sum(x == y for x, y in zip(soundex(s1), soundex(s2)))
    assert _vantomir.soundex_similarity(s1, s2) == same
    assert _vantomir.soundex_distance(s1, s2) == 4 - same
    assert _vantomir.soundex_normalized_similarity(s1, s2) == same * 0.25
    assert _vantomir.soundex_normalized_distance(s1, s2) == 1.0 - same * 0.25


@pytest.mark.parametrize(
    "s1, s2, distance", [("Robert", "Rupert", 0), ("Robert", "Rubin", 2), ("", "Lee", 1), ("", "Robert", 4),
                         ("Ashcraft", "Tymczak", 4), ("", "", 0)],
)
def test_comparison_values(s1, s2, distance):
    assert _vantomir.soundex_distance(s1, s2) == distance
    assert _vantomir.soundex_similarity(s1, s2) == 4 - distance
    assert _vantomir.soundex_normalized_similarity(s1, s2) == (4 - distance) / 4
    assert _vantomir.soundex_normalized_distance(s1, s2) == distance / 4
    assert type(_vantomir.soundex_distance(s1, s2)) is int
    assert type(_vantomir.soundex_normalized_distance(s1, s2)) is float


@pytest.mark.parametrize(
    "name, signature",
    [("soundex_encode", "(s)")] + [(name, "(s1, s2)") for name in COMPARISONS],
)
def test_text_signature_and_keywords(name, signature):
    fn = getattr(_vantomir, name)
    assert fn.__text_signature__ == signature
    assert str(inspect.signature(fn)) == signature
    if name == "soundex_encode":
        assert fn(s="Robert") == "R163"
    else:
        assert fn(s2="Rubin", s1="Robert") == fn("Robert", "Rubin")


class Name(str):
    pass


@pytest.mark.parametrize(
    "call, param",
    [
        (lambda: _vantomir.soundex_encode(None), "s"),
        (lambda: _vantomir.soundex_encode(b"Robert"), "s"),
        (lambda: _vantomir.soundex_encode(["R"]), "s"),
        (lambda: _vantomir.soundex_distance("a", 1), "s2"),
        (lambda: _vantomir.soundex_similarity(None, "a"), "s1"),
        (lambda: _vantomir.soundex_normalized_similarity("a", b"a"), "s2"),
        (lambda: _vantomir.soundex_normalized_distance(1.5, "a"), "s1"),
    ],
)
def test_non_text_arguments_raise(call, param):
    with pytest.raises(TypeError, match=rf"^argument '{param}': "):
        call()


def test_text_subclasses_and_surrogates():
    assert _vantomir.soundex_encode(Name("Robert")) == "R163"
    assert type(_vantomir.soundex_encode(Name("Robert"))) is str
    with pytest.raises(UnicodeEncodeError):
        _vantomir.soundex_encode("Rob\ud800ert")
    with pytest.raises(UnicodeEncodeError):
        _vantomir.soundex_distance("Robert", "\udfff")
