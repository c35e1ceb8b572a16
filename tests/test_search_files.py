"""Saved indexes: round trips for every class, atomic writes, and damaged,
foreign and future files refused with a ValueError naming the file."""

import json
import os
import pickle
import struct

import pytest
from hypothesis import HealthCheck, given, settings, strategies as st

from index_files import bm25_payload, checksum, packed, payload_of, texts, with_payload
from vantomir import BM25Index, BM25L, BM25Plus, BM25T, HybridSearchIndex

CORPUS = ["the quick brown fox", "York", "Boston", "York", "", "café crème brûlée", "programs run"]
QUERIES = ["york", "quick fox", "cafe", "program", "zzz", ""]

BUILDS = [
    pytest.param(lambda: BM25Index(CORPUS), id="okapi"),
    pytest.param(lambda: BM25Index(CORPUS, 1.2, 0.5, True), id="okapi-normalized"),
    pytest.param(lambda: BM25L(CORPUS, delta=0.25, stem="english", stopwords="english"), id="l-analysed"),
    pytest.param(lambda: BM25Plus(CORPUS), id="plus"),
    pytest.param(lambda: BM25T(CORPUS, k1=1.0), id="t"),
    pytest.param(lambda: BM25Index([]), id="empty"),
]


def same_answers(a, b):
    assert type(a) is type(b) and a.num_docs == b.num_docs
    assert a.get_idf_map() == b.get_idf_map()
    for d in range(a.num_docs):
        assert a.get_document_vector(d) == b.get_document_vector(d)
    for q in QUERIES:
        assert a.get_scores(q) == b.get_scores(q)
        assert a.get_top_n(q, 3, fuzziness="auto") == b.get_top_n(q, 3, fuzziness="auto")
        assert a.get_top_n_phrase(q, 3) == b.get_top_n_phrase(q, 3)
        assert a.get_top_n_rrf(q, 3) == b.get_top_n_rrf(q, 3)


@pytest.mark.parametrize("build", BUILDS)
def test_bm25_round_trip(build, tmp_path):
    index = build()
    path = tmp_path / "index.vtm"
    index.save(path)
    same_answers(type(index).load(path), index)
    same_answers(type(index).load(str(path)), index)
    assert os.listdir(tmp_path) == ["index.vtm"]


@pytest.mark.parametrize("metadata", [False, True])
@pytest.mark.parametrize("embeddings", [None, [[1.0, 0.0], [0.0, 1.0], [1.0, 1.0], [0.5, 0.5],
                                              [0.0, 0.0], [-1.0, 2.0], [3.0, 1e-3]]])
def test_hybrid_round_trip(tmp_path, embeddings, metadata):
    index = HybridSearchIndex(CORPUS, embeddings, algorithm="bm25+", delta=0.5)
    records = [json.dumps({"id": 9007199254740993 + i, "lang": "en" if i % 2 else "fr",
                           "tags": ["a", i, None], "score": i / 3}) for i in range(len(CORPUS))]
    if metadata:
        index.set_metadata_json(records)
    path = tmp_path / "hybrid.vtm"
    index.save(path)
    again = HybridSearchIndex.load(path)
    assert (again.num_docs, again.dim, again.has_vectors, again.has_metadata) == (
        index.num_docs, index.dim, index.has_vectors, index.has_metadata)
    assert pickle.dumps(again.__reduce__()) == pickle.dumps(index.__reduce__())
    vector = [1.0, 0.5] if embeddings else None
    french = json.dumps({"type": "comparison", "attribute": "lang", "op": "=", "value": "fr"})
    for q in QUERIES:
        assert again.search(q, vector, n=4) == index.search(q, vector, n=4)
        if metadata:
            args = dict(filter_json=french, sort_keys=[("id", True)])
            assert again.search_filtered_sorted(q, vector, **args) == index.search_filtered_sorted(q, vector, **args)


def test_save_replaces_atomically(tmp_path):
    path = tmp_path / "index.vtm"
    BM25Index(["old"]).save(path)
    BM25Index(["new text"]).save(path)
    assert BM25Index.load(path).get_top_n("new", 1)[0][0] == "new text"
    with pytest.raises(FileNotFoundError):
        BM25Index(["a"]).save(tmp_path / "missing" / "index.vtm")
    assert os.listdir(tmp_path) == ["index.vtm"]


DATA = os.path.join(os.path.dirname(__file__), "data")


