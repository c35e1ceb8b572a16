"""cdist against a nested loop over the public scorers; the batch functions
called from several Python threads at once."""

import gc
import inspect
import math
import sys
import threading

import pytest
from hypothesis import given
from hypothesis import strategies as st

import _vantomir as v

SCORERS = ["ratio", "qratio", "wratio", "partial_ratio", "token_sort_ratio",
           "partial_token_sort_ratio", "token_set_ratio", "partial_token_set_ratio",
           "token_ratio", "partial_token_ratio"]


def public(scorer):
    return getattr(v, "fuzz_" + scorer)


def readable(element):
    """False for an object no scorer reads; an exception the scorer's
    conversion raises (lone surrogates) propagates."""
    try:
        v.fuzz_ratio(element, "")
    except TypeError as error:
        if str(error) != "expected str, bytes, or sequence":
            raise
        return False
    return True


def nested_loop(queries, choices, scorer, cutoff=None, processor=None):
    """The matrix from the public scorers; an element no scorer can read
    scores 0.0, and one whose conversion raises fails the whole matrix (the
    queries are read before the choices)."""
    score = public(scorer)
    for element in [*queries, *choices]:
        readable(processor(element) if processor and element is not None else element)
    cells = []
    for q in queries:
        for c in choices:
            usable = readable(processor(q) if processor and q is not None else q) and \
                readable(processor(c) if processor and c is not None else c)
            cells.append(score(q, c, processor=processor, score_cutoff=cutoff) if usable else 0.0)
    return cells, len(queries), len(choices)


def test_signature_and_docstring():
    text = "(queries, choices, scorer_name, _scorer_obj, processor=None, score_cutoff=None)"
    assert v.cdist.__text_signature__ == text
    assert str(inspect.signature(v.cdist)) == text
    doc = v.cdist.__doc__
    assert doc.startswith("Compute a full N×M score matrix between two lists of strings. ")
    assert "row-major" in doc and "parallel over query rows" in doc
    assert doc.count(". ") == 2 and doc.endswith(".")


@pytest.mark.parametrize("args, kwargs, expected", [
    ((["abc", "xyz"], ["abc", "abd", "xbz"], "ratio", None), {},
     ([100.0, 200 / 3, 100 / 3, 0.0, 0.0, 200 / 3], 2, 3)),
    ((["abc", "xyz"], ["abc", "abd", "xbz"], "ratio", None), {"score_cutoff": 50},
     ([100.0, 200 / 3, 0.0, 0.0, 0.0, 200 / 3], 2, 3)),
    ((["cafe"], ["café"], "ratio", None), {}, ([75.0], 1, 1)),
    ((["a"], ["a"], "nope", None), {}, ([0.0], 1, 1)),
    ((["a"], ["a"], "nope", lambda *a: 100.0), {}, ([0.0], 1, 1)),
    (([""], [""], "ratio", None), {}, ([100.0], 1, 1)),
    (([""], [""], "qratio", None), {}, ([0.0], 1, 1)),
    (([], ["a", "b", "c"], "ratio", None), {}, ([], 0, 3)),
    ((["a", "b"], [], "ratio", None), {}, ([], 2, 0)),
    ((iter(["ab"]), (c for c in ["ab", "b"]), "fuzz_ratio", None), {}, ([100.0, 200 / 3], 1, 2)),
    (([None, "a"], ["a", float("nan"), "<NA>"], "ratio", None), {},
     ([0.0, 0.0, 0.0, 100.0, 0.0, 0.0], 2, 3)),
    (([5, ["a"]], ["a", 7.5], "ratio", None), {}, ([0.0, 0.0, 100.0, 0.0], 2, 2)),
    ((["new york"], ["york new"], "wratio", None), {"score_cutoff": 96}, ([0.0], 1, 1)),
    (({"k": 1}, ["k"], "ratio", None), {}, ([100.0], 1, 1)),
])
def test_examples(args, kwargs, expected):
    assert v.cdist(*args, **kwargs) == expected


TEXT = st.one_of(st.text("abc ", max_size=10), st.text("ab é日 ", max_size=8))
ELEMENT = st.one_of(TEXT, st.binary(max_size=6),
                    st.sampled_from([None, 5, "<NA>", b"a \xff", "\ud800b"]),
                    st.lists(st.sampled_from(["a", "b", 3]), max_size=4))


