#!/usr/bin/python3
"""Prints the windows of one application as a screen reader meets them over AT-SPI.

Usage: screen_reader_tree.py APPLICATION [SECONDS]
       screen_reader_tree.py --serve FOLDER APPLICATION [SECONDS]
       screen_reader_tree.py --where APPLICATION ROLE NAME [SECONDS [checked|unchecked]]

Waits up to SECONDS (default 20) for APPLICATION to appear on the accessibility bus with at
least one window, then prints each window's tree: one line per node that shows on screen, its
role and name in quotes, then its description, the states that matter and a text field's text.
After the trees, one line "PROBLEM: <path>: <what>" for each control a screen reader could not
use: an actionable control or a focus stop without a name, a focus stop without a control's
role, a child that no longer exists, a node that takes no focus but says it has it, a list item that tells no
selected state, a window's radio buttons none of which tells it is chosen, a slider without a
value.
Exits 1 when the application never appears.

With --serve, the application says when to look: for each file FOLDER/point-N it writes (its
text names the moment), the windows are walked as above into FOLDER/point-N.walk, and
FOLDER/point-N.done tells the application to go on; FOLDER/finished ends the serving.

With --where, waits up to SECONDS (default 20) for a node on screen with that role and name (and
that state, when given), as a person looks for a control to press, and prints the middle of it
in screen coordinates and whether it is checked: "X Y checked" or "X Y unchecked". Exits 1 when
no such node shows in time.
"""
import os
import sys
import time

import pyatspi

STATES = [
    (pyatspi.STATE_FOCUSABLE, "focusable"),
    (pyatspi.STATE_FOCUSED, "focused"),
    (pyatspi.STATE_SELECTED, "selected"),
    (pyatspi.STATE_CHECKED, "checked"),
]

# What a user acts on: each must have a name.
ACTIONABLE = {
    "push button", "push button menu", "toggle button", "check box", "radio button", "menu item",
    "check menu item", "radio menu item", "list item", "page tab", "slider", "spin button", "text",
    "entry", "password text", "combo box", "link",
}
# Roles of nodes that hold others: never a focus stop of their own.
NOT_CONTROLS = {"filler", "panel", "unknown", "redundant object", "invalid", "label", "static",
                "section", "grouping", "scroll pane", "viewport", "image", "icon", "separator"}
WINDOWS = {"frame", "dialog", "window", "alert", "file chooser"}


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
    if node.getRole() == pyatspi.ROLE_SLIDER:
        try:
            parts.append("value=%g" % node.queryValue().currentValue)
        except NotImplementedError:
            pass
    return " ".join(parts)


def slider_problem(node):
    try:
        value = node.queryValue()
    except NotImplementedError:
        return "a slider without a value"
    if not value.maximumValue > value.minimumValue:
        return "a slider without a range"
    if not value.minimumValue <= value.currentValue <= value.maximumValue:
        return "a slider whose value lies outside its range"
    return None


def problems_of(node, role, depth):
    out = []
    states = node.getState()
    named = bool(node.name.strip())
    focusable = states.contains(pyatspi.STATE_FOCUSABLE)
    if depth == 0 or role in WINDOWS:
        return out
    if role in ACTIONABLE and not named:
        out.append("a %s without a name" % role)
    elif focusable and not named:
        out.append("a focus stop without a name")
    # A pane named by what it holds may keep the keys for its own; a filler never.
    if focusable and role in NOT_CONTROLS and not (role == "panel" and named):
        out.append("a focus stop that reads as a %s, not as a control" % role)
    if states.contains(pyatspi.STATE_FOCUSED) and not focusable:
        out.append("a %s that takes no focus but says it has it, beside the control that has it" % role)
    if role == "list item" and not states.contains(pyatspi.STATE_SELECTABLE):
        out.append("a list item that tells no selected state")
    if role == "slider":
        problem = slider_problem(node)
        if problem:
            out.append(problem)
    return out


