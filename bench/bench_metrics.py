"""The metric functions against rapidfuzz.distance.*.

Indel and LCS against ``Indel`` / ``LCSseq``; Levenshtein, Hamming, Jaro,
Jaro-Winkler, OSA, Damerau-Levenshtein, prefix and postfix against
``Levenshtein``, ``Hamming``, ``Jaro``, ``JaroWinkler``, ``OSA``,
``DamerauLevenshtein``, ``Prefix`` and ``Postfix``.

Four groups of timed cases, one table:

* per-call latency: 200,000 calls on pairs of short words from Debian's word
  list (half a word and a one-edit typo of it, half two unrelated words),
  laid out in memory in the order they are read; this is mostly the cost of
  a call through the module frame.  All four kinds for Indel and LCS,
  ``distance`` and ``normalized_similarity`` for the other eight metrics,
  and ``distance`` on short non-ASCII words;
* long texts: 1k, 10k and 100k ASCII characters and 10k non-ASCII characters
  (Greek, Cyrillic, CJK, Hangul and accented Latin words), each against a
  copy of itself with 5% character-level typos (100k for Indel and LCS only:
  Damerau-Levenshtein takes quadratic time on both sides, some 30 s per call
  at 100k);
* score_cutoff on hopeless pairs, where an early exit should pay: unrelated
  word pairs and unrelated long texts (Indel and LCS).

A second table gives the peak extra memory of one Damerau-Levenshtein call on
two 20,000-element inputs, each side measured in a fresh process.

Values are compared only where both libraries define them alike: distances
(with or without cutoff), normalized similarities (with or without cutoff)
and every kind without a cutoff.  Our normalized-distance cutoff returns 1.0
above the cutoff and our similarity cutoff is the smallest admissible
similarity, so those two are not timed with a cutoff here.  Jaro and
Jaro-Winkler "distance" is 1 - similarity on both sides (asserted on the
sample, as for every timed function).  Hamming pads the shorter input on our
side by default (``pad=True``); the peer's default is probed at start-up and
``pad=True`` is passed to both sides when the peer does not pad by default.

Run: python bench/bench_metrics.py [--repeats N] [-k SUBSTRING] [--json FILE]
"""

from __future__ import annotations

import json
import os
import random
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness as h  # noqa: E402

try:
    from rapidfuzz.distance import (
        OSA,
        DamerauLevenshtein,
        Hamming,
        Indel,
        Jaro,
        JaroWinkler,
        LCSseq,
        Levenshtein,
        Postfix,
        Prefix,
    )
except ImportError:  # pragma: no cover
    sys.exit("rapidfuzz is not installed: pip install rapidfuzz")

import _vantomir as v  # noqa: E402

N_CALLS = 200_000
TYPO_RATE = 0.05
WORD_CUTOFF = 2
SIM_CUTOFF = 0.9

DL_MEMORY_LEN = 20_000

KINDS = ("distance", "similarity", "normalized_distance", "normalized_similarity")

PEERS = {
    "indel": Indel,
    "lcs_seq": LCSseq,
    "levenshtein": Levenshtein,
    "hamming": Hamming,
    "jaro": Jaro,
    "jaro_winkler": JaroWinkler,
    "osa": OSA,
    "damerau_levenshtein": DamerauLevenshtein,
    "prefix": Prefix,
    "postfix": Postfix,
}

# the eight metrics timed on short words in two kinds
EDIT_METRICS = ("levenshtein", "hamming", "jaro", "jaro_winkler", "osa",
                "damerau_levenshtein", "prefix", "postfix")
EDIT_KINDS = ("distance", "normalized_similarity")
# the six timed on long texts (distance, no cutoff)
LONG_METRICS = ("levenshtein", "osa", "damerau_levenshtein", "jaro", "jaro_winkler", "hamming")


def ours(prefix: str, kind: str):
    return getattr(v, f"{prefix}_{kind}")


def peer(prefix: str, kind: str):
    return getattr(PEERS[prefix], kind)


def peer_label(prefix: str, kind: str) -> str:
    return f"{PEERS[prefix].__name__.rsplit('.', 1)[-1]}.{kind}"


def hamming_keywords() -> dict[str, bool]:
    """Keywords that make both sides pad, as ours does by default.

    Empty when the peer pads by default too, so that both sides are called
    the way a user calls them; otherwise ``pad=True`` for both."""
    try:
        padded = Hamming.distance("ab", "abc") == 1
    except ValueError:
        padded = False
    keywords = {} if padded else {"pad": True}
    assert Hamming.distance("ab", "abc", **keywords) == 1
    assert v.hamming_distance("ab", "abc", **keywords) == 1
    return keywords


EXTRA_KEYWORDS: dict[str, dict[str, bool]] = {}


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


