"""Near-duplicate grouping for ``dedupe``: the decisions of the plain loop

    kept = []
    for text in texts:
        best = the kept text nearest to it (the earliest of equals),
               if it is within the threshold (or scores at least the cutoff)
        if best: text duplicates best  else: kept.append(text)

without comparing every pair. Only candidates are scored, and the
candidate rules are bounds, not guesses, so the decisions are the loop's.

With numpy, the candidate pairs among all distinct texts are found at once
by the join of ``_pairs`` (``_joined``, ``_edit_joined``); where it has no
bound (partial scorers, WRatio below 90) or would exceed its budget, and
without numpy, the kept records are indexed as the loop goes:

- Segments (the pigeonhole filter of PassJoin): when two strings are at
  most ``d`` insertions, deletions or substitutions apart, cutting one of
  them into ``d + 1`` pieces leaves a piece that the edits did not touch,
  so it appears verbatim in the other, shifted by at most ``d``. Every kept
  record is indexed by its pieces; a record looks up its substrings at
  those places. A ratio of at least ``c`` bounds the Indel distance by
  ``(1 - c/100) * (len(a) + len(b))`` and the lengths by each other, which
  gives ``d`` for the ratio and token-sort scorers (on the sorted words).
- Shared words: a token-set ratio of at least ``c`` that comes from one
  record's words (nearly) all appearing in the other means that the shared
  words carry a known share of that record's length; the record's rarest
  words, up to all but that share, then include a shared word (prefix
  filtering). Kept records are indexed by all their words and by those
  rarest ones.
- Partial ratios and WRatio admit matches between texts of any lengths
  (a word inside a long text scores 100), so no such bound exists: every
  kept record is a candidate, scored natively on all cores.
- A kept record too short to cut into pieces is a candidate for everyone.

Edit distances are the Levenshtein distances of the package between code
points (an accented letter is one character).
"""

from __future__ import annotations

import math
import re
from collections import Counter, defaultdict
from typing import Any, Callable, Sequence, cast

import vantomir

from . import _pairs

# Scorers whose score is a ratio of two strings derived from the records.
SORTED_FORMS = {
    "ratio": ("plain",),
    "qratio": ("plain",),
    "token_sort_ratio": ("sorted",),
    "token_set_ratio": (),
    "token_ratio": ("sorted",),
}
WORD_BOUND = ("token_set_ratio", "token_ratio")
# Scorers whose candidates the join of ``_pairs`` finds in full.
JOINED = ("ratio", "qratio", "token_sort_ratio", "token_set_ratio", "token_ratio", "wratio")
# WRatio scales the token scores by this, and the partial one by
# PARTIAL_SCALE when one text is 1.5 to 8 times as long as the other (and
# by less beyond); a shared word alone gives a partial token score of 100.
TOKEN_SCALE = 0.95
PARTIAL_SCALE = 0.9
LONGER = (1.5, 8.0)
# Words held by more texts than this many pairs allow are "frequent" in
# the token-set join.
RARE_PAIRS = 20_000_000
MOST_FREQUENT_WORDS = 6
EPSILON = 1e-9


# The library's words are split at Unicode white space; str.split also
# splits at the four information separators, which are not.
_SEPARATORS = re.compile("[\x1c-\x1f]")
_WHITE_SPACE = re.compile("[\t-\r \x85\xa0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+")


def words_of(key: str) -> list[str]:
    if _SEPARATORS.search(key) is None:
        return key.split()
    return [word for word in _WHITE_SPACE.split(key) if word]


def sorted_words(text: str) -> str:
    """The words of a text in code point order (which is the UTF-8 byte
    order), joined by single spaces: the form the token-sort scorers
    compare."""
    return " ".join(sorted(words_of(text)))


def _form(kind: str, key: str) -> str:
    return key if kind == "plain" else sorted_words(key)


