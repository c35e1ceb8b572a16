"""Batch matching against rapidfuzz.process.

One query against many choices (``extract_one``, ``extract`` with limit 5,
``extract_iter``) and full score matrices (``cdist``), on real text:

* words: the ASCII entries of Debian's word list (``wamerican``), shuffled,
  10k and 100k of them;
* names: 1M person-like names, two proper nouns of the word list (its
  capitalised entries) joined by a space, with the country names of
  ``iso-codes`` mixed in.

Each call is made with three queries, each a choice with one typo (a lookup
as users make it), with no cutoff and with cutoff 80.  Our list inputs are
scored on the module's pool (both cores) from 32 choices on; the peer's
extract family is serial.  The "serial" rows pass a tuple, which we score on
the calling thread, so both sides are serial there.  ``cdist`` runs the peer
with ``workers=-1``; our result is a list of floats, the peer's a numpy
array, compared end to end as users see them.

Before timing, every case checks our results against the public scorer
functions (the fast path must give their values) and, for the scorers whose
values both libraries define alike (ratio, QRatio, token sort and token set
ratio), the scores against the peer's.

Run: python bench/bench_batch.py [--repeats N] [-k SUBSTRING] [--json FILE]
"""

from __future__ import annotations

import json
import math
import os
import random
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness as h  # noqa: E402

try:
    from rapidfuzz import fuzz, process
except ImportError:  # pragma: no cover
    sys.exit("rapidfuzz is not installed: pip install rapidfuzz")

import _vantomir as v  # noqa: E402

# ours, the peer's scorer, whether the two define the value alike
SCORERS = {
    "ratio": (fuzz.ratio, True),
    "partial_ratio": (fuzz.partial_ratio, False),
    "token_sort_ratio": (fuzz.token_sort_ratio, True),
    "token_set_ratio": (fuzz.token_set_ratio, True),
    "wratio": (fuzz.WRatio, False),
    "qratio": (fuzz.QRatio, True),
}
# The scorers measured on a million choices.
LARGE_SCORERS = ("ratio", "wratio", "token_set_ratio", "partial_ratio")
CUTOFFS = (None, 80)
N_QUERIES = 3
CDIST_SHAPE = (1_000, 10_000)

# --------------------------------------------------------------------------
# data


def words(count: int, seed: int) -> list[str]:
    pool = h.ascii_words(h.load_words())
    rng = random.Random(seed)
    rng.shuffle(pool)
    return pool[:count]


def country_names() -> list[str]:
    try:
        with open(h.ISO_CODES_JSON, encoding="utf-8") as fh:
            entries = json.load(fh)["3166-1"]
    except FileNotFoundError:
        sys.exit(f"{h.ISO_CODES_JSON} not found: install Debian's 'iso-codes' package")
    names = [e[key] for e in entries for key in ("name", "official_name", "common_name") if key in e]
    return [n for n in dict.fromkeys(names) if n.isascii()]


def person_names(count: int, seed: int) -> list[str]:
    propers = [w for w in h.ascii_words(h.load_words()) if w[0].isupper() and "'" not in w]
    countries = country_names()
    rng = random.Random(seed)
    out = []
    for i in range(count):
        if i % 50 == 0:
            out.append(rng.choice(countries))
        else:
            out.append(f"{rng.choice(propers)} {rng.choice(propers)}")
    return out


def queries_for(choices: list[str], seed: int) -> list[str]:
    rng = random.Random(seed)
    return [h.typo_word(rng.choice(choices), rng) for _ in range(N_QUERIES)]


# --------------------------------------------------------------------------
# checks


def public(scorer: str):
    return getattr(v, "fuzz_" + scorer)


