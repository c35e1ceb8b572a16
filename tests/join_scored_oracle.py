"""The scored join (a MultiJoiner given a scorer) written out from its
rules: candidates from BM25 hits of the source's words and of the target
words one typo from them, and from idf-weighted n-gram cosines, each
probing the rarest terms first within a postings budget, and from vector
dot products; every candidate scored once per channel; rows best
first, or one row without a target.

The fuzzy scorers and default_process are the module's own (they have
oracles of their own); Jaro-Winkler is the edit oracles'. Plain loops and
dicts, 32-bit arithmetic imitated where the joiner stores 32-bit values.
"""

import math

import _vantomir
from bm25_oracles import tokenise
from edit_oracles import jaro_winkler, levenshtein
from join_oracles import Index, f32

POSTINGS_PER_CANDIDATE = 64
NEIGHBOUR_POSTINGS_PER_CANDIDATE = 32
WORD_MATCH = 0.9
MAX_NEIGHBOUR_LENGTH = 24


def idf(docs, df):
    return math.log((docs - df + 0.5) / (df + 0.5) + 1)


def distinct(items):
    return list(dict.fromkeys(items))


def grams(text, q):
    """The distinct n-grams of the text with a space at each end, as tuples
    of code points (a text shorter than q with its spaces is one gram,
    filled with zeros), in ascending order."""
    padded = [ord(c) for c in " " + text + " "]
    width = min(q, len(padded))
    found = {tuple(padded[i:i + width]) + (0,) * (q - width) for i in range(len(padded) - width + 1)}
    return sorted(found)


def probe(terms, df, budget):
    """The terms read, rarest first (ties in the given order), up to the
    postings budget; the first is always read."""
    order = sorted(range(len(terms)), key=lambda i: df[terms[i]])
    read, visited = [], 0
    for j, i in enumerate(order):
        if j > 0 and visited + df[terms[i]] > budget:
            break
        visited += df[terms[i]]
        read.append(terms[i])
    return read


def best(scores, k):
    """The k best targets by score, equal scores by position."""
    return sorted(scores, key=lambda t: (-scores[t], t))[:k]


def neighbours(a, b):
    """One typo apart: different, lengths within one, an Indel distance of
    at most 2 (deleting at most one character from each, leaving neither
    empty, makes them equal)."""
    return (a != b and abs(len(a) - len(b)) <= 1 and max(len(a), len(b)) >= 2
            and levenshtein(a, b, (1, 1, 2)) <= 2)


def word_similarity(a, b):
    if a == b:
        return 1.0
    jw = jaro_winkler(a, b, 0.1)
    if (a.startswith(b) or b.startswith(a)) and min(len(a), len(b)) >= 3:
        return max(jw, WORD_MATCH)
    return jw if jw >= WORD_MATCH or neighbours(a, b) else 0.0


def unit_weights(words, weight_of):
    norm = math.sqrt(sum(weight_of(w) ** 2 for w in words))
    return [(w, weight_of(w) / norm) for w in words]


def norm(values):
    return math.sqrt(sum(v * v for v in values))


def cosine(dot, a, b):
    value = dot / (a * b) if a * b else math.nan
    return min(value, 1.0) if math.isfinite(value) and value > 0 else 0.0


