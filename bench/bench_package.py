"""The package's batch API (vantomir.process) against rapidfuzz.process.

The calls as users write them: scorer functions, a dict and a pandas Series
as choices (keys and labels come back), a processor, a distance as the
scorer, a plain Python callable, and ``cdist`` returning a numpy array.
Choices are the ASCII entries of Debian's word list (``wamerican``),
shuffled; each call is made with three queries, each a choice with one typo.

A second table measures what the package layer itself costs: the same call
through ``vantomir.process`` and straight to ``_vantomir``.

Before timing, every case checks the scores (and keys) against the peer
where both define them alike, and against our own public scorers.

Run: python bench/bench_package.py [--repeats N] [-k SUBSTRING] [--json FILE]
"""

from __future__ import annotations

import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness as h  # noqa: E402

try:
    import numpy as np
    import pandas as pd
    from rapidfuzz import distance as rf_distance
    from rapidfuzz import fuzz as rf_fuzz
    from rapidfuzz import process as rf_process
    from rapidfuzz import utils as rf_utils
except ImportError as error:  # pragma: no cover
    sys.exit(f"{error.name} is not installed: pip install rapidfuzz numpy pandas")

import _vantomir as v  # noqa: E402
from vantomir import fuzz, process  # noqa: E402
from vantomir.distance import Levenshtein  # noqa: E402
from vantomir.utils import default_process  # noqa: E402

N_QUERIES = 3
CDIST_SHAPE = (1_000, 10_000)


def words(count: int, seed: int) -> list[str]:
    pool = h.ascii_words(h.load_words())
    rng = random.Random(seed)
    rng.shuffle(pool)
    return pool[:count]


def queries_for(choices: list[str], seed: int) -> list[str]:
    rng = random.Random(seed)
    return [h.typo_word(rng.choice(choices), rng) for _ in range(N_QUERIES)]


def scores(results) -> list[float]:
    return [round(r[1], 9) for r in results]


def check_extract(area, label, ours, peer, queries, key_check=None, scorer=None) -> None:
    """Scores equal to the peer's, or, where the two define the scorer
    differently, to our public scorer's."""
    for q in queries:
        mine, theirs = ours(q), peer(q)
        mine = [] if mine is None else ([mine] if isinstance(mine, tuple) else mine)
        theirs = [] if theirs is None else ([theirs] if isinstance(theirs, tuple) else theirs)
        if scorer is None:
            assert scores(mine) == scores(theirs), f"{label}: {q!r}: ours {mine[:5]} peer {theirs[:5]}"
        else:
            assert mine and all(score == scorer(q, choice) for choice, score, _ in mine), label
        if key_check is not None:
            for choice, _, key in mine:
                assert key_check(key) == choice, (label, key, choice)
        area.checked += 1


def extract_case(area, name, ours, peer, queries, key_check=None, scorer=None) -> None:
    if not area.wanted(name):
        return
    check_extract(area, name, ours, peer, queries, key_check, scorer)
    area.case(name, lambda: [ours(q) for q in queries], lambda: [peer(q) for q in queries],
              calls=len(queries))


