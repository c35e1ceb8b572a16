"""cosine_similarity_matrix: dot products of every pair of rows, in 32-bit floats."""

import math
import struct

import pytest
from hypothesis import given
from hypothesis import strategies as st

from _vantomir import cosine_similarity_matrix


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def oracle(a, b):
    """Row-major dot products over the shorter row of each pair, on the
    float32 values, summed exactly."""
    flat = [math.fsum(f32(x) * f32(y) for x, y in zip(row_a, row_b)) for row_a in a for row_b in b]
    return flat, len(a), len(b)


def rounding_bounds(a, b):
    """How far a float32 sum of each pair's products may drift from the exact
    sum: a few units of float32 rounding per term, relative to the sum of the
    products' magnitudes (a sum that cancels keeps the error of its terms)."""
    bounds = []
    for row_a in a:
        for row_b in b:
            terms = [abs(f32(x) * f32(y)) for x, y in zip(row_a, row_b)]
            bounds.append((len(terms) + 1) * 2.0**-23 * math.fsum(terms) + 1e-30)
    return bounds


def assert_close(got, want, a, b):
    flat, nq, nc = got
    want_flat, want_nq, want_nc = want
    assert (nq, nc) == (want_nq, want_nc)
    assert len(flat) == len(want_flat)
    for x, y, bound in zip(flat, want_flat, rounding_bounds(a, b)):
        assert isinstance(x, float)
        assert abs(x - y) <= bound, (x, y, bound)


@pytest.mark.parametrize(
    "a, b, expected",
    [
        ([[1, 2]], [[3, 4], [5]], ([11.0, 5.0], 1, 2)),
        ([], [[1]], ([], 0, 1)),
        ([[1]], [], ([], 1, 0)),
        ([[]], [[1, 2]], ([0.0], 1, 1)),
        # stored as 32-bit floats before multiplying
        ([[0.1]], [[1.0]], ([f32(0.1)], 1, 1)),
        # values beyond a shorter row never enter its products, not even as inf * 0
        ([[1.0, math.inf]], [[2.0]], ([2.0], 1, 1)),
        ((x for x in [(1, 2)]), ((3.0, 4.0),), ([11.0], 1, 1)),
    ],
)
def test_examples(a, b, expected):
    assert cosine_similarity_matrix(a, b) == expected


def test_no_normalisation():
    flat, _, _ = cosine_similarity_matrix([[3.0, 4.0]], [[3.0, 4.0], [-6.0, -8.0]])
    assert flat == [25.0, -50.0]


@pytest.mark.parametrize(
    "nq, nc, dim",
    [(1, 1, 1), (5, 7, 3), (4, 4, 16), (9, 13, 17), (70, 130, 20), (6, 5, 383)],
)
def test_uniform_shapes_against_oracle(nq, nc, dim):
    # Row and column counts around the block and tile sizes, lengths around
    # the vector width.
    a = [[math.sin(i * 7 + k) for k in range(dim)] for i in range(nq)]
    b = [[math.cos(j * 3 - k) for k in range(dim)] for j in range(nc)]
    assert_close(cosine_similarity_matrix(a, b), oracle(a, b), a, b)


rows = st.lists(st.floats(-100, 100, width=32), max_size=20)


@given(st.lists(rows, max_size=6), st.lists(rows, max_size=9))
def test_ragged_rows_against_oracle(a, b):
    assert_close(cosine_similarity_matrix(a, b), oracle(a, b), a, b)


@pytest.mark.parametrize(
    "a, b, name",
    [
        (5, [[1.0]], "a"),
        ([[1.0]], None, "b"),
        ([["x"]], [[1.0]], "a"),
        ([[1.0]], [[1.0, None]], "b"),
        ("ab", [[1.0]], "a"),
        ([[1.0]], ["ab"], "b"),
    ],
)
def test_conversion_errors_name_the_argument(a, b, name):
    with pytest.raises(TypeError, match=f"^argument '{name}': "):
        cosine_similarity_matrix(a, b)


def test_number_that_empties_the_list_while_read():
    outer = []

    class Sneaky:
        def __float__(self):
            outer.clear()
            return 2.0

    outer.extend([[1.0, Sneaky(), 3.0], [4.0, 5.0, 6.0]])
    flat, nq, nc = cosine_similarity_matrix(outer, [[1.0, 1.0, 1.0]])
    assert (nq, nc) == (len(flat), 1)


def test_signature_and_doc():
    assert cosine_similarity_matrix.__text_signature__ == "(a, b)"
    assert "dot product" in cosine_similarity_matrix.__doc__


# the package's numpy form: the same float32 values, filled in place

@given(
    a=st.lists(st.lists(st.floats(-4, 4, width=32), min_size=0, max_size=5), max_size=4),
    b=st.lists(st.lists(st.floats(-4, 4, width=32), min_size=0, max_size=5), max_size=4),
)
def test_array_holds_the_flat_values(a, b):
    numpy = pytest.importorskip("numpy")
    from vantomir.search import cosine_similarity_matrix_array

    got = cosine_similarity_matrix_array(a, b)
    flat, nq, nc = cosine_similarity_matrix(a, b)
    assert got.dtype == numpy.float32 and got.shape == (nq, nc)
    assert got.ravel().tolist() == flat
    if a and b and len({len(r) for r in a + b}) == 1:
        # Arrays are read through their buffers: float64, float32, a
        # non-contiguous view.
        for dtype in (numpy.float64, numpy.float32):
            rows = numpy.array(a, dtype=dtype)
            columns = numpy.asfortranarray(numpy.array(b, dtype=dtype))
            assert cosine_similarity_matrix_array(rows, columns).tolist() == got.tolist()


def test_array_target_is_checked():
    numpy = pytest.importorskip("numpy")
    import _vantomir

    with pytest.raises(ValueError, match="float32"):
        _vantomir._cosine_similarity_into(numpy.empty((1, 1)), [[1.0]], [[1.0]])
    with pytest.raises(ValueError, match="2 elements"):
        _vantomir._cosine_similarity_into(numpy.empty(3, numpy.float32), [[1.0]], [[1.0], [2.0]])
