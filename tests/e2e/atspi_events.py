"""Prints, one JSON line each, what a screen reader hears as the focus moves: role and name of the
object that gained it. Menus are not part of the accessible tree, but their items announce focus."""
import json

import pyatspi


def on_event(event):
    if event.detail1 != 1:
        return
    try:
        print(json.dumps({"role": event.source.getRoleName(), "name": event.source.name or ""},
                         ensure_ascii=False), flush=True)
    except Exception:  # the object may be gone already
        pass


pyatspi.Registry.registerEventListener(on_event, "object:state-changed:focused")
print("{}", flush=True)  # listening
pyatspi.Registry.start()
