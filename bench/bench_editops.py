"""The edit-script functions and the conversions of their results against
rapidfuzz.

Peers: ``rapidfuzz.distance.Levenshtein``, ``Indel``, ``LCSseq`` and
``Hamming`` ``editops`` / ``opcodes``, and the methods of rapidfuzz's
``Editops`` / ``Opcodes`` for the conversions.

Timed cases, one table:

* per-call latency: 100,000 calls on pairs of short words from Debian's word
  list (half a word and a one-edit typo of it, half two unrelated words),
  laid out in memory in the order they are read;
* long texts: 1k and 10k ASCII characters and 10k non-ASCII characters, each
  against a copy with 5% character-level typos; 10k ASCII characters against
  an unrelated text; 100k ASCII characters with 5% typos (Levenshtein and
  Indel only);
* conversions of the results: ``as_opcodes``, ``as_editops``,
  ``as_matching_blocks`` (of both), ``inverse`` and ``as_list`` on the
  scripts of the 10k texts with typos (one call each) and on the short-word
  scripts (100,000 calls).

Answers are checked before timing: the same operations, in the same order,
with the same lengths.  The scripts are unique up to ties, and both sides
break ties the same way except where the peer switches to another algorithm
(Levenshtein on long unrelated texts, and the 100k texts); there only the
number of operations (the distance) is compared.

A second table gives the peak extra memory of one call on long inputs, each
side in a fresh process.

Run: python bench/bench_editops.py [--repeats N] [-k SUBSTRING] [--json FILE]
"""

from __future__ import annotations

import json
import operator
import os
import random
import subprocess
import sys
from collections import deque

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness as h  # noqa: E402

try:
    from rapidfuzz.distance import Hamming, Indel, LCSseq, Levenshtein
except ImportError:  # pragma: no cover
    sys.exit("rapidfuzz is not installed: pip install rapidfuzz")

import _vantomir as v  # noqa: E402

N_CALLS = 100_000
TYPO_RATE = 0.05

PEERS = {"levenshtein": Levenshtein, "indel": Indel, "lcs_seq": LCSseq, "hamming": Hamming}
FUNCTIONS = [(metric, kind) for metric in PEERS for kind in ("editops", "opcodes")]


def ours(metric: str, kind: str):
    return getattr(v, f"{metric}_{kind}")


def peer(metric: str, kind: str):
    return getattr(PEERS[metric], kind)


def peer_label(metric: str, kind: str) -> str:
    return f"{PEERS[metric].__name__.rsplit('.', 1)[-1]}.{kind}"


def same_script(x, y) -> bool:
    return x.as_list() == y.as_list() and (x.src_len, x.dest_len) == (y.src_len, y.dest_len)


def blocks(x) -> list[tuple[int, int, int]]:
    return [(b.a, b.b, b.size) for b in x]


def check(area: h.Area, label: str, pairs, ours_f, peer_f, *, exact: bool = True,
          sample: int = 500) -> None:
    for a, b in h.sample_of(pairs, sample):
        x, y = ours_f(a, b), peer_f(a, b)
        if exact:
            assert same_script(x, y), (
                f"{label}: the scripts differ ({len(x)} and {len(y)} operations) for "
                f"{h._short(a)!r}, {h._short(b)!r}")
        else:
            assert len(x) == len(y), f"{label}: {len(x)} operations against {len(y)}"
        area.checked += 1


def word_pairs(words: list[str], n: int, seed: int) -> list[tuple[str, str]]:
    rng = random.Random(seed)
    pairs = []
    for i in range(n):
        a = rng.choice(words)
        b = h.typo_word(a, rng) if i % 2 == 0 else rng.choice(words)
        pairs.append((a, b))
    rng.shuffle(pairs)
    return h.laid_out(pairs)


def calling(method: str, objects: list) -> callable:
    """A runner calling ``obj.method()`` on every object."""
    call = operator.methodcaller(method)

    def run() -> None:
        deque(map(call, objects), maxlen=0)

    return run


# --------------------------------------------------------------------------
# peak memory of one call, each side in a fresh process

