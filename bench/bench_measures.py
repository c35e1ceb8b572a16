"""Further measures against their PyPI peers, and the BK-tree's dedupe
against the obvious all-pairs loop.

Per-call latency (one call per pair, the harness's batch loop):

* ``soundex_encode`` against ``jellyfish.soundex`` on the alphabetic words
  of Debian's word list (values checked: the two agree on letters-only
  words; they treat punctuation differently, so it is left out);
* ``jaccard`` and ``sorensen_dice`` against ``textdistance.Jaccard`` and
  ``textdistance.Sorensen`` with the same n-gram size (``qval``), on word
  pairs with n = 2 and on sentence pairs with n = 3 (values checked where
  both sequences hold at least n characters: both count n-grams as
  multisets there);
* ``gotoh_distance`` against ``textdistance.gotoh``: speed only, since the
  peer computes an alignment similarity with its own gap costs and match
  scores, not an affine-gap distance.

Near-duplicate removal: ``BKTree().dedupe(words, t)`` for t = 1 and 2 against
what a user would write without a tree: for each word, ``rapidfuzz``'s
``process.extractOne`` over the words kept so far with the Levenshtein
distance and ``score_cutoff=t``, keeping the word when nothing is found (both
sides keep the same words, which is checked).  The corpora are the ASCII
entries of the word list, shuffled with a fixed seed; past its ~100k
entries, one-edit typos of random entries fill up to the size asked for.
The number of distance evaluations per item comes from the test-only probe
library (tests/probes/bktree.cpp, built by ``scripts/install.sh --test``),
which runs the same tree; without it that column is left empty.  The all-pairs loop is quadratic: it is timed only up to
``--peer-max`` items.

Run: python bench/bench_measures.py [--repeats N] [-k SUBSTRING] [--json FILE]
         [--dedupe-sizes 10000,20000,100000,500000] [--peer-max 20000]
"""

from __future__ import annotations

import argparse
import ctypes
import os
import random
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness as h  # noqa: E402

import _vantomir as v  # noqa: E402

try:
    import jellyfish
except ImportError:  # pragma: no cover
    jellyfish = None
try:
    import textdistance
except ImportError:  # pragma: no cover
    textdistance = None
try:
    from rapidfuzz import process
    from rapidfuzz.distance import Levenshtein
except ImportError:  # pragma: no cover
    process = None

FORTUNES = "/usr/share/games/fortunes"
N_WORD_PAIRS = 5_000
N_SENTENCE_PAIRS = 1_000
N_GOTOH_PAIRS = 1_000
N_SOUNDEX = 20_000


# --------------------------------------------------------------------------
# data


def word_pairs(words: list[str], count: int, seed: int) -> list[tuple[str, str]]:
    """Half a word and a one-edit typo of it, half two random words."""
    rng = random.Random(seed)
    pairs = []
    for i in range(count):
        a = rng.choice(words)
        b = h.typo_word(a, rng) if i % 2 == 0 else rng.choice(words)
        pairs.append((a, b))
    return h.laid_out(pairs)


def sentences(min_len: int = 40, max_len: int = 120) -> list[str]:
    out = []
    for name in ("fortunes", "literature", "riddles"):
        try:
            with open(os.path.join(FORTUNES, name), encoding="utf-8", errors="replace") as fh:
                text = fh.read()
        except FileNotFoundError:
            continue
        for entry in text.split("\n%\n"):
            line = " ".join(entry.split())
            if line.isascii() and min_len <= len(line) <= max_len:
                out.append(line)
    if not out:  # no fortunes installed: sentences of random words
        words = h.ascii_words(h.load_words())
        rng = random.Random(h.SEED)
        for _ in range(2000):
            out.append(h.build_text(words, rng.randint(min_len, max_len), seed=rng.random()))
    return out


def sentence_pairs(lines: list[str], count: int, seed: int) -> list[tuple[str, str]]:
    rng = random.Random(seed)
    pairs = []
    for i in range(count):
        a = rng.choice(lines)
        b = h.add_typos(a, 0.05, seed=rng.random()) if i % 2 == 0 else rng.choice(lines)
        pairs.append((a, b))
    return h.laid_out(pairs)


def dedupe_corpus(words: list[str], size: int) -> list[str]:
    rng = random.Random(h.SEED)
    base = list(words)
    rng.shuffle(base)
    corpus = base[:size]
    while len(corpus) < size:
        corpus.append(h.typo_word(rng.choice(base), rng))
    if len(base) < size:
        rng.shuffle(corpus)
    # Fresh objects laid out in reading order, as texts read from a file.
    return [(w + " ")[:-1] for w in corpus]


