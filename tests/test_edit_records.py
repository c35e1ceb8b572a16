"""Editop, Editops, Opcode, Opcodes, MatchingBlock: construction and item
recognition, attributes, indexing, equality, hashing, reprs, pickling and the
conversions between the forms."""

import collections
import copy
import inspect
import os
import pickle
import re
import subprocess
import sys

import pytest
from hypothesis import given
from hypothesis import strategies as st

import _vantomir
import script_oracles as oracle
import vantomir
from _vantomir import Editop, Editops, MatchingBlock, Opcode, Opcodes

CLASSES = [Editop, Editops, Opcode, Opcodes, MatchingBlock]


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class Fields:
    """Any object with the three fields of an Editop."""

    def __init__(self, tag, src_pos, dest_pos):
        self.tag, self.src_pos, self.dest_pos = tag, src_pos, dest_pos


Pair = collections.namedtuple("Pair", "tag src dest")


@pytest.mark.parametrize(
    "cls, signature",
    [
        (Editop, "(tag, src_pos, dest_pos)"),
        (Opcode, "(tag='equal', src_start=0, src_end=0, dest_start=0, dest_end=0)"),
        (MatchingBlock, "(a, b, size)"),
        (Editops, "(ops, src_len, dest_len)"),
        (Opcodes, "(ops, src_len, dest_len)"),
    ],
)
def test_class_identity(cls, signature):
    assert cls.__module__ == "vantomir"
    assert getattr(vantomir, cls.__name__) is cls
    assert str(inspect.signature(cls)) == signature
    assert cls.__doc__ is None or not cls.__doc__.strip()


# --- construction ------------------------------------------------------------------


@pytest.mark.parametrize(
    "make, fields",
    [
        (lambda: Editop("delete", 1, 2), ("delete", 1, 2)),
        (lambda: Editop(dest_pos=Index(2), tag="x", src_pos=True), ("x", 1, 2)),
        (lambda: Opcode(), ("equal", 0, 0, 0, 0)),
        (lambda: Opcode("replace", 1, dest_end=4), ("replace", 1, 0, 0, 4)),
        (lambda: Opcode("ρ", 2**64 - 1, 0, 0, 0), ("ρ", 2**64 - 1, 0, 0, 0)),
        (lambda: MatchingBlock(7, 3, 1), (7, 3, 1)),
    ],
)
def test_record_construction(make, fields):
    record = make()
    names = inspect.signature(type(record)).parameters
    assert tuple(getattr(record, name) for name in names) == fields


@pytest.mark.parametrize(
    "make, error, message",
    [
        (lambda: Editop(1, 2, 3), TypeError, "^argument 'tag': 'int' object cannot be converted to 'str'$"),
        (lambda: Editop("a", 1.0, 3), TypeError, "^argument 'src_pos': 'float' object cannot be interpreted"),
        (lambda: Editop("a", 1, -1), OverflowError, None),
        (lambda: Editop("a", 1), TypeError, "missing 1 required positional argument: 'dest_pos'"),
        (lambda: Opcode(None), TypeError, "^argument 'tag': "),
        (lambda: MatchingBlock(0, 0, 2**64), OverflowError, None),
        (lambda: Editops([], -1, 0), OverflowError, None),
        (lambda: Editops(5, 0, 0), TypeError, "not iterable"),
        (lambda: Opcodes(None, 0, 0), TypeError, "not iterable"),
        (lambda: Editops([], "1", 0), TypeError, "^argument 'src_len': "),
        (lambda: Opcodes([], 0), TypeError, "missing 1 required positional argument: 'dest_len'"),
    ],
)
def test_construction_errors(make, error, message):
    with pytest.raises(error, match=message):
        make()


def test_editops_item_recognition():
    e = Editops([("delete", 0, 0), ("replace", 2, 4, 2, 4)], 4, 4)
    assert e.as_list() == [("delete", 0, 0), ("replace", 2, 2), ("replace", 3, 3)]
    items = [
        Editop("insert", 0, 0),
        Pair("delete", 1, 1),  # a tuple subclass
        ("replace", Index(5), 6),
        Opcode("insert", 3, 3, 4, 6),
        ("delete", 6, 8, 7, 7, "extra", None),  # an opcode item; extras ignored
        ("equal", 0, 5, 0, 5),
    ]
    assert Editops(items, 9, 9).as_list() == [
        ("insert", 0, 0), ("delete", 1, 1), ("replace", 5, 6),
        ("insert", 3, 4), ("insert", 3, 5), ("delete", 6, 7), ("delete", 7, 7),
    ]
    assert Editops(iter([("insert", 0, 0)]), 0, 1).as_list() == [("insert", 0, 0)]


