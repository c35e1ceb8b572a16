"""The vantomir package: its namespaces hand out the extension's own
functions under the customary names."""

import importlib

import pytest

import _vantomir
import vantomir
from vantomir._docs import native_of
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
    # A documented twin: the extension's own entry under the package's name.
    assert native_of(getattr(namespace, kind)) is getattr(_vantomir, f"{prefix}_{kind}")
    assert getattr(namespace, kind).__name__ == kind
    assert kind in namespace.__all__


@pytest.mark.parametrize("namespace, prefix", METRICS[:3] + [(LCSseq, "lcs_seq")], ids=lambda x: getattr(x, "__name__", x))
@pytest.mark.parametrize("kind", ["editops", "opcodes"])
def test_edit_script_functions_where_they_exist(namespace, prefix, kind):
    assert native_of(getattr(namespace, kind)) is getattr(_vantomir, f"{prefix}_{kind}")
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
    assert native_of(getattr(fuzz, name)) is getattr(_vantomir, native)
    assert getattr(fuzz, name).__name__ == name
    assert name in fuzz.__all__


def test_top_level_reexports_everything():
    public = [name for name in dir(_vantomir) if not name.startswith("_")]
    assert public
    for name in public:
        assert native_of(getattr(vantomir, name)) is getattr(_vantomir, name) or \
            name in ("extract", "extract_one", "extract_iter", "cdist")
    assert native_of(utils.default_process) is _vantomir.default_process


# --- help ------------------------------------------------------------------------------------

import doctest  # noqa: E402
import importlib.metadata  # noqa: E402
import inspect  # noqa: E402
import re  # noqa: E402

from vantomir import distance, join, process, search  # noqa: E402

NAMESPACES = [vantomir, fuzz, process, search, join, utils,
              *(getattr(distance, name) for name in distance.__all__)]
PUBLIC_NAMES = [(space, name) for space in NAMESPACES for name in space.__all__
                if callable(getattr(space, name)) and not isinstance(getattr(space, name), type)]
GLOBS = {"vantomir": vantomir, "fuzz": fuzz, "process": process, "utils": utils, "join": join,
         "search": search,
         **{name: getattr(distance, name) for name in distance.__all__}}


@pytest.mark.parametrize("space, name", PUBLIC_NAMES,
                         ids=[f"{s.__name__}.{n}" for s, n in PUBLIC_NAMES])
def test_every_public_function_has_help_and_a_plain_signature(space, name):
    function = getattr(space, name)
    doc = inspect.getdoc(function) or ""
    signature = str(inspect.signature(function))
    # More than a restated signature: what it computes, and an example that runs.
    assert len(doc) > 80 and ">>>" in doc, doc
    assert "=Ellipsis" not in signature and "=..." not in signature
    assert function.__name__ == name
    test = doctest.DocTestParser().get_doctest(doc, dict(GLOBS), name, None, 0)
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    runner.run(test)
    assert runner.failures == 0 and runner.tries > 0


def test_the_extension_keeps_its_names_and_bare_signatures():
    assert _vantomir.fuzz_wratio.__name__ == "fuzz_wratio" and _vantomir.fuzz_wratio.__doc__ is None
    assert fuzz.WRatio.__name__ == "WRatio" and fuzz.WRatio("a", "a") == 100.0


def test_scorer_name_literals_are_the_accepted_names():
    # The type checkers' list of names is the one the functions accept.
    assert "_ScorerName" in process.extract.__annotations__["scorer"]
    listed = set(re.findall(r"^        '([^']+)',$", inspect.getsource(process), re.M))
    assert listed == set(process.SCORER_NAMES)


def test_version():
    assert vantomir.__version__ == importlib.metadata.version("vantomir")