@pytest.mark.parametrize("name, build", [
    ("bm25t-v1.vtm", lambda: BM25T(CORPUS, stem="english")),
    ("bm25plus-v1.vtm", lambda: BM25Plus(CORPUS, delta=0.5, stopwords="english")),
])
def test_files_of_the_first_format_still_load(name, build):
    # Saved by the first release of the format, which stored the postings
    # and weights themselves.
    same_answers(type(build()).load(os.path.join(DATA, name)), build())


def test_hybrid_file_of_the_first_format_still_loads():
    index = HybridSearchIndex(CORPUS, [[float(i), 1.0] for i in range(len(CORPUS))],
                              algorithm="bm25l", delta=0.25)
    index.set_metadata_json([json.dumps({"id": 9007199254740993 + i, "lang": "en" if i % 2 else "fr"})
                             for i in range(len(CORPUS))])
    again = HybridSearchIndex.load(os.path.join(DATA, "hybrid-v1.vtm"))
    assert pickle.dumps(again.__reduce__()) == pickle.dumps(index.__reduce__())
    english = json.dumps({"type": "comparison", "attribute": "lang", "op": "=", "value": "en"})
    for q in QUERIES:
        args = dict(filter_json=english, sort_keys=[("id", False)])
        assert again.search_filtered_sorted(q, [1.0, 0.5], **args) == index.search_filtered_sorted(q, [1.0, 0.5], **args)


@pytest.fixture(scope="module")
def saved(tmp_path_factory):
    folder = tmp_path_factory.mktemp("saved")
    files = {}
    for name, index in (("bm25", BM25T(CORPUS, stem="english")),
                        ("hybrid", HybridSearchIndex(CORPUS, [[float(i), 1.0] for i in range(len(CORPUS))]))):
        index.save(folder / name)
        files[name] = (folder / name).read_bytes()
    return files


def damage(data, how):
    if how == "empty":
        return b""
    if how == "text":
        return b"hello, this is not an index\n" * 3
    if how == "magic":
        return b"VANTOMIX" + data[8:]
    if how == "kind":
        return data[:8] + b"SOMETHIN" + data[16:]
    if how == "future":
        return data[:16] + struct.pack("<I", 3) + data[20:]
    if how == "zero-version":
        return data[:16] + struct.pack("<I", 0) + data[20:]
    if how.startswith("cut"):
        return data[: int(how[3:]) if int(how[3:]) >= 0 else len(data) + int(how[3:])]
    if how == "trailing":
        return data + b"\0" * 8
    if how == "flip":
        middle = len(data) // 2
        return data[:middle] + bytes([data[middle] ^ 0x10]) + data[middle + 1:]
    if how == "payload-cut":  # checksum recomputed: the structure itself is short
        return with_payload(data, payload_of(data)[:-16])
    if how == "payload-extra":
        return with_payload(data, payload_of(data) + b"\0" * 8)
    raise AssertionError(how)


@pytest.mark.parametrize("kind, cls", [("bm25", BM25T), ("hybrid", HybridSearchIndex)])
@pytest.mark.parametrize("how, message", [
    ("empty", "is not a vantomir index file"),
    ("text", "is not a vantomir index file"),
    ("magic", "is not a vantomir index file"),
    ("kind", "unknown kind"),
    ("future", "format version 3; this version of vantomir reads versions up to 2"),
    ("zero-version", "format version 0"),
    ("cut12", "is truncated"),
    ("cut40", "is truncated"),
    ("cut-1", "is truncated"),
    ("trailing", "has trailing data"),
    ("flip", "checksum mismatch"),
    ("payload-cut", "is truncated|is corrupted"),
    ("payload-extra", "trailing data|is corrupted"),
])
def test_damaged_files(saved, tmp_path, kind, cls, how, message):
    path = tmp_path / "damaged"
    path.write_bytes(damage(saved[kind], how))
    with pytest.raises(ValueError, match=f"^'{path}' .*({message})"):
        cls.load(path)


# The parts of a small index: "b a", "a", "b a" (term ids a = 1, b = 0).
PARTS = dict(docs=["b a", "a", "b a"], terms=["b", "a"], doc_terms=[[0, 1], [1], [0, 1]],
             repeated=[(0, 2)])