@pytest.mark.parametrize(
    "ops, lengths, expected",
    [
        ([], (0, 0), []),
        ([], (3, 2), [("equal", 0, 3, 0, 2)]),
        ([("replace", 1, 2, 1, 2)], (3, 3),
         [("equal", 0, 1, 0, 1), ("replace", 1, 2, 1, 2), ("equal", 2, 3, 2, 3)]),
        # editop items alone go through editops_to_opcodes
        ([("delete", 1, 1)], (3, 2),
         [("equal", 0, 1, 0, 1), ("delete", 1, 2, 1, 1), ("equal", 2, 3, 1, 2)]),
        # with an opcode item present, editop items are dropped
        ([("delete", 0, 0), ("insert", 1, 1, 1, 2)], (2, 3),
         [("equal", 0, 1, 0, 1), ("insert", 1, 1, 1, 2), ("equal", 1, 2, 2, 3)]),
        ([Editop("insert", 0, 0)], (0, 1), [("insert", 0, 0, 0, 1)]),
    ],
)
def test_opcodes_item_recognition(ops, lengths, expected):
    assert Opcodes(ops, *lengths).as_list() == expected


# An item of neither kind would leave a script that describes something
# else ("replace" of four items read as nothing at all: "identical").
@pytest.mark.parametrize("cls", [Editops, Opcodes])
@pytest.mark.parametrize(
    "bad",
    [
        ["insert", 1, 1],  # a list
        42,
        None,
        "abcde",
        ("delete", 1, 1, 0),  # four items
        ("replace", 0, 1, 0),
        (1, 2, 3),  # no str first
        ("replace", -1, 0),  # does not convert
        ("equal", 0, "5", 0, 5),
    ],
)
def test_items_of_neither_kind_raise_naming_the_item(cls, bad):
    with pytest.raises(TypeError, match=r"^item 1 of ops is neither an editop .* nor an opcode .*: ") as info:
        cls([("delete", 0, 0), bad, ("insert", 1, 1)], 3, 3)
    assert str(info.value).endswith(repr(bad))


# Items of either kind must name a change and lie within the two lengths
# (3 and 3 here); a foreign tag or a position past the end describes no
# alignment of the pair.
@pytest.mark.parametrize("cls", [Editops, Opcodes])
@pytest.mark.parametrize(
    "bad, problem",
    [
        (("swap", 0, 0), "an editop's tag is 'replace', 'insert' or 'delete'"),
        (("equal", 0, 0), "an editop's tag is"),
        (Editop("x", 0, 0), "an editop's tag is"),
        (("merge", 0, 1, 0, 1), "an opcode's tag is 'equal', 'replace', 'insert' or 'delete'"),
        (("delete", 3, 0), "lies outside src_len=3, dest_len=3"),
        (("replace", 0, 3), "lies outside"),
        (("insert", 4, 0), "lies outside"),
        (("insert", 0, 5, 0, 1), "lies outside"),
        (("delete", 0, 1, 4, 4), "lies outside"),
        (("replace", 2, 1, 0, 1), "a range ends before it starts"),
        (Opcode("insert", 0, 0, 2, 1), "a range ends before it starts"),
    ],
)
def test_items_that_describe_no_alignment_raise_naming_the_item(cls, bad, problem):
    with pytest.raises(ValueError, match=rf"^item 1 of ops, {re.escape(repr(bad))}: {re.escape(problem)}"):
        cls([("delete", 0, 0), bad, ("insert", 1, 1)], 3, 3)


@pytest.mark.parametrize("ops, editops", [
    # at the ends of the two sequences
    ([("delete", 2, 3)], 1),
    ([("insert", 3, 2)], 1),
    ([("equal", 0, 3, 0, 3)], 0),
    ([("insert", 3, 3, 0, 3)], 3),
])
def test_operations_at_the_ends_are_accepted(ops, editops):
    assert len(Editops(ops, 3, 3)) == editops
    assert Opcodes(ops, 3, 3).as_editops() == Editops(ops, 3, 3)


def test_iteration_errors_propagate():
    def failing():
        yield ("insert", 0, 0)
        raise KeyError("from the iterator")

    for cls in (Editops, Opcodes):
        with pytest.raises(KeyError, match="from the iterator"):
            cls(failing(), 1, 1)


# --- attributes --------------------------------------------------------------------


@pytest.mark.parametrize(
    "record, name, value",
    [
        (Editop("a", 1, 2), "tag", "zz"),
        (Editop("a", 1, 2), "dest_pos", Index(9)),
        (Opcode(), "src_end", 2**64 - 1),
        (MatchingBlock(1, 2, 3), "size", 0),
        (Editops([], 1, 2), "src_len", 5),
        (Opcodes([], 1, 2), "dest_len", 5),
    ],
)
def test_attributes_are_writable(record, name, value):
    setattr(record, name, value)
    assert getattr(record, name) == (value if not isinstance(value, Index) else value.value)


