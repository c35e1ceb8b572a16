"""BKTree: near-duplicate removal against a brute-force oracle, the tree's
contents, pickling, the borrow rule under re-entry, and bad input."""

import copy
import ctypes
import inspect
import pickle
import random
import subprocess
import sys

import pytest
from hypothesis import given
from hypothesis import strategies as st

import _vantomir
import vantomir
from _vantomir import BKTree
import probe_library
from measure_oracles import dedupe as dedupe_oracle
from measure_oracles import utf8_distance


def tree_of(texts):
    tree = BKTree()
    for text in texts:
        tree.insert(text)
    return tree


# --- dedupe against brute force ---------------------------------------------------

words = st.text(alphabet="abcé", max_size=6)


@given(st.lists(words, max_size=8), st.lists(words, max_size=25), st.integers(0, 3))
def test_dedupe_matches_brute_force(existing, items, threshold):
    tree = tree_of(existing)
    expected_kept, expected_present = dedupe_oracle(existing, items, threshold)
    assert tree.dedupe(items, threshold) == expected_kept
    values = tree.all_values()
    assert sorted(values) == sorted(expected_present)


@pytest.mark.parametrize("threshold", [0, 1, 2, 3])
def test_dedupe_random_word_lists(threshold):
    # Longer lists of short words over a small alphabet: deep trees with
    # many edges per node, where a wrong pruning rule shows.
    rng = random.Random(threshold)
    for _ in range(4):
        existing = ["".join(rng.choices("abcd", k=rng.randint(0, 7))) for _ in range(30)]
        items = ["".join(rng.choices("abcd", k=rng.randint(0, 7))) for _ in range(150)]
        tree = tree_of(existing)
        expected_kept, expected_present = dedupe_oracle(existing, items, threshold)
        assert tree.dedupe(items, threshold) == expected_kept
        assert sorted(tree.all_values()) == sorted(expected_present)


@pytest.mark.parametrize("threshold", [0, 1, 3])
def test_dedupe_long_texts(threshold):
    # Texts beyond the lengths kept inside a node (12 bytes) and beyond one
    # machine word of pattern (64 bytes), with near-copies of each other.
    from rapidfuzz.distance import Levenshtein

    def distance(x, y):  # over UTF-8 bytes, as the tree measures
        return Levenshtein.distance(x.encode(), y.encode())

    rng = random.Random(100 + threshold)
    bases = ["".join(rng.choices("abé", k=rng.randint(8, 90))) for _ in range(12)]
    texts = []
    for _ in range(120):
        text = list(rng.choice(bases))
        for _ in range(rng.randint(0, 3)):
            text.insert(rng.randint(0, len(text)), rng.choice("abz"))
        texts.append("".join(text))
    tree = tree_of(texts[:10])
    expected_kept, expected_present = dedupe_oracle(texts[:10], texts[10:], threshold, distance)
    assert tree.dedupe(texts[10:], threshold) == expected_kept
    assert sorted(tree.all_values()) == sorted(expected_present)


@pytest.mark.parametrize(
    "items, threshold, expected",
    [
        (["apple", "appel", "banana"], 1, ["apple", "appel", "banana"]),
        (["apple", "appel", "banana"], 2, ["apple", "banana"]),
        (["a", "a", "b"], 0, ["a", "b"]),
        (["é", "e"], 1, ["é", "e"]),  # distance over UTF-8 bytes: 2
        (["é", "e"], 2, ["é"]),
        ([], 5, []),
        (("x", "y", "xy"), 1, ["x"]),
        (range(0), 0, []),
        (["", "a", ""], 0, ["", "a"]),
        (["abc", "xyz"], 2**64 - 1, ["abc"]),
    ],
)
def test_dedupe_values(items, threshold, expected):
    assert BKTree().dedupe(items, threshold) == expected


def test_dedupe_counts_texts_already_present_and_keeps_its_own():
    tree = BKTree()
    tree.insert("hello")
    assert tree.dedupe(["hallo", "world"], 1) == ["world"]
    values = tree.all_values()
    assert values[0] == "hello"
    assert sorted(values) == ["hello", "world"]
    assert tree.dedupe(["word", "hello", "help"], 1) == ["help"]


def test_dedupe_returns_the_given_objects():
    class Word(str):
        pass

    word = Word("abc")
    kept = BKTree().dedupe([word], 0)
    assert kept[0] is word


def test_distance_is_over_utf8_bytes():
    assert utf8_distance("é", "e") == 2
    tree = tree_of(["é"])
    assert tree.dedupe(["e"], 1) == ["e"]
    tree = tree_of(["\U0001f600"])
    assert tree.dedupe(["\U0001f601"], 0) == ["\U0001f601"]
    assert tree.dedupe(["\U0001f602"], 1) == []


# --- contents -----------------------------------------------------------------------


@given(st.lists(words, max_size=30))
def test_all_values_holds_each_text_once_root_first(texts):
    tree = tree_of(texts)
    values = tree.all_values()
    assert sorted(values) == sorted(set(texts))
    if texts:
        assert values[0] == texts[0]
    assert tree.__getstate__() == values


