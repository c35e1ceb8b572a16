"""Indel and LCS metrics against rapidfuzz.distance.Indel / LCSseq.

Three groups of cases:

* per-call latency: 200,000 calls on pairs of short words from Debian's word
  list (half a word and a one-edit typo of it, half two unrelated words),
  laid out in memory in the order they are read; this is mostly the cost of
  a call through the module frame;
* long texts: 1k, 10k and 100k ASCII characters and 10k non-ASCII characters
  (Greek, Cyrillic, CJK, Hangul and accented Latin words), each against a
  copy of itself with 5% character-level typos;
* score_cutoff on hopeless pairs, where an early exit should pay: unrelated
  word pairs and unrelated long texts.

Values are compared only where both libraries define them alike: distances
(with or without cutoff), normalized similarities (with or without cutoff)
and every kind without a cutoff.  Our normalized-distance cutoff returns 1.0
above the cutoff and our similarity cutoff is the smallest admissible
similarity, so those two are not timed with a cutoff here.

Run: python bench/bench_metrics.py [--repeats N] [-k SUBSTRING] [--json FILE]
"""

from __future__ import annotations

import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness as h  # noqa: E402

try:
    from rapidfuzz.distance import Indel, LCSseq
except ImportError:  # pragma: no cover
    sys.exit("rapidfuzz is not installed: pip install rapidfuzz")

import _vantomir as v  # noqa: E402

N_CALLS = 200_000
TYPO_RATE = 0.05
WORD_CUTOFF = 2
SIM_CUTOFF = 0.9

KINDS = ("distance", "similarity", "normalized_distance", "normalized_similarity")


def ours(prefix: str, kind: str):
    return getattr(v, f"{prefix}_{kind}")


def peer(prefix: str, kind: str):
    return getattr(Indel if prefix == "indel" else LCSseq, kind)


def peer_label(prefix: str, kind: str) -> str:
    return f"{'Indel' if prefix == 'indel' else 'LCSseq'}.{kind}"


# --------------------------------------------------------------------------
# data


def word_pairs(words: list[str], n: int, seed: int, alphabet: str) -> list[tuple[str, str]]:
    """Half (word, one-edit typo of it), half (word, unrelated word)."""
    rng = random.Random(seed)
    pairs = []
    for i in range(n):
        a = rng.choice(words)
        b = h.typo_word(a, rng, alphabet) if i % 2 == 0 else rng.choice(words)
        pairs.append((a, b))
    rng.shuffle(pairs)
    return h.laid_out(pairs)


def hopeless_pairs(words: list[str], n: int, seed: int) -> list[tuple[str, str]]:
    """Unrelated word pairs whose Indel distance exceeds WORD_CUTOFF and
    whose normalized Indel similarity is below SIM_CUTOFF (checked with the
    plain-Python LCS of the harness, independent of both libraries)."""
    rng = random.Random(seed)
    pairs = []
    while len(pairs) < n:
        a = rng.choice(words)
        b = rng.choice(words)
        d = h.indel_distance_py(a, b)
        if d > WORD_CUTOFF and d > (1.0 - SIM_CUTOFF) * (len(a) + len(b)):
            pairs.append((a, b))
    return h.laid_out(pairs)


