"""Fuzzy ratio scorers against rapidfuzz.fuzz.

Per-call latency of every scorer on two kinds of real text:

* short names: country names (common and official) from Debian's
  ``iso-codes``, each paired half of the time with a variant of itself (one
  typo, or its words in another order) and half with another name;
* sentences of 40 to 120 characters from the ``fortunes-min`` collection,
  paired half of the time with a variant (5% character typos and two words
  swapped) and half with another sentence.

Values are checked against the peer before timing for every scorer (the
partial ratio and what builds on it report the best window, prefix and
suffix windows included, as the peer does); WRatio is checked on the data
where the two define it alike (see the notes printed with the table).

A third table times the partial ratio of long needles (100, 1,000 and 5,000
characters of word-list text) in a 10,000-character text, once with the
needle taken from the text with 5% typos and once unrelated.

Run: python bench/bench_fuzz.py [--repeats N] [-k SUBSTRING] [--json FILE]
"""

from __future__ import annotations

import json
import os
import random
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness as h  # noqa: E402

try:
    from rapidfuzz import fuzz
except ImportError:  # pragma: no cover
    sys.exit("rapidfuzz is not installed: pip install rapidfuzz")

import _vantomir as v  # noqa: E402

FORTUNES = "/usr/share/games/fortunes"
FORTUNE_FILES = ("fortunes", "literature", "riddles")
N_NAME_PAIRS = 20_000
N_SENTENCE_PAIRS = 5_000

# ours, the peer's name, whether the two define the value alike
SCORERS = [
    ("fuzz_ratio", "ratio", True),
    ("fuzz_partial_ratio", "partial_ratio", True),
    ("fuzz_token_sort_ratio", "token_sort_ratio", True),
    ("fuzz_token_set_ratio", "token_set_ratio", True),
    ("fuzz_token_ratio", "token_ratio", True),
    ("fuzz_partial_token_sort_ratio", "partial_token_sort_ratio", True),
    ("fuzz_partial_token_set_ratio", "partial_token_set_ratio", True),
    ("fuzz_partial_token_ratio", "partial_token_ratio", True),
    # WRatio's partial token score compares the token sets only, and texts
    # with runs of spaces split differently: checked where neither applies.
    ("fuzz_wratio", "WRatio", "token sets"),
    ("fuzz_qratio", "QRatio", True),
]
NEEDLES = (100, 1_000, 5_000)
HAYSTACK = 10_000


# --------------------------------------------------------------------------
# data


def country_names() -> list[str]:
    try:
        with open(h.ISO_CODES_JSON, encoding="utf-8") as fh:
            entries = json.load(fh)["3166-1"]
    except FileNotFoundError:
        sys.exit(f"{h.ISO_CODES_JSON} not found: install Debian's 'iso-codes' package")
    names = []
    for entry in entries:
        for key in ("name", "official_name", "common_name"):
            if key in entry and entry[key].isascii():
                names.append(entry[key])
    return list(dict.fromkeys(names))


def fortune_sentences(min_len: int = 40, max_len: int = 120) -> list[str]:
    """ASCII sentences of the fortunes, attributions left out."""
    sentences = []
    for name in FORTUNE_FILES:
        path = os.path.join(FORTUNES, name)
        try:
            with open(path, encoding="latin-1") as fh:
                text = fh.read()
        except FileNotFoundError:
            sys.exit(f"{path} not found: install Debian's 'fortunes-min' package")
        for fortune in text.split("\n%\n"):
            body = " ".join(line for line in fortune.splitlines() if not line.strip().startswith("--"))
            body = " ".join(body.split())
            for sentence in re.split(r"(?<=[.!?])\s+", body):
                if min_len <= len(sentence) <= max_len and sentence.isascii():
                    sentences.append(sentence)
    return list(dict.fromkeys(sentences))


def swap_two_words(text: str, rng: random.Random) -> str:
    words = text.split(" ")
    if len(words) >= 2:
        i, j = rng.sample(range(len(words)), 2)
        words[i], words[j] = words[j], words[i]
    return " ".join(words)


def name_pairs(names: list[str], n: int, seed: int) -> list[tuple[str, str]]:
    rng = random.Random(seed)
    letters = "abcdefghijklmnopqrstuvwxyz"
    pairs = []
    for i in range(n):
        a = rng.choice(names)
        if i % 4 == 0:
            b = h.typo_word(a, rng, letters)
        elif i % 4 == 1:
            b = swap_two_words(a, rng) if " " in a else h.typo_word(a, rng, letters)
        else:
            b = rng.choice(names)
        pairs.append((a, b))
    rng.shuffle(pairs)
    return h.laid_out(pairs)