@pytest.mark.parametrize(
    "record, name, value, error, message",
    [
        (Editop("a", 1, 2), "tag", b"x", TypeError, "^argument 'tag': 'bytes' object"),
        (Opcode(), "dest_start", -1, OverflowError, None),
        (MatchingBlock(1, 2, 3), "a", "1", TypeError, "^argument 'a': "),
        (Editops([("insert", 0, 0)], 0, 1), "dest_len", 1.5, TypeError, "^argument 'dest_len': "),
        # a length that no longer holds an operation: the pickle could not be read back
        (Editops([("insert", 0, 0), ("delete", 2, 1)], 3, 1), "src_len", 2, ValueError,
         r"^src_len=2 leaves operation 1 outside src_len=2, dest_len=1$"),
        (Editops([("insert", 0, 0)], 0, 1), "dest_len", 0, ValueError, "^dest_len=0 leaves operation 0"),
        (Opcodes([("insert", 0, 0, 0, 2)], 0, 2), "dest_len", 1, ValueError,
         r"^dest_len=1 leaves operation 0 outside src_len=0, dest_len=1$"),
    ],
)
def test_failed_assignment_keeps_the_value(record, name, value, error, message):
    before = repr(record)
    with pytest.raises(error, match=message):
        setattr(record, name, value)
    assert repr(record) == before


@pytest.mark.parametrize("record, name, value", [
    (Editops([("delete", 2, 1)], 5, 1), "src_len", 3),   # the least that still holds the delete
    (Editops([("insert", 3, 0)], 3, 1), "dest_len", 7),
    (Opcodes([("delete", 0, 2, 0, 0)], 4, 0), "src_len", 2),
])
def test_a_changed_length_that_holds_every_operation_pickles_back(record, name, value):
    setattr(record, name, value)
    assert getattr(pickle.loads(pickle.dumps(record)), name) == value


@pytest.mark.parametrize(
    "record, name",
    [(Editop("a", 1, 2), "tag"), (Opcode(), "src_start"), (MatchingBlock(1, 2, 3), "b"),
     (Editops([], 0, 0), "src_len"), (Opcodes([], 0, 0), "dest_len")],
)
def test_attributes_cannot_be_deleted(record, name):
    with pytest.raises(AttributeError, match="^can't delete attribute$"):
        delattr(record, name)


def test_lists_do_not_expose_their_operations():
    for record in (Editops([], 0, 0), Opcodes([], 0, 0)):
        with pytest.raises(AttributeError):
            record.ops  # noqa: B018


# --- indexing, slicing, deletion, iteration ------------------------------------------

OPS5 = [("delete", 0, 0), ("insert", 2, 1), ("replace", 3, 3), ("delete", 5, 5), ("insert", 7, 6)]


@pytest.mark.parametrize(
    "record, index, expected",
    [
        (Editop("a", 1, 2), 0, "a"), (Editop("a", 1, 2), -1, 2), (Editop("a", 1, 2), Index(1), 1),
        (Opcode("r", 1, 2, 3, 4), 4, 4), (Opcode("r", 1, 2, 3, 4), -5, "r"),
    ],
)
def test_record_indexing(record, index, expected):
    assert record[index] == expected


@pytest.mark.parametrize(
    "record, index, error, message",
    [
        (Editop("a", 1, 2), 3, IndexError, "^index out of range$"),
        (Editop("a", 1, 2), -4, IndexError, "^index out of range$"),
        (Opcode(), 5, IndexError, "^index out of range$"),
        (Editop("a", 1, 2), "0", TypeError, "^argument 'idx': "),
        (Opcode(), slice(0, 1), TypeError, "^argument 'idx': "),
    ],
)
def test_record_indexing_errors(record, index, error, message):
    with pytest.raises(error, match=message):
        record[index]


def test_record_iteration():
    assert list(Editop("a", 1, 2)) == ["a", 1, 2]
    tag, s0, s1, d0, d1 = Opcode("b", 1, 2, 3, 4)
    assert (tag, s0, s1, d0, d1) == ("b", 1, 2, 3, 4)
    # A block unpacks as difflib's Match does.
    a, b, size = MatchingBlock(1, 2, 3)
    assert (a, b, size) == (1, 2, 3)
    assert MatchingBlock(1, 2, 3)[-1] == 3
    with pytest.raises(IndexError):
        MatchingBlock(1, 2, 3)[3]


@pytest.mark.parametrize("index", [0, 2, 4, -1, -5, True, Index(3)])
def test_list_integer_indexing(index):
    e = Editops(OPS5, 8, 7)
    o = e.as_opcodes()
    assert e[index] == Editop(*OPS5[int(index) if not isinstance(index, Index) else index.value])
    position = int(index) if not isinstance(index, Index) else index.value
    assert o[index] == Opcode(*o.as_list()[position])


@pytest.mark.parametrize(
    "key", [slice(None), slice(None, None, 2), slice(1, 4), slice(-2, None), slice(3, 1), slice(10, 20),
            slice(None, None, 3), slice(Index(1), None)],
)
def test_editops_slicing(key):
    e = Editops(OPS5, 8, 7)
    part = e[key]
    assert part == Editops(OPS5[key], 8, 7)
    assert (part.src_len, part.dest_len) == (8, 7)