@pytest.mark.parametrize("change, message", [
    ({}, None),
    ({"doc_terms": [[0, 2], [1], [0, 1]]}, "number out of range"),
    ({"terms": ["b", "a", "c"]}, "a term no document holds"),
    ({"terms": ["b", "b"]}, "repeated term"),
    ({"doc_terms": [[0, 1], [1]]}, "document terms"),
    ({"docs": ["b a", "a"], "repeated": []}, "document terms"),
    ({"repeated": [(2, 0), (0, 2)]}, "repeated-text map"),
    ({"repeated": [(0, 3)]}, "number out of range"),
    ({"repeated": [(1, 1)]}, "repeated-text map"),
])
def test_forged_parts(saved, tmp_path, change, message):
    payload = bm25_payload(**{**PARTS, **change})
    path = tmp_path / "forged"
    path.write_bytes(with_payload(saved["bm25"], payload))
    if message is None:
        same_answers(BM25Index.load(path), BM25Index(PARTS["docs"]))
        return
    with pytest.raises(ValueError, match=f"^'{path}' is corrupted \\({message}"):
        BM25Index.load(path)


@pytest.mark.parametrize("numbers, encoded", [
    ([5], b"\x85"),                     # the last byte says more follow
    ([5], b"\x05\x00"),                 # a byte too many
    ([1], b"\xff" * 10 + b"\x01"),       # more than 64 bits
    ([2, 2], b"\x02"),                   # fewer bytes than numbers
])
def test_bad_packed_numbers(saved, tmp_path, numbers, encoded):
    parts = bm25_payload(**PARTS)
    # The corpus lengths are the first packed array: replace them.
    head = struct.calcsize("<QdddQ") + 16
    body = parts[head:]
    text_len = struct.unpack("<Q", body[:8])[0]
    lengths_at = head + 8 + text_len + (-text_len % 8)
    count, size = struct.unpack("<QQ", parts[lengths_at:lengths_at + 16])
    rest = parts[lengths_at + 16 + size + (-size % 8):]
    payload = parts[:lengths_at] + packed(numbers, encoded) + rest
    path = tmp_path / "forged"
    path.write_bytes(with_payload(saved["bm25"], payload))
    with pytest.raises(ValueError, match=f"^'{path}' is (corrupted|truncated)"):
        BM25Index.load(path)


def test_wrong_class(saved, tmp_path):
    for name, data in saved.items():
        (tmp_path / name).write_bytes(data)
    with pytest.raises(ValueError, match="holds a BM25T, not a BM25Index"):
        BM25Index.load(tmp_path / "bm25")
    with pytest.raises(ValueError, match="holds a HybridSearchIndex, not a BM25 index"):
        BM25T.load(tmp_path / "hybrid")
    with pytest.raises(ValueError, match="holds a BM25 index, not a HybridSearchIndex"):
        HybridSearchIndex.load(tmp_path / "bm25")
    with pytest.raises(IsADirectoryError if False else (ValueError, OSError)):
        BM25T.load(tmp_path)
    with pytest.raises(TypeError, match="^argument 'path': "):
        BM25T.load(3)


@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(data=st.data())
def test_forged_payloads_never_crash(saved, tmp_path, data):
    # Bytes of the payload changed and the checksum made to match: the loader
    # must refuse the file, or load an index every query can use.
    kind = data.draw(st.sampled_from(["bm25", "hybrid"]))
    payload = bytearray(payload_of(saved[kind]))
    for _ in range(data.draw(st.integers(1, 4))):
        at = data.draw(st.integers(0, len(payload) - 1))
        payload[at] = data.draw(st.sampled_from([0, 1, 0x7F, 0xFF, payload[at] ^ 1]))
    path = tmp_path / "forged"
    path.write_bytes(with_payload(saved[kind], bytes(payload)))
    cls = BM25T if kind == "bm25" else HybridSearchIndex
    try:
        index = cls.load(path)
    except ValueError as error:
        assert str(error).startswith(f"'{path}' ")
        return
    for q in QUERIES:
        if kind == "bm25":
            index.get_scores(q)
            index.get_top_n_phrase(q, 3)
            index.get_top_n(q, 3, fuzziness=2)
            for d in range(index.num_docs):
                index.explain(q, d)
                index.get_document_vector(d)
        else:
            index.search(q, n=3)


def test_checksum_matches_the_files(saved):
    for data in saved.values():
        assert struct.unpack("<Q", data[-8:])[0] == checksum(payload_of(data))
