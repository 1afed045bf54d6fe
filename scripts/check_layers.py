#!/usr/bin/env python3
"""Fails when a folder includes from a folder above it.

Dependencies run one way: tools and bench -> api -> serial -> ports -> the
system, with protocol/ (the wire format) a leaf that anyone includes, the
board's target/ including only protocol/, and tests/ free to include
anything. A layer may include its own headers and any layer below it.

Usage: check_layers.py [ROOT]   (the repository's root by default)
"""

import os
import re
import sys

# Higher includes lower, never the other way round.
RANK = {"protocol": 0, "ports": 1, "serial": 2, "api": 3, "tools": 4, "bench": 5, "tests": 6}
# Layers that may include only the ones named, whatever their rank.
ONLY = {"target": {"target", "protocol"}}
SOURCES = (".h", ".hpp", ".c", ".cpp", ".S")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def layer_of(path):
    """The layer a repository-relative path lies in, or None."""
    top = path.split("/", 1)[0]
    return top if top in RANK or top in ONLY else None


def source_files(root):
    for top in list(RANK) + list(ONLY):
        for folder, _, names in os.walk(os.path.join(root, top)):
            for name in sorted(names):
                if name.endswith(SOURCES):
                    yield os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")


def resolver(root, files):
    """Finds the file an include names: beside the includer, from the root,
    or (through the build's include folders) the one file ending so."""
    by_tail = {}
    for f in files:
        parts = f.split("/")
        for i in range(1, len(parts)):
            by_tail.setdefault("/".join(parts[i:]), set()).add(f)
    known = set(files)

    def resolve(includer, name):
        beside = os.path.normpath(os.path.join(os.path.dirname(includer), name)).replace(os.sep, "/")
        if beside in known:
            return beside
        if name in known:
            return name
        found = by_tail.get(name, set())
        layers = {layer_of(f) for f in found}
        return sorted(found)[0] if len(layers) == 1 else None

    return resolve


def allowed(own, other):
    if own in ONLY:
        return other in ONLY[own]
    if other in ONLY:
        return own == "tests"
    return RANK[other] <= RANK[own]


def violations(root):
    files = list(source_files(root))
    resolve = resolver(root, files)
    for f in files:
        own = layer_of(f)
        with open(os.path.join(root, f), encoding="utf-8", errors="replace") as text:
            for number, line in enumerate(text, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                target = resolve(f, match.group(1))
                other = layer_of(target) if target else None
                if other and not allowed(own, other):
                    yield f"{f}:{number}: {own}/ includes {target} from {other}/, above it"


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    found = list(violations(root))
    for v in found:
        print(v, file=sys.stderr)
    if found:
        print(f"check_layers: {len(found)} upward include(s)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