def test_insert_keeps_one_copy():
    tree = BKTree()
    assert tree.insert("abc") is None
    tree.insert("abc")
    assert tree.all_values() == ["abc"]
    assert BKTree().all_values() == []


def test_setstate_replaces_the_contents():
    tree = tree_of(["old", "older"])
    assert tree.__setstate__(["new", "newer", "new"]) is None
    assert sorted(tree.all_values()) == ["new", "newer"]
    tree.__setstate__(iter([]))
    assert tree.all_values() == []


# --- pickling -------------------------------------------------------------------------


def test_class_identity():
    assert BKTree.__module__ == "_vantomir"
    assert BKTree.__qualname__ == BKTree.__name__ == "BKTree"
    assert vantomir.BKTree is BKTree
    assert BKTree.all_values.__doc__ == "Collect all values in the tree via DFS."
    assert BKTree.__reduce__.__doc__ == (
        "Pickle support: serialise as (cls, args, state) — pickle calls cls(), then "
        "__setstate__(state)."
    )
    tree = BKTree()
    assert str(inspect.signature(tree.dedupe)) == "(items, threshold)"
    assert str(inspect.signature(tree.insert)) == "(item)"
    assert str(inspect.signature(tree.__setstate__)) == "(state)"
    assert str(inspect.signature(tree.all_values)) == "()"
    assert str(inspect.signature(BKTree)) == "()"


def test_import_gives_no_warning():
    # A class created under a bare name warns that it has no module; with
    # warnings as errors that would fail the import.
    result = subprocess.run(
        [sys.executable, "-W", "error", "-c",
         "import _vantomir, pickle; t = _vantomir.BKTree(); t.insert('a');"
         "assert pickle.loads(pickle.dumps(t)).all_values() == ['a']"],
        capture_output=True, text=True, timeout=60,
    )
    assert result.returncode == 0, result.stderr


@given(st.lists(words, max_size=30), st.integers(0, pickle.HIGHEST_PROTOCOL))
def test_pickle_round_trip(texts, protocol):
    tree = tree_of(texts)
    again = pickle.loads(pickle.dumps(tree, protocol=protocol))
    assert type(again) is BKTree
    assert set(again.all_values()) == set(tree.all_values())
    assert len(again.all_values()) == len(tree.all_values())
    # The copy deduplicates as the original does.
    probe = ["abc", "ab", "é", "cab", "bbb"]
    assert again.dedupe(probe, 1) == tree.dedupe(probe, 1)


def test_reduce_and_copies():
    tree = tree_of(["abc", "abd", "x"])
    cls, args, state = tree.__reduce__()
    assert cls is BKTree and args == () and state == tree.all_values()
    assert pickle.loads(pickle.dumps(BKTree())).all_values() == []
    for duplicate in (copy.copy(tree), copy.deepcopy(tree)):
        assert duplicate is not tree
        assert sorted(duplicate.all_values()) == ["abc", "abd", "x"]
        duplicate.insert("new")
        assert "new" not in tree.all_values()


# --- re-entry --------------------------------------------------------------------------


class CallsBack:
    """A sequence that runs `action` when iterated, then yields `texts`."""

    def __init__(self, action, texts=("zzz",), on_next=False):
        self.action, self.texts, self.on_next = action, list(texts), on_next

    def __len__(self):
        return len(self.texts)

    def __getitem__(self, index):
        return self.texts[index]

    def __iter__(self):
        if not self.on_next:
            self.action()
        return self

    def __next__(self):
        if self.on_next:
            self.action()
        if not self.texts:
            raise StopIteration
        return self.texts.pop(0)


@pytest.mark.parametrize("on_next", [False, True])
@pytest.mark.parametrize(
    "inner",
    [
        lambda t: t.insert("x"),
        lambda t: t.dedupe(["x"], 0),
        lambda t: t.__setstate__([]),
        lambda t: t.all_values(),
        lambda t: t.__getstate__(),
        lambda t: t.__reduce__(),
        lambda t: pickle.dumps(t),
    ],
)
@pytest.mark.parametrize("outer", ["dedupe", "__setstate__"])
def test_reentry_from_a_consumed_iterable_raises(outer, inner, on_next):
    tree = tree_of(["abc"])
    iterable = CallsBack(lambda: inner(tree), on_next=on_next)
    with pytest.raises(RuntimeError, match="BKTree"):
        if outer == "dedupe":
            tree.dedupe(iterable, 1)
        else:
            tree.__setstate__(iterable)
    # The borrow ends with the call; a failed dedupe changed nothing.
    if outer == "dedupe":
        assert tree.all_values() == ["abc"]
    tree.insert("later")
    assert "later" in tree.all_values()


def test_other_trees_are_free_during_a_call():
    other = BKTree()
    tree = BKTree()
    assert tree.dedupe(CallsBack(lambda: other.insert("o"), texts=["a"]), 0) == ["a"]
    assert other.all_values() == ["o"]


# --- bad input ----------------------------------------------------------------------------


