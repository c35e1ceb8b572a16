"""Memory exhaustion: the largest allocations of the module raise MemoryError
under an address-space limit, and the interpreter goes on working.

Each case runs in a child interpreter: it builds its inputs, starts the
thread pool, then caps its address space a little above what it already
maps (``HEADROOM``) and makes the call.  The child reports what the call
raised and then checks that ordinary calls, including parallel ones, still
give right answers."""

import os
import subprocess
import sys
import textwrap

import pytest

# Room left for the call once the inputs are built: far below what every
# case needs, far above what the checks after it need.
HEADROOM = 96 << 20

_PRELUDE = """
import random, resource
import _vantomir as v

rng = random.Random(7)
def letters(n, alphabet="abcdef"):
    return "".join(rng.choices(alphabet, k=n))
"""

_LIMIT_AND_CALL = """
# The pool's threads exist before the cap, as in a process that has used it.
v.cdist(["ab"] * 64, ["ac"] * 64, "ratio", None)
with open("/proc/self/statm") as f:
    mapped = int(f.read().split()[0]) * resource.getpagesize()
cap = mapped + {headroom}
resource.setrlimit(resource.RLIMIT_AS, (cap, cap))
try:
    call()
except MemoryError:
    print("MemoryError")
else:
    print("completed")
# The interpreter and the module keep working after the failure.
assert v.levenshtein_distance("kitten", "sitting") == 3
assert v.damerau_levenshtein_distance("ca", "abc") == 2
assert v.levenshtein_editops("ab", "b")[0].tag == "delete"
matrix, rows, cols = v.cdist(["abc"] * 40, ["abc", "abd"], "ratio", None)
assert (rows, cols) == (40, 2) and matrix[:2] == [100.0, 100.0 * 4 / 6]
index = v.BM25Index(["a b", "a c"])
assert index.get_top_n("b", 1)[0][0] == "a b"
print("alive")
"""

# name: code that builds the inputs and defines call(), run after the cap.
CASES = {
    # Rows along the shorter side, so two long inputs need long rows.
    "damerau_levenshtein": """
a = letters(4_000_000); b = a[::-1]
call = lambda: v.damerau_levenshtein_distance(a, b)
""",
    "damerau_levenshtein_items": """
a = list(range(4_000_000)); b = a[::-1]
call = lambda: v.damerau_levenshtein_distance(a, b)
""",
    "levenshtein_editops": """
a = letters(1_000_000); b = a[::-1]
call = lambda: v.levenshtein_editops(a, b)
""",
    "indel_opcodes": """
a = letters(1_000_000); b = a[::-1]
call = lambda: v.indel_opcodes(a, b)
""",
    "lcs_seq_editops_items": """
a = list(range(1_000_000)); b = a[::-1]
call = lambda: v.lcs_seq_editops(a, b)
""",
    "cdist": """
queries = ["q%d" % i for i in range(20_000)]
call = lambda: v.cdist(queries, queries, "ratio", None)
""",
    "extract_all": """
choices = ["c%d" % i for i in range(2_000_000)]
call = lambda: v.extract("c1", choices, "ratio", None, limit=None)
""",
    "bm25_huge_corpus": """
document = " ".join("w%d" % i for i in range(400_000))
corpus = [document] * 400
call = lambda: v.BM25Index(corpus)
""",
    "bm25t_huge_corpus": """
document = " ".join("w%d" % i for i in range(400_000))
corpus = [document] * 400
call = lambda: v.BM25T(corpus)
""",
    "hybrid_huge_corpus": """
document = " ".join("w%d" % i for i in range(400_000))
corpus = [document] * 400
call = lambda: v.HybridSearchIndex(corpus)
""",
    "cosine_similarity_matrix": """
rows = [[1.0] * 16] * 6_000
call = lambda: v.cosine_similarity_matrix(rows, rows)
""",
    # Arguments whose conversion allocates more than the cap leaves room for:
    # the conversion fails, not the body.
    "cosine_rows_conversion": """
rows = [[1.0] * 8] * 4_000_000
call = lambda: v.cosine_similarity_matrix(rows, [[1.0] * 8])
""",
    "hybrid_embeddings_conversion": """
rows = [[1.0] * 8] * 4_000_000
call = lambda: v.HybridSearchIndex(["a b", "a c"], embeddings=rows)
""",
    "hybrid_query_embedding_conversion": """
index = v.HybridSearchIndex(["a b", "a c"], embeddings=[[1.0], [0.5]])
query = [1.0] * 30_000_000
call = lambda: index.search("a", query_embedding=query)
""",
    "hybrid_sort_keys_conversion": """
index = v.HybridSearchIndex(["a b", "a c"])
keys = [("n", True)] * 4_000_000
call = lambda: index.search_filtered_sorted("a", sort_keys=keys)
""",
    "join_dense_conversion": """
j = v.MultiJoiner()
rows = [[1.0] * 8] * 4_000_000
call = lambda: j.add_array("many", dense=rows)
""",
    # The per-target scratch arrays are allocated by the pool's workers.
    "join_in_workers": """
j = v.MultiJoiner()
j.add_array("few", dense=[[1.0]] * 4)
j.add_array("many", dense=[[1.0]] * 3_000_000)
call = lambda: j.join_pair("few", "many", n=1)
""",
}


def run_case(code, headroom=HEADROOM):
    script = _PRELUDE + textwrap.dedent(code) + _LIMIT_AND_CALL.format(headroom=headroom)
    return subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)


pytestmark = pytest.mark.skipif(
    "asan" in os.environ.get("LD_PRELOAD", ""),
    reason="an address-space cap cannot coexist with the sanitizer's shadow memory",
)


@pytest.mark.parametrize("name", list(CASES))
def test_exhaustion_raises_memory_error_and_the_interpreter_survives(name):
    result = run_case(CASES[name])
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout.split() == ["MemoryError", "alive"], result.stderr[-2000:]


def test_the_cap_leaves_room_for_ordinary_work():
    # The same child with a call that needs little: no MemoryError, so the
    # cases above fail for the size of their call, not for the cap itself.
    result = run_case("call = lambda: v.levenshtein_editops('a' * 2000, 'b' * 2000)")
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout.split() == ["completed", "alive"]
