# Types of vantomir.distance.Jaro: the extension's jaro_* functions.
from _vantomir import (
    jaro_distance as distance,
    jaro_similarity as similarity,
    jaro_normalized_distance as normalized_distance,
    jaro_normalized_similarity as normalized_similarity,
)

__all__ = [
    "distance",
    "similarity",
    "normalized_distance",
    "normalized_similarity",
]
