"""Typo-tolerant terms, ids, stemming and saved indexes, against bm25s.

Part of bench_search.py (``--terms``):

* known-item search on Debian's section-1 manual pages (/usr/share/man/man1,
  roff markup stripped): each query is four consecutive words of a sampled
  page, then the same words with one typo (a deletion, insertion,
  substitution or swap of neighbours) in every word of five letters or more.
  recall@10 = share of queries whose page (or a page with the same text)
  is among the ten best, for ours plain, ours with fuzziness "auto", and
  bm25s (Lucene BM25, its own tokeniser, no stop words; it has no fuzzy
  terms);
* query time of the misspelt queries with fuzziness "auto" against plain
  BM25 (both ours, one query per call);
* ``retrieve`` of 1,000 queries (ours on the pool's threads) against
  bm25s's ``retrieve`` (tokenisation included on both sides);
* full BM25 score arrays into numpy (ours ``get_scores_array`` and
  ``get_batch_scores_array``; bm25s ``get_scores``), with identical tokens
  on both sides so that the values are checked (ours = bm25s "lucene" x
  (k1 + 1));
* build with English stemming (ours: Snowball through libstemmer; bm25s:
  PyStemmer's Snowball) and with the English stop words (up to 100k
  documents);
* save and load time and file size against bm25s's save/load,
  on the fortune corpora of bench_search.py (--sizes, e.g.
  10000,100000,1000000; 1M documents are spliced from real sentences).
"""

from __future__ import annotations

import glob
import gzip
import os
import random
import re
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness as h  # noqa: E402

MAN1 = "/usr/share/man/man1"
ROFF_ESCAPE = re.compile(r"\\f[BIRPC]|\\f\(..|\\[-e&|^]|\\\(..|\\\*.|\\s[-+]?\d")
WORD = re.compile(r"[A-Za-z]+")


def man_pages(limit: int) -> list[str]:
    """The text of section-1 manual pages, markup stripped, in name order."""
    paths = sorted(glob.glob(os.path.join(MAN1, "*.1*.gz")))
    if not paths:
        sys.exit(f"no manual pages in {MAN1}: install Debian's 'manpages' and 'man-db'")
    docs = []
    for path in paths:
        try:
            with gzip.open(path, "rt", encoding="utf-8", errors="replace") as fh:
                raw = fh.read()
        except (OSError, EOFError):
            continue
        if raw.startswith(".so "):  # a link to another page
            continue
        lines = []
        for line in raw.splitlines():
            if line.startswith((".\\\"", "'\\\"")):
                continue
            if line.startswith("."):
                # A macro line: keep its arguments (section titles, bold text).
                parts = line.split(None, 1)
                line = parts[1] if len(parts) > 1 and parts[0] in (".SH", ".SS", ".B", ".I", ".BR", ".IR", ".BI", ".IP", ".TP") else ""
            lines.append(ROFF_ESCAPE.sub("", line).replace('"', " "))
        text = " ".join(" ".join(lines).split())
        if len(WORD.findall(text)) >= 40:
            docs.append(text)
        if len(docs) >= limit:
            break
    return docs


def typo(word: str, rng: random.Random) -> str:
    i = rng.randrange(len(word))
    kind = rng.randrange(4)
    letters = "abcdefghijklmnopqrstuvwxyz"
    if kind == 0:
        return word[:i] + word[i + 1:]
    if kind == 1:
        return word[:i] + rng.choice(letters) + word[i:]
    if kind == 2:
        return word[:i] + rng.choice([c for c in letters if c != word[i].lower()]) + word[i + 1:]
    i = min(i, len(word) - 2)
    return word[:i] + word[i + 1] + word[i] + word[i + 2:]


def known_items(docs: list[str], count: int, seed: int):
    rng = random.Random(seed)
    items = []
    while len(items) < count:
        target = rng.randrange(len(docs))
        words = WORD.findall(docs[target])
        start = rng.randrange(len(words) - 4)
        clean = words[start:start + 4]
        misspelt = [typo(w, rng) if len(w) >= 5 else w for w in clean]
        items.append((target, " ".join(clean), " ".join(misspelt)))
    return items


def recall(hits_per_query, items, docs) -> float:
    found = 0
    for hits, (target, _, _) in zip(hits_per_query, items):
        if any(d >= 0 and docs[d] == docs[target] for d in hits):
            found += 1
    return found / len(items)


