"""Hybrid search: metadata, filter masks, fused search and the dense matrix.

* ``set_metadata_json`` on 1M JSON records of 5 to 10 fields, against
  ``json.loads`` of the same strings into a list of dicts (the obvious
  alternative): time per record, and memory per record as the growth of the
  resident set in a fresh process, the strings already built;
* ``evaluate_filter_mask`` on those records against a Python list
  comprehension over the dicts that tests the same thing;
* ``search`` on 100k documents with 384-dimensional embeddings: latency per
  query (no peer fuses the same three rankings; the time is given alone);
* ``cosine_similarity_matrix`` of 1,000 × 10,000 vectors of 384 floats given
  as Python lists, against numpy as a user would call it: ``np.asarray(...,
  np.float32)`` of both, ``a @ b.T``, ``.ravel().tolist()``.

Both sides of a case get the same inputs; answers are compared before timing.
Our pool and numpy's BLAS both use every processor of the machine.

Run: python bench/bench_hybrid.py [--repeats N] [-k SUBSTRING] [--json FILE]
"""

from __future__ import annotations

import gc
import json
import os
import random
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness as h  # noqa: E402

try:
    import numpy as np
except ImportError:  # pragma: no cover
    sys.exit("numpy is not installed: pip install numpy")

import _vantomir as v  # noqa: E402

N_RECORDS = 1_000_000
N_DOCS = 100_000
DIM = 384
N_QUERIES = 200
GENRES = ["jazz", "rock", "blues", "Jazz", "classical", "folk", "pop", "soul"]


# --------------------------------------------------------------------------
# data


def metadata_records(count: int, seed: int = h.SEED) -> list[str]:
    """JSON texts of 5 to 10 fields: ids, titles from the word list, genres,
    years, prices, tags, flags, a nested rating and sometimes a null."""
    rng = random.Random(seed)
    words = h.ascii_words(h.load_words(), 3, 10)
    texts = []
    for i in range(count):
        record = {
            "id": i,
            "title": " ".join(rng.choice(words) for _ in range(rng.randint(1, 4))),
            "genre": rng.choice(GENRES),
            "year": rng.randint(1950, 2024),
            "price": round(rng.uniform(1, 100), 2),
        }
        optional = [
            ("tags", lambda: rng.sample(words[:50], rng.randint(0, 3))),
            ("active", lambda: rng.random() < 0.5),
            ("info", lambda: {"rating": rng.randint(1, 5), "votes": rng.randint(0, 10_000)}),
            ("discount", lambda: None),
            ("author", lambda: rng.choice(words).capitalize()),
        ]
        for key, make in rng.sample(optional, rng.randint(0, 5)):
            record[key] = make()
        texts.append(json.dumps(record))
    return texts


FILTERS = [
    (
        "genre = jazz",
        {"type": "comparison", "attribute": "genre", "op": "=", "value": "jazz"},
        lambda d: d.get("genre") == "jazz",
    ),
    (
        "genre in (jazz, blues) and 1990 <= year <= 2010 and not tags = aardvark",
        {"type": "and",
         "left": {"type": "in", "attribute": "genre", "values": ["jazz", "blues"]},
         "right": {"type": "and",
                   "left": {"type": "range", "attribute": "year", "low": 1990, "high": 2010},
                   "right": {"type": "not", "child": {"type": "comparison", "attribute": "tags",
                                                      "op": "=", "value": "aardvark"}}}},
        lambda d: (d.get("genre") in ("jazz", "blues")
                   and isinstance(d.get("year"), (int, float)) and 1990 <= d["year"] <= 2010
                   and "aardvark" not in (d.get("tags") or ())),
    ),
    (
        "info.rating >= 4 or discount is null",
        {"type": "or",
         "left": {"type": "comparison", "attribute": "info.rating", "op": ">=", "value": 4},
         "right": {"type": "is_null", "attribute": "discount"}},
        lambda d: ((isinstance(d.get("info"), dict) and isinstance(d["info"].get("rating"), int)
                    and d["info"]["rating"] >= 4)
                   or ("discount" in d and d["discount"] is None)),
    ),
]