class ScoredJoin:
    def __init__(self, source, targets, cfg):
        self.cfg, self.source, self.targets = cfg, source, targets
        process = _vantomir.default_process if cfg.get("processor") else (lambda x: x)
        self.scorer = getattr(_vantomir, "fuzz_" + cfg["scorer"].lower())
        self.k = cfg["bm25_candidates"]
        self.budget = POSTINGS_PER_CANDIDATE * self.k
        self.processed = lambda e: None if e.text is None else process(e.text)
        self.usable = lambda e: bool(self.processed(e))
        n = len(targets)
        self.text_possible = (cfg["text_weight"] > 0 and any(s.text is not None for s in source)
                              and any(t.text is not None for t in targets))
        if self.text_possible:
            self.index = Index(targets, cfg["bm25_k1"], cfg["bm25_b"], cfg["bm25_variant"])
            self.word_df = {w: len(p) for w, p in self.index.postings.items()}
            # the target words in order of first use
            self.vocabulary = list(dict.fromkeys(w for t in targets if t.text is not None
                                                 for w in tokenise(t.text)))
            self.word_idf = lambda w: self.index.idf[w] if w in self.index.idf else idf(n, 0)
            self.target_words = [unit_weights(distinct(tokenise(t.text)), self.word_idf) if self.usable(t) else []
                                 for t in targets]
            q = cfg["ngram"]
            self.target_grams = [grams(self.processed(t), q) if q and self.usable(t) else [] for t in targets]
            self.gram_df = {}
            for gs in self.target_grams:
                for g in gs:
                    self.gram_df[g] = self.gram_df.get(g, 0) + 1
            self.gram_idf = lambda g: idf(n, self.gram_df.get(g, 0))
            self.gram_norms = [math.sqrt(sum(self.gram_idf(g) ** 2 for g in gs)) for gs in self.target_grams]

    def candidates(self, s):
        cfg, found = self.cfg, []
        text_on = self.text_possible and self.usable(s)
        if text_on:
            words = [w for w in distinct(tokenise(s.text)) if w in self.word_df]
            acc = {}
            read = probe(words, self.word_df, self.budget)
            for w in read:
                for d, weight in self.index.postings[w]:
                    acc[d] = f32(acc.get(d, 0.0) + f32(self.index.idf[w] * weight))
            found += best(acc, self.k)
            # the target words one typo from a source word, but not its own
            own = distinct(tokenise(s.text))
            near = [v for v in self.vocabulary if v not in own
                    and any(len(w) <= MAX_NEIGHBOUR_LENGTH and neighbours(w, v) for w in own)]
            acc = {}
            probed = probe(near, self.word_df, NEIGHBOUR_POSTINGS_PER_CANDIDATE * self.k)
            for w in probed:
                for d, weight in self.index.postings[w]:
                    acc[d] = f32(acc.get(d, 0.0) + f32(self.index.idf[w] * weight))
            # then the source's own words read above, but only where a
            # neighbour was found
            for w in read:
                for d, weight in self.index.postings[w]:
                    if d in acc:
                        acc[d] = f32(acc[d] + f32(self.index.idf[w] * weight))
            # and the targets of those own words holding a neighbour left
            # unread: its unread neighbours in probe order, then the own words
            unread = sorted(near, key=lambda v: self.word_df[v])[len(probed):]
            rank = {v: j for j, v in enumerate(unread)}
            for w in read:
                for d, _ in self.index.postings[w]:
                    held = sorted((v for v, _ in self.target_words[d] if v in rank), key=rank.get)
                    if d in acc or not held:
                        continue
                    total = 0.0
                    for v in held + read:
                        weight = next((x for e, x in self.index.postings[v] if e == d), None)
                        if weight is not None:
                            total = f32(total + f32(self.index.idf[v] * weight))
                    acc[d] = total
            found += best(acc, self.k)
            if cfg["ngram"]:
                own = grams(self.processed(s), cfg["ngram"])
                own_norm = math.sqrt(sum(self.gram_idf(g) ** 2 for g in own))
                acc = {}
                for g in probe([g for g in own if g in self.gram_df], self.gram_df, self.budget):
                    for t, gs in enumerate(self.target_grams):
                        if g in gs:
                            acc[t] = acc.get(t, 0.0) + self.gram_idf(g) ** 2
                found += best({t: a / (own_norm * self.gram_norms[t]) for t, a in acc.items()}, self.k)
        if cfg["sparse_weight"] > 0 and s.sparse is not None:
            dots = {t: self.sparse_dot(s, t) for t, e in enumerate(self.targets) if e.sparse is not None}
            found += best({t: d for t, d in dots.items() if d > 0}, self.k)
        if cfg["dense_weight"] > 0 and s.dense is not None:
            dots = {t: self.dense_dot(s, t) for t, e in enumerate(self.targets) if e.dense is not None}
            found += best({t: -math.inf if math.isnan(d) else d for t, d in dots.items()}, self.k)
        return text_on, distinct(found)

    def sparse_dot(self, s, t):
        theirs, dot = dict(self.targets[t].sparse), 0.0
        for key, w in s.sparse:
            if key in theirs:
                dot = f32(dot + f32(w * theirs[key]))
        return dot

    def dense_dot(self, s, t):
        dot = 0.0
        for x, y in zip(s.dense, self.targets[t].dense):
            dot = f32(dot + f32(x * y))
        return dot

    def words_score(self, s, t):
        own = unit_weights(distinct(tokenise(s.text)), self.word_idf)
        total = 0.0
        for a, wa in own:
            total += wa * max([word_similarity(a, b) * wb for b, wb in self.target_words[t]], default=0.0)
        return 100 * min(total, 1.0)

    def text_score(self, s, t):
        beta = self.cfg["word_weight"]
        fuzzy = self.scorer(self.processed(s), self.processed(self.targets[t]))
        return (1 - beta) * fuzzy + beta * self.words_score(s, t)

    def rows(self, s, n, cutoff):
        """[(target, score, text, sparse dot, dense dot)] best first, or
        [(None, None, ...)] for an element without rows."""
        cfg = self.cfg
        text_on, found = self.candidates(s)
        sparse_on = cfg["sparse_weight"] > 0 and s.sparse is not None
        dense_on = cfg["dense_weight"] > 0 and s.dense is not None
        total = (cfg["text_weight"] * text_on + cfg["sparse_weight"] * sparse_on
                 + cfg["dense_weight"] * dense_on)
        scored = []
        for t in found:
            target = self.targets[t]
            text = self.text_score(s, t) if text_on and self.usable(target) else 0.0
            sparse = self.sparse_dot(s, t) if sparse_on and target.sparse is not None else 0.0
            dense = self.dense_dot(s, t) if dense_on and target.dense is not None else 0.0
            rest = 0.0
            if sparse_on and target.sparse is not None:
                rest += cfg["sparse_weight"] * cosine(sparse, norm([w for _, w in s.sparse]),
                                                      norm([w for _, w in target.sparse]))
            if dense_on and target.dense is not None:
                rest += cfg["dense_weight"] * cosine(dense, norm(s.dense), norm(target.dense))
            score = (cfg["text_weight"] * text + 100 * rest) / total
            if cutoff is None or score >= cutoff:
                scored.append((t, score, text, sparse, dense))
        scored.sort(key=lambda row: (-row[1], row[0]))
        return (scored[:n] or [(None, None, None, None, None)]), (text_on, sparse_on, dense_on)
