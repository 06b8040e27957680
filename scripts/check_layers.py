#!/usr/bin/env python3
"""Fails when a source file includes a header of a layer its own layer does not build on. The
layers and what each builds on are listed once, in src/layers.txt; the build links each layer's
library to the same layers (src/CMakeLists.txt). A layer may include from the layers it builds
on and, through them, from theirs: so a subsystem that reaches a sibling (filtering including
retrieval) fails, as does any include upward.

Usage: check_layers.py [SRC_DIR]   (default: the src/ folder beside this script; the list of
layers is always the repository's own)"""
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
LAYERS_FILE = os.path.join(HERE, "..", "src", "layers.txt")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"/]+)/[^"]+"', re.M)


def read_layers(path):
    """The layers in their listed order, and what each builds on directly."""
    order, builds_on = [], {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            name, _, rest = line.partition(":")
            order.append(name.strip())
            builds_on[name.strip()] = rest.split()
    return order, builds_on


def reachable(builds_on):
    """For each layer, every layer below it through the links; fails on an unknown name or a circle."""
    below = {}

    def walk(name, path):
        if name in path:
            raise SystemExit(f"layers.txt: the layers build on each other in a circle: {' -> '.join(path + [name])}")
        if name not in builds_on:
            raise SystemExit(f"layers.txt: '{path[-1]}' builds on '{name}', which is not a layer")
        if name not in below:
            found = set()
            for dep in builds_on[name]:
                found.add(dep)
                found |= walk(dep, path + [name])
            below[name] = found
        return below[name]

    for name in builds_on:
        walk(name, [])
    return below


def main():
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "src")
    order, builds_on = read_layers(LAYERS_FILE)
    below = reachable(builds_on)
    problems = []
    for folder in sorted(os.listdir(src)):
        path = os.path.join(src, folder)
        if not os.path.isdir(path):
            continue
        if folder not in builds_on:
            problems.append(f"src/{folder}/ is not a layer; add it to src/layers.txt")
            continue
        for name in sorted(os.listdir(path)):
            if not name.endswith((".h", ".cpp")):
                continue
            with open(os.path.join(path, name), encoding="utf-8", errors="replace") as f:
                text = f.read()
            for m in INCLUDE.finditer(text):
                target = m.group(1)
                where = f"src/{folder}/{name}:{text.count(chr(10), 0, m.start()) + 1}"
                if target not in builds_on:
                    problems.append(f"{where}: includes from '{target}/', which is not a layer")
                elif target != folder and target not in below[folder]:
                    problems.append(f"{where}: {folder} includes from {target}, which it does not build on")
    for p in problems:
        print(p)
    if problems:
        print(f"layer check failed: {len(problems)} problem(s). What each layer builds on: src/layers.txt")
        return 1
    print("layer check passed: " + "; ".join(f"{n} on {', '.join(builds_on[n]) or 'nothing'}" for n in order))
    return 0


if __name__ == "__main__":
    sys.exit(main())
