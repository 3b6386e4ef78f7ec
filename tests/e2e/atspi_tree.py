"""Prints what a screen reader sees of the reminder: its accessible tree as JSON.

Run with the desktop's environment (DISPLAY, DBUS_SESSION_BUS_ADDRESS). Reading only; the tests
act through xdotool, as a person would. The one exception, `--press NAME`, presses a button the way
assistive technology does, without moving the keyboard focus: it stands in for an alert that comes
while the user types elsewhere.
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


def press(acc, name):
    if acc.getRoleName() == "push button" and acc.name == name:
        action = acc.queryAction()
        action.doAction([action.getName(i) for i in range(action.nActions)].index("Press"))
        return True
    return any(press(c, name) for c in acc if c is not None)


def main():
    pid = int(sys.argv[1])
    desktop = pyatspi.Registry.getDesktop(0)
    apps = [a for a in desktop if a is not None and a.get_process_id() == pid]
    if len(sys.argv) == 4 and sys.argv[2] == "--press":
        sys.exit(0 if any(press(a, sys.argv[3]) for a in apps) else 1)
    json.dump([node(a) for a in apps], sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
