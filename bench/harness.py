"""Shared benchmark harness for the bench/bench_*.py area scripts.

How a case is timed:

* both sides get exactly the same inputs and run in the calling thread
  (one thread; the scorers measured here are single-threaded calls);
* before timing, the caller asserts on a sample that both sides agree where
  their semantics coincide (``Area.check``), so a fast wrong answer never wins;
* one warm-up run of each side, then an inner repetition count is chosen so
  that one timed run lasts at least ``min_time`` seconds (the same count for
  both sides);
* timed runs are interleaved: ours, peer, ours, peer, ... ``repeats`` times
  (at least 5), with the garbage collector off; the minimum of each side is
  kept and divided by the number of calls the run makes.

Each area prints one markdown table: ``case | ours | peer | ours/peer``
(lower ratio = ours faster).

Data helpers build real text from Debian's word list (package ``wamerican``)
and, for non-ASCII text, from the translated country names of ``iso-codes``.
Everything random uses a fixed seed; generated data is built in memory at run
time and never written to the repository.
"""

from __future__ import annotations

import argparse
import gc
import json
import math
import os
import platform
import random
import sys
import time
from collections import deque
from dataclasses import dataclass, field
from typing import Any, Callable, Iterable, Sequence

SEED = 20240611
WORD_LIST = "/usr/share/dict/american-english"
ISO_CODES_JSON = "/usr/share/iso-codes/json/iso_3166-1.json"
LOCALE_DIR = "/usr/share/locale"
THREADS = 1

# --------------------------------------------------------------------------
# formatting


def fmt_time(seconds: float) -> str:
    """A duration with three significant digits in ns, µs, ms or s."""
    if seconds != seconds or seconds <= 0:
        return "n/a"
    for unit, scale in (("ns", 1e-9), ("µs", 1e-6), ("ms", 1e-3)):
        if seconds < scale * 1000:
            value = seconds / scale
            break
    else:
        unit, value = "s", seconds
    if value >= 100:
        return f"{value:.0f} {unit}"
    if value >= 10:
        return f"{value:.1f} {unit}"
    return f"{value:.2f} {unit}"


def _module_stamp() -> tuple[str, float]:
    import _vantomir

    path = _vantomir.__file__ or ""
    try:
        return path, os.stat(path).st_mtime
    except OSError:
        return path, 0.0


_STAMP_AT_START = _module_stamp()


def environment_line() -> str:

    try:
        import rapidfuzz

        peer = f"rapidfuzz {rapidfuzz.__version__}"
    except ImportError:
        peer = "rapidfuzz missing"
    load = ", ".join(f"{x:.2f}" for x in os.getloadavg())
    return (
        f"Python {platform.python_version()} on {platform.machine()}, "
        f"{os.cpu_count()} CPUs (load average {load}), {THREADS} thread "
        f"(single-threaded calls), {peer}"
    )


def module_changed() -> bool:
    """True when the installed _vantomir was replaced during the run."""
    return _module_stamp() != _STAMP_AT_START


# --------------------------------------------------------------------------
# batch runners: zero-argument callables that make many calls


def _consume(iterator: Iterable[Any]) -> None:
    deque(iterator, maxlen=0)


def batch(func: Callable[..., Any], pairs: Sequence[tuple[Any, Any]], **kwargs: Any) -> Callable[[], None]:
    """A runner calling ``func(a, b, **kwargs)`` for every pair.

    Without keywords the calls go through ``map`` (no per-call Python
    bytecode); with keywords a small loop is compiled that passes them by name
    (no dict built per call).  Both sides of a case use the same form.
    """
    first = [a for a, _ in pairs]
    second = [b for _, b in pairs]
    if not kwargs:

        def run() -> None:
            _consume(map(func, first, second))

        return run
    for key in kwargs:
        if not key.isidentifier():
            raise ValueError(key)
    call_args = ", ".join(f"{key}=_kw_{key}" for key in kwargs)
    namespace: dict[str, Any] = {f"_kw_{key}": value for key, value in kwargs.items()}
    namespace.update(func=func, first=first, second=second, zip=zip)
    source = (
        "def run():\n"
        "    f = func\n"
        "    for a, b in zip(first, second):\n"
        f"        f(a, b, {call_args})\n"
    )
    exec(source, namespace)
    return namespace["run"]


