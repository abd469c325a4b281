"""Draws the summary table of bench/results.md as bench/results.svg: bits per pixel against
compression speed (log axis), one point per codec and mode, the Pareto front marked.

Run by `bench/run_bench.py --plot` with Debian's /usr/bin/python3, which has matplotlib:
    /usr/bin/python3 bench/plot_results.py [results.md] [results.svg]
"""

import os
import sys

import matplotlib

matplotlib.use("svg")
import matplotlib.pyplot as plt  # noqa: E402

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
SPEED_COLUMN = "compress MB/s CPU"


def read_summary(path):
    """(codec, bpp, speed) of every row of the first table in the file."""
    rows, header = [], None
    with open(path) as f:
        for line in f:
            if not line.startswith("|"):
                if header:
                    break
                continue
            cells = [c.strip() for c in line.strip().strip("|").split("|")]
            if header is None:
                header = cells
            elif not set(cells[0]) <= set("-: "):
                row = dict(zip(header, cells))
                try:
                    lossless = row.get("check", "exact").startswith("exact")
                    rows.append((row["codec"], float(row["bpp"]), float(row[SPEED_COLUMN]), lossless))
                except (KeyError, ValueError):
                    continue  # a codec that failed or was missing
    return rows


def pareto_front(rows):
    """Rows no other row beats in both size and speed, fastest first."""
    front = [r for r in rows
             if not any(o[1] <= r[1] and o[2] >= r[2] and (o[1], o[2]) != (r[1], r[2]) for o in rows)]
    return sorted(front, key=lambda r: -r[2])


def label_offsets(rows):
    """Points of label offsets that keep neighbouring labels apart."""
    placed, offsets = [], {}
    for name, bpp, speed, _ in sorted(rows, key=lambda r: (-r[1], r[2])):
        dy = 4
        while any(abs(bpp - b) < 0.12 and 1 / 2.5 < speed / s < 2.5 and abs(dy - d) < 9
                  for b, s, d in placed):
            dy -= 10
        placed.append((bpp, speed, dy))
        offsets[name] = dy
    return offsets


def family(name):
    for prefix, colour in (("kwz", "#c0392b"), ("JPEG-LS", "#2471a3"), ("JPEG XL", "#7d3c98"),
                           ("WebP", "#239b56"), ("PNG", "#7f8c8d")):
        if name.startswith(prefix):
            return colour
    return "#333333"


def main():
    source = sys.argv[1] if len(sys.argv) > 1 else os.path.join(BENCH_DIR, "results.md")
    target = sys.argv[2] if len(sys.argv) > 2 else os.path.join(BENCH_DIR, "results.svg")
    rows = read_summary(source)
    if not rows:
        print("no summary table in " + source, file=sys.stderr)
        return 1
    plt.rcParams["svg.hashsalt"] = "kwz"  # the same file for the same table
    fig, ax = plt.subplots(figsize=(9, 6))
    # The front is drawn over the lossless codecs; near-lossless points (a bound on
    # the error of every sample) are hollow.
    front = pareto_front([r for r in rows if r[3]])
    ax.plot([r[2] for r in front], [r[1] for r in front], color="#f5b041", linewidth=6, alpha=0.5,
            zorder=1, label="Pareto front of the lossless codecs")
    offsets = label_offsets(rows)
    for row in rows:
        name, bpp, speed, lossless = row
        on_front = row in front
        colour = family(name)
        ax.scatter([speed], [bpp], s=60 if on_front else 30, zorder=3,
                   color=colour if lossless else "white",
                   edgecolors="black" if on_front else colour)
        ax.annotate(name, (speed, bpp), textcoords="offset points", xytext=(6, offsets[name]),
                    fontsize=8)
    ax.scatter([], [], s=30, color="white", edgecolors="black", label="near-lossless (bounded error)")
    ax.set_xscale("log")
    ax.set_xlabel("compression speed, MB of pixels per second of CPU time (log scale)")
    ax.set_ylabel("bits per pixel (smaller is better)")
    ax.set_title("Lossless and near-lossless coding of the photo corpus")
    ax.grid(True, which="both", alpha=0.3)
    ax.legend(loc="lower left", fontsize=8)
    fig.tight_layout()
    fig.savefig(target, metadata={"Date": None})
    print("wrote " + target)
    return 0


if __name__ == "__main__":
    sys.exit(main())
