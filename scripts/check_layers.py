#!/usr/bin/env python3
"""Checks that the folders of src/ stack one way.

Every folder has a floor; a file may include files of its own folder and of
folders on lower floors only. Folders on the same floor do not include each
other. No two files include each other in a loop, directly or through others.

  check_layers.py [SRC]      checks SRC (default: the src/ beside this script)
  check_layers.py --self-test  shows that a wrong include and a loop are caught

Exit status 0 when the tree holds, 1 with one line per fault otherwise.
"""
import os
import re
import sys
import tempfile

# Floors from the bottom up. A folder not listed here is a fault, so that a new
# folder is given its place on purpose.
FLOORS = [
    ["platform"],
    ["core"],
    ["image", "fastcoder", "rangecoder"],
    ["slowcoder/models"],
    ["slowcoder"],
    ["filter"],
    ["container"],
    ["api"],
    ["app"],
]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def floor_of(folder):
    for level, folders in enumerate(FLOORS):
        if folder in folders:
            return level
    return None


def folder_of(path):
    return os.path.dirname(path)


def read_tree(src):
    """Maps every source file (path relative to src) to the files it includes."""
    includes = {}
    for root, _dirs, files in os.walk(src):
        for name in files:
            if not name.endswith((".h", ".cpp")):
                continue
            full = os.path.join(root, name)
            rel = os.path.relpath(full, src)
            with open(full, encoding="utf-8") as f:
                text = f.read()
            includes[rel] = [inc for inc in INCLUDE.findall(text)]
    return includes


def check(src):
    includes = read_tree(src)
    faults = []
    for path, targets in sorted(includes.items()):
        here = folder_of(path)
        own = floor_of(here)
        if own is None:
            faults.append(f"{path}: folder '{here}' has no floor in check_layers.py")
            continue
        for target in targets:
            if target not in includes:
                continue  # a public or outside header
            there = folder_of(target)
            if there == here:
                continue
            other = floor_of(there)
            if other is None or other >= own:
                faults.append(f"{path}: includes {target}, which is not on a floor below '{here}'")
    # Loops between files: a depth-first walk over the include graph.
    state = {}
    stack = []

    def visit(path):
        state[path] = 1
        stack.append(path)
        for target in includes[path]:
            if target not in includes:
                continue
            if state.get(target) == 1:
                loop = stack[stack.index(target):] + [target]
                faults.append("include loop: " + " -> ".join(loop))
            elif target not in state:
                visit(target)
        stack.pop()
        state[path] = 2

    for path in sorted(includes):
        if path not in state:
            visit(path)
    return faults


def self_test():
    with tempfile.TemporaryDirectory() as src:
        def write(rel, *incs):
            os.makedirs(os.path.join(src, os.path.dirname(rel)), exist_ok=True)
            with open(os.path.join(src, rel), "w", encoding="utf-8") as f:
                f.write("".join(f'#include "{i}"\n' for i in incs))
        write("core/a.h", "platform/p.h")
        write("platform/p.h")
        write("filter/f.h", "core/a.h")
        if check(src):
            print("self-test: a sound tree was refused")
            return 1
        write("core/b.h", "filter/f.h")  # upwards
        write("image/i.h", "fastcoder/x.h")  # sideways
        write("fastcoder/x.h")
        write("filter/g.h", "filter/h.h")
        write("filter/h.h", "filter/g.h")  # a loop inside one folder
        faults = check(src)
        wanted = ["core/b.h: includes filter/f.h", "image/i.h: includes fastcoder/x.h",
                  "include loop: filter/g.h -> filter/h.h -> filter/g.h"]
        missing = [w for w in wanted if not any(f.startswith(w) for f in faults)]
        if missing:
            print("self-test: not caught: " + "; ".join(missing))
            return 1
    print("self-test: upward and sideways includes and a loop are caught")
    return 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    src = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                      "..", "src")
    faults = check(src)
    for fault in faults:
        print(fault)
    if faults:
        return 1
    print("include layers hold: " + " -> ".join("/".join(f) for f in FLOORS))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