def main() -> None:
    args = h.parse_args(__doc__.splitlines()[0])
    area = h.Area("package API (vantomir.process)", "`rapidfuzz.process`", repeats=args.repeats,
                  min_time=args.min_time, only=args.only)
    overhead = h.Area("package layer overhead", "the same call straight to `_vantomir`",
                      repeats=args.repeats, min_time=args.min_time, only=args.only)

    choices = words(100_000, h.SEED)
    queries = queries_for(choices, h.SEED + 2)
    small = choices[:10_000]
    small_queries = queries_for(small, h.SEED + 5)
    keyed = {f"id{i}": w for i, w in enumerate(choices)}
    series = pd.Series(choices, index=[f"row{i}" for i in range(len(choices))])

    extract_case(
        area, "`extractOne`, WRatio, 100k words (list)",
        lambda q: process.extractOne(q, choices, scorer=fuzz.WRatio),
        lambda q: rf_process.extractOne(q, choices, scorer=rf_fuzz.WRatio), queries,
        scorer=fuzz.WRatio)
    extract_case(
        area, "`extract(limit=5)`, ratio, 100k words (list)",
        lambda q: process.extract(q, choices, scorer=fuzz.ratio, limit=5),
        lambda q: rf_process.extract(q, choices, scorer=rf_fuzz.ratio, limit=5), queries)
    extract_case(
        area, "`extract(limit=5)`, ratio, 100k words (dict, keys returned)",
        lambda q: process.extract(q, keyed, scorer=fuzz.ratio, limit=5),
        lambda q: rf_process.extract(q, keyed, scorer=rf_fuzz.ratio, limit=5), queries,
        key_check=keyed.__getitem__)
    extract_case(
        area, "`extract(limit=5)`, token_set_ratio, 100k words (pandas Series, labels returned)",
        lambda q: process.extract(q, series, scorer=fuzz.token_set_ratio, limit=5),
        lambda q: rf_process.extract(q, series, scorer=rf_fuzz.token_set_ratio, limit=5), queries,
        key_check=series.__getitem__)
    extract_case(
        area, "`extractOne`, ratio, processor=default_process, 10k words",
        lambda q: process.extractOne(q, small, scorer=fuzz.ratio, processor=default_process),
        lambda q: rf_process.extractOne(q, small, scorer=rf_fuzz.ratio, processor=rf_utils.default_process),
        small_queries)
    extract_case(
        area, "`extract(limit=5)`, Levenshtein.distance (smallest first), 10k words",
        lambda q: process.extract(q, small, scorer=Levenshtein.distance, limit=5),
        lambda q: rf_process.extract(q, small, scorer=rf_distance.Levenshtein.distance, limit=5),
        small_queries)

    def overlap(a, b, **kwargs):
        return float(len(set(a) & set(b)))

    extract_case(
        area, "`extractOne`, a Python function as scorer, 10k words",
        lambda q: process.extractOne(q, small, scorer=overlap),
        lambda q: rf_process.extractOne(q, small, scorer=overlap), small_queries)

    n, m = CDIST_SHAPE
    cdist_choices = words(m, h.SEED + 3)
    rng = random.Random(h.SEED + 4)
    cdist_queries = [h.typo_word(rng.choice(cdist_choices), rng) for _ in range(n)]
    name = f"`cdist(dtype=float32)`, ratio, {n:,} x {m:,} words, peer workers=-1"
    if area.wanted(name):
        ours = process.cdist(cdist_queries[:50], cdist_choices, scorer=fuzz.ratio, dtype=np.float32)
        peer = rf_process.cdist(cdist_queries[:50], cdist_choices, scorer=rf_fuzz.ratio,
                                dtype=np.float32, workers=-1)
        assert ours.shape == peer.shape and np.allclose(ours, peer, atol=1e-4)
        area.checked += 1
        area.case(name,
                  lambda: process.cdist(cdist_queries, cdist_choices, scorer=fuzz.ratio, dtype=np.float32),
                  lambda: rf_process.cdist(cdist_queries, cdist_choices, scorer=rf_fuzz.ratio,
                                           dtype=np.float32, workers=-1))
    name = "`cdist(dtype=int32)`, Levenshtein.distance, 100 x 1,000 words, peer workers=-1"
    if area.wanted(name):
        qs, cs = cdist_queries[:100], cdist_choices[:1000]
        ours = process.cdist(qs, cs, scorer=Levenshtein.distance, dtype=np.int32)
        peer = rf_process.cdist(qs, cs, scorer=rf_distance.Levenshtein.distance, dtype=np.int32,
                                workers=-1)
        assert (ours == peer).all()
        area.checked += 1
        area.case(name,
                  lambda: process.cdist(qs, cs, scorer=Levenshtein.distance, dtype=np.int32),
                  lambda: rf_process.cdist(qs, cs, scorer=rf_distance.Levenshtein.distance,
                                           dtype=np.int32, workers=-1))

    # The package layer: the same work through the wrapper and directly.
    tiny = choices[:10]
    keyed_10k = dict(list(keyed.items())[:10_000])
    for label, wrapped, direct in [
        ("`extractOne`, ratio, 10 words", lambda q: process.extractOne(q, tiny, scorer=fuzz.ratio),
         lambda q: v.extract_one(q, tiny, "ratio", None)),
        ("`extract(limit=5)`, ratio, 10 words", lambda q: process.extract(q, tiny, scorer=fuzz.ratio),
         lambda q: v.extract(q, tiny, "ratio", None, limit=5)),
        ("`extract(limit=5)`, ratio, 10k words (dict)",
         lambda q: process.extract(q, keyed_10k, scorer=fuzz.ratio),
         lambda q: v.extract(q, keyed_10k, "ratio", None, limit=5)),
        ("`cdist`, ratio, 10 x 10 words", lambda q: process.cdist(tiny, tiny, scorer=fuzz.ratio),
         lambda q: v.cdist(tiny, tiny, "ratio", None)),
    ]:
        if not overhead.wanted(label):
            continue
        overhead.case(label, lambda: [wrapped(q) for q in queries],
                      lambda: [direct(q) for q in queries], calls=len(queries))

    area.notes.append(
        f"Threads: ours scores lists of 32 or more choices with the package's ratios, and every "
        f"cdist with them, on {os.cpu_count()} cores; the peer's extract family is single-threaded, "
        "its cdist runs with workers=-1. A dict or Series is turned into a list of values by the "
        "package (keys kept aside), so it is scored in parallel too. The processor, distance and "
        "Python-function rows call a Python-visible scorer once per choice on ours (generic path); "
        "the peer runs its own distance natively. Each extract row makes "
        f"{N_QUERIES} calls (one per query) and reports the time per call.")
    overhead.notes.append(
        "For the dict row the package passes the values as a list (keeping the keys aside, "
        "so it can be scored in parallel), the direct call walks the dict serially.")
    print(area.table())
    print()
    print(overhead.table())
    print()
    if args.json:
        area.dump_json(args.json)


if __name__ == "__main__":
    main()
