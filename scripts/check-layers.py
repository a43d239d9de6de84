#!/usr/bin/env python3
"""Checks the includes of src/ against the layers README.md names (section "Layers").

The engine (platform/, engine/ with its backends, tlsmodule/) includes only itself; the game's
folders include the engine and, in the README's order, only folders before them or
themselves; the front ends (app/, sdk/) include anything. An include that runs back up
fails unless the README's table allows that file and that header by name, and an allowance
that no longer matches an include fails too, so the table stays the list of what is left.

Usage: scripts/check-layers.py [--list] [--root DIR]
  --list prints every upward include it allowed; --root checks another checkout's src/.
Exits 1 on a fault, 2 when the README's section cannot be read.
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ENGINE = {"platform", "engine", "tlsmodule"}
FRONT = {"app", "sdk"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def refuse(message):
    print("check-layers: " + message, file=sys.stderr)
    sys.exit(2)


def read_layers(readme):
    """The game's folder order and the allowed (file, header) pairs from README.md."""
    try:
        with open(readme, encoding="utf-8") as f:
            text = f.read()
    except OSError as e:
        refuse(f"cannot read {readme}: {e.strerror}")
    section = re.search(r"^## Layers\n(.*?)(?=^## |\Z)", text, re.S | re.M)
    if not section:
        refuse("README.md has no section '## Layers'")
    body = section.group(1)
    order = re.search(r"^```\n([a-z]+(?: < [a-z]+)+)\n```", body, re.M)
    if not order:
        refuse("README.md's Layers section has no order line ('a < b < ...' in a code block)")
    folders = order.group(1).split(" < ")
    allowed = {}
    for m in re.finditer(r"^\| `(src/[^`]+)` \| `([^`]+)` \| (.+?) \|$", body, re.M):
        allowed[(m.group(1), m.group(2))] = m.group(3)
    return folders, allowed


def main():
    args = sys.argv[1:]
    listing = "--list" in args
    root = ROOT
    if "--root" in args:
        i = args.index("--root")
        if i + 1 >= len(args):
            refuse("--root needs a folder")
        root = os.path.abspath(args[i + 1])
    folders, allowed = read_layers(os.path.join(root, "README.md"))
    rank = {name: i for i, name in enumerate(folders)}
    faults, used, files, crossing = [], set(), 0, 0
    src = os.path.join(root, "src")
    for top in sorted(os.listdir(src)):
        if not os.path.isdir(os.path.join(src, top)):
            continue
        if top not in ENGINE and top not in FRONT and top not in rank:
            faults.append(f"src/{top}/ is in no layer: name it in README.md's Layers section")
            continue
        for dirpath, _, names in sorted(os.walk(os.path.join(src, top))):
            for name in sorted(names):
                if not name.endswith((".cpp", ".h")):
                    continue
                files += 1
                path = os.path.relpath(os.path.join(dirpath, name), root)
                with open(os.path.join(root, path), encoding="utf-8") as f:
                    lines = f.readlines()
                for number, line in enumerate(lines, 1):
                    m = INCLUDE.match(line)
                    if not m or "/" not in m.group(1):
                        continue
                    header = m.group(1)
                    target = header.split("/")[0]
                    if target == top:
                        continue
                    crossing += 1
                    if top in FRONT:
                        continue
                    if top in ENGINE:
                        ok = target in ENGINE
                    else:
                        ok = target in ENGINE or (target in rank and rank[target] < rank[top])
                    if ok:
                        continue
                    if (path, header) in allowed:
                        used.add((path, header))
                        continue
                    faults.append(f"{path}:{number}: includes {header}, up the layers")
    for (path, header) in sorted(set(allowed) - used):
        faults.append(f"README.md allows {path} -> {header}, an include that is not there (drop the row)")
    if listing:
        for key in sorted(used):
            print(f"  {key[0]} -> {key[1]}: {allowed[key]}")
    for fault in faults:
        print("check-layers: " + fault, file=sys.stderr)
    if faults:
        print(f"check-layers: {len(faults)} faults", file=sys.stderr)
        return 1
    print(f"check-layers: OK, {files} files, {crossing} includes across folders, "
          f"{len(used)} up the layers, each allowed by name in README.md")
    return 0


if __name__ == "__main__":
    sys.exit(main())
