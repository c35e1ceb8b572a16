"""Fuzzy ratio scorers against rapidfuzz.fuzz.

Per-call latency of every scorer on two kinds of real text:

* short names: country names (common and official) from Debian's
  ``iso-codes``, each paired half of the time with a variant of itself (one
  typo, or its words in another order) and half with another name;
* sentences of 40 to 120 characters from the ``fortunes-min`` collection,
  paired half of the time with a variant (5% character typos and two words
  swapped) and half with another sentence.

Values are checked only where both libraries define them alike: ratio,
QRatio and the token sort, token set and token ratios.  The partial ratio
searches windows differently by design (and WRatio and the partial token
scores build on it), so for those only the speed is compared.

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
    ("fuzz_partial_ratio", "partial_ratio", False),
    ("fuzz_token_sort_ratio", "token_sort_ratio", True),
    ("fuzz_token_set_ratio", "token_set_ratio", True),
    ("fuzz_token_ratio", "token_ratio", True),
    ("fuzz_partial_token_sort_ratio", "partial_token_sort_ratio", False),
    ("fuzz_partial_token_set_ratio", "partial_token_set_ratio", False),
    ("fuzz_partial_token_ratio", "partial_token_ratio", False),
    ("fuzz_wratio", "WRatio", False),
    ("fuzz_qratio", "QRatio", True),
]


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
        "against the peer for ratio, QRatio and the token sort/set/token ratios; the partial "
        "ratio (and what builds on it: the partial token scores and WRatio) searches windows "
        "differently by design, so only its speed is compared."
    )

    for label, pairs in data:
        for ours_name, peer_name, alike in SCORERS:
            name = f"`{ours_name}` vs `fuzz.{peer_name}`, {label}"
            if not area.wanted(name):
                continue
            ours = getattr(v, ours_name)
            peer = getattr(fuzz, peer_name)
            if alike:
                area.check(name, ours, peer, pairs)
            area.case(name, h.batch(ours, pairs), h.batch(peer, pairs), calls=len(pairs))

    print(area.table())
    print()
    if args.json:
        area.dump_json(args.json)


if __name__ == "__main__":
    main()
