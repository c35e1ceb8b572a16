"""BM25 indexes against bm25s and rank_bm25.

Corpora are real text: the fortune cookies of Debian's ``fortunes`` and
``fortunes-min`` packages, split into paragraphs and sentences (ASCII only,
so that every library's tokeniser sees the same words).  Up to the number of
real units the documents are those units; larger corpora add documents
spliced from two real sentences (the head of one and the tail of another),
with a fixed seed.  Queries are 2 to 4 neighbouring words of real sentences.

Measured, at 10k, 100k and 1M documents:

* index build from raw strings, each library with its own tokeniser (ours:
  the plain mode; bm25s: ``bm25s.tokenize`` without a stop-word list;
  rank_bm25: ``str.lower().split()``), time and peak memory, each build in a
  fresh process; bytes per token of ours (resident memory after the build);
* top-10 retrieval: one query per call (query tokenisation included), all
  queries in one call (bm25s's batched ``retrieve``; ours a loop of
  ``get_top_n``), and full score lists for a batch (ours
  ``get_batch_scores``, on the pool's 2 threads; bm25s ``get_scores`` per
  query);
* the same with identical tokens fed to both (ours gets the tokens joined by
  spaces): build time and top-10 time.

Before timing, values are checked where the definitions coincide: with
identical tokens our BM25L and BM25Plus scores equal bm25s's "bm25l" and
"bm25+" within float32 precision and rank_bm25's BM25Plus within
1e-9, on documents that hold every query term (both peers also weigh
query terms a document lacks; rank_bm25's BM25L is left out, as it multiplies
by the term frequency twice); our BM25Index ranks like bm25s's "lucene", whose scores are ours
divided by k1 + 1.

rank_bm25 scores in Python loops over all documents; it is measured up to
100k documents, on fewer queries.

With --terms: fuzzy terms on manual pages, retrieve, stemming and saved
indexes against bm25s (see search_terms.py).

Run: python bench/bench_search.py [--repeats N] [-k SUBSTRING] [--sizes 10000,100000] [--terms]
"""

from __future__ import annotations

import argparse
import gc
import glob
import json
import math
import os
import random
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness as h  # noqa: E402

FORTUNES = "/usr/share/games/fortunes"
SIZES = (10_000, 100_000, 1_000_000)
QUERIES = 1000
RANK_BM25_LIMIT = 100_000
CACHE = "/tmp/vantomir-bench-search"
TOKEN = re.compile(r"[a-z0-9]+")


# --------------------------------------------------------------------------
# data


def fortune_units() -> list[str]:
    """Paragraphs and sentences of the fortunes, ASCII, whitespace folded."""
    files = [p for p in glob.glob(os.path.join(FORTUNES, "*")) if "." not in os.path.basename(p)]
    if not files:
        sys.exit(f"no fortunes in {FORTUNES}: install Debian's 'fortunes' and 'fortunes-min'")
    units: list[str] = []
    for path in sorted(files):
        with open(path, encoding="utf-8", errors="replace") as fh:
            text = fh.read()
        for block in text.split("\n%\n"):
            paragraph = " ".join(block.split())
            if not paragraph.isascii() or not 20 <= len(paragraph) <= 600:
                continue
            units.append(paragraph)
            for sentence in re.split(r"(?<=[.!?])\s+", paragraph):
                if 20 <= len(sentence) <= 300 and sentence != paragraph:
                    units.append(sentence)
    return list(dict.fromkeys(units))


def make_corpus(n: int) -> list[str]:
    path = f"{CACHE}-corpus-{n}.json"
    try:
        with open(path, encoding="utf-8") as fh:
            return json.load(fh)
    except (OSError, ValueError):
        pass
    units = fortune_units()
    rng = random.Random(h.SEED + n)
    docs = rng.sample(units, min(n, len(units)))
    words = [u.split() for u in units]
    while len(docs) < n:
        a, b = rng.choice(words), rng.choice(words)
        docs.append(" ".join(a[: rng.randint(1, len(a))] + b[rng.randint(0, len(b) - 1):]))
    os.makedirs(os.path.dirname(CACHE) or ".", exist_ok=True)
    with open(path, "w", encoding="utf-8") as fh:
        json.dump(docs, fh)
    return docs


