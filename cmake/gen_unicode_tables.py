#!/usr/bin/env python3
"""Generates the Unicode property tables the program needs from Debian's
unicode-data files: the general categories, Grapheme_Extend, the
simple lower-case mappings and the full case folding.

usage: gen_unicode_tables.py UNICODE_DIR OUTPUT_CPP
"""
import os
import sys

CATEGORIES = ["Lu", "Ll", "Lt", "Lm", "Lo", "Mn", "Mc", "Me", "Nd", "Nl", "No",
              "Pc", "Pd", "Ps", "Pe", "Pi", "Pf", "Po", "Sm", "Sc", "Sk", "So",
              "Zs", "Zl", "Zp", "Cc", "Cf", "Cs", "Co", "Cn"]


def property_ranges(path, name):
    ranges = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            cps, prop = [p.strip() for p in line.split(";")[:2]]
            if prop != name:
                continue
            if ".." in cps:
                a, b = cps.split("..")
            else:
                a = b = cps
            ranges.append((int(a, 16), int(b, 16)))
    return merge(sorted(ranges))


def merge(ranges):
    out = []
    for a, b in ranges:
        if out and out[-1][1] + 1 >= a:
            out[-1] = (out[-1][0], max(out[-1][1], b))
        else:
            out.append((a, b))
    return out


def category_ranges(path):
    entries = []
    first = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split(";")
            cp = int(fields[0], 16)
            name, cat = fields[1], fields[2]
            if name.endswith(", First>"):
                first = cp
                continue
            if name.endswith(", Last>"):
                entries.append((first, cp, cat))
                first = None
                continue
            entries.append((cp, cp, cat))
    entries.sort()
    out = []
    for a, b, cat in entries:
        if out and out[-1][2] == cat and out[-1][1] + 1 == a:
            out[-1] = (out[-1][0], b, cat)
        else:
            out.append((a, b, cat))
    return out  # code points absent from every range are Cn


def lowercase_pairs(path):
    pairs = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split(";")
            if fields[13]:
                pairs.append((int(fields[0], 16), int(fields[13], 16)))
    return sorted(pairs)


# Folding for searches that a Turkish or Azeri name must pass too: the dotted
# capital I and the dotless small i both fold to a plain "i", so "istanbul"
# finds "\u0130stanbul" and "\u0131stanbul" (the common folding gives "i" with a
# combining dot for the first and leaves the second alone).
FOLDING_OVERRIDES = {0x130: (0x69,), 0x131: (0x69,)}


def case_foldings(path):
    """The common (C) and full (F) foldings: each code point with the one to
    three code points it folds to."""
    folds = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            code, status, mapping = [p.strip() for p in line.split(";")[:3]]
            if status in ("C", "F"):
                folds[int(code, 16)] = tuple(int(c, 16) for c in mapping.split())
    folds.update(FOLDING_OVERRIDES)
    for to in folds.values():
        assert 1 <= len(to) <= 3
    return sorted(folds.items())


def emit_ranges(name, ranges):
    body = ",\n".join("    {0x%X, 0x%X}" % r for r in ranges)
    return "const CodePointRange %s[] = {\n%s,\n};\n" % (name, body)


def main():
    src, out = sys.argv[1], sys.argv[2]
    ge = property_ranges(os.path.join(src, "DerivedCoreProperties.txt"), "Grapheme_Extend")
    cats = category_ranges(os.path.join(src, "UnicodeData.txt"))
    lower = lowercase_pairs(os.path.join(src, "UnicodeData.txt"))
    folds = case_foldings(os.path.join(src, "CaseFolding.txt"))
    parts = ["// Generated from Debian's unicode-data at build time; do not edit.\n",
             '#include "common/unicode_tables.hpp"\n\nnamespace mwb::unicode::tables {\n\n',
             emit_ranges("grapheme_extend", ge), "const std::size_t grapheme_extend_count = %d;\n\n" % len(ge),
             "const CategoryRange categories[] = {\n",
             ",\n".join("    {0x%X, 0x%X, %d}" % (a, b, CATEGORIES.index(c)) for a, b, c in cats),
             ",\n};\nconst std::size_t categories_count = %d;\n\n" % len(cats),
             "const CaseMapping lowercase[] = {\n",
             ",\n".join("    {0x%X, 0x%X}" % p for p in lower),
             ",\n};\nconst std::size_t lowercase_count = %d;\n\n" % len(lower),
             "const CaseFolding folding[] = {\n",
             ",\n".join("    {0x%X, {%s}}" % (a, ", ".join("0x%X" % c for c in to)) for a, to in folds),
             ",\n};\nconst std::size_t folding_count = %d;\n\n}  // namespace mwb::unicode::tables\n" % len(folds)]
    tmp = out + ".part"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write("".join(parts))
    os.replace(tmp, out)


if __name__ == "__main__":
    main()
