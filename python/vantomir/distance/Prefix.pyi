# Types of vantomir.distance.Prefix: the extension's prefix_* functions.
from _vantomir import (
    prefix_distance as distance,
    prefix_similarity as similarity,
    prefix_normalized_distance as normalized_distance,
    prefix_normalized_similarity as normalized_similarity,
)

__all__ = [
    "distance",
    "similarity",
    "normalized_distance",
    "normalized_similarity",
]
