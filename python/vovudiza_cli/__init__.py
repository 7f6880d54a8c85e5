"""Command line of vovudiza: a placeholder until the real one lands."""

import sys


def main(argv=None):
    print("command line not built yet", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
