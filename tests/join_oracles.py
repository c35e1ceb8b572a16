"""The multi-array join written out from its definitions, step by step.

32-bit arithmetic is imitated by rounding every stored value and every
product and partial sum to the nearest float.  Deliberately plain: dicts,
lists and sorts, no shortcuts.
"""

import math
import struct
from collections import Counter

from bm25_oracles import fuzzy_score, tokenise

WEIGHTINGS = ("BM25Okapi", "BM25L", "BM25Plus", "BM25T")


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


class Element:
    def __init__(self, text=None, sparse=None, dense=None):
        self.text = text
        self.sparse = None if sparse is None else sorted((k, f32(w)) for k, w in sparse.items())
        self.dense = None if dense is None else [f32(x) for x in dense]


def elements(texts=None, sparse=None, dense=None):
    size = len(texts) if texts is not None else len(sparse) if sparse is not None else len(dense)
    pick = lambda items, i: None if items is None else items[i]  # noqa: E731
    return [Element(pick(texts, i), pick(sparse, i), pick(dense, i)) for i in range(size)]


class Index:
    """idf and postings over the target texts, 32-bit values."""

    def __init__(self, targets, k1, b, variant):
        docs = [tokenise(t.text) if t.text is not None else [] for t in targets]
        n = len(docs)
        avgdl = sum(len(d) for d in docs) / n
        df = Counter(term for d in docs for term in set(d))
        self.idf = {term: f32(math.log((n - f + 0.5) / (f + 0.5) + 1)) for term, f in df.items()}
        # (without any term nothing has a weight, and avgdl is 0)
        norms = [len(d) * b / avgdl + (1 - b) if avgdl else math.nan for d in docs]
        tfs = [Counter(d) for d in docs]
        kappa = {}
        if variant == "BM25T":
            g = 1.0 if abs(k1 - 1) < 2.220446049250313e-16 else k1 * math.log(k1) / (k1 - 1)
            for term in df:
                total = sum(math.log(1 + tf[term] / norm) for tf, norm in zip(tfs, norms) if term in tf)
                m = (1 / df[term]) * total
                kappa[term] = (g - m) ** 2

        def weight(term, tf, norm):
            if variant == "BM25L":
                c = tf / norm
                return (k1 + 1) * (c + 0.5) / (k1 + c + 0.5)
            if variant == "BM25Plus":
                return tf * (k1 + 1) / (tf + k1 * norm) + 1.0
            if variant == "BM25T":
                c = tf / norm
                return c * (kappa[term] + 1) / (c + kappa[term])
            return tf * (k1 + 1) / (tf + k1 * norm)

        self.postings = {term: [] for term in df}
        for d, (tf, norm) in enumerate(zip(tfs, norms)):
            for term, count in tf.items():
                self.postings[term].append((d, f32(weight(term, count, norm))))

    def hits(self, text):
        """{document: score} in order of first contribution."""
        acc = {}
        for term in tokenise(text):
            for d, w in self.postings.get(term, []):
                acc[d] = f32(acc.get(d, 0.0) + f32(self.idf[term] * w))
        return acc


def ranked(scores):
    """Targets by score, best first.  Equal scores are not ordered by the
    definitions; the joiner keeps the order in which the targets entered
    the list (first contribution, index order, BM25 order), and so does
    this."""
    return sorted(scores, key=lambda t: -scores[t])


