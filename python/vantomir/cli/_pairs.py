"""Dedupe as a join: every pair of distinct texts that can score at least
the cutoff (or lie within the edit threshold) is found at once (numpy),
scored by the package's batch scorer on all cores, and the plain loop's
decisions are then read off those pairs.

Only pairs scoring at least the cutoff decide anything in the loop (a
record duplicates the best kept record among those), so the loop's result
follows from the set of such pairs among all records, kept or not. The
candidate rules are bounds, so that set is complete:

- Pieces (the pigeonhole filter of PassJoin, as in ``_clusters``): a text
  of length ``m`` is cut into ``d(m) + 1`` pieces; a partner within the
  pair's edit budget holds one of them verbatim within a known window of
  places. Pieces and the partner's substrings at those places are hashed
  (polynomial hashes of code points, 64 bits) and joined by sorting; a
  hash collision only adds a candidate, which scoring then rejects.
- A character filter on every match: see ``signatures``.
- Shared words (token-set scorers): see ``word_pairs``; substrings
  (WRatio): see ``substring_pairs``.

Texts too short to cut are candidates for every text whose length fits.
When the candidates would exceed a budget (low cutoffs make the bounds
weak), the join gives up and the caller falls back to the loop.
"""

from __future__ import annotations

import math
from collections import Counter
from typing import Any, Callable, Sequence

try:
    import numpy as np
except ImportError:  # pragma: no cover - numpy is optional; the caller falls back
    np = None  # type: ignore[assignment]

_BASE = 0x100000001B3
_MASK = (1 << 64) - 1
_K1, _K2, _K3 = 0x9E3779B97F4A7C15, 0xC2B2AE3D27D4EB4F, 0x165667B19E3779F9
# Candidate pairs beyond which the join is not worth it (memory too).
BUDGET = 60_000_000


class OverBudget(Exception):
    pass


def _popcount(x):
    if hasattr(np, "bitwise_count"):
        return np.bitwise_count(x)
    x = x - ((x >> np.uint64(1)) & np.uint64(0x5555555555555555))
    x = (x & np.uint64(0x3333333333333333)) + ((x >> np.uint64(2)) & np.uint64(0x3333333333333333))
    x = (x + (x >> np.uint64(4))) & np.uint64(0x0F0F0F0F0F0F0F0F)
    return (x * np.uint64(0x0101010101010101)) >> np.uint64(56)


def signatures(strings: Sequence[str]):
    """Two 64-bit masks per string: the bits of its characters, the k-th
    occurrence of a character counted as a character of its own.

    A bit set in one string's masks and not in the other's stands for a
    character occurrence of the one that the other lacks, and distinct bits
    stand for distinct occurrences; so the bits of ``a ^ b`` number at most
    the characters outside the longest common subsequence of the two, that
    is their Indel distance."""
    n = len(strings)
    lengths = np.fromiter(map(len, strings), dtype=np.int64, count=n)
    codes = np.frombuffer("".join(strings).encode("utf-32-le"), dtype=np.uint32).astype(np.uint64)
    owner = np.repeat(np.arange(n, dtype=np.int64), lengths)
    masks = np.zeros((2, n), dtype=np.uint64)
    if len(codes) == 0:
        return masks, lengths
    order = np.lexsort((codes, owner))
    codes, owner = codes[order], owner[order]
    new = np.r_[True, (codes[1:] != codes[:-1]) | (owner[1:] != owner[:-1])]
    at = np.arange(len(codes))
    occurrence = (at - np.maximum.accumulate(np.where(new, at, 0))).astype(np.uint64)
    bit = ((codes * np.uint64(_K1) + occurrence * np.uint64(_K2)) * np.uint64(_K3)) >> np.uint64(57)
    for half in (0, 1):
        chosen = (bit >> np.uint64(6)) == np.uint64(half)
        values = np.uint64(1) << (bit[chosen] & np.uint64(63))
        np.bitwise_or.at(masks[half], owner[chosen], values)
    return masks, lengths


def available() -> bool:
    return np is not None


def _codes(strings: Sequence[str], ids, length: int):
    text = "".join(strings[i] for i in ids)
    arr = np.frombuffer(text.encode("utf-32-le"), dtype=np.uint32)
    return arr.reshape(len(ids), length).astype(np.uint64)