@pytest.mark.parametrize(
    "record, key, error, message",
    [
        (Editops(OPS5, 8, 7), 5, IndexError, "^index out of range$"),
        (Editops(OPS5, 8, 7), -6, IndexError, "^index out of range$"),
        (Editops(OPS5, 8, 7), 2**100, IndexError, None),
        (Editops(OPS5, 8, 7), slice(None, None, -1), ValueError,
         "^step sizes below 0 lead to an invalid order of editops$"),
        (Editops(OPS5, 8, 7), slice(None, None, 0), ValueError, "^slice step cannot be zero$"),
        (Editops(OPS5, 8, 7), "1", TypeError, "^invalid index type$"),
        (Editops(OPS5, 8, 7), 1.0, TypeError, "^invalid index type$"),
        (Opcodes(OPS5, 8, 7), slice(0, 1), TypeError, "^invalid key$"),
        (Opcodes(OPS5, 8, 7), "1", TypeError, "^invalid key$"),
        (Opcodes(OPS5, 8, 7), 99, IndexError, "^index out of range$"),
        (Opcodes([], 0, 0), 0, IndexError, "^index out of range$"),
    ],
)
def test_list_indexing_errors(record, key, error, message):
    with pytest.raises(error, match=message):
        record[key]


@pytest.mark.parametrize(
    "key", [0, -1, 4, slice(0, 2), slice(None, None, 2), slice(1, None, 2), slice(-2, None),
            slice(3, 1), slice(10, 20), slice(None, None, -1), slice(3, 0, -2), slice(None, None, -3),
            slice(None, 2, -1)],
)
def test_editops_deletion_matches_list_deletion(key):
    e = Editops(OPS5, 8, 7)
    expected = list(OPS5)
    del expected[key]
    del e[key]
    assert e.as_list() == expected
    assert (e.src_len, e.dest_len) == (8, 7)


@pytest.mark.parametrize(
    "key, error, message",
    [
        (5, IndexError, "^index out of range$"),
        (-6, IndexError, "^index out of range$"),
        (slice(None, None, 0), ValueError, "^slice step cannot be zero$"),
        ("1", TypeError, "^unsupported key type$"),
        (None, TypeError, "^unsupported key type$"),
    ],
)
def test_failed_deletion_leaves_the_list(key, error, message):
    e = Editops(OPS5, 8, 7)
    with pytest.raises(error, match=message):
        del e[key]
    assert e.as_list() == OPS5


def test_item_assignment_is_refused():
    e = Editops(OPS5, 8, 7)
    with pytest.raises(NotImplementedError, match="^can't set item$"):
        e[0] = Editop("insert", 0, 0)
    o = e.as_opcodes()
    with pytest.raises(TypeError):
        o[0] = Opcode()
    with pytest.raises(TypeError):
        del o[0]
    assert e.as_list() == OPS5


def test_an_index_that_shrinks_the_list_while_converting():
    e = Editops(OPS5, 8, 7)

    class Shrinking:
        def __index__(self):
            del e[:]
            return 2

    with pytest.raises(IndexError):
        e[Shrinking()]
    e = Editops(OPS5, 8, 7)
    with pytest.raises(IndexError):
        del e[Shrinking()]
    assert len(e) == 0


def test_list_iteration_hands_out_new_objects():
    e = Editops(OPS5, 8, 7)
    items = list(e)
    assert items == [Editop(*op) for op in OPS5] and len(e) == 5
    items[0].tag = "insert"
    assert e[0] == ("delete", 0, 0)
    e[1].src_pos = 99
    assert e[1] == ("insert", 2, 1)
    o = e.as_opcodes()
    assert [tuple(x) for x in o] == o.as_list()
    assert not Editops([], 0, 0) and not Opcodes([], 0, 0)


# --- equality and hashing --------------------------------------------------------------


