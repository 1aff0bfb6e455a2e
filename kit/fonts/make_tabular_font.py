#!/usr/bin/env python3
"""Writes a copy of an OpenType font whose default digits are its tabular digits.

Qt 6.4 cannot switch on an OpenType feature per text item, so numbers that must not jiggle while
they change use a separate family in which the font's own "tnum" substitutions are applied to the
character map: every character that "tnum" would replace now maps straight to its tabular glyph.
Outlines, spacing and kerning are the font's own; only the mapping and the family name change.

usage: make_tabular_font.py SOURCE.otf OUTPUT.otf FAMILY
"""

import sys

from fontTools.ttLib import TTFont


def tabular_substitutions(font):
    """Glyph-to-glyph map of the single substitutions behind the font's "tnum" feature."""
    if "GSUB" not in font:
        return {}
    gsub = font["GSUB"].table
    lookups = set()
    for record in gsub.FeatureList.FeatureRecord:
        if record.FeatureTag == "tnum":
            lookups.update(record.Feature.LookupListIndex)
    mapping = {}
    for index in sorted(lookups):
        lookup = gsub.LookupList.Lookup[index]
        for sub in lookup.SubTable:
            if lookup.LookupType == 7:  # extension: the real subtable is inside
                sub = sub.ExtSubTable
            if hasattr(sub, "mapping"):
                mapping.update(sub.mapping)
    return mapping


def rename(font, family):
    style = font["name"].getDebugName(17) or font["name"].getDebugName(2) or "Regular"
    for record in list(font["name"].names):
        if record.nameID in (1, 16):
            record.string = family
        elif record.nameID in (4,):
            record.string = f"{family} {style}"
        elif record.nameID == 6:
            record.string = f"{family.replace(' ', '')}-{style.replace(' ', '')}"
        elif record.nameID == 3:
            record.string = f"{family.replace(' ', '')}-{style.replace(' ', '')};tabular"
    if "CFF " in font:
        cff = font["CFF "].cff
        cff.fontNames = [f"{family.replace(' ', '')}-{style.replace(' ', '')}"]
        top = cff.topDictIndex[0]
        top.FamilyName = family
        top.FullName = f"{family} {style}"


def main(argv):
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    source, output, family = argv[1], argv[2], argv[3]
    font = TTFont(source)
    substitutions = tabular_substitutions(font)
    if not substitutions:
        print(f"{source}: no tabular figures to apply", file=sys.stderr)
        return 1
    changed = 0
    for table in font["cmap"].tables:
        if not table.isUnicode():
            continue
        for code, glyph in list(table.cmap.items()):
            if glyph in substitutions:
                table.cmap[code] = substitutions[glyph]
                changed += 1
    if changed == 0:
        print(f"{source}: the character map names no substituted glyph", file=sys.stderr)
        return 1
    rename(font, family)
    font.save(output)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
