"""Runs every bench/bench_*.py, one after the other, and prints their tables.

Each script runs in its own process so that one area's data and allocator
state do not bleed into the next.  Progress lines go to stderr, the markdown
tables to stdout:

    python bench/run_all.py > bench.md

Extra arguments (--repeats N, -k SUBSTRING) are passed on to every script.
"""

from __future__ import annotations

import glob
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import harness  # noqa: E402


def main() -> int:
    scripts = sorted(glob.glob(os.path.join(HERE, "bench_*.py")))
    print("## Benchmarks: ours (vantomir) against the peers")
    print()
    print(f"{harness.environment_line()}.")
    print("Every call measured here is single-threaded and runs in the calling thread "
          f"({harness.THREADS} thread on each side). "
          "ours/peer below 1.00 means ours is faster.")
    print()
    sys.stdout.flush()
    failed = []
    for script in scripts:
        name = os.path.basename(script)
        print(f"[run_all] {name}", file=sys.stderr, flush=True)
        t0 = time.perf_counter()
        proc = subprocess.run([sys.executable, script, *sys.argv[1:]], stdout=subprocess.PIPE, text=True)
        sys.stdout.write(proc.stdout)
        sys.stdout.flush()
        print(f"[run_all] {name}: {time.perf_counter() - t0:.1f} s, exit {proc.returncode}",
              file=sys.stderr, flush=True)
        if proc.returncode != 0:
            failed.append(name)
    if failed:
        print(f"[run_all] failed: {', '.join(failed)}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
