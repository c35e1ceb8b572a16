"""The module frame: registration, argument binding, argument conversion."""

import inspect
import shutil
import subprocess
import sys
import textwrap

import pytest

import _vantomir
import vantomir

METRIC_FUNCTIONS = [
    f"{metric}_{kind}"
    for metric in ("indel", "lcs_seq")
    for kind in ("distance", "similarity", "normalized_distance", "normalized_similarity")
]
FUNCTIONS = ["default_process", *METRIC_FUNCTIONS]
INT_RESULT = [name for name in METRIC_FUNCTIONS if "normalized" not in name]
PUBLIC = [name for name in vars(_vantomir) if not name.startswith("_")]


def _metric_group(metric, scripts):
    kinds = ["distance", "similarity", "normalized_distance", "normalized_similarity"]
    return [f"{metric}_{kind}" for kind in kinds + (["editops", "opcodes"] if scripts else [])]


# Everything the module will hold, in the order it is added.
REGISTRATION_ORDER = [
    "Editop", "Editops", "Opcode", "Opcodes", "MatchingBlock", "ScoreAlignment",
    "default_process", "extract", "extract_one", "extract_iter", "cdist",
    "BM25Index", "BM25L", "BM25Plus", "BM25T", "HybridSearchIndex",
    "cosine_similarity_matrix",
    "MultiJoiner",
    "fuzz_ratio", "fuzz_partial_ratio", "fuzz_partial_ratio_alignment",
    "fuzz_token_sort_ratio", "fuzz_token_set_ratio", "fuzz_token_ratio",
    "fuzz_partial_token_sort_ratio", "fuzz_partial_token_set_ratio", "fuzz_partial_token_ratio",
    "fuzz_wratio", "fuzz_qratio",
    *_metric_group("levenshtein", True),
    *_metric_group("hamming", True),
    *_metric_group("indel", True),
    *_metric_group("jaro", False),
    *_metric_group("jaro_winkler", False),
    *_metric_group("lcs_seq", True),
    *_metric_group("osa", False),
    *_metric_group("damerau_levenshtein", False),
    *_metric_group("prefix", False),
    *_metric_group("postfix", False),
    "soundex_encode", "soundex_distance", "soundex_similarity",
    "soundex_normalized_similarity", "soundex_normalized_distance",
    "gotoh_distance", "gotoh_similarity", "gotoh_normalized_distance",
    "gotoh_normalized_similarity",
    "sorensen_dice", "jaccard",
    "BKTree",
]

METRIC_SIGNATURE = "(s1, s2, *, processor=None, score_cutoff=None)"


def test_names_are_registered_in_order():
    assert set(FUNCTIONS) <= set(PUBLIC)
    assert PUBLIC == [name for name in REGISTRATION_ORDER if name in PUBLIC]


@pytest.mark.parametrize("name", PUBLIC)
def test_package_reexports_the_extension(name):
    # The package's flat names run the extension's entries (documented twins;
    # the batch calls check their scorer name first).
    ours = getattr(vantomir, name)
    if name in ("extract", "extract_one", "extract_iter", "cdist"):
        assert ours.__wrapped_native__ is getattr(_vantomir, name)
    else:
        assert vantomir._docs.native_of(ours) is getattr(_vantomir, name)
    assert ours.__name__ == name
    assert name in vantomir.__all__


@pytest.mark.parametrize("name", [n for n in PUBLIC if not isinstance(getattr(_vantomir, n), type)])
def test_function_module_is_the_module_name(name):
    assert getattr(_vantomir, name).__module__ == _vantomir.__name__ == "_vantomir"


@pytest.mark.parametrize(
    "name, text_signature",
    [("default_process", "(s, *, processor=None)")]
    + [(name, METRIC_SIGNATURE) for name in METRIC_FUNCTIONS],
)
def test_text_signature(name, text_signature):
    function = getattr(_vantomir, name)
    assert function.__text_signature__ == text_signature
    assert str(inspect.signature(function)) == text_signature