class _Pieces:
    """Kept records indexed by the d + 1 pieces of one string form each."""

    def __init__(self, strings: Sequence[str], delta: Callable[[int], int], lengths: Callable[[int], range],
                 pair: Callable[[int, int], int]):
        self.strings = strings
        self.delta = delta  # largest distance to any partner, by length
        self.lengths = lengths  # partner lengths that can match, by length
        self.pair = pair  # largest distance between strings of two lengths
        self.tables: dict[int, list[dict[str, list[int]]]] = {}  # length -> one table per piece
        self.unsplit: dict[int, list[int]] = defaultdict(list)  # too short to cut: length -> kept
        self._windows: dict[tuple[int, int], list[tuple[int, int, int, int]]] = {}

    def cuts(self, length: int) -> list[tuple[int, int]]:
        parts = self.delta(length) + 1
        base, extra = divmod(length, parts)
        found, start = [], 0
        for i in range(parts):
            size = base + (i >= parts - extra)
            found.append((start, size))
            start += size
        return found

    def windows(self, length: int, own: int) -> list[tuple[int, int, int, int]]:
        """(piece, size, first, last): where a string of length ``own``
        can hold each piece of a kept string of ``length`` characters.

        With at most ``t`` edits between the two (``t`` no more than the
        pieces' ``d``), some piece is untouched; counting the pieces from 0,
        an untouched piece i < t lies within i places of its own start and
        within t - i of it once the length difference is accounted for (the
        position bounds of PassJoin); the pieces from t on count as one last
        piece, which, untouched, sits exactly the length difference away."""
        key = (length, own)
        found = self._windows.get(key)
        if found is None:
            edits = self.pair(length, own)
            shift = own - length
            found = []
            if abs(shift) <= edits:
                for piece, (start, size) in enumerate(self.cuts(length)):
                    if piece < edits:
                        first = max(0, start - piece, start + shift - (edits - piece))
                        last = min(own - size, start + piece, start + shift + (edits - piece))
                    else:
                        first = last = start + shift
                    if 0 <= first <= last <= own - size:
                        found.append((piece, size, first, last))
            self._windows[key] = found
        return found

    def add(self, index: int) -> None:
        text = self.strings[index]
        length = len(text)
        if length <= self.delta(length):
            self.unsplit[length].append(index)
            return
        tables = self.tables.get(length)
        if tables is None:
            tables = self.tables[length] = [{} for _ in range(self.delta(length) + 1)]
        for table, (start, size) in zip(tables, self.cuts(length)):
            piece = text[start:start + size]
            hit = table.get(piece)
            if hit is None:
                table[piece] = [index]
            else:
                hit.append(index)

    def candidates(self, index: int, into: set[int]) -> None:
        text = self.strings[index]
        own = len(text)
        for length in self.lengths(own):
            unsplit = self.unsplit.get(length)
            if unsplit:
                into.update(unsplit)
            tables = self.tables.get(length)
            if tables is None:
                continue
            for piece, size, first, last in self.windows(length, own):
                table = tables[piece]
                for at in range(first, last + 1):
                    hit = table.get(text[at:at + size])
                    if hit:
                        into.update(hit)


class _Grams:
    """Kept records indexed by their rarest word trigrams.

    A record's trigrams are those of each distinct word padded with a space
    on both sides: a set that reordering the words does not change. One
    insertion, deletion or substitution removes at most three of them, so
    strings ``d`` edits apart share all but ``3 d`` of either one's
    trigrams, and the ``3 d + 1`` rarest of each then share one."""

    def __init__(self, keys: Sequence[str], delta: Callable[[int], int], lengths: Callable[[int], range]):
        self.delta = delta
        self.lengths = lengths
        grams = []
        self.sizes = []
        for key in keys:
            words = set(words_of(key))
            self.sizes.append(sum(len(w) + 1 for w in words) - 1 if words else 0)
            found: set[str] = set()
            for word in words:
                padded = f" {word} "
                found.update(padded[i:i + 3] for i in range(len(padded) - 2))
            grams.append(found)
        frequency = Counter(g for found in grams for g in found)
        self.prefix: list[list[str] | None] = []
        self.short: dict[int, list[str]] = {}
        for found, size in zip(grams, self.sizes):
            keep = 3 * delta(size) + 1
            if len(found) < keep:
                # May share no trigram with a match: compared with the short
                # ones, and looked up by all its trigrams.
                self.prefix.append(None)
                self.short[len(self.prefix) - 1] = sorted(found)
            else:
                self.prefix.append(sorted(found, key=lambda g: (frequency[g], g))[:keep])
        self.first: dict[str, list[int]] = defaultdict(list)
        self.unsplit: dict[int, list[int]] = defaultdict(list)

    def add(self, index: int) -> None:
        prefix = self.prefix[index]
        if prefix is None:
            self.unsplit[self.sizes[index]].append(index)
            return
        for gram in prefix:
            self.first[gram].append(index)

    def candidates(self, index: int, into: set[int]) -> None:
        for length in self.lengths(self.sizes[index]):
            unsplit = self.unsplit.get(length)
            if unsplit:
                into.update(unsplit)
        prefix = self.prefix[index]
        for gram in self.short[index] if prefix is None else prefix:
            hit = self.first.get(gram)
            if hit:
                into.update(hit)


