"""Batch matching, search and joins spread over a Dask cluster.

Every function here splits the work into pieces that the native functions of
``_vantomir`` compute on the workers, and puts the pieces back together so
that the answer is the one a single-process call gives on the same inputs:

* ``extract`` / ``extract_many`` -- each partition of the choices yields its
  own best ``limit`` results; the partial lists are merged into the global
  best ``limit``, equal scores ordered by the earlier global position, so the
  answer does not depend on how the choices are partitioned.  The third
  element of a result is the global position of the choice (the key for a
  mapping, the index label for a Series).
* ``cdist`` -- a lazy Dask array whose blocks are native score matrices.
* ``search_many`` -- many queries against a BM25 or hybrid index that is
  shipped once to every worker; the queries are spread over the workers.
* ``join`` -- a ``vantomir.join.MultiJoiner`` join (accurate by default)
  whose source elements are spread over the workers; each worker rebuilds the target side from its arrays (a joiner
  does not pickle) and the rows come back in source order.

A function runs on the client given as ``client``; without one, on Dask's
current scheduler (a ``distributed.Client`` that is open becomes it).  The
same code therefore runs on a laptop's ``LocalCluster`` and on a cluster
reached through its scheduler address.  Needs Dask's distributed scheduler
and numpy (``bash scripts/install.sh --test`` in the checkout, or
``pip install 'dask[distributed]' numpy``).
"""

from __future__ import annotations

import functools
import heapq
import math
import os
import uuid
from collections.abc import Mapping, Sequence

try:
    import dask
    import dask.bag
    import distributed
except ImportError:  # pragma: no cover - exercised in a subprocess
    # Raised inside the handler, so the original failure stays attached as
    # the context (no name is bound that would linger in the module).
    raise ImportError(
        "vantomir.dask needs Dask with its distributed scheduler; "
        "install it with: pip install 'dask[distributed]' numpy "
        "(or bash scripts/install.sh --test in the vantomir checkout)"
    )

import _vantomir
from vantomir import join as _join
from vantomir._missing import missing_as_none

__all__ = ["extract", "extract_many", "cdist", "search_many", "join"]



def _scorer_of(scorer):
    """``scorer`` checked as ``vantomir.process`` checks it: (the function
    the workers call, whether smaller scores are better). The package's
    scorers pickle by name, so the workers take the native road too."""
    from vantomir import process

    resolved = process._resolve(scorer)
    return resolved.function, resolved.ascending


# --------------------------------------------------------------------------
# running graphs


def _client(client):
    if client is not None:
        return client
    try:
        return distributed.default_client()
    except ValueError:
        return None


def _compute(value, client):
    if client is not None:
        return client.gather(client.compute(value))
    return dask.compute(value)[0]


def _default_partitions(client) -> int:
    if client is not None:
        threads = sum(client.nthreads().values())
        if threads:
            return 2 * threads
    return 2 * (os.cpu_count() or 1)