@pytest.mark.parametrize(
    "items, message",
    [
        ("abc", r"^argument 'items': expected a sequence of str, got str$"),
        (42, r"^argument 'items': expected a sequence of str, got int$"),
        ((w for w in ["a"]), r"^argument 'items': expected a sequence of str, got generator$"),
        ({"a"}, r"^argument 'items': expected a sequence of str, got set$"),
        ({"a": 1}, r"^argument 'items': expected a sequence of str, got dict$"),
        (None, r"^argument 'items': "),
        (["a", 1], r"^argument 'items': "),
        ([b"a"], r"^argument 'items': "),
        (b"ab", r"^argument 'items': "),
    ],
)
def test_dedupe_refuses_non_text(items, message):
    tree = tree_of(["q"])
    with pytest.raises(TypeError, match=message):
        tree.dedupe(items, 1)
    assert tree.all_values() == ["q"]  # nothing was added


def test_dedupe_error_midway_leaves_the_tree_unchanged():
    class Failing:
        def __len__(self):
            return 2

        def __getitem__(self, index):
            if index == 0:
                return "first"
            raise KeyError("boom")

    tree = BKTree()
    with pytest.raises(KeyError):
        tree.dedupe(Failing(), 0)
    with pytest.raises(TypeError):
        tree.dedupe(["first", 2], 0)
    assert tree.all_values() == []


@pytest.mark.parametrize(
    "threshold, error, message",
    [(-1, OverflowError, None), (2**64, OverflowError, None), ("1", TypeError, "threshold"),
     (1.0, TypeError, "threshold"), (None, TypeError, "threshold")],
)
def test_threshold_errors(threshold, error, message):
    with pytest.raises(error) as info:
        BKTree().dedupe(["a"], threshold)
    if message:
        assert str(info.value).startswith(f"argument '{message}': ")


@pytest.mark.parametrize("item", [None, 1, b"abc", ["a"]])
def test_insert_refuses_non_text(item):
    tree = BKTree()
    with pytest.raises(TypeError, match=r"^argument 'item': "):
        tree.insert(item)
    assert tree.all_values() == []


def test_setstate_errors():
    tree = tree_of(["kept"])
    with pytest.raises(TypeError) as info:
        tree.__setstate__(5)
    assert not str(info.value).startswith("argument")
    assert tree.all_values() == ["kept"]  # a failed restore changes nothing
    with pytest.raises(TypeError, match=r"^argument 'state': "):
        tree.__setstate__(["a", "b", 3, "c"])
    assert tree.all_values() == ["kept"]
    tree.__setstate__(iter(["a", "b"]))
    assert sorted(tree.all_values()) == ["a", "b"]


def test_surrogates_and_arguments():
    tree = BKTree()
    with pytest.raises(UnicodeEncodeError):
        tree.insert("\ud800")
    with pytest.raises(UnicodeEncodeError):
        tree.dedupe(["ok", "\udc00"], 0)
    assert tree.all_values() == []
    with pytest.raises(TypeError, match=r"^BKTree\(\) takes 0 positional arguments but 1 was given$"):
        BKTree([])
    with pytest.raises(TypeError, match="unexpected keyword argument 'x'"):
        BKTree(x=1)
    with pytest.raises(TypeError, match=r"missing 1 required positional argument: 'threshold'"):
        tree.dedupe(["a"])


# --- pruning ------------------------------------------------------------------------------


def test_search_prunes():
    # Through the test-only probe library: the number of distances a dedupe
    # computes.  With threshold 1 on real-looking words the triangle
    # inequality rules out most of the tree.
    lib = probe_library.load()
    probe = lib.vantomir_probe_bktree_dedupe
    probe.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_uint64,
                      ctypes.POINTER(ctypes.c_uint64), ctypes.POINTER(ctypes.c_uint64)]
    probe.restype = ctypes.c_int
    rng = random.Random(7)
    texts = ["".join(rng.choices("etaoinshrdlucmfw", k=rng.randint(4, 10))) for _ in range(3000)]
    data = "\n".join(texts).encode()
    kept, evaluations = ctypes.c_uint64(), ctypes.c_uint64()
    assert probe(data, len(data), 1, ctypes.byref(kept), ctypes.byref(evaluations)) == 0
    assert kept.value == len(BKTree().dedupe(texts, 1))
    all_pairs = len(texts) * (len(texts) - 1) // 2
    assert evaluations.value < all_pairs / 4


@given(st.lists(st.text("abé", max_size=5), max_size=25), st.text("abé", max_size=5),
       st.integers(0, 4))
def test_find_reports_every_text_within_the_distance(texts, query, max_distance):
    tree = BKTree()
    for text in texts:
        tree.insert(text)
    # Oracle: every distinct text by a plain scan, nearest first, then in
    # the order the texts were added.
    distinct = list(dict.fromkeys(texts))
    expected = sorted(((utf8_distance(query, t), t) for t in distinct),
                      key=lambda pair: (pair[0], distinct.index(pair[1])))
    assert tree.find(query, max_distance) == [p for p in expected if p[0] <= max_distance]


def test_find_arguments():
    tree = BKTree()
    assert tree.find("a", 3) == []
    for call, error in [(lambda: tree.find(1, 1), TypeError), (lambda: tree.find("a", -1), OverflowError)]:
        with pytest.raises(error):
            call()
