# Types of vantomir.distance.Postfix: the extension's postfix_* functions.
from _vantomir import (
    postfix_distance as distance,
    postfix_similarity as similarity,
    postfix_normalized_distance as normalized_distance,
    postfix_normalized_similarity as normalized_similarity,
)

__all__ = [
    "distance",
    "similarity",
    "normalized_distance",
    "normalized_similarity",
]
