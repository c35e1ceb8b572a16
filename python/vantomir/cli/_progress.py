"""A progress bar on stderr for work that takes more than about a second.

The bar is tqdm's (rate and time left included). It draws only when stderr
is a terminal and stdout is not that same terminal: results written between
redraws would otherwise mix with the bar on one screen. It stays silent for
the first second, so short runs never show it, and erases itself when the
work ends, so the results and messages that follow start on a clean line.
"""

from __future__ import annotations

import os
import sys
from typing import Any, TextIO

from tqdm import tqdm  # type: ignore[import-untyped]

DELAY = 1.0
INTERVAL = 0.1


def _same_terminal(a: TextIO, b: TextIO) -> bool:
    try:
        if not b.isatty():
            return False
        first, second = os.fstat(a.fileno()), os.fstat(b.fileno())
    except (AttributeError, ValueError, OSError):
        return False
    return (first.st_dev, first.st_ino, first.st_rdev) == (second.st_dev, second.st_ino, second.st_rdev)


def drawable(stream: TextIO) -> bool:
    try:
        if not stream.isatty():
            return False
    except (AttributeError, ValueError):
        return False
    return not _same_terminal(stream, sys.stdout)


class Progress:
    def __init__(self, label: str, total: int, *, stream: TextIO | None = None):
        self.label = label
        self.total = max(total, 0)
        self.stream = sys.stderr if stream is None else stream
        self.done = 0
        self.enabled = drawable(self.stream)
        self._bar: Any = None
        if self.enabled:
            self._bar = tqdm(total=self.total or None, desc=self.label, file=self.stream, delay=DELAY,
                             mininterval=INTERVAL, leave=False, dynamic_ncols=True, smoothing=0.1)

    def advance(self, count: int = 1) -> None:
        self.update(self.done + count)

    def update(self, done: int) -> None:
        done = min(done, self.total) if self.total else done
        if self._bar is not None and done > self.done:
            self._bar.update(done - self.done)
        self.done = done

    def close(self) -> None:
        if self._bar is not None:
            self._bar.close()
            self._bar = None

    def __enter__(self) -> "Progress":
        return self

    def __exit__(self, *exc) -> None:
        self.close()
