"""Text retrieval: BM25 in four variants and the hybrid index.

``BM25Index`` (Okapi BM25), ``BM25L``, ``BM25Plus`` and ``BM25T`` index a
fixed list of documents; ``HybridSearchIndex`` fuses BM25, fuzzy and dense
rankings and filters by per-document JSON metadata;
``cosine_similarity_matrix`` scores two lists of embeddings. The classes are
the extension's own; the function runs the extension's entry.
"""

from typing import Any

import _vantomir
from _vantomir import (
    BM25Index,
    BM25L,
    BM25Plus,
    BM25T,
    HybridSearchIndex,
)
from vantomir import _docs

cosine_similarity_matrix = _docs.twin(
    _vantomir.cosine_similarity_matrix, "cosine_similarity_matrix", __name__,
    _docs.other_doc("cosine_similarity_matrix", "search.cosine_similarity_matrix"))



def cosine_similarity_matrix_array(a: Any, b: Any) -> Any:
    """``cosine_similarity_matrix(a, b)`` as a numpy array of shape
    ``(len(a), len(b))`` and dtype float32, filled by the extension without a
    Python float per cell (numpy must be installed).

    >>> search.cosine_similarity_matrix_array([[1, 0], [0, 1]], [[1, 0], [0.6, 0.8]]).tolist()
    [[1.0, 0.6000000238418579], [0.0, 0.800000011920929]]
    """
    try:
        import numpy
    except ImportError:
        raise ImportError("cosine_similarity_matrix_array needs numpy: pip install numpy") from None
    # A 2-D float32 or float64 array is read through its buffer in one pass.
    rows = a if isinstance(a, numpy.ndarray) else list(a)
    columns = b if isinstance(b, numpy.ndarray) else list(b)
    if isinstance(rows, numpy.ndarray) and rows.ndim == 2:
        rows = numpy.ascontiguousarray(rows)
    if isinstance(columns, numpy.ndarray) and columns.ndim == 2:
        columns = numpy.ascontiguousarray(columns)
    out = numpy.empty((len(rows), len(columns)), numpy.float32)
    _vantomir._cosine_similarity_into(out, rows, columns)
    return out


__all__ = [
    "BM25Index",
    "BM25L",
    "BM25Plus",
    "BM25T",
    "HybridSearchIndex",
    "cosine_similarity_matrix",
    "cosine_similarity_matrix_array",
]
