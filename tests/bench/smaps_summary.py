#!/usr/bin/env python3
"""Where a process's memory goes, from a copy of its /proc/<pid>/smaps (tools/bench-start.sh
--maps keeps one per process and start): anonymous memory per kind of mapping, the biggest
anonymous mappings, and the private memory of each file mapped; given a second copy (of the
reference's same process), what the first has more of, per mapping name.

  tests/bench/smaps_summary.py FILE.smaps [REFERENCE.smaps] [--biggest N]

Anonymous memory in a file's mapping is the library's pages written at relocation."""

import collections
import re
import sys

HEADER = re.compile(r"^([0-9a-f]+)-([0-9a-f]+) (\S+) \S+ \S+ \d+\s*(.*)$")


def mappings(path):
    current = None
    with open(path) as f:
        for line in f:
            m = HEADER.match(line)
            if m:
                if current:
                    yield current
                start, end = int(m[1], 16), int(m[2], 16)
                current = {"size": (end - start) // 1024, "perms": m[3], "name": m[4].strip(),
                           "start": m[1]}
                continue
            key, _, value = line.partition(":")
            if value.strip().endswith("kB"):
                current[key] = int(value.split()[0])
    if current:
        yield current


def kind(m):
    name = m["name"]
    if not name:
        return "[anonymous]"
    if name.startswith("["):
        return name
    if name.startswith("/memfd:") or name.startswith("/dev/"):
        return name.split(" ")[0]
    return "file"


def mib(kib):
    return f"{kib / 1024:8.1f}"


def private(m):
    return m.get("Private_Clean", 0) + m.get("Private_Dirty", 0)


def per_name(maps):
    """Anonymous and private KiB per file mapped, or per kind of mapping without a file."""
    out = collections.defaultdict(lambda: [0, 0])
    for m in maps:
        name = m["name"] if kind(m) == "file" else kind(m)
        out[name][0] += m.get("Anonymous", 0)
        out[name][1] += private(m)
    return out


def compare(maps, reference, biggest):
    a, b = per_name(maps), per_name(reference)
    rows = []
    for name in set(a) | set(b):
        (anon_a, uss_a), (anon_b, uss_b) = a.get(name, (0, 0)), b.get(name, (0, 0))
        rows.append((uss_a - uss_b, anon_a - anon_b, name, name not in b))
    print(f"\nmore than the reference (KiB: private, anonymous), {biggest} biggest differences")
    for uss, anon, name, only in sorted(rows, key=lambda r: -abs(r[0]))[:biggest]:
        print(f"  {uss:8} {anon:8}  {name}{'  (the reference has none)' if only else ''}")
    extra = sorted(r[2].rsplit("/", 1)[-1] for r in rows if r[3] and re.search(r"\.so(\.|$)", r[2]))
    print(f"  all: {sum(r[0] for r in rows)} {sum(r[1] for r in rows)};"
          f" {len(extra)} libraries the reference has not: {' '.join(extra)}")


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    biggest = int(sys.argv[sys.argv.index("--biggest") + 1]) if "--biggest" in sys.argv else 15
    if "--biggest" in sys.argv:
        args.remove(str(biggest))
    path = args[0]
    maps = list(mappings(path))
    totals = collections.defaultdict(lambda: [0, 0, 0])
    for m in maps:
        t = totals[kind(m)]
        t[0] += m.get("Anonymous", 0)
        t[1] += private(m)
        t[2] += m.get("Rss", 0)
    print(f"{'kind':40}{'anon MiB':>9}{'USS MiB':>9}{'RSS MiB':>9}")
    for k, (anon, uss, rss) in sorted(totals.items(), key=lambda kv: -kv[1][1]):
        print(f"{k[:40]:40}{mib(anon)} {mib(uss)} {mib(rss)}")
    print(f"{'all':40}{mib(sum(t[0] for t in totals.values()))} "
          f"{mib(sum(t[1] for t in totals.values()))} {mib(sum(t[2] for t in totals.values()))}")

    print(f"\nthe {biggest} biggest anonymous mappings (KiB: size, anonymous, private)")
    anonymous = [m for m in maps if m.get("Anonymous", 0)]
    for m in sorted(anonymous, key=lambda m: -m["Anonymous"])[:biggest]:
        print(f"  {m['start']} {m['perms']} {m['size']:8} {m['Anonymous']:8} {private(m):8}"
              f"  {m['name'] or '(no name)'}")

    files = collections.defaultdict(int)
    for m in maps:
        if kind(m) == "file":
            files[m["name"]] += private(m)
    libraries = sorted({m["name"] for m in maps if re.search(r"\.so(\.|$)", m["name"])})
    print(f"\n{len(libraries)} shared libraries; the files with the most private memory (KiB)")
    for name, kib in sorted(files.items(), key=lambda kv: -kv[1])[:biggest]:
        print(f"  {kib:8}  {name}")
    if len(args) > 1:
        compare(maps, list(mappings(args[1])), biggest)


if __name__ == "__main__":
    main()
