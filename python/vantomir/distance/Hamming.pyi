# Types of vantomir.distance.Hamming: the extension's hamming_* functions.
from _vantomir import (
    hamming_distance as distance,
    hamming_similarity as similarity,
    hamming_normalized_distance as normalized_distance,
    hamming_normalized_similarity as normalized_similarity,
    hamming_editops as editops,
    hamming_opcodes as opcodes,
)

__all__ = [
    "distance",
    "similarity",
    "normalized_distance",
    "normalized_similarity",
    "editops",
    "opcodes",
]