def non_ascii_vocabulary(words: list[str]) -> list[str]:
    """Mostly non-ASCII words, with some plain English words mixed in."""
    pool = h.non_ascii_words(words)
    rng = random.Random(h.SEED + 3)
    english = rng.sample(h.ascii_words(words, 2, 12), len(pool) // 3)
    vocab = pool + english
    assert any(max(map(ord, w)) > 255 for w in vocab), "no code point above 255"
    return vocab


# --------------------------------------------------------------------------


def main() -> None:
    args = h.parse_args(__doc__.splitlines()[0])
    area = h.Area(
        "metrics: Indel and LCSseq",
        "`rapidfuzz.distance.Indel`, `rapidfuzz.distance.LCSseq`",
        repeats=args.repeats,
        min_time=args.min_time,
        only=args.only,
    )

    words = h.load_words()
    short = h.ascii_words(words, 2, 12)
    letters = "abcdefghijklmnopqrstuvwxyz"
    pairs = word_pairs(short, N_CALLS, h.SEED, letters)

    na_vocab = non_ascii_vocabulary(words)
    na_short = [w for w in na_vocab if not w.isascii() and len(w) <= 12]
    na_letters = "".join(sorted({c for w in na_short for c in w if not c.isascii()}))
    na_pairs = word_pairs(na_short, N_CALLS, h.SEED + 1, na_letters)

    # --- per-call latency on short words --------------------------------
    area.notes.append(
        f"Per-call rows include the batch loop, about {h.fmt_time(area.loop_cost(pairs))} "
        "per call on both sides (`operator.is_` over the same pairs)."
    )
    for prefix in ("indel", "lcs_seq"):
        for kind in KINDS:
            name = f"`{prefix}_{kind}` vs `{peer_label(prefix, kind)}`, short words, 200k calls"
            if not area.wanted(name):
                continue
            area.check(name, ours(prefix, kind), peer(prefix, kind), pairs)
            area.case(name, h.batch(ours(prefix, kind), pairs), h.batch(peer(prefix, kind), pairs),
                      calls=len(pairs))

    for prefix, kind in (("indel", "distance"), ("indel", "normalized_similarity")):
        name = f"`{prefix}_{kind}`, short non-ASCII words, 200k calls"
        if not area.wanted(name):
            continue
        area.check(name, ours(prefix, kind), peer(prefix, kind), na_pairs)
        area.case(name, h.batch(ours(prefix, kind), na_pairs), h.batch(peer(prefix, kind), na_pairs),
                  calls=len(na_pairs))

    # --- long texts ------------------------------------------------------
    ascii_vocab = h.ascii_words(words)
    texts = []
    for n in (1_000, 10_000, 100_000):
        a = h.build_text(ascii_vocab, n, seed=h.SEED + n)
        b = h.add_typos(a, TYPO_RATE, seed=h.SEED + n + 1)
        assert len(a) == n and a.isascii() and b.isascii()
        texts.append((f"{n // 1000}k ASCII chars", a, b))
    a = h.build_text(na_vocab, 10_000, seed=h.SEED + 10_001)
    b = h.add_typos(a, TYPO_RATE, seed=h.SEED + 10_002)
    assert len(a) == 10_000 and max(map(ord, a)) > 255
    texts.append(("10k non-ASCII chars", a, b))

    for label, a, b in texts:
        for prefix, kind in (("indel", "distance"), ("lcs_seq", "similarity")):
            name = f"`{prefix}_{kind}`, {label} vs 5% typos"
            if not area.wanted(name):
                continue
            area.check(name, ours(prefix, kind), peer(prefix, kind), [(a, b)])
            area.case(name, h.single(ours(prefix, kind), a, b), h.single(peer(prefix, kind), a, b))

    # --- score_cutoff on hopeless pairs ----------------------------------
    hopeless = hopeless_pairs(short, N_CALLS, h.SEED + 2)
    cutoff_cases = (
        ("indel", "distance", WORD_CUTOFF),
        ("indel", "normalized_similarity", SIM_CUTOFF),
        ("lcs_seq", "distance", WORD_CUTOFF),
        ("lcs_seq", "normalized_similarity", SIM_CUTOFF),
    )
    for prefix, kind, cutoff in cutoff_cases:
        name = f"`{prefix}_{kind}`, score_cutoff={cutoff}, unrelated words, 200k calls"
        if not area.wanted(name):
            continue
        area.check(name, ours(prefix, kind), peer(prefix, kind), hopeless, score_cutoff=cutoff)
        area.case(
            name,
            h.batch(ours(prefix, kind), hopeless, score_cutoff=cutoff),
            h.batch(peer(prefix, kind), hopeless, score_cutoff=cutoff),
            calls=len(hopeless),
        )

    for n in (10_000, 100_000):
        a = h.build_text(ascii_vocab, n, seed=h.SEED + 3 * n)
        b = h.build_text(ascii_vocab, n, seed=h.SEED + 5 * n)
        dist_cutoff = n // 20
        for kind, cutoff in (("distance", None), ("distance", dist_cutoff),
                             ("normalized_similarity", SIM_CUTOFF)):
            shown = "no cutoff" if cutoff is None else f"score_cutoff={cutoff}"
            name = f"`indel_{kind}`, {shown}, unrelated {n // 1000}k ASCII texts"
            if not area.wanted(name):
                continue
            kw = {} if cutoff is None else {"score_cutoff": cutoff}
            area.check(name, ours("indel", kind), peer("indel", kind), [(a, b)], **kw)
            area.case(name, h.single(ours("indel", kind), a, b, **kw),
                      h.single(peer("indel", kind), a, b, **kw))

    print(area.table())
    print()
    if args.json:
        area.dump_json(args.json)


if __name__ == "__main__":
    main()
