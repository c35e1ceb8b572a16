"""The saved-index layout, read back from the outside: header fields and the
payload checksum, so that tests and the fuzzer can forge files whose
checksum holds and whose contents do not."""

import struct

HEADER = 32
MASK = (1 << 64) - 1


def checksum(payload: bytes) -> int:
    h = 0x243F6A8885A308D3 ^ len(payload)
    whole = len(payload) // 8 * 8
    for (word,) in struct.iter_unpack("<Q", payload[:whole]):
        h = ((h ^ word) * 0x9E3779B97F4A7C15) & MASK
        h ^= h >> 29
    for byte in payload[whole:]:
        h = ((h ^ byte) * 0x100000001B3) & MASK
    return h ^ (h >> 32)


def payload_of(data: bytes) -> bytes:
    return data[HEADER:-8]


def with_payload(data: bytes, payload: bytes) -> bytes:
    """The file `data` with its payload replaced, the length and checksum fixed."""
    header = data[:24] + struct.pack("<Q", len(payload))
    return header + payload + struct.pack("<Q", checksum(payload))


# --- writing a version 2 BM25 payload from its parts -------------------------------


def _pad(data: bytes) -> bytes:
    return data + b"\0" * (-len(data) % 8)


def varints(numbers) -> bytes:
    out = bytearray()
    for n in numbers:
        while n >= 0x80:
            out.append(n & 0x7F | 0x80)
            n >>= 7
        out.append(n)
    return bytes(out)


def packed(numbers, encoded=None) -> bytes:
    numbers = list(numbers)
    encoded = varints(numbers) if encoded is None else encoded
    return struct.pack("<QQ", len(numbers), len(encoded)) + _pad(encoded)


def text(value: bytes) -> bytes:
    return struct.pack("<Q", len(value)) + _pad(value)


def texts(values) -> bytes:
    values = [v.encode() for v in values]
    return text(b"".join(values)) + packed(len(v) for v in values)


def bm25_payload(docs, terms, doc_terms, repeated=(), variant=0, k1=1.5, b=0.75, delta=0.0):
    """A version 2 BM25 payload: `doc_terms` holds each document's term ids."""
    return (struct.pack("<QdddQ", variant, k1, b, delta, 0) + text(b"") + text(b"")
            + texts(docs) + packed(x for pair in repeated for x in pair) + texts(terms)
            + packed(len(t) for t in doc_terms) + packed(t for ids in doc_terms for t in ids))
