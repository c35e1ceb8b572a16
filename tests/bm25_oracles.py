"""BM25 written out from its definitions, for comparing values bit for bit.

Deliberately plain: dicts of terms, sums in query order from -0.0, the
ranking steps in the order they are defined.  The plain tokeniser is exact
for texts whose letters have the same Alphabetic property in ICU as
`str.isalpha` says (true of the alphabets the tests draw from).
"""

import math
import struct
import sys
import unicodedata
from collections import Counter

from oracles import lcs_length

VARIANTS = ("BM25Index", "BM25L", "BM25Plus", "BM25T")
DEFAULT_DELTA = {"BM25L": 0.5, "BM25Plus": 1.0}


# --- tokenisation ------------------------------------------------------------


def is_term_char(c):
    return c.isalpha() or unicodedata.category(c) in ("Nd", "Nl", "No")


def tokenise(text):
    terms, piece = [], []
    for c in text + " ":
        if is_term_char(c):
            piece.append(c)
        elif piece:
            terms.append("".join(piece).lower())
            piece = []
    return terms


# --- the index ------------------------------------------------------------------

# IEEE arithmetic where Python raises: odd parameters (and a corpus without
# terms) divide by zero or take the logarithm of zero or of a negative number.


def div(a, b):
    if b == 0:
        if a == 0 or math.isnan(a):
            return math.nan
        return math.copysign(math.inf, a) * math.copysign(1.0, b)
    return a / b


def ln(x):
    if x == 0:
        return -math.inf
    return math.log(x) if x > 0 else math.nan



def idf_of(variant, n, df):
    n, df = float(n), float(df)
    if variant in ("BM25Index", "BM25T"):
        return ln(((n - df) + 0.5) / (df + 0.5) + 1)
    if variant == "BM25L":
        return ln((n + 1) / (df + 0.5))
    return ln((n + 1) / df)


class Oracle:
    def __init__(self, variant, docs, k1=1.5, b=0.75, delta=None):
        if delta is None:
            delta = DEFAULT_DELTA.get(variant, 0.0)
        self.docs = list(docs)
        self.tokens = [tokenise(d) for d in self.docs]
        n = len(self.docs)
        self.avgdl = sum(len(t) for t in self.tokens) / n if n else 1.0
        df = Counter(t for toks in self.tokens for t in set(toks))
        self.idf = {t: idf_of(variant, n, f) for t, f in df.items()}
        tfs = [Counter(toks) for toks in self.tokens]
        norms = [div(len(toks) * b, self.avgdl) + (1 - b) for toks in self.tokens]

        saturation = {}
        if variant == "BM25T":
            g = 1.0 if abs(k1 - 1) < sys.float_info.epsilon else ln(k1) * div(k1, k1 - 1)
            for t in df:
                total = 0.0
                for tf, norm in zip(tfs, norms):
                    if t in tf:
                        total += ln(div(tf[t], norm) + 1)
                m = (1 / df[t]) * total
                saturation[t] = (g - m) * (g - m)

        def weight(t, tf, norm):
            tf = float(tf)
            if variant == "BM25Index":
                return div(tf * (k1 + 1), tf + norm * k1)
            if variant == "BM25L":
                c = div(tf, norm)
                return div((c + delta) * (k1 + 1), delta + (c + k1))
            if variant == "BM25Plus":
                return div(tf * (k1 + 1), tf + norm * k1) + delta
            c = div(tf, norm)
            kappa = saturation[t]
            return div(c * (kappa + 1), c + kappa)

        self.weights = [
            {t: weight(t, f, norm) for t, f in tf.items()} for tf, norm in zip(tfs, norms)
        ]

    def score(self, query, d):
        s = -0.0
        for t in tokenise(query):
            s += self.idf.get(t, 0.0) * self.weights[d].get(t, 0.0)
        return s

    def scores(self, query):
        return [self.score(query, d) for d in range(len(self.docs))]

    def explain(self, query, d):
        rows = []
        for t in tokenise(query):
            idf, w = self.idf.get(t, 0.0), self.weights[d].get(t, 0.0)
            rows.append((t, idf, w, idf * w))
        return rows

    def top_n(self, query, n, allowed=None):
        scores = self.scores(query)
        if allowed is not None:
            scores = [0.0 if i < len(allowed) and not allowed[i] else s for i, s in enumerate(scores)]
        kept = [(self.docs[d], s) for d, s in enumerate(scores) if s > 0]
        return sorted(kept, key=lambda pair: -pair[1])[:n]

    def phrase(self, query, n, window, boost):
        terms = tokenise(query)
        out = []
        for d, s in enumerate(self.scores(query)):
            if not s > 0:
                continue
            positions = {}
            for i, t in enumerate(self.tokens[d]):
                positions.setdefault(t, []).append(i)
            if not terms:
                p = 0.0
            elif len(terms) == 1:
                p = 1.0 if terms[0] in positions else 0.0
            else:
                hits = sum(
                    1
                    for a, b in zip(terms, terms[1:])
                    if any(abs(x - y) <= window for x in positions.get(a, []) for y in positions.get(b, []))
                )
                p = hits / (len(terms) - 1)
            out.append((self.docs[d], (p * (boost - 1) + 1) * s))
        return sorted(out, key=lambda pair: -pair[1])[:n]


# --- fuzzy re-ranking -------------------------------------------------------------


def fuzzy_score(query, document):
    total = len(query) + len(document)
    if total == 0:
        return 1.0
    distance = total - 2 * lcs_length(query, document)
    return 1 - distance / total


# --- comparing -----------------------------------------------------------------------


def bits(x):
    return struct.pack("<d", x)


def same_float(x, y):
    """Equal bit for bit, so -0.0 differs from 0.0; any NaN equals any NaN."""
    return (math.isnan(x) and math.isnan(y)) or bits(x) == bits(y)


def same_floats(a, b):
    return len(a) == len(b) and all(same_float(x, y) for x, y in zip(a, b))


def same_ranking(got, expected):
    """Equal up to the order of equal scores."""
    key = lambda pair: (-pair[1], pair[0])  # noqa: E731
    return sorted(got, key=key) == sorted(expected, key=key)
