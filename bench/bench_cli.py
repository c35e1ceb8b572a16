"""The command line end to end, against the script a user would write with
rapidfuzz: read a choices file and a queries file, preprocess both with
``default_process``, take the best five choices of every query, write CSV.

Both sides run as separate processes (interpreter start-up, reading,
scoring and writing included), on the ASCII entries of Debian's word list
(``wamerican``) as choices and words of it with one typo each as queries.
The scorer is token_sort_ratio, whose values both libraries define alike.
Ours scores each query's choices on the module's pool (both cores); the
peer's ``process.extract`` is serial.

Before timing, the two output files are compared: for every query the same
five scores in the same order (equal scores may name different choices).

Run: python bench/bench_cli.py [--repeats N] [-k SUBSTRING] [--json FILE]
"""

from __future__ import annotations

import csv
import os
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness as h  # noqa: E402

PEER_SCRIPT = r'''
import csv, sys
from rapidfuzz import fuzz, process, utils
choices_path, queries_path, out_path, limit = sys.argv[1:5]
choices = [l.rstrip("\r\n") for l in open(choices_path, encoding="utf-8") if l.strip()]
queries = [l.rstrip("\r\n") for l in open(queries_path, encoding="utf-8") if l.strip()]
processed = [utils.default_process(c) for c in choices]
with open(out_path, "w", encoding="utf-8", newline="") as fh:
    out = csv.writer(fh, lineterminator="\n")
    out.writerow(["query_line", "query", "rank", "choice_line", "choice", "score"])
    for qi, q in enumerate(queries, 1):
        found = process.extract(utils.default_process(q), processed, scorer=fuzz.token_sort_ratio,
                                processor=None, limit=int(limit))
        for rank, (_, score, i) in enumerate(found, 1):
            out.writerow([qi, q, rank, i + 1, choices[i], repr(float(score))])
'''


def scores_by_query(path: str) -> dict[str, list[float]]:
    result: dict[str, list[float]] = {}
    with open(path, encoding="utf-8", newline="") as fh:
        for row in csv.DictReader(fh):
            result.setdefault(row["query_line"], []).append(round(float(row["score"]), 9))
    return result


def main() -> int:
    args = h.parse_args(__doc__.splitlines()[0])
    area = h.Area("Command line (end to end)", "a rapidfuzz script doing the same (process.extract, serial)",
                  repeats=args.repeats, min_time=args.min_time, only=args.only)
    words = h.ascii_words(h.load_words())
    rng = random.Random(h.SEED)
    with tempfile.TemporaryDirectory() as folder:
        choices = os.path.join(folder, "choices.txt")
        with open(choices, "w", encoding="utf-8") as fh:
            fh.write("\n".join(words) + "\n")
        peer_script = os.path.join(folder, "peer.py")
        with open(peer_script, "w", encoding="utf-8") as fh:
            fh.write(PEER_SCRIPT)
        for n_queries in (10, 100):
            name = f"match: {n_queries} queries x {len(words)} words, top 5"
            if not area.wanted(name):
                continue
            queries = os.path.join(folder, f"queries{n_queries}.txt")
            with open(queries, "w", encoding="utf-8") as fh:
                fh.write("\n".join(h.typo_word(rng.choice(words), rng) for _ in range(n_queries)) + "\n")
            ours_out, peer_out = os.path.join(folder, "ours.csv"), os.path.join(folder, "peer.csv")
            ours_cmd = [sys.executable, "-m", "vantomir", "match", choices, "--queries", queries,
                        "--scorer", "token_sort_ratio", "-n", "5", "-o", ours_out]
            peer_cmd = [sys.executable, peer_script, choices, queries, peer_out, "5"]

            def ours() -> None:
                subprocess.run(ours_cmd, check=True)

            def peer() -> None:
                subprocess.run(peer_cmd, check=True)

            ours()
            peer()
            a, b = scores_by_query(ours_out), scores_by_query(peer_out)
            assert a == b, f"{name}: the outputs differ"
            area.checked += sum(len(v) for v in a.values())
            area.case(name, ours, peer)
    print(area.table())
    print()
    if args.json:
        area.dump_json(args.json)
    return 0


if __name__ == "__main__":
    sys.exit(main())
