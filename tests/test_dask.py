"""vantomir.dask on a local cluster of two worker processes.

Every distributed call is compared with the single-process native call on
the same inputs, under several partitionings, empty partitions included.
The expected ranking is built here from the definitions: every accepted
choice, best score first, equal scores by the earlier global position, cut
at the limit.
"""

import json
import logging
import math
import os
import signal
import subprocess
import sys

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import _vantomir
import vantomir.join

# ---------------------------------------------------------------------------
# fixtures


@pytest.fixture(scope="module")
def vd():
    pytest.importorskip("dask")
    pytest.importorskip("distributed")
    import vantomir.dask

    return vantomir.dask


@pytest.fixture(scope="module")
def client(vd):
    import cloudpickle
    import dask
    from distributed import Client, LocalCluster

    # The helpers of this file (scorers, processors) reach the workers by
    # value: the workers cannot import the test module.
    cloudpickle.register_pickle_by_value(sys.modules[__name__])
    # One retry after a worker dies, so that a task that always kills its
    # worker fails quickly.
    with dask.config.set({"distributed.scheduler.allowed-failures": 1}):
        cluster = LocalCluster(
            n_workers=2,
            threads_per_worker=1,
            processes=True,
            dashboard_address=":0",
            silence_logs=logging.CRITICAL,
        )
        c = Client(cluster)
    c.wait_for_workers(2)
    yield c
    c.close()
    cluster.close()
    cloudpickle.unregister_pickle_by_value(sys.modules[__name__])


# Ties, a skipped None, non-ASCII text (skipped on the fast path), empty
# strings and bytes, so that positions and tie order matter.
WORDS = [
    "apple", "apples", "apply", None, "ape", "maple", "grape", "café", "pineapple",
    "app", "apple pie", "", "apple", "pie apple", b"apple", "banana", "apple",
    "grapes", "apricot", "peach", "apple tart", "papple", "a p p l e", "APPLE",
    "apple", "orange", "pear", "plum", "apple", "applesauce", "crab apple",
    "apple", "applet", "dapple", "grapple", "snapple", "apple", "pale", "leap",
]
QUERIES = ["apple", "grape", "pie apple", "xyz", ""]


def ranked(query, choices, scorer="ratio", processor=None, limit=5, score_cutoff=None):
    """The expected answer: all of the native call's accepted results,
    best first, equal scores by position, cut at ``limit``."""
    everything = _vantomir.extract(query, choices, scorer, None, processor=processor, limit=None,
                                   score_cutoff=score_cutoff)
    everything.sort(key=lambda hit: (-hit[1], hit[2]))
    return everything if limit is None else everything[:limit]


def bag_of(parts):
    import dask
    import dask.bag as db

    return db.from_delayed([dask.delayed(list)(p) for p in parts])


def cut(items, bounds):
    edges = [0, *sorted(bounds), len(items)]
    return [items[a:b] for a, b in zip(edges, edges[1:])]


# ---------------------------------------------------------------------------
# extract and extract_many


@pytest.mark.parametrize("npartitions", [1, 2, 3, 7, 60])
@pytest.mark.parametrize(
    "scorer, limit, score_cutoff",
    [
        ("ratio", 5, None),
        ("ratio", 1, None),
        ("wratio", 3, 50.0),
        ("token_set_ratio", None, None),
        ("partial_ratio", 12, 40.0),
        ("qratio", 0, None),
    ],
)
def test_extract_many_list_equals_native(vd, client, npartitions, scorer, limit, score_cutoff):
    got = vd.extract_many(QUERIES, WORDS, scorer=scorer, limit=limit, score_cutoff=score_cutoff,
                          npartitions=npartitions)
    assert got == [ranked(q, WORDS, scorer, limit=limit, score_cutoff=score_cutoff) for q in QUERIES]
    # The native call itself keeps the same order among equal scores, which
    # is what makes each partition's own best list mergeable.
    if limit:
        assert got == [_vantomir.extract(q, WORDS, scorer, None, limit=limit, score_cutoff=score_cutoff)
                       for q in QUERIES]


