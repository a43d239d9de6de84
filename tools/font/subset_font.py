#!/usr/bin/env python3
"""Cuts the game font down to the characters the game can show.

Usage: subset_font.py SOURCE_FONT FACE_INDEX OUTPUT CHARS_OUT ROOT...

The cut is a modified version under the SIL Open Font License, so it carries a name of
its own (the licence's reserved names stay with the original) and keeps the copyright
and licence records.

Every character outside ASCII found in the files under the ROOTs (the sources, whose
string literals hold the code's texts, and the assets: UI trees, tables, the reward list)
is kept, with all printable ASCII and the box drawn for a missing character. CHARS_OUT
receives the kept characters, one line, for the build's own check.
"""
import os
import sys

from fontTools import subset
from fontTools.ttLib import TTFont

EXTENSIONS = (".cpp", ".h", ".json", ".txt", ".tsv")
MISSING_BOX = "\u25a1"
FAMILY = "Korrimo Game Sans"
POSTSCRIPT = "KorrimoGameSans-Bold"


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
    rename(output)
    return 0


def rename(path):
    font = TTFont(path)
    names = font["name"]
    original = names.getDebugName(4) or "the original"
    for record in list(names.names):
        if record.nameID in (16, 17):
            names.removeNames(nameID=record.nameID)
    names.setName(FAMILY, 1, 3, 1, 0x409)
    names.setName(FAMILY + " Bold", 4, 3, 1, 0x409)
    names.setName(POSTSCRIPT + ";cut of " + original, 3, 3, 1, 0x409)
    names.setName(POSTSCRIPT, 6, 3, 1, 0x409)
    for record in names.names:
        if record.nameID in (1, 3, 4, 6) and not (record.platformID == 3 and record.langID == 0x409):
            record.string = {1: FAMILY, 3: POSTSCRIPT, 4: FAMILY + " Bold", 6: POSTSCRIPT}[record.nameID]
    if "CFF " in font:
        cff = font["CFF "].cff
        top = cff.topDictIndex[0]
        cff.fontNames = [POSTSCRIPT]
        top.FullName = FAMILY + " Bold"
        top.FamilyName = FAMILY
    font.save(path)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
