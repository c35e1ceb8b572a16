# Types of vantomir.distance.Indel: the extension's indel_* functions.
from _vantomir import (
    indel_distance as distance,
    indel_similarity as similarity,
    indel_normalized_distance as normalized_distance,
    indel_normalized_similarity as normalized_similarity,
    indel_editops as editops,
    indel_opcodes as opcodes,
)

__all__ = [
    "distance",
    "similarity",
    "normalized_distance",
    "normalized_similarity",
    "editops",
    "opcodes",
]
