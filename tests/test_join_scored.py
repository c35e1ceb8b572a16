"""MultiJoiner with a scorer: candidates, scores on the 0-100 scale, one row
for an unmatched source element, and the options refused."""

import pytest

import _vantomir

MultiJoiner = _vantomir.MultiJoiner
TEXT_ONLY = dict(sparse_weight=0.0, dense_weight=0.0)


def pair_rows(src, tgt, n=1, score_cutoff=None, **settings):
    joiner = MultiJoiner(**settings)
    joiner.add_array("a", texts=src)
    joiner.add_array("b", texts=tgt)
    return joiner.join_pair("a", "b", n=n, score_cutoff=score_cutoff)


def test_typo_in_the_only_word_still_finds_its_target():
    # No whole word is shared: only n-gram candidates reach the target.
    rows = pair_rows(["accomodation"], ["accommodation", "accumulation", "commendation"],
                     scorer="ratio", **TEXT_ONLY)
    assert [r["tgt_idx"] for r in rows] == [0]
    assert rows[0]["score"] == rows[0]["text_score"]


def test_without_word_weight_the_score_is_the_scorers():
    src, tgt = ["New York Mets"], ["new york mets!", "Mets of New York", "Boston"]
    rows = pair_rows(src, tgt, n=3, scorer="token_sort_ratio", processor=_vantomir.default_process,
                     word_weight=0.0, **TEXT_ONLY)
    expected = {i: _vantomir.fuzz_token_sort_ratio(src[0], t, processor=_vantomir.default_process)
                for i, t in enumerate(tgt)}
    assert [r["tgt_idx"] for r in rows] == [0, 1]  # "Boston" shares nothing
    for row in rows:
        assert row["score"] == pytest.approx(expected[row["tgt_idx"]], abs=1e-9)


@pytest.mark.parametrize("texts", [[None], [""], ["!!!"]])
def test_a_source_without_usable_text_gets_one_row_without_target(texts):
    rows = pair_rows(texts, ["apple", "pear"], n=2, scorer="WRatio",
                     processor=_vantomir.default_process, **TEXT_ONLY)
    assert len(rows) == 1
    assert rows[0]["tgt_idx"] is None and rows[0]["tgt_text"] is None and rows[0]["score"] is None


def test_cutoff_leaves_one_row_without_target_instead_of_padding():
    rows = pair_rows(["apple pie", "zzz"], ["apple pies", "pear"], n=2, score_cutoff=80,
                     scorer="ratio", **TEXT_ONLY)
    assert [(r["src_idx"], r["tgt_idx"]) for r in rows] == [(0, 0), (1, None)]
    assert rows[0]["score"] >= 80


@pytest.mark.parametrize("kwargs, error, message", [
    (dict(scorer="nope"), ValueError, "scorer: unknown scorer 'nope'"),
    (dict(scorer="WRatio", processor=str.lower), TypeError, "only default_process"),
    (dict(scorer="ratio", word_weight=1.5), ValueError, "word_weight"),
    (dict(scorer="ratio", word_weight=float("nan")), ValueError, "word_weight"),
    (dict(scorer="ratio", ngram=4), ValueError, "ngram"),
])
def test_refused_options(kwargs, error, message):
    with pytest.raises(error, match=message):
        MultiJoiner(**kwargs)


@pytest.mark.parametrize("name", ["WRatio", "wratio", "fuzz_wratio", "QRatio", "token_set_ratio",
                                  "partial_ratio", "partial_token_ratio"])
def test_scorer_names_ignore_letter_case(name):
    rows = pair_rows(["apple"], ["apple"], scorer=name, **TEXT_ONLY)
    assert rows[0]["score"] == pytest.approx(100.0)