def join_element(s, targets, index, cfg):
    """(channels on, candidates in order, {target: fused score}, raw scores
    per channel as {target: value})."""
    tw, sw, dw = cfg["text_weight"], cfg["sparse_weight"], cfg["dense_weight"]
    rrf_k = cfg["rrf_k"]
    on = {}
    raw = {"text": {}, "sparse": {}, "dense": {}}
    acc = {"text": Counter(), "sparse": Counter(), "dense": Counter()}
    candidates = []

    def enter(t):
        if t not in candidates:
            candidates.append(t)

    if tw > 0 and index is not None and s.text is not None:
        on["text"] = tw
        hits = index.hits(s.text)
        order = ranked(hits)
        k = min(len(order), cfg["bm25_candidates"])
        fuzzy = {t: fuzzy_score(s.text, targets[t].text or "") for t in order[:k]}
        raw["text"] = dict(fuzzy)
        for r, t in enumerate(order, 1):
            enter(t)
            acc["text"][t] += 1 / (rrf_k + r)
        for r, t in enumerate(ranked(fuzzy), 1):
            acc["text"][t] += 1 / (rrf_k + r)

    if sw > 0:
        kept = None
        if s.sparse is not None:
            kept = {}
            for t, other in enumerate(targets):
                if other.sparse is None or not s.sparse or not other.sparse:
                    continue
                theirs = dict(other.sparse)
                dot = 0.0
                for key, w in s.sparse:
                    if key in theirs:
                        dot = f32(dot + f32(w * theirs[key]))
                if dot > 0:
                    kept[t] = dot
                    enter(t)
        elif index is not None and s.text is not None:
            kept = index.hits(s.text)
            for t in kept:
                enter(t)
        if kept is not None:
            on["sparse"] = sw
            raw["sparse"] = kept
            for r, t in enumerate(ranked(kept), 1):
                acc["sparse"][t] += 1 / (rrf_k + r)

    if dw > 0 and s.dense is not None:
        on["dense"] = dw
        kept = {}
        for t, other in enumerate(targets):
            if other.dense is None:
                continue
            dot = 0.0
            for x, y in zip(s.dense, other.dense):
                dot = f32(dot + f32(x * y))
            kept[t] = dot
            enter(t)
        raw["dense"] = kept
        for r, t in enumerate(ranked(kept), 1):
            acc["dense"][t] += 1 / (rrf_k + r)

    total = max(sum(on.values()), 1e-10)
    fused = {}
    for t in candidates:
        if len(on) == 1:
            (channel,) = on
            fused[t] = raw[channel].get(t, 0.0)
        else:
            fused[t] = sum(w * acc[channel][t] for channel, w in on.items()) / total
    return on, candidates, fused, raw


def pair_join(source, targets, cfg, n, cutoff=None):
    """Per source element: (channels on, ranked (target, score) pairs before
    the cut to n, candidates, raw scores)."""
    index = None
    if (
        any(s.text is not None for s in source)
        and any(t.text is not None for t in targets)
        and (cfg["text_weight"] > 0 or cfg["sparse_weight"] > 0)
    ):
        index = Index(targets, cfg["bm25_k1"], cfg["bm25_b"], cfg["bm25_variant"])
    out = []
    for s in source:
        on, candidates, fused, raw = join_element(s, targets, index, cfg)
        kept = [
            (t, score)
            for t, score in fused.items()
            if cutoff is None or not (math.isnan(score) or score < cutoff)
        ]
        kept.sort(key=lambda pair: -pair[1])
        out.append((on, kept, candidates, raw))
    return out


def close(x, y):
    return math.isclose(x, y, rel_tol=2e-6, abs_tol=1e-9)


def check_rows(rows, source, targets, cfg, n, cutoff=None, src_name="a", tgt_name="b"):
    """Asserts that `rows` are the join of the two arrays: the same number
    of rows per source element, the same scores in the same order, every
    row's target with the scores the definitions give it (any of equally
    scored targets may be chosen), padding with the first unreached
    targets."""
    expected = pair_join(source, targets, cfg, n, cutoff)
    by_source = {}
    for row in rows:
        by_source.setdefault(row["src_idx"], []).append(row)
    assert [row["src_idx"] for row in rows] == sorted(row["src_idx"] for row in rows)
    for s, (on, kept, candidates, raw) in enumerate(expected):
        got = by_source.get(s, [])
        top = kept[:n]
        padding = []
        if cutoff is None or cutoff <= 0:
            free = [t for t in range(len(targets)) if t not in candidates]
            padding = free[: max(0, n - len(top))]
        assert len(got) == len(top) + len(padding), (s, got, top, padding)
        scores = dict(kept)
        for row, (_, score) in zip(got, top):
            assert close(row["score"], score), (row, score)
            assert row["tgt_idx"] in scores and close(row["score"], scores[row["tgt_idx"]])
        assert [row["tgt_idx"] for row in got[len(top):]] == padding
        assert all(row["score"] == 0.0 for row in got[len(top):])
        for row in got:
            t = row["tgt_idx"]
            assert row["src_array"] == src_name and row["tgt_array"] == tgt_name
            assert row["src_text"] == source[s].text and row["tgt_text"] == targets[t].text
            for channel in ("text", "sparse", "dense"):
                value = row[f"{channel}_score"]
                if channel in on:
                    assert close(value, raw[channel].get(t, 0.0)), (channel, row)
                else:
                    assert value is None, (channel, row)
