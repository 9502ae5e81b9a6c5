#!/usr/bin/env python3
"""Checks the English catalog against the code.

Every text the code passes to Tr() or TrN() (a speech's members: speech.Tr("..."),
services_.speech.Tr("...")) or marks with TrMark() as a string literal (adjacent literals
joined, as the compiler joins them) must be in po/en.po with a non-empty, non-fuzzy English
translation; every counted text (TrN) needs both plural forms. Every translation keeps its source's printf directives (and Qt's %1 ...) in the
same order. Tr() of a variable is not seen here: such texts are declared with TrMark().
A literal in Japanese anywhere else in the code is a text the catalog never sees.

usage: catalog_check.py PO_FILE SOURCE_FOLDER...
"""
import os
import re
import sys

TOKEN = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'|\w+|\s+|.',
                   re.S)
DIRECTIVE = re.compile(r"%(?:%|\d+|[-+ #0]*(?:\d+|\*)?(?:\.(?:\d+|\*))?(?:hh|h|ll|l|z|j|t|L)?[diouxXeEfgGcsp])")
# Japanese (kana, kanji, full- and half-width forms) in a literal.
JAPANESE = re.compile(r"[\u3000-\u30ff\u4e00-\u9fff\uff00-\uffef]")
ESCAPES = {"n": "\n", "r": "\r", "t": "\t", '"': '"', "\\": "\\", "'": "'", "a": "\a"}


def unescape(text):
    out, i = [], 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            n = text[i + 1]
            if n in ESCAPES:
                out.append(ESCAPES[n])
                i += 2
                continue
            m = re.match(r"x([0-9a-fA-F]+)|([0-7]{1,3})", text[i + 1:])
            if m:
                out.append(chr(int(m.group(1), 16) if m.group(1) else int(m.group(2), 8)))
                i += 1 + len(m.group(0))
                continue
        out.append(c)
        i += 1
    return "".join(out)


def calls(path):
    """(line, function, text) for every Tr/TrN/TrMark whose first argument is a literal, and
    (line, None, text) for every other literal in Japanese."""
    source = open(path, encoding="utf-8").read()
    tokens = [(m.group(0), m.start()) for m in TOKEN.finditer(source)
              if not m.group(0).isspace() and not m.group(0).startswith(("//", "/*"))]
    found, catalogued = [], set()
    for i, (token, start) in enumerate(tokens):
        if token not in ("Tr", "TrN", "TrMark") or i + 2 >= len(tokens) or tokens[i + 1][0] != "(":
            continue
        j, text = i + 2, None
        while j < len(tokens) and tokens[j][0].startswith('"'):
            text = (text or "") + unescape(tokens[j][0][1:-1])
            catalogued.add(j)
            j += 1
        if text is not None:
            found.append((source.count("\n", 0, start) + 1, token, text))
    for i, (token, start) in enumerate(tokens):
        if token.startswith('"') and i not in catalogued and JAPANESE.search(token):
            text = unescape(token[1:-1])
            found.append((source.count("\n", 0, start) + 1, None, text))
    return found


def read_po(path):
    """msgid -> (fuzzy, [msgstr forms], has_plural)"""
    entries, entry, field, fuzzy = {}, None, None, False

    def finish():
        if entry and entry.get("msgid"):
            forms = [entry[k] for k in sorted(k for k in entry if k.startswith("msgstr"))]
            entries[entry["msgid"]] = (entry["fuzzy"], forms, "msgid_plural" in entry)

    for line in open(path, encoding="utf-8"):
        line = line.strip()
        if line.startswith("#,") and "fuzzy" in line:
            fuzzy = True
        elif line.startswith("#") or not line:
            continue
        elif line.startswith('"'):
            entry[field] += unescape(line[1:-1])
        else:
            key, value = line.split(" ", 1)
            if key == "msgid":
                finish()
                entry, fuzzy = {"fuzzy": fuzzy}, False
            entry[key] = unescape(value.strip()[1:-1])
            field = key
    finish()
    return entries


def main():
    po, folders = sys.argv[1], sys.argv[2:]
    entries = read_po(po)
    problems = []
    for msgid, (fuzzy, forms, _) in entries.items():
        if fuzzy or not forms or any(not f for f in forms):
            problems.append(f"{po}: {msgid!r}: empty or fuzzy translation")
        for form in forms:
            if DIRECTIVE.findall(form) != DIRECTIVE.findall(msgid):
                problems.append(f"{po}: {msgid!r}: {form!r} changes the directives")
    texts = 0
    for folder in folders:
        for root, _, files in os.walk(folder):
            for name in sorted(files):
                if not name.endswith((".cpp", ".h")):
                    continue
                path = os.path.join(root, name)
                for line, function, text in calls(path):
                    where = f"{path}:{line}"
                    if function is None:
                        problems.append(f"{where}: {text!r} is shown without the catalog")
                        continue
                    texts += 1
                    if text not in entries:
                        problems.append(f"{where}: {text!r} is not in {po}")
                    elif function == "TrN" and not entries[text][2]:
                        problems.append(f"{where}: {text!r} is counted but has no plural forms")
    for problem in problems:
        print(problem)
    print(f"{texts} texts in the code, {len(entries)} in the catalog, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
