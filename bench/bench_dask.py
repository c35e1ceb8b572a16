"""vantomir.dask against the single-process native calls.

The peer here is ourselves on one process: the distributed path has to earn
its keep against ``_vantomir.extract`` / ``get_top_n`` called in a loop,
which already use both cores through the native pool.  Measured on a
``LocalCluster`` of 2 worker processes with 1 thread each (the native pool
of each worker still runs 2 threads):

* ``extract_many``: Q queries against C choices, scorer "ratio", limit 5.
  Choices are words of Debian's word list, single and in pairs, with a fixed
  seed; queries are words with one typo.  Three forms of the choices: a plain
  list (shipped with every call), a Dask bag persisted on the workers once
  (the form for repeated batches), and the same bag including its one-off
  persist.
* ``search_many``: S queries against a D-document ``BM25Index`` (top 10).
  Documents are fortunes (Debian's ``fortunes``), spliced into more
  documents with a fixed seed as in ``bench_search.py``.  Two forms: the
  index shipped to the workers inside the call (each worker rebuilds it from
  its pickle), and an index scattered to the workers once beforehand
  (``client.scatter(index, broadcast=True)``); the shipping alone is also
  timed (one query).
* the fixed cost of a distributed call: a tiny extract (1 query, 100 choices).

Before timing, the distributed answers are checked equal to the native ones
on a sample.

Full size: 1M choices × 1,000 queries, 200k documents × 10,000 queries.
``--quick`` scales both down by 10; ``--scale F`` by any factor;
``--queries N`` sets the number of extract_many queries alone.  The sides of
a case take turns, so that the shared machine's changing load hits them
alike.

Run: python bench/bench_dask.py [--quick | --scale F] [--queries N] [--repeats N] [-k SUBSTRING]
"""

from __future__ import annotations

import argparse
import logging
import os
import platform
import random
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness as h  # noqa: E402

CHOICES = 1_000_000
QUERIES = 1_000
DOCS = 200_000
SEARCHES = 10_000


def make_choices(count: int) -> list[str]:
    words = h.ascii_words(h.load_words(), 2, 14)
    rng = random.Random(h.SEED + 11)
    out = list(words[:count])
    while len(out) < count:
        out.append(f"{rng.choice(words)} {rng.choice(words)}")
    rng.shuffle(out)
    return out


def typo(word: str, rng: random.Random) -> str:
    i = rng.randrange(len(word))
    return word[:i] + rng.choice("abcdefghijklmnopqrstuvwxyz") + word[i + 1:]


def make_queries(count: int) -> list[str]:
    words = h.ascii_words(h.load_words(), 4, 12)
    rng = random.Random(h.SEED + 12)
    return [typo(rng.choice(words), rng) for _ in range(count)]


def interleaved(runs: dict, repeats: int) -> dict:
    """Least wall time of each run, the runs taking turns (a, b, c, a, b, c,
    ...) so that a change in the machine's load hits all of them alike; a
    warm-up round first unless only one round is asked for."""
    best = {name: float("inf") for name in runs}
    for round_ in range(repeats + (1 if repeats > 1 else 0)):
        for name, run in runs.items():
            t0 = time.perf_counter()
            run()
            took = time.perf_counter() - t0
            if repeats == 1 or round_ > 0:
                best[name] = min(best[name], took)
    return best


