"""Prints what a screen reader sees of the reminder: its accessible tree as JSON.

Run with the desktop's environment (DISPLAY, DBUS_SESSION_BUS_ADDRESS). The tests act through
xdotool, as a person would; where no tool can reach the screen (Wayland), "--press ROLE NAME" presses
the first showing object of that role and name as assistive technology (voice control) does.
"""
import json
import sys

import pyatspi


def node(acc, depth=0):
    item = {"role": acc.getRoleName(), "name": acc.name or ""}
    try:
        text = acc.queryText()
        item["text"] = text.getText(0, -1)
    except NotImplementedError:
        pass
    try:
        x, y, w, h = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        item["box"] = [x, y, w, h]
    except NotImplementedError:
        pass
    states = acc.getState()
    item["showing"] = states.contains(pyatspi.STATE_SHOWING)
    item["focused"] = states.contains(pyatspi.STATE_FOCUSED)
    if depth < 12:
        item["children"] = [node(c, depth + 1) for c in acc if c is not None]
    return item


def press(acc, role, name):
    """Presses the first showing object of this role and name under acc; True when one was."""
    if acc.getRoleName() == role and acc.name == name and acc.getState().contains(pyatspi.STATE_SHOWING):
        acc.queryAction().doAction(0)
        return True
    return any(press(c, role, name) for c in acc if c is not None)


def main():
    pid = int(sys.argv[1])
    desktop = pyatspi.Registry.getDesktop(0)
    apps = [a for a in desktop if a is not None and a.get_process_id() == pid]
    if sys.argv[2:3] == ["--press"]:
        sys.exit(0 if any(press(a, *sys.argv[3:5]) for a in apps) else 1)
    json.dump([node(a) for a in apps], sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