class _Words:
    """Kept records indexed by their words and by their rarest words."""

    def __init__(self, keys: Sequence[str], slack: float):
        self.words = [sorted(set(words_of(key))) for key in keys]
        frequency = Counter(word for words in self.words for word in words)
        # A record's shared words weigh at least this share of it.
        share = (1.0 - slack) / (1.0 + slack)
        self.rarest: list[list[str]] = []
        for words in self.words:
            ordered = sorted(words, key=lambda w: (frequency[w], w))
            length = sum(len(w) + 1 for w in ordered) - 1
            needed = length * share + 1.0 - EPSILON
            rest = length + 1
            prefix = []
            for word in ordered:
                if rest < needed:
                    break
                prefix.append(word)
                rest -= len(word) + 1
            self.rarest.append(prefix)
        self.all: dict[str, list[int]] = defaultdict(list)
        self.first: dict[str, list[int]] = defaultdict(list)

    def add(self, index: int) -> None:
        for word in self.words[index]:
            self.all[word].append(index)
        for word in self.rarest[index]:
            self.first[word].append(index)

    def candidates(self, index: int, into: set[int]) -> None:
        for word in self.rarest[index]:
            hit = self.all.get(word)
            if hit:
                into.update(hit)
        for word in self.words[index]:
            hit = self.first.get(word)
            if hit:
                into.update(hit)


def edit_clusters(keys: Sequence[str], threshold: int, progress) -> tuple[list[int], list[int | None]]:
    """For every record, the kept record it duplicates (itself when kept)
    and the Levenshtein distance to it."""
    longest = max((len(k) for k in keys), default=0)
    threshold = min(threshold, longest)
    if _pairs.available():
        try:
            return _edit_joined(keys, threshold, progress)
        except _pairs.OverBudget:
            pass
    pieces = _Pieces(keys, lambda _: threshold,
                     lambda own: range(max(0, own - threshold), own + threshold + 1),
                     lambda length, own: threshold)
    owner: list[int] = []
    distance: list[int | None] = []
    distance_of = vantomir.levenshtein_distance
    # A text equal to a kept one is its duplicate at distance 0: no
    # earlier kept text can be nearer, or the kept one would not be kept.
    kept_text: dict[str, int] = {}
    for index, key in enumerate(keys):
        same = kept_text.get(key)
        if same is not None:
            owner.append(same)
            distance.append(0)
            progress.advance()
            continue
        found: set[int] = set()
        pieces.candidates(index, found)
        best, best_distance = -1, threshold + 1
        for other in sorted(found):
            d = distance_of(key, keys[other], score_cutoff=threshold)
            if d < best_distance:
                best, best_distance = other, d
        if best < 0:
            owner.append(index)
            distance.append(None)
            pieces.add(index)
            kept_text[key] = index
        else:
            owner.append(best)
            distance.append(best_distance)
        progress.advance()
    return owner, distance


