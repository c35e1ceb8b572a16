"""The command line end to end, against the scripts a user would write with
rapidfuzz. Both sides run as separate processes (interpreter start-up,
reading, the work and writing included) on the same files.

- match: queries (words of Debian's word list, ``wamerican``, with one typo
  each) against the ASCII entries of the word list, best five by
  token_sort_ratio after ``default_process``; the peer calls
  ``process.extract`` once per query (serial). Checked: the same five
  scores per query in the same order (equal scores may name different
  choices).
- dedupe: company-like names (one to three words of the word list and a
  legal suffix, then variants of earlier names: typos, case, punctuation,
  word order, an added suffix), in edit mode (``--threshold 2``, raw text)
  and in similarity mode (``--scorer token_set_ratio --cutoff 90`` after
  ``default_process``; ``--scorers`` adds others). The peer is the script a
  user writes with ``process.cdist`` and a cutoff on all cores: every
  record against the records before it, a block of rows at a time, a
  record duplicating the nearest kept record within the threshold, or the
  best scoring one at the cutoff, the earliest of equals (what ``dedupe``
  decides). Checked: every record's kept record (``duplicate_of``) is the
  same.

The peer compares every pair, so its time grows with the square of the
records; at the largest size it is projected from the measured smaller
size by that square (marked "projected") unless ``--full`` runs it (tens
of minutes). Both sides use every core where their library does (match:
ours scores each query on all cores, the peer's ``extract`` loop is
serial).

Run: python bench/bench_cli.py [--repeats N] [-k SUBSTRING] [--full] [--scorers A,B] [--json FILE]
"""

from __future__ import annotations

import argparse
import csv
import json
import os
import random
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness as h  # noqa: E402

MATCH_PEER = r'''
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

DEDUPE_PEER = r'''
import csv, sys
import numpy as np
from rapidfuzz import fuzz, process, utils
from rapidfuzz.distance import Levenshtein
path, out_path, mode, limit, name = sys.argv[1:6]
texts = [l.rstrip("\r\n") for l in open(path, encoding="utf-8") if l.strip()]
if mode == "edit":
    keys, scorer, cutoff, dtype = texts, Levenshtein.distance, int(limit), np.int32
else:
    scorer = {"wratio": fuzz.WRatio}.get(name) or getattr(fuzz, name)
    keys, cutoff, dtype = [utils.default_process(t) for t in texts], float(limit), np.float64
# Every record against the records before it, a block of rows at a time on
# all cores; a record duplicates the best kept one within the threshold
# (the nearest, or the highest scoring; the earliest of equals).
n = len(keys)
kept = np.zeros(n, dtype=bool)
owner = list(range(n))
block = 256
for start in range(0, n, block):
    stop = min(n, start + block)
    scores = process.cdist(keys[start:stop], keys[:stop], scorer=scorer, processor=None, score_cutoff=cutoff,
                           dtype=dtype, workers=-1)
    for row in range(stop - start):
        i = start + row
        values = scores[row, :i]
        if mode == "edit":
            near = np.flatnonzero(kept[:i] & (values <= cutoff))
            best = near[np.argmin(values[near])] if len(near) else -1
        else:
            near = np.flatnonzero(kept[:i] & (values >= cutoff))
            best = near[np.argmax(values[near])] if len(near) else -1
        if best < 0:
            kept[i] = True
        else:
            owner[i] = int(best)
with open(out_path, "w", encoding="utf-8", newline="") as fh:
    out = csv.writer(fh, lineterminator="\n")
    out.writerow(["line", "text", "duplicate_of"])
    for i, (text, o) in enumerate(zip(texts, owner)):
        out.writerow([i + 1, text, "" if o == i else o + 1])