_MEMORY_CHILD = r"""
import json, sys, time
request = json.load(sys.stdin)
a, b = request["a"], request["b"]
metric, kind = request["metric"], request["kind"]
if request["side"] == "ours":
    import _vantomir
    func = getattr(_vantomir, f"{metric}_{kind}")
else:
    import rapidfuzz.distance as d
    func = getattr({"levenshtein": d.Levenshtein, "indel": d.Indel}[metric], kind)
func(a[:8], b[:8])
del request
import gc
gc.collect()

def status_kib(key):
    with open("/proc/self/status") as fh:
        for line in fh:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise OSError(key)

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
print(json.dumps({"length": len(result), "extra_kib": extra, "reset": reset, "seconds": seconds}))
"""


def peak_extra_memory(side: str, metric: str, kind: str, a: str, b: str) -> dict:
    payload = {"side": side, "metric": metric, "kind": kind, "a": a, "b": b}
    proc = subprocess.run([sys.executable, "-c", _MEMORY_CHILD], input=json.dumps(payload),
                          capture_output=True, text=True, check=True)
    return json.loads(proc.stdout)


def memory_table(inputs, only: str | None) -> str | None:
    rows = []
    exact = True
    for label, a, b in inputs:
        for metric in ("levenshtein", "indel"):
            name = f"`{metric}_editops`, {label}"
            if only is not None and only.lower() not in name.lower() and "memory" not in only.lower():
                continue
            runs = {"ours": [], "peer": []}
            for _ in range(2):
                for side in ("ours", "peer"):
                    runs[side].append(peak_extra_memory(side, metric, "editops", a, b))
            lengths = {r["length"] for side in runs.values() for r in side}
            assert len(lengths) == 1, f"{name}: different script lengths {lengths}"
            exact = exact and all(r["reset"] for side in runs.values() for r in side)
            mine = min(r["extra_kib"] for r in runs["ours"]) / 1024
            theirs = min(r["extra_kib"] for r in runs["peer"]) / 1024
            ratio = f"{mine / theirs:.2f}" if theirs > 0 else "n/a"
            t_ours = h.fmt_time(min(r["seconds"] for r in runs["ours"]))
            t_peer = h.fmt_time(min(r["seconds"] for r in runs["peer"]))
            rows.append(f"| {name} | {mine:.2f} MiB | {theirs:.2f} MiB | {ratio} | {t_ours} | {t_peer} |")
            print(f"  {name}: ours {mine:.2f} MiB, peer {theirs:.2f} MiB", file=sys.stderr, flush=True)
    if not rows:
        return None
    lines = [
        "### edit scripts: peak memory",
        "",
        "Peer: `rapidfuzz.distance.Levenshtein` / `Indel`. Extra resident memory of one "
        "`editops` call: the peak resident size during the call minus the resident size just "
        "before it, each side in a fresh Python process (input conversion and the result "
        "included; smaller of two runs per side, interleaved; both sides returned scripts of "
        "the same length). Page granularity makes values under 1 MiB coarse. The time column "
        "is that single cold call.",
        "",
        "| case | ours | peer | ours/peer | ours, time | peer, time |",
        "|---|---:|---:|---:|---:|---:|",
        *rows,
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
    area = h.Area("edit scripts", "`rapidfuzz.distance.*` (Levenshtein, Indel, LCSseq, Hamming)",
                  repeats=args.repeats, min_time=args.min_time, only=args.only)

    words = h.load_words()
    pairs = word_pairs(h.ascii_words(words, 2, 12), N_CALLS, h.SEED)
    area.notes.append(
        f"Per-call rows include the batch loop, about {h.fmt_time(area.loop_cost(pairs))} "
        "per call on both sides (`operator.is_` over the same pairs). Hamming pads on both "
        "sides (the default of both).")

    # --- per-call latency on short words --------------------------------
    for metric, kind in FUNCTIONS:
        name = f"`{metric}_{kind}` vs `{peer_label(metric, kind)}`, short words, 100k calls"
        if not area.wanted(name):
            continue
        check(area, name, pairs, ours(metric, kind), peer(metric, kind))
        area.case(name, h.batch(ours(metric, kind), pairs), h.batch(peer(metric, kind), pairs),
                  calls=len(pairs))

    # --- long texts ------------------------------------------------------
    ascii_vocab = h.ascii_words(words)
    texts = []
    for n in (1_000, 10_000):
        a = h.build_text(ascii_vocab, n, seed=h.SEED + n)
        texts.append((f"{n // 1000}k ASCII chars vs 5% typos", a,
                      h.add_typos(a, TYPO_RATE, seed=h.SEED + n + 1), True))
    a = h.build_text(h.non_ascii_words(words), 10_000, seed=h.SEED + 10_001)
    assert max(map(ord, a)) > 255
    texts.append(("10k non-ASCII chars vs 5% typos", a, h.add_typos(a, TYPO_RATE, seed=h.SEED + 10_002),
                  True))
    a = h.build_text(ascii_vocab, 10_000, seed=h.SEED + 10_003)
    texts.append(("10k ASCII chars vs an unrelated text", a,
                  h.build_text(ascii_vocab, 10_000, seed=h.SEED + 10_004), False))
    a = h.build_text(ascii_vocab, 100_000, seed=h.SEED + 100_000)
    texts.append(("100k ASCII chars vs 5% typos", a,
                  h.add_typos(a, TYPO_RATE, seed=h.SEED + 100_001), True))

    for label, a, b, similar in texts:
        metrics = ("levenshtein", "indel") if len(a) > 10_000 else ("levenshtein", "indel", "hamming")
        for metric in metrics:
            for kind in ("editops", "opcodes"):
                name = f"`{metric}_{kind}`, {label}"
                if not area.wanted(name):
                    continue
                # The peer breaks ties otherwise on long unrelated texts and
                # on the longest ones.
                exact = len(a) <= 10_000 and (similar or metric != "levenshtein")
                check(area, name, [(a, b)], ours(metric, kind), peer(metric, kind), exact=exact)
                area.case(name, h.single(ours(metric, kind), a, b), h.single(peer(metric, kind), a, b))

    # --- conversions of the results ------------------------------------------
    label, a, b, _ = texts[1]
    long_ops = {"ours": v.levenshtein_editops(a, b), "peer": Levenshtein.editops(a, b)}
    short_ops = {"ours": [v.levenshtein_editops(x, y) for x, y in pairs],
                 "peer": [Levenshtein.editops(x, y) for x, y in pairs]}
    conversions = [
        ("Editops.as_opcodes", "as_opcodes", same_script),
        ("Editops.as_matching_blocks", "as_matching_blocks", lambda x, y: blocks(x) == blocks(y)),
        ("Editops.inverse", "inverse", same_script),
        ("Editops.as_list", "as_list", operator.eq),
        ("Opcodes.as_editops", "as_editops", same_script),
        ("Opcodes.as_matching_blocks", "as_matching_blocks", lambda x, y: blocks(x) == blocks(y)),
        ("Opcodes.as_list", "as_list", operator.eq),
    ]
    for title, method, agree in conversions:
        for scope, objects in (("script of the 10k ASCII texts with typos", long_ops),
                               ("short-word scripts, 100k calls", short_ops)):
            mine, theirs = objects["ours"], objects["peer"]
            if not isinstance(mine, list):
                mine, theirs = [mine], [theirs]
            if title.startswith("Opcodes"):
                mine = [x.as_opcodes() for x in mine]
                theirs = [x.as_opcodes() for x in theirs]
            name = f"`{title}`, {scope}"
            if not area.wanted(name):
                continue
            for x, y in h.sample_of(list(zip(mine, theirs)), 500):
                assert agree(getattr(x, method)(), getattr(y, method)()), name
                area.checked += 1
            area.case(name, calling(method, mine), calling(method, theirs), calls=len(mine))

    print(area.table())
    print()
    if args.json:
        area.dump_json(args.json)

    rng = random.Random(h.SEED + 5)
    memory_inputs = []
    for n in (10_000, 20_000):
        a = h.build_text(ascii_vocab, n, seed=h.SEED + 20 * n)
        memory_inputs.append((f"{n // 1000}k ASCII chars vs 5% typos", a,
                              h.add_typos(a, TYPO_RATE, seed=rng.randrange(1 << 30))))
        memory_inputs.append((f"{n // 1000}k ASCII chars vs an unrelated text", a,
                              h.build_text(ascii_vocab, n, seed=rng.randrange(1 << 30))))
    table = memory_table(memory_inputs, args.only)
    if table:
        print(table)
        print()


if __name__ == "__main__":
    main()
