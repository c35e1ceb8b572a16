PYTHON ?= python3

.PHONY: bench

# Benchmarks against the peer libraries (single-threaded calls); prints one
# markdown table per area. Needs the module installed, the peers of the bench
# extra and Debian's wamerican, iso-codes and fortunes (scripts/install.sh
# --bench installs them all).
bench:
	$(PYTHON) bench/run_all.py
