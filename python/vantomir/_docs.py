"""Docstrings for the package's names of the extension's functions.

The extension's functions keep their own names and bare signatures; the
package hands out documented twins of them (``_vantomir._documented_twin``:
the same native entry under another name and docstring, so help costs
nothing per call). ``NATIVE`` maps each twin to the extension's function.
"""

from __future__ import annotations

import sys
from typing import Any

import _vantomir

# twin -> the extension's function it runs
NATIVE: dict[Any, Any] = {}


def native_of(function: Any) -> Any:
    """The extension's function behind ``function`` (itself if none)."""
    try:
        return NATIVE.get(function, function)
    except TypeError:  # an unhashable callable
        return function


def twin(native: Any, name: str, module: str, doc: str, signature: str | None = None) -> Any:
    """``native`` under ``name`` in ``module``, with ``doc`` after its text
    signature (``signature`` when given)."""
    text = f"{name}{signature or native.__text_signature__}\n--\n\n{doc.strip()}\n"
    made = _vantomir._documented_twin(native, name, text, sys.modules[module])
    NATIVE[made] = native
    return made


EXAMPLES = {('levenshtein', 'distance'): '3', ('levenshtein', 'similarity'): '4', ('levenshtein', 'normalized_distance'): '0.42857142857142855', ('levenshtein', 'normalized_similarity'): '0.5714285714285714', ('hamming', 'distance'): '3', ('hamming', 'similarity'): '4', ('hamming', 'normalized_distance'): '0.42857142857142855', ('hamming', 'normalized_similarity'): '0.5714285714285714', ('indel', 'distance'): '5', ('indel', 'similarity'): '8', ('indel', 'normalized_distance'): '0.38461538461538464', ('indel', 'normalized_similarity'): '0.6153846153846154', ('jaro', 'distance'): '0.05555555555555547', ('jaro', 'similarity'): '0.9444444444444445', ('jaro', 'normalized_distance'): '0.05555555555555547', ('jaro', 'normalized_similarity'): '0.9444444444444445', ('jaro_winkler', 'distance'): '0.03888888888888886', ('jaro_winkler', 'similarity'): '0.9611111111111111', ('jaro_winkler', 'normalized_distance'): '0.03888888888888886', ('jaro_winkler', 'normalized_similarity'): '0.9611111111111111', ('lcs_seq', 'distance'): '3', ('lcs_seq', 'similarity'): '4', ('lcs_seq', 'normalized_distance'): '0.42857142857142855', ('lcs_seq', 'normalized_similarity'): '0.5714285714285714', ('osa', 'distance'): '3', ('osa', 'similarity'): '0', ('osa', 'normalized_distance'): '1.0', ('osa', 'normalized_similarity'): '0.0', ('damerau_levenshtein', 'distance'): '2', ('damerau_levenshtein', 'similarity'): '1', ('damerau_levenshtein', 'normalized_distance'): '0.6666666666666666', ('damerau_levenshtein', 'normalized_similarity'): '0.33333333333333337', ('prefix', 'distance'): '4', ('prefix', 'similarity'): '3', ('prefix', 'normalized_distance'): '0.5714285714285714', ('prefix', 'normalized_similarity'): '0.4285714285714286', ('postfix', 'distance'): '2', ('postfix', 'similarity'): '5', ('postfix', 'normalized_distance'): '0.2857142857142857', ('postfix', 'normalized_similarity'): '0.7142857142857143', ('gotoh', 'distance'): '3.5', ('gotoh', 'similarity'): '4.0', ('gotoh', 'normalized_distance'): '0.4666666666666667', ('gotoh', 'normalized_similarity'): '0.5333333333333333'}


ARGS = """
Arguments:
    s1, s2: the sequences to compare: str, bytes or any sequence of hashable
        items (a missing value, None or NaN, gives the fixed result of the
        kind without calling ``processor``).
    processor: None, or a callable applied to both before comparing.
    score_cutoff: None, or the threshold described under Result."""