@pytest.mark.parametrize(
    "a, b, equal",
    [
        (Editop("delete", 1, 2), ("delete", 1, 2), True),
        (Editop("delete", 1, 2), ["delete", 1, 2], True),
        (Editop("delete", 1, 2), Fields("delete", 1, 2), True),
        (Editop("delete", 1, 2), Fields("delete", Index(1), True + 1), True),
        (Editop("delete", 1, 2), Editop("delete", 1, 2), True),
        (("delete", 1, 2), Editop("delete", 1, 2), True),
        (Editop("delete", 1, 2), ("delete", 1), False),
        (Editop("delete", 1, 2), ("delete", 1, 2, 3), False),
        (Editop("delete", 1, 2), ("insert", 1, 2), False),
        (Editop("delete", 1, 2), (b"delete", 1, 2), False),
        (Editop("delete", 1, 2), ("delete", -1, 2), False),
        (Editop("delete", 1, 2), Fields("delete", 1.0, 2), False),
        (Editop("delete", 1, 2), object(), False),
        (Editop("delete", 1, 2), None, False),
        (Opcode(), ("equal", 0, 0, 0, 0), True),
        (Opcode(), ["equal", 0, 0, 0, 0], True),
        (Opcode("x", 1, 2, 3, 4), Opcode("x", 1, 2, 3, 4), True),
        (Opcode(), ("equal", 0, 0, 0, 0, 0), False),
        (Opcode(), ("equal", 0, 0, 0, "0"), False),
        (Opcode(), Fields("equal", 0, 0), False),
        (MatchingBlock(1, 2, 3), MatchingBlock(1, 2, 3), True),
        (MatchingBlock(1, 2, 3), (1, 2, 3), False),
        (Editops([("delete", 0, 0)], 1, 0), [("delete", 0, 0)], False),
        (Editops([("delete", 0, 0)], 1, 0), Editops([("delete", 0, 0)], 1, 0), True),
        (Editops([("delete", 0, 0)], 1, 0), Editops([("delete", 0, 0)], 1, 1), False),
        (Editops([("delete", 0, 0)], 1, 1), Editops([("replace", 0, 0)], 1, 1), False),
        (Opcodes([], 1, 1), Opcodes([], 1, 1), True),
        (Opcodes([], 1, 1), Opcodes([], 1, 2), False),
        (Opcodes([], 1, 1), [("equal", 0, 1, 0, 1)], False),
    ],
)
def test_equality(a, b, equal):
    assert (a == b) is equal
    assert (a != b) is (not equal)


def test_list_classes_leave_foreign_comparisons_to_the_interpreter():
    for x in (MatchingBlock(1, 2, 3), Editops([], 0, 0), Opcodes([], 0, 0)):
        assert x.__eq__((1, 2, 3)) is NotImplemented
    for x in (Editop("a", 1, 2), Opcode(), MatchingBlock(1, 2, 3), Editops([], 0, 0)):
        assert x.__lt__(x) is NotImplemented
        with pytest.raises(TypeError):
            x < x  # noqa: B015


def test_equality_trial_errors_other_than_conversion_propagate():
    class Stop(BaseException):
        pass

    class Interrupting:
        @property
        def tag(self):
            raise Stop

    with pytest.raises(Stop):
        Editop("a", 1, 2) == Interrupting()  # noqa: B015


# Published SipHash-2-4 vectors (key 00..0f, message 00..n-1) check the
# reference implementation's rounds; SipHash-1-3 then comes from the same code.
@pytest.mark.parametrize(
    "length, expected", [(0, 0x726FDB47DD0E0E31), (15, 0xA129CA6149BE45E5)]
)
def test_reference_siphash_against_published_vectors(length, expected):
    key = bytes(range(16))
    k0, k1 = int.from_bytes(key[:8], "little"), int.from_bytes(key[8:], "little")
    assert oracle.siphash(bytes(range(length)), k0, k1, c=2, d=4) == expected


def test_reference_siphash13_against_the_interpreter():
    # CPython hashes bytes with SipHash-1-3; PYTHONHASHSEED=0 makes its key zero.
    messages = [b"", b"a", bytes(range(7)), bytes(range(8)), bytes(range(9)), bytes(range(64)),
                "delete".encode() + b"\xff" + bytes(16)]
    code = "import sys; print(sys.hash_info.algorithm); " + "; ".join(
        f"print(hash({m!r}))" for m in messages)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True,
                         env={**os.environ, "PYTHONHASHSEED": "0"}).stdout.split()
    if out[0] != "siphash13":
        pytest.skip(f"interpreter hashes with {out[0]}")
    for message, text in zip(messages, out[1:]):
        expected = oracle.siphash(message, 0, 0, c=1, d=3)
        expected = expected - (1 << 64) if expected >= 1 << 63 else expected
        assert int(text) == (0 if not message else -2 if expected == -1 else expected)


@pytest.mark.parametrize(
    "record, fields",
    [
        (Editop("delete", 1, 2), ("delete", 1, 2)),
        (Editop("", 0, 0), ("", 0, 0)),
        (Editop("ünïcode ✓", 2**64 - 1, 7), ("ünïcode ✓", 2**64 - 1, 7)),
        (Opcode(), ("equal", 0, 0, 0, 0)),
        (Opcode("replace", 3, 4, 2**63, 1), ("replace", 3, 4, 2**63, 1)),
    ],
)
def test_hash_is_siphash13_of_the_fields(record, fields):
    assert hash(record) == oracle.record_hash(*fields)
    assert hash(copy.copy(record)) == hash(record)