def single(func: Callable[..., Any], a: Any, b: Any, **kwargs: Any) -> Callable[[], Any]:
    """A runner making one call ``func(a, b, **kwargs)``."""
    if not kwargs:
        return lambda: func(a, b)
    return lambda: func(a, b, **kwargs)


# --------------------------------------------------------------------------
# correctness


def same_value(x: Any, y: Any) -> bool:
    if isinstance(x, bool) or isinstance(y, bool):
        return x is y
    if isinstance(x, int) and isinstance(y, int):
        return x == y
    if isinstance(x, float) and isinstance(y, float):
        return math.isclose(x, y, rel_tol=1e-12, abs_tol=1e-12)
    return False  # different kinds of output (int against float, ...)


def sample_of(items: Sequence[Any], size: int) -> list[Any]:
    """An evenly strided, deterministic sample."""
    if len(items) <= size:
        return list(items)
    step = len(items) / size
    return [items[int(i * step)] for i in range(size)]


# --------------------------------------------------------------------------
# timing


@dataclass
class Result:
    name: str
    ours: float  # seconds per call
    peer: float
    calls: int
    inner: int

    @property
    def ratio(self) -> float:
        return self.ours / self.peer if self.peer > 0 else float("nan")


@dataclass
class Area:
    title: str
    peer_name: str
    repeats: int = 7
    min_time: float = 0.02
    only: str | None = None
    results: list[Result] = field(default_factory=list)
    notes: list[str] = field(default_factory=list)
    checked: int = 0

    def __post_init__(self) -> None:
        if self.repeats < 5:
            raise ValueError("at least 5 repeats")

    def wanted(self, name: str) -> bool:
        return self.only is None or self.only.lower() in name.lower()

    # correctness ---------------------------------------------------------
    def check(
        self,
        label: str,
        ours: Callable[..., Any],
        peer: Callable[..., Any],
        pairs: Sequence[tuple[Any, Any]],
        *,
        sample: int = 2000,
        **kwargs: Any,
    ) -> None:
        """Assert that both sides return the same value on a sample of pairs."""
        for a, b in sample_of(pairs, sample):
            x = ours(a, b, **kwargs)
            y = peer(a, b, **kwargs)
            assert same_value(x, y), (
                f"{self.title}: {label}: ours={x!r} peer={y!r} for "
                f"{_short(a)!r}, {_short(b)!r} {kwargs or ''}"
            )
            self.checked += 1

    # timing --------------------------------------------------------------
    def case(
        self,
        name: str,
        ours: Callable[[], Any],
        peer: Callable[[], Any],
        *,
        calls: int = 1,
    ) -> Result | None:
        """Time two zero-argument runners; ``calls`` is calls made per run."""
        if not self.wanted(name):
            return None
        gc.collect()
        gc_was_enabled = gc.isenabled()
        gc.disable()
        try:
            # warm-up, also used to choose the inner repetition count
            warm = []
            for run in (ours, peer, ours, peer):
                t0 = time.perf_counter()
                run()
                warm.append(time.perf_counter() - t0)
            slowest = max(min(warm[0], warm[2]), min(warm[1], warm[3]), 1e-9)
            inner = max(1, math.ceil(self.min_time / slowest))
            best_ours = best_peer = math.inf
            for _ in range(self.repeats):
                best_ours = min(best_ours, _timed(ours, inner))
                best_peer = min(best_peer, _timed(peer, inner))
        finally:
            if gc_was_enabled:
                gc.enable()
        per = calls * inner
        result = Result(name, best_ours / per, best_peer / per, calls, inner)
        self.results.append(result)
        print(f"  {name}: ours {fmt_time(result.ours)}, peer {fmt_time(result.peer)}, "
              f"ratio {result.ratio:.2f}", file=sys.stderr, flush=True)
        return result

    def loop_cost(self, pairs: Sequence[tuple[Any, Any]]) -> float:
        """Seconds per call that the batch loop itself costs, measured with a
        C function doing nothing of note (operator.is_)."""
        import operator

        run = batch(operator.is_, pairs)
        run()
        return min(_timed(run, 1) for _ in range(self.repeats)) / len(pairs)

    # output --------------------------------------------------------------
    def table(self) -> str:
        lines = [
            f"### {self.title}",
            "",
            f"Peer: {self.peer_name}. {environment_line()}. Minimum of "
            f"{self.repeats} interleaved runs after warm-up; times are per call. "
            f"Answers checked on {self.checked} calls before timing.",
            "",
            "| case | ours | peer | ours/peer |",
            "|---|---:|---:|---:|",
        ]
        for r in self.results:
            lines.append(f"| {r.name} | {fmt_time(r.ours)} | {fmt_time(r.peer)} | {r.ratio:.2f} |")
        if self.notes:
            lines.append("")
            lines.extend(self.notes)
        if module_changed():
            lines += ["", "**Warning: the installed `_vantomir` changed during this run; "
                      "the rows above may mix two builds.**"]
        return "\n".join(lines)

    def dump_json(self, path: str) -> None:
        data = [
            {"case": r.name, "ours_s": r.ours, "peer_s": r.peer, "ratio": r.ratio,
             "calls": r.calls, "inner": r.inner}
            for r in self.results
        ]
        with open(path, "w", encoding="utf-8") as fh:
            json.dump({"area": self.title, "results": data}, fh, indent=1)