def make_queries(count: int) -> list[str]:
    rng = random.Random(h.SEED + 1)
    sentences = fortune_units()
    out = []
    while len(out) < count:
        words = re.findall(r"[A-Za-z]{3,}", rng.choice(sentences))
        if len(words) < 2:
            continue
        k = rng.randint(2, min(4, len(words)))
        start = rng.randint(0, len(words) - k)
        out.append(" ".join(words[start:start + k]))
    return out


def tokens_of(text: str) -> list[str]:
    """Our plain tokeniser, for ASCII text."""
    return TOKEN.findall(text.lower())


# --------------------------------------------------------------------------
# builders, by library


def build_ours(docs):
    import _vantomir

    return _vantomir.BM25Index(docs)


def build_bm25s(docs):
    import bm25s

    retriever = bm25s.BM25(method="lucene")
    retriever.index(bm25s.tokenize(docs, stopwords=None, show_progress=False), show_progress=False)
    return retriever


def build_rank_bm25(docs):
    import rank_bm25

    return rank_bm25.BM25Okapi([d.lower().split() for d in docs])


BUILDERS = {"ours": build_ours, "bm25s": build_bm25s, "rank_bm25": build_rank_bm25}


def memory_kb(field: str) -> int:
    with open("/proc/self/status") as fh:
        for line in fh:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def child_build(library: str, n: int) -> None:
    """One build in this fresh process; prints time and memory as JSON."""
    docs = make_corpus(n)
    gc.collect()
    try:  # start the peak counter from the memory in use now
        with open("/proc/self/clear_refs", "w") as fh:
            fh.write("5")
    except OSError:
        pass
    before = memory_kb("VmRSS")
    t0 = time.perf_counter()
    index = BUILDERS[library](docs)
    seconds = time.perf_counter() - t0
    gc.collect()
    tokens = sum(len(tokens_of(d)) for d in docs) if library == "ours" else 0
    print(json.dumps({
        "seconds": seconds,
        "peak_kb": memory_kb("VmHWM") - before,
        "held_kb": memory_kb("VmRSS") - before,
        "tokens": tokens,
    }))
    del index


def measured_build(library: str, n: int) -> dict:
    out = subprocess.run([sys.executable, __file__, "--child", library, str(n)],
                         stdout=subprocess.PIPE, text=True, check=True)
    return json.loads(out.stdout.strip().splitlines()[-1])


# --------------------------------------------------------------------------
# checks


def check_values(docs: list[str], queries: list[str]) -> list[str]:
    """Scores agree where the definitions coincide (identical tokens)."""
    import bm25s
    import numpy as np
    import rank_bm25

    import _vantomir

    tokenised = [tokens_of(d) for d in docs]
    joined = [" ".join(t) for t in tokenised]
    qtokens = [tokens_of(q) for q in queries]
    sets = [set(t) for t in tokenised]
    notes = []
    for ours_cls, method, delta, rank_cls in (
        (_vantomir.BM25L, "bm25l", 0.5, rank_bm25.BM25L),
        (_vantomir.BM25Plus, "bm25+", 1.0, rank_bm25.BM25Plus),
    ):
        ours = ours_cls(joined, 1.5, 0.75, delta)
        peer = bm25s.BM25(method=method, k1=1.5, b=0.75, delta=delta)
        peer.index(tokenised, show_progress=False)
        rank = rank_cls(tokenised, k1=1.5, b=0.75, delta=delta)
        compared = 0
        for q in qtokens:
            mine = np.array(ours.get_scores(" ".join(q)))
            # The peers also give weight to query terms a document lacks
            # (bm25s in both variants, rank_bm25 in BM25Plus); ours counts
            # only terms that occur.  Values coincide on documents holding
            # every query term.
            full = np.array([set(q) <= words for words in sets])
            compared += int(full.sum())
            assert np.allclose(peer.get_scores(q)[full], mine[full], rtol=2e-6, atol=1e-5), (method, q)
            if rank_cls is rank_bm25.BM25Plus:
                # (rank_bm25's BM25L multiplies its term weight by the term
                # frequency once more, so it is left out.)
                theirs = rank.get_scores(q)
                assert np.allclose(theirs[full], mine[full], rtol=1e-9, atol=1e-12), (method, q)
        also = " = rank_bm25 BM25Plus (1e-9)" if rank_cls is rank_bm25.BM25Plus else ""
        notes.append(f"{ours_cls.__name__} = bm25s '{method}' (float32){also} on the {compared} "
                     "(query, document) pairs where the document holds every query term")
    ours = _vantomir.BM25Index(joined)
    peer = bm25s.BM25(method="lucene", k1=1.5, b=0.75)
    peer.index(tokenised, show_progress=False)
    position = {text: i for i, text in enumerate(joined)}
    for q in qtokens:
        mine = np.array(ours.get_scores(" ".join(q)))
        theirs = peer.get_scores(q)
        assert np.allclose(theirs * 2.5, mine, rtol=2e-6, atol=1e-5), q
        top = [d for d, _ in ours.get_top_n(" ".join(q), 10)]
        docs_, _ = peer.retrieve([q], k=10, show_progress=False)
        their_top = {joined[i] for i in docs_[0] if theirs[i] > 0}
        # Same documents, up to ties at the cut.
        cut = sorted(mine, reverse=True)[min(9, len(mine) - 1)]
        assert {d for d in top if mine[position[d]] > cut + 1e-5} <= their_top, q
    notes.append("BM25Index ranks like bm25s 'lucene' (scores = lucene x (k1 + 1))")
    return notes, 3 * len(qtokens)