def similarity_clusters(
    keys: Sequence[str], scorer: str, cutoff: float, progress
) -> tuple[list[int], list[float | None]]:
    """The same by a fuzzy ratio: the kept record scoring highest (the
    earliest of equals) if it scores at least ``cutoff``."""
    slack = 1.0 - cutoff / 100.0
    blocks: list = []
    if scorer in SORTED_FORMS and slack < 1.0:
        ratio = (1.0 + slack) / (1.0 - slack)

        def delta(length: int) -> int:
            return int(math.floor(2.0 * slack * length / (1.0 - slack) + EPSILON))

        def lengths(own: int) -> range:
            return range(int(math.ceil(own / ratio - EPSILON)), int(math.floor(own * ratio + EPSILON)) + 1)

        def pair(length: int, own: int) -> int:
            # Insertions and deletions change the length by one each, so
            # the distance has the parity of the two lengths' sum.
            edits = min(int(math.floor(slack * (length + own) + EPSILON)), delta(length))
            return edits - (edits - length - own) % 2

        for kind in SORTED_FORMS[scorer]:
            blocks.append(_Pieces([_form(kind, key) for key in keys], delta, lengths, pair))
        if scorer in WORD_BOUND:
            blocks.append(_Words(keys, slack))
            blocks.append(_Grams(keys, delta, lengths))
    if _pairs.available() and scorer in JOINED and _joinable(scorer, cutoff):
        try:
            return _joined(keys, scorer, cutoff, progress)
        except _pairs.OverBudget:
            pass
    owner: list[int] = []
    score: list[float | None] = []
    kept: list[int] = []
    kept_keys: list[str] = []
    extract = vantomir.extract
    # A text equal to a kept one scores the most there is against it (when
    # a text scores 100 against itself); no earlier kept text can score as
    # much, or the kept one would not be kept.
    kept_text: dict[str, int] = {}
    for index, key in enumerate(keys):
        same = kept_text.get(key)
        if same is not None:
            owner.append(same)
            score.append(100.0)
            progress.advance()
            continue
        if blocks:
            found: set[int] = set()
            for block in blocks:
                block.candidates(index, found)
            others = list(found)
            choices = [keys[other] for other in others]
            # Candidates come in no order: the earliest of the best is
            # picked here rather than by sorting them all.
            hits = extract(key, choices, scorer, None, limit=None, score_cutoff=cutoff) if choices else []
            hit = [(None, hits[0][1], min(others[p] for _, s, p in hits if s == hits[0][1]))] if hits else []
        else:
            hit = extract(key, kept_keys, scorer, None, limit=1, score_cutoff=cutoff) if kept_keys else []
            hit = [(None, hit[0][1], kept[hit[0][2]])] if hit else []
        if hit:
            _, value, first = hit[0]
            owner.append(first)
            score.append(value)
        else:
            owner.append(index)
            score.append(None)
            kept.append(index)
            kept_keys.append(key)
            for block in blocks:
                block.add(index)
            itself = extract(key, [key], scorer, None, limit=1)
            if itself and itself[0][1] == 100.0 and cutoff <= 100.0:
                kept_text[key] = index
        progress.advance()
    return owner, score


def _joinable(scorer: str, cutoff: float) -> bool:
    if scorer == "wratio":
        # Below this the partial paths of WRatio reach the cutoff without a
        # partial ratio of 100 (and below 85.5 through any shared word).
        return cutoff >= 100.0 * PARTIAL_SCALE
    return cutoff > 0.0


def _candidates(distinct: Sequence[str], scorer: str, cutoff: float, pairs) -> None:
    """Every pair of distinct texts that can score ``cutoff`` by ``scorer``."""

    def by_pieces(kind: str, at_least: float) -> None:
        if at_least > 100.0 + EPSILON:
            return
        slack = max(0.0, 1.0 - at_least / 100.0)
        forms = [_form(kind, key) for key in distinct]
        _pairs.piece_pairs(forms, _Pieces(forms, *_bounds(slack, 0.0)), slack, pairs)

    def by_words(at_least: float) -> None:
        if at_least <= 100.0 + EPSILON:
            _token_set_pairs(distinct, max(0.0, 1.0 - at_least / 100.0), pairs)

    if scorer in ("ratio", "qratio"):
        by_pieces("plain", cutoff)
    elif scorer == "token_sort_ratio":
        by_pieces("sorted", cutoff)
    elif scorer == "token_set_ratio":
        by_words(cutoff)
    elif scorer == "token_ratio":
        by_pieces("sorted", cutoff)
        by_words(cutoff)
    elif scorer == "wratio":
        # Lengths within 1.5 of each other: the ratio, or a token score
        # times TOKEN_SCALE. Further apart the ratio stays below 80 and the
        # partial token score times both scales below the cutoff, so only a
        # partial ratio of 100 is left: the shorter text inside the longer.
        by_pieces("plain", cutoff)
        by_pieces("sorted", cutoff / TOKEN_SCALE - EPSILON)
        by_words(cutoff / TOKEN_SCALE - EPSILON)
        if cutoff <= 100.0 * PARTIAL_SCALE + EPSILON:
            _pairs.substring_pairs(distinct, LONGER[0] - EPSILON, LONGER[1] + EPSILON, pairs)
    else:  # pragma: no cover - guarded by JOINED
        raise ValueError(scorer)


