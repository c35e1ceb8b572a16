"""A progress bar on stderr for work that takes more than about a second.

It draws only on a terminal, stays silent for the first second (short runs
never show it), redraws at most ten times a second and erases itself when
the work ends, so that it never mixes with the results or with messages.
"""

from __future__ import annotations

import sys
import time
from typing import Callable, TextIO

DELAY = 1.0
INTERVAL = 0.1
WIDTH = 30


class Progress:
    def __init__(
        self,
        label: str,
        total: int,
        *,
        stream: TextIO | None = None,
        clock: Callable[[], float] = time.monotonic,
    ):
        self.label = label
        self.total = max(total, 0)
        self.stream = sys.stderr if stream is None else stream
        self.clock = clock
        self.start = clock()
        self.done = 0
        self._last_draw: float | None = None
        self._drawn_width = 0
        try:
            self.enabled = bool(self.stream.isatty())
        except (AttributeError, ValueError):
            self.enabled = False

    def advance(self, count: int = 1) -> None:
        self.update(self.done + count)

    def update(self, done: int) -> None:
        self.done = min(done, self.total) if self.total else done
        if not self.enabled:
            return
        now = self.clock()
        if now - self.start < DELAY:
            return
        if self._last_draw is not None and now - self._last_draw < INTERVAL and self.done < self.total:
            return
        self._last_draw = now
        self._draw(now)

    def _draw(self, now: float) -> None:
        elapsed = now - self.start
        if self.total:
            fraction = self.done / self.total
            filled = int(fraction * WIDTH)
            bar = "#" * filled + "-" * (WIDTH - filled)
            text = f"{self.label} [{bar}] {int(fraction * 100):3d}% {self.done}/{self.total} {elapsed:.0f}s"
            if 0 < self.done < self.total:
                text += f", about {elapsed * (self.total - self.done) / self.done:.0f}s left"
        else:
            text = f"{self.label} {self.done} {elapsed:.0f}s"
        pad = " " * max(self._drawn_width - len(text), 0)
        self.stream.write("\r" + text + pad)
        self.stream.flush()
        self._drawn_width = len(text)

    def close(self) -> None:
        if self._drawn_width:
            self.stream.write("\r" + " " * self._drawn_width + "\r")
            self.stream.flush()
            self._drawn_width = 0

    def __enter__(self) -> "Progress":
        return self

    def __exit__(self, *exc) -> None:
        self.close()
