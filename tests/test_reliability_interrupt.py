"""Ctrl-C: a long call of each long-running family raises KeyboardInterrupt
soon after SIGINT, and leaves the objects it was changing as they were.

Each case runs in a child that builds its inputs, says "ready" and makes a
call that would run for many seconds; the parent then sends SIGINT.  The
time from the signal to the child's report is printed (pytest -s shows
it), never asserted."""

import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest

_PRELUDE = """
import random, sys, time
import _vantomir as v
rng = random.Random(5)
def letters(n, alphabet="abcdefghij"):
    return "".join(rng.choices(alphabet, k=n))
"""

_CALL = """
print("ready", flush=True)
try:
    call()
except KeyboardInterrupt:
    print("KeyboardInterrupt", flush=True)
else:
    print("completed", flush=True)
after()
"""

# name: code that builds the inputs and defines call() and after(); after()
# checks that nothing the call was changing has changed.
CASES = {
    "damerau_levenshtein": """
a = letters(200_000); b = letters(200_000)
call = lambda: v.damerau_levenshtein_distance(a, b)
after = lambda: None
""",
    "levenshtein": """
a = letters(1_000_000); b = letters(1_000_000)
call = lambda: v.levenshtein_distance(a, b)
after = lambda: None
""",
    "lcs_seq": """
a = letters(1_000_000); b = letters(1_000_000)
call = lambda: v.lcs_seq_similarity(a, b)
after = lambda: None
""",
    "osa": """
a = letters(600_000); b = letters(600_000)
call = lambda: v.osa_distance(a, b)
after = lambda: None
""",
    "partial_ratio": """
a = letters(5_000); b = letters(5_000_000)
call = lambda: v.fuzz_partial_ratio(a, b)
after = lambda: None
""",
    "wratio": """
a = letters(5_000); b = letters(5_000_000)
call = lambda: v.fuzz_wratio(a, b)
after = lambda: None
""",
    "cdist": """
queries = [letters(2_000) for _ in range(3_000)]
call = lambda: v.cdist(queries, queries, "ratio", None)
after = lambda: None
""",
    "extract": """
choices = [letters(20_000) for _ in range(5_000)]
query = letters(20_000)
call = lambda: v.extract(query, choices, "ratio", None, limit=3)
after = lambda: None
""",
    "bktree_dedupe": """
words = [letters(10, "abcd") for _ in range(400_000)]
tree = v.BKTree()
for w in ["seed", "abcdabcdab", "dcbadcbadc"]:
    tree.insert(w)
before = sorted(tree.all_values())
call = lambda: tree.dedupe(words, 3)
def after():
    assert sorted(tree.all_values()) == before
    assert tree.dedupe(["abcdabcdab", "zzzzzzzzzzzzzz"], 0) == ["zzzzzzzzzzzzzz"]
""",
    "bktree_setstate": """
words = [letters(10, "abcd") for _ in range(2_000_000)]
tree = v.BKTree()
tree.insert("seed")
call = lambda: tree.__setstate__(words)
def after():
    assert tree.all_values() == ["seed"]
""",
}


@pytest.mark.skipif(sys.platform == "win32", reason="POSIX signals")
@pytest.mark.parametrize("name", list(CASES))
def test_sigint_interrupts_a_long_call(name):
    script = _PRELUDE + textwrap.dedent(CASES[name]) + _CALL
    child = subprocess.Popen(
        [sys.executable, "-c", script], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True
    )
    try:
        assert child.stdout.readline() == "ready\n", child.stderr.read()[-2000:]
        time.sleep(0.5)
        sent = time.perf_counter()
        child.send_signal(signal.SIGINT)
        report = child.stdout.readline()
        latency = time.perf_counter() - sent
        stdout, stderr = child.communicate(timeout=120)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    print(f"{name}: KeyboardInterrupt {latency:.3f} s after SIGINT")
    assert report == "KeyboardInterrupt\n", stderr[-2000:]
    assert child.returncode == 0, stderr[-2000:]