def run_terms(args) -> list[str]:
    import bm25s
    import numpy as np
    import Stemmer

    import vantomir

    repeats = args.repeats
    tables = []
    docs = man_pages(int(os.environ.get("VANTOMIR_BENCH_MAN_PAGES", "20000")))
    items = known_items(docs, int(os.environ.get("VANTOMIR_BENCH_KNOWN_ITEMS", "1000")), h.SEED)
    clean = [q for _, q, _ in items]
    misspelt = [q for _, _, q in items]
    ours = vantomir.BM25Index(docs)
    peer = bm25s.BM25(method="lucene")
    peer.index(bm25s.tokenize(docs, stopwords=None, show_progress=False), show_progress=False)

    def peer_ids(queries):
        ids, _ = peer.retrieve(bm25s.tokenize(queries, stopwords=None, show_progress=False),
                               k=10, show_progress=False, n_threads=1)
        return ids

    rows = [
        ("ours, plain", ours.retrieve(clean, 10)[0], ours.retrieve(misspelt, 10)[0]),
        ("ours, fuzziness auto", ours.retrieve(clean, 10, fuzziness="auto")[0],
         ours.retrieve(misspelt, 10, fuzziness="auto")[0]),
        ("bm25s (no fuzzy terms)", peer_ids(clean), peer_ids(misspelt)),
    ]
    lines = [f"Known-item search, {len(docs):,} section-1 manual pages, {len(items):,} queries "
             "of four consecutive words (misspelt: one typo in every word of 5+ letters)",
             "", "| system | recall@10 clean | recall@10 misspelt |", "|---|---:|---:|"]
    for name, c, m in rows:
        lines.append(f"| {name} | {recall(c, items, docs):.3f} | {recall(m, items, docs):.3f} |")
    tables.append("\n".join(lines))

    area = h.Area("Query time, fuzziness 'auto' against plain BM25 (ours both, misspelt queries, "
                  "one query per call, top 10)", "plain", repeats=repeats, min_time=args.min_time)

    def fuzzy_run(qs=misspelt, index=ours):
        for q in qs:
            index.get_top_n_ids(q, 10, fuzziness="auto")

    def plain_run(qs=misspelt, index=ours):
        for q in qs:
            index.get_top_n_ids(q, 10)

    area.case(f"{len(docs):,} pages: top-10 per query", fuzzy_run, plain_run, calls=len(misspelt))
    tables.append(area.table())

    bench_search = __import__("bench_search")
    fortunes = bench_search.make_corpus
    queries = bench_search.make_queries(1000)
    retrieve_area = h.Area("retrieve of 1,000 queries, k=10 (ours on the pool's threads; bm25s "
                           "n_threads=2; tokenisation included)", "bm25s", repeats=repeats,
                           min_time=args.min_time)
    arrays_area = h.Area("Full score arrays into numpy (ours float64 by default or float32 with "
                         "dtype=numpy.float32, bm25s float32; identical tokens; ours tokenises "
                         "its query, bm25s gets token lists)", "bm25s",
                         repeats=repeats, min_time=args.min_time)
    build_area = h.Area("Build with English stemming and stop words (each its own Snowball "
                        "stemmer; ours libstemmer, bm25s PyStemmer; one thread each)", "bm25s",
                        repeats=repeats, min_time=args.min_time)
    file_area = h.Area("Save and load (ours one file; bm25s its directory of arrays, corpus "
                       "included; one thread each, except our load from 80,000 documents, which "
                       "rebuilds the postings on the pool's threads)", "bm25s", repeats=repeats,
                       min_time=args.min_time)
    sizes_note = []
    stemmer = Stemmer.Stemmer("english")
    folder = tempfile.mkdtemp(prefix="vantomir-bench-files-")
    threads = vantomir.get_num_threads()
    try:
        for n in [int(s) for s in args.sizes.split(",")]:
            corpus = fortunes(n)
            index = vantomir.BM25Index(corpus)
            retr = bm25s.BM25(method="lucene")
            retr.index(bm25s.tokenize(corpus, stopwords=None, show_progress=False), show_progress=False)
            # Different tokenisers: the top hits mostly agree.
            a = index.retrieve(queries[:50], 10)[0]
            b, _ = retr.retrieve(bm25s.tokenize(queries[:50], stopwords=None, show_progress=False),
                                 k=10, show_progress=False)
            agree = np.mean([len(set(x[:3]) & set(y[:3])) / 3 for x, y in zip(a, b)])

            def ours_retrieve(qs=queries, ix=index):
                ix.retrieve(qs, 10)

            def peer_retrieve(qs=queries, r=retr):
                r.retrieve(bm25s.tokenize(qs, stopwords=None, show_progress=False), k=10,
                           show_progress=False, n_threads=2)

            retrieve_area.case(f"{n:,} docs ({threads} threads each)", ours_retrieve, peer_retrieve,
                               calls=len(queries))
            sizes_note.append(f"{n:,} docs: top-3 overlap with bm25s {agree:.2f}")

            # Full score arrays, identical tokens on both sides.
            tokenised = [bench_search.tokens_of(d) for d in corpus]
            same_ours = vantomir.BM25Index([" ".join(t) for t in tokenised])
            same_peer = bm25s.BM25(method="lucene")
            same_peer.index(tokenised, show_progress=False)
            count = max(10, min(200, 2_000_000 // n))
            qtok = [t for t in (bench_search.tokens_of(q) for q in queries) if t][:count]
            qtext = [" ".join(t) for t in qtok]
            for q, t in zip(qtext[:20], qtok[:20]):
                assert np.allclose(same_ours.get_scores_array(q), same_peer.get_scores(t) * 2.5,
                                   rtol=2e-6, atol=1e-5), q
                assert np.allclose(same_ours.get_scores_array(q, dtype=np.float32),
                                   same_peer.get_scores(t) * 2.5, rtol=2e-6, atol=1e-5), q
            batch = same_ours.get_batch_scores_array(qtext[:20])
            assert batch.shape == (len(qtext[:20]), n)
            assert np.array_equal(batch[3], same_ours.get_scores_array(qtext[3]))
            single = same_ours.get_batch_scores_array(qtext[:20], dtype=np.float32)
            assert np.array_equal(single[3], same_ours.get_scores_array(qtext[3], dtype=np.float32))
            arrays_area.checked += 42

            def ours_arrays(qs=qtext, ix=same_ours):
                for q in qs:
                    ix.get_scores_array(q)

            def ours_batch(qs=qtext, ix=same_ours):
                ix.get_batch_scores_array(qs)

            def ours_arrays32(qs=qtext, ix=same_ours):
                for q in qs:
                    ix.get_scores_array(q, dtype=np.float32)

            def ours_batch32(qs=qtext, ix=same_ours):
                ix.get_batch_scores_array(qs, dtype=np.float32)

            def peer_arrays(qs=qtok, r=same_peer):
                for t in qs:
                    r.get_scores(t)

            vantomir.set_num_threads(1)
            try:
                arrays_area.case(f"{n:,} docs: get_scores_array per query, one thread each",
                                 ours_arrays, peer_arrays, calls=len(qtext))
                arrays_area.case(f"{n:,} docs: get_scores_array float32 per query, one thread "
                                 "each", ours_arrays32, peer_arrays, calls=len(qtext))
            finally:
                vantomir.set_num_threads(-1)
            arrays_area.case(f"{n:,} docs: get_scores_array per query, ours {threads} threads, "
                             "bm25s one", ours_arrays, peer_arrays, calls=len(qtext))
            arrays_area.case(f"{n:,} docs: get_batch_scores_array of {len(qtext)} queries, ours "
                             f"{threads} threads, bm25s one", ours_batch, peer_arrays,
                             calls=len(qtext))
            arrays_area.case(f"{n:,} docs: get_batch_scores_array float32 of {len(qtext)} "
                             f"queries, ours {threads} threads, bm25s one", ours_batch32,
                             peer_arrays, calls=len(qtext))
            del same_ours, same_peer, tokenised

            if n <= 100_000:
                def ours_build(d=corpus):
                    vantomir.BM25Index(d, stem="english", stopwords="english")

                def peer_build(d=corpus):
                    r = bm25s.BM25(method="lucene")
                    r.index(bm25s.tokenize(d, stopwords="en", stemmer=stemmer, show_progress=False),
                            show_progress=False)

                build_area.case(f"{n:,} docs", ours_build, peer_build)

            ours_path = os.path.join(folder, f"ours-{n}.vtm")
            peer_path = os.path.join(folder, f"bm25s-{n}")

            file_area.case(f"{n:,} docs: save", lambda: index.save(ours_path),
                           lambda: retr.save(peer_path, corpus=corpus))
            loaded = vantomir.BM25Index.load(ours_path)
            for q in queries[:20]:
                assert loaded.get_scores(q) == index.get_scores(q), q
            file_area.checked += 20
            file_area.case(f"{n:,} docs: load", lambda: vantomir.BM25Index.load(ours_path),
                           lambda: bm25s.BM25.load(peer_path, load_corpus=True))
            ours_size = os.path.getsize(ours_path)
            peer_size = sum(os.path.getsize(p) for p in glob.glob(os.path.join(peer_path, "*")))
            file_area.notes.append(f"{n:,} docs: file size ours {ours_size / 2**20:.1f} MiB, "
                                   f"bm25s {peer_size / 2**20:.1f} MiB (corpus included), "
                                   f"ratio {ours_size / peer_size:.2f}")
            del index, retr, loaded
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    retrieve_area.notes = sizes_note
    tables += [retrieve_area.table(), arrays_area.table(), build_area.table(), file_area.table()]
    return tables
