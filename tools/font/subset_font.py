#!/usr/bin/env python3
"""Cuts the game font down to the characters the game can show.

Usage: subset_font.py SOURCE_FONT FACE_INDEX OUTPUT CHARS_OUT ROOT...

Every character outside ASCII found in the files under the ROOTs (the sources, whose
string literals hold the code's texts, and the assets: UI trees, tables, the reward list)
is kept, with all printable ASCII and the box drawn for a missing character. CHARS_OUT
receives the kept characters, one line, for the build's own check.
"""
import os
import sys

from fontTools import subset

EXTENSIONS = (".cpp", ".h", ".json", ".txt", ".tsv")
MISSING_BOX = "\u25a1"


def collect(roots):
    chars = {chr(c) for c in range(0x20, 0x7F)}
    chars.add(MISSING_BOX)
    for root in roots:
        for folder, _, files in os.walk(root):
            for name in sorted(files):
                if not name.endswith(EXTENSIONS):
                    continue
                with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
                    chars.update(c for c in f.read() if ord(c) > 0x7F and c != "\ufffd")
    return "".join(sorted(chars))


def main(argv):
    if len(argv) < 6:
        sys.stderr.write(__doc__)
        return 2
    source, index, output, chars_out = argv[1], argv[2], argv[3], argv[4]
    text = collect(argv[5:])
    os.makedirs(os.path.dirname(output), exist_ok=True)
    with open(chars_out, "w", encoding="utf-8") as f:
        f.write(text)
    subset.main([
        source,
        "--font-number=" + index,
        "--text-file=" + chars_out,
        "--output-file=" + output,
        "--layout-features=",
        "--no-hinting",
        "--desubroutinize",
        "--notdef-outline",
        "--name-IDs=*",
        "--name-languages=*",
    ])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
