"""Fuzzing of the saved-index loader: files made from valid saved indexes
(every class, with and without embeddings, metadata and analysis) with bytes
changed, cut or added, the checksum made to match so that the structure
itself is tested.  Loading must load or raise ValueError/OSError; a loaded
index must answer every query."""

import os
import sys
import tempfile
from pathlib import Path

import atheris

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests"))
from index_files import payload_of, with_payload  # noqa: E402

import _vantomir

CORPUS = ["the quick brown fox", "York", "York", "", "café crème", "programs run fast"]
FOLDER = tempfile.mkdtemp(prefix="vantomir-fuzz-files-")
SEEDS = []
for cls, index in [
    (_vantomir.BM25Index, _vantomir.BM25Index(CORPUS)),
    (_vantomir.BM25L, _vantomir.BM25L(CORPUS, stem="english", stopwords="english")),
    (_vantomir.BM25T, _vantomir.BM25T(CORPUS)),
    (_vantomir.HybridSearchIndex, _vantomir.HybridSearchIndex(CORPUS, [[float(i), 1.0] for i in range(6)])),
]:
    path = os.path.join(FOLDER, f"seed-{len(SEEDS)}")
    if cls is _vantomir.HybridSearchIndex:
        index.set_metadata_json(['{"a": 1}', "{}", "null", '{"a": [1, "x"]}', "2", '{"b": 9007199254740993}'])
    index.save(path)
    SEEDS.append((cls, Path(path).read_bytes()))
# Files of the first format, which loads by its own path.
DATA = Path(__file__).resolve().parents[2] / "tests" / "data"
for name, cls in [("bm25t-v1.vtm", _vantomir.BM25T), ("bm25plus-v1.vtm", _vantomir.BM25Plus),
                  ("hybrid-v1.vtm", _vantomir.HybridSearchIndex)]:
    SEEDS.append((cls, (DATA / name).read_bytes()))
TARGET = os.path.join(FOLDER, "input")


def exercise(index):
    for query in ["york", "quick fox", "", "programs"]:
        if isinstance(index, _vantomir.HybridSearchIndex):
            index.search(query, n=3)
            if index.has_metadata:
                index.evaluate_filter_mask('{"type": "exists", "attribute": "a"}')
            continue
        index.get_scores(query)
        index.get_top_n(query, 3, fuzziness="auto")
        index.get_top_n_phrase(query, 3)
        index.get_top_n_rrf(query, 3)
        for d in range(index.num_docs):
            index.explain(query, d)
            index.get_document_vector(d)


def one_input(data):
    fdp = atheris.FuzzedDataProvider(data)
    cls, seed = SEEDS[fdp.ConsumeIntInRange(0, len(SEEDS) - 1)]
    payload = bytearray(payload_of(seed))
    for _ in range(fdp.ConsumeIntInRange(0, 6)):
        action = fdp.ConsumeIntInRange(0, 3)
        at = fdp.ConsumeIntInRange(0, max(len(payload) - 1, 0))
        if action == 0 and payload:
            payload[at] = fdp.ConsumeIntInRange(0, 255)
        elif action == 1:
            del payload[at:at + fdp.ConsumeIntInRange(1, 16)]
        elif action == 2:
            payload[at:at] = fdp.ConsumeBytes(fdp.ConsumeIntInRange(1, 16))
        elif len(payload) >= at + 8:
            payload[at:at + 8] = fdp.ConsumeIntInRange(0, 2**64 - 1).to_bytes(8, "little")
    raw = fdp.ConsumeBool()
    Path(TARGET).write_bytes(bytes(payload) if raw else with_payload(seed, bytes(payload)))
    try:
        index = cls.load(TARGET)
    except (ValueError, OSError, MemoryError):
        return
    exercise(index)


if __name__ == "__main__":
    atheris.Setup(sys.argv, one_input)
    atheris.Fuzz()
