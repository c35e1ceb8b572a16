"""Leaks: every public function and method, called many times on ordinary
and on failing inputs, leaves the reference counts of its inputs as they
were and the process's resident memory flat.

The C++ side allocates outside the interpreter's allocator, so memory is
read from /proc/self/statm (resident pages) rather than tracemalloc.  Each
case is warmed up first (caches, free lists, the pool's threads), then
called ITERATIONS times; a leak of a few dozen bytes per call shows."""

import gc
import os
import pickle
import resource
import sys
import tempfile

import pytest

import _vantomir as v

pytestmark = pytest.mark.skipif(
    "asan" in os.environ.get("LD_PRELOAD", ""),
    reason="under the sanitizer, LeakSanitizer does this job and memory is quarantined",
)

# VANTOMIR_STRESS=1 (the sanitizer-free heavy pass) calls each case ten
# times as often.
HEAVY = os.environ.get("VANTOMIR_STRESS") == "1"
ITERATIONS = 10_000 if HEAVY else 1_000
WARM_UP = 100
# Resident growth allowed per round of ITERATIONS calls.  A case fails only
# when both of two rounds grow more: caches that fill up once (free lists,
# interned names) grow the first round only.
TOLERANCE = 32 << 10


class Raises(Exception):
    pass


def raising_processor(_):
    raise Raises


class BadIterable:
    def __iter__(self):
        raise Raises


# The inputs; their reference counts are watched across every case.
S1, S2 = "kitten sitting", "sitting kitten fast"
W1, W2 = "ça va été", "été ça"
L1, L2 = [1, 2, 3, 4, 5], [5, 4, 3, 2, 1, 9]
B1 = b"kitten"
PROCESSOR = str.lower
BAD = object()
BAD_ITERABLE = BadIterable()
CHOICES = [f"{w} {i}" for i, w in enumerate("apple banana cherry kitten sitting".split() * 8)]
CHOICE_DICT = dict(enumerate(CHOICES))
SAVED = os.path.join(tempfile.mkdtemp(), "index.vtm")
CORPUS = ["apple pie", "apple tart", "banana split", "kiwi", "", "apple banana kiwi"]
ALLOWED = [True, False, True, True, True, False]
QUERIES = ["apple", "kiwi banana"]
EMBEDDINGS = [[1.0, 0.0], [0.5, 0.5], [0.0, 1.0], [1.0, 1.0], [0.2, 0.1], [0.3, 0.9]]
QUERY_VECTOR = [0.7, 0.3]
METADATA = [f'{{"k": {i}, "tag": "t{i % 2}"}}' for i in range(len(CORPUS))]
FILTER = '{"type": "comparison", "attribute": "tag", "op": "=", "value": "t1"}'
SORT_KEYS = [("k", True)]
SPARSE = [{1: 0.5, 3: 1.0}, {2: 1.0}, None]
DENSE = [[1.0, 0.0], None, [0.5, 0.5]]
EDITOPS = v.levenshtein_editops(S1, S2)
OPCODES = v.levenshtein_opcodes(S1, S2)
EDIT_LIST = [("replace", 0, 0), ("insert", 2, 1)]
OPCODE_LIST = [("equal", 0, 2, 0, 2), ("replace", 2, 3, 2, 3)]
WEIGHTS = (1, 2, 3)

WATCHED = [
    S1, S2, W1, W2, L1, L2, B1, PROCESSOR, BAD, BAD_ITERABLE, CHOICES, CHOICE_DICT, CORPUS,
    ALLOWED, QUERIES, EMBEDDINGS, QUERY_VECTOR, METADATA, FILTER, SORT_KEYS, SPARSE, DENSE,
    EDITOPS, OPCODES, EDIT_LIST, OPCODE_LIST, WEIGHTS,
]

PUBLIC = sorted(name for name in vars(v) if not name.startswith("_"))
CLASSES = [name for name in PUBLIC if isinstance(getattr(v, name), type)]
FUNCTIONS = [name for name in PUBLIC if name not in CLASSES]


