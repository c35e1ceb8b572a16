"""Reference implementations of the fuzzy ratios, written from their
definitions: every window of the partial ratio is scored on its own with a
textbook LCS table, tokens are split with an explicit list of the White_Space
characters, and WRatio computes every score it may need in full (no cutoff
is ever handed down).  Slow on purpose; keep inputs short.
"""

import oracles

# U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
# U+2029, U+202F, U+205F, U+3000
WHITE_SPACE = frozenset(
    [*range(0x09, 0x0E), 0x20, 0x85, 0xA0, 0x1680, *range(0x2000, 0x200B),
     0x2028, 0x2029, 0x202F, 0x205F, 0x3000]
)


# --- scores ------------------------------------------------------------------------


def score(distance, total):
    return (1 - distance / total) * 100


def indel(a, b):
    return len(a) + len(b) - 2 * oracles.lcs_length(a, b)


def ratio(a, b):
    """100 x normalised Indel similarity of two element lists."""
    total = len(a) + len(b)
    return 100.0 if total == 0 else score(indel(a, b), total)


def with_cutoff(value, cutoff):
    return 0.0 if cutoff is not None and value < cutoff else value


# --- inputs ------------------------------------------------------------------------


def is_items(obj):
    return not isinstance(obj, (str, bytes))


def text_of(obj):
    """The UTF-8 text the token scorers see for a str or bytes input."""
    if isinstance(obj, bytes):
        return obj.decode("utf-8", "replace")
    return obj


# --- partial ratio -------------------------------------------------------------------


def window_search(short, long, lcs=oracles.lcs_length):
    """The general search: (score, start, end) over the prefix windows, the
    full windows and the suffix windows, in that order, strictly greater wins.
    `lcs` computes each window's LCS with `short`."""
    s, l = len(short), len(long)
    if s == 0:
        return (100.0 if l == 0 else 0.0, 0, 0)
    if l == 0:
        return (0.0, 0, 0)
    windows = [(0, i) for i in range(1, min(s, l))]
    windows += [(h, min(h + s, l)) for h in range(max(l - s, 0) + 1)]
    windows += [(o, l) for o in range(l - s + 1 if l >= s else 0, l)]
    best = (0.0, 0, 0)
    for start, end in windows:
        window = long[start:end]
        value = score(s + len(window) - 2 * lcs(short, window), s + len(window))
        if value > best[0]:
            best = (value, start, end)
            if value == 100:
                return best
    return best


def both_ways(a, b):
    """The partial ratio: the best window of the longer for the shorter, and
    for equal lengths the better of both directions."""
    if len(a) > len(b):
        return window_search(b, a)[0]
    forward = window_search(a, b)[0]
    if forward == 100 or len(a) != len(b):
        return forward
    return max(forward, window_search(b, a)[0])


def partial_ratio(s1, s2):
    return both_ways(oracles.elements(s1), oracles.elements(s2))


def partial_ratio_alignment(s1, s2):
    """(score, src_start, src_end, dest_start, dest_end)"""
    a, b = oracles.elements(s1), oracles.elements(s2)
    if len(a) > len(b):
        value, start, end = window_search(b, a)
        return (value, start, end, 0, len(b))
    value, start, end = window_search(a, b)
    result = (value, 0, len(a), start, end)
    if value != 100 and len(a) == len(b):
        other, start2, end2 = window_search(b, a)
        if other > value:
            result = (other, start2, end2, 0, len(b))
    return result


def partial_ratio_text(a, b):
    """Two texts as the token scorers compare them."""
    return both_ways([ord(c) for c in a], [ord(c) for c in b])


# --- tokens ----------------------------------------------------------------------------


def words(text):
    tokens, current = [], []
    for c in text:
        if ord(c) in WHITE_SPACE:
            if current:
                tokens.append("".join(current))
            current = []
        else:
            current.append(c)
    if current:
        tokens.append("".join(current))
    return tokens


class Words:
    """Tokens of text: words in UTF-8 byte order, joined by single spaces."""

    @staticmethod
    def tokens(text):
        return sorted(words(text), key=lambda t: t.encode("utf-8"))

    @staticmethod
    def join(tokens):
        return " ".join(tokens)

    @staticmethod
    def ratio(a, b):
        return ratio([ord(c) for c in a], [ord(c) for c in b])

    partial = staticmethod(partial_ratio_text)


class Items:
    """Tokens of item sequences: the elements, by value, joined with no separator."""

    @staticmethod
    def tokens(values):
        return sorted(values)

    @staticmethod
    def join(tokens):
        return list(tokens)

    ratio = staticmethod(ratio)

    partial = staticmethod(both_ways)


