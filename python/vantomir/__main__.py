"""Scores word pairs from a word list: ``python -m vantomir``."""

import argparse
import random
import sys

import vantomir

DEFAULT_WORDS = "/usr/share/dict/words"


def parse_args(argv):
    parser = argparse.ArgumentParser(
        prog="python -m vantomir",
        description="Score random pairs of words from a word list by Indel and LCS.",
    )
    parser.add_argument("--words", default=DEFAULT_WORDS, help="word list, one word a line")
    parser.add_argument("--pairs", type=int, default=10, help="how many pairs to score")
    parser.add_argument("--seed", type=int, default=0, help="random seed for the pairs")
    return parser.parse_args(argv)


def main(argv=None):
    args = parse_args(argv)
    try:
        with open(args.words, encoding="utf-8", errors="replace") as handle:
            words = [line.strip() for line in handle if line.strip()]
    except OSError as error:
        print(f"cannot read the word list: {error}", file=sys.stderr)
        return 1
    if len(words) < 2:
        print("the word list needs at least two words", file=sys.stderr)
        return 1
    rng = random.Random(args.seed)
    header = f"{'word 1':<20} {'word 2':<20} {'indel':>5} {'lcs':>4} {'indel sim':>9} {'lcs sim':>7}"
    print(header)
    print("-" * len(header))
    for _ in range(max(args.pairs, 0)):
        a, b = rng.choice(words), rng.choice(words)
        print(
            f"{a:<20} {b:<20} {vantomir.indel_distance(a, b):>5} "
            f"{vantomir.lcs_seq_similarity(a, b):>4} "
            f"{vantomir.indel_normalized_similarity(a, b):>9.3f} "
            f"{vantomir.lcs_seq_normalized_similarity(a, b):>7.3f}"
        )
    return 0


if __name__ == "__main__":
    sys.exit(main())