def expect(error, call):
    """A case that must fail with `error`."""

    def run():
        try:
            call()
        except error:
            return
            raise AssertionError(f"{call} did not raise {error}")

    return run


def missing_value(f):
    """Missing inputs give the kind's fixed value, or a TypeError where a
    missing value is refused."""

    def run():
        try:
            f(None, S2)
        except TypeError:
            pass

    return run


# --- the cases: (label, callable); a label starts with what it calls ---------


def scorer_cases():
    cases = []
    for name in FUNCTIONS:
        f = getattr(v, name)
        signature = f.__text_signature__ or ""
        if not signature.startswith("(s1, s2"):
            continue
        cases.append((f"{name} text", lambda f=f: f(S1, S2)))
        cases.append((f"{name} wide", lambda f=f: f(W1, W2)))
        cases.append((f"{name} bad input", expect(TypeError, lambda f=f: f(S1, BAD))))
        if "processor" in signature:
            cases.append((f"{name} items", lambda f=f: f(L1, L2)))
            cases.append((f"{name} processor", lambda f=f: f(S1, S2, processor=PROCESSOR)))
            cases.append(
                (f"{name} failing processor",
                 expect(Raises, lambda f=f: f(S1, S2, processor=raising_processor)))
            )
            cases.append((f"{name} missing", missing_value(f)))
    return cases


def function_cases():
    return [
        ("default_process", lambda: v.default_process(W1)),
        ("default_process bad", expect(TypeError, lambda: v.default_process(BAD))),
        ("soundex_encode", lambda: v.soundex_encode(S1)),
        ("soundex_encode bad", expect(TypeError, lambda: v.soundex_encode(BAD))),
        ("levenshtein_distance weights", lambda: v.levenshtein_distance(S1, S2, weights=WEIGHTS)),
        ("extract", lambda: v.extract(S1, CHOICES, "wratio", None, limit=3)),
        ("extract dict", lambda: v.extract(S1, CHOICE_DICT, "token_set_ratio", None, limit=None)),
        ("extract scorer object",
         lambda: v.extract(S1, CHOICES[:5], "", v.fuzz_ratio, limit=2)),
        ("extract failing processor",
         expect(Raises, lambda: v.extract(S1, CHOICES, "ratio", None, processor=raising_processor))),
        ("extract bad choices", expect(Raises, lambda: v.extract(S1, BAD_ITERABLE, "ratio", None))),
        ("extract_one", lambda: v.extract_one(S1, CHOICES, "partial_ratio", None)),
        ("extract_one dict", lambda: v.extract_one(S1, CHOICE_DICT, "qratio", None)),
        ("extract_iter", lambda: list(v.extract_iter(S1, CHOICES, "ratio", None))),
        ("extract_iter abandoned", lambda: next(iter(v.extract_iter(S1, CHOICES, "ratio", None)))),
        ("cdist", lambda: v.cdist(QUERIES, CHOICES, "ratio", None)),
        ("cdist cutoff", lambda: v.cdist(CHOICES, CHOICES, "token_sort_ratio", None, score_cutoff=50)),
        ("cdist bad", expect(Raises, lambda: v.cdist(BAD_ITERABLE, CHOICES, "ratio", None))),
        ("cosine_similarity_matrix", lambda: v.cosine_similarity_matrix(EMBEDDINGS, EMBEDDINGS)),
        ("cosine_similarity_matrix bad",
         expect(TypeError, lambda: v.cosine_similarity_matrix([[BAD]], EMBEDDINGS))),
    ]


