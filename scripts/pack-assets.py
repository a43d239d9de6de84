#!/usr/bin/env python3
"""Packs folders into the page's one asset file: "KPK1", then per file a 32-bit little-endian
path length, the path, a 32-bit length and the bytes (the layout Resources::mountPack reads).
JSON files go in without their layout whitespace (the same values, a few KB less).
Usage: pack-assets.py OUT DIR@/MOUNT [DIR@/MOUNT...]  (files sorted by path, so reruns match)"""
import json
import os
import struct
import sys


def unique_keys(pairs):
    keys = [k for k, _ in pairs]
    if len(keys) != len(set(keys)):
        raise ValueError("a key is repeated in an object")
    return dict(pairs)


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    entries = []
    for arg in argv[2:]:
        folder, sep, mount = arg.rpartition("@")
        if not sep or not mount.startswith("/"):
            sys.exit(f"pack-assets: {arg}: expected DIR@/MOUNT")
        for base, _, names in os.walk(folder):
            for name in names:
                full = os.path.join(base, name)
                rel = os.path.relpath(full, folder).replace(os.sep, "/")
                entries.append((mount.rstrip("/") + "/" + rel, full))
    entries.sort()
    tmp = argv[1] + ".new"
    with open(tmp, "wb") as out:
        out.write(b"KPK1")
        for path, full in entries:
            with open(full, "rb") as f:
                data = f.read()
            if path.endswith(".json"):
                # Stops on what is not plain JSON, rather than pack another reading of it.
                try:
                    value = json.loads(data, object_pairs_hook=unique_keys)
                except ValueError as e:
                    sys.exit(f"pack-assets: {full}: {e}")
                data = json.dumps(value, separators=(",", ":"), ensure_ascii=False).encode()
            name = path.encode()
            out.write(struct.pack("<I", len(name)) + name + struct.pack("<I", len(data)) + data)
    os.replace(tmp, argv[1])


if __name__ == "__main__":
    main(sys.argv)