'''

SUFFIXES = ["Inc", "Ltd", "LLC", "Corporation", "Co", "GmbH", "Group", "", "", ""]


def company_names(n: int, words: list[str], seed: int = h.SEED) -> list[str]:
    rng = random.Random(seed)
    words = [w for w in words if w.isalpha() and 3 <= len(w) <= 10]
    bases: list[str] = []
    names: list[str] = []
    while len(names) < n:
        if bases and rng.random() < 0.4:
            base = rng.choice(bases)
            kind = rng.randrange(5)
            if kind == 0:
                name = h.typo_word(base, rng)
            elif kind == 1:
                name = base.upper() if rng.random() < 0.5 else base.lower()
            elif kind == 2:
                name = base.replace(" ", ", ", 1) + "."
            elif kind == 3:
                name = f"{base} {rng.choice(['Inc', 'Incorporated', 'Holdings'])}"
            else:
                name = " ".join(reversed(base.split()))
        else:
            suffix = rng.choice(SUFFIXES)
            name = " ".join(w.capitalize() for w in rng.sample(words, rng.choice([1, 2, 2, 3])))
            name += f" {suffix}" if suffix else ""
            bases.append(name)
        names.append(name)
    return names


def owners(path: str) -> list[str]:
    with open(path, encoding="utf-8", newline="") as fh:
        return [row["duplicate_of"] for row in csv.DictReader(fh)]


def scores_by_query(path: str) -> dict[str, list[float]]:
    result: dict[str, list[float]] = {}
    with open(path, encoding="utf-8", newline="") as fh:
        for row in csv.DictReader(fh):
            result.setdefault(row["query_line"], []).append(round(float(row["score"]), 9))
    return result


def run(command: list[str]) -> float:
    start = time.perf_counter()
    subprocess.run(command, check=True, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


class Table:
    def __init__(self, repeats: int):
        self.repeats = repeats
        self.rows: list[tuple[str, float, float, str]] = []

    def case(self, name: str, ours: list[str], peer: list[str] | None, check) -> tuple[float, float]:
        """The first run of each side is checked and not timed; then the
        sides alternate ``repeats`` times and the minimum of each counts."""
        run(ours)
        if peer is not None:
            run(peer)
        check()
        best_ours = best_peer = float("inf")
        for _ in range(self.repeats):
            best_ours = min(best_ours, run(ours))
            if peer is not None:
                best_peer = min(best_peer, run(peer))
        print(f"  {name}: ours {h.fmt_time(best_ours)}, peer {h.fmt_time(best_peer)}", file=sys.stderr, flush=True)
        return best_ours, best_peer

    def add(self, name: str, ours: float, peer: float, note: str = "") -> None:
        self.rows.append((name, ours, peer, note))

    def markdown(self) -> str:
        lines = ["### Command line (end to end, processes)", "",
                 f"Peer: the rapidfuzz script a user would write (match: serial extract loop; dedupe: cdist on all "
                 f"cores). {h.environment_line()}. Minimum of {self.repeats} interleaved runs after a checked "
                 "run; times are per whole run.", "",
                 "| case | ours | peer | ours/peer |", "|---|---:|---:|---:|"]
        for name, ours, peer, note in self.rows:
            peer_text = h.fmt_time(peer) + (f" ({note})" if note else "")
            lines.append(f"| {name} | {h.fmt_time(ours)} | {peer_text} | {ours / peer:.2f} |")
        return "\n".join(lines)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=5, help="timed runs per side")
    parser.add_argument("-k", dest="only", default=None, help="run only cases whose name contains this")
    parser.add_argument("--full", action="store_true", help="run the peer at the largest size too")
    parser.add_argument("--small", type=int, default=20000, help="records of the measured dedupe size")
    parser.add_argument("--large", type=int, default=100000, help="records of the largest dedupe size")
    parser.add_argument("--queries", type=int, default=3000, help="match queries")
    parser.add_argument("--scorers", default="token_set_ratio",
                        help="similarity scorers of the dedupe cases, separated by commas")
    parser.add_argument("--json", default=None)
    args = parser.parse_args()
    table = Table(args.repeats)
    wanted = lambda name: args.only is None or args.only.lower() in name.lower()  # noqa: E731
    words = h.ascii_words(h.load_words())
    python = sys.executable
    with tempfile.TemporaryDirectory() as folder:
        def write(name: str, lines: list[str]) -> str:
            path = os.path.join(folder, name)
            with open(path, "w", encoding="utf-8") as fh:
                fh.write("\n".join(lines) + "\n")
            return path

        def script(name: str, text: str) -> str:
            path = os.path.join(folder, name)
            with open(path, "w", encoding="utf-8") as fh:
                fh.write(text)
            return path

        match_peer, dedupe_peer = script("match_peer.py", MATCH_PEER), script("dedupe_peer.py", DEDUPE_PEER)
        ours_out, peer_out = os.path.join(folder, "ours.csv"), os.path.join(folder, "peer.csv")

        name = f"match: {args.queries} queries x {len(words)} words, top 5, token_sort_ratio"
        if wanted(name):
            rng = random.Random(h.SEED)
            choices = write("choices.txt", words)
            queries = write("queries.txt", [h.typo_word(rng.choice(words), rng) for _ in range(args.queries)])

            def same_scores() -> None:
                assert scores_by_query(ours_out) == scores_by_query(peer_out), f"{name}: the outputs differ"

            ours, peer = table.case(name, [python, "-m", "vantomir", "match", choices, "--queries", queries,
                                           "--scorer", "token_sort_ratio", "-n", "5", "--precision", "full",
                                           "-o", ours_out],
                                    [python, match_peer, choices, queries, peer_out, "5"], same_scores)
            table.add(name, ours, peer)

        names = company_names(args.large, words)
        modes = [("edit", ["--threshold", "2"], "2", "-")]
        modes += [("similarity", ["--scorer", scorer, "--cutoff", "90"], "90", scorer)
                  for scorer in args.scorers.split(",")]
        for mode, options, limit, scorer_name in modes:
            measured = None
            for size in (args.small, args.large):
                name = f"dedupe {mode} ({' '.join(options)}): {size} company names"
                if not wanted(name):
                    continue
                path = write(f"names{size}.txt", names[:size])
                ours_cmd = [python, "-m", "vantomir", "dedupe", path, *options, "--clusters", "-o", ours_out]
                peer_cmd = [python, dedupe_peer, path, peer_out, mode, limit, scorer_name]
                if size == args.large and not args.full and measured is not None:
                    ours, _ = table.case(name, ours_cmd, None, lambda: None)
                    projected = measured * (size / args.small) ** 2
                    table.add(name, ours, projected, f"projected from {args.small}")
                    continue

                def same_groups() -> None:
                    assert owners(ours_out) == owners(peer_out), "the groups differ"

                ours, peer = table.case(name, ours_cmd, peer_cmd, same_groups)
                measured = peer
                table.add(name, ours, peer)
    print(table.markdown())
    if args.json:
        with open(args.json, "w", encoding="utf-8") as fh:
            json.dump([{"case": n, "ours_s": o, "peer_s": p, "note": note} for n, o, p, note in table.rows], fh,
                      indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