def _joined(keys: Sequence[str], scorer: str, cutoff: float, progress) -> tuple[list[int], list[float | None]]:
    """``similarity_clusters`` through the join of ``_pairs``: every pair
    of distinct texts that can reach the cutoff, scored on all cores."""
    np = _pairs.np
    from vantomir import process

    key_id: dict[str, int] = {}
    key_of = [key_id.setdefault(key, len(key_id)) for key in keys]
    distinct = list(key_id)
    pairs = _pairs.Pairs(len(distinct))
    _candidates(distinct, scorer, cutoff, pairs)
    low, high = pairs.result()
    texts = np.array(distinct, dtype=object)
    by_name = cast(Any, scorer)
    scores = process.cpdist(texts[low].tolist(), texts[high].tolist(), scorer=by_name, processor=None,
                            score_cutoff=cutoff, dtype=np.float64, workers=-1)
    hit = scores >= cutoff
    neighbours: list[list[tuple[int, float]]] = [[] for _ in distinct]
    for a, b, value in zip(low[hit].tolist(), high[hit].tolist(), scores[hit].tolist()):
        neighbours[a].append((b, value))
        neighbours[b].append((a, value))
    itself = process.cpdist(distinct, distinct, scorer=by_name, processor=None, dtype=np.float64, workers=-1).tolist()
    return _pairs.greedy(key_of, itself, neighbours, cutoff, progress)


def _bounds(slack: float, extra: float) -> tuple:
    """(delta, lengths, pair) for texts whose Indel distance may be
    ``slack`` times their two lengths plus ``extra``."""

    def budget(length: int, own: int) -> int:
        return int(math.floor(slack * (length + own + extra) + EPSILON))

    def delta(length: int) -> int:
        return int(math.floor(slack * (2 * length + extra) / (1.0 - slack) + EPSILON))

    def lengths(own: int) -> range:
        low = (own * (1.0 - slack) - slack * extra) / (1.0 + slack)
        high = (own * (1.0 + slack) + slack * extra) / (1.0 - slack)
        return range(max(0, int(math.ceil(low - EPSILON))), int(math.floor(high + EPSILON)) + 1)

    def pair(length: int, own: int) -> int:
        edits = min(budget(length, own), delta(length))
        return edits - (edits - length - own) % 2

    return delta, lengths, pair


