"""Entry-point fuzzing of the metadata filter path of HybridSearchIndex:
set_metadata_json on arbitrary and deeply nested JSON, evaluate_filter_mask
and search_filtered_sorted on arbitrary filter JSON and sort keys.

Where both texts are plain JSON (no repeated keys, no non-finite numbers,
integers a double can hold), the mask is checked against a small evaluator
written from the rules of the filter language."""

import json
import sys
from pathlib import Path

import atheris

# The filter rules' reference evaluator is the test suite's.
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests"))
from hybrid_oracles import evaluate  # noqa: E402

with atheris.instrument_imports():
    import values

import _vantomir

CORPUS = ["the quick brown fox", "jumps over", "the lazy dog", "quick dogs and foxes"]
WORDS = ["type", "comparison", "range", "exists", "is_null", "is_empty", "in", "contains",
         "starts_with", "not", "and", "or", "attribute", "op", "value", "values", "low", "high",
         "child", "left", "right"]
OPS = ["=", "!=", "<", ">", "<=", ">=", "==", ""]
KEYS = ["a", "b", "genre", "year", "tags", "", "a.b"]
PATHS = ["a", "b", "a.b", "genre", "year", "tags", "", ".", "a..b", "tags.a"]
TYPES = ["comparison", "range", "exists", "is_null", "is_empty", "in", "contains",
         "starts_with", "not", "and", "or"]


def json_value(fdp, depth=0):
    choice = fdp.ConsumeIntInRange(0, 9 if depth < 4 else 6)
    if choice == 0:
        return None
    if choice == 1:
        return fdp.ConsumeBool()
    if choice == 2:
        return values.integer(fdp)
    if choice == 3:
        return fdp.PickValueInList([0.5, -0.0, 4.5, 1e300, 5.0, 2.0**53 + 1])
    if choice in (4, 5, 6):
        return fdp.PickValueInList(KEYS + ["jazz", "Jazz", "az", "", "ab", "\u00e9", "\x00"])
    if choice == 7:
        return [json_value(fdp, depth + 1) for _ in range(fdp.ConsumeIntInRange(0, 4))]
    return {fdp.PickValueInList(KEYS): json_value(fdp, depth + 1)
            for _ in range(fdp.ConsumeIntInRange(0, 4))}


def filter_tree(fdp, depth=0):
    kind = fdp.PickValueInList(TYPES if depth < 5 else TYPES[:8])
    node = {"type": kind}
    if kind == "not":
        node["child"] = filter_tree(fdp, depth + 1)
    elif kind in ("and", "or"):
        node["left"] = filter_tree(fdp, depth + 1)
        node["right"] = filter_tree(fdp, depth + 1)
    else:
        node["attribute"] = fdp.PickValueInList(PATHS)
        if kind == "comparison":
            node["op"] = fdp.PickValueInList(OPS)
            node["value"] = json_value(fdp, 2)
        elif kind == "range":
            node["low"] = fdp.PickValueInList([0, 1, 4, 4.5, -1e300, 5])
            node["high"] = fdp.PickValueInList([0, 5, 4.5, 1e300, 1990])
        elif kind == "in":
            node["values"] = [json_value(fdp, 3) for _ in range(fdp.ConsumeIntInRange(0, 3))]
        elif kind in ("contains", "starts_with"):
            node["value"] = fdp.PickValueInList(["", "a", "az", "ja", "Ja", "\u00e9"])
    # Now and then a field missing, of the wrong kind, or extra.
    if fdp.ConsumeIntInRange(0, 10) == 0:
        key = fdp.PickValueInList(WORDS)
        if fdp.ConsumeBool():
            node.pop(key, None)
        else:
            node[key] = json_value(fdp, 3)
    return node


def deep(fdp):
    n = fdp.ConsumeIntInRange(1, 20000)
    opener = fdp.PickValueInList(['[', '{"a":', '{"type":"not","child":'])
    closer = {"[": "]", '{"a":': "}", '{"type":"not","child":': "}"}[opener]
    middle = fdp.PickValueInList(['1', '{"type":"exists","attribute":"a"}', ''])
    return opener * n + middle + closer * (n if fdp.ConsumeBool() else n // 2)


def some_json(fdp, tree):
    kind = fdp.ConsumeIntInRange(0, 9)
    if kind == 0:
        return deep(fdp)
    if kind == 1:
        return values.text(fdp, 40)
    if kind == 2:
        text = json.dumps(tree)
        return text[: fdp.ConsumeIntInRange(0, len(text))]
    return json.dumps(tree)


MISSING = object()


def plain(text):
    """The value of JSON text that every reader reads alike, or MISSING."""
    def pairs(items):
        keys = [k for k, _ in items]
        if len(set(keys)) != len(keys):
            raise ValueError("repeated key")
        return dict(items)

    def number(text):
        value = int(text)
        if not -(2**63) <= value < 2**64:
            raise ValueError("beyond 64 bits")
        return value

    def constant(text):
        raise ValueError(text)

    try:
        return json.loads(text, object_pairs_hook=pairs, parse_int=number,
                          parse_constant=constant)
    except (ValueError, RecursionError, OverflowError):
        return MISSING


def TestOneInput(data):
    fdp = atheris.FuzzedDataProvider(data)
    index = _vantomir.HybridSearchIndex(CORPUS)
    records = [some_json(fdp, json_value(fdp)) if fdp.ConsumeBool() else json.dumps(json_value(fdp))
               for _ in range(len(CORPUS))]
    if fdp.ConsumeIntInRange(0, 10) == 0:
        records = values.value(fdp)
    try:
        index.set_metadata_json(records)
        accepted = True
    except SystemError:
        raise
    except values.EXPECTED:
        accepted = False
    tree = filter_tree(fdp)
    filter_json = some_json(fdp, tree)
    mask = values.call(index.evaluate_filter_mask, filter_json)
    if mask is not None and accepted and isinstance(records, list):
        parsed_filter = plain(filter_json)
        parsed_records = [plain(r) if isinstance(r, str) else MISSING for r in records]
        if parsed_filter is not MISSING and all(r is not MISSING for r in parsed_records):
            expected = [evaluate(parsed_filter, r) for r in parsed_records]
            assert list(mask) == expected, (filter_json, records, mask, expected)
    sort_keys = None
    if fdp.ConsumeBool():
        sort_keys = [(fdp.PickValueInList(PATHS), fdp.ConsumeBool())
                     for _ in range(fdp.ConsumeIntInRange(0, 3))]
        if fdp.ConsumeIntInRange(0, 5) == 0:
            sort_keys = values.value(fdp)
    values.call(index.search_filtered_sorted, fdp.PickValueInList(["quick", "dog", "", "zzz"]),
                n=fdp.ConsumeIntInRange(0, 6), filter_json=filter_json if fdp.ConsumeBool() else None,
                sort_keys=sort_keys)


def main():
    atheris.Setup(sys.argv, TestOneInput)
    atheris.Fuzz()


if __name__ == "__main__":
    main()