def walk(node, depth, path, out, problems, radios):
    if node is None:
        return
    # A child the application named and then let go reads as an error of the bus: a screen
    # reader meets a hole where the control was.
    try:
        states = node.getState()
        if depth > 0 and not states.contains(pyatspi.STATE_SHOWING):
            return
        role = node.getRoleName()
        here = '%s/%s "%s"' % (path, role, node.name) if path else '%s "%s"' % (role, node.name)
        line = line_of(node, depth)
        found = problems_of(node, role, depth)
        checked = states.contains(pyatspi.STATE_CHECKED)
        count = node.childCount
    except Exception as error:
        problems.append("PROBLEM: %s: a child that no longer exists (%s)" % (path, str(error).splitlines()[0]))
        return
    out.append(line)
    problems += ["PROBLEM: %s: %s" % (here, p) for p in found]
    if role in ("radio button", "radio menu item"):
        radios.append((here, checked))
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception as error:
            problems.append("PROBLEM: %s: a child that no longer exists (%s)" % (here, str(error).splitlines()[0]))
            continue
        walk(child, depth + 1, here, out, problems, radios)


def listing(app):
    out, problems = [], []
    for i in range(app.childCount):
        try:
            window = app.getChildAtIndex(i)
            if window is None or not window.getState().contains(pyatspi.STATE_SHOWING):
                continue
        except Exception as error:
            problems.append("PROBLEM: a window that no longer exists (%s)" % str(error).splitlines()[0])
            continue
        radios = []
        walk(window, 0, "", out, problems, radios)
        # Choices of which one holds: the chosen one tells it.
        if radios and not any(checked for _, checked in radios):
            problems += ["PROBLEM: %s: a choice that tells none of its options chosen" % here for here, _ in radios]
    return "\n".join(out + problems)


def serve(folder, app):
    served = set()
    while not os.path.exists(os.path.join(folder, "finished")):
        points = sorted(n for n in os.listdir(folder) if n.startswith("point-") and "." not in n)
        fresh = [n for n in points if n not in served]
        if not fresh:
            time.sleep(0.05)
            continue
        for name in fresh:
            with open(os.path.join(folder, name)) as f:
                moment = f.read().strip()
            text = "MOMENT: %s\n%s\n" % (moment, listing(app))
            with open(os.path.join(folder, name + ".walk"), "w") as f:
                f.write(text)
            open(os.path.join(folder, name + ".done"), "w").close()
            served.add(name)
    return 0


def find_showing(node, role, name, depth):
    if node is None or (depth > 0 and not node.getState().contains(pyatspi.STATE_SHOWING)):
        return None
    if node.getRoleName() == role and node.name == name:
        return node
    for i in range(node.childCount):
        found = find_showing(node.getChildAtIndex(i), role, name, depth + 1)
        if found is not None:
            return found
    return None


def where(app_name, role, name, seconds, state):
    deadline = time.monotonic() + seconds
    while True:
        app = find_application(app_name, max(0.1, deadline - time.monotonic()))
        node = None
        for i in range(app.childCount if app is not None else 0):
            window = app.getChildAtIndex(i)
            if window is not None and window.getState().contains(pyatspi.STATE_SHOWING):
                node = find_showing(window, role, name, 0)
                if node is not None:
                    break
        if node is not None:
            checked = "checked" if node.getState().contains(pyatspi.STATE_CHECKED) else "unchecked"
            box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            if state is None or state == checked:
                print("%d %d %s" % (box.x + box.width // 2, box.y + box.height // 2, checked))
                return 0
        if time.monotonic() >= deadline:
            print("screen_reader_tree: no %s \"%s\"%s on screen" % (role, name, " " + state if state else ""),
                  file=sys.stderr)
            return 1
        time.sleep(0.2)


def main():
    args = sys.argv[1:]
    if args[:1] == ["--where"] and len(args) >= 4:
        seconds = float(args[4]) if len(args) > 4 else 20
        return where(args[1], args[2], args[3], seconds, args[5] if len(args) > 5 else None)
    folder = None
    if args[:1] == ["--serve"] and len(args) >= 3:
        folder, args = args[1], args[2:]
    if not args:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    seconds = float(args[1]) if len(args) > 1 else 20
    app = find_application(args[0], seconds)
    if app is None:
        print("screen_reader_tree: %s did not appear on the accessibility bus" % args[0], file=sys.stderr)
        return 1
    if folder is not None:
        return serve(folder, app)
    print(listing(app))
    return 0


if __name__ == "__main__":
    sys.exit(main())