@pytest.mark.parametrize("name", METRIC_FUNCTIONS)
def test_every_parameter_of_the_signature_binds_by_keyword(name):
    function = getattr(_vantomir, name)
    parameters = inspect.signature(function).parameters
    assert list(parameters) == ["s1", "s2", "processor", "score_cutoff"]
    reference = function("kitten", "sitting")
    assert function(s1="kitten", s2="sitting") == reference
    assert function(s2="sitting", s1="kitten") == reference
    assert function("kitten", s2="sitting", processor=None, score_cutoff=None) == reference


@pytest.mark.skipif(shutil.which("nm") is None, reason="binutils' nm is not installed")
def test_the_extension_exports_only_its_init_function():
    # Test entry points live in a library of their own, never in the module.
    symbols = subprocess.run(["nm", "-D", "--defined-only", _vantomir.__file__],
                             capture_output=True, text=True, check=True).stdout
    code = [line.split()[-1] for line in symbols.splitlines() if line.split()[1] in "TtDdBbRr"]
    assert code == ["PyInit__vantomir"]


def test_reimport_returns_the_same_module():
    original = sys.modules.pop("_vantomir")
    try:
        import _vantomir as again

        assert again is original
    finally:
        sys.modules["_vantomir"] = original


# --- binding errors -----------------------------------------------------------------


def binding_cases():
    for name in METRIC_FUNCTIONS:
        fn = f"{name}()"
        yield name, ("a",), {}, f"{fn} missing 1 required positional argument: 's2'"
        yield name, (), {"s1": "a"}, f"{fn} missing 1 required positional argument: 's2'"
        yield name, (), {"s2": "a"}, f"{fn} missing 1 required positional argument: 's1'"
        yield name, (), {}, f"{fn} missing 2 required positional arguments: 's1' and 's2'"
        yield name, (), {"score_cutoff": 1}, (
            f"{fn} missing 2 required positional arguments: 's1' and 's2'"
        )
        yield name, ("a", "b", "c"), {}, f"{fn} takes 2 positional arguments but 3 were given"
        yield name, ("a", "b", None, None), {}, (
            f"{fn} takes 2 positional arguments but 4 were given"
        )
        yield name, ("a", "b"), {"cutoff": 1}, f"{fn} got an unexpected keyword argument 'cutoff'"
        yield name, ("a", "b"), {"S1": "a"}, f"{fn} got an unexpected keyword argument 'S1'"
        yield name, ("a", "b"), {"ß": 1}, f"{fn} got an unexpected keyword argument 'ß'"
        yield name, ("a",), {"s1": "b"}, f"{fn} got multiple values for argument 's1'"
        yield name, ("a", "b"), {"s2": "b"}, f"{fn} got multiple values for argument 's2'"
    fn = "default_process()"
    yield "default_process", (), {}, f"{fn} missing 1 required positional argument: 's'"
    yield "default_process", (), {"processor": None}, (
        f"{fn} missing 1 required positional argument: 's'"
    )
    yield "default_process", ("a", None), {}, (
        f"{fn} takes 1 positional arguments but 2 were given"
    )
    yield "default_process", ("a",), {"s1": "a"}, f"{fn} got an unexpected keyword argument 's1'"
    yield "default_process", ("a",), {"s": "a"}, f"{fn} got multiple values for argument 's'"


@pytest.mark.parametrize("name, args, kwargs, message", list(binding_cases()))
def test_binding_errors(name, args, kwargs, message):
    with pytest.raises(TypeError) as info:
        getattr(_vantomir, name)(*args, **kwargs)
    assert str(info.value) == message


def test_binding_error_beats_conversion_error():
    # Binding is complete before any argument is converted.
    with pytest.raises(TypeError, match="unexpected keyword argument 'weights'"):
        _vantomir.indel_distance("a", "b", score_cutoff="x", weights=None)


# --- conversion of score_cutoff ---------------------------------------------------------


@pytest.mark.parametrize("name", METRIC_FUNCTIONS)
@pytest.mark.parametrize("bad", ["x", b"1", [1], object()])
def test_score_cutoff_type_error_names_the_argument(name, bad):
    with pytest.raises(TypeError) as info:
        getattr(_vantomir, name)("a", "b", score_cutoff=bad)
    error = info.value
    assert str(error).startswith("argument 'score_cutoff': ")
    assert type(error.__cause__) is TypeError
    assert str(error) == f"argument 'score_cutoff': {error.__cause__}"