def _timed(run: Callable[[], Any], inner: int) -> float:
    t0 = time.perf_counter()
    for _ in range(inner):
        run()
    return time.perf_counter() - t0


def _short(value: Any) -> Any:
    if isinstance(value, str) and len(value) > 60:
        return f"{value[:40]}…{value[-10:]} ({len(value)} chars)"
    if isinstance(value, bytes) and len(value) > 60:
        return value[:40] + b"..." + value[-10:]
    return value


def parse_args(description: str) -> argparse.Namespace:
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--repeats", type=int, default=7, help="timed runs per side (at least 5)")
    parser.add_argument("--min-time", type=float, default=0.02,
                        help="shortest duration of one timed run, in seconds")
    parser.add_argument("-k", dest="only", default=None, help="run only cases whose name contains this")
    parser.add_argument("--json", default=None, help="also write the results to this file")
    args = parser.parse_args()
    if args.repeats < 5:
        parser.error("--repeats must be at least 5")
    return args


# --------------------------------------------------------------------------
# data


def load_words(path: str = WORD_LIST) -> list[str]:
    """All entries of the Debian word list, in file order."""
    try:
        with open(path, encoding="utf-8") as fh:
            return [line.strip() for line in fh if line.strip()]
    except FileNotFoundError:
        sys.exit(f"{path} not found: install Debian's 'wamerican' package")


def ascii_words(words: Iterable[str], min_len: int = 1, max_len: int = 1000) -> list[str]:
    return [w for w in words if w.isascii() and min_len <= len(w) <= max_len]


def non_ascii_words(words: Iterable[str] | None = None) -> list[str]:
    """Real words with characters outside ASCII, code points above 255 included.

    Country names of iso-codes in Greek, Russian, Ukrainian, Chinese, Japanese
    and Korean, split into words, plus the accented entries of the word list.
    Without iso-codes, falls back to word-list entries mapped letter by letter
    onto Greek and Cyrillic, so the text still holds code points above 255.
    """
    if words is None:
        words = load_words()
    pool = [w for w in words if not w.isascii()]
    translated: list[str] = []
    try:
        import gettext

        with open(ISO_CODES_JSON, encoding="utf-8") as fh:
            names = [entry["name"] for entry in json.load(fh)["3166-1"]]
        for lang in ("el", "ru", "uk", "zh_CN", "ja", "ko"):
            try:
                tr = gettext.translation("iso_3166-1", LOCALE_DIR, [lang])
            except OSError:
                continue
            for name in names:
                text = tr.gettext(name)
                if text != name:
                    translated.extend(text.replace(",", " ").split())
    except (OSError, KeyError, ValueError):
        pass
    if not any(max(map(ord, w)) > 255 for w in translated):
        greek = dict(zip("abcdefghijklmnopqrstuvwxyz", "αβψδεφγηιξκλμνοπϙρστθωςχυζ"))
        cyrillic = dict(zip("abcdefghijklmnopqrstuvwxyz", "абцдефгхийклмнопярстужвхыз"))
        rng = random.Random(SEED + 7)
        base = rng.sample(ascii_words(words, 3, 10), 4000)
        translated = ["".join(greek.get(c, c) for c in w.lower()) for w in base[:2000]]
        translated += ["".join(cyrillic.get(c, c) for c in w.lower()) for w in base[2000:]]
    pool.extend(w for w in translated if not w.isascii())
    # keep first occurrences, in a stable order
    return list(dict.fromkeys(pool))