# --------------------------------------------------------------------------
# cases


def run(args) -> None:
    import bm25s
    import rank_bm25  # noqa: F401

    import _vantomir

    sizes = [int(s) for s in args.sizes.split(",")]
    queries_all = make_queries(QUERIES)
    tables = []

    sample_docs = make_corpus(2000)
    notes, checked = check_values(sample_docs, queries_all[:40])

    build = h.Area("BM25 index build, end to end from raw strings", "bm25s (lucene) and rank_bm25",
                   repeats=args.repeats, only=args.only)
    build_rows = []
    for n in sizes:
        libraries = ["ours", "bm25s"] + (["rank_bm25"] if n <= RANK_BM25_LIMIT else [])
        runs = {lib: [] for lib in libraries}
        for _ in range(args.repeats):
            for lib in libraries:  # interleaved
                runs[lib].append(measured_build(lib, n))
        best = {lib: min(r["seconds"] for r in runs[lib]) for lib in libraries}
        peak = {lib: min(r["peak_kb"] for r in runs[lib]) for lib in libraries}
        held = min(r["held_kb"] for r in runs["ours"])
        tokens = runs["ours"][0]["tokens"]
        for lib in libraries[1:]:
            build_rows.append((f"{n:,} docs: build time vs {lib}", h.fmt_time(best["ours"]),
                               h.fmt_time(best[lib]), best["ours"] / best[lib]))
            build_rows.append((f"{n:,} docs: peak memory vs {lib}", f"{peak['ours'] / 1024:.1f} MB",
                               f"{peak[lib] / 1024:.1f} MB", peak["ours"] / max(peak[lib], 1)))
        build_rows.append((f"{n:,} docs: ours, bytes per token ({tokens:,} tokens)",
                           f"{held * 1024 / max(tokens, 1):.1f} B", "", float("nan")))
        print(f"  built {n:,}", file=sys.stderr, flush=True)
    lines = [f"### {build.title}", "",
             f"Peers: {build.peer_name}. Each build in a fresh process; minimum of {args.repeats} "
             "interleaved runs. Peak memory: growth of the peak resident set during the build.",
             "", "| case | ours | peer | ours/peer |", "|---|---:|---:|---:|"]
    for name, ours, peer, ratio in build_rows:
        lines.append(f"| {name} | {ours} | {peer} | {'' if math.isnan(ratio) else f'{ratio:.2f}'} |")
    tables.append("\n".join(lines))

    query_area = h.Area("BM25 queries (top-10 and batches)", "bm25s (lucene)", repeats=args.repeats,
                        min_time=0.0, only=args.only)
    rank_area = h.Area("BM25 queries against rank_bm25", "rank_bm25 (BM25Okapi)",
                       repeats=args.repeats, min_time=0.0, only=args.only)
    same_area = h.Area("BM25 with identical tokens fed to both", "bm25s (lucene)",
                       repeats=args.repeats, min_time=0.0, only=args.only)
    for n in sizes:
        docs = make_corpus(n)
        count = QUERIES if n < 1_000_000 else 200
        queries = queries_all[:count]
        ours = _vantomir.BM25Index(docs)
        peer = build_bm25s(docs)

        def ours_single(qs=queries, index=ours):
            for q in qs:
                index.get_top_n(q, 10)

        def bm25s_single(qs=queries, r=peer):
            for q in qs:
                r.retrieve(bm25s.tokenize([q], stopwords=None, return_ids=False, show_progress=False),
                           k=10, show_progress=False)

        def bm25s_all(qs=queries, r=peer):
            r.retrieve(bm25s.tokenize(qs, stopwords=None, return_ids=False, show_progress=False),
                       k=10, show_progress=False)

        query_area.case(f"{n:,} docs: top-10, one query per call", ours_single, bm25s_single,
                        calls=len(queries))
        query_area.case(f"{n:,} docs: top-10 of {len(queries)} queries, peer in one call",
                        ours_single, bm25s_all, calls=len(queries))
        batch = queries[: max(10, min(len(queries), 2_000_000 // n))]

        def ours_batch(qs=batch, index=ours):
            index.get_batch_scores(qs)

        def bm25s_batch(qs=batch, r=peer):
            for t in bm25s.tokenize(qs, stopwords=None, return_ids=False, show_progress=False):
                r.get_scores(t)

        query_area.case(f"{n:,} docs: full scores of {len(batch)} queries (ours on 2 threads)",
                        ours_batch, bm25s_batch, calls=len(batch))

        if n <= RANK_BM25_LIMIT:
            rank = build_rank_bm25(docs)
            few = queries[: max(5, 100_000 // n * 5)]

            def rank_single(qs=few, r=rank, d=docs):
                for q in qs:
                    r.get_top_n(q.lower().split(), d, n=10)

            def ours_few(qs=few, index=ours):
                for q in qs:
                    index.get_top_n(q, 10)

            rank_area.case(f"{n:,} docs: top-10, one query per call", ours_few, rank_single,
                           calls=len(few))
            del rank

        # identical tokens
        tokenised = [tokens_of(d) for d in docs]
        joined = [" ".join(t) for t in tokenised]
        qtok = [tokens_of(q) for q in queries]
        qjoined = [" ".join(t) for t in qtok]
        import bm25s as _b

        def ours_build_same(d=joined):
            _vantomir.BM25Index(d)

        def bm25s_build_same(t=tokenised):
            r = _b.BM25(method="lucene")
            r.index(t, show_progress=False)

        same_area.case(f"{n:,} docs: build", ours_build_same, bm25s_build_same)
        same_peer = _b.BM25(method="lucene")
        same_peer.index(tokenised, show_progress=False)
        same_ours = _vantomir.BM25Index(joined)

        def ours_top_same(qs=qjoined, index=same_ours):
            for q in qs:
                index.get_top_n(q, 10)

        def bm25s_top_same(qs=qtok, r=same_peer):
            for q in qs:
                r.retrieve([q], k=10, show_progress=False)

        same_area.case(f"{n:,} docs: top-10, one query per call", ours_top_same, bm25s_top_same,
                       calls=len(qjoined))
        del ours, peer, same_peer, same_ours, tokenised, joined
        gc.collect()

    query_area.checked = same_area.checked = checked
    query_area.notes = ["Values checked before timing: " + "; ".join(notes) + "."]
    tables += [query_area.table(), rank_area.table(), same_area.table()]
    print("\n\n".join(tables))


def main() -> None:
    if len(sys.argv) == 4 and sys.argv[1] == "--child":
        child_build(sys.argv[2], int(sys.argv[3]))
        return
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--min-time", type=float, default=0.0)
    parser.add_argument("-k", dest="only", default=None)
    parser.add_argument("--json", default=None)
    parser.add_argument("--sizes", default=",".join(str(s) for s in SIZES))
    parser.add_argument("--terms", action="store_true",
                        help="fuzzy terms, ids, stemming and saved indexes (bench/search_terms.py)")
    args = parser.parse_args()
    if args.repeats < 5:
        parser.error("--repeats must be at least 5")
    try:
        import bm25s  # noqa: F401
        import rank_bm25  # noqa: F401
    except ImportError:
        sys.exit("the peers are missing: pip install bm25s rank_bm25")
    if args.terms:
        from search_terms import run_terms

        print("\n\n".join(run_terms(args)))
        return
    run(args)


if __name__ == "__main__":
    main()