FUZZ = {
    "ratio": ("fuzz_ratio", """The normalized Indel similarity of ``s1`` and ``s2`` on a 0-100 scale:
100 * (1 - Indel distance / (len(s1) + len(s2))); two empty sequences score 100.
{args}

Result: a float in 0..100; one below ``score_cutoff`` gives 0.0.

>>> {call}("this is a test", "this is a test!")
96.55172413793103"""),
    "partial_ratio": ("fuzz_partial_ratio", """The best ``ratio`` of the shorter sequence against every window of the
longer one of the same length (and the windows overhanging either end).
{args}

Result: a float in 0..100; one below ``score_cutoff`` gives 0.0.

>>> {call}("this is a test", "this is a test!")
100.0"""),
    "partial_ratio_alignment": ("fuzz_partial_ratio_alignment", """``partial_ratio`` with where it was found: the score and the ranges of
``s1`` and ``s2`` that were compared.
{args}

Result: a ``ScoreAlignment(score, src_start, src_end, dest_start,
dest_end)``, or None when the score is below ``score_cutoff``.

>>> {call}("test", "this is a test!")
ScoreAlignment(score=100, src_start=0, src_end=4, dest_start=10, dest_end=14)"""),
    "token_sort_ratio": ("fuzz_token_sort_ratio", """``ratio`` of the two texts with their words sorted: word order does not
count.
{args}

Result: a float in 0..100; one below ``score_cutoff`` gives 0.0.

>>> {call}("new york mets", "mets new york")
100.0"""),
    "token_set_ratio": ("fuzz_token_set_ratio", """The best ``ratio`` among the common words and each text's common words
plus its other words: repeated and extra words count little. 100 when one
text's words are all in the other.
{args}

Result: a float in 0..100; one below ``score_cutoff`` gives 0.0.

>>> {call}("new york mets", "new york mets new york")
100.0"""),
    "token_ratio": ("fuzz_token_ratio", """The larger of ``token_sort_ratio`` and ``token_set_ratio``, computed
together.
{args}

Result: a float in 0..100; one below ``score_cutoff`` gives 0.0.

>>> {call}("new york mets", "mets new york city")
100.0"""),
    "partial_token_sort_ratio": ("fuzz_partial_token_sort_ratio", """``partial_ratio`` of the two texts with their words sorted.
{args}

Result: a float in 0..100; one below ``score_cutoff`` gives 0.0.

>>> {call}("new york mets", "the mets of new york")
86.95652173913044"""),
    "partial_token_set_ratio": ("fuzz_partial_token_set_ratio", """``partial_ratio`` over the word sets: 100 as soon as the texts share a
word.
{args}

Result: a float in 0..100; one below ``score_cutoff`` gives 0.0.

>>> {call}("new york mets", "new york yankees")
100.0"""),
    "partial_token_ratio": ("fuzz_partial_token_ratio", """The larger of ``partial_token_sort_ratio`` and
``partial_token_set_ratio``.
{args}

Result: a float in 0..100; one below ``score_cutoff`` gives 0.0.

>>> {call}("new york mets", "mets of new york city")
100.0"""),
    "WRatio": ("fuzz_wratio", """The weighted ratio: ``ratio``, or for texts of quite different lengths
the scaled partial ratios, and the token ratios scaled by 0.95 -- the best
of them. The default scorer of ``vantomir.process``.
{args}

Result: a float in 0..100; one below ``score_cutoff`` gives 0.0.

>>> {call}("new york mets", "york new")
85.5"""),
    "QRatio": ("fuzz_qratio", """``ratio``, except that an empty text scores 0.
{args}

Result: a float in 0..100; one below ``score_cutoff`` gives 0.0.

>>> {call}("new york mets", "new YORK mets")
69.23076923076923"""),
}

