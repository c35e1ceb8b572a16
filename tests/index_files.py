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
