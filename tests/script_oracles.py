"""Plain reference implementations of the edit scripts and their
conversions, written from their definitions: full dynamic-programming tables
and the stated tie-breaks, no bit tricks.  Sequences are lists of comparable
elements; operations are tuples (tag, src_pos, dest_pos) and
(tag, src_start, src_end, dest_start, dest_end); blocks are (a, b, size).
"""

MASK64 = (1 << 64) - 1


def _trim(s1, s2):
    """Common prefix length, and the middles without prefix and suffix (the
    suffix never overlapping the prefix)."""
    p = 0
    while p < len(s1) and p < len(s2) and s1[p] == s2[p]:
        p += 1
    a, b = s1[p:], s2[p:]
    q = 0
    while q < len(a) and q < len(b) and a[-1 - q] == b[-1 - q]:
        q += 1
    return p, a[: len(a) - q], b[: len(b) - q]


def _trivial(p, a, b):
    if not b:
        return [("delete", p + i, p) for i in range(len(a))]
    return [("insert", p, p + j) for j in range(len(b))]


def _levenshtein_table_deltas(a, b):
    """D(c, r) - D(c - 1, r) from the full dynamic-programming table."""
    m1, m2 = len(a), len(b)
    d = [[0] * (m2 + 1) for _ in range(m1 + 1)]  # d[c][r]
    for c in range(m1 + 1):
        d[c][0] = c
    for r in range(m2 + 1):
        d[0][r] = r
    for c in range(1, m1 + 1):
        for r in range(1, m2 + 1):
            d[c][r] = min(d[c - 1][r] + 1, d[c][r - 1] + 1,
                          d[c - 1][r - 1] + (a[c - 1] != b[r - 1]))
    return lambda c, r: d[c][r] - d[c - 1][r]


def _lcs_table_deltas(a, b):
    """L(c, r) - L(c - 1, r) from the full table of LCS lengths."""
    m1, m2 = len(a), len(b)
    lcs = [[0] * (m2 + 1) for _ in range(m1 + 1)]  # lcs[c][r]
    for c in range(1, m1 + 1):
        for r in range(1, m2 + 1):
            if a[c - 1] == b[r - 1]:
                lcs[c][r] = lcs[c - 1][r - 1] + 1
            else:
                lcs[c][r] = max(lcs[c - 1][r], lcs[c][r - 1])
    return lambda c, r: lcs[c][r] - lcs[c - 1][r]


def _masks(a):
    masks = {}
    for i, x in enumerate(a):
        masks[x] = masks.get(x, 0) | (1 << i)
    return masks


def _myers_columns(a, b):
    """(VP, VN) of every column of the bit-parallel unit-cost recurrence
    (Myers, in Hyyro's form), pattern `a`, as whole Python integers: bit
    c - 1 of VP is set when D(c, r) - D(c - 1, r) = +1, of VN when -1."""
    mask = (1 << len(a)) - 1
    masks = _masks(a)
    vp, vn = mask, 0
    yield vp, vn
    for y in b:
        x = masks.get(y, 0) | vn
        d0 = ((((x & vp) + vp) ^ vp) | x) & mask
        hp = (vn | ~(d0 | vp)) & mask
        hn = d0 & vp
        hp = ((hp << 1) | 1) & mask
        hn = (hn << 1) & mask
        vp = (hn | ~(d0 | hp)) & mask
        vn = hp & d0
        yield vp, vn


def _lcs_columns(a, b):
    """The bit-parallel LCS state of every column (Allison-Dix, in Hyyro's
    form): bit c - 1 is clear when L(c, r) - L(c - 1, r) = 1."""
    mask = (1 << len(a)) - 1
    masks = _masks(a)
    v = mask
    yield v
    for y in b:
        u = v & masks.get(y, 0)
        v = ((v + u) | (v - u)) & mask
        yield v


def _near_diagonal(columns, width, shift=None):
    """Each column cut to the rows within `width` of the diagonal: a list of
    (lowest row index kept, the kept bits), or with `shift` of (lowest row,
    the kept bits of the low part, those of the part above `shift`)."""
    kept = []
    window = (1 << (2 * width + 3)) - 1
    for r, value in enumerate(columns):
        low = max(0, r - width - 1)
        if shift is None:
            kept.append((low, (value >> low) & window))
        else:
            kept.append((low, (value >> low) & window, (value >> (shift + low)) & window))
    return kept


def _levenshtein_bit_deltas(a, b):
    """The same deltas from whole-column bit vectors, for long inputs: a
    first pass finds the distance d, a second keeps d + 2 diagonals on each
    side, enough for every cell the backtrace reads."""
    for vp, vn in _myers_columns(a, b):
        pass
    width = len(b) + vp.bit_count() - vn.bit_count() + 2  # D(m1, m2) = D(0, m2) + the deltas
    # VP and VN side by side in one integer, VN above the pattern's rows.
    shift = len(a)
    kept = _near_diagonal((vp | vn << shift for vp, vn in _myers_columns(a, b)), width, shift)

    def delta(c, r):
        low, vp, vn = kept[r]
        assert low <= c - 1 <= low + 2 * width + 2, "outside the kept diagonals"
        return 1 if vp >> (c - 1 - low) & 1 else -1 if vn >> (c - 1 - low) & 1 else 0

    return delta


