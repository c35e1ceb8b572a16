"""Threads, re-entry and fork: shared indexes and batch functions used from
several Python threads at once give the answers of a lone caller; a change
that would meet a running reader is refused with RuntimeError; a process
forked while the pool is busy does not hang."""

import gc
import multiprocessing
import os
import sys
import threading

import pytest

import _vantomir

THREADS = 4
# VANTOMIR_STRESS=1 runs ten times as many rounds.
ROUNDS = 300 if os.environ.get("VANTOMIR_STRESS") == "1" else 30

WORDS = "apple banana cherry date elder fig grape honeydew kiwi lemon mango".split()
CORPUS = [" ".join(WORDS[(i * k) % len(WORDS)] for k in range(1, 6)) + f" d{i}" for i in range(300)]
QUERIES = ["apple fig", "kiwi lemon mango", "date", "banana cherry d7", "nothing here"]
METADATA_A = [f'{{"n": {i}, "even": {str(i % 2 == 0).lower()}}}' for i in range(len(CORPUS))]
METADATA_B = [f'{{"n": {-i}, "even": {str(i % 2 == 1).lower()}}}' for i in range(len(CORPUS))]
FILTER = '{"type": "comparison", "attribute": "even", "op": "=", "value": true}'
SORT = [("n", False)]
HYBRID_BUSY = "is being changed by a running call and cannot be read now"
CHANGE_REFUSED = "is in use by a running call and cannot be changed now"


@pytest.fixture
def switch_often():
    # Threads take turns every few bytecodes instead of every 5 ms.
    old = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    yield
    sys.setswitchinterval(old)


def run_threads(targets):
    """Runs the callables on threads; re-raises the first failure."""
    failures = []

    def guarded(target):
        try:
            target()
        except BaseException as error:  # noqa: BLE001 - reported below
            failures.append(error)

    threads = [threading.Thread(target=guarded, args=(t,)) for t in targets]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(120)
        assert not thread.is_alive(), "a thread did not finish"
    if failures:
        raise failures[0]


def test_shared_bm25_index_answers_every_thread_alike(switch_often):
    index = _vantomir.BM25Plus(CORPUS)
    expected = {q: (index.get_top_n(q, 7), index.get_scores(q)) for q in QUERIES}
    batch = index.get_batch_scores(QUERIES * 3)

    def reader():
        for _ in range(ROUNDS):
            for q in QUERIES:
                assert index.get_top_n(q, 7) == expected[q][0]
                assert index.get_scores(q) == expected[q][1]
            assert index.get_batch_scores(QUERIES * 3) == batch

    run_threads([reader] * THREADS)