METRICS = {
    "levenshtein": ("Levenshtein", "the Levenshtein distance: the fewest insertions, deletions and\nsubstitutions (each of cost 1, or of the costs ``weights=(insert, delete,\nreplace)``) that turn ``s1`` into ``s2``", ("kitten", "sitting")),
    "hamming": ("Hamming", "the Hamming distance: the positions at which ``s1`` and ``s2`` differ;\nwith ``pad=True`` (the default) the shorter sequence counts as padded,\nwith ``pad=False`` sequences of different lengths raise ValueError", ("karolin", "kathrin")),
    "indel": ("Indel", "the Indel distance: the fewest insertions and deletions that turn ``s1``\ninto ``s2`` (len(s1) + len(s2) - 2 * their LCS)", ("kitten", "sitting")),
    "jaro": ("Jaro", "the Jaro similarity: the elements that match within half the longer\nlength, discounted by transpositions (distance = 1 - similarity)", ("martha", "marhta")),
    "jaro_winkler": ("JaroWinkler", "the Jaro-Winkler similarity: the Jaro similarity raised for a common\nprefix of up to 4 elements by ``prefix_weight`` (distance = 1 - similarity)", ("martha", "marhta")),
    "lcs_seq": ("LCSseq", "the longest common subsequence (LCS) of ``s1`` and ``s2`` (the\nsimilarity; the distance is the longer length minus it)", ("kitten", "sitting")),
    "osa": ("OSA", "the optimal string alignment distance: Levenshtein with transpositions\nof adjacent elements, no substring edited twice", ("ca", "abc")),
    "damerau_levenshtein": ("DamerauLevenshtein", "the Damerau-Levenshtein distance: Levenshtein with transpositions of\nadjacent elements", ("ca", "abc")),
    "prefix": ("Prefix", "the length of the common prefix of ``s1`` and ``s2`` (the similarity;\nthe distance is the longer length minus it)", ("kitten", "kitchen")),
    "postfix": ("Postfix", "the length of the common suffix of ``s1`` and ``s2`` (the similarity;\nthe distance is the longer length minus it)", ("sitting", "setting")),
    "gotoh": (None, "the Gotoh affine-gap distance: a substitution costs 1, a gap\n``open_penalty`` for its first element and ``extend_penalty`` for each\nfurther one", ("kitten", "sitting")),
}

KINDS = {
    "distance": "Result: the distance (0 for equal sequences); with ``score_cutoff``, a\ndistance above it gives ``score_cutoff + 1``.",
    "similarity": "Result: the similarity, the largest possible distance minus the distance;\nwith ``score_cutoff``, a similarity below it gives 0.",
    "normalized_distance": "Result: the distance divided by the largest possible one, a float in\n0..1; with ``score_cutoff``, a value above it gives 1.0.",
    "normalized_similarity": "Result: 1 - the normalized distance, a float in 0..1; with\n``score_cutoff``, a value below it gives 0.0.",
}
KIND_WORDS = {
    "distance": "The distance",
    "similarity": "The similarity",
    "normalized_distance": "The normalized distance",
    "normalized_similarity": "The normalized similarity",
}

SCRIPTS = {
    "editops": ("The edit operations that turn ``s1`` into ``s2``, as an ``Editops``\nlist of ``Editop(tag, src_pos, dest_pos)``; tags \"replace\", \"insert\",\n\"delete\".", "Result: an ``Editops`` (``apply(s1, s2)`` rebuilds ``s2``)."),
    "opcodes": ("The edit script that turns ``s1`` into ``s2`` as ranges, an ``Opcodes``\nlist of ``Opcode(tag, src_start, src_end, dest_start, dest_end)`` that\ncovers both sequences; tags \"equal\", \"replace\", \"insert\", \"delete\".", "Result: an ``Opcodes`` (``apply(s1, s2)`` rebuilds ``s2``)."),
}
SCRIPT_ARGS = """
Arguments:
    s1, s2: str, bytes or sequences of hashable items (a missing value raises).
    processor: None, or a callable applied to both first."""


def fuzz_doc(name: str, call: str) -> str:
    return FUZZ[name][1].format(args=ARGS, call=call)


def metric_doc(prefix: str, kind: str, call: str) -> str:
    namespace, what, pair = METRICS[prefix]
    example = EXAMPLES[(prefix, kind)]
    extra = ""
    if prefix == "levenshtein":
        extra = "\n    weights: None, or (insert, delete, replace) costs."
    elif prefix == "hamming":
        extra = "\n    pad: whether sequences of different lengths are compared padded."
    elif prefix == "jaro_winkler":
        extra = "\n    prefix_weight: the weight of the common prefix, 0 to 0.25."
    elif prefix == "gotoh":
        extra = "\n    open_penalty, extend_penalty: the costs of a gap's first and further elements."
    title = namespace or "Gotoh"
    return (f"{KIND_WORDS[kind]} of ``s1`` and ``s2`` under {title}.\n\n"
            f"The measure: {what}.\n{ARGS}{extra}\n\n{KINDS[kind]}\n\n"
            f">>> {call}({pair[0]!r}, {pair[1]!r})\n{example}")