def _lcs_bit_deltas(a, b):
    for v in _lcs_columns(a, b):
        pass
    lcs = len(a) - v.bit_count()
    width = len(a) + len(b) - 2 * lcs + 2
    kept = _near_diagonal(_lcs_columns(a, b), width)

    def delta(c, r):
        low, v = kept[r]
        assert low <= c - 1 <= low + 2 * width + 2, "outside the kept diagonals"
        return 0 if v >> (c - 1 - low) & 1 else 1

    return delta


def levenshtein_script(s1, s2, bits=False):
    """The Levenshtein script by the stated tie-breaks: a deletion whenever
    optimal, then an insertion when D(c, r-1) is one below D(c-1, r-1), then
    the diagonal.  The deltas come from the full table, or with `bits` from
    the bit-parallel columns (for inputs too long for the table)."""
    p, a, b = _trim(list(s1), list(s2))
    if not a or not b:
        return _trivial(p, a, b)
    delta = (_levenshtein_bit_deltas if bits else _levenshtein_table_deltas)(a, b)
    out = []
    c, r = len(a), len(b)
    while c > 0 and r > 0:
        if delta(c, r) == 1:
            out.append(("delete", c - 1 + p, r + p))
            c -= 1
            continue
        r -= 1
        if r > 0 and delta(c, r) == -1:
            out.append(("insert", c + p, r + p))
            continue
        c -= 1
        if a[c] != b[r]:
            out.append(("replace", c + p, r + p))
    out += [("delete", i + p, p) for i in range(c - 1, -1, -1)]
    out += [("insert", p, j + p) for j in range(r - 1, -1, -1)]
    return out[::-1]


def indel_script(s1, s2, bits=False):
    """The Indel script by the stated tie-breaks: a deletion whenever the LCS
    allows, then an insertion, then a match; at b's first element, a match
    and the deletion of the rest of a."""
    p, a, b = _trim(list(s1), list(s2))
    if not a or not b:
        return _trivial(p, a, b)
    delta = (_lcs_bit_deltas if bits else _lcs_table_deltas)(a, b)
    out = []
    c, r = len(a), len(b)
    while True:
        if delta(c, r) == 0:  # L(c, r) = L(c - 1, r)
            out.append(("delete", c - 1 + p, r + p))
            c -= 1
        elif r == 1:
            out += [("delete", i + p, p) for i in range(c - 2, -1, -1)]
            break
        else:
            r -= 1
            if delta(c, r) == 1:
                out.append(("insert", c + p, r + p))
            else:
                c -= 1
        if c == 0:
            out += [("insert", p, j + p) for j in range(r - 1, -1, -1)]
            break
    return out[::-1]


def hamming_script(s1, s2):
    n = min(len(s1), len(s2))
    out = [("replace", k, k) for k in range(n) if s1[k] != s2[k]]
    out += [("delete", i, len(s2)) for i in range(len(s2), len(s1))]
    out += [("insert", len(s1), j) for j in range(len(s1), len(s2))]
    return out


def apply_editops(ops, s1, s2):
    """Applies a script to s1, taking inserted and replacing elements from s2."""
    out = list(s1)
    # From the back, so that earlier positions keep their meaning.
    for tag, i, j in reversed(ops):
        if tag == "delete":
            del out[i]
        elif tag == "insert":
            out.insert(i, s2[j])
        elif tag == "replace":
            out[i] = s2[j]
    return out


def apply_opcodes(ops, s1, s2):
    out = []
    for tag, s0, e0, d0, e1 in ops:
        if tag == "equal":
            assert s1[s0:e0] == s2[d0:e1]
            out += s1[s0:e0]
        elif tag in ("replace", "insert"):
            out += s2[d0:e1]
    return out


# --- conversions ----------------------------------------------------------------

class NoProgress(ValueError):
    pass


def _advance(tag, src, dest):
    if tag == "replace":
        return src + 1, dest + 1
    if tag == "delete":
        return src + 1, dest
    if tag == "insert":
        return src, dest + 1
    return src, dest


def editops_to_opcodes(ops, src_len, dest_len):
    out = []
    src = dest = 0
    i = 0
    while i < len(ops):
        tag, sp, dp = ops[i]
        if sp > src or dp > dest:
            out.append(["equal", src, sp, dest, dp])
            src, dest = sp, dp
        if (sp, dp) != (src, dest):
            raise NoProgress(i)
        s0, d0 = src, dest
        while i < len(ops) and ops[i] == (tag, src, dest):
            src, dest = _advance(tag, src, dest)
            i += 1
        if out and out[-1][0] == tag and out[-1][2] == s0 and out[-1][4] == d0:
            out[-1][2], out[-1][4] = src, dest
        else:
            out.append([tag, s0, src, d0, dest])
    if src < src_len or dest < dest_len:
        out.append(["equal", src, src_len, dest, dest_len])
    return [tuple(o) for o in out]


