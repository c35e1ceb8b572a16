"""The process survives what the host does to it: a pool whose threads
cannot start (an address-space cap or a thread limit set before the first
parallel call) runs its sections on the calling thread with the same
answers, and interpreter exit while a daemon thread is inside a parallel
call ends the process cleanly."""

import os
import subprocess
import sys
import textwrap

import pytest

import _vantomir as v

STRESS = os.environ.get("VANTOMIR_STRESS") == "1"

# Parallel sections of every kind, big enough to take their parallel paths;
# each prints one line that the parent compares with its own answer.  The
# inputs are built before the limit, the calls made after it.
_INPUTS = """
words = ["%s%d" % ("abcdefgh"[i % 8] * (i % 5 + 1), i) for i in range(3000)]
index = v.BM25Index([" ".join(words[i:i + 7]) for i in range(0, 3000, 3)] * 20)
vectors = [[i, 1.0] for i in range(150)]
"""

_CALLS = """
print(repr(v.cdist(words[:300], words[:300], "ratio", None)[0][::997]))
print(repr(v.extract("abc12", words, "wratio", None, limit=3)))
print(repr(v.extract("abc12", words, "levenshtein_distance", None, limit=3)))
print(repr(index.get_top_n("aaa3 bb1 ccc12", 4)))
print(repr(v.cosine_similarity_matrix(vectors, vectors)[0][::97]))
"""

_CAPPED_CHILD = """
import resource
import _vantomir as v
""" + _INPUTS + "{limit}" + _CALLS

_ADDRESS_CAP = """
with open("/proc/self/statm") as f:
    mapped = int(f.read().split()[0]) * resource.getpagesize()
# Room for the calls' data, not for a thread's stack.
cap = mapped + (3 << 20)
resource.setrlimit(resource.RLIMIT_AS, (cap, cap))
"""

_THREAD_LIMIT = """
soft, hard = resource.getrlimit(resource.RLIMIT_NPROC)
resource.setrlimit(resource.RLIMIT_NPROC, (0, hard))
"""


def parent_answers():
    lines = []
    env = {"v": v, "print": lambda text: lines.append(text)}
    exec(_INPUTS + _CALLS, env)
    return lines


def run_child(limit):
    script = _CAPPED_CHILD.format(limit=textwrap.dedent(limit))
    return subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=300)


@pytest.mark.skipif(
    "asan" in os.environ.get("LD_PRELOAD", ""),
    reason="an address-space cap cannot coexist with the sanitizer's shadow memory",
)
def test_cold_pool_under_an_address_space_cap_runs_serially():
    result = run_child(_ADDRESS_CAP)
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout.splitlines() == parent_answers()


@pytest.mark.skipif(os.geteuid() == 0, reason="the thread limit does not bind the superuser")
def test_cold_pool_under_a_thread_limit_runs_serially():
    result = run_child(_THREAD_LIMIT)
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout.splitlines() == parent_answers()


# A daemon thread loops over parallel calls, which release the interpreter
# lock; the main thread ends the interpreter at a varying moment, so the
# daemon is caught taking the lock back in some runs.
_DAEMON_AT_EXIT = """
import sys, threading, time
import _vantomir as v
queries = ["abcdefgh%d" % i for i in range(3000)]
started = threading.Event()
def work():
    started.set()
    while True:
        v.cdist(queries, queries[:200], "ratio", None)
        v.extract("abc", queries, "wratio", None, limit=3)
threading.Thread(target=work, daemon=True).start()
started.wait()
time.sleep(float(sys.argv[1]))
print("exiting")
"""

DAEMON_RUNS = 100 if STRESS else 12


@pytest.mark.parametrize("run", range(DAEMON_RUNS))
def test_interpreter_exit_with_a_daemon_thread_in_a_parallel_call(run):
    delay = 0.01 + 0.007 * (run % 10)
    result = subprocess.run(
        [sys.executable, "-c", _DAEMON_AT_EXIT, str(delay)], capture_output=True, text=True, timeout=120
    )
    assert (result.returncode, result.stdout) == (0, "exiting\n"), result.stderr[-2000:]
