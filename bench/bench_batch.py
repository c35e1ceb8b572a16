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

``--user-paths`` runs instead the table of the paths users take, through
the package: one core (``workers=1``) against the peer's serial calls with
and without ``processor=default_process``, all cores, ``cdist`` into numpy,
the metric scorers, and the growth of extractOne from 10^4 to 10^6 choices.

Run: python bench/bench_batch.py [--user-paths] [--repeats N] [-k SUBSTRING] [--json FILE]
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


# ---------------------------------------------------------------------------
# The paths users take, through the package: one core against the peer's
# serial calls, all cores, numpy matrices, metric scorers, growth.

PATH_QUERIES = 5


def dictionary_words(count: int, seed: int) -> list[str]:
    """``count`` words: the system word list (/usr/share/dict/words), then
    copies of its words with one typo each, shuffled with a fixed seed."""
    with open("/usr/share/dict/words", encoding="utf-8") as fh:
        base = [w for w in fh.read().split("\n") if w]
    rng = random.Random(seed)
    out = list(base)
    while len(out) < count:
        out.append(h.typo_word(rng.choice(base), rng))
    out = out[:count]
    rng.shuffle(out)
    return out


def path_queries(choices: list[str], seed: int) -> list[str]:
    rng = random.Random(seed)
    # Capitalised and with a typo, as users type them.
    return [h.typo_word(rng.choice(choices), rng).title() for _ in range(PATH_QUERIES)]


