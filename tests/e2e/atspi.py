#!/usr/bin/python3
"""Prints what a person's screen reader sees of the program: one line per
accessible object that is showing, with its screen rectangle.

    atspi.py APP_NAME

Lines are tab-separated: role, name, x, y, width, height. The window's own
buttons and the page's elements come from the same tree, so their positions
can be compared with each other."""
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def walk(node, depth=0):
    if node is None or depth > 60:
        return
    try:
        states = node.get_state_set()
        role = node.get_role_name()
        name = node.get_name() or ""
    except Exception:
        return
    # The web view's own wrappers do not say they are showing; what they
    # hold does.
    showing = depth == 0 or states.contains(Atspi.StateType.SHOWING)
    try:
        # Only a component has a place on the screen; asking anything else
        # (the application itself) makes the program complain on its
        # standard error.
        if showing and "Component" in node.get_interfaces():
            box = node.get_extents(Atspi.CoordType.SCREEN)
            if box.width > 0 and box.height > 0:
                name = " ".join(name.split())
                print(f"{role}\t{name}\t{box.x}\t{box.y}\t{box.width}\t{box.height}")
    except Exception:
        pass
    try:
        count = node.get_child_count()
    except Exception:
        return
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except Exception:
            continue
        walk(child, depth + 1)


def main():
    want = sys.argv[1]
    desktop = Atspi.get_desktop(0)
    found = False
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_name() == want:
            found = True
            walk(app)
    return 0 if found else 1


if __name__ == "__main__":
    sys.exit(main())