@given(scorer=st.sampled_from(SCORERS), queries=st.lists(ELEMENT, max_size=6),
       choices=st.lists(ELEMENT, max_size=8),
       cutoff=st.one_of(st.none(), st.floats(-5, 105), st.sampled_from([50.0, 96.0])))
def test_matrix_equals_the_public_scorers(scorer, queries, choices, cutoff):
    try:
        expected = nested_loop(queries, choices, scorer, cutoff)
    except UnicodeEncodeError:
        with pytest.raises(UnicodeEncodeError):
            v.cdist(queries, choices, scorer, None, score_cutoff=cutoff)
        return
    assert v.cdist(queries, choices, scorer, None, score_cutoff=cutoff) == expected


@given(scorer=st.sampled_from(SCORERS),
       queries=st.lists(st.text("abc é", max_size=8), min_size=1, max_size=5),
       choices=st.lists(st.text("abc é", max_size=8), min_size=1, max_size=5))
def test_processor_is_applied_to_every_element(scorer, queries, choices):
    def processor(s):
        return s.upper()[::-1]

    got = v.cdist(queries, choices, scorer, None, processor=processor)
    assert got == nested_loop(queries, choices, scorer, processor=processor)


@pytest.mark.parametrize("scorer", SCORERS)
def test_parallel_matrix_equals_rows_one_by_one(scorer):
    words = ["new york", "york new", "newark", "new", "yrok", "mets", "new york mets", "",
             "café", "b\xe9", "a b c", "ab", "abc", "new  york", b"ny", "nyc", "york", "kroy",
             "wen", "new-york"]
    queries = words + [w[::-1] for w in words]
    choices = [w * 2 for w in words] + words
    flat, n, m = v.cdist(queries, choices, scorer, None, score_cutoff=40)
    assert (n, m) == (40, 40)
    rows = [v.cdist([q], choices, scorer, None, score_cutoff=40)[0] for q in queries]
    assert flat == [cell for row in rows for cell in row]


@pytest.mark.parametrize("scorer", ["ratio", "qratio"])
def test_queries_of_every_length_against_choices_of_every_length(scorer):
    # Short byte queries are scored side by side in groups of one width
    # (up to 8, 16, 32 and 64 bytes); longer ones, and choices outside ASCII,
    # one pair at a time.
    text = "the quick brown fox jumps over the lazy dog " * 4
    queries = [text[k:k + n] for n, k in zip(range(0, 81), range(0, 81 * 7, 7))]
    queries += [text[:20].encode(), "é" + text[:10]]
    choices = [text[3 * n:3 * n + n] for n in range(0, 151, 5)] + ["fox é", b"\xff fox", ["f"]]
    for cutoff in (None, 60):
        flat, n, m = v.cdist(queries, choices, scorer, None, score_cutoff=cutoff)
        assert (flat, n, m) == nested_loop(queries, choices, scorer, cutoff)


def test_large_matrix_splits_rows_and_keeps_their_order():
    queries = ["abc", "abd"]
    choices = [f"ab{chr(97 + i % 26)}" for i in range(3000)]
    flat, n, m = v.cdist(queries, choices, "ratio", None)
    assert (n, m) == (2, 3000)
    assert flat == [v.fuzz_ratio(q, c) for q in queries for c in choices]
    assert all(type(x) is float for x in flat)


class Boom(Exception):
    pass


def test_processor_failure_propagates():
    def processor(s):
        if s == "bad":
            raise Boom
        return s

    with pytest.raises(Boom):
        v.cdist(["a", "bad"], ["a"], "ratio", None, processor=processor)
    with pytest.raises(Boom):
        v.cdist(["a"], ["a", "bad"], "ratio", None, processor=processor)


def test_processor_is_not_called_for_missing_values():
    seen = []

    def processor(s):
        seen.append(s)
        return None if s == "gone" else s

    got = v.cdist(["a", None, "gone"], ["a", math.nan], "ratio", None, processor=processor)
    assert got == ([100.0, 0.0, 0.0, 0.0, 0.0, 0.0], 3, 2)
    assert seen == ["a", "gone", "a"]


def raising_iterator():
    yield "a"
    raise Boom


