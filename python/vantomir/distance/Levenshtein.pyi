# Types of vantomir.distance.Levenshtein: the extension's levenshtein_* functions.
from _vantomir import (
    levenshtein_distance as distance,
    levenshtein_similarity as similarity,
    levenshtein_normalized_distance as normalized_distance,
    levenshtein_normalized_similarity as normalized_similarity,
    levenshtein_editops as editops,
    levenshtein_opcodes as opcodes,
)

__all__ = [
    "distance",
    "similarity",
    "normalized_distance",
    "normalized_similarity",
    "editops",
    "opcodes",
]
