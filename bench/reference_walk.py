#!/usr/bin/python3
"""The reference walk: the same breadth-first walk as hushwick's, written with pyatspi.

Reads each visited element's role and children (child count, then each child by index), root
first, at most 40000 elements, from the application whose process is --pid. Children are read
live, as hushwick reads them: --children-cache keeps libatspi's default cache mask instead,
whose children lists go stale for web content added after the cache was filled.

Prints one JSON object: the elements visited by the last walk and the microseconds per visited
element of each walk.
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pid", type=int, required=True)
    parser.add_argument("--walks", type=int, default=20)
    parser.add_argument("--children-cache", action="store_true")
    args = parser.parse_args()

    app = application(args.pid)
    if app is None:
        print(json.dumps({"error": "no application with process %d" % args.pid}))
        return 1
    if not args.children_cache:
        app.set_cache_mask(Atspi.Cache(int(Atspi.Cache.DEFAULT) & ~int(Atspi.Cache.CHILDREN)))
    context = Atspi.get_desktop(0)  # keeps libatspi initialised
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