def user_paths(args) -> h.Area:
    import numpy
    import vantomir
    from rapidfuzz import utils as rf_utils
    from rapidfuzz.distance import Indel as RfIndel
    from rapidfuzz.distance import JaroWinkler as RfJaroWinkler
    from rapidfuzz.distance import Levenshtein as RfLevenshtein
    from vantomir import fuzz as vf
    from vantomir import process as vp
    from vantomir.distance import Indel, JaroWinkler, Levenshtein

    area = h.Area("batch: the paths users take", "`rapidfuzz.process`", repeats=args.repeats,
                  min_time=args.min_time, only=args.only)
    cores = os.cpu_count() or 1
    choices = dictionary_words(200_000, h.SEED + 10)
    queries = path_queries(choices, h.SEED + 11)
    scorers = [("ratio", vf.ratio, fuzz.ratio), ("WRatio", vf.WRatio, fuzz.WRatio),
               ("token_set_ratio", vf.token_set_ratio, fuzz.token_set_ratio),
               ("partial_ratio", vf.partial_ratio, fuzz.partial_ratio)]

    def same_best(ours, theirs):
        assert ours is not None and theirs is not None
        assert math.isclose(ours[1], theirs[1], abs_tol=1e-9), (ours, theirs)

    for name, ours_scorer, peer_scorer in scorers:
        for processing in (False, True):
            ours_p = vantomir.utils.default_process if processing else None
            peer_p = rf_utils.default_process if processing else None
            for q in queries:
                same_best(vp.extractOne(q, choices, scorer=ours_scorer, processor=ours_p,
                                        workers=1),
                          process.extractOne(q, choices, scorer=peer_scorer, processor=peer_p))
                area.checked += 1
            label = f"extractOne {name}{', default_process' if processing else ''}, 200k words, 1 thread each"
            area.case(label,
                      lambda s=ours_scorer, p=ours_p: [vp.extractOne(q, choices, scorer=s, processor=p, workers=1) for q in queries],
                      lambda s=peer_scorer, p=peer_p: [process.extractOne(q, choices, scorer=s, processor=p) for q in queries],
                      calls=len(queries))

    for name, ours_scorer, peer_scorer in scorers[:2]:
        for q in queries:
            ours = vp.extract(q, choices, scorer=ours_scorer, limit=5)
            theirs = process.extract(q, choices, scorer=peer_scorer, limit=5)
            assert [s for _, s, _ in ours] == [s for _, s, _ in theirs], (ours, theirs)
            area.checked += 1
        area.case(f"extract limit=5 {name}, 200k words, ours {cores} threads, peer 1 (no workers option)",
                  lambda s=ours_scorer: [vp.extract(q, choices, scorer=s, limit=5) for q in queries],
                  lambda s=peer_scorer: [process.extract(q, choices, scorer=s, limit=5) for q in queries],
                  calls=len(queries))

    rng = random.Random(h.SEED + 12)
    matrix_choices = choices[:10_000]
    matrix_queries = [h.typo_word(rng.choice(matrix_choices), rng) for _ in range(1_000)]
    ours_m = vp.cdist(matrix_queries[:50], matrix_choices, scorer=vf.ratio)
    peer_m = process.cdist(matrix_queries[:50], matrix_choices, scorer=fuzz.ratio, workers=-1)
    assert ours_m.dtype == peer_m.dtype and numpy.array_equal(ours_m, peer_m)
    area.checked += ours_m.size
    area.case(f"cdist ratio 1,000 x 10,000 into float32 numpy, both {cores} threads",
              lambda: vp.cdist(matrix_queries, matrix_choices, scorer=vf.ratio),
              lambda: process.cdist(matrix_queries, matrix_choices, scorer=fuzz.ratio, workers=-1))

    metrics = [("Levenshtein.distance", Levenshtein.distance, RfLevenshtein.distance),
               ("JaroWinkler.normalized_similarity", JaroWinkler.normalized_similarity,
                RfJaroWinkler.normalized_similarity),
               ("Indel.normalized_distance", Indel.normalized_distance, RfIndel.normalized_distance)]
    small_queries = matrix_queries[:20]
    small_choices = choices[:5_000]
    for name, ours_scorer, peer_scorer in metrics:
        ours_m = vp.cdist(small_queries, small_choices, scorer=ours_scorer, dtype=numpy.float64)
        peer_m = process.cdist(small_queries, small_choices, scorer=peer_scorer, dtype=numpy.float64,
                               workers=-1)
        assert numpy.allclose(ours_m, peer_m), name
        area.checked += ours_m.size
        area.case(f"cdist {name} 20 x 5,000, both {cores} threads",
                  lambda s=ours_scorer: vp.cdist(small_queries, small_choices, scorer=s),
                  lambda s=peer_scorer: process.cdist(small_queries, small_choices, scorer=s, workers=-1))
        for q in queries:
            ours = vp.extract(q, choices[:20_000], scorer=ours_scorer, limit=5, workers=1)
            theirs = process.extract(q, choices[:20_000], scorer=peer_scorer, limit=5)
            assert numpy.allclose([s for _, s, _ in ours], [s for _, s, _ in theirs]), name
            area.checked += 1
        area.case(f"extract limit=5 {name}, 20,000 words, 1 thread each",
                  lambda s=ours_scorer: [vp.extract(q, choices[:20_000], scorer=s, limit=5, workers=1) for q in queries],
                  lambda s=peer_scorer: [process.extract(q, choices[:20_000], scorer=s, limit=5) for q in queries],
                  calls=len(queries))
        ours_p, peer_p = vantomir.utils.default_process, rf_utils.default_process
        for q in queries:
            ours = vp.extractOne(q, choices, scorer=ours_scorer, processor=ours_p, workers=1)
            theirs = process.extractOne(q, choices, scorer=peer_scorer, processor=peer_p)
            assert math.isclose(ours[1], theirs[1], abs_tol=1e-9), (name, ours, theirs)
            area.checked += 1
        area.case(f"extractOne {name}, default_process, 200k words, 1 thread each",
                  lambda s=ours_scorer: [vp.extractOne(q, choices, scorer=s, processor=ours_p, workers=1) for q in queries],
                  lambda s=peer_scorer: [process.extractOne(q, choices, scorer=s, processor=peer_p) for q in queries],
                  calls=len(queries))

    # The extra measures have no peer with the same definitions: the peer
    # column is our own scalar function called per cell from Python (the
    # road these took before the extension ran them over whole matrices).
    measures = [("Gotoh distance", v.gotoh_distance), ("Jaccard bigrams", v.jaccard),
                ("Soundex similarity", v.soundex_similarity)]
    measure_queries = matrix_queries[:20]
    measure_choices = choices[:2_000]
    for name, function in measures:
        ours_m = vp.cdist(measure_queries, measure_choices, scorer=function, dtype=numpy.float64)
        loop_m = [[function(q, c) for c in measure_choices] for q in measure_queries]
        assert ours_m.tolist() == loop_m, name
        area.checked += ours_m.size
        area.case(f"cdist {name} 20 x 2,000, ours {cores} threads, peer: our scalar per cell (1)",
                  lambda f=function: vp.cdist(measure_queries, measure_choices, scorer=f),
                  lambda f=function: [[f(q, c) for c in measure_choices] for q in measure_queries])

    # Embeddings: the package's float32 array against numpy's own product.
    from vantomir.search import cosine_similarity_matrix_array
    erng = numpy.random.default_rng(h.SEED)
    emb_q = erng.standard_normal((200, 64), dtype=numpy.float32)
    emb_c = erng.standard_normal((5_000, 64), dtype=numpy.float32)
    assert numpy.allclose(cosine_similarity_matrix_array(emb_q, emb_c), emb_q @ emb_c.T,
                          rtol=1e-4, atol=1e-4)
    area.checked += 200 * 5_000
    area.case(f"cosine_similarity_matrix_array 200 x 5,000 (dim 64) vs numpy a @ b.T, "
              f"ours {cores} threads, numpy's BLAS threads",
              lambda: cosine_similarity_matrix_array(emb_q, emb_c), lambda: emb_q @ emb_c.T)

    # Growth of extractOne (ratio, one thread) from 10^4 to 10^6 choices.
    million = choices * 5
    sizes = (10_000, 100_000, 1_000_000)
    times = []
    for size in sizes:
        part = million[:size]
        result = area.case(f"extractOne ratio, {size:,} choices, 1 thread each",
                           lambda part=part: [vp.extractOne(q, part, scorer=vf.ratio, workers=1) for q in queries],
                           lambda part=part: [process.extractOne(q, part, scorer=fuzz.ratio) for q in queries],
                           calls=len(queries))
        if result is not None:
            times.append(result.ours)
    if len(times) == len(sizes):
        xs = [math.log(s) for s in sizes]
        ys = [math.log(t) for t in times]
        mx, my = sum(xs) / len(xs), sum(ys) / len(ys)
        slope = sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sum((x - mx) ** 2 for x in xs)
        area.notes.append(f"Growth: extractOne (ratio, one thread) from 10^4 to 10^6 choices fits "
                          f"time ~ n^{slope:.2f}.")
    # The bit-parallel bound: one word of the pattern mask per character of a
    # choice, a handful of word operations each.
    chars = sum(map(len, choices)) / len(choices)
    ratio_row = next((r for r in area.results if r.name.startswith("extractOne ratio,")), None)
    if ratio_row is not None:
        per_char = ratio_row.ours / len(choices) / chars
        bound = 6 / 3e9  # six word operations per character at 3 GHz, one per cycle
        area.notes.append(
            f"ratio, one thread: {per_char * 1e9:.2f} ns per character of a choice "
            f"({chars:.1f} characters per choice on average). The bit-parallel LCS needs "
            "about 6 word operations per character for a query of at most 64 characters "
            f"(mask load, and, add, or, and-not, shift): about {bound * 1e9:.1f} ns at 3 GHz, "
            f"so this path runs at {per_char / bound:.1f}x that bound; the rest is reaching "
            "each choice object, the length and character-count filters and the ranking.")
    area.notes.append(
        f"Threads: \"1 thread each\" rows pass workers=1 to ours and call the peer's serial "
        f"functions; \"{cores} threads\" rows run ours on the whole pool (workers=-1) and the "
        "peer's cdist with workers=-1. The metric rows run ours through vantomir.process, "
        "whose rows and matrices the extension computes on its pool with each query prepared "
        "once (pattern masks; the choices in vector lanes when eight or more queries share "
        "them).")
    return area


def main() -> None:
    if "--user-paths" in sys.argv:
        sys.argv.remove("--user-paths")
        args = h.parse_args(__doc__.splitlines()[0])
        area = user_paths(args)
        print(area.table())
        if args.json:
            area.dump_json(args.json)
        return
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