@pytest.mark.parametrize("name", METRIC_FUNCTIONS)
@pytest.mark.parametrize("s1", [None, float("nan"), "<NA>"])
def test_score_cutoff_is_checked_before_missing_values(name, s1):
    with pytest.raises(TypeError, match=r"^argument 'score_cutoff': "):
        getattr(_vantomir, name)(s1, "b", score_cutoff="x")


@pytest.mark.parametrize("name", INT_RESULT)
@pytest.mark.parametrize("bad", [1.5, 2.0])
def test_integer_cutoff_refuses_floats(name, bad):
    with pytest.raises(TypeError, match=r"^argument 'score_cutoff': "):
        getattr(_vantomir, name)("a", "b", score_cutoff=bad)


@pytest.mark.parametrize("name", INT_RESULT)
@pytest.mark.parametrize("bad", [-1, -(2**70), 2**64])
def test_integer_cutoff_out_of_range_is_an_overflow(name, bad):
    with pytest.raises(OverflowError) as info:
        getattr(_vantomir, name)("a", "b", score_cutoff=bad)
    assert type(info.value) is OverflowError
    assert not str(info.value).startswith("argument")


@pytest.mark.parametrize("name", [n for n in METRIC_FUNCTIONS if "normalized" in n])
def test_float_cutoff_too_large_for_a_float_is_an_overflow(name):
    with pytest.raises(OverflowError) as info:
        getattr(_vantomir, name)("a", "b", score_cutoff=10**400)
    assert not str(info.value).startswith("argument")


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class Float:
    def __init__(self, value):
        self.value = value

    def __float__(self):
        return self.value


@pytest.mark.parametrize(
    "name, s1, s2, cutoff, expected",
    [
        ("indel_distance", "abc", "abd", True, 2),
        ("indel_distance", "abc", "abd", Index(1), 2),
        ("indel_distance", "abc", "abd", 2**64 - 1, 2),
        ("indel_similarity", "abc", "abd", Index(5), 0),
        ("lcs_seq_distance", "abc", "abd", False, 1),
        ("indel_normalized_similarity", "ab", "ac", 1, 0.0),
        ("indel_normalized_similarity", "ab", "ac", Float(0.5), 0.5),
        ("lcs_seq_normalized_distance", "ab", "ac", Index(0), 1.0),
    ],
)
def test_score_cutoff_accepts_numbers_of_other_types(name, s1, s2, cutoff, expected):
    assert getattr(_vantomir, name)(s1, s2, score_cutoff=cutoff) == expected


# --- sub-interpreters ---------------------------------------------------------------------


def run_isolated(code):
    pytest.importorskip("_xxsubinterpreters")
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, timeout=60
    )


def test_second_interpreter_is_refused():
    result = run_isolated(
        """
        import _xxsubinterpreters as interpreters
        import _vantomir
        interp = interpreters.create()
        try:
            interpreters.run_string(interp, "import _vantomir")
        except interpreters.RunFailedError as error:
            print("refused:", error)
        # The owner keeps working.
        assert _vantomir.indel_distance("abc", "abd") == 2
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith("refused: <class 'ImportError'>")
    assert "sub-interpreter" in result.stdout


def test_first_importer_owns_the_module():
    result = run_isolated(
        """
        import _xxsubinterpreters as interpreters
        interp = interpreters.create()
        interpreters.run_string(
            interp, "import _vantomir; assert _vantomir.indel_distance('abc', 'abd') == 2")
        try:
            import _vantomir
        except ImportError as error:
            print("refused:", error)
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith("refused:")


def test_an_ended_owner_releases_the_module():
    result = run_isolated(
        """
        import _xxsubinterpreters as interpreters
        for _ in range(2):
            interp = interpreters.create()
            interpreters.run_string(
                interp, "import _vantomir; assert _vantomir.indel_distance('abc', 'abd') == 2")
            interpreters.destroy(interp)
        import _vantomir
        assert _vantomir.indel_distance("abc", "abd") == 2
        interp = interpreters.create()
        try:
            interpreters.run_string(interp, "import _vantomir")
        except interpreters.RunFailedError:
            print("refused while the main interpreter holds it")
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout == "refused while the main interpreter holds it\n"
