# Types of vantomir.distance.DamerauLevenshtein: the extension's damerau_levenshtein_* functions.
from _vantomir import (
    damerau_levenshtein_distance as distance,
    damerau_levenshtein_similarity as similarity,
    damerau_levenshtein_normalized_distance as normalized_distance,
    damerau_levenshtein_normalized_similarity as normalized_similarity,
)

__all__ = [
    "distance",
    "similarity",
    "normalized_distance",
    "normalized_similarity",
]