def token_inputs(s1, s2):
    """(kind, a, b): item tokens when either input is a sequence of items."""
    if is_items(s1) or is_items(s2):
        return Items, oracles.elements(s1), oracles.elements(s2)
    return Words, text_of(s1), text_of(s2)


def token_sets(kind, a, b):
    """(intersection, diff_ab, diff_ba), each sorted."""
    ta, tb = kind.tokens(a), kind.tokens(b)
    set_a = [t for i, t in enumerate(ta) if i == 0 or ta[i - 1] != t]
    set_b = [t for i, t in enumerate(tb) if i == 0 or tb[i - 1] != t]
    sect = [t for t in set_a if t in set_b]
    return sect, [t for t in set_a if t not in set_b], [t for t in set_b if t not in set_a]


def combined(kind, sect, diff):
    if kind is Words:
        if not diff:
            return sect
        if not sect:
            return kind.join(diff)
        return sect + " " + kind.join(diff)
    return sect + list(diff)


def token_sort(kind, a, b):
    return kind.ratio(kind.join(kind.tokens(a)), kind.join(kind.tokens(b)))


def token_set(kind, a, b, no_token_rule=True):
    sect_tokens, diff_ab, diff_ba = token_sets(kind, a, b)
    if no_token_rule and not (sect_tokens or diff_ab or diff_ba):
        return 0.0
    sect = kind.join(sect_tokens)
    ab, ba = combined(kind, sect, diff_ab), combined(kind, sect, diff_ba)
    if sect_tokens:
        return max(kind.ratio(sect, ab), kind.ratio(sect, ba), kind.ratio(ab, ba))
    return kind.ratio(ab, ba)


def token_ratio(kind, a, b):
    return max(token_sort(kind, a, b), token_set(kind, a, b, no_token_rule=False))


def partial_token_set(kind, a, b):
    sect, diff_ab, diff_ba = token_sets(kind, a, b)
    if sect:
        return 100.0
    if not diff_ab and not diff_ba:
        return 0.0
    return kind.partial(kind.join(diff_ab), kind.join(diff_ba))


def partial_token_sort(kind, a, b):
    return kind.partial(kind.join(kind.tokens(a)), kind.join(kind.tokens(b)))


def partial_token_ratio(kind, a, b):
    return max(partial_token_sort(kind, a, b), partial_token_set(kind, a, b))


def partial_token_ratio_sc(kind, a, b):
    """WRatio's partial token score: the token sets joined, never the sort keys."""
    sect, diff_ab, diff_ba = token_sets(kind, a, b)
    if sect:
        return 100.0
    if not diff_ab and not diff_ba:
        return 0.0
    return kind.partial(kind.join(diff_ab), kind.join(diff_ba))


TOKEN_SCORERS = {
    "token_sort_ratio": token_sort,
    "token_set_ratio": token_set,
    "token_ratio": token_ratio,
    "partial_token_sort_ratio": partial_token_sort,
    "partial_token_set_ratio": partial_token_set,
    "partial_token_ratio": partial_token_ratio,
}


# --- the public scorers ------------------------------------------------------------------


def fuzz(name, s1, s2, cutoff=None):
    """The value of fuzz_<name>(s1, s2, score_cutoff=cutoff) for non-missing inputs."""
    if name == "partial_ratio_alignment":
        result = partial_ratio_alignment(s1, s2)
        return None if cutoff is not None and result[0] < cutoff else result
    a, b = oracles.elements(s1), oracles.elements(s2)
    if name == "ratio":
        value = ratio(a, b)
    elif name == "qratio":
        value = 0.0 if not a or not b else ratio(a, b)
    elif name == "partial_ratio":
        value = partial_ratio(s1, s2)
    elif name == "wratio":
        value = wratio(s1, s2)
    else:
        value = TOKEN_SCORERS[name](*token_inputs(s1, s2))
    return with_cutoff(value, cutoff)


def wratio(s1, s2):
    a, b = oracles.elements(s1), oracles.elements(s2)
    if not a or not b:
        return 0.0
    plain = ratio(a, b)
    if plain == 100:
        return 100.0
    length_ratio = max(len(a), len(b)) / min(len(a), len(b))
    kind, x, y = token_inputs(s1, s2)
    if length_ratio < 1.5:
        return max(token_ratio(kind, x, y) * 0.95, plain)
    scale = 0.6 if length_ratio > 8.0 else 0.9
    best = max(partial_ratio(s1, s2) * scale, plain)
    if best == 100:
        return 100.0
    return max(partial_token_ratio_sc(kind, x, y) * 0.95 * scale, best)


FUZZ_NAMES = (
    "ratio", "partial_ratio", "partial_ratio_alignment",
    "token_sort_ratio", "token_set_ratio", "token_ratio",
    "partial_token_sort_ratio", "partial_token_set_ratio", "partial_token_ratio",
    "wratio", "qratio",
)