# --------------------------------------------------------------------------
# per-call latency


def per_call(area: h.Area) -> None:
    words = h.ascii_words(h.load_words())
    alphabetic = [w for w in words if w.isalpha()]
    pairs = word_pairs(alphabetic, N_WORD_PAIRS, h.SEED)
    lines = sentences()
    long_pairs = sentence_pairs(lines, N_SENTENCE_PAIRS, h.SEED + 1)

    if jellyfish is not None:
        names = h.laid_out([(w, w) for w in h.sample_of(alphabetic, N_SOUNDEX)])
        singles = [a for a, _ in names]
        name = f"`soundex_encode` vs `jellyfish.soundex`, words, {len(singles) // 1000}k calls"
        if area.wanted(name):
            for w in h.sample_of(singles, 2000):
                assert v.soundex_encode(w) == jellyfish.soundex(w), w
                area.checked += 1
            area.case(name, lambda: h._consume(map(v.soundex_encode, singles)),
                      lambda: h._consume(map(jellyfish.soundex, singles)), calls=len(singles))
    else:
        area.notes.append("jellyfish is not installed: Soundex rows skipped.")

    if textdistance is None:
        area.notes.append("textdistance is not installed: n-gram and Gotoh rows skipped.")
        return
    for label, data, n in (
        (f"word pairs, n=2, {len(pairs) // 1000}k calls", pairs, 2),
        (f"sentences 40-120 chars, n=3, {len(long_pairs) // 1000}k calls", long_pairs, 3),
    ):
        for ours_name, peer_class in (("jaccard", "Jaccard"), ("sorensen_dice", "Sorensen")):
            name = f"`{ours_name}` vs `textdistance.{peer_class}(qval={n})`, {label}"
            if not area.wanted(name):
                continue
            ours = getattr(v, ours_name)
            peer_object = getattr(textdistance, peer_class)(qval=n)

            def peer(a, b, n=None, _peer=peer_object):
                return float(_peer(a, b))

            comparable = [(a, b) for a, b in data if len(a) >= n and len(b) >= n]
            area.check(name, lambda a, b, _ours=ours, _n=n: _ours(a, b, n=_n), peer, comparable)
            area.case(name, h.batch(ours, data, n=n), h.batch(peer_object, data),
                      calls=len(data))

    gotoh_pairs = pairs[:N_GOTOH_PAIRS]
    name = f"`gotoh_distance` vs `textdistance.gotoh` (speed only), word pairs, {len(gotoh_pairs)} calls"
    if area.wanted(name):
        area.case(name, h.batch(v.gotoh_distance, gotoh_pairs),
                  h.batch(textdistance.gotoh, gotoh_pairs), calls=len(gotoh_pairs))


# --------------------------------------------------------------------------
# dedupe


def probe_evaluations(corpus: list[str], threshold: int) -> tuple[int, int] | None:
    path = os.path.join(os.path.dirname(v.__file__), "libvantomir_probes.so")
    if not os.path.exists(path):
        return None
    lib = ctypes.CDLL(path)
    probe = lib.vantomir_probe_bktree_dedupe
    probe.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_uint64,
                      ctypes.POINTER(ctypes.c_uint64), ctypes.POINTER(ctypes.c_uint64)]
    probe.restype = ctypes.c_int
    data = "\n".join(corpus).encode()
    kept, evaluations = ctypes.c_uint64(), ctypes.c_uint64()
    if probe(data, len(data), threshold, ctypes.byref(kept), ctypes.byref(evaluations)) != 0:
        raise MemoryError
    return kept.value, evaluations.value


def all_pairs_dedupe(corpus: list[str], threshold: int) -> list[str]:
    kept: list[str] = []
    extract_one = process.extractOne
    distance = Levenshtein.distance
    for word in corpus:
        if extract_one(word, kept, scorer=distance, score_cutoff=threshold) is None:
            kept.append(word)
    return kept


