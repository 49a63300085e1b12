#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Takes the picture of Kestrion for the README.

    screenshot.py --kestrion BIN --output PNG

Starts Kestrion on the built-in demo phone in an X server of its own, with
the end-to-end tests' session, captures the main window once its status is
green, opens the smart-cleaning dialog with a click and captures it too, and
puts the two side by side in one PNG.
"""

import argparse
import pathlib
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "e2e"))
from kestrion_e2e import Failure, Session  # noqa: E402
from status_colour import read_image  # noqa: E402

# Enough dark pixels to be the dialog's text rather than a bare face.
DRAWN_PIXELS = 500


def dark_pixels(ppm):
    _, _, rows = read_image(ppm)
    return sum(1 for row in rows for r, g, b in row if r < 80 and g < 80 and b < 80)


def capture(session, window, path):
    session.x("import", "-window", str(window), str(path))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--kestrion", required=True)
    parser.add_argument("--output", required=True)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="kestrion-screenshot-") as work:
        work = pathlib.Path(work)
        session_args = argparse.Namespace(kestrion=args.kestrion, fake="", phone_tool="", screens=str(work))
        session = Session(session_args, "screenshot")
        try:
            # The real phone library, unset EASYMOTO_PHONE: the demo phone.
            session.start_kestrion()
            session.wait_status("green")
            # Captured before the dialog opens, which may cover part of it.
            capture(session, session.main, work / "main.png")
            dialog = session.open_dialog()
            session.wait("the dialog's text", lambda: dark_pixels(
                session.x("import", "-window", str(dialog), "-depth", "8", "ppm:-", binary=True)) >= DRAWN_PIXELS)
            capture(session, dialog, work / "dialog.png")
        except Failure as failure:
            print(f"screenshot.py: {failure}\n{session.output()}", file=sys.stderr)
            return 1
        finally:
            session.stop()
        # The same windows give the same file: no dates, no profiles, and few
        # enough colours for a palette.
        subprocess.run(["montage", str(work / "main.png"), str(work / "dialog.png"),
                        "-tile", "2x1", "-geometry", "+8+8", "-gravity", "North", "-background", "#d4d0c8",
                        "-strip", "-define", "png:exclude-chunks=date,time", "-colors", "64",
                        "png8:" + args.output], check=True)
    print(f"wrote {args.output}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
