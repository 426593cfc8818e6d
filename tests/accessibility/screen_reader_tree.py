#!/usr/bin/python3
"""Prints the windows of one application as a screen reader meets them over AT-SPI.

Usage: screen_reader_tree.py APPLICATION [SECONDS]

Waits up to SECONDS (default 20) for APPLICATION to appear on the accessibility bus with at
least one window, then prints each window's tree: one line per node that shows on screen, its
role and name in quotes, then its description, the states that matter and a text field's text.
Exits 1 when the application never appears.
"""
import sys
import time

import pyatspi

STATES = [
    (pyatspi.STATE_FOCUSABLE, "focusable"),
    (pyatspi.STATE_FOCUSED, "focused"),
    (pyatspi.STATE_SELECTED, "selected"),
    (pyatspi.STATE_CHECKED, "checked"),
]


def find_application(name, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == name and app.childCount > 0:
                return app
        time.sleep(0.2)
    return None


def text_of(node):
    try:
        text = node.queryText()
    except NotImplementedError:
        return None
    return text.getText(0, text.characterCount)


def line_of(node, depth):
    parts = ["  " * depth + node.getRoleName(), '"%s"' % node.name]
    if node.description:
        parts.append("(%s)" % node.description)
    states = node.getState()
    parts += [word for state, word in STATES if states.contains(state)]
    if node.getRole() in (pyatspi.ROLE_TEXT, pyatspi.ROLE_PASSWORD_TEXT, pyatspi.ROLE_ENTRY):
        value = text_of(node)
        if value:
            parts.append("text=%r" % value)
    return " ".join(parts)


def walk(node, depth, out):
    if node is None:
        return
    if depth > 0 and not node.getState().contains(pyatspi.STATE_SHOWING):
        return
    out.append(line_of(node, depth))
    for i in range(node.childCount):
        walk(node.getChildAtIndex(i), depth + 1, out)


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 20
    app = find_application(sys.argv[1], seconds)
    if app is None:
        print("screen_reader_tree: %s did not appear on the accessibility bus" % sys.argv[1], file=sys.stderr)
        return 1
    out = []
    for i in range(app.childCount):
        walk(app.getChildAtIndex(i), 0, out)
    print("\n".join(out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
