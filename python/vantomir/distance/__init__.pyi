# Types of vantomir.distance: one namespace per metric.
from . import (
    Levenshtein as Levenshtein,
    Hamming as Hamming,
    Indel as Indel,
    Jaro as Jaro,
    JaroWinkler as JaroWinkler,
    LCSseq as LCSseq,
    OSA as OSA,
    DamerauLevenshtein as DamerauLevenshtein,
    Prefix as Prefix,
    Postfix as Postfix,
)

__all__ = [
    "Levenshtein",
    "Hamming",
    "Indel",
    "Jaro",
    "JaroWinkler",
    "LCSseq",
    "OSA",
    "DamerauLevenshtein",
    "Prefix",
    "Postfix",
]
