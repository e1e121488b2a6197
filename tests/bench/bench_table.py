#!/usr/bin/env python3
"""The table of tools/bench-start.sh: medians per program and the program's ratios to the
two references, from its lines of key=value (one line per start; memory in KiB)."""

import statistics
import sys

PROGRAMS = ("tarnix", "tray", "web")
HEADINGS = {"tarnix": "Tarnix", "tray": "GTK+tray", "web": "GTK+tray+WebKit"}


def read(path):
    starts = {p: [] for p in PROGRAMS}
    with open(path) as f:
        for line in f:
            fields = dict(kv.split("=", 1) for kv in line.split())
            starts[fields.pop("program")].append(fields)
    return starts


def figure(fields, key):
    """A start's figure: a field, or a sum of fields joined with '+'. A time or count the
    start has not is none; a helper process it has not counts 0."""
    keys = key.split("+")
    if key in ("tray_ms", "drawn_ms", "main_libs"):
        return float(fields[key]) if key in fields else None
    if not any(k in fields for k in keys):
        return 0
    total = sum(float(fields.get(k, 0)) for k in keys)
    return total if key.endswith("_ms") else total / 1024  # memory: KiB to MiB


ROWS = [
    ("exec -> tray registered (ms)", "tray_ms"),
    ("exec -> page drawn (ms)", "drawn_ms"),
    ("main RSS (MiB)", "main_rss"),
    ("main PSS (MiB)", "main_pss"),
    ("main USS (MiB)", "main_uss"),
    ("main anonymous (MiB)", "main_anon"),
    ("  of it outside files (MiB)", "main_anonmap"),
    ("main shared libraries", "main_libs"),
    ("web RSS (MiB)", "web_rss"),
    ("web PSS (MiB)", "web_pss"),
    ("web USS (MiB)", "web_uss"),
    ("web anonymous (MiB)", "web_anon"),
    ("  of it outside files (MiB)", "web_anonmap"),
    ("network RSS (MiB)", "network_rss"),
    ("network PSS (MiB)", "network_pss"),
    ("network USS (MiB)", "network_uss"),
    ("other helpers PSS (MiB)", "other_pss"),
    ("main + web PSS (MiB)", "main_pss+web_pss"),
    ("all processes PSS (MiB)", "main_pss+web_pss+network_pss+other_pss"),
    ("all processes USS (MiB)", "main_uss+web_uss+network_uss+other_uss"),
    ("main CPU time until sampled (ms)", "main_cpu_ms"),
    ("web CPU time until sampled (ms)", "web_cpu_ms"),
    ("all processes CPU time (ms)", "main_cpu_ms+web_cpu_ms+network_cpu_ms+other_cpu_ms"),
]


def median(starts, key):
    values = [v for v in (figure(s, key) for s in starts) if v is not None]
    return statistics.median(values) if values else None


def main():
    starts = read(sys.argv[1])
    renderer = sys.argv[2] if len(sys.argv) > 2 else ""
    rounds = min(len(v) for v in starts.values())
    print(f"Medians of {rounds} interleaved rounds, first start, one 1920x1080 screen, "
          f"DMABUF renderer: {renderer}")
    head = f"{'':32}" + "".join(f"{HEADINGS[p]:>17}" for p in PROGRAMS)
    head += f"{'Tarnix/tray':>13}{'Tarnix/web':>12}"
    print(head)
    for name, key in ROWS:
        m = {p: median(starts[p], key) for p in PROGRAMS}
        if all(v in (None, 0) for v in m.values()):
            continue
        cells = "".join(f"{'—' if m[p] is None else f'{m[p]:.1f}':>17}" for p in PROGRAMS)
        for ref, width in (("tray", 13), ("web", 12)):
            ratio = (f"{m['tarnix'] / m[ref]:.2f}"
                     if m["tarnix"] is not None and m[ref] else "—")
            cells += f"{ratio:>{width}}"
        print(f"{name:32}{cells}")
    spread = {p: sorted(figure(s, "tray_ms") for s in starts[p]) for p in PROGRAMS}
    print("exec -> tray registered, every round (ms): " +
          "; ".join(f"{p} " + " ".join(f"{v:.0f}" for v in spread[p]) for p in PROGRAMS))


if __name__ == "__main__":
    main()