def resident_bytes() -> int:
    with open("/proc/self/statm") as fh:
        return int(fh.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def memory_child(side: str, count: int) -> None:
    """Prints the growth of the resident set, per record, when the records
    are parsed by `side`; runs in a fresh process."""
    texts = metadata_records(count)
    index = v.HybridSearchIndex(["d"] * count) if side == "ours" else None
    gc.collect()
    before = resident_bytes()
    if side == "ours":
        index.set_metadata_json(texts)
        kept = index
    else:
        kept = [json.loads(t) for t in texts]
    gc.collect()
    print((resident_bytes() - before) / count)
    del kept


def memory_per_record(side: str, count: int) -> float:
    out = subprocess.run([sys.executable, __file__, "--memory-child", side, str(count)],
                         check=True, stdout=subprocess.PIPE, text=True).stdout
    return float(out.strip())


def corpus_and_queries(count: int, seed: int = h.SEED) -> tuple[list[str], list[str]]:
    rng = random.Random(seed)
    words = h.ascii_words(h.load_words(), 3, 12)
    corpus = [" ".join(rng.choice(words) for _ in range(rng.randint(6, 16))) for _ in range(count)]
    queries = []
    for _ in range(N_QUERIES):
        doc = rng.choice(corpus).split()
        queries.append(" ".join(rng.sample(doc, min(3, len(doc)))))
    return corpus, queries


# --------------------------------------------------------------------------
# cases


def bench_metadata(area: h.Area) -> None:
    texts = metadata_records(N_RECORDS)
    index = v.HybridSearchIndex(["d"] * N_RECORDS)
    dicts: list = []

    def ours() -> None:
        index.set_metadata_json(texts)

    def peer() -> None:
        dicts[:] = [json.loads(t) for t in texts]

    area.case(f"`set_metadata_json`, {N_RECORDS // 1000}k records, per record vs `json.loads`",
              ours, peer, calls=N_RECORDS)
    if not dicts:
        peer()
        ours()
    for label, expr, python in FILTERS:
        text = json.dumps(expr)
        got = index.evaluate_filter_mask(text)
        want = [python(d) for d in dicts]
        assert got == want, label
        area.checked += len(got)
        area.case(f"`evaluate_filter_mask` {label}, {N_RECORDS // 1000}k records vs list "
                  "comprehension", lambda: index.evaluate_filter_mask(text),
                  lambda: [python(d) for d in dicts], calls=1)
    if area.wanted("memory"):
        ours_bytes = memory_per_record("ours", N_RECORDS)
        peer_bytes = memory_per_record("peer", N_RECORDS)
        mean_text = sum(map(len, texts)) / len(texts)
        area.notes.append(
            f"Memory per record (growth of the resident set, {N_RECORDS // 1000}k records, mean "
            f"JSON text {mean_text:.0f} bytes): ours {ours_bytes:.0f} bytes, `json.loads` dicts "
            f"{peer_bytes:.0f} bytes, ours/peer {ours_bytes / peer_bytes:.2f}.")


def bench_search(area: h.Area) -> None:
    if not area.wanted("search"):
        return
    corpus, queries = corpus_and_queries(N_DOCS)
    rng = np.random.default_rng(h.SEED)
    vectors = rng.standard_normal((N_DOCS, DIM), dtype=np.float32)
    index = v.HybridSearchIndex(corpus, vectors.tolist())
    query_vectors = rng.standard_normal((N_QUERIES, DIM), dtype=np.float32).tolist()
    assert index.search(queries[0], query_vectors[0], n=10)
    for label, embed in (("3-way (with query embedding)", True), ("2-way", False)):
        def run(embed=embed) -> None:
            for q, e in zip(queries, query_vectors):
                index.search(q, e if embed else None, n=10)

        run()
        best = min(h._timed(run, 1) for _ in range(area.repeats)) / len(queries)
        area.notes.append(
            f"`search` {label}, n=10, {N_DOCS // 1000}k documents of 6-16 words, {DIM}-dim "
            f"embeddings: {h.fmt_time(best)} per query (mean of {len(queries)} queries of 3 "
            "corpus words, best of the runs).")


def bench_cosine(area: h.Area) -> None:
    rng = np.random.default_rng(h.SEED + 1)
    a = rng.standard_normal((1000, DIM), dtype=np.float32).tolist()
    b = rng.standard_normal((10_000, DIM), dtype=np.float32).tolist()

    def ours():
        return v.cosine_similarity_matrix(a, b)

    def peer():
        qa = np.asarray(a, np.float32)
        qb = np.asarray(b, np.float32)
        return (qa @ qb.T).ravel().tolist(), len(a), len(b)

    small_a, small_b = a[:50], b[:200]
    got = v.cosine_similarity_matrix(small_a, small_b)[0]
    want = (np.asarray(small_a, np.float32) @ np.asarray(small_b, np.float32).T).ravel()
    assert np.allclose(got, want, rtol=1e-4, atol=1e-3)
    area.checked += len(got)
    area.case("`cosine_similarity_matrix` 1,000 × 10,000 × 384 from lists vs numpy end to end",
              ours, peer, calls=1)


def main() -> None:
    if len(sys.argv) == 4 and sys.argv[1] == "--memory-child":
        memory_child(sys.argv[2], int(sys.argv[3]))
        return
    args = h.parse_args(__doc__.splitlines()[0])
    area = h.Area("hybrid", "`json.loads` / Python list comprehensions / numpy", repeats=args.repeats,
                  min_time=args.min_time, only=args.only)
    bench_metadata(area)
    bench_cosine(area)
    bench_search(area)
    area.notes.append(f"numpy {np.__version__}; both sides use all {os.cpu_count()} processors "
                      "where they parallelise (our pool, numpy's BLAS).")
    print(area.table())
    print()
    if args.json:
        area.dump_json(args.json)


if __name__ == "__main__":
    main()
