#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Checks that a manual page and its translation agree.

    man_pages.py ENGLISH=TRANSLATION...
    man_pages.py --self-test FIXTURES

For each pair, through man-db's own tools:
  warnings  man --warnings prints nothing for either page, as lintian asks
  whatis    lexgrog reads the NAME line of each, as mandb and apropos need
  outline   both have the same sections and subsections, in the same order
  spans     both hold the same bold and italic texts: the program's button
            names and messages, file names, commands and variables are
            quoted, not translated, and none is lost

--self-test runs the check on the fixtures, each a translation with one
known fault, and fails unless it finds exactly that fault.
"""

import collections
import os
import pathlib
import subprocess
import sys


def indent(line):
    return len(line) - len(line.lstrip(" "))


def run_man(page, width, keep_formatting):
    env = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH=str(width))
    env.pop("MANOPT", None)
    if keep_formatting:
        # Overstruck text instead of escape sequences: c\bc bold, _\bc italic.
        env.update(MAN_KEEP_FORMATTING="1", GROFF_NO_SGR="1")
    return subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", str(page)],
                          env=env, capture_output=True, text=True)


def decode(line):
    """[(font, char)] of an overstruck line: font 'B', 'I' or None."""
    out = []
    i = 0
    while i < len(line):
        if i + 2 < len(line) and line[i + 1] == "\b":
            if line[i] == line[i + 2] == "_":
                # A bold or an italic underscore: it takes its neighbour's font.
                font = out[-1][0] if out and out[-1][0] else "B"
            else:
                font = "B" if line[i] == line[i + 2] else "I"
            out.append((font, line[i + 2]))
            i += 3
        else:
            out.append((None, line[i]))
            i += 1
    return out


def spans(line):
    """The bold and italic texts of a line; words of one font apart by
    spaces alone are one text."""
    runs = []
    for font, char in decode(line):
        if runs and runs[-1][0] == font:
            runs[-1][1] += char
        else:
            runs.append([font, char])
    merged = []
    for font, text in runs:
        if (font and len(merged) >= 2 and merged[-1][0] is None and not merged[-1][1].strip()
                and merged[-2][0] == font):
            merged.pop()
            merged[-1][1] += " " + text
        else:
            merged.append([font, text])
    return [(font, text.strip()) for font, text in merged if font]


def structure(page):
    """(outline, spans) of a page as man formats it on one very wide line per
    paragraph, so that no text is broken or hyphenated."""
    result = run_man(page, 1000, keep_formatting=True)
    if result.returncode != 0:
        raise RuntimeError(f"man could not format {page}: {result.stderr.strip()}")
    # The first and last lines are the page's header and footer.
    lines = [line for line in result.stdout.splitlines() if line.strip()][1:-1]
    # Section headings start in column 0, subsection headings further in and
    # the body further still. How far differs between groff's releases (the
    # body at 7 columns, at 5 since 1.24): the NAME section's one paragraph,
    # which every page has, gives the body's indentation.
    body = next((indent(line) for line in lines if indent(line) > 0), 1)
    outline, found = [], []
    for line in lines:
        if indent(line) < body:
            outline.append("section" if indent(line) == 0 else "subsection")
        else:
            found.extend(spans(line))
    return outline, collections.Counter(found)


def problems(english, translated):
    """[(kind, message)] where the pages disagree or either is faulty."""
    found = []
    for page in (english, translated):
        # As lintian formats a page to look for groff's complaints.
        warnings = run_man(page, 80, keep_formatting=False).stderr.strip()
        if warnings:
            found.append(("warnings", f"{page}:\n{warnings}"))
        whatis = subprocess.run(["lexgrog", str(page)], capture_output=True, text=True)
        if whatis.returncode != 0:
            found.append(("whatis", f"{page}: lexgrog cannot read its NAME line: {whatis.stdout.strip()}"))
    english_outline, english_spans = structure(english)
    translated_outline, translated_spans = structure(translated)
    if english_outline != translated_outline:
        found.append(("outline", f"{english} has {english_outline},\n{translated} has {translated_outline}"))
    if english_spans != translated_spans:
        lost = sorted((english_spans - translated_spans).elements())
        added = sorted((translated_spans - english_spans).elements())
        found.append(("spans", f"bold (B) and italic (I) texts of {english} missing from {translated}: {lost}; "
                               f"there instead: {added}"))
    return found


# Fixture translations of page.1 and the one fault each must show.
SELF_TEST = [
    ("page.ru.1", []),
    ("renamed-button.ru.1", ["spans"]),
    ("lost-italic.ru.1", ["spans"]),
    ("lost-section.ru.1", ["outline"]),
    ("undefined-macro.ru.1", ["warnings"]),
    ("broken-name.ru.1", ["whatis"]),
]


def self_test(fixtures):
    failed = 0
    for name, expected in SELF_TEST:
        kinds = sorted({kind for kind, _ in problems(fixtures / "page.1", fixtures / name)})
        verdict = "ok" if kinds == expected else "FAIL"
        failed += kinds != expected
        print(f"{verdict}: {name}: expected {expected or 'no fault'}, found {kinds or 'no fault'}")
    print(f"{len(SELF_TEST) - failed} passed, {failed} failed")
    return 1 if failed else 0


def main(argv):
    if len(argv) == 3 and argv[1] == "--self-test":
        return self_test(pathlib.Path(argv[2]))
    pairs = [arg.split("=", 1) for arg in argv[1:]]
    if not pairs or any(len(pair) != 2 for pair in pairs):
        print(__doc__, file=sys.stderr)
        return 2
    status = 0
    for english, translated in pairs:
        found = problems(pathlib.Path(english), pathlib.Path(translated))
        for kind, message in found:
            print(f"{kind}: {message}")
        print(f"{'FAIL' if found else 'ok'}: {translated} against {english}")
        status |= bool(found)
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
