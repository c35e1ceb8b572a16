"""The vector kernels: several short patterns in the lanes of one block
against the scalar kernels, at every lane width, and the run-time dispatch
with the portable fallback forced."""

import os
import random
import subprocess
import sys

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import _vantomir as v
import fuzz_probes

WIDTHS = [8, 16, 32, 64]
KINDS = {"lcs": v.lcs_seq_similarity, "levenshtein": v.levenshtein_distance}


def _patterns(width, rng, alphabet=b"abcd"):
    """A full block: lengths 0, 1, width - 1 and width, the rest random."""
    count = 256 // width
    lengths = [0, 1, width - 1, width] + [rng.randint(0, width) for _ in range(count - 4)]
    return [bytes(rng.choice(alphabet) for _ in range(n)) for n in lengths]


@pytest.mark.parametrize("width", WIDTHS)
@pytest.mark.parametrize("kind", sorted(KINDS))
@pytest.mark.parametrize("text_length", [0, 1, 7, 64, 65, 255])
def test_lanes_against_the_scalar_kernels(width, kind, text_length):
    rng = random.Random(width * 1000 + text_length)
    patterns = _patterns(width, rng)
    text = bytes(rng.choice(b"abcde") for _ in range(text_length))
    assert fuzz_probes.lanes(width, kind, patterns, text) == [KINDS[kind](p, text) for p in patterns]


@settings(max_examples=60)
@given(st.sampled_from(WIDTHS), st.sampled_from(sorted(KINDS)), st.randoms(use_true_random=False),
       st.binary(max_size=90))
def test_lanes_on_random_bytes(width, kind, rng, text):
    # All 256 byte values, so every row of the mask table is in play.
    patterns = _patterns(width, rng, alphabet=bytes(range(256)))[: rng.randint(1, 256 // width)]
    patterns += [text[:width]]
    patterns = patterns[: 256 // width]
    assert fuzz_probes.lanes(width, kind, patterns, text) == [KINDS[kind](p, text) for p in patterns]


def test_levenshtein_scores_must_fit_a_lane():
    # An 8-bit lane counts to 255: a longer text is refused, not wrapped.
    assert fuzz_probes.lanes(8, "levenshtein", [b"ab"], b"x" * 255) == [255]
    with pytest.raises(ValueError):
        fuzz_probes.lanes(8, "levenshtein", [b"ab"], b"x" * 256)
    assert fuzz_probes.lanes(16, "levenshtein", [b"ab"], b"x" * 256) == [256]


_CHECK = """
import random, sys
sys.path.insert(0, {tests!r})
import _vantomir as v
import fuzz_probes
import test_simd_kernels as t
print(fuzz_probes.simd_target())
for width in t.WIDTHS:
    t.test_lanes_against_the_scalar_kernels(width, "lcs", 65)
    t.test_lanes_against_the_scalar_kernels(width, "levenshtein", 65)
rng = random.Random(7)
needle = "".join(rng.choice("abé") for _ in range(150))
hay = "".join(rng.choice("abé") for _ in range(900))
print(tuple(v.fuzz_partial_ratio_alignment(needle, hay)))
"""


def _run_check(env):
    script = _CHECK.format(tests=os.path.dirname(os.path.abspath(__file__)))
    done = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True,
                          check=True)
    return done.stdout.split("\n", 1)


def test_forced_fallback_gives_the_same_results():
    env = dict(os.environ)
    env.pop("VANTOMIR_SIMD", None)
    best_target, best = _run_check(env)
    fallback_target, fallback = _run_check({**env, "VANTOMIR_SIMD": "off"})
    portable = {"EMU128", "SCALAR"}
    assert fallback_target in portable
    assert best_target in {"AVX2", "SSE4"} | portable
    assert fallback == best