def perturbed_list(items: list[int], rate: float, seed: int) -> list[int]:
    """A copy of ``items`` with element-level substitutions, insertions,
    deletions and swaps of neighbours at the given rate (new elements are
    drawn from ``items``)."""
    rng = random.Random(seed)
    out: list[int] = []
    i = 0
    while i < len(items):
        x = items[i]
        if rng.random() >= rate:
            out.append(x)
        else:
            op = rng.randrange(4)
            if op == 0:
                out.append(rng.choice(items))
            elif op == 1:
                out += [rng.choice(items), x]
            elif op == 3 and i + 1 < len(items):
                out += [items[i + 1], x]
                i += 1
            elif op == 3:
                out.append(x)
        i += 1
    return out


# --------------------------------------------------------------------------
# peak memory of one call, each side in a fresh process

_MEMORY_CHILD = r"""
import json, sys, time
request = json.load(sys.stdin)
a, b = request["a"], request["b"]
if request["side"] == "ours":
    import _vantomir
    func = _vantomir.damerau_levenshtein_distance
else:
    from rapidfuzz.distance import DamerauLevenshtein
    func = DamerauLevenshtein.distance
func(a[:8], b[:8])  # loads the code paths without large buffers
del request
import gc
gc.collect()

def status_kib(key):
    with open("/proc/self/status") as fh:
        for line in fh:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise OSError(key)

# VmHWM, not ru_maxrss: ru_maxrss of a freshly started process also carries
# the peak of the process that started it (kept across fork and exec).
before = status_kib("VmRSS")
try:  # resets VmHWM to the current resident size
    with open("/proc/self/clear_refs", "w") as fh:
        fh.write("5")
    reset = True
except OSError:
    reset = False
peak_before = status_kib("VmHWM")
t0 = time.perf_counter()
result = func(a, b)
seconds = time.perf_counter() - t0
peak = status_kib("VmHWM")
extra = peak - before if reset else max(0, peak - peak_before)
print(json.dumps({"result": result, "extra_kib": extra, "reset": reset, "seconds": seconds}))
"""


def peak_extra_memory(side: str, a, b) -> dict:
    """Peak resident memory one Damerau-Levenshtein call adds, in a fresh
    process that has done little else (VmHWM on Linux, in KiB)."""
    if isinstance(a, str):
        payload = {"side": side, "a": a, "b": b}
    else:
        payload = {"side": side, "a": list(a), "b": list(b)}
    proc = subprocess.run([sys.executable, "-c", _MEMORY_CHILD], input=json.dumps(payload),
                          capture_output=True, text=True, check=True)
    return json.loads(proc.stdout)


def memory_table(inputs: list[tuple[str, object, object]], only: str | None) -> str | None:
    rows = []
    times = []
    exact = True
    for label, a, b in inputs:
        name = f"`damerau_levenshtein_distance`, {label}"
        if only is not None and only.lower() not in name.lower() and "memory" not in only.lower():
            continue
        # the same interleaving as the timed cases: ours, peer, ours, peer
        runs = {"ours": [], "peer": []}
        for _ in range(2):
            for side in ("ours", "peer"):
                runs[side].append(peak_extra_memory(side, a, b))
        results = {r["result"] for side in runs.values() for r in side}
        assert len(results) == 1, f"{name}: different results {results}"
        exact = exact and all(r["reset"] for side in runs.values() for r in side)
        mine = min(r["extra_kib"] for r in runs["ours"]) / 1024
        theirs = min(r["extra_kib"] for r in runs["peer"]) / 1024
        ratio = f"{mine / theirs:.2f}" if theirs > 0 else "n/a"
        rows.append(f"| {name} | {mine:.3f} MiB | {theirs:.3f} MiB | {ratio} |")
        times.append(f"{label}: ours {h.fmt_time(min(r['seconds'] for r in runs['ours']))}, "
                     f"peer {h.fmt_time(min(r['seconds'] for r in runs['peer']))}")
        print(f"  {name}: ours {mine:.3f} MiB, peer {theirs:.3f} MiB", file=sys.stderr, flush=True)
    if not rows:
        return None
    n = DL_MEMORY_LEN
    full = (n + 2) ** 2 * 4 / 2**30
    lines = [
        "### metrics: Damerau-Levenshtein peak memory",
        "",
        f"Peer: `rapidfuzz.distance.DamerauLevenshtein`. Extra resident memory of one "
        f"`distance` call on two inputs of {n:,} elements: the peak resident size during the "
        "call minus the resident size just before it, each side in a fresh Python process "
        "(input conversion included; smaller of two runs per side, ours and peer interleaved; "
        "both sides returned the same distance). Page granularity makes values under 1 MiB "
        "coarse. For scale: a full (n+2)×(n+2) matrix of 4-byte cells is "
        f"{full:.2f} GiB; the bound we hold to is 64 MB.",
        "",
        "| case | ours | peer | ours/peer |",
        "|---|---:|---:|---:|",
        *rows,
        "",
        "Time of the measured call: " + "; ".join(times) + ".",
    ]
    if not exact:
        lines += ["", "**/proc/self/clear_refs was not writable: the values are the growth of "
                  "the process's peak (VmHWM) and may understate the call's own peak.**"]
    if h.module_changed():
        lines += ["", "**Warning: the installed `_vantomir` changed during this run; "
                  "the rows above may mix two builds.**"]
    return "\n".join(lines)


