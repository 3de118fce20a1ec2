"""Reads one application's accessibility tree over AT-SPI, as a screen reader
would, for the window tests: one JSON request a line on stdin, one JSON answer
a line on stdout. Runs under Debian's own python3, which has pyatspi.

  {"op": "tree", "app": NAME}  -> {"nodes": [[parent, role, name, text, attrs, [x, y, w, h], states], ...]}
                                  (every window of the application, in tree order; parent -1 for a window)
"""

import json
import sys

import pyatspi

MAX_TEXT = 4000
MAX_NODES = 5000


def node_of(acc, parent, out, depth):
    if len(out) >= MAX_NODES or depth > 80:
        return
    try:
        role = acc.getRoleName()
        name = acc.name or ""
        attrs = dict(a.split(":", 1) for a in acc.getAttributes() if ":" in a)
        ifaces = pyatspi.listInterfaces(acc)
        rect = None
        if "Component" in ifaces:
            e = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            rect = [e.x, e.y, e.width, e.height]
        text = ""
        if "Text" in ifaces:
            t = acc.queryText()
            text = t.getText(0, min(t.characterCount, MAX_TEXT))
        if "Value" in ifaces and not text:
            text = str(acc.queryValue().currentValue)
        states = sorted(pyatspi.stateToString(s) for s in acc.getState().getStates())
        if "Document" in ifaces:
            attrs.update(dict(a.split(":", 1) for a in acc.queryDocument().getAttributes() if ":" in a))
        count = acc.childCount
    except Exception as e:  # a node that went away while we walked
        out.append([parent, "gone", str(e), "", {}, None, []])
        return
    me = len(out)
    out.append([parent, role, name, text, attrs, rect, states])
    for i in range(count):
        try:
            child = acc.getChildAtIndex(i)
        except Exception:
            continue
        if child is not None:
            node_of(child, me, out, depth + 1)


def tree(app_name):
    desk = pyatspi.Registry.getDesktop(0)
    out = []
    for i in range(desk.childCount):
        try:
            app = desk.getChildAtIndex(i)
            if app is None or app.name != app_name:
                continue
            for j in range(app.childCount):
                node_of(app.getChildAtIndex(j), -1, out, 0)
        except Exception:
            continue
    return out


def main():
    for line in sys.stdin:
        try:
            req = json.loads(line)
            if req.get("op") == "tree":
                answer = {"nodes": tree(req["app"])}
            else:
                answer = {"error": "unknown op"}
        except Exception as e:
            answer = {"error": f"{type(e).__name__}: {e}"}
        sys.stdout.write(json.dumps(answer) + "\n")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