def _prefix_hashes(codes):
    rows, length = codes.shape
    hashes = np.zeros((rows, length + 1), dtype=np.uint64)
    base = np.uint64(_BASE)
    for j in range(length):
        hashes[:, j + 1] = hashes[:, j] * base + codes[:, j] + np.uint64(1)
    return hashes


def _powers(longest: int):
    return [np.uint64(pow(_BASE, k, 1 << 64)) for k in range(longest + 1)]


def _key(hashes, powers, at: int, size: int, length: int, piece: int, salt):
    h = hashes[:, at + size] - hashes[:, at] * powers[size]
    h = h ^ np.uint64((length * _K1 + piece * _K2) & _MASK) ^ salt
    return h * np.uint64(_K3)


class Pairs:
    """Candidate pairs collected as codes ``low * n + high``."""

    def __init__(self, n: int):
        self.n = n
        self.parts: list = []
        self.count = 0

    def add(self, a, b) -> None:
        if len(a) == 0:
            return
        a = np.asarray(a, dtype=np.int64)
        b = np.asarray(b, dtype=np.int64)
        keep = a != b
        a, b = a[keep], b[keep]
        low, high = np.minimum(a, b), np.maximum(a, b)
        self.count += len(low)
        if self.count > BUDGET:
            raise OverBudget
        self.parts.append(low * self.n + high)

    def result(self):
        if not self.parts:
            return np.zeros(0, dtype=np.int64), np.zeros(0, dtype=np.int64)
        codes = np.concatenate(self.parts)
        if len(codes) == 0:
            return codes, codes
        codes.sort()  # np.unique is many times slower here
        codes = codes[np.r_[True, codes[1:] != codes[:-1]]]
        return codes // self.n, codes % self.n


def piece_pairs(strings: Sequence[str], pieces, slack: float, into: Pairs, owner=None, salt=None,
                extra: float = 0.0, fixed: float = 0.0) -> None:
    """Every pair of ``strings`` that the pieces filter of ``pieces`` (a
    ``_clusters._Pieces`` carrying the bounds) lets through, and whose
    signatures differ by no more than the pair's budget of characters,
    ``slack`` times the two lengths plus ``extra``, or ``fixed``. Strings stand for the texts
    ``owner`` (default: themselves); only strings of equal ``salt`` are
    paired."""
    n = len(strings)
    if n == 0:
        return
    masks, lengths = signatures(strings)
    owner = np.arange(n, dtype=np.int64) if owner is None else np.asarray(owner, dtype=np.int64)
    salt = np.zeros(n, dtype=np.uint64) if salt is None else np.asarray(salt, dtype=np.uint64)

    low_bits, high_bits = masks[0], masks[1]
    # Each string's half of the pair's budget, so that a pair's is a sum.
    allowance = slack * (lengths + extra / 2.0) + fixed / 2.0 + 5e-10
    salted = bool(salt.any())

    def add(a, b):
        # np.take gathers several times faster than indexing here.
        differ = _popcount(np.take(low_bits, a) ^ np.take(low_bits, b))
        differ += _popcount(np.take(high_bits, a) ^ np.take(high_bits, b))
        keep = differ <= np.take(allowance, a) + np.take(allowance, b)
        if salted:
            keep &= np.take(salt, a) == np.take(salt, b)
        a, b = a[keep], b[keep]
        into.add(np.take(owner, a), np.take(owner, b))

    groups, powers, hashes = _by_length(strings, lengths)

    unsplit: dict[int, Any] = {}
    index_keys, index_ids = [], []
    for length, ids in groups.items():
        if length <= pieces.delta(length):
            unsplit[length] = ids
            continue
        for piece, (start, size) in enumerate(pieces.cuts(length)):
            index_keys.append(_key(hashes[length], powers, start, size, length, piece, salt[ids]))
            index_ids.append(ids)
    index = _Index(index_keys, index_ids)

    for own, ids in groups.items():
        probes, probe_ids = [], []
        for length in pieces.lengths(own):
            if length > own or length not in groups:
                continue  # the longer text of a pair probes the shorter's pieces
            if length in unsplit:
                others = unsplit[length]
                if len(ids) * len(others) > BUDGET:
                    raise OverBudget
                add(np.repeat(ids, len(others)), np.tile(others, len(ids)))
                continue
            for piece, size, first, last in pieces.windows(length, own):
                for at in range(first, last + 1):
                    probes.append(_key(hashes[own], powers, at, size, length, piece, salt[ids]))
                    probe_ids.append(ids)
        if not probes:
            continue
        index.join(np.concatenate(probes), np.concatenate(probe_ids), add)