def check_extract(area: h.Area, label: str, scorer: str, queries, choices, limit, cutoff) -> None:
    """Ours against the public scorer, and against the peer where alike."""
    peer_scorer, alike = SCORERS[scorer]
    score = public(scorer)
    for q in queries:
        if limit == 1:
            ours = v.extract_one(q, choices, scorer, None, score_cutoff=cutoff)
            ours = [] if ours is None else [ours]
            peer = process.extractOne(q, choices, scorer=peer_scorer, score_cutoff=cutoff)
            peer = [] if peer is None else [peer]
        elif limit is None:
            ours = v.extract_iter(q, choices, scorer, None, score_cutoff=cutoff)
            peer = sorted(process.extract_iter(q, choices, scorer=peer_scorer, score_cutoff=cutoff),
                          key=lambda r: (-r[1], r[2]))
        else:
            ours = v.extract(q, choices, scorer, None, limit=limit, score_cutoff=cutoff)
            peer = process.extract(q, choices, scorer=peer_scorer, limit=limit, score_cutoff=cutoff)
        for choice, value, index in ours:
            assert choices[index] is choice, (label, q, index)
            assert value == score(q, choice, score_cutoff=cutoff), (label, q, choice, value)
        if alike:
            mine = [round(r[1], 9) for r in ours]
            theirs = [round(r[1], 9) for r in peer]
            assert mine == theirs, f"{label}: {q!r}: ours {ours[:5]} peer {peer[:5]}"
        area.checked += 1


def check_cdist(area: h.Area, scorer: str, queries, choices) -> None:
    import numpy as np

    peer_scorer, alike = SCORERS[scorer]
    rows = queries[:20]
    ours, n, m = v.cdist(rows, choices, scorer, None)
    assert (n, m) == (len(rows), len(choices))
    matrix = np.asarray(ours).reshape(n, m)
    score = public(scorer)
    rng = random.Random(h.SEED)
    for _ in range(200):
        i, j = rng.randrange(n), rng.randrange(m)
        assert matrix[i, j] == score(rows[i], choices[j]), (scorer, rows[i], choices[j])
    if alike:
        peer = process.cdist(rows, choices, scorer=peer_scorer, workers=-1)
        assert np.allclose(matrix, peer, atol=1e-4), scorer
    area.checked += 1


# --------------------------------------------------------------------------
# runners


def extract_runner(side: str, scorer: str, queries, choices, limit, cutoff):
    if side == "ours":
        if limit == 1:
            return lambda: [v.extract_one(q, choices, scorer, None, score_cutoff=cutoff)
                            for q in queries]
        if limit is None:
            return lambda: [v.extract_iter(q, choices, scorer, None, score_cutoff=cutoff)
                            for q in queries]
        return lambda: [v.extract(q, choices, scorer, None, limit=limit, score_cutoff=cutoff)
                        for q in queries]
    peer = SCORERS[scorer][0]
    if limit == 1:
        return lambda: [process.extractOne(q, choices, scorer=peer, score_cutoff=cutoff)
                        for q in queries]
    if limit is None:
        return lambda: [list(process.extract_iter(q, choices, scorer=peer, score_cutoff=cutoff))
                        for q in queries]
    return lambda: [process.extract(q, choices, scorer=peer, limit=limit, score_cutoff=cutoff)
                    for q in queries]


FUNCTIONS = {1: ("extract_one", "extractOne"), 5: ("extract(limit=5)", "extract(limit=5)"),
             None: ("extract_iter", "extract_iter")}


def extract_case(area: h.Area, data_label: str, scorer: str, choices, queries, limit, cutoff,
                 serial: bool = False) -> None:
    ours_fn, peer_fn = FUNCTIONS[limit]
    mode = "serial (tuple)" if serial else "ours parallel"
    name = (f"`{ours_fn}` vs `{peer_fn}`, {scorer}, {data_label}, cutoff {cutoff}, {mode}")
    if not area.wanted(name):
        return
    if serial:
        choices = tuple(choices)
    check_extract(area, name, scorer, queries, choices, limit, cutoff)
    area.case(name, extract_runner("ours", scorer, queries, choices, limit, cutoff),
              extract_runner("peer", scorer, queries, choices, limit, cutoff), calls=len(queries))


PEAK_SCRIPT = r"""
import random, sys
sys.path.insert(0, {bench!r})
import bench_batch as b
side, scorer = sys.argv[1], sys.argv[2]
choices = b.words({m}, b.h.SEED + 3)
queries = b.queries_for(choices, b.h.SEED + 4) * ({n} // b.N_QUERIES + 1)
queries = [b.h.typo_word(q, random.Random(i)) for i, q in enumerate(queries[:{n}])]
if side == "ours":
    run = lambda: b.v.cdist(queries, choices, scorer, None)
else:
    run = lambda: b.process.cdist(queries, choices, scorer=b.SCORERS[scorer][0], workers=-1)
def peak_kib():
    # VmHWM belongs to this process image (ru_maxrss would carry the
    # parent's peak over the exec).
    with open("/proc/self/status") as fh:
        return next(int(line.split()[1]) for line in fh if line.startswith("VmHWM:"))
before = peak_kib()
result = run()
after = peak_kib()
print((after - before) / 1024)
"""