def test_hash_is_the_same_in_every_process():
    code = "import _vantomir; print(hash(_vantomir.Editop('delete', 1, 2)), hash(_vantomir.Opcode()))"
    runs = [
        subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True,
                       env={**os.environ, "PYTHONHASHSEED": seed}).stdout
        for seed in ("1", "2")
    ]
    assert runs[0] == runs[1] == f"{hash(Editop('delete', 1, 2))} {hash(Opcode())}\n"


@pytest.mark.parametrize("record", [MatchingBlock(1, 2, 3), Editops([], 0, 0), Opcodes([], 0, 0)])
def test_unhashable(record):
    with pytest.raises(TypeError):
        hash(record)


# --- repr, pickling, copies ----------------------------------------------------------------


@pytest.mark.parametrize(
    "record, text",
    [
        (Editop("delete", 1, 2), "Editop(tag='delete', src_pos=1, dest_pos=2)"),
        (Opcode(), "Opcode(tag='equal', src_start=0, src_end=0, dest_start=0, dest_end=0)"),
        (MatchingBlock(1, 2, 3), "MatchingBlock(a=1, b=2, size=3)"),
        (Editops([("delete", 0, 0), ("insert", 1, 0)], 1, 1),
         "Editops([Editop(tag='delete', src_pos=0, dest_pos=0), Editop(tag='insert', src_pos=1, "
         "dest_pos=0)], src_len=1, dest_len=1)"),
        (Editops([], 0, 0), "Editops([], src_len=0, dest_len=0)"),
        (Opcodes([], 2, 3), "Opcodes([Opcode(tag='equal', src_start=0, src_end=2, dest_start=0, "
                            "dest_end=3)], src_len=2, dest_len=3)"),
        (Editop("it's", 0, 0), "Editop(tag='it's', src_pos=0, dest_pos=0)"),
    ],
)
def test_repr(record, text):
    assert repr(record) == text


SCRIPT_LISTS = [
    _vantomir.levenshtein_editops("qabxcd", "abycdf"),
    _vantomir.levenshtein_opcodes("qabxcd", "abycdf"),
    _vantomir.indel_opcodes("abc", "xyz"),
    _vantomir.hamming_opcodes("abcd", "ab"),
    _vantomir.levenshtein_opcodes("", ""),
    _vantomir.levenshtein_opcodes("abc", "abc"),
]


@pytest.mark.parametrize(
    "record",
    [Editop("delete", 1, 2), Opcode("replace", 1, 2, 3, 4), MatchingBlock(1, 2, 3),
     Editops([("delete", 2, 4), ("insert", 0, 1)], 3, 4), *SCRIPT_LISTS],
)
def test_pickle_and_copy_round_trip(record):
    data = pickle.dumps(record)
    assert b"vantomir" in data and b"_vantomir" not in data
    for again in (pickle.loads(data), copy.copy(record), copy.deepcopy(record)):
        assert type(again) is type(record) and again == record and again is not record
    assert type(record).__reduce__(record)[0] is type(record)


def test_copy_method_is_independent():
    e = Editops(OPS5, 8, 7)
    c = e.copy()
    del c[0]
    c.src_len = 99
    assert e.as_list() == OPS5 and e.src_len == 8
    o = e.as_opcodes()
    assert o.copy() == o and o.copy() is not o


# --- conversions ------------------------------------------------------------------------


@pytest.mark.parametrize(
    "ops, lengths, expected",
    [
        ([("delete", 1, 1)], (3, 2),
         [("equal", 0, 1, 0, 1), ("delete", 1, 2, 1, 1), ("equal", 2, 3, 1, 2)]),
        ([("replace", 0, 0), ("replace", 1, 1)], (2, 2), [("replace", 0, 2, 0, 2)]),
        ([("insert", 0, 0), ("delete", 0, 1)], (1, 1), [("insert", 0, 0, 0, 1), ("delete", 0, 1, 1, 1)]),
        ([], (0, 0), []),
        ([], (0, 2), [("equal", 0, 0, 0, 2)]),
    ],
)
def test_editops_to_opcodes(ops, lengths, expected):
    assert Editops(ops, *lengths).as_opcodes().as_list() == expected


@pytest.mark.parametrize(
    "opcode, expected",
    [
        (("replace", 2, 4, 5, 9), [("replace", 2, 5), ("replace", 3, 6)]),
        (("delete", 1, 3, 4, 4), [("delete", 1, 4), ("delete", 2, 4)]),
        (("insert", 7, 7, 1, 3), [("insert", 7, 1), ("insert", 7, 2)]),
        (("equal", 0, 3, 0, 3), []),
        (("insert", 5, 5, 2, 2), []),
    ],
)
def test_opcode_expansion(opcode, expected):
    assert Opcodes([opcode], 10, 10).as_editops().as_list() == expected
    assert Editops([opcode], 10, 10).as_list() == expected