def substring_pairs(strings: Sequence[str], low: float, high: float, into: Pairs) -> None:
    """Every pair of ``strings`` where the shorter, of length m, occurs in
    the longer, of length M, with ``low * m <= M <= high * m``: the whole
    shorter strings are hashed, and looked up among the longer strings'
    substrings of each length that fits."""
    n = len(strings)
    if n == 0:
        return
    lengths = np.fromiter(map(len, strings), dtype=np.int64, count=n)
    groups, powers, hashes = _by_length(strings, lengths)
    zero = np.uint64(0)
    index = _Index([_key(hashes[m], powers, 0, m, m, 0, zero) for m in groups if m > 0],
                   [ids for m, ids in groups.items() if m > 0])
    for own, ids in groups.items():
        shortest = max(1, int(np.ceil(own / high - 1e-9)))
        longest = min(own - 1, int(np.floor(own / low + 1e-9)))
        probes, probe_ids = [], []
        for m in range(shortest, longest + 1):
            if m not in groups:
                continue
            for at in range(own - m + 1):
                probes.append(_key(hashes[own], powers, at, m, m, 0, zero))
                probe_ids.append(ids)
            if len(probes) > 256:
                index.join(np.concatenate(probes), np.concatenate(probe_ids), into.add)
                probes, probe_ids = [], []
        if probes:
            index.join(np.concatenate(probes), np.concatenate(probe_ids), into.add)


def _by_length(strings: Sequence[str], lengths):
    """The strings grouped by length (length -> indices), the powers of the
    hash base, and each group's prefix hashes."""
    order = np.argsort(lengths, kind="stable")
    sorted_lengths = lengths[order]
    starts = np.flatnonzero(np.r_[True, sorted_lengths[1:] != sorted_lengths[:-1]])
    ends = np.r_[starts[1:], len(strings)]
    groups = {int(sorted_lengths[s]): order[s:e] for s, e in zip(starts, ends)}
    powers = _powers(int(sorted_lengths[-1]))
    hashes = {length: _prefix_hashes(_codes(strings, ids, length)) for length, ids in groups.items()}
    return groups, powers, hashes


def _slices(counts):
    """``(begin, stop, part, offsets)`` over runs of ``counts[i]`` items each,
    a slice of runs at a time, so that the expanded items (about four
    million a slice) never all sit in memory: ``part`` is the slice's
    counts, ``offsets`` numbers each run's items from 0."""
    ends = np.cumsum(counts)
    begin = 0
    while begin < len(counts):
        stop = max(int(np.searchsorted(ends, ends[begin] - counts[begin] + (1 << 22), "right")),
                   begin + 1)
        part = counts[begin:stop]
        size = int(part.sum())
        if size:
            yield begin, stop, part, np.arange(size) - np.repeat(np.cumsum(part) - part, part)
        begin = stop


class _Index:
    """Keys with the strings holding them, looked up by sorting."""

    def __init__(self, keys: list, owners: list):
        if keys:
            self.keys = np.concatenate(keys)
            self.owners = np.concatenate(owners)
            by_key = np.argsort(self.keys, kind="stable")
            self.keys, self.owners = self.keys[by_key], self.owners[by_key]
        else:
            self.keys = np.zeros(0, dtype=np.uint64)
            self.owners = np.zeros(0, dtype=np.int64)
        # Distinct keys with their runs of owners, plus a sentinel run.
        runs = np.flatnonzero(np.r_[True, self.keys[1:] != self.keys[:-1]]) if len(self.keys) else \
            np.zeros(0, np.int64)
        self.distinct = self.keys[runs]
        self.runs = np.r_[runs, len(self.keys)]

    def join(self, probe, probe_owner, add) -> None:
        """``add(prober, holder)`` for every probe key found."""
        if len(self.distinct) == 0 or len(probe) == 0:
            return
        slot = np.minimum(np.searchsorted(self.distinct, probe), len(self.distinct) - 1)
        found = self.distinct[slot] == probe
        slot = slot[found]
        probe_owner = probe_owner[found]
        low = self.runs[slot]
        counts = self.runs[slot + 1] - low
        total = int(counts.sum())
        if total == 0:
            return
        if total > 4 * BUDGET:
            raise OverBudget
        for begin, stop, part, offsets in _slices(counts):
            firsts = np.repeat(low[begin:stop], part)
            add(np.repeat(probe_owner[begin:stop], part), np.take(self.owners, firsts + offsets))


