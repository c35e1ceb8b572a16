"""The vantomir package: its namespaces hand out the extension's own
functions under the customary names."""

import importlib

import pytest

import _vantomir
import vantomir
from vantomir import fuzz, utils
from vantomir.distance import (
    OSA,
    DamerauLevenshtein,
    Hamming,
    Indel,
    Jaro,
    JaroWinkler,
    LCSseq,
    Levenshtein,
    Postfix,
    Prefix,
)

KINDS = ["distance", "similarity", "normalized_distance", "normalized_similarity"]
METRICS = [
    (Levenshtein, "levenshtein"),
    (Hamming, "hamming"),
    (Indel, "indel"),
    (Jaro, "jaro"),
    (JaroWinkler, "jaro_winkler"),
    (LCSseq, "lcs_seq"),
    (OSA, "osa"),
    (DamerauLevenshtein, "damerau_levenshtein"),
    (Prefix, "prefix"),
    (Postfix, "postfix"),
]


@pytest.mark.parametrize("namespace, prefix", METRICS, ids=lambda x: getattr(x, "__name__", x))
@pytest.mark.parametrize("kind", KINDS)
def test_metric_namespaces_hand_out_the_extension_functions(namespace, prefix, kind):
    assert getattr(namespace, kind) is getattr(_vantomir, f"{prefix}_{kind}")
    assert kind in namespace.__all__


@pytest.mark.parametrize("namespace, prefix", METRICS[:3] + [(LCSseq, "lcs_seq")], ids=lambda x: getattr(x, "__name__", x))
@pytest.mark.parametrize("kind", ["editops", "opcodes"])
def test_edit_script_functions_where_they_exist(namespace, prefix, kind):
    assert getattr(namespace, kind) is getattr(_vantomir, f"{prefix}_{kind}")
    assert not hasattr(Jaro, kind)


def test_metric_namespaces_import_as_submodules():
    module = importlib.import_module("vantomir.distance.Levenshtein")
    assert module is Levenshtein
    assert module.distance("kitten", "sitting") == 3


@pytest.mark.parametrize(
    "name, native",
    [
        ("ratio", "fuzz_ratio"),
        ("partial_ratio", "fuzz_partial_ratio"),
        ("partial_ratio_alignment", "fuzz_partial_ratio_alignment"),
        ("token_sort_ratio", "fuzz_token_sort_ratio"),
        ("token_set_ratio", "fuzz_token_set_ratio"),
        ("token_ratio", "fuzz_token_ratio"),
        ("partial_token_sort_ratio", "fuzz_partial_token_sort_ratio"),
        ("partial_token_set_ratio", "fuzz_partial_token_set_ratio"),
        ("partial_token_ratio", "fuzz_partial_token_ratio"),
        ("WRatio", "fuzz_wratio"),
        ("QRatio", "fuzz_qratio"),
    ],
)
def test_fuzz_names(name, native):
    assert getattr(fuzz, name) is getattr(_vantomir, native)
    assert name in fuzz.__all__


def test_top_level_reexports_everything():
    public = [name for name in dir(_vantomir) if not name.startswith("_")]
    assert public
    for name in public:
        assert getattr(vantomir, name) is getattr(_vantomir, name)
    assert utils.default_process is _vantomir.default_process