def lowered(text):
    return text.lower() if isinstance(text, str) else text


def first_letters_agree(a, b, **kwargs):
    return 100.0 if str(a)[:1] == str(b)[:1] else 10.0


@pytest.mark.parametrize("npartitions", [1, 4, 60])
@pytest.mark.parametrize(
    "scorer, processor",
    [
        ("ratio", lowered),  # generic path: every element scored, non-ASCII too
        (first_letters_agree, None),  # a caller's scorer: many equal scores
        (_vantomir.fuzz_wratio, None),  # the package's function travels as its name
    ],
)
def test_extract_generic_path_equals_native(vd, client, npartitions, scorer, processor):
    choices = [w for w in WORDS if w is not None]
    name, obj = (scorer, None) if isinstance(scorer, str) else ("", scorer)
    if scorer is _vantomir.fuzz_wratio:
        name, obj = "wratio", None
    for query in ("Apple", "grape"):
        expected = _vantomir.extract(query, choices, name, obj, processor=processor, limit=None)
        expected.sort(key=lambda hit: (-hit[1], hit[2]))
        got = vd.extract(query, choices, scorer=scorer, processor=processor, limit=7, npartitions=npartitions)
        assert got == expected[:7]


@settings(max_examples=15)
@given(
    choices=st.lists(st.sampled_from(["ab", "abc", "abd", "b", "", "ba", "cab", "abcd", "xy"]), max_size=30),
    data=st.data(),
    limit=st.one_of(st.none(), st.integers(0, 8)),
)
def test_extract_on_a_bag_does_not_depend_on_partitioning(vd, client, choices, data, limit):
    bounds = data.draw(st.lists(st.integers(0, len(choices)), max_size=5))
    got = vd.extract("abc", bag_of(cut(choices, bounds)), scorer="ratio", limit=limit)
    assert got == ranked("abc", choices, "ratio", limit=limit)


@pytest.mark.parametrize("chunks", [(39,), (10, 0, 29), (1,) * 39, (0, 39, 0), (20, 19)])
def test_extract_many_dask_array_equals_native(vd, client, chunks):
    import dask.array as da
    import numpy as np

    words = [w for w in WORDS if isinstance(w, str)]
    words = (words * 2)[:39]
    array = da.from_array(np.array(words, dtype=object), chunks=(chunks,))
    got = vd.extract_many(QUERIES, array, scorer="wratio", limit=4)
    assert got == [ranked(q, words, "wratio", limit=4) for q in QUERIES]


@pytest.mark.parametrize("npartitions", [1, 3, 100])
def test_extract_mapping_reports_keys(vd, client, npartitions):
    choices = {f"k{i}": w for i, w in enumerate(WORDS)}
    keys = list(choices)
    values = list(choices.values())
    got = vd.extract("apple", choices, scorer="ratio", limit=6, npartitions=npartitions)
    assert got == [(c, s, keys[i]) for c, s, i in ranked("apple", values, "ratio", limit=6)]


def test_extract_series_reports_labels(vd, client):
    pd = pytest.importorskip("pandas")
    words = [w for w in WORDS if isinstance(w, str)]
    labels = [f"row{i}" for i in range(len(words))]
    series = pd.Series(words, index=labels, dtype=object)
    expected = [(c, s, labels[i]) for c, s, i in ranked("apple", words, "ratio", limit=6)]
    assert vd.extract("apple", series, scorer="ratio", limit=6, npartitions=4) == expected
    dd = pytest.importorskip("dask.dataframe")
    assert vd.extract("apple", dd.from_pandas(series, npartitions=3), scorer="ratio", limit=6) == expected


def test_extract_without_queries_or_choices(vd, client):
    assert vd.extract_many([], WORDS, scorer="ratio") == []
    assert vd.extract("apple", [], scorer="ratio", npartitions=3) == []
    assert vd.extract("apple", bag_of([[], []]), scorer="ratio") == []


# ---------------------------------------------------------------------------
# cdist


def native_matrix(queries, choices, scorer, **kwargs):
    import numpy as np

    scores, n, m = _vantomir.cdist(queries, choices, scorer, None, **kwargs)
    return np.array(scores, dtype=np.float64).reshape(n, m)