def cdist_peak_mib(side: str, scorer: str) -> float:
    """Growth of the peak resident size during one call, in a fresh process."""
    n, m = CDIST_SHAPE
    script = PEAK_SCRIPT.format(bench=os.path.dirname(os.path.abspath(__file__)), n=n, m=m)
    out = subprocess.run([sys.executable, "-c", script, side, scorer], check=True,
                         stdout=subprocess.PIPE, text=True).stdout
    return float(out.strip().splitlines()[-1])


def cdist_case(area: h.Area, scorer: str, queries, choices) -> bool:
    n, m = len(queries), len(choices)
    name = f"`cdist` vs `cdist(workers=-1)`, {scorer}, {n:,} x {m:,} words"
    if not area.wanted(name):
        return False
    check_cdist(area, scorer, queries, choices)
    peer = SCORERS[scorer][0]
    area.case(name, lambda: v.cdist(queries, choices, scorer, None),
              lambda: process.cdist(queries, choices, scorer=peer, workers=-1))
    return True


def main() -> None:
    args = h.parse_args(__doc__.splitlines()[0])
    area = h.Area("batch", "`rapidfuzz.process`", repeats=args.repeats, min_time=args.min_time,
                  only=args.only)

    words_100k = words(100_000, h.SEED)
    data = [
        ("10k words", words_100k[:10_000], SCORERS),
        ("100k words", words_100k, SCORERS),
        ("1M names", person_names(1_000_000, h.SEED + 1), LARGE_SCORERS),
    ]
    for label, choices, scorers in data:
        queries = queries_for(choices, h.SEED + 2)
        for scorer in scorers:
            for cutoff in CUTOFFS:
                for limit in (1, 5):
                    extract_case(area, label, scorer, choices, queries, limit, cutoff)
    label, choices, _ = data[1]
    queries = queries_for(choices, h.SEED + 2)
    for scorer in SCORERS:
        for limit in (1, 5):
            extract_case(area, label, scorer, choices, queries, limit, None, serial=True)
        extract_case(area, label, scorer, choices, queries, None, 80)

    n, m = CDIST_SHAPE
    cdist_choices = words(m, h.SEED + 3)
    rng = random.Random(h.SEED + 4)
    cdist_queries = [h.typo_word(rng.choice(cdist_choices), rng) for _ in range(n)]
    peaks = []
    for scorer in ("ratio", "wratio"):
        if cdist_case(area, scorer, cdist_queries, cdist_choices):
            peaks.append((scorer, cdist_peak_mib("ours", scorer), cdist_peak_mib("peer", scorer)))

    area.notes.append(
        f"Threads: ours scores lists of 32 or more choices and every cdist on "
        f"{os.cpu_count()} cores; the peer's extract family is single-threaded, its cdist "
        "runs with workers=-1. Rows marked \"serial (tuple)\" pass a tuple, which ours scores on "
        f"the calling thread. Each extract row makes {N_QUERIES} calls (one per query) and "
        "reports the time per call. Values checked against our public scorers for every row "
        "and against the peer for ratio, QRatio, token sort and token set ratio (the partial "
        "ratio, and WRatio built on it, search windows differently by design).")
    if peaks:
        cells = f"{n:,} x {m:,}"
        area.notes.append("")
        area.notes.append(f"Peak memory of one `cdist` call ({cells}), growth of the peak "
                          "resident size in a fresh process: "
                          + "; ".join(f"{s}: ours {o:.0f} MiB, peer {p:.0f} MiB" for s, o, p in peaks)
                          + ". Ours is a list of Python floats (8-byte slots, equal scores "
                          "sharing one float object), the peer's a float32 numpy array.")
    print(area.table())
    print()
    if args.json:
        area.dump_json(args.json)


if __name__ == "__main__":
    main()
