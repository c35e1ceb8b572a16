"""Arbitrary Python values for the entry-point fuzzers.

The values cover what the argument conversions must survive: every plain
kind, huge and negative integers, non-finite floats, text with lone
surrogates, containers nested a few levels, and objects whose protocol
methods raise or lie (iterators that fail midway, hashes and comparisons
that raise, `__index__` and `__float__` that raise or return the wrong
kind).
"""

import math


class FuzzError(Exception):
    """Raised on purpose by the hostile objects below."""


# What a call may raise for input it refuses.  Anything else (SystemError
# above all) is a fault; the fuzzers let it propagate.
EXPECTED = (
    TypeError,
    ValueError,
    IndexError,
    KeyError,
    OverflowError,
    RuntimeError,
    MemoryError,
    NotImplementedError,
    AttributeError,
    FuzzError,
)


def call(function, *args, **kwargs):
    """The call's result, or None when it raised an expected exception."""
    try:
        return function(*args, **kwargs)
    except SystemError:
        raise
    except EXPECTED:
        return None


class RaisingIterator:
    """Yields some items, then raises."""

    def __init__(self, items):
        self.items = list(items)

    def __iter__(self):
        return self

    def __next__(self):
        if not self.items:
            raise FuzzError("iteration failed")
        return self.items.pop(0)


class BadHash:
    def __hash__(self):
        raise FuzzError("hash failed")

    def __eq__(self, other):
        raise FuzzError("eq failed")


class BadIndex:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        if isinstance(self.value, int):
            return self.value
        raise FuzzError("index failed")

    def __float__(self):
        if isinstance(self.value, float):
            return self.value
        return "not a float"


class LyingLength(list):
    """A list whose length is not what it holds."""

    def __len__(self):
        return 10**6


class StrSubclass(str):
    pass


class TupleSubclass(tuple):
    pass


class Attributes:
    """Looks like an Editop to an attribute lookup."""

    def __init__(self, tag, src_pos, dest_pos):
        self.tag = tag
        self.src_pos = src_pos
        self.dest_pos = dest_pos


INTS = [0, 1, 2, 3, -1, -2, 63, 64, 65, 255, 256, 2**31, 2**32 - 1, 2**32, 2**63 - 1,
        2**63, 2**64 - 1, 2**64, -(2**63), -(2**63) - 1, 2**100, -(2**100), 10**30]
FLOATS = [0.0, -0.0, 0.5, 1.0, 50.0, 100.0, 100.5, -1.0, 1e308, -1e308, 5e-324,
          math.inf, -math.inf, math.nan]
TAGS = ["equal", "replace", "insert", "delete", "", "Equal", "x"]


def text(fdp, limit=12):
    """Text that may hold any code point, lone surrogates included."""
    kind = fdp.ConsumeIntInRange(0, 3)
    n = fdp.ConsumeIntInRange(0, limit)
    if kind == 0:
        return fdp.ConsumeUnicode(n)
    if kind == 1:
        return fdp.ConsumeUnicodeNoSurrogates(n)
    if kind == 2:
        return "".join(chr(fdp.ConsumeIntInRange(0, 0x10FFFF)) for _ in range(n))
    return fdp.ConsumeBytes(n).decode("latin-1")


def integer(fdp):
    if fdp.ConsumeBool():
        return fdp.PickValueInList(INTS)
    return fdp.ConsumeIntInRange(-3, 40)


def value(fdp, depth=0):
    """Any value, containers nested up to three levels."""
    choice = fdp.ConsumeIntInRange(0, 24 if depth < 3 else 14)
    if choice == 0:
        return None
    if choice == 1:
        return fdp.ConsumeBool()
    if choice in (2, 3):
        return integer(fdp)
    if choice == 4:
        return fdp.PickValueInList(FLOATS) if fdp.ConsumeBool() else fdp.ConsumeFloat()
    if choice in (5, 6, 7):
        return text(fdp)
    if choice == 8:
        return fdp.ConsumeBytes(fdp.ConsumeIntInRange(0, 12))
    if choice == 9:
        return bytearray(fdp.ConsumeBytes(fdp.ConsumeIntInRange(0, 8)))
    if choice == 10:
        return BadHash()
    if choice == 11:
        return BadIndex(fdp.PickValueInList([1, -1, 2**64, 0.5, "x"]))
    if choice == 12:
        return StrSubclass(text(fdp))
    if choice == 13:
        return "<NA>" if fdp.ConsumeBool() else math.nan
    if choice == 14:
        return fdp.PickValueInList(TAGS)
    n = fdp.ConsumeIntInRange(0, 5)
    items = [value(fdp, depth + 1) for _ in range(n)]
    if choice in (15, 16):
        return items
    if choice in (17, 18):
        return tuple(items)
    if choice == 19:
        return RaisingIterator(items)
    if choice == 20:
        return iter(items)
    if choice == 21:
        keys = [text(fdp, 4) for _ in range(n)]
        return dict(zip(keys, items))
    if choice == 22:
        return LyingLength(items)
    if choice == 23:
        return TupleSubclass(items)
    return frozenset(x for x in items if isinstance(x, (str, int, bytes)))