def bm25_cases():
    cases = []
    for name in ("BM25Index", "BM25L", "BM25Plus", "BM25T"):
        cls = getattr(v, name)
        index = cls(CORPUS)
        cases += [
            (f"{name}", lambda cls=cls: cls(CORPUS, normalize=True)),
            (f"{name} bad corpus", expect(TypeError, lambda cls=cls: cls([S1, BAD]))),
            (f"{name}.get_scores", lambda i=index: i.get_scores(QUERIES[1])),
            (f"{name}.get_scores_filtered", lambda i=index: i.get_scores_filtered(S1, ALLOWED)),
            (f"{name}.get_top_n", lambda i=index: i.get_top_n(QUERIES[0], 3)),
            (f"{name}.get_top_n_filtered", lambda i=index: i.get_top_n_filtered("apple", 3, ALLOWED)),
            (f"{name}.get_top_n_fuzzy", lambda i=index: i.get_top_n_fuzzy("aple pie", 3)),
            (f"{name}.get_top_n_phrase", lambda i=index: i.get_top_n_phrase("apple pie", 3)),
            (f"{name}.get_top_n_rrf", lambda i=index: i.get_top_n_rrf("apple kiwi", 3)),
            (f"{name}.get_top_n_rrf_filtered",
             lambda i=index: i.get_top_n_rrf_filtered("apple", 3, allowed=ALLOWED)),
            (f"{name}.get_batch_scores", lambda i=index: i.get_batch_scores(QUERIES)),
            (f"{name}.get_document_vector", lambda i=index: i.get_document_vector(5)),
            (f"{name}.get_document_vector bad",
             expect(IndexError, lambda i=index: i.get_document_vector(99))),
            (f"{name}.get_idf_map", lambda i=index: i.get_idf_map()),
            (f"{name}.explain", lambda i=index: i.explain("apple kiwi", 5)),
            (f"{name}.explain bad", expect(IndexError, lambda i=index: i.explain("apple", 99))),
            (f"{name}.fuzzy_only", lambda i=index: i.fuzzy_only("aple", 2)),
            (f"{name}.get_top_n bad", expect(TypeError, lambda i=index: i.get_top_n(BAD))),
            (f"{name}.num_docs", lambda i=index: i.num_docs),
            (f"{name} analysed", lambda cls=cls: cls(CORPUS, stem="english", stopwords="english")),
            (f"{name} bad language", expect(ValueError, lambda cls=cls: cls(CORPUS, stem="x"))),
            (f"{name}.get_top_n fuzzy", lambda i=index: i.get_top_n("aple kiw", 3, fuzziness="auto")),
            (f"{name}.get_top_n bad fuzziness",
             expect(ValueError, lambda i=index: i.get_top_n("a", fuzziness=5))),
            (f"{name}.retrieve", lambda i=index: i.retrieve(QUERIES, k=4, allowed=ALLOWED)),
            (f"{name}.get_top_n_ids", lambda i=index: i.get_top_n_ids("apple", 3, allowed=ALLOWED)),
            (f"{name}.retrieve bad", expect(ValueError, lambda i=index: i.retrieve(QUERIES, k=0))),
            (f"{name}.get_scores_array", lambda i=index: i.get_scores_array(S1, fuzziness=1)),
            (f"{name}.get_batch_scores_array", lambda i=index: i.get_batch_scores_array(QUERIES)),
            (f"{name}.__reduce__", lambda i=index: pickle.loads(pickle.dumps(i))),
            (f"{name}.save", lambda i=index: i.save(SAVED)),
            (f"{name}.load", lambda cls=cls, i=index: (i.save(SAVED), cls.load(SAVED))),
            (f"{name}.load bad", expect(ValueError, lambda cls=cls: cls.load(__file__))),
        ]
    return cases