@pytest.mark.parametrize("call, error, message", [
    (lambda: v.cdist(5, ["a"], "ratio", None), TypeError, "not iterable"),
    (lambda: v.cdist(["a"], 5, "ratio", None), TypeError, "not iterable"),
    (lambda: v.cdist(raising_iterator(), ["a"], "ratio", None), Boom, None),
    (lambda: v.cdist(["a"], raising_iterator(), "ratio", None), Boom, None),
    (lambda: v.cdist(["a"], ["a"], 1, None), TypeError, r"^argument 'scorer_name': "),
    (lambda: v.cdist(["a"], ["a"], "ratio", None, score_cutoff="x"), TypeError,
     r"^argument 'score_cutoff': "),
    (lambda: v.cdist(["a"], ["a"], "ratio"), TypeError, "missing 1 required positional"),
])
def test_errors(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_no_reference_is_leaked():
    # Objects of this test alone (a literal is shared with other code
    # constants of the same value, whose counts move with other tests).
    elements = [f"w{i}" for i in range(40)] + ["".join(("caf", "é")), bytes(bytearray(b"b")),
                                               ["a"], "".join(("\ud800", ""))]

    def exercise():
        v.cdist(elements[:-1], elements[:-1], "wratio", None)
        try:
            v.cdist(elements, elements, "wratio", None)
        except UnicodeEncodeError:
            pass
        v.cdist(elements[:3], elements[:-1], "ratio", None, processor=lambda s: s)
        try:
            v.cdist(elements, elements, "ratio", None, processor=lambda s: 1 / 0)
        except ZeroDivisionError:
            pass

    exercise()
    before = [sys.getrefcount(e) for e in elements]
    for _ in range(10):
        exercise()
    gc.collect()
    assert [sys.getrefcount(e) for e in elements] == before


# --- several Python threads at once ------------------------------------------------------


def run_threads(count, target):
    errors = []

    def guarded(k):
        try:
            target(k)
        except BaseException as error:  # noqa: BLE001 - reported below
            errors.append(error)

    threads = [threading.Thread(target=guarded, args=(k,)) for k in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert errors == []


def test_threads_calling_extract_and_cdist_agree_with_serial_calls():
    words = [f"{a}{b}{c}" for a in "abcdefg" for b in "aeiou" for c in "nrstl"] * 4
    words += ["café au lait", "naïve", ["a", "b"], b"bytes"]
    queries = ["ban", "cel", "fit", "café", "dol", "gus"]
    calls = [
        lambda q: v.extract(q, words, "wratio", None, limit=10),
        lambda q: v.extract_one(q, words, "token_set_ratio", None, score_cutoff=50),
        lambda q: v.extract_iter(q, words, "ratio", None, score_cutoff=60),
        lambda q: v.cdist([q, q[::-1]], words, "partial_ratio", None),
    ]
    expected = {(i, q): call(q) for i, call in enumerate(calls) for q in queries}
    results = {}

    def work(k):
        for round_ in range(3):
            for i, call in enumerate(calls):
                q = queries[(k + round_ + i) % len(queries)]
                results[(k, round_, i)] = ((i, q), call(q))

    run_threads(6, work)
    assert len(results) == 6 * 3 * len(calls)
    for key, got in results.values():
        assert got == expected[key]


def test_changing_the_list_while_it_is_scored_is_safe():
    # Another thread replaces the elements while extract scores the list
    # without the interpreter lock: the call scores what the list held when
    # it started, and nothing it reads is freed meanwhile.
    base = ["".join(chr(97 + (i * k) % 26) for k in range(1, 30)) for i in range(4000)]
    choices = list(base)
    stop = threading.Event()

    def mutate(_):
        i = 0
        while not stop.is_set():
            choices[i % len(choices)] = "".join(reversed(base[i % len(base)])) + str(i)
            i += 1

    def search(_):
        try:
            for _ in range(30):
                result = v.extract("abcdefghij", choices, "wratio", None, limit=3)
                assert len(result) == 3
                assert all(isinstance(r[0], str) for r in result)
                flat, n, m = v.cdist(["abc"], choices, "ratio", None)
                assert (n, m) == (1, len(base))
        finally:
            stop.set()

    run_threads(2, lambda k: (search if k == 0 else mutate)(k))