CDIST_CHOICES = [w for w in WORDS if w is not None]


@pytest.mark.parametrize(
    "query_partitions, choice_partitions", [(None, None), (1, 1), (2, 5), (7, 40), (3, 2)]
)
@pytest.mark.parametrize("scorer, score_cutoff", [("ratio", None), ("token_sort_ratio", 60.0), ("qratio", None)])
def test_cdist_equals_native(vd, client, query_partitions, choice_partitions, scorer, score_cutoff):
    import numpy as np

    lazy = vd.cdist(QUERIES, CDIST_CHOICES, scorer=scorer, score_cutoff=score_cutoff,
                    query_partitions=query_partitions, choice_partitions=choice_partitions)
    assert lazy.shape == (len(QUERIES), len(CDIST_CHOICES))
    got = lazy.compute()
    assert got.dtype == np.float64
    assert np.array_equal(got, native_matrix(QUERIES, CDIST_CHOICES, scorer, score_cutoff=score_cutoff))


@pytest.mark.parametrize("qchunks, cchunks", [((5,), (36,)), ((0, 2, 3), (10, 0, 26)), ((1,) * 5, (18, 18))])
def test_cdist_over_dask_collections(vd, client, qchunks, cchunks):
    import dask.array as da
    import numpy as np

    choices = [w for w in CDIST_CHOICES if isinstance(w, str)][:36]
    queries = da.from_array(np.array(QUERIES, dtype=object), chunks=(qchunks,))
    choice_array = da.from_array(np.array(choices, dtype=object), chunks=(cchunks,))
    expected = native_matrix(QUERIES, choices, "wratio", processor=lowered)
    assert np.array_equal(vd.cdist(queries, choice_array, scorer="wratio", processor=lowered).compute(), expected)
    bag = bag_of(cut(choices, [0, 5, 5, 30]))
    assert np.array_equal(vd.cdist(QUERIES, bag, scorer=_vantomir.fuzz_wratio, processor=lowered).compute(),
                          expected)


@pytest.mark.parametrize("choice_partitions", [1, 6, 50])
def test_cdist_with_a_callers_scorer_equals_the_package(vd, client, choice_partitions):
    import numpy as np
    from vantomir import process

    expected = process.cdist(QUERIES, CDIST_CHOICES, scorer=first_letters_agree, dtype=np.float64)
    got = vd.cdist(QUERIES, CDIST_CHOICES, scorer=first_letters_agree, choice_partitions=choice_partitions)
    assert np.array_equal(got.compute(), expected)


def test_cdist_empty_sides(vd, client):
    assert vd.cdist([], CDIST_CHOICES).compute().shape == (0, len(CDIST_CHOICES))
    assert vd.cdist(QUERIES, [], choice_partitions=3).compute().shape == (len(QUERIES), 0)


# ---------------------------------------------------------------------------
# search_many

CORPUS = [
    "the quick brown fox", "a quick brown dog", "lazy dogs sleep", "the fox jumps over the lazy dog",
    "brown bread", "quick quick quick", "", "dog", "fox and dog", "the the the", "jumps", "over",
    "a quick brown dog",
]
SEARCHES = ["quick fox", "dog", "lazy brown dog", "zzz", "", "the", "jumps over"]
EMBEDDINGS = [[float((i * 7 + k) % 5) - 2.0, float(i % 3), 1.0 if k else 0.5] for i in range(len(CORPUS))
              for k in (i % 2,)]
QUERY_EMBEDDINGS = [[1.0, 0.0, -1.0], [0.0, 2.0, 1.0], [1.0, 1.0, 1.0], [-1.0, 0.5, 0.0],
                    [0.0, 0.0, 1.0], [2.0, -1.0, 0.0], [0.5, 0.5, 0.5]]