def hybrid_cases():
    index = v.HybridSearchIndex(CORPUS, embeddings=EMBEDDINGS, algorithm="bm25+")
    index.set_metadata_json(METADATA)
    name = "HybridSearchIndex"
    return [
        (name, lambda: v.HybridSearchIndex(CORPUS, embeddings=EMBEDDINGS)),
        (f"{name} bad", expect(ValueError, lambda: v.HybridSearchIndex(CORPUS, algorithm="x"))),
        (f"{name} analysed", lambda: pickle.loads(pickle.dumps(
            v.HybridSearchIndex(CORPUS, stem="english", stopwords="english")))),
        (f"{name}.search", lambda: index.search("apple", QUERY_VECTOR, n=3)),
        (f"{name}.search bad vector", expect(ValueError, lambda: index.search("apple", [1.0]))),
        (f"{name}.search_filtered", lambda: index.search_filtered("apple", allowed=ALLOWED)),
        (f"{name}.search_filtered_sorted",
         lambda: index.search_filtered_sorted("apple kiwi", QUERY_VECTOR, filter_json=FILTER,
                                              sort_keys=SORT_KEYS)),
        (f"{name}.search_filtered_sorted bad",
         expect(ValueError, lambda: index.search_filtered_sorted("apple", filter_json="{"))),
        (f"{name}.set_metadata_json", lambda: index.set_metadata_json(METADATA)),
        (f"{name}.set_metadata_json bad",
         expect(ValueError, lambda: index.set_metadata_json(METADATA[:-1] + ["{"]))),
        (f"{name}.evaluate_filter_mask", lambda: index.evaluate_filter_mask(FILTER)),
        (f"{name}.evaluate_filter_mask bad",
         expect(ValueError, lambda: index.evaluate_filter_mask('{"type": "nope"}'))),
        (f"{name}.search_ids", lambda: index.search_ids("apple kiwi", filter_json=FILTER,
                                                        sort_keys=SORT_KEYS, fuzziness=1)),
        (f"{name}.retrieve", lambda: index.retrieve(["apple", "kiwi"], k=3, filter_json=FILTER)),
        (f"{name}.retrieve bad", expect(ValueError, lambda: index.retrieve(["apple"], k=0))),
        (f"{name}.save", lambda: index.save(SAVED)),
        (f"{name}.load", lambda: (index.save(SAVED), v.HybridSearchIndex.load(SAVED))),
        (f"{name}.load bad", expect(ValueError, lambda: v.HybridSearchIndex.load(__file__))),
        (f"{name}.__reduce__", lambda: pickle.loads(pickle.dumps(index))),
        (f"{name}.__setstate__", lambda: index.__setstate__(METADATA)),
        (f"{name}.num_docs", lambda: (index.num_docs, index.dim, index.has_vectors,
                                      index.has_metadata)),
        (f"{name}.dim", lambda: index.dim),
        (f"{name}.has_vectors", lambda: index.has_vectors),
        (f"{name}.has_metadata", lambda: index.has_metadata),
    ]


def join_cases():
    joiner = v.MultiJoiner()
    joiner.add_array("a", texts=["apple pie", "kiwi", None], sparse=SPARSE, dense=DENSE)
    joiner.add_array("b", texts=CORPUS[:3], dense=EMBEDDINGS[:3])
    name = "MultiJoiner"

    def fresh():
        j = v.MultiJoiner(bm25_variant="BM25T")
        j.add_array("x", texts=CORPUS, sparse=[{1: 1.0}] * len(CORPUS))
        j.add_array("y", texts=QUERIES)
        return j.join(n=2)

    return [
        (name, fresh),
        (f"{name}.add_array bad",
         expect(ValueError, lambda: joiner.add_array("c", texts=CORPUS, sparse=SPARSE))),
        (f"{name}.add_array bad key",
         expect(OverflowError, lambda: joiner.add_array("c", sparse=[{-1: 1.0}]))),
        (f"{name}.join", lambda: joiner.join(n=3)),
        (f"{name}.join_pair", lambda: joiner.join_pair("b", "a", n=2, score_cutoff=0.0)),
        (f"{name}.join_pair bad", expect(KeyError, lambda: joiner.join_pair("a", "zz"))),
        (f"{name}.num_arrays", lambda: joiner.num_arrays),
        (f"{name}.__reduce__", expect(TypeError, lambda: pickle.dumps(joiner))),
    ]


def bktree_cases():
    tree = v.BKTree()
    tree.dedupe(CHOICES, 2)
    name = "BKTree"

    def fresh():
        t = v.BKTree()
        t.insert(S1)
        return t.dedupe(CHOICES, 3)

    return [
        (name, fresh),
        (f"{name}.insert", lambda: tree.insert(S1)),
        (f"{name}.insert bad", expect(TypeError, lambda: tree.insert(BAD))),
        (f"{name}.dedupe", lambda: tree.dedupe(CHOICES, 1)),
        (f"{name}.dedupe bad", expect(TypeError, lambda: tree.dedupe([S1, BAD], 1))),
        (f"{name}.all_values", lambda: tree.all_values()),
        (f"{name}.find", lambda: tree.find(S1, 4)),
        (f"{name}.find bad", expect(TypeError, lambda: tree.find(BAD, 4))),
        (f"{name}.__reduce__", lambda: pickle.loads(pickle.dumps(tree))),
        (f"{name}.__setstate__", lambda: v.BKTree().__setstate__(CHOICES)),
    ]


