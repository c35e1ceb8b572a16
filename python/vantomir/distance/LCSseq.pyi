# Types of vantomir.distance.LCSseq: the extension's lcs_seq_* functions.
from _vantomir import (
    lcs_seq_distance as distance,
    lcs_seq_similarity as similarity,
    lcs_seq_normalized_distance as normalized_distance,
    lcs_seq_normalized_similarity as normalized_similarity,
    lcs_seq_editops as editops,
    lcs_seq_opcodes as opcodes,
)

__all__ = [
    "distance",
    "similarity",
    "normalized_distance",
    "normalized_similarity",
    "editops",
    "opcodes",
]
