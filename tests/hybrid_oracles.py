"""Reference implementations for the hybrid index, written from the definitions:
the filter language over records read with json.loads, the order by sort
keys, and the fusion of the BM25, fuzzy and dense rankings."""

import functools
import math
import struct

from bm25_oracles import fuzzy_score

# --- the filter language ---------------------------------------------------------

MISSING = object()


def is_number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def number_order(x, y):
    """Two integers compare exactly, anything else as doubles: -1, 0, 1, or
    None when unordered (a NaN)."""
    if not (isinstance(x, int) and isinstance(y, int)):
        x, y = float(x), float(y)
    if x < y:
        return -1
    if y < x:
        return 1
    return 0 if x == y else None


def json_eq(x, y):
    if x is None:
        return y is None
    if isinstance(x, bool):
        return isinstance(y, bool) and x == y
    if is_number(x):
        return is_number(y) and number_order(x, y) == 0
    if isinstance(x, str):
        return isinstance(y, str) and x == y
    return False  # arrays and objects equal nothing


def resolve(record, path):
    current = record
    for key in path.split("."):
        if not isinstance(current, dict) or key not in current:
            return MISSING
        current = current[key]
    return current


def evaluate(expr, record):
    kind = expr["type"]
    if kind == "not":
        return not evaluate(expr["child"], record)
    if kind == "and":
        return evaluate(expr["left"], record) and evaluate(expr["right"], record)
    if kind == "or":
        return evaluate(expr["left"], record) or evaluate(expr["right"], record)
    value = resolve(record, expr["attribute"])
    if kind == "exists":
        return value is not MISSING
    if value is MISSING:
        return False
    if kind == "comparison":
        op, target = expr["op"], expr["value"]
        if isinstance(value, list):
            if op == "=":
                return any(json_eq(v, target) for v in value)
            if op == "!=":
                return not any(json_eq(v, target) for v in value)
            return False
        if op == "=":
            return json_eq(value, target)
        if op == "!=":
            return not json_eq(value, target)
        if op in ("<", ">", "<=", ">=") and is_number(value) and is_number(target):
            order = number_order(value, target)
            return order is not None and {"<": order < 0, ">": order > 0, "<=": order <= 0,
                                          ">=": order >= 0}[op]
        return False
    if kind == "range":
        if not is_number(value):
            return False
        low, high = number_order(expr["low"], value), number_order(value, expr["high"])
        return low is not None and high is not None and low <= 0 and high <= 0
    if kind == "is_null":
        return value is None
    if kind == "is_empty":
        return isinstance(value, (str, list, dict)) and len(value) == 0
    if kind == "in":
        members = expr["values"]
        if isinstance(value, list):
            return any(json_eq(v, m) for v in value for m in members)
        return any(json_eq(value, m) for m in members)
    if kind == "contains":
        # Code-point containment is byte containment of the UTF-8 forms.
        return isinstance(value, str) and expr["value"] in value
    if kind == "starts_with":
        return isinstance(value, str) and value.startswith(expr["value"])
    raise ValueError(kind)


# --- ordering by sort keys ----------------------------------------------------------


def _compare_one(a, b, reverse):
    absent_a = a is MISSING or a is None
    absent_b = b is MISSING or b is None
    if absent_a or absent_b:
        return absent_a - absent_b  # present values first, whatever the direction
    if is_number(a) and is_number(b):
        order = number_order(a, b) or 0
    elif isinstance(a, str) and isinstance(b, str):
        x, y = a.lower().encode(), b.lower().encode()
        order = (x > y) - (x < y)
    elif isinstance(a, bool) and isinstance(b, bool):
        order = int(a) - int(b)
    else:
        return 0
    return -order if reverse else order


def sort_by_keys(items, record_of, keys):
    """A stable sort of `items`; record_of(item) gives its record or MISSING."""

    def compare(x, y):
        for path, reverse in keys:
            rx, ry = record_of(x), record_of(y)
            a = MISSING if rx is MISSING else resolve(rx, path)
            b = MISSING if ry is MISSING else resolve(ry, path)
            c = _compare_one(a, b, reverse)
            if c:
                return c
        return 0

    return sorted(items, key=functools.cmp_to_key(compare))


# --- fused search -----------------------------------------------------------------------


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def cosine(q, e):
    def norm(v):
        s = sum(f32(x) * f32(x) for x in v)
        return math.sqrt(s) if s > 0 else 1.0

    return sum(f32(x) * f32(y) for x, y in zip(q, e)) / (norm(q) * norm(e))


def fused_search(bm25, corpus, embeddings, query, query_embedding=None, n=5, rrf_k=60,
                 bm25_candidates=100, allowed=None):
    """The fusion steps over `bm25`, an index of the same kind over the corpus."""
    doc_index = {text: i for i, text in enumerate(corpus)}  # the last document wins
    k = max(bm25_candidates, 10 * n)
    ranking = bm25.get_top_n_filtered(query, k, allowed)
    if ranking:
        candidates = list(dict.fromkeys(doc_index[text] for text, _ in ranking))
    else:
        candidates = [
            i for i in range(len(corpus))
            if allowed is None or (i < len(allowed) and allowed[i])
        ]
    fused = [0.0] * len(corpus)
    for r, (text, _) in enumerate(ranking, 1):
        fused[doc_index[text]] += 1 / (rrf_k + r)
    rankings = [sorted(candidates, key=lambda i: -fuzzy_score(query, corpus[i]))]
    if embeddings is not None and query_embedding is not None:
        rankings.append(sorted(candidates, key=lambda i: -cosine(query_embedding, embeddings[i])))
    for ranked in rankings:
        for r, i in enumerate(ranked, 1):
            fused[i] += 1 / (rrf_k + r)
    out = sorted(((corpus[i], fused[i]) for i in candidates), key=lambda pair: -pair[1])
    return out[:n]
