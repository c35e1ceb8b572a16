"""Entry-point fuzzing of the record classes: constructors on arbitrary
items (malformed lists included), attribute writes, indexing, slicing and
deletion, conversions between the forms, equality, hashing and pickling.

Besides "no crash, no SystemError", a few results are checked against
plain Python: slicing and deletion against a list of the same operations,
pickling as a round trip, and the hash of Editop and Opcode against the
interpreter's own SipHash-1-3 over the same bytes (run with
PYTHONHASHSEED=0, which zeroes the interpreter's key)."""

import operator
import os
import pickle
import sys

import atheris

with atheris.instrument_imports():
    import values

import _vantomir

CLASSES = ["Editop", "Editops", "Opcode", "Opcodes", "MatchingBlock", "ScoreAlignment"]
ZERO_KEY = os.environ.get("PYTHONHASHSEED") == "0"


def item(fdp):
    """An operation item, well formed or not."""
    kind = fdp.ConsumeIntInRange(0, 6)
    tag = fdp.PickValueInList(values.TAGS) if fdp.ConsumeBool() else values.value(fdp)
    if kind == 0:
        return (tag, values.integer(fdp), values.integer(fdp))
    if kind == 1:
        return tuple([tag] + [values.integer(fdp) for _ in range(fdp.ConsumeIntInRange(4, 6))])
    if kind == 2:
        return values.call(_vantomir.Editop, tag, values.integer(fdp), values.integer(fdp))
    if kind == 3:
        return values.call(_vantomir.Opcode, tag, *[values.integer(fdp) for _ in range(4)])
    if kind == 4:
        return values.TupleSubclass((tag, values.integer(fdp), values.integer(fdp)))
    if kind == 5:
        return [tag, values.integer(fdp), values.integer(fdp)]
    return values.value(fdp)


def small_item(fdp):
    """A well-formed operation with small positions (cheap to expand)."""
    tag = fdp.PickValueInList(values.TAGS)
    if fdp.ConsumeBool():
        return (tag, fdp.ConsumeIntInRange(0, 20), fdp.ConsumeIntInRange(0, 20))
    return (tag,) + tuple(fdp.ConsumeIntInRange(0, 20) for _ in range(4))


def items(fdp):
    n = fdp.ConsumeIntInRange(0, 12)
    chosen = [item(fdp) if fdp.ConsumeIntInRange(0, 3) == 0 else small_item(fdp) for _ in range(n)]
    shape = fdp.ConsumeIntInRange(0, 3)
    if shape == 0:
        return values.RaisingIterator(chosen)
    if shape == 1:
        return tuple(chosen)
    return chosen


def a_slice(fdp):
    pick = lambda: None if fdp.ConsumeBool() else values.integer(fdp)
    return slice(pick(), pick(), pick())


def expected_hash(fields):
    """SipHash-1-3 with a zero key as the interpreter computes it for bytes."""
    tag, *numbers = fields
    try:
        data = tag.encode("utf-8") + b"\xff"
    except UnicodeEncodeError:
        return None
    for n in numbers:
        data += n.to_bytes(8, "little")
    return hash(data)


def check_record(record):
    values.call(repr, record)
    values.call(str, record)
    copy = values.call(pickle.loads, pickle.dumps(record)) if values.call(record.__reduce__) else None
    # Unpickling calls the constructor, which normalises a hand-made list
    # of opcodes; every other record comes back equal.
    if copy is not None and not isinstance(record, _vantomir.Opcodes):
        assert copy == record, (record, copy)
    if isinstance(record, (_vantomir.Editop, _vantomir.Opcode)):
        fields = list(record)
        h = hash(record)
        if ZERO_KEY:
            expected = expected_hash(fields)
            if expected is not None:
                assert h == expected, (record, h, expected)