def script_doc(prefix: str, kind: str, call: str) -> str:
    what, result = SCRIPTS[kind]
    pair = ("kitten", "sitting") if prefix != "hamming" else ("karolin", "kathrin")
    metric = METRICS[prefix][1].split(":")[0]
    extra = "\n    pad: whether sequences of different lengths are compared padded." if prefix == "hamming" else ""
    return (f"{what}\nThe script is one of least {metric}.\n{SCRIPT_ARGS}{extra}\n\n{result}\n\n"
            f">>> {call}({pair[0]!r}, {pair[1]!r}).apply({pair[0]!r}, {pair[1]!r})\n{pair[1]!r}")


OTHER = {
    "default_process": """Text prepared for comparing: lower-cased, every character that is not a
letter or digit replaced by a space, and leading and trailing spaces
removed.

Arguments:
    s: the text (str).
    processor: None, or a callable applied first.

Result: a new str.

>>> {call}("  Hello, World!  ")
'hello  world'""",
    "soundex_encode": """The Soundex code of a name: its first letter and three digits for the
consonant sounds that follow ("Robert" and "Rupert" are both R163).

Arguments:
    s: the name (str); letters other than A-Z are ignored.

Result: a str of four characters ('' for a name without letters).

>>> {call}("Robert")
'R163'""",
    "soundex_distance": """The number of the four Soundex characters in which two names' codes
differ.

Arguments:
    s1, s2: the names (str).

Result: an int in 0..4.

>>> {call}("Robert", "Rupert")
0""",
    "soundex_similarity": """The number of the four Soundex characters that two names' codes share.

Arguments:
    s1, s2: the names (str).

Result: an int in 0..4.

>>> {call}("Robert", "Rupert")
4""",
    "soundex_normalized_distance": """``soundex_distance`` divided by 4.

Arguments:
    s1, s2: the names (str).

Result: a float in 0..1.

>>> {call}("Robert", "Tymczak")
1.0""",
    "soundex_normalized_similarity": """``soundex_similarity`` divided by 4.

Arguments:
    s1, s2: the names (str).

Result: a float in 0..1.

>>> {call}("Robert", "Rupert")
1.0""",
    "cosine_similarity_matrix": """The dot product of every row of ``a`` with every row of ``b`` -- on
unit-length vectors, their cosine similarity -- computed in parallel over
the rows of ``a``.

Arguments:
    a: the query embeddings, a list of nq lists of floats (nq, dim).
    b: the corpus embeddings, a list of nc lists of floats (nc, dim).

Result: ``(scores, nq, nc)``, the nq * nc scores as a flat list in
row-major order.

>>> {call}([[1.0, 0.0]], [[1.0, 0.0], [0.0, 1.0]])
([1.0, 0.0], 1, 2)""",
    "jaccard": """The Jaccard similarity of the two texts' sets of ``n``-grams: shared
n-grams over all n-grams.
{args}
    n: the n-gram length (default 2).

Result: a float in 0..1; one below ``score_cutoff`` gives 0.0.

>>> {call}("night", "nacht")
0.14285714285714285""",
    "sorensen_dice": """The Sørensen-Dice similarity of the two texts' sets of ``n``-grams: twice
the shared n-grams over the n-grams of both.
{args}
    n: the n-gram length (default 2).

Result: a float in 0..1; one below ``score_cutoff`` gives 0.0.

>>> {call}("night", "nacht")
0.25""",
}


def other_doc(name: str, call: str) -> str:
    return OTHER[name].format(args=ARGS, call=call)


def doc_for(native_name: str, call: str) -> str | None:
    """The docstring of the extension's function ``native_name``, its
    examples calling it as ``call``."""
    for name, (native, _) in FUZZ.items():
        if native == native_name:
            return fuzz_doc(name, call)
    if native_name in OTHER:
        return other_doc(native_name, call)
    for prefix in METRICS:
        for kind in KINDS:
            if native_name == f"{prefix}_{kind}":
                return metric_doc(prefix, kind, call)
        for kind in SCRIPTS:
            if native_name == f"{prefix}_{kind}":
                return script_doc(prefix, kind, call)
    return None
