"""The ``vantomir`` command line: match, dedupe, search and join over files.

``main(argv)`` is the console script and ``python -m vantomir``. It returns
the exit status: 0 on success, 1 when an input file or its data is bad, 2
for bad options, 130 when interrupted (143 when terminated). Every failure is one line on stderr
starting "vantomir: error: "; no traceback reaches the user.
"""

from __future__ import annotations

import argparse
import os
import signal
import sys
import threading
from typing import Sequence

from ._io import FORMATS, CliError, Output, Warnings
from ._options import precision
from . import dedupe, join, match, search

__all__ = ["main"]

SUBCOMMANDS = (match, dedupe, search, join)


class _Parser(argparse.ArgumentParser):
    """argparse with its errors in the command line's one-line form."""

    def error(self, message: str):
        command = self.prog.split(" ", 1)[1] + ": " if " " in self.prog else ""
        raise CliError(f"{command}{message} (see '{self.prog} --help')", 2)


def build_parser() -> argparse.ArgumentParser:
    common = _Parser(add_help=False)
    group = common.add_argument_group("input and output")
    group.add_argument("-o", "--output", metavar="FILE",
                       help="write the results to FILE (complete or not at all) instead of stdout")
    group.add_argument("--format", choices=("csv", "jsonl"), default="csv",
                       help="output format: CSV with a header row, or one JSON object a line (default: csv)")
    group.add_argument("--input-format", choices=FORMATS, default="auto",
                       help="how to read the input files; 'auto' goes by the extension: .csv, .tsv, "
                            ".jsonl/.ndjson, anything else is text with one item a line (default: auto)")
    group.add_argument("--encoding", default="utf-8", help="encoding of the input files (default: utf-8)")
    group.add_argument("--skip-bad", action="store_true",
                       help="skip malformed records (and count them on stderr) instead of stopping")
    group.add_argument("--precision", type=precision, default=4, metavar="DIGITS",
                       help="digits after the point of the scores written, 0 to 17, or 'full' for every "
                            "digit (default: 4)")

    parser = _Parser(
        prog="vantomir",
        description="Fuzzy matching, near-duplicate removal, BM25 and hybrid search, and fuzzy joins "
                    "over text, CSV and JSON lines files.",
        epilog="Run 'vantomir COMMAND --help' for the options of one command.",
    )
    commands = parser.add_subparsers(dest="command", metavar="COMMAND", parser_class=_Parser)
    commands.required = True
    for module in SUBCOMMANDS:
        module.add_parser(commands, [common])
    return parser


class Terminated(BaseException):
    """SIGTERM, raised where the program is so that the same clean-up as
    for Ctrl-C runs (no partial output file is left behind)."""


def _terminate(signum, frame):
    raise Terminated()


def main(argv: Sequence[str] | None = None) -> int:
    previous = None
    if threading.current_thread() is threading.main_thread():
        previous = signal.signal(signal.SIGTERM, _terminate)
    try:
        return _main(argv)
    finally:
        if previous is not None:
            signal.signal(signal.SIGTERM, previous)


def _main(argv: Sequence[str] | None) -> int:
    warnings = Warnings()
    try:
        parser = build_parser()
        args = parser.parse_args(argv)
        Output.precision = args.precision
        status = args.run(args, warnings)
    except Terminated:
        print("vantomir: terminated", file=sys.stderr)
        return 143
    except CliError as error:
        _report(warnings)
        print(f"vantomir: error: {error}", file=sys.stderr)
        return error.status
    except KeyboardInterrupt:
        print("\nvantomir: interrupted", file=sys.stderr)
        return 130
    except BrokenPipeError:
        # The reader of stdout went away (| head): stop quietly, and keep
        # the interpreter from complaining when it flushes stdout at exit.
        try:
            devnull = os.open(os.devnull, os.O_WRONLY)
            os.dup2(devnull, sys.stdout.fileno())
        except (OSError, ValueError, AttributeError):
            pass
        return 0
    except MemoryError:
        print("vantomir: error: out of memory", file=sys.stderr)
        return 1
    except SystemExit as exit_:
        # --help and --version exit through argparse with status 0
        return exit_.code if isinstance(exit_.code, int) else 0
    except Exception as error:  # a fault of our own: still one line
        print(f"vantomir: error: unexpected {type(error).__name__}: {error}", file=sys.stderr)
        return 1
    _report(warnings)
    return status


def _report(warnings: Warnings) -> None:
    for line in warnings.lines:
        print(line, file=sys.stderr)