@pytest.mark.parametrize(
    "ops, lengths, expected",
    [
        ([("replace", 2, 3, 2, 3)], (5, 5),
         [("equal", 0, 2, 0, 2), ("replace", 2, 3, 2, 3), ("equal", 3, 5, 3, 5)]),
        ([("delete", 0, 1, 0, 0), ("delete", 1, 2, 0, 0)], (2, 0), [("delete", 0, 2, 0, 0)]),
        # merging goes by tag alone, touching or not
        ([("delete", 0, 2, 0, 0), ("delete", 1, 3, 0, 0)], (3, 0), [("delete", 0, 3, 0, 0)]),
        ([("insert", 0, 0, 0, 1), ("insert", 2, 2, 3, 4)], (2, 4),
         [("insert", 0, 0, 0, 1), ("equal", 0, 2, 1, 3), ("insert", 2, 2, 3, 4)]),
        # a gap after an equal stretch extends it
        ([("equal", 0, 1, 0, 1), ("delete", 2, 3, 2, 2)], (3, 2),
         [("equal", 0, 2, 0, 2), ("delete", 2, 3, 2, 2)]),
        # a side behind the cursor wraps around: the other side decides
        ([("delete", 0, 4, 0, 0), ("insert", 2, 2, 1, 2)], (4, 2),
         [("delete", 0, 4, 0, 0), ("equal", 4, 5, 0, 1), ("insert", 2, 2, 1, 2)]),
    ],
)
def test_opcode_normalisation(ops, lengths, expected):
    assert Opcodes(ops, *lengths).as_list() == expected


def test_complete_opcode_lists_come_back_unchanged():
    for o in SCRIPT_LISTS[1:]:
        assert Opcodes(o.as_list(), o.src_len, o.dest_len) == o
        assert Opcodes(list(o), o.src_len, o.dest_len) == o


@pytest.mark.parametrize(
    "make, expected",
    [
        (lambda: Editops([("insert", 0, 0)], 1, 2), [(0, 1, 1), (1, 2, 0)]),
        (lambda: Editops([], 0, 0), [(0, 0, 0)]),
        (lambda: Editops([], 3, 2), [(0, 0, 2), (3, 2, 0)]),
        # an insertion after an equal stretch passes that stretch on both sides
        (lambda: Editops([("insert", 1, 1)], 2, 3), [(0, 0, 1), (1, 2, 1), (2, 3, 0)]),
        (lambda: Editops([("delete", 2, 2)], 3, 2), [(0, 0, 2), (3, 2, 0)]),
        (lambda: _vantomir.levenshtein_opcodes("qabxcd", "abycdf"), [(1, 0, 2), (4, 3, 2), (6, 6, 0)]),
        (lambda: _vantomir.levenshtein_editops("qabxcd", "abycdf"), [(1, 0, 2), (4, 3, 2), (6, 6, 0)]),
        # equal stretches of length 0 give no block
        (lambda: Opcodes([("delete", 0, 1, 0, 0), ("equal", 1, 1, 0, 0), ("insert", 1, 1, 0, 1)], 1, 1),
         [(1, 1, 0)]),
        (lambda: Opcodes([("equal", 0, 3, 0, 5)], 3, 5), [(0, 0, 3), (3, 5, 0)]),
    ],
)
def test_matching_blocks(make, expected):
    blocks = make().as_matching_blocks()
    assert all(type(b) is MatchingBlock for b in blocks)
    assert [(b.a, b.b, b.size) for b in blocks] == expected


def test_inverse():
    e = Editops([("insert", 0, 1), ("delete", 2, 3), ("replace", 4, 5)], 8, 9)
    assert e.inverse() == Editops([("delete", 1, 0), ("insert", 3, 2), ("replace", 5, 4)], 9, 8)
    o = Opcodes([("insert", 1, 1, 1, 3), ("delete", 2, 4, 5, 5)], 6, 5)
    assert o.as_list() == [("equal", 0, 1, 0, 1), ("insert", 1, 1, 1, 3), ("equal", 1, 2, 3, 4),
                           ("delete", 2, 4, 5, 5)]
    inverted = o.inverse()
    assert inverted.as_list() == [("equal", 0, 1, 0, 1), ("delete", 1, 3, 1, 1), ("equal", 3, 4, 1, 2),
                                  ("insert", 5, 5, 2, 4)]
    assert (inverted.src_len, inverted.dest_len) == (5, 6)
    for x in (e, o, *SCRIPT_LISTS):
        assert x.inverse().inverse() == x


@pytest.mark.parametrize(
    "ops, removed, expected",
    [
        (OPS5, OPS5, []),
        (OPS5, [("insert", 9, 9)], OPS5),
        (OPS5, [("insert", 7, 6), ("delete", 0, 0)], OPS5[1:4]),
        ([("insert", 1, 1), ("delete", 1, 1), ("insert", 1, 1), ("insert", 1, 1)],
         [("insert", 1, 1), ("insert", 1, 1), ("insert", 1, 1)], [("delete", 1, 1)]),
        ([("insert", 1, 1), ("delete", 1, 1), ("insert", 1, 1)], [("insert", 1, 1)],
         [("delete", 1, 1), ("insert", 1, 1)]),
    ],
)
def test_remove_subsequence(ops, removed, expected):
    e = Editops(ops, 8, 7)
    result = e.remove_subsequence(Editops(removed, 10, 10))
    assert result == Editops(expected, 8, 7)
    assert e.as_list() == ops


