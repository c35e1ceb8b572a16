"""The type stubs agree with the modules the suite imports (mypy's stubtest),
and the stub files are shipped where type checkers look for them."""

from pathlib import Path

import pytest

import _vantomir
import vantomir

pytest.importorskip("mypy")

import typecheck  # noqa: E402

SOURCE = typecheck.SOURCE


def test_stubtest_is_clean(tmp_path):
    done = typecheck.run("mypy.stubtest", ["_vantomir", "vantomir"], tmp_path)
    assert done.returncode == 0, done.stdout + done.stderr


def test_stubs_catch_a_wrong_use(tmp_path):
    # The stubs are what mypy reads: a wrong argument type is reported.
    (tmp_path / "use.py").write_text(
        "import vantomir\n"
        "from vantomir import process\n"
        "from vantomir.distance import Levenshtein\n"
        "d: int = Levenshtein.distance('a', 'b')\n"
        "r: str = vantomir.fuzz.ratio('a', 'b')\n"
        "process.extract('a', ['b'], limit='x')\n"
    )
    done = typecheck.run("mypy", ["use.py"], tmp_path)
    lines = [line for line in done.stdout.splitlines() if ": error:" in line]
    assert [line.split(":")[1] for line in lines] == ["5", "6"], done.stdout


def test_stub_files_sit_next_to_the_modules():
    assert (SOURCE / "_vantomir.pyi").is_file()
    assert (SOURCE / "vantomir" / "py.typed").is_file()
    # An installed build carries its stub next to the extension.
    assert (Path(_vantomir.__file__).parent / "_vantomir.pyi").is_file()
    assert (Path(vantomir.__file__).parent / "py.typed").is_file()


def test_mypy_finds_the_installed_stubs():
    # What a user's mypy sees with the build installed in site-packages:
    # the extension's stub package and the package's own stubs.
    from mypy.modulefinder import FindModuleCache, SearchPaths, compute_search_paths
    from mypy.options import Options

    options = Options()
    typeshed = compute_search_paths([], options, str(SOURCE)).typeshed_path
    installed = str(Path(_vantomir.__file__).parent)
    paths = SearchPaths(python_path=(), mypy_path=(), package_path=(installed,),
                        typeshed_path=typeshed)
    finder = FindModuleCache(paths, None, options)
    for module in ("_vantomir", "vantomir", "vantomir.distance.Levenshtein"):
        found = finder.find_module(module)
        assert isinstance(found, str) and found.endswith(".pyi"), (module, found)
