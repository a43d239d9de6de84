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

The glyphs take names CFF need not store. The result is checked before it is written: the
same characters on the same glyphs, and every glyph's box and advance within the rounding
of the source's.
"""
import os
import sys

from fontTools.cffLib import cffStandardStrings
from fontTools.fontBuilder import FontBuilder
from fontTools.misc.roundTools import otRound
from fontTools.pens.boundsPen import BoundsPen
from fontTools.pens.t2CharStringPen import T2CharStringPen
from fontTools.pens.transformPen import TransformPen
from fontTools.ttLib import TTFont


def short_names(count):
    """Glyph names from CFF's standard strings, which the font need not store (the game finds
    glyphs by character); past them, short ones of our own."""
    return [cffStandardStrings[i] if i < len(cffStandardStrings) else "g%d" % i for i in range(count)]


def scaled(source, upem):
    k = upem / source["head"].unitsPerEm
    glyphs = source.getGlyphSet()
    old = source.getGlyphOrder()
    order = short_names(len(old))
    charstrings, metrics = {}, {}
    for was, name in zip(old, order):
        advance = otRound(source["hmtx"][was][0] * k)
        pen = T2CharStringPen(advance, None)
        glyphs[was].draw(TransformPen(pen, (k, 0, 0, k, 0, 0)))
        charstrings[name] = pen.getCharString()
        metrics[name] = (advance, 0)  # the left side bearing is recomputed from the outline
    renamed = dict(zip(old, order))

    cff = source["CFF "].cff
    top = cff.topDictIndex[0]
    builder = FontBuilder(upem, isTTF=False)
    builder.setupGlyphOrder(order)
    builder.setupCharacterMap({c: renamed[g] for c, g in source.getBestCmap().items()})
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
    was_order, now_order = source.getGlyphOrder(), packed.getGlyphOrder()
    if len(was_order) != len(now_order):
        sys.exit("pack-font: the packed font holds another number of glyphs")
    index = {name: i for i, name in enumerate(was_order)}
    now_index = {name: i for i, name in enumerate(now_order)}
    was_map, now_map = source.getBestCmap(), packed.getBestCmap()
    if {c: index[g] for c, g in was_map.items()} != {c: now_index[g] for c, g in now_map.items()}:
        sys.exit("pack-font: the packed font maps other characters")
    # A rounded point moves at most half a unit of the new grid, and so does a curve's extreme.
    slack = 0.5 + 1e-6
    for was_name, now_name in zip(was_order, now_order):
        was, now = bounds(source, was_name), bounds(packed, now_name)
        if (was is None) != (now is None):
            sys.exit(f"pack-font: glyph {was_name} lost or gained its outline")
        if was is not None and any(abs(a * k - b) > slack for a, b in zip(was, now)):
            sys.exit(f"pack-font: glyph {was_name} moved: {was} scaled by {k} against {now}")
        if abs(source["hmtx"][was_name][0] * k - packed["hmtx"][now_name][0]) > 0.5:
            sys.exit(f"pack-font: glyph {was_name} has another advance")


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
