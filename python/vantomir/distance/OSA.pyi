# Types of vantomir.distance.OSA: the extension's osa_* functions.
from _vantomir import (
    osa_distance as distance,
    osa_similarity as similarity,
    osa_normalized_distance as normalized_distance,
    osa_normalized_similarity as normalized_similarity,
)

__all__ = [
    "distance",
    "similarity",
    "normalized_distance",
    "normalized_similarity",
]
