"""Runs mypy and its stubtest in a subprocess against the repository's stubs
and the modules this test run imports."""

import os
import subprocess
import sys
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[1] / "python"

# Optional third-party packages the package or the examples may import
# without shipping types.
CONFIG = "".join(
    f"[mypy-{name}.*]\nignore_missing_imports = True\n" for name in ("pandas", "dask", "distributed")
)


def run(tool, args, tmp_path):
    config = tmp_path / "mypy.ini"
    config.write_text("[mypy]\n" + CONFIG)
    env = dict(os.environ)
    env["MYPYPATH"] = str(SOURCE)
    # The modules checked at run time are the ones this test run imports.
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    # Under the sanitizers the checker is a tool, not code under test: its
    # exit is not leak-checked (LeakSanitizer's tracer can itself fail on a
    # process that large, which would read as a stub fault).
    if "ASAN_OPTIONS" in env:
        env["ASAN_OPTIONS"] += ":detect_leaks=0"
    if tool == "mypy":
        args = ["--config-file", str(config), "--cache-dir", str(tmp_path / "cache"), *args]
    else:
        args = ["--mypy-config-file", str(config), *args]
    return subprocess.run(
        [sys.executable, "-m", tool, *args],
        cwd=tmp_path, env=env, capture_output=True, text=True, timeout=600,
    )