def timed(run, repeats: int) -> float:
    """Least wall time of ``repeats`` runs, after a warm-up run unless only
    one run is asked for (the full sizes take minutes per run)."""
    if repeats > 1:
        run()
    times = []
    for _ in range(repeats):
        t0 = time.perf_counter()
        run()
        times.append(time.perf_counter() - t0)
    return min(times)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="a tenth of the full sizes")
    parser.add_argument("--scale", type=float, default=None, help="fraction of the full sizes")
    parser.add_argument("--repeats", type=int, default=3, help="timed runs per side (the least kept)")
    parser.add_argument("--queries", type=int, default=None,
                        help="extract_many queries (default: 1,000 at full size, scaled)")
    parser.add_argument("-k", dest="only", default=None, help="run only cases whose name contains this")
    args, _ = parser.parse_known_args()
    try:
        import dask.bag as db
        from distributed import Client, LocalCluster, wait

        import vantomir.dask as vd
    except ImportError as error:
        print(f"## vantomir.dask\n\nskipped: {error}\n")
        return 0
    import _vantomir

    scale = args.scale if args.scale is not None else (0.1 if args.quick else 1.0)
    n_choices, n_queries = int(CHOICES * scale), max(1, int(QUERIES * scale))
    if args.queries:
        n_queries = args.queries
    n_docs, n_searches = int(DOCS * scale), max(1, int(SEARCHES * scale))
    repeats = max(1, args.repeats)
    wanted = lambda name: args.only is None or args.only in name  # noqa: E731
    rows = []

    def report(name, single, distributed):
        rows.append((name, single, distributed))
        ratio = f"{distributed / single:.2f}" if single else "n/a"
        print(f"  {name}: single {h.fmt_time(single) if single else '-'}, "
              f"distributed {h.fmt_time(distributed)}, ratio {ratio}", file=sys.stderr, flush=True)

    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=":0",
                      silence_logs=logging.ERROR) as cluster, Client(cluster) as client:
        client.wait_for_workers(2)

        if wanted("overhead"):
            small = make_choices(100)
            single = timed(lambda: _vantomir.extract("apple", small, "ratio", None), max(repeats, 5))
            dist = timed(lambda: vd.extract("apple", small, scorer="ratio", npartitions=2), max(repeats, 5))
            report("fixed cost: extract, 1 query × 100 choices, 2 partitions", single, dist)

        if wanted("extract"):
            choices = make_choices(n_choices)
            queries = make_queries(n_queries)
            sample = queries[:3]
            expected = [_vantomir.extract(q, choices, "ratio", None, limit=5) for q in sample]
            assert vd.extract_many(sample, choices, scorer="ratio", limit=5, npartitions=4) == expected

            def single_run():
                for q in queries:
                    _vantomir.extract(q, choices, "ratio", None, limit=5)

            t0 = time.perf_counter()
            bag = db.from_sequence(choices, npartitions=2).persist()
            wait(bag)
            persist_time = time.perf_counter() - t0
            assert vd.extract_many(sample, bag, scorer="ratio", limit=5) == expected
            best = interleaved({
                "single": single_run,
                "list": lambda: vd.extract_many(queries, choices, scorer="ratio", limit=5, npartitions=2),
                "bag": lambda: vd.extract_many(queries, bag, scorer="ratio", limit=5),
            }, repeats)
            name = f"extract_many {n_queries:,} × {n_choices:,}"
            report(f"{name}, plain list, 2 partitions", best["single"], best["list"])
            report(f"{name}, bag persisted on the workers", best["single"], best["bag"])
            report(f"{name}, bag incl. its one-off persist", best["single"], best["bag"] + persist_time)
            del bag
            client.run(__import__("gc").collect)

        if wanted("search"):
            import bench_search

            docs = bench_search.make_corpus(n_docs)
            searches = bench_search.make_queries(n_searches)
            t0 = time.perf_counter()
            index = _vantomir.BM25Index(docs)
            build = time.perf_counter() - t0
            sample = searches[:20]
            assert vd.search_many(index, sample, n=10) == [index.get_top_n(q, n=10) for q in sample]
            name = f"search_many {n_searches:,} queries × {n_docs:,} docs"
            future = client.scatter(index, broadcast=True)
            assert vd.search_many(future, sample, n=10) == [index.get_top_n(q, n=10) for q in sample]
            best = interleaved({
                "single": lambda: [index.get_top_n(q, n=10) for q in searches],
                "shipped": lambda: vd.search_many(index, searches, n=10, npartitions=4),
                "future": lambda: vd.search_many(future, searches, n=10, npartitions=4),
            }, repeats)
            report(f"{name}, index shipped in the call", best["single"], best["shipped"])
            report(f"{name}, index already on the workers", best["single"], best["future"])
            del future
            ship = timed(lambda: vd.search_many(index, searches[:1], n=10), repeats)
            report(f"shipping a {n_docs:,}-doc index (1 query; single: its build)", build, ship)

    print("## vantomir.dask: distributed path against the single-process call")
    print()
    load = ", ".join(f"{x:.2f}" for x in os.getloadavg())
    print(f"Python {platform.python_version()} on {platform.machine()}, {os.cpu_count()} CPUs "
          f"(load average {load}). LocalCluster: 2 worker processes × 1 thread; "
          "the native pool runs 2 threads in every process. Least of "
          f"{repeats} run(s); distributed/single above 1.00 means the cluster is slower.")
    print()
    print("| case | single process | distributed | distributed/single |")
    print("|---|---|---|---|")
    for name, single, dist in rows:
        ratio = f"{dist / single:.2f}" if single else "n/a"
        print(f"| {name} | {h.fmt_time(single)} | {h.fmt_time(dist)} | {ratio} |")
    print()
    return 0


if __name__ == "__main__":
    sys.exit(main())