@pytest.mark.parametrize("npartitions", [None, 1, 3, 50])
@pytest.mark.parametrize(
    "make, method, options",
    [
        (lambda: _vantomir.BM25Index(CORPUS), None, {}),
        (lambda: _vantomir.BM25Index(CORPUS, k1=1.2, b=0.5, normalize=True), "get_top_n_phrase",
         {"proximity_window": 2}),
        (lambda: _vantomir.BM25Index(CORPUS), "get_top_n_rrf", {"rrf_k": 10}),
        (lambda: _vantomir.HybridSearchIndex(CORPUS, algorithm="bm25l"), None, {"rrf_k": 5}),
    ],
)
def test_search_many_equals_native(vd, client, npartitions, make, method, options):
    index = make()
    call = getattr(index, method or ("search" if isinstance(index, _vantomir.HybridSearchIndex) else "get_top_n"))
    expected = [call(q, n=3, **options) for q in SEARCHES]
    got = vd.search_many(index, SEARCHES, n=3, method=method, npartitions=npartitions, **options)
    assert got == expected


@pytest.mark.parametrize("npartitions", [2, 50])
def test_search_many_hybrid_with_embeddings(vd, client, npartitions):
    index = _vantomir.HybridSearchIndex(CORPUS, embeddings=EMBEDDINGS)
    expected = [index.search(q, query_embedding=v, n=4) for q, v in zip(SEARCHES, QUERY_EMBEDDINGS)]
    got = vd.search_many(index, SEARCHES, n=4, query_embeddings=QUERY_EMBEDDINGS, npartitions=npartitions)
    assert got == expected


GENRES = ["jazz", "rock", "jazz", "pop", "rock", "jazz", "pop", "jazz", "rock", "jazz", "pop", "rock", "jazz"]
METADATA = [json.dumps({"genre": g, "year": 1990 + (i * 7) % 11}) for i, g in enumerate(GENRES)]


@pytest.mark.parametrize("npartitions", [1, 4])
@pytest.mark.parametrize(
    "options",
    [
        {"filter_json": json.dumps({"type": "comparison", "attribute": "genre", "op": "=", "value": "jazz"})},
        {"sort_keys": [("year", True)]},
    ],
)
def test_search_many_hybrid_metadata_reaches_the_workers(vd, client, npartitions, options):
    index = _vantomir.HybridSearchIndex(CORPUS)
    index.set_metadata_json(METADATA)
    expected = [index.search_filtered_sorted(q, n=4, **options) for q in SEARCHES]
    got = vd.search_many(index, SEARCHES, n=4, method="search_filtered_sorted", metadata_json=METADATA,
                         npartitions=npartitions, **options)
    assert got == expected
    # The index's own pickle carries its metadata to the workers.
    assert vd.search_many(index, SEARCHES, n=4, method="search_filtered_sorted",
                          npartitions=npartitions, **options) == expected


def test_search_many_index_already_on_the_cluster(vd, client):
    index = _vantomir.BM25Index(CORPUS)
    future = client.scatter(index, broadcast=True)
    assert vd.search_many(future, SEARCHES, n=2) == [index.get_top_n(q, n=2) for q in SEARCHES]
    assert vd.search_many(index, [], n=2) == []


# ---------------------------------------------------------------------------
# join

JOIN_ARRAYS = [
    ("left", {"texts": ["apple pie", "banana", None, "!!!", "cherry tart", "apple", "grape juice"],
              "sparse": [{1: 0.5, 2: 1.0}, None, {3: 2.0}, {}, {1: 1.0}, None, {2: 0.25, 9: 1.0}],
              "dense": [[1.0, 0.0], [0.0, 1.0], None, [0.5, 0.5], [1.0, 1.0], [], [0.2, -0.4]]}),
    ("right", {"texts": ["apple tart", "banana split", "cherry pie", None, "grapes", "apple"],
               "dense": [[0.9, 0.1], None, [0.0, 1.0], [1.0, 1.0], [0.3], [1.0, 0.0]]}),
    ("sparse only", {"sparse": [{1: 1.0}, {2: 1.0, 3: 1.0}, None, {9: 0.5}]}),
    ("more", {"texts": ["another array", "banana"]}),
]


