"""Hash flooding: the maps keyed by user text hash with a per-process secret key,
and indexes built from keys chosen to look alike (one long shared prefix,
one length, permutations of one set of letters, numbered keys) are exact.
The linear build time is shown by bench/bench_flood.py, not here."""

import ctypes
import itertools
import math
import os
import platform
import shutil
import subprocess
import sys
from collections import Counter

import pytest

import _vantomir
import probe_library
from bm25_oracles import tokenise
from measure_oracles import ngram_scores

PROBE = """
import ctypes, sys
lib = ctypes.CDLL(sys.argv[1])
lib.vantomir_probe_term_hash.restype = ctypes.c_uint64
lib.vantomir_probe_term_hash.argtypes = [ctypes.c_char_p, ctypes.c_size_t]
for term in sys.argv[2:]:
    data = term.encode()
    print(lib.vantomir_probe_term_hash(data, len(data)))
"""
TERMS = ["apple", "a" * 40, "Ünïcödé", ""]


def hashes_in_new_process(prefix=()):
    out = subprocess.run(
        [*prefix, sys.executable, "-c", PROBE, probe_library.load()._name, *TERMS], capture_output=True, text=True, check=True
    ).stdout
    return [int(line) for line in out.split()]


def _setarch_runs():
    if shutil.which("setarch") is None:
        return False
    return subprocess.run(["setarch", platform.machine(), "-R", "true"]).returncode == 0


@pytest.mark.skipif(not _setarch_runs(), reason="setarch -R is not available here")
def test_term_hashes_differ_between_processes_without_address_randomisation():
    # With randomisation off every load address repeats, so a seed taken
    # from one would repeat too; the key comes from the kernel's random source.
    no_aslr = ("setarch", platform.machine(), "-R")
    first, second = hashes_in_new_process(no_aslr), hashes_in_new_process(no_aslr)
    assert len(first) == len(TERMS)
    assert all(a != b for a, b in zip(first, second))


def test_term_hashes_differ_from_one_process_to_the_next():
    first, second = hashes_in_new_process(), hashes_in_new_process()
    assert len(first) == len(TERMS)
    # Every term, the empty one included, hashes differently in the two.
    assert all(a != b for a, b in zip(first, second))


def test_term_hash_is_stable_within_a_process():
    lib = probe_library.load()
    lib.vantomir_probe_term_hash.restype = ctypes.c_uint64
    lib.vantomir_probe_term_hash.argtypes = [ctypes.c_char_p, ctypes.c_size_t]
    values = {t: lib.vantomir_probe_term_hash(t.encode(), len(t.encode())) for t in TERMS}
    again = {t: lib.vantomir_probe_term_hash(t.encode(), len(t.encode())) for t in TERMS}
    assert values == again and len(set(values.values())) == len(TERMS)


def alike_keys(kind, count):
    if kind == "shared_prefix":
        return [("x" * 200) + f"{i:06d}" for i in range(count)]
    if kind == "one_length":
        return [f"k{i:07d}" for i in range(count)]
    if kind == "permutations":
        return ["".join(p) for p in itertools.islice(itertools.permutations("abcdefgh"), count)]
    if kind == "trailing_byte":
        return ["q" * 29 + "".join(chr(0x61 + i // 26**k % 26) for k in range(3)) for i in range(count)]
    raise ValueError(kind)


KINDS = ["shared_prefix", "one_length", "permutations", "trailing_byte"]


@pytest.mark.parametrize("kind", KINDS)
def test_index_of_alike_keys_is_exact(kind):
    keys = alike_keys(kind, 4_000)
    # Document d holds key d and key d+1, so every key but the ends has df 2.
    corpus = [f"{keys[d]} {keys[(d + 1) % len(keys)]} common" for d in range(len(keys))]
    index = _vantomir.BM25Index(corpus)
    idf = index.get_idf_map()
    n = len(corpus)
    df = Counter(term for doc in corpus for term in set(tokenise(doc)))
    assert set(idf) == set(df)
    for term, count in df.items():
        assert idf[term] == pytest.approx(math.log(((n - count) + 0.5) / (count + 0.5) + 1), rel=1e-12)
    # Each key leads to exactly the two documents that hold it.
    for d in range(0, n, 97):
        top = index.get_top_n(keys[d], 3)
        assert {text for text, _ in top} == {corpus[d], corpus[d - 1]}


@pytest.mark.parametrize("kind", KINDS)
def test_ngram_measures_over_alike_keys_match_the_definition(kind):
    keys = alike_keys(kind, 300)
    a = "".join(keys[::2])
    b = "".join(keys[1::2])
    for n in (2, 3, 5):
        jaccard, dice = ngram_scores(a, b, n)
        assert _vantomir.jaccard(a, b, n=n) == pytest.approx(jaccard, rel=1e-12)
        assert _vantomir.sorensen_dice(a, b, n=n) == pytest.approx(dice, rel=1e-12)
