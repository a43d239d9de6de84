#!/usr/bin/env python3
"""The game font as the page packs it: the same glyphs, outlines on a coarser grid.

Usage: pack-font.py SOURCE.otf OUTPUT.otf [UNITS_PER_EM]   (default 256)

The cut font (tools/font) keeps the source's 1000 units per em. On a 256 unit grid most
outline steps fit one byte of a CFF charstring instead of two, which takes about a fifth
off the compressed font; a point moves at most 1/512 em, a quarter of a pixel at the
game's largest text (140 px). Each point is rounded where it lies, not step by step, so
no error adds up along a contour. Advances and the ascent and descent the game lays text
out by are scaled with it; the copyright and licence records are kept as they are. The
vertical metrics and the empty layout tables the game never reads are left out.

The result is checked before it is written: the same characters on the same glyphs, and
every glyph's box and advance within the rounding of the source's.
"""
import os
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.misc.roundTools import otRound
from fontTools.pens.boundsPen import BoundsPen
from fontTools.pens.t2CharStringPen import T2CharStringPen
from fontTools.pens.transformPen import TransformPen
from fontTools.ttLib import TTFont


def scaled(source, upem):
    k = upem / source["head"].unitsPerEm
    glyphs = source.getGlyphSet()
    order = source.getGlyphOrder()
    charstrings, metrics = {}, {}
    for name in order:
        advance = otRound(source["hmtx"][name][0] * k)
        pen = T2CharStringPen(advance, None)
        glyphs[name].draw(TransformPen(pen, (k, 0, 0, k, 0, 0)))
        charstrings[name] = pen.getCharString()
        metrics[name] = (advance, 0)  # the left side bearing is recomputed from the outline

    cff = source["CFF "].cff
    top = cff.topDictIndex[0]
    builder = FontBuilder(upem, isTTF=False)
    builder.setupGlyphOrder(order)
    builder.setupCharacterMap(source.getBestCmap())
    info = {"FullName": top.FullName, "FamilyName": top.FamilyName, "Weight": getattr(top, "Weight", "Bold")}
    builder.setupCFF(cff.fontNames[0], info, charstrings, {})
    builder.setupHorizontalMetrics(metrics)
    hhea = source["hhea"]
    builder.setupHorizontalHeader(ascent=otRound(hhea.ascent * k), descent=otRound(hhea.descent * k),
                                  lineGap=otRound(hhea.lineGap * k))
    os2 = source["OS/2"]
    builder.setupOS2(
        sTypoAscender=otRound(os2.sTypoAscender * k), sTypoDescender=otRound(os2.sTypoDescender * k),
        sTypoLineGap=otRound(os2.sTypoLineGap * k), usWinAscent=otRound(os2.usWinAscent * k),
        usWinDescent=otRound(os2.usWinDescent * k), fsType=os2.fsType, usWeightClass=os2.usWeightClass,
        achVendID=os2.achVendID, fsSelection=os2.fsSelection)
    builder.font["name"] = source["name"]
    builder.setupPost()
    builder.font["head"].macStyle = source["head"].macStyle
    builder.font["head"].fontRevision = source["head"].fontRevision
    return builder.font, k


def bounds(font, name):
    pen = BoundsPen(font.getGlyphSet())
    font.getGlyphSet()[name].draw(pen)
    return pen.bounds


def check(source, packed, k):
    """Stops with a line naming the first glyph that does not match."""
    if source.getBestCmap() != packed.getBestCmap():
        sys.exit("pack-font: the packed font maps other characters")
    if source.getGlyphOrder() != packed.getGlyphOrder():
        sys.exit("pack-font: the packed font holds other glyphs")
    # A rounded point moves at most half a unit of the new grid, and so does a curve's extreme.
    slack = 0.5 + 1e-6
    for name in source.getGlyphOrder():
        was, now = bounds(source, name), bounds(packed, name)
        if (was is None) != (now is None):
            sys.exit(f"pack-font: glyph {name} lost or gained its outline")
        if was is not None and any(abs(a * k - b) > slack for a, b in zip(was, now)):
            sys.exit(f"pack-font: glyph {name} moved: {was} scaled by {k} against {now}")
        if abs(source["hmtx"][name][0] * k - packed["hmtx"][name][0]) > 0.5:
            sys.exit(f"pack-font: glyph {name} has another advance")


def main(argv):
    if len(argv) not in (3, 4):
        sys.exit(__doc__)
    source_path, output = argv[1], argv[2]
    upem = int(argv[3]) if len(argv) == 4 else 256
    source = TTFont(source_path)
    if "CFF " not in source:
        sys.exit(f"pack-font: {source_path} has no CFF outlines")
    font, k = scaled(source, upem)
    tmp = output + ".new"
    font.save(tmp)
    check(source, TTFont(tmp), k)
    os.replace(tmp, output)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