def record_cases():
    editop = EDITOPS[0]
    opcode = OPCODES[0]
    block = v.MatchingBlock(1, 2, 3)
    alignment = v.fuzz_partial_ratio_alignment(S1, S2)
    return [
        ("Editop", lambda: v.Editop("delete", 1, 2)),
        ("Editop bad", expect(TypeError, lambda: v.Editop(BAD, 1, 2))),
        ("Editop.__getitem__", lambda: (editop[0], editop[-1], tuple(editop))),
        ("Editop.__reduce__", lambda: pickle.loads(pickle.dumps(editop))),
        ("Editop.tag", lambda: (editop.tag, editop.src_pos, editop.dest_pos)),
        ("Editop.src_pos", lambda: editop.src_pos),
        ("Editop.dest_pos", lambda: editop.dest_pos),
        ("Editops", lambda: v.Editops(EDIT_LIST, 4, 4)),
        ("Editops bad", expect((TypeError, ValueError), lambda: v.Editops([BAD], 4, 4))),
        ("Editops.__getitem__", lambda: (EDITOPS[0], EDITOPS[1:3], EDITOPS[::2])),
        ("Editops.__getitem__ bad", expect(IndexError, lambda: EDITOPS[999])),
        ("Editops.as_list", lambda: EDITOPS.as_list()),
        ("Editops.as_opcodes", lambda: EDITOPS.as_opcodes()),
        ("Editops.as_matching_blocks", lambda: EDITOPS.as_matching_blocks()),
        ("Editops.copy", lambda: EDITOPS.copy()),
        ("Editops.apply", lambda: (EDITOPS.apply(S1, S2), EDITOPS.apply(list(S1), list(S2)))),
        ("Editops.apply bad", expect(ValueError, lambda: EDITOPS.apply("", S2))),
        ("Editops.inverse", lambda: EDITOPS.inverse()),
        ("Editops.remove_subsequence", lambda: EDITOPS.remove_subsequence(EDITOPS[:2])),
        ("Editops.remove_subsequence bad",
         expect((TypeError, ValueError), lambda: EDITOPS[:2].remove_subsequence(EDITOPS))),
        ("Editops.__reduce__", lambda: pickle.loads(pickle.dumps(EDITOPS))),
        ("Editops.src_len", lambda: (EDITOPS.src_len, EDITOPS.dest_len, len(EDITOPS))),
        ("Editops.dest_len", lambda: EDITOPS.dest_len),
        ("Opcode", lambda: v.Opcode("equal", 0, 1, 0, 1)),
        ("Opcode bad", expect(TypeError, lambda: v.Opcode(BAD, 0, 1, 0, 1))),
        ("Opcode.__getitem__", lambda: (opcode[0], opcode[4], tuple(opcode))),
        ("Opcode.__reduce__", lambda: pickle.loads(pickle.dumps(opcode))),
        ("Opcode.tag", lambda: (opcode.tag, opcode.src_start, opcode.src_end)),
        ("Opcode.src_start", lambda: opcode.src_start),
        ("Opcode.src_end", lambda: opcode.src_end),
        ("Opcode.dest_start", lambda: opcode.dest_start),
        ("Opcode.dest_end", lambda: opcode.dest_end),
        ("Opcodes", lambda: v.Opcodes(OPCODE_LIST, 3, 3)),
        ("Opcodes bad", expect((TypeError, ValueError), lambda: v.Opcodes([BAD], 3, 3))),
        ("Opcodes.__getitem__", lambda: (OPCODES[0], OPCODES[-1], list(OPCODES))),
        ("Opcodes.as_list", lambda: OPCODES.as_list()),
        ("Opcodes.as_editops", lambda: OPCODES.as_editops()),
        ("Opcodes.as_matching_blocks", lambda: OPCODES.as_matching_blocks()),
        ("Opcodes.copy", lambda: OPCODES.copy()),
        ("Opcodes.apply", lambda: (OPCODES.apply(S1, S2), OPCODES.apply(S1.encode(), S2.encode()))),
        ("Opcodes.apply bad", expect(ValueError, lambda: OPCODES.apply(S1, ""))),
        ("Opcodes.inverse", lambda: OPCODES.inverse()),
        ("Opcodes.__reduce__", lambda: pickle.loads(pickle.dumps(OPCODES))),
        ("Opcodes.src_len", lambda: (OPCODES.src_len, len(OPCODES))),
        ("Opcodes.dest_len", lambda: OPCODES.dest_len),
        ("MatchingBlock", lambda: v.MatchingBlock(1, 2, 3)),
        ("MatchingBlock bad", expect(TypeError, lambda: v.MatchingBlock(BAD, 2, 3))),
        ("MatchingBlock.__reduce__", lambda: pickle.loads(pickle.dumps(block))),
        ("MatchingBlock.a", lambda: (block.a, block.b, block.size, block == block)),
        ("MatchingBlock.b", lambda: block.b),
        ("MatchingBlock.size", lambda: block.size),
        ("MatchingBlock.__getitem__", lambda: (block[0], block[-1], tuple(block))),
        ("ScoreAlignment", lambda: v.ScoreAlignment(50.0, 0, 1, 0, 1)),
        ("ScoreAlignment bad", expect(TypeError, lambda: v.ScoreAlignment(BAD, 0, 1, 0, 1))),
        ("ScoreAlignment.__getitem__", lambda: (alignment[0], tuple(alignment))),
        ("ScoreAlignment.__reduce__", lambda: pickle.loads(pickle.dumps(alignment))),
        ("ScoreAlignment.score", lambda: alignment.score),
        ("ScoreAlignment.src_start", lambda: alignment.src_start),
        ("ScoreAlignment.src_end", lambda: alignment.src_end),
        ("ScoreAlignment.dest_start", lambda: alignment.dest_start),
        ("ScoreAlignment.dest_end", lambda: alignment.dest_end),
    ]


