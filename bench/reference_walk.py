#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The reference walk: the same breadth-first walk as hushwick's, written with pyatspi.

Reads each visited element's role and children (child count, then each child by index), root
first, at most 40000 elements, from the application whose process is --pid. Children are read
live, as hushwick reads them: --children-cache keeps libatspi's default cache mask instead,
whose children lists go stale for web content added after the cache was filled.

Prints one JSON object: the elements visited by the last walk and the microseconds per visited
element of each walk.

With --press it makes one cold press instead, as hushwick makes its first: from a process that
has read nothing yet, it finds the Teams pages of the browser's windows (reading roles, titles
and children down to the documents titled like Teams, as hushwick chooses its search roots),
walks each breadth-first within the budget reading every element's role and children and, for
an element with a button's role, its DOM identifier, name and description, stops at the first
that hushwick's rules accept, presses it, and reads its name until it offers "Mute". Prints the
milliseconds from the start of the search to that read.
"""
import argparse
import json
import sys
import time

import pyatspi
from gi.repository import Atspi

BUDGET = 40000


def application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        app = desktop.getChildAtIndex(index)
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def walk(root):
    queue = [root]
    position = 0
    while position < len(queue) and position < BUDGET:
        element = queue[position]
        queue[position] = None
        position += 1
        try:
            element.getRole()
            count = element.childCount
        except Exception:  # a failed read makes a leaf, as in hushwick's walk
            continue
        for index in range(count):
            if len(queue) >= BUDGET:
                break
            try:
                child = element.getChildAtIndex(index)
            except Exception:
                break
            if child is not None:
                queue.append(child)
    return position


BUTTON_ROLES = (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_CHECK_BOX)
TEAMS = "Microsoft Teams"


def children(element):
    try:
        count = element.childCount
    except Exception:
        return []
    out = []
    for index in range(count):
        try:
            child = element.getChildAtIndex(index)
        except Exception:
            break
        if child is not None:
            out.append(child)
    return out


def search_roots(app):
    queue = [w for w in children(app)
             if w.getRole() == pyatspi.ROLE_FRAME and TEAMS in (w.name or "")]
    roots = []
    position = 0
    while position < len(queue) and position < BUDGET:
        element = queue[position]
        position += 1
        try:
            role = element.getRole()
        except Exception:
            continue
        if role == pyatspi.ROLE_DOCUMENT_WEB:
            if TEAMS in (element.name or ""):
                roots.append(element)
            continue
        queue.extend(children(element)[:max(0, BUDGET - len(queue))])
    return roots


def qualifies(label, dom_id):
    lower = label.lower()
    if not (lower.startswith("mute") or lower.startswith("unmute")):
        return False
    return ("mic" in lower or "\u2318" in lower or "shift" in lower or lower in ("mute", "unmute")
            or dom_id == "microphone-button")


def as_mic_button(element):
    try:
        if element.getRole() not in BUTTON_ROLES:
            return None
        dom_id = element.get_attributes().get("id", "")
        labels = [text for text in (element.description, element.name, dom_id) if text]
    except Exception:
        return None
    for label in labels:
        if qualifies(label, dom_id):
            return label
    return None


def find_button(root):
    queue = [root]
    position = 0
    while position < len(queue) and position < BUDGET:
        element = queue[position]
        queue[position] = None
        position += 1
        if as_mic_button(element) is not None:
            return element
        queue.extend(children(element)[:max(0, BUDGET - len(queue))])
    return None


def press(element):
    action = element.queryAction()
    for index in range(action.nActions):
        if action.getName(index) == "press":
            return action.doAction(index)
    return False


def cold_press(app):
    start = time.perf_counter()
    button = None
    for root in search_roots(app):
        button = find_button(root)
        if button is not None:
            break
    if button is None or not press(button):
        return None
    deadline = start + 10
    while time.perf_counter() < deadline:
        button.clear_cache()
        if (button.name or "").startswith("Mute"):
            return (time.perf_counter() - start) * 1e3
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pid", type=int, required=True)
    parser.add_argument("--walks", type=int, default=20)
    parser.add_argument("--children-cache", action="store_true")
    parser.add_argument("--press", action="store_true")
    args = parser.parse_args()

    app = application(args.pid)
    if app is None:
        print(json.dumps({"error": "no application with process %d" % args.pid}))
        return 1
    if not args.children_cache:
        app.set_cache_mask(Atspi.Cache(int(Atspi.Cache.DEFAULT) & ~int(Atspi.Cache.CHILDREN)))
    context = Atspi.get_desktop(0)  # keeps libatspi initialised
    if args.press:
        milliseconds = cold_press(app)
        if milliseconds is None:
            print(json.dumps({"error": "no microphone button was pressed"}))
            return 1
        print(json.dumps({"press_ms": milliseconds}))
        return 0
    microseconds = []
    visited = 0
    walk(app)  # the first walk fills libatspi's object table, as hushwick's warm-up walk does
    for _ in range(args.walks):
        start = time.perf_counter()
        visited = walk(app)
        elapsed = time.perf_counter() - start
        microseconds.append(elapsed * 1e6 / max(visited, 1))
    del context
    print(json.dumps({"visited": visited, "us_per_element": microseconds}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
