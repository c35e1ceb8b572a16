"""Reference implementations of the further measures, written from their
definitions: Gotoh's affine-gap cost (both as the three-state recurrence and
as the cheapest alignment), n-gram overlap with ``collections.Counter``,
Soundex from its encoding rules, and near-duplicate removal by brute force.

Everything here uses Python's unbounded integers; where the module's 64-bit
costs saturate, ``saturated`` clips an exact value the same way.
"""

import functools
import math
from collections import Counter

from edit_oracles import levenshtein

U64_MAX = 2**64 - 1


def saturated(value):
    return min(value, U64_MAX)


# --- Gotoh ---------------------------------------------------------------------


def hundredths(penalty):
    """A float penalty as whole hundredths: truncated, NaN and negatives as
    0, beyond 64 bits the largest 64-bit value."""
    scaled = penalty * 100.0
    if math.isnan(scaled) or scaled <= 0:
        return 0
    if scaled >= 2.0**64:
        return U64_MAX
    return int(scaled)


def gotoh_recurrence(a, b, open_, extend):
    """D(n, m) of Gotoh's three-state programme, full matrices."""
    n, m = len(a), len(b)
    INF = math.inf
    D = [[INF] * (m + 1) for _ in range(n + 1)]
    P = [[INF] * (m + 1) for _ in range(n + 1)]
    Q = [[INF] * (m + 1) for _ in range(n + 1)]
    D[0][0] = 0
    for k in range(1, m + 1):
        D[0][k] = open_ + extend * k
        Q[0][k] = 2 * open_ + extend * k
    for j in range(1, n + 1):
        D[j][0] = open_ + extend * j
        P[j][0] = 2 * open_ + extend * j
        for k in range(1, m + 1):
            Q[j][k] = min(Q[j - 1][k] + extend, D[j - 1][k] + open_ + extend)
            P[j][k] = min(P[j][k - 1] + extend, D[j][k - 1] + open_ + extend)
            diag = D[j - 1][k - 1] + (0 if a[j - 1] == b[k - 1] else 100)
            D[j][k] = min(P[j][k], diag, Q[j][k])
    return D[n][m]


def cheapest_alignment(a, b, open_, extend):
    """The cheapest alignment of ``a`` and ``b``: a mismatched pair costs 100,
    each maximal run of L elements of one sequence set against nothing
    costs open + extend * L."""

    @functools.lru_cache(maxsize=None)
    def cost(i, j, run):
        # run: which gap the previous column belongs to ("a", "b" or None)
        if i == len(a) and j == len(b):
            return 0
        best = math.inf
        if i < len(a) and j < len(b):
            best = cost(i + 1, j + 1, None) + (0 if a[i] == b[j] else 100)
        if i < len(a):
            best = min(best, cost(i + 1, j, "a") + extend + (0 if run == "a" else open_))
        if j < len(b):
            best = min(best, cost(i, j + 1, "b") + extend + (0 if run == "b" else open_))
        return best

    return cost(0, 0, None)


def gotoh_raw(a, b, open_, extend):
    """(dist, max) as exact integers, before any saturation."""
    n, m = len(a), len(b)
    if n == 0 and m == 0:
        return 0, 0
    if n == 0 or m == 0:
        gap = open_ + extend * (n + m)
        return gap, gap
    dist = gotoh_recurrence(a, b, open_, extend)
    substitute = 100 * min(n, m) + (open_ + extend * abs(n - m) if n != m else 0)
    remove_all = 2 * open_ + extend * (n + m)
    return dist, max(dist, min(substitute, remove_all))


def gotoh_kinds(a, b, open_penalty=1.0, extend_penalty=0.5, cutoff=None):
    """The four results, keyed by kind, with the module's saturation."""
    dist, maximum = gotoh_raw(a, b, hundredths(open_penalty), hundredths(extend_penalty))
    dist, maximum = saturated(dist), saturated(maximum)
    d = dist / 100
    s = 0.0 if maximum == 0 else (maximum - dist) / 100
    nd = 0.0 if maximum == 0 else dist / maximum
    ns = 1.0 - nd
    if cutoff is not None:
        d = cutoff + 1.0 if d > cutoff else d
        s = 0.0 if s < cutoff else s
        nd = 1.0 if nd > cutoff else nd
        ns = 0.0 if ns < cutoff else ns
    return {"distance": d, "similarity": s, "normalized_distance": nd, "normalized_similarity": ns}


# --- n-grams ---------------------------------------------------------------------


def ngram_counts(seq, n):
    if n == 0 or len(seq) < n:
        return Counter()
    return Counter(tuple(seq[i : i + n]) for i in range(len(seq) - n + 1))


def ngram_scores(a, b, n):
    """(jaccard, sorensen_dice) over multisets of n-grams."""
    if not a and not b:
        return 1.0, 1.0
    if len(a) < n or len(b) < n:
        return 0.0, 0.0
    A, B = ngram_counts(a, n), ngram_counts(b, n)
    shared = sum((A & B).values())
    union = sum((A | B).values())
    total = (len(a) - n + 1) + (len(b) - n + 1)
    if union == 0:  # n == 0: no n-grams on either side
        return 0.0, 0.0
    return shared / union, 2 * shared / total


# --- Soundex ---------------------------------------------------------------------

SOUNDEX_DIGITS = {}
for _digit, _letters in {
    "0": "AEIOUYHW", "1": "BFPV", "2": "CGJKQSXZ", "3": "DT", "4": "L", "5": "MN", "6": "R"
}.items():
    for _letter in _letters:
        SOUNDEX_DIGITS[_letter] = _digit


def soundex(text):
    letters = [c.upper() for c in text if c.isascii() and c.isalpha()]
    if not letters:
        return "0000"
    code = letters[0]
    last = SOUNDEX_DIGITS[letters[0]]
    for letter in letters[1:]:
        if len(code) == 4:
            break
        digit = SOUNDEX_DIGITS[letter]
        if digit != "0":
            if digit != last:
                code += digit
            last = digit
        elif letter not in "HW":
            last = "0"
    return code.ljust(4, "0")


# --- near-duplicate removal ---------------------------------------------------------


def utf8_distance(x, y):
    return levenshtein(list(x.encode("utf-8")), list(y.encode("utf-8")))


def dedupe(existing, items, threshold, distance=utf8_distance):
    """Keeps a text iff no text already present or kept lies within
    ``threshold`` of it; returns (kept, everything present afterwards)."""
    present = list(dict.fromkeys(existing))
    kept = []
    for text in items:
        if any(distance(text, other) <= threshold for other in present):
            continue
        kept.append(text)
        present.append(text)
    return kept, present