@pytest.mark.parametrize("other", [[("delete", 0, 0)], None, Opcodes([], 0, 0)])
def test_remove_subsequence_takes_only_editops(other):
    with pytest.raises(TypeError, match="^argument 'other': "):
        Editops(OPS5, 8, 7).remove_subsequence(other)
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'other'"):
        Editops(OPS5, 8, 7).remove_subsequence()


@pytest.mark.parametrize(
    "convert, message",
    [
        # a repeated deletion at one place and a step backwards make no progress
        (lambda: Editops([("delete", 1, 1), ("delete", 1, 1)], 3, 3).as_opcodes(), "operation 1"),
        (lambda: Editops([("insert", 2, 2), ("replace", 1, 2)], 3, 3).as_opcodes(), "operation 1"),
        (lambda: Opcodes([("insert", 0, 0), ("insert", 0, 0)], 1, 1), "operation 1"),
    ],
)
def test_malformed_lists_are_refused(convert, message):
    with pytest.raises(ValueError, match=message):
        convert()


def test_absurd_ranges_raise_memory_error():
    with pytest.raises(MemoryError):
        Editops([("replace", 0, 2**62, 0, 0)], 2**62, 0)
    with pytest.raises(MemoryError):
        Opcodes([("insert", 0, 0, 0, 2**44)], 0, 2**44).as_editops()


# --- conversions of arbitrary lists against the reference ------------------------------------

POS = st.integers(0, 6)


def _within(draw, high):
    return draw(st.integers(0, high))


@st.composite
def editop_lists(draw, src_len=None, dest_len=None, max_size=8):
    """Editops that lie within their lengths, in any order."""
    src_len = draw(POS) if src_len is None else src_len
    dest_len = draw(POS) if dest_len is None else dest_len
    ops = []
    for tag in draw(st.lists(st.sampled_from(["replace", "insert", "delete"]), max_size=max_size)):
        src_high, dest_high = src_len - (tag != "insert"), dest_len - (tag != "delete")
        if src_high >= 0 and dest_high >= 0:
            ops.append((tag, _within(draw, src_high), _within(draw, dest_high)))
    return ops, src_len, dest_len


@st.composite
def opcode_lists(draw, max_size=6):
    """Opcodes whose ranges lie within their lengths, in any order."""
    src_len, dest_len = draw(POS), draw(POS)
    ops = []
    for tag in draw(st.lists(st.sampled_from(["equal", "replace", "insert", "delete"]),
                             max_size=max_size)):
        src = sorted((_within(draw, src_len), _within(draw, src_len)))
        dest = sorted((_within(draw, dest_len), _within(draw, dest_len)))
        ops.append((tag, *src, *dest))
    return ops, src_len, dest_len


@given(editop_lists())
def test_editops_conversions_of_any_list(script):
    ops, src_len, dest_len = script
    e = Editops(ops, src_len, dest_len)
    assert e.as_list() == ops
    try:
        expected = oracle.editops_to_opcodes(ops, src_len, dest_len)
    except oracle.NoProgress:
        with pytest.raises(ValueError, match="out of order"):
            e.as_opcodes()
    else:
        assert e.as_opcodes().as_list() == expected
    assert [tuple(b) for b in map(lambda b: (b.a, b.b, b.size), e.as_matching_blocks())] == \
        oracle.editops_matching_blocks(ops, src_len, dest_len)
    assert e.inverse().as_list() == [
        ({"insert": "delete", "delete": "insert"}.get(t, t), d, s) for t, s, d in ops]


@given(opcode_lists())
def test_opcodes_conversions_of_any_list(script):
    ops, src_len, dest_len = script
    if ops:
        o = Opcodes(ops, src_len, dest_len)
        assert o.as_list() == oracle.normalize_opcodes(ops, src_len, dest_len)
        blocks = [(b.a, b.b, b.size) for b in o.as_matching_blocks()]
        assert blocks == oracle.opcodes_matching_blocks(o.as_list(), src_len, dest_len)
    assert Editops(ops, src_len, dest_len).as_list() == oracle.expand_opcodes(ops)


@given(editop_lists(3, 4), editop_lists(3, 4))
def test_remove_subsequence_of_any_lists(script, removed_script):
    ops, removed = script[0], removed_script[0]
    expected = list(ops)
    for op in removed:
        if op in expected:
            expected.remove(op)
    assert Editops(ops, 3, 4).remove_subsequence(Editops(removed, 3, 4)) == Editops(expected, 3, 4)
