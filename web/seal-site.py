#!/usr/bin/env python3
"""Seals a built site with its version: a hash of every file the site serves, written into
index.html (each game file's address names it, so a page never mixes two versions) and into
sw.js with the list of files the worker keeps for playing offline.
Usage: seal-site.py SITE_DIR WEB_DIR   (WEB_DIR: the templates index.html and sw.js)
Prints the version."""
import hashlib
import os
import re
import sys

GAME = ["host.js", "korrimo.js", "korrimo.wasm", "korrimo.data"]
OTHERS = ["korrimo.webmanifest", "icon-192.png", "icon-512.png", "favicon.svg", "privacy.html",
          "user-agreement.html"]


def write(path, text):
    with open(path + ".new", "w", encoding="utf-8") as out:
        out.write(text)
    os.replace(path + ".new", path)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: seal-site.py SITE_DIR WEB_DIR")
    site, web = sys.argv[1:]
    with open(os.path.join(web, "index.html"), encoding="utf-8") as f:
        # Served without its comments and indentation, as host.js is.
        index = re.sub(r"<!--.*?-->\n?", "", f.read(), flags=re.S)
        index = "".join(line.strip() + "\n" for line in index.split("\n")
                        if line.strip() and not line.strip().startswith("//"))
    with open(os.path.join(web, "sw.js"), encoding="utf-8") as f:
        # Served without its comments and indentation.
        worker = "".join(line.strip() + "\n" for line in f if line.strip() and not line.strip().startswith("//"))
    digest = hashlib.sha256()
    for name, text in (("index.html", index), ("sw.js", worker)):
        digest.update(name.encode() + b"\0" + text.encode() + b"\0")
    for name in GAME + OTHERS:
        with open(os.path.join(site, name), "rb") as f:
            digest.update(name.encode() + b"\0" + f.read() + b"\0")
    version = digest.hexdigest()[:16]

    files = ["index.html"] + ["%s?v=%s" % (n, version) for n in GAME] + OTHERS
    sealed, count = re.subn(r'VERSION\s*=\s*""\s*,\s*FILES\s*=\s*\[\]',
                            'VERSION = "%s", FILES = [%s]' % (version, ",".join('"%s"' % f for f in files)),
                            worker)
    if count != 1:
        sys.exit("seal-site: the worker has no empty VERSION and FILES to fill")
    write(os.path.join(site, "sw.js"), sealed)
    write(os.path.join(site, "index.html"), index.replace("%VERSION%", version))
    print(version)


if __name__ == "__main__":
    main()
