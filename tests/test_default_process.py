"""default_process: keep letters and numbers, lowercase, trim."""

import pytest
from hypothesis import given
from hypothesis import strategies as st

import _vantomir
import oracles
from _vantomir import default_process


class StrSub(str):
    pass


class BytesSub(bytes):
    pass


@pytest.mark.parametrize(
    "text, expected",
    [
        ("  Hello, World!  ", "hello  world"),
        ("ABC123xyz", "abc123xyz"),
        ("\tab\ncd\r\x00", "ab cd"),
        ("ÀÉÎ-õü", "àéî õü"),
        ("a\u00a0b", "a b"),
        ("a\u3000b\u2028c", "a b c"),
        ("½ Ⅻ", "½ ⅻ"),
        ("²³¹", "²³¹"),
        ("\u00aa\u00ba\u00b5", "\u00aa\u00ba\u00b5"),  # letters inside Latin-1
        ("\u0080\u00a9\u00ad\u00b7", ""),  # controls and symbols below U+00AA
        ("ΣΑΣ", "σας"),
        ("ΣΑΣ ΣΑΣ.", "σας σας"),
        ("ΟΔΟΣ.", "οδος"),
        ("İ", "i\u0307"),
        ("ẞ", "ß"),
        ("ǅ", "ǆ"),
        ("ÆØÅ", "æøå"),
        ("ПРИВЕТ, мир", "привет  мир"),
        ("日本語！", "日本語"),
        ("Hi 😀 there", "hi   there"),
        ("𝐀𝐁", "𝐀𝐁"),  # mathematical bold letters are letters without lowercase
        ("a\u0301", "a"),  # a combining mark that is not alphabetic becomes a space
        ("कि", "कि"),  # a vowel sign that is alphabetic is kept
        ("É" * 5000 + "!", "é" * 5000),
        ("Σ" * 3000 + "😀", "σ" * 2999 + "ς"),
        ("---", ""),
        ("", ""),
        ("   ", ""),
        (StrSub("AbC"), "abc"),
        (b"Caf\xe9", "café"),
        (b"  Hello, World!  ", "hello  world"),
        (b"\xc0\xc9\xce-\xf5\xfc", "àéî õü"),
        (b"\xa0x\xa9", "x"),
        (BytesSub(b"AB"), "ab"),
        (None, ""),
    ],
)
def test_cases(text, expected):
    result = default_process(text)
    assert result == expected
    assert type(result) is str


@pytest.mark.parametrize("processor", [None, str.upper, 42, lambda s: 1 / 0])
def test_processor_is_ignored(processor):
    assert default_process("Hello!", processor=processor) == "hello"
    assert default_process(None, processor=processor) == ""


@pytest.mark.parametrize(
    "value, type_name",
    [(1, "int"), (1.5, "float"), (float("nan"), "float"), (["a"], "list"),
     (bytearray(b"a"), "bytearray"), (object(), "object")],
)
def test_other_types_are_refused(value, type_name):
    with pytest.raises(TypeError) as info:
        default_process(value)
    assert type(info.value) is TypeError
    assert str(info.value) == f"'{type_name}' object cannot be converted to 'str'"
    assert info.value.__cause__ is None


@pytest.mark.parametrize(
    "text", ["\ud800", "ab\udfff", "é\ud800", "日\udc00", "😀\ud800", "<NA>\ud800"]
)
def test_lone_surrogates(text):
    with pytest.raises(UnicodeEncodeError, match="surrogates not allowed"):
        default_process(text)


def test_missing_markers_other_than_none_are_plain_text():
    assert default_process("<NA>") == "na"
    assert default_process("NaN") == "nan"


# Scripts whose letters are exactly the letter categories, so the reference
# can use the interpreter's own character data.
SAFE_TEXT = st.text(
    st.one_of(
        st.characters(min_codepoint=0, max_codepoint=0xFF),
        st.characters(min_codepoint=0x370, max_codepoint=0x3FF),
        st.characters(min_codepoint=0x400, max_codepoint=0x482),
        st.characters(min_codepoint=0x48A, max_codepoint=0x4FF),
        st.sampled_from(" \t\n.,!-_0123456789ΣσςİIi"),
    ),
    max_size=80,
)


@given(SAFE_TEXT)
def test_against_reference(text):
    assert default_process(text) == oracles.default_process(text)


@given(st.text(st.characters(max_codepoint=0x7F), max_size=200))
def test_ascii_against_reference(text):
    assert default_process(text) == oracles.default_process(text)


@given(st.binary(max_size=100))
def test_bytes_are_latin1(data):
    assert default_process(data) == default_process(data.decode("latin-1"))
    assert default_process(data) == oracles.default_process(data)


def test_usable_as_processor():
    assert _vantomir.indel_normalized_similarity(
        "New York!", "new-york", processor=default_process) == 1.0
