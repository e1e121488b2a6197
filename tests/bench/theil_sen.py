#!/usr/bin/env python3
"""The Theil-Sen slope (the median of the slopes between every two points) of "x y" lines on
standard input, over the points with x >= FROM; one allocator's step or a collection moves it
less than a least-squares line. Prints the slope, or "-" with fewer than two points.

  theil_sen.py FROM < points"""

import statistics
import sys


def slope(points):
    slopes = [(y2 - y1) / (x2 - x1)
              for i, (x1, y1) in enumerate(points)
              for x2, y2 in points[i + 1:] if x2 != x1]
    return statistics.median(slopes) if slopes else None


def main():
    start = float(sys.argv[1]) if len(sys.argv) > 1 else 0.0
    points = []
    for line in sys.stdin:
        fields = line.split()
        if len(fields) >= 2 and float(fields[0]) >= start:
            points.append((float(fields[0]), float(fields[1])))
    value = slope(points)
    print("-" if value is None else f"{value:+.2f}")


if __name__ == "__main__":
    main()