# --------------------------------------------------------------------------


def main() -> None:
    args = h.parse_args(__doc__.splitlines()[0])
    EXTRA_KEYWORDS["hamming"] = hamming_keywords()
    area = h.Area(
        "metrics",
        "`rapidfuzz.distance.*` (" + ", ".join(sorted({peer_label(p, "")[:-1] for p in PEERS})) + ")",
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
    area.notes.append(
        "Hamming pads the shorter input on both sides: "
        + ("the peer pads by default too, so both are called without `pad`."
           if not EXTRA_KEYWORDS["hamming"] else "both are called with `pad=True`.")
        + " Jaro and Jaro-Winkler `distance` is 1 - similarity on both sides."
    )
    for prefix in ("indel", "lcs_seq"):
        for kind in KINDS:
            name = f"`{prefix}_{kind}` vs `{peer_label(prefix, kind)}`, short words, 200k calls"
            if not area.wanted(name):
                continue
            area.check(name, ours(prefix, kind), peer(prefix, kind), pairs)
            area.case(name, h.batch(ours(prefix, kind), pairs), h.batch(peer(prefix, kind), pairs),
                      calls=len(pairs))

    for prefix in EDIT_METRICS:
        kw = EXTRA_KEYWORDS.get(prefix, {})
        for kind in EDIT_KINDS:
            name = f"`{prefix}_{kind}` vs `{peer_label(prefix, kind)}`, short words, 200k calls"
            if not area.wanted(name):
                continue
            area.check(name, ours(prefix, kind), peer(prefix, kind), pairs, **kw)
            area.case(name, h.batch(ours(prefix, kind), pairs, **kw),
                      h.batch(peer(prefix, kind), pairs, **kw), calls=len(pairs))

    na_cases = [("indel", "distance"), ("indel", "normalized_similarity")]
    na_cases += [(prefix, "distance") for prefix in EDIT_METRICS]
    for prefix, kind in na_cases:
        name = f"`{prefix}_{kind}`, short non-ASCII words, 200k calls"
        if not area.wanted(name):
            continue
        kw = EXTRA_KEYWORDS.get(prefix, {})
        area.check(name, ours(prefix, kind), peer(prefix, kind), na_pairs, **kw)
        area.case(name, h.batch(ours(prefix, kind), na_pairs, **kw),
                  h.batch(peer(prefix, kind), na_pairs, **kw), calls=len(na_pairs))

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
        cases = [("indel", "distance"), ("lcs_seq", "similarity")]
        if len(a) <= 10_000:
            cases += [(prefix, "distance") for prefix in LONG_METRICS]
        for prefix, kind in cases:
            name = f"`{prefix}_{kind}`, {label} vs 5% typos"
            if not area.wanted(name):
                continue
            kw = EXTRA_KEYWORDS.get(prefix, {})
            area.check(name, ours(prefix, kind), peer(prefix, kind), [(a, b)], **kw)
            area.case(name, h.single(ours(prefix, kind), a, b, **kw),
                      h.single(peer(prefix, kind), a, b, **kw))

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

    # --- peak memory of Damerau-Levenshtein -------------------------------
    n = DL_MEMORY_LEN
    memory_inputs: list[tuple[str, object, object]] = []
    for label, vocab, seed in (("ASCII", ascii_vocab, h.SEED + 20_001),
                               ("non-ASCII", na_vocab, h.SEED + 20_003)):
        # built a little longer, then both cut to n elements
        a = h.build_text(vocab, n + 1_000, seed=seed)
        b = h.add_typos(a, TYPO_RATE, seed=seed + 1)
        memory_inputs.append((f"{n // 1000}k {label} chars vs 5% typos", a[:n], b[:n]))
    rng = random.Random(h.SEED + 20_005)
    ints = [rng.randrange(1 << 40) for _ in range(n + 1_000)]
    memory_inputs.append((f"{n // 1000}k-element lists of ints (about {n // 1000}k distinct) "
                          "vs 5% edits", ints[:n], perturbed_list(ints, TYPO_RATE, h.SEED + 20_006)[:n]))
    for label, a, b in memory_inputs:
        assert len(a) == len(b) == n, label
    memory = memory_table(memory_inputs, args.only)

    if area.results or args.only is None:
        print(area.table())
        print()
    if memory is not None:
        print(memory)
        print()
    if args.json:
        area.dump_json(args.json)


if __name__ == "__main__":
    main()
