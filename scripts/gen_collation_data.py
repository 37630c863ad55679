#!/usr/bin/env python3
"""Writes src/jet/index/collation_data.cpp from the text index code tables.

The code tables are facts of the Jet file format that were found by experiment
and published as resource files of Jackcess (Apache License 2.0):
index_codes_genleg.txt, index_codes_ext_genleg.txt (the General order of Jet 4,
"General legacy"), index_codes_gen_97.txt and index_mappings_ext_gen_97.txt
(General 97). Each line of a codes file stands for one character in order,
surrogates left out; it starts with a class letter and holds comma-separated
hex fields. It also lists the characters that sort as several letters (ß as
"ss"), read off the same codes, in tables of their own. This script was run
once; its output is committed.

Usage: gen_collation_data.py RESOURCE_DIR > src/jet/index/collation_data.cpp
"""

import os
import sys
import unicodedata

CLASSES = {
    "S": "kSimple",
    "I": "kInternational",
    "U": "kUnprintable",
    "P": "kUnprintableModifier",
    "Z": "kInternationalFlagged",
    "G": "kSignificant",
    "X": "kIgnored",
}


def hex_bytes(text):
    """A hex field as (size in bytes, big-endian value); '' gives (0, 0)."""
    if not text:
        return 0, 0
    if len(text) % 2:
        text = "0" + text  # the files drop a leading zero
    return len(text) // 2, int(text, 16)


def parse(line):
    """One code line as a dict of the CodeRun fields (first/last left out)."""
    letter, fields = line[0], line[1:].split(",") if len(line) > 1 else []
    run = {"cls": CLASSES[letter], "isize": 0, "icode": 0, "esize": 0, "extra": 0, "flag": 0}
    if letter in "SGIZ":
        run["isize"], run["icode"] = hex_bytes(fields[0])
    if letter in "IZ":
        run["esize"], run["extra"] = hex_bytes(fields[1])
    if letter in "UP":
        run["esize"], run["extra"] = hex_bytes(fields[0])
    if letter == "Z":
        # the flag field is "1" for one kind of character and empty or "0" for
        # the other; we store the two-bit code that the key carries
        run["flag"] = 2 if fields[2] == "1" else 3
    if run["isize"] > 4 or run["esize"] > 2:
        raise ValueError("code too long: " + line)
    return run


def load(path, first, last):
    with open(path, encoding="ascii") as f:
        lines = f.read().split("\n")
    chars = [c for c in range(first, last + 1) if not 0xD800 <= c <= 0xDFFF]
    if len(lines) < len(chars):
        raise ValueError(path + ": too few lines")
    return {c: parse(lines[i]) for i, c in enumerate(chars)}


def runs_of(table):
    """Merges consecutive simple characters with evenly spaced codes, and
    consecutive ignored characters, into runs."""
    runs = []
    for c in sorted(table):
        code = dict(table[c], first=c, last=c, step=0)
        if runs:
            prev = runs[-1]
            adjacent = prev["last"] == c - 1
            if adjacent and code["cls"] == "kIgnored" == prev["cls"]:
                prev["last"] = c
                continue
            if (adjacent and code["cls"] == "kSimple" == prev["cls"]
                    and code["isize"] == prev["isize"]):
                n = c - prev["first"]
                delta = code["icode"] - prev["icode"]
                if delta > 0 and delta % n == 0:
                    step = delta // n
                    if step < 0x10000 and (prev["step"] in (0, step)) and (
                            prev["step"] or n == 1):
                        prev["step"] = step
                        prev["last"] = c
                        continue
        runs.append(code)
    return runs


def code_bytes(run):
    return run["icode"].to_bytes(run["isize"], "big")


