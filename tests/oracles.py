"""Reference implementations written straight from the definitions.

They are deliberately slow and simple: the element model of the input
conversion, a textbook dynamic-programming LCS, the four result kinds of the
Indel and LCS metrics, the cutoff rules, and the text normaliser.
"""

import unicodedata

U64 = 2**64
U64_MASK = U64 - 1

MISSING = {"distance": 0, "similarity": 0, "normalized_distance": 1.0, "normalized_similarity": 0.0}
KINDS = tuple(MISSING)
METRICS = ("indel", "lcs_seq")


# --- input conversion -------------------------------------------------------


def item_value(item):
    """The element value of one item of a non-text iterable."""
    if isinstance(item, str) and len(item) == 1:
        return ord(item)
    if isinstance(item, int) and 0 <= item < U64:
        return int(item)
    if hasattr(type(item), "__index__") and not isinstance(item, (str, int)):
        try:
            value = item.__index__()
        except Exception:
            value = -1
        if 0 <= value < U64:
            return value
    if item == -1:  # -1 itself, not its hash (-2, which -2 has too)
        return U64_MASK
    return hash(item) & U64_MASK


def elements(obj):
    """The element values an input converts to."""
    if isinstance(obj, str):
        return [ord(c) for c in obj]
    if isinstance(obj, bytes):
        return list(obj)
    return [item_value(item) for item in obj]


# --- longest common subsequence ----------------------------------------------


def lcs_length(a, b):
    """Length of the longest common subsequence, by the classic table."""
    if len(a) < len(b):
        a, b = b, a
    previous = [0] * (len(b) + 1)
    for x in a:
        current = [0]
        left = 0
        for j, y in enumerate(b):
            if x == y:
                left = previous[j] + 1
            else:
                up = previous[j + 1]
                left = up if up > left else left
            current.append(left)
        previous = current
    return previous[-1]


# --- the four kinds ------------------------------------------------------------


def exact_values(metric, len1, len2, lcs):
    """distance, similarity, normalized distance and normalized similarity."""
    if metric == "indel":
        maximum = len1 + len2
        distance = maximum - 2 * lcs
        similarity = maximum - distance
    else:
        maximum = max(len1, len2)
        distance = maximum - lcs
        similarity = lcs
    if maximum == 0:
        normalized_distance, normalized_similarity = 0.0, 1.0
    else:
        normalized_distance = distance / maximum
        normalized_similarity = 1.0 - distance / maximum
    return {
        "distance": distance,
        "similarity": similarity,
        "normalized_distance": normalized_distance,
        "normalized_similarity": normalized_similarity,
    }


def maximum_of(metric, len1, len2):
    return len1 + len2 if metric == "indel" else max(len1, len2)


def with_cutoff(kind, exact, cutoff):
    """The value a function of `kind` returns for `exact` under `cutoff`."""
    if cutoff is None:
        return exact
    if kind == "distance":
        return cutoff + 1 if exact > cutoff else exact
    if kind == "similarity":
        return 0 if exact < cutoff else exact
    if kind == "normalized_distance":
        return 1.0 if exact > cutoff else exact
    return 0.0 if exact < cutoff else exact


def past_cutoff(kind, exact, cutoff):
    """Whether `exact` fails `cutoff` for a function of `kind`."""
    if kind in ("distance", "normalized_distance"):
        return exact > cutoff
    return exact < cutoff


# --- text normaliser -------------------------------------------------------------


def keeps(c):
    """Letters and numbers survive normalisation; everything else is a space.

    Valid for characters whose Alphabetic property coincides with the letter
    categories (the scripts the property tests draw from).
    """
    if c < "\x80":
        return c.isalnum()
    return c.isalpha() or unicodedata.category(c) in ("Nd", "Nl", "No")


def default_process(text):
    if isinstance(text, bytes):
        text = text.decode("latin-1")
    mapped = "".join(c if keeps(c) else " " for c in text)
    return mapped.lower().strip(" ")