def native_join(arrays, settings, pair=None, **kwargs):
    joiner = vantomir.join.MultiJoiner(**settings)
    for name, fields in arrays:
        joiner.add_array(name, **fields)
    if pair is None:
        return joiner.join(**kwargs)
    return joiner.join_pair(*pair, **kwargs)


@pytest.mark.parametrize("npartitions", [None, 1, 2, 5, 50])
@pytest.mark.parametrize(
    "settings, n, score_cutoff",
    [
        ({}, 2, None),
        ({"sparse_weight": 0.0, "rrf_k": 10}, 3, None),
        ({"dense_weight": 2.0, "bm25_variant": "BM25T", "bm25_candidates": 2}, 4, 0.01),
        ({"text_weight": 0.0, "sparse_weight": 0.0, "dense_weight": 0.0}, 2, None),
        ({"scorer": None}, 2, None),
        ({"scorer": None, "sparse_weight": 0.0, "rrf_k": 10}, 3, None),
        ({"scorer": None, "dense_weight": 2.0, "bm25_variant": "BM25T", "bm25_candidates": 2}, 4, 0.01),
        ({"scorer": "token_set_ratio", "word_weight": 0.0}, 2, 60.0),
    ],
)
def test_join_equals_native(vd, client, npartitions, settings, n, score_cutoff):
    got = vd.join(JOIN_ARRAYS, n=n, score_cutoff=score_cutoff, npartitions=npartitions, **settings)
    assert got == native_join(JOIN_ARRAYS, settings, n=n, score_cutoff=score_cutoff)


@pytest.mark.parametrize("pair", [("left", "right"), ("right", "left"), ("left", "left"), ("sparse only", "left")])
@pytest.mark.parametrize("npartitions", [1, 3, 50])
def test_join_pair_equals_native(vd, client, pair, npartitions):
    src, tgt = pair
    got = vd.join(JOIN_ARRAYS, src=src, tgt=tgt, n=3, npartitions=npartitions)
    assert got == native_join(JOIN_ARRAYS, {}, pair, n=3)
    mapping = dict(JOIN_ARRAYS[:3])
    assert vd.join(mapping, src=src, tgt=tgt, n=3, npartitions=npartitions) == native_join(
        list(mapping.items()), {}, pair, n=3)


def test_join_takes_missing_texts_as_none(vd, client):
    # A pandas column's missing values (NaN here) are elements without text.
    with_nan = {"a": {"texts": ["apple pie", float("nan")]}, "b": {"texts": [float("nan"), "apple pie"]}}
    with_none = {"a": {"texts": ["apple pie", None]}, "b": {"texts": [None, "apple pie"]}}
    assert vd.join(with_nan, src="a", tgt="b", npartitions=2) == vd.join(with_none, src="a", tgt="b")


def test_join_of_fewer_than_two_arrays(vd, client):
    assert vd.join({}) == []
    assert vd.join({"only": {"texts": ["a", "b"]}}, n=2) == []


