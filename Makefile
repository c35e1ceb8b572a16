PYTHON ?= python3

.PHONY: bench

# Benchmarks against the peer libraries (single-threaded calls); prints one
# markdown table per area. Needs the module installed, rapidfuzz and
# Debian's wamerican (iso-codes for the non-ASCII text).
bench:
	$(PYTHON) bench/run_all.py
