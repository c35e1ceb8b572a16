"""Plain reference implementations of the edit metrics, written from their
definitions and kept deliberately naive: full dynamic-programming matrices,
element-by-element scans, no shortcuts.

Every function takes two sequences of comparable elements (lists of ints in
the tests) and returns the raw metric value.
"""


def levenshtein(a, b, weights=(1, 1, 1)):
    """Weighted Levenshtein distance; weights are (insertion, deletion,
    substitution), an insertion adding an element of ``b``."""
    ins, dele, sub = weights
    d = [[0] * (len(b) + 1) for _ in range(len(a) + 1)]
    for i in range(1, len(a) + 1):
        d[i][0] = i * dele
    for j in range(1, len(b) + 1):
        d[0][j] = j * ins
    for i in range(1, len(a) + 1):
        for j in range(1, len(b) + 1):
            d[i][j] = min(
                d[i - 1][j] + dele,
                d[i][j - 1] + ins,
                d[i - 1][j - 1] + (0 if a[i - 1] == b[j - 1] else sub),
            )
    return d[len(a)][len(b)]


def levenshtein_maximum(len1, len2, weights=(1, 1, 1)):
    """The largest weighted Levenshtein distance two sequences of these
    lengths can have: delete everything and insert everything, or substitute
    the overlap and delete or insert the rest, whichever is cheaper."""
    ins, dele, sub = weights
    whole = dele * len1 + ins * len2
    if len1 >= len2:
        overlap = sub * len2 + dele * (len1 - len2)
    else:
        overlap = sub * len1 + ins * (len2 - len1)
    return min(whole, overlap)


def osa(a, b):
    """Optimal string alignment: Levenshtein plus the swap of two adjacent
    elements, no element edited twice."""
    n, m = len(a), len(b)
    d = [[0] * (m + 1) for _ in range(n + 1)]
    for i in range(n + 1):
        d[i][0] = i
    for j in range(m + 1):
        d[0][j] = j
    for i in range(1, n + 1):
        for j in range(1, m + 1):
            cost = 0 if a[i - 1] == b[j - 1] else 1
            d[i][j] = min(d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost)
            if i > 1 and j > 1 and a[i - 1] == b[j - 2] and a[i - 2] == b[j - 1]:
                d[i][j] = min(d[i][j], d[i - 2][j - 2] + cost)
    return d[n][m]


def damerau_levenshtein(a, b):
    """Unrestricted Damerau-Levenshtein distance (Lowrance and Wagner), on
    the full (len1 + 2) x (len2 + 2) matrix whose border holds len1 + len2."""
    n, m = len(a), len(b)
    big = n + m
    # Physical row r, column c holds the distance of the prefixes of lengths
    # r - 1 and c - 1.
    d = [[0] * (m + 2) for _ in range(n + 2)]
    d[0][0] = big
    for i in range(n + 1):
        d[i + 1][0] = big
        d[i + 1][1] = i
    for j in range(m + 1):
        d[0][j + 1] = big
        d[1][j + 1] = j
    last_row = {}
    for i in range(1, n + 1):
        db = 0
        for j in range(1, m + 1):
            k = last_row.get(b[j - 1], 0)
            l = db
            cost = 0 if a[i - 1] == b[j - 1] else 1
            if cost == 0:
                db = j
            d[i + 1][j + 1] = min(
                d[i][j] + cost,
                d[i + 1][j] + 1,
                d[i][j + 1] + 1,
                d[k][l] + (i - k - 1) + 1 + (j - l - 1),
            )
        last_row[a[i - 1]] = i
    return d[n + 1][m + 1]


def hamming(a, b):
    """Differing positions of the overlap plus the length difference."""
    return sum(x != y for x, y in zip(a, b)) + abs(len(a) - len(b))


def common_prefix(a, b):
    p = 0
    while p < min(len(a), len(b)) and a[p] == b[p]:
        p += 1
    return p


def common_suffix(a, b):
    return common_prefix(a[::-1], b[::-1])


def jaro(a, b):
    """Jaro similarity: greedy matching within the window, then half the
    number of out-of-order matched pairs, rounded down."""
    n, m = len(a), len(b)
    if n == 0:
        return 1.0 if m == 0 else 0.0
    if m == 0:
        return 0.0
    window = max(max(n, m) // 2 - 1, 0)
    flags_a = [False] * n
    flags_b = [False] * m
    matches = 0
    for i in range(n):
        for k in range(max(0, i - window), min(m, i + window + 1)):
            if not flags_b[k] and b[k] == a[i]:
                flags_a[i] = flags_b[k] = True
                matches += 1
                break
    if matches == 0:
        return 0.0
    matched_a = [x for x, f in zip(a, flags_a) if f]
    matched_b = [y for y, f in zip(b, flags_b) if f]
    halves = sum(x != y for x, y in zip(matched_a, matched_b)) // 2
    return ((matches / n + matches / m) + (matches - halves) / matches) / 3


def jaro_winkler(a, b, prefix_weight=0.1):
    """Jaro-Winkler: a bonus for a common prefix of up to four elements,
    given only to pairs whose Jaro similarity is at least 0.7."""
    j = jaro(a, b)
    if j < 0.7:
        return j
    prefix = min(common_prefix(a, b), 4)
    return min(j + (1 - j) * (prefix * prefix_weight), 1.0)
