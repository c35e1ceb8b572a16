# Types of vantomir.distance.JaroWinkler: the extension's jaro_winkler_* functions.
from _vantomir import (
    jaro_winkler_distance as distance,
    jaro_winkler_similarity as similarity,
    jaro_winkler_normalized_distance as normalized_distance,
    jaro_winkler_normalized_similarity as normalized_similarity,
)

__all__ = [
    "distance",
    "similarity",
    "normalized_distance",
    "normalized_similarity",
]
