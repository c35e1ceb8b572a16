"""The choice-level routines of batch matching, reached through the test-only
probe library (tests/probes/fuzz.cpp).
Texts go in as UTF-8 bytes; ``cache`` says whether a query token cache is
built from the first text and handed over."""

import ctypes

import probe_library

_lib = probe_library.load()
_text = [ctypes.c_char_p, ctypes.c_size_t]

_lib.vantomir_probe_token_sort_and_set_cutoff.argtypes = [
    *_text, *_text, ctypes.c_int, ctypes.c_double, ctypes.POINTER(ctypes.c_double)]
_lib.vantomir_probe_token_sort_and_set_cutoff.restype = None
_lib.vantomir_probe_partial_token_ratio_sc.argtypes = [*_text, *_text, ctypes.c_int, ctypes.c_double]
_lib.vantomir_probe_partial_token_ratio_sc.restype = ctypes.c_double
_lib.vantomir_probe_choice_score.argtypes = [
    ctypes.c_char_p, *_text, *_text, ctypes.c_int, ctypes.c_double]
_lib.vantomir_probe_choice_score.restype = ctypes.c_double
_lib.vantomir_probe_cache_masks_valid.argtypes = _text
_lib.vantomir_probe_cache_masks_valid.restype = ctypes.c_int
_lib.vantomir_probe_lanes.argtypes = [
    ctypes.c_int, ctypes.c_int, ctypes.c_char_p, ctypes.POINTER(ctypes.c_size_t), ctypes.c_size_t,
    ctypes.c_char_p, ctypes.c_size_t, ctypes.POINTER(ctypes.c_uint32)]
_lib.vantomir_probe_lanes.restype = ctypes.c_int
_lib.vantomir_probe_simd_target.argtypes = []
_lib.vantomir_probe_simd_target.restype = ctypes.c_char_p


def _utf8(text):
    return text if isinstance(text, bytes) else text.encode("utf-8")


def token_sort_and_set_cutoff(a, b, cutoff, cache=False):
    a, b = _utf8(a), _utf8(b)
    out = (ctypes.c_double * 2)()
    _lib.vantomir_probe_token_sort_and_set_cutoff(a, len(a), b, len(b), int(cache), cutoff, out)
    return out[0], out[1]


def partial_token_ratio_sc(a, b, cutoff, cache=False):
    a, b = _utf8(a), _utf8(b)
    return _lib.vantomir_probe_partial_token_ratio_sc(a, len(a), b, len(b), int(cache), cutoff)


def choice_score(scorer, query, choice, cutoff=None, cache=False):
    """scorer: token_sort, token_set, partial_token_sort, partial_token,
    wratio or partial_ratio."""
    query, choice = _utf8(query), _utf8(choice)
    c = float("nan") if cutoff is None else cutoff
    value = _lib.vantomir_probe_choice_score(scorer.encode(), query, len(query), choice,
                                             len(choice), int(cache), c)
    assert value >= 0, scorer
    return value


def cache_masks_valid(query):
    query = _utf8(query)
    return bool(_lib.vantomir_probe_cache_masks_valid(query, len(query)))


def simd_target():
    """The instruction set the vector kernels run on ("AVX2", "SSE4", "EMU128")."""
    return _lib.vantomir_probe_simd_target().decode()


def lanes(width, kind, patterns, text):
    """Per pattern (bytes of at most `width`), its LCS length (kind "lcs")
    or Levenshtein distance (kind "levenshtein") against `text`, all patterns
    in one block of `width`-bit vector lanes."""
    lengths = (ctypes.c_size_t * max(1, len(patterns)))(*[len(p) for p in patterns])
    out = (ctypes.c_uint32 * max(1, len(patterns)))()
    status = _lib.vantomir_probe_lanes(width, int(kind == "levenshtein"), b"".join(patterns),
                                       lengths, len(patterns), text, len(text), out)
    if status != 0:
        raise ValueError("the inputs do not suit the block")
    return list(out[: len(patterns)])
