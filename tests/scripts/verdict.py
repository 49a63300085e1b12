# SPDX-License-Identifier: GPL-3.0-or-later
"""One line for each case of a scripts' test, and its faults under it."""


def report(case, faults):
    """Prints the case's verdict and faults; 1 if it failed, else 0."""
    print(f"{'FAIL' if faults else 'ok  '} {case}")
    for fault in faults:
        print(f"     {fault}")
    return int(bool(faults))
