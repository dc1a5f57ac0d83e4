"""Unpacks a WOFF2 font into plain TrueType, table for table, without changing any outline.

usage: unpack_font.py <input.woff2> <output.ttf>

It refuses a font that lacks the optical-size and weight axes the front end relies on.
"""
import sys

from fontTools.ttLib import TTFont

REQUIRED_AXES = {"opsz", "wght"}


def main(source, target):
    font = TTFont(source)
    axes = {axis.axisTag for axis in font["fvar"].axes} if "fvar" in font else set()
    missing = REQUIRED_AXES - axes
    if missing:
        sys.exit(f"unpack_font: {source} lacks the axes {sorted(missing)}")
    font.flavor = None
    font.save(target, reorderTables=True)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
