#!/usr/bin/python3
"""Reads a program's windows through the accessibility bus, as a screen
reader does (AT-SPI, through pyatspi), and prints what it finds as JSON.

  read_accessible.py tree PID
      every object of the program's shown windows, one JSON object a line:
      {"path": "0/3/1", "role": "push button", "name": ..., "description":
      ..., "states": [...], "extents": [x, y, width, height]} and, for a
      table, "columns": the title of each of its columns as the bus gives it.
      A table's cells and a list's items are data, not controls: they are
      not walked (a table of a million rows would be read cell by cell).
  read_accessible.py events PID SECONDS
      prints "ready" once it listens, then one JSON object a line for each
      change of an object's name or text the program announces:
      {"type": ..., "role": ..., "name": ..., "text": ...}, for SECONDS.

The program must have joined the bus (Qt: QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1);
exit status 3 when no program of that process number is on it.
"""
import json
import sys
import time

import pyatspi

SKIPPED_CHILDREN = {"table", "tree table", "list", "tree"}
STATES = {
    "focusable": pyatspi.STATE_FOCUSABLE,
    "focused": pyatspi.STATE_FOCUSED,
    "showing": pyatspi.STATE_SHOWING,
    "visible": pyatspi.STATE_VISIBLE,
    "enabled": pyatspi.STATE_ENABLED,
    "checked": pyatspi.STATE_CHECKED,
    "selected": pyatspi.STATE_SELECTED,
}


def find_application(pid, wait_seconds=10.0):
    deadline = time.time() + wait_seconds
    while True:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            try:
                if app is not None and app.get_process_id() == pid:
                    return app
            except Exception:  # an application that went away meanwhile
                continue
        if time.time() > deadline:
            return None
        time.sleep(0.2)


def describe(obj, path):
    entry = {"path": path, "role": obj.getRoleName(), "name": obj.name or "",
             "description": obj.description or ""}
    state = obj.getState()
    entry["states"] = [name for name, s in STATES.items() if state.contains(s)]
    try:
        x, y, w, h = obj.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        entry["extents"] = [x, y, w, h]
    except NotImplementedError:
        pass
    if entry["role"] in ("table", "tree table"):
        try:
            table = obj.queryTable()
            columns = []
            for c in range(table.nColumns):
                title = table.getColumnDescription(c) or ""
                if not title:
                    header = table.getColumnHeader(c)
                    title = header.name if header is not None else ""
                columns.append(title)
            entry["columns"] = columns
            entry["rows"] = table.nRows
        except NotImplementedError:
            entry["columns"] = []
    return entry


def walk(obj, path, out):
    entry = describe(obj, path)
    out.write(json.dumps(entry, ensure_ascii=False) + "\n")
    if entry["role"] in SKIPPED_CHILDREN:
        return
    for i in range(obj.childCount):
        child = obj.getChildAtIndex(i)
        if child is not None:
            walk(child, "%s/%d" % (path, i), out)


def tree(pid):
    app = find_application(pid)
    if app is None:
        print("no program of process %d on the accessibility bus" % pid, file=sys.stderr)
        return 3
    for i in range(app.childCount):
        window = app.getChildAtIndex(i)
        # A hidden window is not read (nor walked: a closed dialog kept for
        # its next opening would be read again each time).
        if window is not None and window.getState().contains(pyatspi.STATE_SHOWING):
            walk(window, str(i), sys.stdout)
    sys.stdout.flush()
    return 0


def events(pid, seconds):
    from gi.repository import GLib

    if find_application(pid) is None:
        print("no program of process %d on the accessibility bus" % pid, file=sys.stderr)
        return 3

    def said(event):
        try:
            source = event.source
            if source is None or source.get_process_id() != pid:
                return
            text = ""
            try:
                t = source.queryText()
                text = t.getText(0, t.characterCount)
            except NotImplementedError:
                pass
            print(json.dumps({"type": event.type, "role": source.getRoleName(), "name": source.name or "",
                              "text": text}, ensure_ascii=False), flush=True)
        except Exception as e:  # an object gone before it was read
            print(json.dumps({"type": event.type, "error": str(e)}), flush=True)

    for kind in ("object:property-change:accessible-name", "object:text-changed:insert"):
        pyatspi.Registry.registerEventListener(said, kind)
    GLib.timeout_add(int(seconds * 1000), pyatspi.Registry.stop)
    # The registry tells the program what is listened to; say "ready" once
    # that has had time to arrive.
    GLib.timeout_add(500, lambda: print("ready", flush=True) and False)
    pyatspi.Registry.start()
    return 0


def main(argv):
    if len(argv) >= 3 and argv[1] == "tree":
        return tree(int(argv[2]))
    if len(argv) >= 4 and argv[1] == "events":
        return events(int(argv[2]), float(argv[3]))
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
