"""Text retrieval: BM25 in four variants and the hybrid index.

``BM25Index`` (Okapi BM25), ``BM25L``, ``BM25Plus`` and ``BM25T`` index a
fixed list of documents; ``HybridSearchIndex`` fuses BM25, fuzzy and dense
rankings and filters by per-document JSON metadata;
``cosine_similarity_matrix`` scores two lists of embeddings. The classes are
the extension's own; the function runs the extension's entry.
"""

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

__all__ = [
    "BM25Index",
    "BM25L",
    "BM25Plus",
    "BM25T",
    "HybridSearchIndex",
    "cosine_similarity_matrix",
]