def word_pairs(words: Sequence[Sequence[str]], needed: Callable[[int], float], into: Pairs) -> None:
    """Pairs whose shared words weigh enough for one side.

    A word weighs its length plus one (its joining space). When the shared
    words must weigh at least ``needed(total)`` of a text whose words weigh
    ``total``, the text's rarest words, taken until the rest weighs less
    than that, include a shared word (prefix filtering); so each text is
    paired with every text holding one of those words."""
    frequency = Counter(word for found in words for word in found)
    ids = {word: slot for slot, word in enumerate(frequency)}
    holder_word = np.fromiter((ids[w] for found in words for w in found), dtype=np.int64)
    holder = np.repeat(np.arange(len(words), dtype=np.int64),
                       np.fromiter(map(len, words), dtype=np.int64, count=len(words)))
    order = np.argsort(holder_word, kind="stable")
    members = holder[order]
    counts = np.bincount(holder_word, minlength=len(ids))
    starts = np.cumsum(counts) - counts
    prefix_text, prefix_word = [], []
    for index, found in enumerate(words):
        total = sum(len(w) + 1 for w in found)
        need = needed(total)
        rest = total
        for word in sorted(found, key=lambda w: (frequency[w], w)):
            if rest < need:
                break
            prefix_text.append(index)
            prefix_word.append(ids[word])
            rest -= len(word) + 1
    text = np.asarray(prefix_text, dtype=np.int64)
    holds = np.asarray(prefix_word, dtype=np.int64)
    sizes = counts[holds] if len(holds) else np.zeros(0, dtype=np.int64)
    if into.count + int(sizes.sum()) > BUDGET:
        raise OverBudget
    for begin, stop, part, offsets in _slices(sizes):
        into.add(np.repeat(text[begin:stop], part), members[np.repeat(starts[holds[begin:stop]], part) + offsets])


def greedy(key_of: Sequence[int], self_score: Sequence[float], neighbours, cutoff: float, progress
           ) -> tuple[list[int], list[float | None]]:
    """The plain loop's decisions from the pairs that reach the cutoff.

    ``key_of[i]`` is record i's distinct text (records in input order); ``neighbours[k]`` lists
    (other text, score) for every other text scoring at least the cutoff
    against text k; ``self_score[k]`` is text k against itself. A kept
    record is the first kept one of its text that matters (later kept
    copies score the same and lose ties), so one position per text."""
    first_kept: dict[int, int] = {}
    owner: list[int] = []
    score: list[float | None] = []
    for index, key in enumerate(key_of):
        best, best_score = -1, -math.inf
        own = first_kept.get(key)
        if own is not None and self_score[key] >= cutoff:
            best, best_score = own, self_score[key]
        for other, value in neighbours[key]:
            at = first_kept.get(other)
            if at is not None and (value > best_score or (value == best_score and at < best)):
                best, best_score = at, value
        if best < 0:
            owner.append(index)
            score.append(None)
            if own is None:
                first_kept[key] = index
        else:
            owner.append(best)
            score.append(best_score)
        progress.advance()
    return owner, score


def within_groups(group, member, into: Pairs, keep=None) -> None:
    """Every pair of members of the same group (``group`` and ``member``
    as parallel arrays), through the filter ``keep(a, b)``."""
    if len(group) == 0:
        return
    order = np.lexsort((member, group))
    group, member = group[order], member[order]
    starts = np.flatnonzero(np.r_[True, group[1:] != group[:-1]])
    sizes = np.diff(np.r_[starts, len(group)])
    rank = np.arange(len(group)) - np.repeat(starts, sizes)
    later = np.repeat(sizes, sizes) - rank - 1  # partners after each member
    total = int(later.sum())
    if into.count + total > 4 * BUDGET:
        raise OverBudget
    for begin, stop, part, offsets in _slices(later):
        at = np.repeat(np.arange(begin, stop), part)
        a, b = member[at], member[at + 1 + offsets]
        if keep is not None:
            chosen = keep(a, b)
            a, b = a[chosen], b[chosen]
        into.add(a, b)