def expansions(table, counts):
    """Characters that sort as two or more letters (ß as "ss", æ as "ae"): their
    inline code is the codes of those letters in a row, and Access gives each
    letter its own position in the key's trailing parts. `counts` says which
    component letters take a position (all in the legacy order, the significant
    ones in the 97 order). Returns {char: positions}."""
    letters = {}  # inline code of a plain letter -> the classes of the letters with it
    for c, run in table.items():
        plain = run["cls"] in ("kSimple", "kSignificant")
        if plain and run["isize"] and unicodedata.category(chr(c)).startswith("L"):
            letters.setdefault(code_bytes(run), set()).add(run["cls"])
    found = {}
    for c, run in sorted(table.items()):
        if run["cls"] not in ("kSimple", "kInternational", "kInternationalFlagged"):
            continue
        code = code_bytes(run)
        # the split into the most letters, so that "ffi" is three and not "f"
        # and the ligature "fi"
        best = {0: []}
        for i in range(len(code)):
            if i not in best:
                continue
            for j in range(i + 1, len(code) + 1):
                piece = code[i:j]
                if piece in letters and (i, j) != (0, len(code)):
                    if j not in best or len(best[j]) < len(best[i]) + 1:
                        best[j] = best[i] + [letters[piece]]
        parts = best.get(len(code))
        if not parts or len(parts) < 2:
            continue
        for classes in parts:
            if len({counts(cls) for cls in classes}) != 1:
                raise ValueError("letters of one code differ in class: U+%04X" % c)
        if run["cls"] != "kSimple" and run["esize"] != len(parts):
            raise ValueError("accent code does not cover every letter: U+%04X" % c)
        found[c] = sum(counts(next(iter(classes))) for classes in parts)
    return found


def emit_expansions(name, found, out):
    out.write("constexpr Expansion k%sExpansions[] = {\n" % name)
    for c, positions in sorted(found.items()):
        out.write("    {0x%04X, %d},\n" % (c, positions))
    out.write("};\n\n")


def emit(name, runs, out):
    out.write("constexpr CodeRun k%s[] = {\n" % name)
    for r in runs:
        out.write("    {0x%04X, 0x%04X, CharClass::%s, %d, %d, 0x%X, %d, %d, 0x%X},\n" %
                  (r["first"], r["last"], r["cls"], r["isize"], r["step"], r["icode"],
                   r["esize"], r["flag"], r["extra"]))
    out.write("};\n\n")


def main():
    res = sys.argv[1]
    legacy = load(os.path.join(res, "index_codes_genleg.txt"), 0, 0xFF)
    legacy.update(load(os.path.join(res, "index_codes_ext_genleg.txt"), 0x100, 0xFFFF))
    g97 = load(os.path.join(res, "index_codes_gen_97.txt"), 0, 0xFF)
    with open(os.path.join(res, "index_mappings_ext_gen_97.txt"), encoding="ascii") as f:
        for line in f:
            if line.strip():
                src, dst = (int(v) for v in line.split(","))
                g97[src] = g97[dst]
    out = sys.stdout
    out.write("// GENERATED by scripts/gen_collation_data.py; do not edit.\n"
              "// Character codes of the text sort orders: facts of the Jet format found by\n"
              "// experiment and published in Jackcess's index code resource files (Apache\n"
              "// License 2.0), here in our own run-length representation.\n"
              "// clang-format off\n"
              "#include \"jet/index/collation_data.h\"\n\n"
              "namespace tarnlow::jet::collation {\nnamespace {\n\n")
    emit("GeneralLegacy", runs_of(legacy), out)
    emit("General97", runs_of(g97), out)
    emit_expansions("GeneralLegacy", expansions(legacy, lambda cls: 1), out)
    emit_expansions("General97", expansions(g97, lambda cls: int(cls == "kSignificant")), out)
    out.write("}  // namespace\n\n"
              "std::span<const CodeRun> GeneralLegacyRuns() { return kGeneralLegacy; }\n"
              "std::span<const CodeRun> General97Runs() { return kGeneral97; }\n"
              "std::span<const Expansion> GeneralLegacyExpansions() {\n"
              "  return kGeneralLegacyExpansions;\n}\n"
              "std::span<const Expansion> General97Expansions() { return kGeneral97Expansions; }\n\n"
              "}  // namespace tarnlow::jet::collation\n"
              "// clang-format on\n")


if __name__ == "__main__":
    main()
