"""Hash flooding: building a BM25 index from keys made to look alike costs
what building it from random keys costs, per key, at every size.

The vocabulary and the per-document maps are keyed by user text.  Keys that
share a long prefix, share one length, are permutations of one set of
letters, or differ only in their last bytes are the usual first try at
forcing collisions in a hash table; with a weak or unseeded hash they pile
into a few buckets and the build turns quadratic.

Each case builds ``BM25Index`` over a corpus of N one-key documents
(N distinct keys) and reports the time per key.  The "peer" column is the
same build over N random keys of the same lengths, so ours/peer near 1.00
means the alike keys cost nothing extra, and a time per key that stays flat
from the smallest N to the largest means the build is linear.  Both sides
are checked to index every key (``len(get_idf_map()) == N``).

Run: python bench/bench_flood.py [--repeats N] [-k SUBSTRING] [--json FILE]
         [--sizes 10000,100000,400000]
"""

from __future__ import annotations

import argparse
import itertools
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness as h  # noqa: E402

import _vantomir as v  # noqa: E402

LETTERS = "abcdefghijklmnopqrstuvwxyz"


def numbered(i: int, width: int) -> str:
    """i written in letters (the tokeniser keeps letters and digits alike)."""
    out = []
    for _ in range(width):
        out.append(LETTERS[i % 26])
        i //= 26
    return "".join(reversed(out))


def alike_keys(kind: str, count: int) -> list[str]:
    if kind == "shared 64-byte prefix":
        return ["p" * 64 + numbered(i, 5) for i in range(count)]
    if kind == "one length, numbered":
        return [f"k{i:07d}" for i in range(count)]
    if kind == "permutations of 10 letters":
        return ["".join(p) for p in itertools.islice(itertools.permutations("abcdefghij"), count)]
    if kind == "last bytes differ":
        return ["q" * 29 + numbered(i, 5) for i in range(count)]
    raise ValueError(kind)


KINDS = ["shared 64-byte prefix", "one length, numbered", "permutations of 10 letters",
         "last bytes differ"]


def random_keys_like(keys: list[str], rng: random.Random) -> list[str]:
    seen: set[str] = set()
    out = []
    for key in keys:
        while True:
            candidate = "".join(rng.choices(LETTERS, k=len(key)))
            if candidate not in seen:
                seen.add(candidate)
                out.append(candidate)
                break
    return out


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--min-time", type=float, default=0.0)
    parser.add_argument("-k", dest="only", default=None)
    parser.add_argument("--json", default=None)
    parser.add_argument("--sizes", default="10000,100000,400000")
    args = parser.parse_args()
    if args.repeats < 5:
        parser.error("--repeats must be at least 5")

    area = h.Area("hash flooding: BM25 build over alike keys",
                  "the same build over random keys of the same lengths",
                  repeats=args.repeats, min_time=args.min_time, only=args.only)
    rng = random.Random(h.SEED)
    sizes = [int(s) for s in args.sizes.split(",") if s]
    for kind in KINDS:
        for size in sizes:
            name = f"{kind}, N = {size:,}"
            if not area.wanted(name):
                continue
            alike = alike_keys(kind, size)
            plain = random_keys_like(alike, rng)
            for corpus in (alike, plain):
                assert len(v.BM25Index(corpus).get_idf_map()) == len(set(corpus)) == size
                area.checked += 1
            area.case(name, lambda c=alike: v.BM25Index(c), lambda c=plain: v.BM25Index(c),
                      calls=size)
    area.notes.append(
        "Times are per key (one key per document). A flat time per key down each kind's rows "
        "is a linear build; ours/peer near 1.00 is no penalty for keys made to look alike."
    )
    print(area.table())
    if args.json:
        area.dump_json(args.json)


if __name__ == "__main__":
    main()