def expand_opcodes(ops):
    out = []
    for tag, s0, s1, d0, d1 in ops:
        if tag in ("replace", "delete") and s1 < s0 or tag == "insert" and d1 < d0:
            raise ValueError("end before start")
        if tag == "replace":
            out += [("replace", s0 + k, d0 + k) for k in range(s1 - s0)]
        elif tag == "delete":
            out += [("delete", s0 + k, d0) for k in range(s1 - s0)]
        elif tag == "insert":
            out += [("insert", s0, d0 + k) for k in range(d1 - d0)]
    return out


def _push(out, op):
    if out and out[-1][0] == op[0]:
        out[-1][2], out[-1][4] = op[2], op[4]
    else:
        out.append(list(op))


def normalize_opcodes(ops, src_len, dest_len):
    out = []
    src = dest = 0
    for op in ops:
        tag, s0, s1, d0, d1 = op
        if s0 > src or d0 > dest:
            n = min((s0 - src) & MASK64, (d0 - dest) & MASK64)
            if n > 0:
                if out and out[-1][0] == "equal":
                    out[-1][2], out[-1][4] = (src + n) & MASK64, (dest + n) & MASK64
                else:
                    out.append(["equal", src, (src + n) & MASK64, dest, (dest + n) & MASK64])
        _push(out, op)
        src, dest = s1, d1
    if src < src_len or dest < dest_len:
        n = min((src_len - src) & MASK64, (dest_len - dest) & MASK64)
        if n > 0:
            _push(out, ("equal", src, (src + n) & MASK64, dest, (dest + n) & MASK64))
    return [tuple(o) for o in out]


def editops_matching_blocks(ops, src_len, dest_len):
    """Blocks of an editops list; each operation first moves the cursor to its
    own position, so the stretch before an insertion or deletion is passed
    on both sides."""
    out = []
    src = dest = 0
    for tag, sp, dp in ops:
        if sp > src and dp > dest:
            n = min(sp - src, dp - dest)
            out.append((src, dest, n))
        src, dest = _advance(tag, sp, dp)
    if src < src_len and dest < dest_len:
        out.append((src, dest, min(src_len - src, dest_len - dest)))
    out.append((src_len, dest_len, 0))
    return out


def opcodes_matching_blocks(ops, src_len, dest_len):
    out = []
    for tag, s0, s1, d0, d1 in ops:
        if tag == "equal":
            n = min((s1 - s0) & MASK64, (d1 - d0) & MASK64)
            if n > 0:
                out.append((s0, d0, n))
    out.append((src_len, dest_len, 0))
    return out


# --- SipHash-1-3 ----------------------------------------------------------------

def _rotl(x, b):
    return ((x << b) | (x >> (64 - b))) & MASK64


def siphash(data, k0, k1, c, d):
    """SipHash-c-d from the algorithm's definition: c rounds per 8-byte
    block, d finalisation rounds."""
    v = [k0 ^ 0x736F6D6570736575, k1 ^ 0x646F72616E646F6D,
         k0 ^ 0x6C7967656E657261, k1 ^ 0x7465646279746573]

    def sipround():
        v[0] = (v[0] + v[1]) & MASK64
        v[1] = _rotl(v[1], 13) ^ v[0]
        v[0] = _rotl(v[0], 32)
        v[2] = (v[2] + v[3]) & MASK64
        v[3] = _rotl(v[3], 16) ^ v[2]
        v[0] = (v[0] + v[3]) & MASK64
        v[3] = _rotl(v[3], 21) ^ v[0]
        v[2] = (v[2] + v[1]) & MASK64
        v[1] = _rotl(v[1], 17) ^ v[2]
        v[2] = _rotl(v[2], 32)

    whole = len(data) - len(data) % 8
    blocks = [int.from_bytes(data[i:i + 8], "little") for i in range(0, whole, 8)]
    blocks.append(int.from_bytes(data[whole:], "little") | ((len(data) & 0xFF) << 56))
    for m in blocks:
        v[3] ^= m
        for _ in range(c):
            sipround()
        v[0] ^= m
    v[2] ^= 0xFF
    for _ in range(d):
        sipround()
    return v[0] ^ v[1] ^ v[2] ^ v[3]


def record_hash(tag, *positions):
    """The hash of an Editop or Opcode: SipHash-1-3, zero key, over the tag's
    UTF-8, a 0xFF byte and each position as 8 little-endian bytes, read as a
    signed integer, -1 becoming -2."""
    data = tag.encode() + b"\xff" + b"".join(p.to_bytes(8, "little") for p in positions)
    h = siphash(data, 0, 0, c=1, d=3)
    h = h - (1 << 64) if h >= 1 << 63 else h
    return -2 if h == -1 else h
