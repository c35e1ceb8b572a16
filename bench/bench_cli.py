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
  ``default_process``). The peer is the loop a user writes: every record
  against the kept ones with ``process.extractOne`` (the nearest kept
  record within the threshold, or the best scoring one at the cutoff, the
  earliest of equals), which decides exactly what ``dedupe`` decides.
  Checked: every record's kept record (``duplicate_of``) is the same.

The peer loop compares each record with every kept one, so its time grows
with the square of the records; at the largest size it is projected from
the measured smaller size by that square (marked "projected") unless
``--full`` runs it (tens of minutes). Ours uses both cores where the
library does (match scoring, similarity candidates); the peer is serial.

Run: python bench/bench_cli.py [--repeats N] [-k SUBSTRING] [--full] [--json FILE]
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
from rapidfuzz import fuzz, process, utils
from rapidfuzz.distance import Levenshtein
path, out_path, mode, limit = sys.argv[1:5]
texts = [l.rstrip("\r\n") for l in open(path, encoding="utf-8") if l.strip()]
if mode == "edit":
    keys, scorer, cutoff = texts, Levenshtein.distance, int(limit)
else:
    keys, scorer, cutoff = [utils.default_process(t) for t in texts], fuzz.token_set_ratio, float(limit)
kept, kept_index, owner = [], [], []
for i, key in enumerate(keys):
    hit = process.extractOne(key, kept, scorer=scorer, processor=None, score_cutoff=cutoff)
    if hit is None:
        kept.append(key)
        kept_index.append(i)
        owner.append(i)
    else:
        owner.append(kept_index[hit[2]])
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
                 f"Peer: the rapidfuzz script a user would write (serial; ours uses 2 cores where the library "
                 f"does). {h.environment_line()}. Minimum of {self.repeats} interleaved runs after a checked "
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
        for mode, options, limit in (("edit", ["--threshold", "2"], "2"),
                                     ("similarity", ["--scorer", "token_set_ratio", "--cutoff", "90"], "90")):
            measured = None
            for size in (args.small, args.large):
                name = f"dedupe {mode} ({' '.join(options)}): {size} company names"
                if not wanted(name):
                    continue
                path = write(f"names{size}.txt", names[:size])
                ours_cmd = [python, "-m", "vantomir", "dedupe", path, *options, "--clusters", "-o", ours_out]
                peer_cmd = [python, dedupe_peer, path, peer_out, mode, limit]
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