CASES = (
    scorer_cases() + function_cases() + bm25_cases() + hybrid_cases() + join_cases()
    + bktree_cases() + record_cases()
)


def covered(label):
    return label.split(" ")[0]


def test_every_public_function_and_method_has_a_case():
    labels = {covered(label) for label, _ in CASES}
    expected = set(PUBLIC)
    for name in CLASSES:
        cls = getattr(v, name)
        expected |= {f"{name}.{m}" for m in vars(cls) if not m.startswith("_")}
        expected |= {f"{name}.{m}" for m in ("__reduce__", "__setstate__", "__getitem__")
                     if m in vars(cls)}
    assert expected - labels == set()


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * resource.getpagesize()


def growth(call, generation):
    """Resident growth over two rounds of calls, collecting `generation`."""
    grown = []
    for _ in range(2):
        gc.collect(generation)
        before = resident_bytes()
        for _ in range(ITERATIONS):
            call()
        gc.collect(generation)
        grown.append(resident_bytes() - before)
    return grown


@pytest.mark.parametrize("label, call", CASES, ids=[label for label, _ in CASES])
def test_calls_leave_references_and_memory_flat(label, call):
    for _ in range(WARM_UP):
        call()
    counts = [sys.getrefcount(obj) for obj in WATCHED]
    # The young generations hold what the calls made; a full collection is
    # slow on a big heap, so it is the second opinion only.
    grown = growth(call, 1)
    if min(grown) > TOLERANCE:
        grown = growth(call, 2)
    after = [sys.getrefcount(obj) for obj in WATCHED]
    changed = [(repr(WATCHED[i])[:40], counts[i], after[i]) for i in range(len(WATCHED))
               if after[i] != counts[i]]
    assert changed == []
    assert min(grown) <= TOLERANCE, f"resident memory grew by {grown} bytes"
