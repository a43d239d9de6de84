#!/usr/bin/env python3
"""Where the page's module weighs: the code and data sections of a WebAssembly file linked
with a name section (em++ --profiling-funcs), the code split by library, and the heaviest
functions. Sizes are raw bytes of function bodies, before compression.
Usage: web-size.py MODULE.wasm [TOP]"""
import collections
import re
import sys

# First match wins: the order puts the narrow groups before the broad ones.
GROUPS = [
    ("demangler", r"itanium_demangle|__cxa_demangle"),
    ("nlohmann-json", r"nlohmann"),
    ("iostreams and locale", r"std::__2::(basic_[io]?[os]?stream|basic_ios|ios_base|locale|ctype|num_get|num_put|money_|"
     r"time_get|time_put|codecvt|moneypunct|numpunct|messages|collate|basic_streambuf|basic_stringbuf|basic_filebuf|"
     r"__num_|__time|__money|istreambuf|ostreambuf|__stdinbuf|__stdoutbuf|use_facet|has_facet)|wchar_t"),
    ("boost", r"boost::"),
    ("stb_truetype", r"stbtt"),
    ("printf and scanf", r"printf|scanf|fmt_fp|__floatscan|__intscan|strto|pop_arg"),
    ("std::function", r"__function::"),
    ("other libc++", r"^std::"),
    ("the game (km::)", r"km::|^km_"),
    ("long double and libm", r"__(div|mul|add|sub|extend|trunc|fix|float|comp|eq|ne|lt|le|gt|ge|un)[a-z]*[tds]f[23]|"
     r"__rem_pio|__sin|__cos|__tan|^exp|^log|^pow|fmod|scalbn|ldexp|frexp"),
    ("malloc", r"malloc|free|realloc|memalign|sbrk"),
    ("C++ runtime", r"__cxa|__cxxabiv|__dynamic_cast|_Unwind|typeinfo|type_info"),
]
SECTIONS = {0: "custom", 1: "type", 2: "import", 3: "function", 4: "table", 5: "memory", 6: "global", 7: "export",
            8: "start", 9: "element", 12: "data count",
            10: "code", 11: "data", 13: "tag"}


def leb(b, i):
    value = shift = 0
    while True:
        byte = b[i]
        i += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if byte < 0x80:
            return value, i


def read_module(data):
    if data[:4] != b"\0asm":
        sys.exit("web-size: not a WebAssembly module")
    i, sections, bodies, names, imported = 8, [], [], {}, 0
    while i < len(data):
        sid = data[i]
        size, i = leb(data, i + 1)
        end = i + size
        label = SECTIONS.get(sid, str(sid))
        if sid == 0:
            n, j = leb(data, i)
            label = "custom " + data[j:j + n].decode()
            if data[j:j + n] == b"name":
                j += n
                while j < end:
                    sub = data[j]
                    length, j = leb(data, j + 1)
                    if sub == 1:  # function names
                        count, k = leb(data, j)
                        for _ in range(count):
                            index, k = leb(data, k)
                            n, k = leb(data, k)
                            names[index] = data[k:k + n].decode("utf8", "replace")
                            k += n
                    j += length
        elif sid == 2:
            count, j = leb(data, i)
            for _ in range(count):
                for _ in range(2):  # module and field names
                    n, j = leb(data, j)
                    j += n
                kind = data[j]
                j += 1
                if kind == 0:
                    imported += 1
                    _, j = leb(data, j)
                elif kind == 1:
                    flags = data[j + 1]
                    _, j = leb(data, j + 2)
                    if flags & 1:
                        _, j = leb(data, j)
                elif kind == 2:
                    flags = data[j]
                    _, j = leb(data, j + 1)
                    if flags & 1:
                        _, j = leb(data, j)
                elif kind == 3:
                    j += 2
                elif kind == 4:
                    _, j = leb(data, j + 1)
        elif sid == 10:
            count, j = leb(data, i)
            for n in range(count):
                length, k = leb(data, j)
                bodies.append((imported + n, k - j + length))
                j = k + length
        sections.append((label, size))
        i = end
    return sections, [(names.get(index, "function %d" % index), size) for index, size in bodies]


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    top = int(sys.argv[2]) if len(sys.argv) > 2 else 25
    sections, functions = read_module(open(sys.argv[1], "rb").read())
    if not any(name.startswith("custom name") for name, _ in sections):
        print("web-size: no name section (link with --profiling-funcs); functions are numbered")
    print("sections: " + ", ".join("%s %d" % s for s in sections if not s[0].startswith("custom")))
    groups, counts = collections.Counter(), collections.Counter()
    for name, size in functions:
        group = next((g for g, pattern in GROUPS if re.search(pattern, name)), "other")
        groups[group] += size
        counts[group] += 1
    total = sum(size for _, size in functions)
    print("code %d bytes in %d functions:" % (total, len(functions)))
    for group, size in groups.most_common():
        print("  %-22s %8d  %5.1f%%  %5d functions" % (group, size, 100.0 * size / total, counts[group]))
    print("heaviest %d:" % top)
    for name, size in sorted(functions, key=lambda f: -f[1])[:top]:
        print("  %7d  %s" % (size, name[:150]))


main()