# ---------------------------------------------------------------------------
# bad arguments: refused on the client, before anything is sent


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda vd: vd.extract("a", WORDS, npartitions=0), ValueError, "npartitions"),
        (lambda vd: vd.extract("a", WORDS, limit=-1), ValueError, "limit"),
        (lambda vd: vd.extract("a", "abc"), TypeError, "not a single str"),
        (lambda vd: vd.extract_many("abc", WORDS), TypeError, "not a single str"),
        (lambda vd: vd.extract("a", WORDS, scorer=3), TypeError, "scorer"),
        (lambda vd: vd.extract("a", bag_of([["a"]]), npartitions=2), ValueError, "npartitions"),
        (lambda vd: vd.cdist(["a"], ["b"], scorer=3), TypeError, "scorer"),
        (lambda vd: vd.cdist(["a"], ["b"], scorer="nope"), ValueError, "unknown scorer 'nope'"),
        (lambda vd: vd.extract("a", ["b"], scorer=None), TypeError, "scorer must be"),
        (lambda vd: vd.search_many(_vantomir.BM25L(CORPUS), ["a"]), TypeError, "does not pickle"),
        (lambda vd: vd.search_many(_vantomir.BM25Index(CORPUS), ["a"], method="nope"), AttributeError, "nope"),
        (lambda vd: vd.search_many(_vantomir.HybridSearchIndex(CORPUS, embeddings=EMBEDDINGS), ["a", "b"],
                                   query_embeddings=[[1.0, 0.0, 0.0]]), ValueError, "query_embeddings length"),
        (lambda vd: vd.join(JOIN_ARRAYS, src="left"), TypeError, "src and tgt"),
        (lambda vd: vd.join(JOIN_ARRAYS, src="left", tgt="missing"), KeyError, "unknown array 'missing'"),
        (lambda vd: vd.join({"a": {"texts": ["x"], "sparse": [{}, {}]}}), ValueError, "sparse length mismatch"),
        (lambda vd: vd.join({"a": {"words": ["x"]}}), ValueError, "unknown fields"),
        (lambda vd: vd.join({"a": {"texts": "xyz"}}), TypeError, "not a single str"),
        (lambda vd: vd.join({"a": {"texts": ["x"]}}, rrf_k=-1), OverflowError, "."),
        (lambda vd: vd.join([("a", {"texts": ["x"]}), ("a", {"texts": ["y"]})]), ValueError,
         "already registered"),
        (lambda vd: vd.join({"a": {"dense": [[math.nan]]}}), ValueError, "dense: element 0"),
        (lambda vd: vd.join({"a": {"texts": ["x"]}}, scorer="nope"), ValueError, "unknown scorer"),
    ],
)
def test_bad_arguments(vd, call, error, message):
    with pytest.raises(error, match=message):
        call(vd)


def test_import_without_dask_names_the_extra():
    # Dask made unimportable: the package still imports, the module says
    # which extra to install.
    code = (
        "import sys\n"
        "sys.modules['dask'] = None\n"
        "sys.modules['distributed'] = None\n"
        "import vantomir\n"
        "assert vantomir.extract\n"
        "try:\n"
        "    import vantomir.dask\n"
        "except ImportError as error:\n"
        "    print(error)\n"
        "else:\n"
        "    raise SystemExit('imported')\n"
    )
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert "pip install 'dask[distributed]' numpy" in done.stdout


# ---------------------------------------------------------------------------
# a worker that dies mid-task (last: the cluster is short of workers while
# the killed ones restart)


def kill_own_worker_once(marker):
    def processor(text):
        if not os.path.exists(marker):
            open(marker, "w").close()
            os.kill(os.getpid(), signal.SIGKILL)
        return text

    return processor


def kill_own_worker_always(text):
    os.kill(os.getpid(), signal.SIGKILL)


def test_worker_killed_mid_task_is_retried(vd, client, tmp_path):
    processor = kill_own_worker_once(str(tmp_path / "killed"))
    got = vd.extract_many(QUERIES, WORDS[:-1] + ["apple"], scorer="ratio", processor=processor, limit=None,
                          npartitions=4)
    assert os.path.exists(tmp_path / "killed")
    choices = WORDS[:-1] + ["apple"]
    # The native generic road scores the None choice; the package skips it.
    assert got == [[hit for hit in ranked(q, choices, "ratio", processor=lambda t: t, limit=None)
                    if hit[0] is not None] for q in QUERIES]


def test_worker_that_keeps_dying_fails_with_a_clear_error(vd, client):
    from distributed import KilledWorker

    with pytest.raises(KilledWorker):
        vd.extract("apple", WORDS, scorer="ratio", processor=kill_own_worker_always, npartitions=2)


def threads_scorer(a, b, **kwargs):
    import vantomir

    return float(vantomir.get_num_threads())


def test_tasks_run_with_the_worker_threads(vd, client):
    # The cluster's workers have one thread each; a task may use no more.
    block = vd.cdist(["a", "b"], ["c"], scorer=threads_scorer, client=client).compute()
    assert block.tolist() == [[1.0], [1.0]]
    hits = vd.extract_many(["a"], ["b", "c"], scorer=threads_scorer, limit=1, client=client)
    assert [score for _, score, _ in hits[0]] == [1.0]
