"""The documentation: its examples run with the outputs shown, they
type-check with mypy against the stubs, and the table of keyword defaults
agrees with the signatures."""

import ast
import doctest
import fnmatch
import importlib
import inspect
import re
from pathlib import Path

import pytest

from vantomir._docs import native_of

import typecheck
import vantomir

ROOT = Path(__file__).resolve().parents[1]
DOCS = ROOT / "docs"
PAGES = sorted(DOCS.glob("*.md"))
EXAMPLE_PAGES = [page for page in PAGES if "\n>>> " in page.read_text()]
# What marks an example as needing an optional package: importing it, or a
# call that builds that package's objects.
OPTIONAL = {
    "numpy": (r"^>>> import numpy\b",),
    "pandas": (r"^>>> import pandas\b", r"^>>> .*\bto_dataframe\("),
}


def needs(page):
    text = page.read_text()
    return [
        name
        for name, marks in OPTIONAL.items()
        if any(re.search(mark, text, re.M) for mark in marks)
    ]


def test_every_guide_is_linked_from_the_index():
    index = (DOCS / "index.md").read_text()
    linked = set(re.findall(r"\]\(([\w-]+\.md)\)", index))
    assert linked == {page.name for page in PAGES} - {"index.md"}


@pytest.mark.parametrize("page", EXAMPLE_PAGES, ids=lambda p: p.name)
def test_examples_run_as_shown(page):
    for name in needs(page):
        pytest.importorskip(name)
    test = doctest.DocTestParser().get_doctest(page_text(page), {}, page.name, str(page), 0)
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    output = []
    result = runner.run(test, out=output.append)
    assert result.attempted > 0
    assert result.failed == 0, "".join(output)


def page_text(page):
    """The page with its code fences blanked: a fence ends an example's output."""
    return re.sub(r"^```.*$", "", page.read_text(), flags=re.M)


def example_source(page):
    """The examples of a page as one Python module."""
    parser = doctest.DocTestParser()
    examples = parser.get_examples(page_text(page), page.name)
    return "".join(example.source for example in examples)


def test_examples_type_check(tmp_path):
    pytest.importorskip("mypy")
    for page in EXAMPLE_PAGES:
        (tmp_path / f"example_{page.stem.replace('-', '_')}.py").write_text(example_source(page))
    done = typecheck.run("mypy", sorted(p.name for p in tmp_path.glob("example_*.py")), tmp_path)
    assert done.returncode == 0, done.stdout + done.stderr


def default_rows():
    text = (DOCS / "defaults.md").read_text()
    for line in text.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) != 4 or not cells[1].startswith("`"):
            continue
        where = re.findall(r"`([^`]+)`", cells[0])
        keyword = cells[1].strip("`")
        default = cells[2].strip("`")
        yield pytest.param(where, keyword, default, id=f"{where[0]}-{keyword}")


def names_in(owner):
    names = getattr(owner, "__all__", None)
    if names is None:
        names = [n for n in vars(owner) if not n.startswith("_")]
    return names


def resolve(path):
    """Objects named by a dotted path whose parts may hold * or <Metric>."""
    found = [vantomir]
    for part in path.split(".")[1:]:
        pattern = "*" if part == "<Metric>" else part
        if not any(c in pattern for c in "*?["):
            found = [getattr(owner, pattern) for owner in found]
            continue
        found = [getattr(owner, name) for owner in found for name in names_in(owner)
                 if fnmatch.fnmatchcase(name, pattern)]
    return found


def resolve_all(where):
    objects, previous = [], None
    for token in where:
        if "." not in token:  # a bare name replaces the last part of the previous path
            token = previous.rsplit(".", 1)[0] + "." + token
        previous = token
        objects += resolve(token)
    return objects


def expected_value(text):
    if text.startswith("vantomir."):
        owner, name = text.rsplit(".", 1)
        return getattr(importlib.import_module(owner), name)
    return ast.literal_eval(text)


@pytest.mark.parametrize("where, keyword, default", list(default_rows()))
def test_defaults_table_matches_the_signatures(where, keyword, default):
    objects = resolve_all(where)
    assert objects, where
    expected = expected_value(default)
    for obj in objects:
        parameter = inspect.signature(obj).parameters[keyword]
        if parameter.default is Ellipsis:
            continue  # the extension resolves this default itself
        # The package's documented names run the extension's own functions.
        default, wanted = native_of(parameter.default), native_of(expected)
        assert default == wanted and type(default) is type(wanted), \
            (obj, keyword, parameter.default)


def test_the_joiner_variant_default_is_okapi():
    # bm25_variant shows as ... in the signature: omitted and None must
    # behave as the documented "BM25Okapi".
    def rows(**kwargs):
        joiner = vantomir.join.MultiJoiner(scorer=None, **kwargs)
        joiner.add_array("a", texts=["red apple", "green pear", "apple pie apple"])
        joiner.add_array("b", texts=["apple", "pear pear", "plum", "apple apple apple"])
        return joiner.join()

    okapi = rows(bm25_variant="BM25Okapi")
    assert rows() == okapi == rows(bm25_variant=None)
    assert rows(bm25_variant="BM25Plus") != okapi
