"""Decode a few example telegrams and show their canonical documents."""

import json
import sys

import vovudiza

EXAMPLES = [
    ("wired single character (acknowledge)", "E5"),
    ("wired short frame: REQ_UD2 to broadcast", "10 5B FE 59 16"),
    (
        "wired long frame: water meter with volume and flow temperature",
        "68 19 19 68 08 05 72 78 56 34 12 2D 2C 01 07 01 00 00 00 04 13 E8 03 00 00 02 5A D2 00 25 16",
    ),
    (
        "wireless frame, short header, cleartext records",
        "14 44 2D 2C 78 56 34 12 01 07 7A 01 00 00 00 0C 13 78 56 34 12",
    ),
]


def main():
    for title, telegram in EXAMPLES:
        print(f"== {title}")
        print(f"   {telegram}")
        try:
            document = vovudiza.parse(telegram)
        except vovudiza.KelvraError as error:
            print(f"   error: {error}")
            continue
        print(json.dumps(document, indent=2, ensure_ascii=False))
        print()
    return 0


if __name__ == "__main__":
    sys.exit(main())