def sentence_pairs(sentences: list[str], n: int, seed: int) -> list[tuple[str, str]]:
    rng = random.Random(seed)
    pairs = []
    for i in range(n):
        a = rng.choice(sentences)
        if i % 2 == 0:
            b = swap_two_words(h.add_typos(a, 0.05, seed=rng.randrange(2**31)), rng)
        else:
            b = rng.choice(sentences)
        pairs.append((a, b))
    rng.shuffle(pairs)
    return h.laid_out(pairs)


def word_text(words: list[str], n: int, rng: random.Random) -> str:
    out: list[str] = []
    size = 0
    while size < n:
        out.append(rng.choice(words))
        size += len(out[-1]) + 1
    return " ".join(out)[:n]


def long_needle_pairs(words: list[str], seed: int) -> list[tuple[str, tuple[str, str]]]:
    """(label, (needle, text)) for each needle length, related and unrelated."""
    rng = random.Random(seed)
    cases = []
    for n in NEEDLES:
        text = word_text(words, HAYSTACK, rng)
        start = rng.randrange(HAYSTACK - n)
        needle = h.add_typos(text[start:start + n], 0.05, seed=rng.randrange(2**31))
        cases.append((f"{n:,}-char needle from the text with 5% typos", (needle, text)))
        cases.append((f"{n:,}-char unrelated needle", (word_text(words, n, rng), text)))
    return cases


def wratio_alike(pairs: list[tuple[str, str]]) -> list[tuple[str, str]]:
    """The pairs on which both WRatio definitions coincide.

    Our WRatio's partial token score compares the token sets only (never the sorted texts with
    their duplicates), so a pair whose partial token sort score is the larger one, or whose texts
    carry runs of spaces or leading/trailing spaces, may differ by definition.
    """
    return [
        (a, b) for a, b in pairs
        if "  " not in a + b and a == a.strip() and b == b.strip()
        and fuzz.partial_token_sort_ratio(a, b) <= fuzz.partial_token_set_ratio(a, b)
    ]


# --------------------------------------------------------------------------


def main() -> None:
    args = h.parse_args(__doc__.splitlines()[0])
    area = h.Area("fuzz", "`rapidfuzz.fuzz`", repeats=args.repeats, min_time=args.min_time,
                  only=args.only)

    names = country_names()
    sentences = fortune_sentences()
    data = [
        (f"short names, {N_NAME_PAIRS // 1000}k calls", name_pairs(names, N_NAME_PAIRS, h.SEED)),
        (f"sentences 40-120 chars, {N_SENTENCE_PAIRS // 1000}k calls",
         sentence_pairs(sentences, N_SENTENCE_PAIRS, h.SEED + 1)),
    ]
    area.notes.append(
        f"Data: {len(names)} ASCII country names of iso-codes; {len(sentences)} ASCII sentences "
        "of 40-120 characters from fortunes-min. Per-call rows include the batch loop, about "
        f"{h.fmt_time(area.loop_cost(data[0][1]))} per call on both sides. Values are checked "
        "against the peer for every scorer; WRatio on the pairs where both definitions coincide "
        "(ours compares token sets only in its partial token score: no runs of spaces, no "
        "leading/trailing spaces, partial token sort score not above the set score)."
    )

    for label, pairs in data:
        for ours_name, peer_name, alike in SCORERS:
            name = f"`{ours_name}` vs `fuzz.{peer_name}`, {label}"
            if not area.wanted(name):
                continue
            ours = getattr(v, ours_name)
            peer = getattr(fuzz, peer_name)
            if alike is True:
                area.check(name, ours, peer, pairs)
            elif alike == "token sets":
                area.check(name, ours, peer, wratio_alike(pairs))
            area.case(name, h.batch(ours, pairs), h.batch(peer, pairs), calls=len(pairs))

    print(area.table())
    print()

    long_area = h.Area("fuzz: partial ratio of long needles", "`rapidfuzz.fuzz.partial_ratio`",
                       repeats=args.repeats, min_time=args.min_time, only=args.only)
    long_area.notes.append(
        f"Data: needles of word-list text in a {HAYSTACK:,}-character text of word-list text "
        "(wamerican), one call per run; values checked against the peer first."
    )
    for label, pair in long_needle_pairs(h.load_words(), h.SEED + 2):
        name = f"`fuzz_partial_ratio` vs `fuzz.partial_ratio`, {label}"
        if not long_area.wanted(name):
            continue
        long_area.check(name, v.fuzz_partial_ratio, fuzz.partial_ratio, [pair])
        long_area.case(name, h.batch(v.fuzz_partial_ratio, [pair]),
                       h.batch(fuzz.partial_ratio, [pair]))
    print(long_area.table())
    print()
    if args.json:
        area.dump_json(args.json)


if __name__ == "__main__":
    main()
