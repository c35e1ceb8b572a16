"""Entry-point fuzzing of MultiJoiner: add_array on arbitrary names, texts,
sparse dicts (keys of any size and kind, weights of any kind) and dense
lists, then the joins.  Refusals must be ordinary exceptions; every row of
a join must be a dict whose scores are floats, and not NaN when the options are finite."""

import math
import sys

import atheris

with atheris.instrument_imports():
    import values

import _vantomir

NAMES = ["a", "b", "c", "", "a"]
ROW_FLOATS = ("score", "text_score", "sparse_score", "dense_score")


def sparse_vector(fdp):
    if fdp.ConsumeIntInRange(0, 6) == 0:
        return values.value(fdp)
    vector = {}
    for _ in range(fdp.ConsumeIntInRange(0, 5)):
        key = values.integer(fdp) if fdp.ConsumeIntInRange(0, 3) == 0 else fdp.ConsumeIntInRange(0, 20)
        if fdp.ConsumeIntInRange(0, 8) == 0:
            key = values.value(fdp)
        weight = fdp.PickValueInList(values.FLOATS) if fdp.ConsumeBool() else fdp.ConsumeIntInRange(-3, 3)
        if fdp.ConsumeIntInRange(0, 8) == 0:
            weight = values.value(fdp)
        try:
            vector[key] = weight
        except (TypeError, values.FuzzError):
            pass
    return vector


def dense_vector(fdp):
    if fdp.ConsumeIntInRange(0, 6) == 0:
        return values.value(fdp)
    return [fdp.PickValueInList(values.FLOATS) if fdp.ConsumeBool() else fdp.ConsumeIntInRange(-2, 2)
            for _ in range(fdp.ConsumeIntInRange(0, 4))]


def column(fdp, element, m):
    kind = fdp.ConsumeIntInRange(0, 5)
    if kind == 0:
        return None
    if kind == 1:
        return values.value(fdp)
    items = [None if fdp.ConsumeIntInRange(0, 5) == 0 else element(fdp) for _ in range(m)]
    if kind == 2:
        return tuple(items)
    if kind == 3:
        return values.RaisingIterator(items)
    return items


def text_item(fdp):
    return values.text(fdp, 16) if fdp.ConsumeIntInRange(0, 6) else values.value(fdp)


def check_rows(rows, finite):
    """Rows are dicts with float scores.  With finite options a NaN score
    can only be a channel's own raw score passed through (one channel on):
    vectors holding inf or NaN, or 32-bit dot products that overflow, give
    a NaN raw score, and the row shows it in that channel's column."""
    if rows is None:
        return
    for row in rows:
        assert isinstance(row, dict), row
        for key in ROW_FLOATS:
            if row.get(key) is not None:
                assert isinstance(row[key], float), row
        if finite and math.isnan(row["score"]):
            raw = [row[key] for key in ("text_score", "sparse_score", "dense_score")
                   if row.get(key) is not None]
            assert any(not math.isfinite(value) for value in raw), row


def TestOneInput(data):
    fdp = atheris.FuzzedDataProvider(data)
    options = {}
    for name in ("text_weight", "sparse_weight", "dense_weight", "bm25_k1", "bm25_b"):
        if fdp.ConsumeIntInRange(0, 4) == 0:
            options[name] = fdp.PickValueInList(values.FLOATS) if fdp.ConsumeBool() else values.value(fdp)
    for name in ("rrf_k", "bm25_candidates"):
        if fdp.ConsumeIntInRange(0, 4) == 0:
            options[name] = values.integer(fdp)
    if fdp.ConsumeIntInRange(0, 4) == 0:
        options["bm25_variant"] = fdp.PickValueInList([None, "okapi", "bm25l", "bm25plus", "bm25t", "x", 3])
    # An infinite weight makes fused scores NaN (infinity over infinity);
    # only finite options promise numbers.
    finite = all(isinstance(v, (int, float)) and not isinstance(v, bool) and math.isfinite(v)
                 for v in options.values() if v is not None and not isinstance(v, str))
    joiner = values.call(_vantomir.MultiJoiner, **options)
    if joiner is None:
        joiner = _vantomir.MultiJoiner()
    for _ in range(fdp.ConsumeIntInRange(1, 4)):
        m = fdp.ConsumeIntInRange(0, 5)
        name = fdp.PickValueInList(NAMES) if fdp.ConsumeIntInRange(0, 8) else values.value(fdp)
        values.call(joiner.add_array, name, texts=column(fdp, text_item, m),
                    sparse=column(fdp, sparse_vector, m), dense=column(fdp, dense_vector, m))
    n = fdp.ConsumeIntInRange(0, 4) if fdp.ConsumeIntInRange(0, 6) else values.value(fdp)
    cutoff = None if fdp.ConsumeBool() else fdp.PickValueInList(values.FLOATS)
    check_rows(values.call(joiner.join, n=n, score_cutoff=cutoff), finite)
    check_rows(values.call(joiner.join_pair, fdp.PickValueInList(NAMES), fdp.PickValueInList(NAMES),
                           n=n, score_cutoff=cutoff), finite)


def main():
    atheris.Setup(sys.argv, TestOneInput)
    atheris.Fuzz()


if __name__ == "__main__":
    main()
