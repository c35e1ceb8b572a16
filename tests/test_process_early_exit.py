"""Scans that stop early (a perfect score for a single best, the running
cutoff of the kept results for a limit) give what the exhaustive scan
gives: every accepted choice, ranked, then cut to the limit."""

from hypothesis import given, settings
from hypothesis import strategies as st

import _vantomir as v

SCORERS = ["ratio", "qratio", "wratio", "partial_ratio", "token_set_ratio", "token_ratio"]
# Few letters, so that perfect and equal scores are common.
WORD = st.text("ab c", max_size=5)


@settings(max_examples=200, deadline=None)
@given(query=WORD, choices=st.lists(st.one_of(WORD, WORD.map(str.upper), st.none()), max_size=80),
       name=st.sampled_from(SCORERS), limit=st.integers(1, 6),
       cutoff=st.one_of(st.none(), st.sampled_from([0.0, 50.0, 99.0, 100.0])),
       processor=st.sampled_from([None, v.default_process]), workers=st.sampled_from([0, 1, 2]),
       container=st.sampled_from([list, tuple]))
def test_stopping_early_changes_no_result(query, choices, name, limit, cutoff, processor,
                                          workers, container):
    previous = v._call_workers(workers)
    try:
        values = container(choices)
        everything = v.extract(query, values, name, None, processor=processor, limit=None,
                               score_cutoff=cutoff)
        assert v.extract(query, values, name, None, processor=processor, limit=limit,
                         score_cutoff=cutoff) == everything[:limit]
        assert v.extract_one(query, values, name, None, processor=processor,
                             score_cutoff=cutoff) == (everything[0] if everything else None)
        plain = [c for c in values if c is not None]
        found = v._extract_plain(query, plain, name, processor, limit=None, score_cutoff=cutoff)
        assert v._extract_plain(query, plain, name, processor, limit=limit,
                                score_cutoff=cutoff) == found[:limit]
    finally:
        v._call_workers(previous)