def build_text(words: Sequence[str], n_chars: int, seed: int = SEED) -> str:
    """Random words joined by spaces, cut to exactly ``n_chars`` characters."""
    rng = random.Random(seed)
    parts: list[str] = []
    size = 0
    while size <= n_chars:  # the join drops one trailing separator
        w = rng.choice(words)
        parts.append(w)
        size += len(w) + 1
    return " ".join(parts)[:n_chars]


def add_typos(text: str, rate: float, seed: int = SEED, alphabet: str | None = None) -> str:
    """A perturbed copy of ``text``: at each position, with probability
    ``rate``, a substitution, insertion, deletion or swap of neighbours.
    New characters are drawn from ``alphabet`` (default: the text's own)."""
    rng = random.Random(seed)
    letters = alphabet if alphabet is not None else "".join(sorted(set(text))) or "a"
    out: list[str] = []
    i = 0
    n = len(text)
    while i < n:
        c = text[i]
        if rng.random() >= rate:
            out.append(c)
            i += 1
            continue
        op = rng.randrange(4)
        if op == 0:  # substitute
            out.append(rng.choice(letters))
        elif op == 1:  # insert before
            out.append(rng.choice(letters))
            out.append(c)
        elif op == 2:  # delete
            pass
        elif i + 1 < n:  # swap with the next character
            out.append(text[i + 1])
            out.append(c)
            i += 1
        else:
            out.append(c)
        i += 1
    return "".join(out)


def typo_word(word: str, rng: random.Random, alphabet: str = "abcdefghijklmnopqrstuvwxyz") -> str:
    """One edit (substitution, insertion, deletion or swap) of a word."""
    if not word:
        return rng.choice(alphabet)
    i = rng.randrange(len(word))
    op = rng.randrange(4)
    if op == 0:
        return word[:i] + rng.choice(alphabet) + word[i + 1:]
    if op == 1:
        return word[:i] + rng.choice(alphabet) + word[i:]
    if op == 2 and len(word) > 1:
        return word[:i] + word[i + 1:]
    if i + 1 < len(word):
        return word[:i] + word[i + 1] + word[i] + word[i + 2:]
    return word + rng.choice(alphabet)


def laid_out(pairs: Iterable[tuple[str, str]]) -> list[tuple[str, str]]:
    """New string objects for every pair, allocated in the order they will be
    read, as for records read from a file.  Pairs that point at random
    entries of the 100k-word list instead spend most of a short call waiting
    on cache misses (seen here: two to three times the call itself, on both
    sides), which hides the cost of the call."""
    return [((a + " ")[:-1], (b + " ")[:-1]) for a, b in pairs]


def lcs_length_py(a: Sequence[Any], b: Sequence[Any]) -> int:
    """Length of the longest common subsequence, in plain Python (bit-parallel
    over Python ints). An independent yardstick for building data sets."""
    if len(a) < len(b):
        a, b = b, a
    masks: dict[Any, int] = {}
    for i, ch in enumerate(b):
        masks[ch] = masks.get(ch, 0) | (1 << i)
    full = (1 << len(b)) - 1
    v = full
    for ch in a:
        u = v & masks.get(ch, 0)
        v = ((v + u) | (v - u)) & full
    return len(b) - v.bit_count()


def indel_distance_py(a: Sequence[Any], b: Sequence[Any]) -> int:
    return len(a) + len(b) - 2 * lcs_length_py(a, b)