def _token_set_pairs(distinct: Sequence[str], slack: float, pairs) -> None:
    """Candidates for the token-set score, by its three ways to reach the
    cutoff. With A and B the two texts' word sets, I = A & B, and T the
    sorted words of a set joined by spaces:

    - I empty: the score is the ratio of T(A) and T(B) (the pieces join).
    - ``sect`` against ``combined_ab``: the shared words make up nearly all
      of A (the word prefix join of ``_pairs.word_pairs``).
    - ``combined_ab`` against ``combined_ba``: both start with T(I), so the
      score is high only when T(A - I) and T(B - I) are within the Indel
      budget of T(A) and T(B); their characters then differ by no more
      than that, and those of T(A) and T(B) (the shared words cancel) too.
      When I holds a rarely used word, all pairs sharing it are filtered
      by those characters. When I holds only frequently used words, it is
      one of the few sets of such words that A holds: each text is written
      once per such set S without S's words, and those are joined by pieces
      within each S, the budget raised by S's words."""
    np = _pairs.np
    words = [sorted(set(words_of(key))) for key in distinct]
    joined = [" ".join(found) for found in words]
    _pairs.piece_pairs(joined, _Pieces(joined, *_bounds(slack, 0.0)), slack, pairs)
    share = (1.0 - slack) / (1.0 + slack)
    _pairs.word_pairs(words, lambda total: (total - 1) * share + 1.0 - EPSILON, pairs)

    holders: dict[str, list[int]] = defaultdict(list)
    for index, found in enumerate(words):
        for word in found:
            holders[word].append(index)
    by_use = sorted(holders, key=lambda w: len(holders[w]))
    rare: list[str] = []
    spent = 0
    for word in by_use:
        size = len(holders[word])
        spent += size * (size - 1) // 2
        if spent > RARE_PAIRS:
            break
        rare.append(word)
    frequent = set(by_use[len(rare):])

    masks, _ = _pairs.signatures([text.replace(" ", "") for text in joined])
    lengths = np.fromiter(map(len, joined), dtype=np.int64, count=len(joined))

    allowance = slack * lengths + 5e-10

    def near(a, b):
        differ = _pairs._popcount(np.take(masks[0], a) ^ np.take(masks[0], b))
        differ += _pairs._popcount(np.take(masks[1], a) ^ np.take(masks[1], b))
        return differ <= np.take(allowance, a) + np.take(allowance, b)

    group = np.fromiter((g for g, word in enumerate(rare) for _ in holders[word]), dtype=np.int64)
    member = np.fromiter((m for word in rare for m in holders[word]), dtype=np.int64)
    _pairs.within_groups(group, member, pairs, near)

    if not frequent:
        return
    sets: dict[tuple[str, ...], int] = {}
    by_weight: dict[int, tuple[list[str], list[int], list[int]]] = defaultdict(lambda: ([], [], []))
    for index, found in enumerate(words):
        common = [word for word in found if word in frequent]
        if not common:
            continue
        if len(common) > MOST_FREQUENT_WORDS:
            raise _pairs.OverBudget
        for mask in range(1, 1 << len(common)):
            chosen = tuple(word for bit, word in enumerate(common) if mask >> bit & 1)
            rest = [word for word in found if word not in chosen]
            if not rest:
                continue  # A inside B: the word prefix join has it
            weight = sum(len(word) + 1 for word in chosen)
            strings, owners, salts = by_weight[weight]
            strings.append(" ".join(rest))
            owners.append(index)
            salts.append(sets.setdefault(chosen, len(sets) + 1))
    for weight, (strings, owners, salts) in by_weight.items():
        salt = np.asarray(salts, dtype=np.uint64) * np.uint64(0x9E3779B97F4A7C15)
        extra = 2.0 * weight
        _pairs.piece_pairs(strings, _Pieces(strings, *_bounds(slack, extra)), slack, pairs, owners, salt, extra)


def _edit_joined(keys: Sequence[str], threshold: int, progress) -> tuple[list[int], list[int | None]]:
    """``edit_clusters`` through the join of ``_pairs``. A substitution
    takes one character away and adds another, so the characters one text
    has and the other lacks number at most twice the distance."""
    np = _pairs.np
    from vantomir import process

    key_id: dict[str, int] = {}
    key_of = [key_id.setdefault(key, len(key_id)) for key in keys]
    distinct = list(key_id)
    pairs = _pairs.Pairs(len(distinct))
    pieces = _Pieces(distinct, lambda _: threshold, lambda own: range(max(0, own - threshold), own + threshold + 1),
                     lambda length, own: threshold)
    _pairs.piece_pairs(distinct, pieces, 0.0, pairs, fixed=2.0 * threshold)
    low, high = pairs.result()
    texts = np.array(distinct, dtype=object)
    found = process.cpdist(texts[low].tolist(), texts[high].tolist(), scorer=vantomir.levenshtein_distance,
                           processor=None, score_cutoff=threshold, workers=-1)
    hit = found <= threshold
    neighbours: list[list[tuple[int, float]]] = [[] for _ in distinct]
    # Nearest first: the loop's best is the largest negated distance.
    for a, b, value in zip(low[hit].tolist(), high[hit].tolist(), found[hit].tolist()):
        neighbours[a].append((b, -value))
        neighbours[b].append((a, -value))
    owner, score = _pairs.greedy(key_of, [0] * len(distinct), neighbours, -threshold, progress)
    return owner, [None if value is None else int(-value) for value in score]