def _split(items: list, npartitions: int) -> list[list]:
    """``items`` cut into ``npartitions`` contiguous slices of near-equal
    length (empty slices when there are fewer items than slices)."""
    if npartitions < 1:
        raise ValueError(f"npartitions must be at least 1, not {npartitions}")
    count = len(items)
    bounds = [count * i // npartitions for i in range(npartitions + 1)]
    return [items[bounds[i] : bounds[i + 1]] for i in range(npartitions)]


def _put(value):
    """``value`` as one graph input: a worker fetches it once for all of its
    tasks that need it, instead of every task carrying its own copy.  It is
    kept in the graph rather than scattered, so that the scheduler can
    send it again to the worker that takes over when the one holding it
    dies.  Named at random: hashing large inputs for a name costs time."""
    return dask.delayed(value, name=f"vantomir-input-{uuid.uuid4().hex}", traverse=False)


def _check_npartitions(npartitions):
    if npartitions is not None and (
        isinstance(npartitions, bool) or not isinstance(npartitions, int) or npartitions < 1
    ):
        raise ValueError(f"npartitions must be a positive integer, not {npartitions!r}")


# --------------------------------------------------------------------------
# choices: what a partition holds and how its positions become global keys


def _is_dask_collection(value) -> bool:
    return dask.is_dask_collection(value)


def _series_part(part):
    # A pandas Series partition: its values are scored, its labels reported.
    return part.tolist(), part.index.tolist()


def _choice_parts(choices, npartitions, client):
    """(partitions, labelled): the partitions are lists of choices (plain or
    delayed); when ``labelled``, each is a (values, labels) pair whose labels
    are reported in place of global positions."""
    if _is_dask_collection(choices):
        if npartitions is not None:
            raise ValueError("npartitions applies to plain collections; "
                             "repartition a Dask collection instead")
        module = type(choices).__module__
        if isinstance(choices, dask.bag.Bag):
            return [dask.delayed(list)(part) for part in choices.to_delayed()], False
        if module.startswith("dask.array"):
            if choices.ndim != 1:
                raise ValueError(f"choices must be a one-dimensional array, not {choices.ndim}-dimensional")
            return [dask.delayed(_array_part)(part) for part in choices.to_delayed().ravel()], False
        if module.startswith("dask.dataframe") and hasattr(choices, "to_delayed"):
            if getattr(choices, "ndim", 1) != 1:
                raise ValueError("choices must be a Series, not a DataFrame")
            return [dask.delayed(_series_part)(part) for part in choices.to_delayed()], True
        raise TypeError(f"unsupported Dask collection for choices: {type(choices).__name__}")
    if isinstance(choices, (str, bytes)):
        raise TypeError("choices must be a collection of choices, not a single str or bytes")
    n = npartitions or _default_partitions(client)
    if isinstance(choices, Mapping):
        labels = list(choices.keys())
        values = [choices[key] for key in labels]
    elif type(choices).__module__.startswith("pandas") and getattr(choices, "ndim", 0) == 1:
        values, labels = _series_part(choices)
    else:
        return [_put(part) for part in _split(list(choices), n)], False
    return [_put(pair) for pair in zip(_split(values, n), _split(labels, n))], True


def _array_part(block):
    return block.tolist()


# --------------------------------------------------------------------------
# extract


def _worker_threads() -> int:
    """The thread count of the Dask worker running this task, or -1 (every
    core) outside one."""
    try:
        from distributed import get_worker

        worker = get_worker()
    except (ImportError, ValueError):
        return -1
    # Recent releases keep the count on the worker's state.
    state = getattr(worker, "state", worker)
    count = getattr(state, "nthreads", None) or getattr(worker, "nthreads", None)
    return int(count) if count else -1


def _on_worker_threads(part):
    """``part`` run with its parallel sections limited to the worker's
    threads, so that a worker started with ``--nthreads n`` uses n cores."""

    @functools.wraps(part)
    def run(*args, **kwargs):
        from vantomir._threads import with_workers

        return with_workers(_worker_threads(), part, *args, **kwargs)

    return run


def _extract_part(queries, part, labelled, scorer, processor, limit, score_cutoff):
    """One partition's best ``limit`` for every query: (its length, one list
    per query of (score, local position, choice, label or None))."""
    from vantomir import process

    values, labels = part if labelled else (part, None)
    if not isinstance(values, list):
        values = list(values)
    found = []
    for query in queries:
        hits = process.extract(query, values, scorer=scorer, processor=processor, limit=limit,
                               score_cutoff=score_cutoff, workers=_worker_threads())
        found.append([(score, index, choice, None if labels is None else labels[index])
                      for choice, score, index in hits])
    return len(values), found


def _best_first(hits, ascending=False):
    # The better score first (the higher, or the lower for a distance), then
    # the earlier global position; NaN (only a caller's scorer makes one)
    # after every number.
    score, where = hits[0], hits[1]
    if score != score:
        return (1, 0.0, where)
    return (0, score if ascending else -score, where)


def _merge(parts, limit, nqueries, labelled, ascending=False):
    offsets = [0]
    for length, _found in parts:
        offsets.append(offsets[-1] + length)
    merged = []
    for q in range(nqueries):
        candidates = [
            (score, (p, local), choice, label)
            for p, (_length, found) in enumerate(parts)
            for score, local, choice, label in found[q]
        ]
        key = lambda hit: _best_first((hit[0], hit[1]), ascending)  # noqa: E731
        if limit is None:
            candidates.sort(key=key)
        else:
            candidates = heapq.nsmallest(limit, candidates, key=key)
        merged.append([
            (choice, score, label if labelled else offsets[p] + local)
            for score, (p, local), choice, label in candidates
        ])
    return merged


def _check_limit(limit):
    if limit is not None and (isinstance(limit, bool) or not isinstance(limit, int) or limit < 0):
        raise ValueError(f"limit must be a non-negative integer or None, not {limit!r}")


def extract_many(queries, choices, *, scorer="WRatio", processor=None, limit=5, score_cutoff=None,
                 npartitions=None, client=None):
    """Best ``limit`` choices for each query, computed over the partitions of
    ``choices``.

    ``choices``: a Dask bag, a one-dimensional Dask array, a Dask Series, or
    a plain list / tuple / mapping / pandas Series that is cut into
    ``npartitions`` slices (default: twice the cluster's threads).
    ``scorer`` is a scorer name ("WRatio", "ratio", "Levenshtein.distance",
    ...), one of the package's scorer functions or any callable (the
    callable, and a ``processor``, must pickle to reach the workers).

    Returns one list per query of (choice, score, key) tuples, best first
    (smallest first for a distance); equal scores come in the order of the
    choices' global positions.  The key is the global position of the
    choice, or its key in a mapping, or its label in a Series.  Scores,
    missing values and errors are those of ``vantomir.process.extract`` on
    the whole collection.
    """
    _check_limit(limit)
    _check_npartitions(npartitions)
    if isinstance(queries, (str, bytes)):
        raise TypeError("queries must be a collection of queries, not a single str or bytes")
    queries = list(queries)
    scorer, ascending = _scorer_of(scorer)
    client = _client(client)
    parts, labelled = _choice_parts(choices, npartitions, client)
    if limit == 0 or not queries:
        return [[] for _ in queries]
    shared_queries = _put(queries)
    tasks = [
        dask.delayed(_extract_part, pure=True)(
            shared_queries, part, labelled, scorer, processor, limit, score_cutoff
        )
        for part in parts
    ]
    merged = dask.delayed(_merge, pure=True)(tasks, limit, len(queries), labelled, ascending)
    return _compute(merged, client)


def extract(query, choices, *, scorer="WRatio", processor=None, limit=5, score_cutoff=None,
            npartitions=None, client=None):
    """Best ``limit`` choices for one query; see ``extract_many``."""
    return extract_many([query], choices, scorer=scorer, processor=processor, limit=limit,
                        score_cutoff=score_cutoff, npartitions=npartitions, client=client)[0]


# --------------------------------------------------------------------------
# cdist


def _cdist_block(queries, choices, scorer, processor, score_cutoff):
    import numpy

    from vantomir import process

    return process.cdist(queries, choices, scorer=scorer, processor=processor,
                         score_cutoff=score_cutoff, dtype=numpy.float64,
                         workers=_worker_threads())


def _blocks_of(values, npartitions, client, what):
    """(delayed blocks, their lengths) of a list, a Dask bag or a Dask array."""
    if _is_dask_collection(values):
        if npartitions is not None:
            raise ValueError("npartitions applies to plain collections; "
                             "rechunk or repartition a Dask collection instead")
        if isinstance(values, dask.bag.Bag):
            blocks = [dask.delayed(list)(part) for part in values.to_delayed()]
            lengths = list(_compute([dask.delayed(len)(b) for b in blocks], client))
            return blocks, lengths
        if type(values).__module__.startswith("dask.array"):
            if values.ndim != 1:
                raise ValueError(f"{what} must be one-dimensional, not {values.ndim}-dimensional")
            if any(math.isnan(c) for c in values.chunks[0]):
                values = values.compute_chunk_sizes()
            blocks = [dask.delayed(_array_part)(b) for b in values.to_delayed().ravel()]
            return blocks, list(values.chunks[0])
        raise TypeError(f"unsupported Dask collection for {what}: {type(values).__name__}")
    if isinstance(values, (str, bytes)):
        raise TypeError(f"{what} must be a collection, not a single str or bytes")
    items = list(values)
    slices = _split(items, npartitions or _default_partitions(client))
    return slices, [len(s) for s in slices]


def cdist(queries, choices, *, scorer="WRatio", processor=None, score_cutoff=None,
          query_partitions=None, choice_partitions=None, client=None):
    """The full score matrix of ``queries`` × ``choices`` as a lazy Dask
    array of float64, shape (len(queries), len(choices)).

    Its blocks are ``vantomir.process.cdist`` matrices of one slice of the
    queries against one slice of the choices: the slices of a Dask array or
    bag are its own chunks; a plain list is cut into ``query_partitions`` /
    ``choice_partitions`` slices (default: twice the cluster's threads for
    the choices, one slice for the queries).  ``scorer`` is a scorer name,
    one of the package's scorer functions or any other callable, as for
    ``vantomir.process.cdist``.  Call ``.compute()`` on the result.
    """
    import dask.array as da
    import numpy

    scorer, _ascending = _scorer_of(scorer)
    _check_npartitions(query_partitions)
    _check_npartitions(choice_partitions)
    client = _client(client)
    if query_partitions is None and not _is_dask_collection(queries):
        query_partitions = 1
    qblocks, qlens = _blocks_of(queries, query_partitions, client, "queries")
    cblocks, clens = _blocks_of(choices, choice_partitions, client, "choices")
    # Each slice is sent once, not once per block of the matrix it is in.
    qblocks = [b if _is_dask_collection(b) else _put(b) for b in qblocks]
    cblocks = [b if _is_dask_collection(b) else _put(b) for b in cblocks]
    rows = []
    for qb, ql in zip(qblocks, qlens):
        row = []
        for cb, cl in zip(cblocks, clens):
            block = dask.delayed(_cdist_block, pure=True)(qb, cb, scorer, processor, score_cutoff)
            row.append(da.from_delayed(block, shape=(ql, cl), dtype=numpy.float64))
        rows.append(row)
    if not rows:
        return da.zeros((0, sum(clens)), dtype=numpy.float64)
    if not rows[0]:
        return da.zeros((sum(qlens), 0), dtype=numpy.float64)
    return da.block(rows)


# --------------------------------------------------------------------------
# search_many

# Index classes that pickle, and so can be shipped to workers.
_SHIPPABLE = (_vantomir.BM25Index, _vantomir.HybridSearchIndex)


class _IndexWithMetadata:
    """A hybrid index with metadata records to set on every worker's copy
    (in place of the ones its own pickle carries)."""

    def __init__(self, index, metadata_json):
        self.index = index
        self.metadata_json = metadata_json

    def __getstate__(self):
        return self.index, self.metadata_json

    def __setstate__(self, state):
        self.index, self.metadata_json = state
        self.index.set_metadata_json(self.metadata_json)


@_on_worker_threads
def _search_part(index, queries, embeddings, method, n, options):
    if isinstance(index, _IndexWithMetadata):
        index = index.index
    if method is None:
        method = "search" if isinstance(index, _vantomir.HybridSearchIndex) else "get_top_n"
    call = getattr(index, method)
    if embeddings is None:
        return [call(query, n=n, **options) for query in queries]
    return [call(query, n=n, query_embedding=vector, **options)
            for query, vector in zip(queries, embeddings)]


def search_many(index, queries, *, n=5, method=None, query_embeddings=None, metadata_json=None,
                npartitions=None, client=None, **options):
    """Results of many queries against one index, spread over the workers.

    ``index`` is a ``BM25Index`` or a ``HybridSearchIndex`` (the classes that
    pickle), or a Dask future / delayed value of one that is already on the
    cluster.  It is shipped once to each worker; ``queries`` are cut into
    ``npartitions`` slices (default: twice the cluster's threads).

    Each query is answered by the index method ``method`` (default:
    ``search`` for a hybrid index, ``get_top_n`` for BM25) with ``n`` and
    ``options`` as keyword arguments; ``query_embeddings``, aligned with
    ``queries``, are passed as ``query_embedding`` (hybrid index).  Returns
    one result list per query, in query order.

    A hybrid index's metadata travels with it (its pickle carries the
    records), so filters and sort keys work on the workers as on the client.
    ``metadata_json``, a list of JSON records aligned with the corpus, is set
    on every worker's copy in place of the index's own.
    """
    _check_npartitions(npartitions)
    if isinstance(queries, (str, bytes)):
        raise TypeError("queries must be a collection of queries, not a single str")
    queries = list(queries)
    if query_embeddings is not None:
        query_embeddings = [list(v) for v in query_embeddings]
        if len(query_embeddings) != len(queries):
            raise ValueError(
                f"query_embeddings length ({len(query_embeddings)}) must match queries length ({len(queries)})"
            )
    client = _client(client)
    on_cluster = _is_dask_collection(index) or isinstance(index, distributed.Future)
    if not on_cluster:
        if not isinstance(index, _SHIPPABLE):
            raise TypeError(
                f"{type(index).__name__} cannot be shipped to the workers (it does not pickle); "
                "use a BM25Index, or a HybridSearchIndex with the algorithm wanted"
            )
        method_name = method or ("search" if isinstance(index, _vantomir.HybridSearchIndex) else "get_top_n")
        if not callable(getattr(index, method_name, None)):
            raise AttributeError(f"{type(index).__name__} has no method {method_name!r}")
        if metadata_json is not None:
            if not isinstance(index, _vantomir.HybridSearchIndex):
                raise TypeError("metadata_json applies to a HybridSearchIndex only")
            if isinstance(metadata_json, str):
                raise TypeError("metadata_json must be a list of JSON strings, not a single str")
            metadata_json = list(metadata_json)
            if len(metadata_json) != index.num_docs:
                raise ValueError(
                    f"metadata length ({len(metadata_json)}) must match corpus length ({index.num_docs})"
                )
            index = _IndexWithMetadata(index, metadata_json)
        index = _put(index)
    if not queries:
        return []
    parts = npartitions or _default_partitions(client)
    slices = _split(list(range(len(queries))), min(parts, len(queries)))
    tasks = [
        dask.delayed(_search_part, pure=True)(
            index,
            [queries[i] for i in s],
            None if query_embeddings is None else [query_embeddings[i] for i in s],
            method,
            n,
            options,
        )
        for s in slices
    ]
    gathered = _compute(tasks, client)
    return [result for part in gathered for result in part]


# --------------------------------------------------------------------------
# join

_ARRAY_FIELDS = ("texts", "sparse", "dense")


def _array_items(arrays):
    """The arrays as (name, {texts, sparse, dense}) in registration order."""
    items = list(arrays.items()) if isinstance(arrays, Mapping) else list(arrays)
    normalised = []
    for item in items:
        try:
            name, data = item
        except (TypeError, ValueError):
            raise TypeError("each array must be a (name, {'texts': ..., 'sparse': ..., 'dense': ...}) pair") from None
        if not isinstance(name, str):
            raise TypeError(f"array names must be str, not {type(name).__name__}")
        if not isinstance(data, Mapping):
            raise TypeError(f"array {name!r}: expected a mapping of texts / sparse / dense")
        unknown = set(data) - set(_ARRAY_FIELDS)
        if unknown:
            raise ValueError(f"array {name!r}: unknown fields {sorted(unknown)}; expected texts, sparse, dense")
        fields = {}
        for field in _ARRAY_FIELDS:
            value = data.get(field)
            if value is not None:
                if isinstance(value, (str, bytes)):
                    raise TypeError(f"array {name!r}: {field} must be a list, not a single str")
                value = missing_as_none(value) if field == "texts" else list(value)
            fields[field] = value
        normalised.append((name, fields))
    return normalised


def _array_length(fields) -> int:
    for field in _ARRAY_FIELDS:
        if fields[field] is not None:
            return len(fields[field])
    return 0


@_on_worker_threads
def _join_part(target, src_fields, src_name, tgt_name, offset, settings, n, score_cutoff):
    joiner = _vantomir.MultiJoiner(**settings)
    # Internal names, so that a pair of one array with itself, or arrays that
    # share a name, still find the right sides; the real names are put back.
    joiner.add_array("target", **target)
    joiner.add_array("source", **src_fields)
    rows = joiner.join_pair("source", "target", n=n, score_cutoff=score_cutoff)
    for row in rows:
        row["src_array"] = src_name
        row["src_idx"] += offset
        row["tgt_array"] = tgt_name
    return rows


def join(arrays, *, src=None, tgt=None, n=1, score_cutoff=None, npartitions=None, client=None,
         **settings):
    """A ``MultiJoiner`` join with the source elements spread over the workers.

    ``arrays``: a mapping name → {"texts": ..., "sparse": ..., "dense": ...}
    (any of the three; the arguments of ``MultiJoiner.add_array``), or a list
    of (name, mapping) pairs, in registration order; names must be distinct.
    ``settings`` are the constructor's keyword arguments of
    ``vantomir.join.MultiJoiner``, with its accurate defaults (a ``WRatio``
    scored join); ``scorer=None`` gives the rank-fusion join.

    Without ``src`` and ``tgt``, every ordered pair of distinct arrays is
    joined as by ``MultiJoiner.join``; with both, the one pair as by
    ``join_pair``.  Each source array is cut
    into ``npartitions`` slices (default: twice the cluster's threads); a
    worker rebuilds the target array itself, since a joiner does not pickle.
    The rows come back in source order and equal those of the single-process
    join.
    """
    _check_npartitions(npartitions)
    if (src is None) != (tgt is None):
        raise TypeError("give both src and tgt, or neither")
    items = _array_items(arrays)
    # Refuse bad settings and arrays here, with the joiner's own messages,
    # rather than on a worker.
    settings = _join.settings_with_defaults(settings)
    _join._check_cutoff(score_cutoff)
    check = _vantomir.MultiJoiner(**settings)
    names_seen = set()
    for name, fields in items:
        _join.check_array(name, fields.get("sparse"), fields.get("dense"), names_seen)
        check.add_array(name, **fields)
        names_seen.add(name)
    if src is not None:
        names = [name for name, _ in items]
        for wanted in (src, tgt):
            if wanted not in names:
                raise KeyError(f"unknown array '{wanted}'")
        pairs = [(names.index(src), names.index(tgt))]
    else:
        pairs = [(i, j) for i in range(len(items)) for j in range(len(items)) if i != j]
    if not pairs:
        return []
    client = _client(client)
    parts = npartitions or _default_partitions(client)
    shipped = {}

    def shipped_target(j):
        if j not in shipped:
            shipped[j] = _put(items[j][1])
        return shipped[j]

    tasks = []
    for i, j in pairs:
        src_name, src_fields = items[i]
        length = _array_length(src_fields)
        bounds = [length * k // parts for k in range(parts + 1)]
        for k in range(parts):
            lo, hi = bounds[k], bounds[k + 1]
            if lo == hi:
                continue
            chunk = {f: (None if v is None else v[lo:hi]) for f, v in src_fields.items()}
            tasks.append(dask.delayed(_join_part, pure=True)(
                shipped_target(j), chunk, src_name, items[j][0], lo, settings, n, score_cutoff
            ))
    gathered = _compute(tasks, client)
    return [row for part in gathered for row in part]
