"""``python -m vantomir``: the command line (see ``vantomir --help``)."""

import sys

from vantomir.cli import main

if __name__ == "__main__":
    sys.exit(main())
