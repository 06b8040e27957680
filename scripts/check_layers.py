#!/usr/bin/env python3
"""Fails when a source file includes a header of a higher layer, or when two folders of src/
include each other. The layers, from the bottom up, are the folders below; the build links one
library per layer in the same order (src/CMakeLists.txt).

Usage: check_layers.py [SRC_DIR]   (default: the src/ folder beside this script)"""
import os
import re
import sys

LAYERS = [
    "platform",     # seams to the platform
    "utilities",    # files, text, the log
    "settings",     # the subsystems, each above the ones before it
    "store",
    "retrieval",
    "filtering",
    "servers",
    "application",  # wires the subsystems and decides what the user sees
    "ui",           # the windows
]
RANK = {name: i for i, name in enumerate(LAYERS)}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"/]+)/[^"]+"', re.M)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "src")
    problems = []
    edges = set()
    for folder in sorted(os.listdir(src)):
        path = os.path.join(src, folder)
        if not os.path.isdir(path):
            continue
        if folder not in RANK:
            problems.append(f"src/{folder}/ is not a layer; add it to LAYERS in {os.path.basename(__file__)}")
            continue
        for name in sorted(os.listdir(path)):
            if not name.endswith((".h", ".cpp")):
                continue
            with open(os.path.join(path, name), encoding="utf-8", errors="replace") as f:
                text = f.read()
            for line_no, target in ((text.count("\n", 0, m.start()) + 1, m.group(1)) for m in INCLUDE.finditer(text)):
                where = f"src/{folder}/{name}:{line_no}"
                if target not in RANK:
                    problems.append(f"{where}: includes from '{target}/', which is not a layer")
                    continue
                if target != folder:
                    edges.add((folder, target))
                if RANK[target] > RANK[folder]:
                    problems.append(f"{where}: {folder} includes from {target}, a higher layer")
    for a, b in sorted(edges):
        if (b, a) in edges and a < b:
            problems.append(f"src/{a}/ and src/{b}/ include each other")
    for p in problems:
        print(p)
    if problems:
        print(f"layer check failed: {len(problems)} problem(s). Layers from the bottom up: {', '.join(LAYERS)}")
        return 1
    print("layer check passed: " + " < ".join(LAYERS))
    return 0


if __name__ == "__main__":
    sys.exit(main())