def check_list(fdp, ops):
    as_list = ops.as_list()
    assert len(ops) == len(as_list)
    for _ in range(fdp.ConsumeIntInRange(0, 4)):
        action = fdp.ConsumeIntInRange(0, 9)
        if action == 0:
            k = values.integer(fdp)
            got = values.call(ops.__getitem__, k)
            if -len(as_list) <= k < len(as_list):
                assert got is not None and tuple(got) == as_list[k]
        elif action == 1 and isinstance(ops, _vantomir.Editops):
            s = a_slice(fdp)
            got = values.call(ops.__getitem__, s)
            if got is not None:
                assert got.as_list() == as_list[s], (s, got, as_list)
                assert (got.src_len, got.dest_len) == (ops.src_len, ops.dest_len)
        elif action == 2 and isinstance(ops, _vantomir.Editops):
            key = a_slice(fdp) if fdp.ConsumeBool() else values.integer(fdp)
            before = list(as_list)
            if values.call(ops.__delitem__, key) is None and ops.as_list() != before:
                # Deleted: the same as deleting from a plain list.
                del before[key]
                assert ops.as_list() == before, (key, ops, before)
            as_list = ops.as_list()
        elif action == 3:
            values.call(ops.__getitem__, values.value(fdp))
        elif action == 4:
            values.call(setattr, ops, fdp.PickValueInList(["src_len", "dest_len"]), values.value(fdp))
        elif action == 5:
            converted = values.call(ops.as_opcodes if isinstance(ops, _vantomir.Editops) else ops.as_editops)
            if converted is not None:
                check_record(converted)
        elif action == 6:
            blocks = ops.as_matching_blocks()
            assert blocks[-1].a == ops.src_len and blocks[-1].b == ops.dest_len and blocks[-1].size == 0
        elif action == 7:
            assert ops.inverse().inverse() == ops
        elif action == 8 and isinstance(ops, _vantomir.Editops):
            other = values.call(_vantomir.Editops, items(fdp), 0, 0)
            values.call(ops.remove_subsequence, other if other is not None and fdp.ConsumeBool() else values.value(fdp))
        else:
            values.call(ops.__eq__, values.value(fdp))
            assert ops.copy() == ops
    check_record(ops)


def TestOneInput(data):
    fdp = atheris.FuzzedDataProvider(data)
    name = fdp.PickValueInList(CLASSES)
    cls = getattr(_vantomir, name)
    if name in ("Editops", "Opcodes"):
        args = [items(fdp), values.integer(fdp), values.integer(fdp)]
        if fdp.ConsumeBool():
            args = [fdp.ConsumeIntInRange(0, 30) if isinstance(a, int) else a for a in args]
    else:
        args = [item(fdp) if fdp.ConsumeIntInRange(0, 5) == 0 else values.value(fdp)
                for _ in range(fdp.ConsumeIntInRange(0, 6))]
        if fdp.ConsumeBool() and args:
            args[0] = fdp.PickValueInList(values.TAGS)
            args[1:] = [values.integer(fdp) if fdp.ConsumeBool() else a for a in args[1:]]
    record = values.call(cls, *args)
    if record is None:
        return
    if isinstance(record, (_vantomir.Editops, _vantomir.Opcodes)):
        check_list(fdp, record)
        return
    for _ in range(fdp.ConsumeIntInRange(0, 3)):
        action = fdp.ConsumeIntInRange(0, 3)
        if action == 0:
            values.call(operator.getitem, record, values.value(fdp))
        elif action == 1:
            attribute = fdp.PickValueInList(["tag", "src_pos", "dest_pos", "src_start", "src_end",
                                             "dest_start", "dest_end", "a", "b", "size", "score"])
            values.call(setattr, record, attribute, values.value(fdp))
            values.call(delattr, record, attribute)
        elif action == 2:
            values.call(record.__eq__, values.value(fdp))
            values.call(record.__ne__, item(fdp))
        else:
            values.call(list, record)
    check_record(record)


def main():
    atheris.Setup(sys.argv, TestOneInput)
    atheris.Fuzz()


if __name__ == "__main__":
    main()