def test_extract_and_cdist_on_shared_lists(switch_often):
    # Long enough for the parallel paths, which release the interpreter lock.
    choices = [f"{WORDS[i % len(WORDS)]} {WORDS[(i * 7) % len(WORDS)]} {i}" for i in range(400)]
    queries = choices[:40]
    expected_extract = {
        q: _vantomir.extract(q, choices, "token_set_ratio", None, limit=5) for q in QUERIES
    }
    expected_matrix = _vantomir.cdist(queries, choices, "wratio", None)

    def extractor():
        for _ in range(ROUNDS // 3):
            for q in QUERIES:
                assert _vantomir.extract(q, choices, "token_set_ratio", None, limit=5) == (
                    expected_extract[q]
                )

    def matrix():
        for _ in range(ROUNDS // 6):
            assert _vantomir.cdist(queries, choices, "wratio", None) == expected_matrix

    run_threads([extractor, matrix] * (THREADS // 2))


def test_metadata_changes_racing_with_searches_never_mix_the_two(switch_often):
    index = _vantomir.HybridSearchIndex(CORPUS)
    results = {}
    for name, metadata in (("A", METADATA_A), ("B", METADATA_B)):
        index.set_metadata_json(metadata)
        results[name] = (
            index.search_filtered_sorted("apple fig", n=8, filter_json=FILTER, sort_keys=SORT),
            index.evaluate_filter_mask(FILTER),
        )
    search = index.search("kiwi lemon", n=6)
    changes = {"done": 0, "refused": 0}
    garbage = []

    def changer():
        for k in range(ROUNDS * 2):
            # Finalisers run inside the readers' allocations, and threads
            # switch while they run.
            cycle = []
            cycle.append(cycle)
            garbage.append(cycle)
            try:
                index.set_metadata_json(METADATA_A if k % 2 else METADATA_B)
                changes["done"] += 1
            except RuntimeError as error:
                assert CHANGE_REFUSED in str(error)
                changes["refused"] += 1

    def reader():
        for _ in range(ROUNDS):
            try:
                got = (
                    index.search_filtered_sorted(
                        "apple fig", n=8, filter_json=FILTER, sort_keys=SORT
                    ),
                    index.evaluate_filter_mask(FILTER),
                )
            except RuntimeError as error:
                assert HYBRID_BUSY in str(error)
                continue
            # Each answer is wholly the one of A or of B; the mask may come
            # from the other call's metadata, the sorted search may not.
            assert got[0] in (results["A"][0], results["B"][0])
            assert got[1] in (results["A"][1], results["B"][1])
            assert index.search("kiwi lemon", n=6) == search

    run_threads([changer] + [reader] * (THREADS - 1))
    assert changes["done"] + changes["refused"] == ROUNDS * 2
    assert index.num_docs == len(CORPUS) and index.has_metadata


def test_joins_on_a_shared_joiner_while_arrays_are_added(switch_often):
    joiner = _vantomir.MultiJoiner()
    joiner.add_array("left", texts=CORPUS[:60])
    joiner.add_array("right", texts=CORPUS[60:180], dense=[[float(i % 5), 1.0] for i in range(120)])
    expected = joiner.join_pair("left", "right", n=3)
    added = []

    def adder():
        for k in range(ROUNDS):
            try:
                joiner.add_array(f"extra{k}", texts=["apple", "kiwi"])
                added.append(k)
            except RuntimeError as error:
                assert CHANGE_REFUSED in str(error)

    def joiner_thread():
        for _ in range(ROUNDS // 3):
            assert joiner.join_pair("left", "right", n=3) == expected

    run_threads([adder] + [joiner_thread] * (THREADS - 1))
    assert joiner.num_arrays == 2 + len(added)


# --- re-entry from a finaliser that runs inside a reader ----------------------


class Finaliser:
    """Part of a reference cycle; runs `action` when the collector frees it."""

    def __init__(self, action, outcome):
        self.action, self.outcome, self.cycle = action, outcome, self

    def __del__(self):
        try:
            self.action()
            self.outcome.append("done")
        except RuntimeError as error:
            self.outcome.append(str(error))


@pytest.fixture
def collect_on_every_allocation():
    old = gc.get_threshold()
    gc.collect()
    gc.set_threshold(1)
    yield
    gc.set_threshold(*old)
    gc.collect()


def refused_inside(reader, change):
    """Calls `reader` with a finaliser pending that tries `change`.  The
    readers below build more result objects than the interpreter keeps on
    its free lists, so the collector (and the finaliser) runs inside them."""
    outcome = []
    gc.disable()
    Finaliser(change, outcome)
    gc.enable()
    result = reader()
    gc.collect()
    return result, outcome


# Every document matches "w", so a search can return all of them.
MANY = [f"w d{i} e{i % 7}" for i in range(4_000)]
MANY_METADATA = [f'{{"k": {i % 11}}}' for i in range(len(MANY))]


@pytest.fixture
def many_index():
    index = _vantomir.HybridSearchIndex(MANY, embeddings=[[1.0, float(i % 3)] for i in range(len(MANY))])
    index.set_metadata_json(MANY_METADATA)
    return index


def test_metadata_cannot_change_under_a_running_pickle(many_index, collect_on_every_allocation):
    other = ['{"other": "x"}'] * len(MANY)
    state, outcome = refused_inside(
        many_index.__reduce__, lambda: many_index.set_metadata_json(other)
    )
    assert outcome and CHANGE_REFUSED in outcome[0] and "HybridSearchIndex" in outcome[0]
    # The pickle holds the records that were in place; they are still there.
    assert state[2][:3] == ['{"k":0}', '{"k":1}', '{"k":2}']
    assert many_index.evaluate_filter_mask(
        '{"type": "range", "attribute": "k", "low": 10, "high": 99}'
    ) == [i % 11 == 10 for i in range(len(MANY))]
    # Outside a running call the change is allowed.
    many_index.set_metadata_json(other)
    assert many_index.evaluate_filter_mask('{"type": "exists", "attribute": "other"}') == [True] * len(MANY)




@pytest.mark.parametrize(
    "reader",
    [
        lambda index: index.search("w", n=len(MANY), bm25_candidates=len(MANY)),
        lambda index: index.search_filtered_sorted(
            "w", n=len(MANY), bm25_candidates=len(MANY), sort_keys=[("k", True)]
        ),
    ],
    ids=["search", "search_filtered_sorted"],
)
def test_searches_borrow_the_index_shared(many_index, collect_on_every_allocation, reader):
    expected = reader(many_index)
    result, outcome = refused_inside(
        lambda: reader(many_index), lambda: many_index.set_metadata_json(['{"k": 0}'] * len(MANY))
    )
    assert result == expected
    assert outcome and CHANGE_REFUSED in outcome[0]


def test_arrays_cannot_be_added_under_a_running_join(collect_on_every_allocation):
    joiner = _vantomir.MultiJoiner()
    joiner.add_array("a", texts=MANY[:300])
    joiner.add_array("b", texts=MANY[300:600])
    rows, outcome = refused_inside(
        lambda: joiner.join(n=2), lambda: joiner.add_array("c", texts=["x"])
    )
    assert outcome and CHANGE_REFUSED in outcome[0] and "MultiJoiner" in outcome[0]
    assert {(r["src_array"], r["tgt_array"]) for r in rows} == {("a", "b"), ("b", "a")}
    assert joiner.num_arrays == 2
    joiner.add_array("c", texts=["x"])
    assert joiner.num_arrays == 3


# --- fork ---------------------------------------------------------------------

FORK_CHOICES = [f"choice {i} {WORDS[i % len(WORDS)]}" for i in range(300)]


def _child_work(queue):
    matrix = _vantomir.cdist(FORK_CHOICES[:50], FORK_CHOICES, "ratio", None)
    index = _vantomir.BM25Index(CORPUS * 40)  # scored on the pool from 10,000 documents
    top = index.get_top_n("apple fig", 2)
    best = _vantomir.extract("choice 7 mango", FORK_CHOICES, "ratio", None, limit=1)
    queue.put((matrix[1:], matrix[0][7], top, best))


def test_fork_while_the_pool_is_busy_does_not_hang_the_child():
    context = multiprocessing.get_context("fork")
    index = _vantomir.BM25Index(CORPUS * 40)
    expected = (
        (50, len(FORK_CHOICES)),
        _vantomir.cdist(FORK_CHOICES[:50], FORK_CHOICES, "ratio", None)[0][7],
        index.get_top_n("apple fig", 2),
        _vantomir.extract("choice 7 mango", FORK_CHOICES, "ratio", None, limit=1),
    )
    stop = threading.Event()

    def busy():
        # Keeps parallel sections running, with the interpreter lock released.
        while not stop.is_set():
            _vantomir.cdist(FORK_CHOICES, FORK_CHOICES, "ratio", None)

    workers = [threading.Thread(target=busy) for _ in range(2)]
    for worker in workers:
        worker.start()
    try:
        for _ in range(6):
            queue = context.Queue()
            child = context.Process(target=_child_work, args=(queue,))
            child.start()
            child.join(60)
            if child.is_alive():
                child.kill()
                child.join()
                pytest.fail("the forked child hung")
            assert child.exitcode == 0
            assert queue.get(timeout=10) == expected
    finally:
        stop.set()
        for worker in workers:
            worker.join()
