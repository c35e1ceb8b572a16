"""Run rapidfuzz's own test suite against vantomir through the name shim.

Downloads rapidfuzz's sdist from PyPI (no build), extracts only its tests/
directory into a temp dir, puts ./shim first on PYTHONPATH (shadowing any
installed rapidfuzz) and runs pytest. Usage: python run.py [pytest args...]
"""
import json
import os
import re
import subprocess
import sys
import tarfile
import tempfile
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
SHIM = os.path.join(HERE, "shim")
INDEX = "https://pypi.org/pypi/rapidfuzz/json"


def fetch_tests(dest):
    with urllib.request.urlopen(INDEX) as r:
        meta = json.load(r)
    sdist = next(u for u in meta["urls"] if u["packagetype"] == "sdist")
    url = urllib.parse.urljoin(INDEX, sdist["url"])
    path = os.path.join(dest, "rf.tar.gz")
    urllib.request.urlretrieve(url, path)
    with tarfile.open(path) as tf:
        members = [m for m in tf.getmembers()
                   if m.isfile() and "/tests/" in m.name and m.name.count("/") >= 2
                   and m.name.split("/")[1] == "tests"]
        tf.extractall(dest, members=members, filter="data")
    os.remove(path)
    root = os.path.join(dest, members[0].name.split("/")[0])
    return meta["info"]["version"], root


def main():
    with tempfile.TemporaryDirectory() as tmp:
        version, root = fetch_tests(tmp)
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(
            [SHIM, root] + ([os.environ["PYTHONPATH"]] if os.environ.get("PYTHONPATH") else [])))
        where = subprocess.run(
            [sys.executable, "-c", "import rapidfuzz; print(rapidfuzz.__file__)"],
            env=env, cwd=root, capture_output=True, text=True, check=True).stdout.strip()
        print(f"rapidfuzz tests {version}; rapidfuzz resolves to {where}")
        if not where.startswith(SHIM):
            sys.exit("shim does not shadow the installed rapidfuzz")
        cmd = [sys.executable, "-m", "pytest", "tests", "-q", "-p", "no:cacheprovider",
               "--tb=line", "-rf", "--continue-on-collection-errors", *sys.argv[1:]]
        proc = subprocess.run(cmd, env=env, cwd=root, capture_output=True, text=True)
        sys.stdout.write(proc.stdout)
        sys.stderr.write(proc.stderr)
        tail = proc.stdout.strip().splitlines()[-1] if proc.stdout.strip() else ""
        counts = {k: int(n) for n, k in re.findall(r"(\d+) (passed|failed|errors?|skipped)", tail)}
        print(f"passed={counts.get('passed', 0)} failed={counts.get('failed', 0)} "
              f"errors={counts.get('error', 0) + counts.get('errors', 0)} "
              f"skipped={counts.get('skipped', 0)}")
        sys.exit(proc.returncode)


if __name__ == "__main__":
    main()