def dedupe_cases(area: h.Area, sizes: list[int], peer_max: int) -> list[str]:
    words = h.ascii_words(h.load_words())
    rows = [
        "| items | threshold | kept | distance evaluations per item | ours | all-pairs (rapidfuzz) | ours/peer |",
        "|---:|---:|---:|---:|---:|---:|---:|",
    ]
    for size in sizes:
        corpus = dedupe_corpus(words, size)
        for threshold in (1, 2):
            name = f"`BKTree().dedupe` vs all-pairs `extractOne`, {size // 1000}k words, t={threshold}"
            if not area.wanted(name):
                continue
            ours_kept = v.BKTree().dedupe(corpus, threshold)
            counted = probe_evaluations(corpus, threshold)
            kept_count, evaluated = len(ours_kept), "—"
            if counted is not None:
                kept_count, evaluations = counted
                assert len(ours_kept) == kept_count
                evaluated = f"{evaluations / size:,.0f}"
                print(f"  {name}: {kept_count:,} kept, {evaluations / size:,.0f} distance "
                      "evaluations per item", file=sys.stderr, flush=True)
            if process is not None and size <= peer_max:
                # Interleaved runs; each builds its tree or list from nothing,
                # so no warm-up is needed beyond the checking run above.
                ours_s = peer_s = float("inf")
                for _ in range(area.repeats):
                    t0 = time.perf_counter()
                    v.BKTree().dedupe(corpus, threshold)
                    t1 = time.perf_counter()
                    peer_kept = all_pairs_dedupe(corpus, threshold)
                    t2 = time.perf_counter()
                    assert peer_kept == ours_kept, name
                    ours_s, peer_s = min(ours_s, t1 - t0), min(peer_s, t2 - t1)
                area.checked += len(corpus)
                area.results.append(h.Result(name, ours_s, peer_s, 1, 1))
                print(f"  {name}: ours {h.fmt_time(ours_s)}, peer {h.fmt_time(peer_s)}",
                      file=sys.stderr, flush=True)
                ratio = fmt_ratio(ours_s / peer_s)
                peer_text = h.fmt_time(peer_s)
            else:
                # One timed run: quadratic peers and long runs are not repeated.
                t0 = time.perf_counter()
                v.BKTree().dedupe(corpus, threshold)
                ours_s = time.perf_counter() - t0
                peer_text, ratio = "not run", "—"
                print(f"  {name}: ours {h.fmt_time(ours_s)} (one run)", file=sys.stderr, flush=True)
            rows.append(
                f"| {size:,} | {threshold} | {kept_count:,} | {evaluated} | "
                f"{h.fmt_time(ours_s)} | {peer_text} | {ratio} |"
            )
    return rows


def fmt_ratio(ratio: float) -> str:
    """Two decimals, or two significant digits below 0.1 (many ratios here
    are far below 0.01)."""
    return f"{ratio:.2f}" if ratio >= 0.1 else f"{ratio:.2g}"


def latency_table(area: h.Area) -> str:
    """The harness's table, with ratios that stay readable below 0.01."""
    lines = area.table().splitlines()
    head = lines.index("|---|---:|---:|---:|") + 1
    for i, r in enumerate(area.results):
        lines[head + i] = f"| {r.name} | {h.fmt_time(r.ours)} | {h.fmt_time(r.peer)} | {fmt_ratio(r.ratio)} |"
    return "\n".join(lines)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=7)
    parser.add_argument("--min-time", type=float, default=0.02)
    parser.add_argument("-k", dest="only", default=None)
    parser.add_argument("--json", default=None)
    parser.add_argument("--dedupe-sizes", default="10000,20000,100000,500000")
    parser.add_argument("--peer-max", type=int, default=20_000,
                        help="largest dedupe corpus on which the all-pairs loop is timed")
    args = parser.parse_args()
    if args.repeats < 5:
        parser.error("--repeats must be at least 5")

    area = h.Area("further measures", "`jellyfish`, `textdistance`", repeats=args.repeats,
                  min_time=args.min_time, only=args.only)
    per_call(area)
    area.notes.append(
        "Per-call rows include the batch loop on both sides. textdistance is pure Python "
        "(its Gotoh fills numpy matrices cell by cell); jellyfish is native."
    )

    dedupe_area = h.Area("BK-tree dedupe", "all-pairs `rapidfuzz.process.extractOne`",
                         repeats=5, min_time=0.0, only=args.only)
    sizes = [int(s) for s in args.dedupe_sizes.split(",") if s]
    rows = dedupe_cases(dedupe_area, sizes, args.peer_max)

    print(latency_table(area))
    print()
    print("### BK-tree dedupe")
    print()
    print(
        "Ours: `BKTree().dedupe(words, t)`. Peer: the all-pairs loop, `rapidfuzz`'s `extractOne` "
        "over the words kept so far (Levenshtein distance, `score_cutoff=t`). Both keep the same "
        f"words (checked). Rows with a peer: minimum of {dedupe_area.repeats} interleaved runs; "
        "rows without: one run "
        "of ours. Corpora: ASCII entries of Debian's word list, shuffled; past its ~100k entries, "
        f"one-edit typos of random entries. {h.environment_line()}."
    )
    print()
    print("\n".join(rows))
    print()
    if args.json:
        area.results.extend(dedupe_area.results)
        area.dump_json(args.json)


if __name__ == "__main__":
    main()
