#!/usr/bin/env python3
"""Builds and runs every benchmark case, the memory cases and the Python peer in one go, prints
one table (case, direct zlib, direct libdeflate where the plug-in uses it, plug-in, ratio,
target, met or missed) and writes the same rows to <build folder>/bench-results.json.

  python3 bench/run.py                        # build/linux-x86_64, 5 repetitions, medians
  python3 bench/run.py --build-dir build/x --repetitions 9 --filter 'checksum|gzip'
  python3 bench/run.py --preset win32         # the DLL, its programs run under wine
  python3 bench/run.py --preset win32-release # the DLL as it ships

Ratios are plug-in time / direct zlib time, measured side by side in the same iterations (see
bench/pair.h); "ld ratio" is direct libdeflate time / direct zlib time from the same iterations; the figure shown is the median over the repetitions. Cases whose target is a cost
per call ("+10 ns") carry the equivalent ratio cap, (direct + 10 ns) / direct, as their target.
"""

import argparse
import json
import os
import platform
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MIB = 1 << 20


def run(command, **kwargs):
    print("+ " + " ".join(command), file=sys.stderr, flush=True)
    return subprocess.run(command, check=True, **kwargs)


# What each preset builds and how its programs start: the Windows ones through wine, as its tests.
# The release presets measure the files that ship, stripped and built as the packages are.
LINUX = {"targets": ["kwz_bench", "kwz_bench_memory"], "launcher": [], "exe": "", "windows": False}
WINDOWS = {"targets": ["kwz_bench"], "launcher": [os.path.join(ROOT, "cmake", "wine-run.sh")],
           "exe": ".exe", "windows": True}
PRESETS = {"linux-x86_64": LINUX, "linux-x86_64-release": LINUX,
           "win32": WINDOWS, "win32-release": WINDOWS}


def build(preset, build_dir):
    configure = ["cmake", "--preset", preset, "-DKWZ_BUILD_BENCH=ON"]
    if os.path.normpath(build_dir) != os.path.join(ROOT, "build", preset):
        configure += ["-B", build_dir]
    run(configure, cwd=ROOT, stdout=subprocess.DEVNULL)
    # The build's progress goes to standard error, so that standard output is the table alone.
    run(["cmake", "--build", build_dir, "--target", *PRESETS[preset]["targets"]], cwd=ROOT,
        stdout=sys.stderr)


def bench_medians(command, args, build_dir):
    # The report is written in the build folder under a relative name, which a Windows program
    # under wine opens as well as a Linux one.
    raw_name = "bench-raw.json"
    command = command + [f"--benchmark_repetitions={args.repetitions}",
                         "--benchmark_report_aggregates_only=true",
                         f"--benchmark_min_time={args.min_time}s", "--benchmark_format=json",
                         f"--benchmark_out={raw_name}", "--benchmark_out_format=json"]
    if args.filter:
        command.append(f"--benchmark_filter={args.filter}")
    run(command, stdout=subprocess.DEVNULL, cwd=build_dir)
    with open(os.path.join(build_dir, raw_name)) as f:
        report = json.load(f)
    cases = {}
    for b in report["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        name = b.get("run_name", b["name"]).replace("/manual_time", "")
        cases[name] = b
    return report.get("context", {}), cases


def peer_key(case):
    """The Python peer's measurement of the same work, or None."""
    parts = case.split("/")
    family, member = parts[0], parts[1]
    formats = {"CompressGZipKWZ": "gzip_compress/", "DecompressGZipKWZ": "gzip_decompress/",
               "CompressDeflateKWZ": "raw_compress/", "DecompressDeflateKWZ": "raw_decompress/"}
    if family == "oneshot" and member in formats:
        return formats[member] + "/".join(parts[2:])
    if family == "oneshot" and member.startswith("DecompressAnyKWZ"):
        return None
    if family == "oneshot":
        return ("compress/" if member == "CompressZLibKWZ" else "decompress/") + "/".join(parts[2:])
    if family == "checksum":
        which = "crc32" if "CRC32" in member else "adler32"
        return f"{which}/{parts[2]}"
    if family == "stream":
        return ("deflate/" if member == "ZLibCompressKWZ" else "inflate/") + "/".join(parts[2:])
    if family == "gzip":
        op = {"Write": "gzwrite", "Read": "gzread", "ReadByte": "gzgetc", "WriteByte": "gzputc"}
        name = re.sub(r"\(bound\)$", "", member.split(".")[1])
        return f"{op[name]}/" + "/".join(parts[2:])
    return None


def memory_rows(build_dir):
    rows = []
    program = os.path.join(build_dir, "kwz_bench_memory")
    for case in ("compress", "decompress"):
        sides = {}
        for side in ("direct", "plugin"):
            out = run([program, case, side], stdout=subprocess.PIPE, text=True).stdout
            sides[side] = json.loads(out)
        p = sides["plugin"]
        limit = p["input_bytes"] + 2 * p["output_bytes"] + MIB
        total = p["input_bytes"] + p["peak_bytes"]
        rows.append({
            "case": f"memory/{p['case']}/text/64MiB",
            "direct_ns": None, "plugin_ns": None,
            "ratio": total / limit, "target": 1.0,
            "kind": "memory",
            "input_bytes": p["input_bytes"], "output_bytes": p["output_bytes"],
            "plugin_peak_bytes": p["peak_bytes"], "direct_peak_bytes": sides["direct"]["peak_bytes"],
            "above_input_and_output_bytes": p["peak_bytes"] - p["output_bytes"],
            "limit_bytes": limit,
        })
    return rows


def compose(cases, peer):
    rows = []
    for name, b in cases.items():
        if b.get("error_occurred"):
            rows.append({"case": name, "direct_ns": None, "plugin_ns": None, "ratio": None,
                         "target": None, "error": b.get("error_message", "failed")})
            continue
        direct, plugin = b["direct_ns"], b["plugin_ns"]
        row = {"case": name, "direct_ns": direct, "plugin_ns": plugin, "ratio": b["ratio"],
               "target": None, "overhead_ns": b["overhead_ns"], "bytes": b["bytes"]}
        # Further sides of the same iterations: direct libdeflate, parts of the plug-in's work.
        for side in ("libdeflate", "zeroed_buffer", "host_string", "read"):
            if side + "_ns" in b:
                row[side + "_ns"] = b[side + "_ns"]
                row[side + "_ratio"] = b[side + "_ratio"]
        if "target_ratio" in b:
            row["target"] = b["target_ratio"]
        elif "target_overhead_ns" in b:
            row["target"] = (direct + b["target_overhead_ns"]) / direct
            row["target_overhead_ns"] = b["target_overhead_ns"]
        key = peer_key(name)
        if key and key in peer:
            row["python_ns"] = peer[key]["ns"]
            row["python_ratio"] = peer[key]["ns"] / direct
        rows.append(row)
        # The one-shot decompressor must also beat Python's zlib.decompress on every kind.
        if name.startswith("oneshot/DecompressZLibKWZ/") and "python_ns" in row:
            rows.append({"case": name + " vs Python zlib.decompress", "direct_ns": row["python_ns"],
                         "plugin_ns": plugin, "ratio": plugin / row["python_ns"], "target": 1.0,
                         "baseline": "python"})
    return rows


def met(row):
    if row.get("target") is None or row.get("ratio") is None:
        return "-"
    if row.get("baseline") == "python":
        return "met" if row["ratio"] < row["target"] else "MISSED"
    if "target_overhead_ns" in row:
        return "met" if row["overhead_ns"] <= row["target_overhead_ns"] else "MISSED"
    return "met" if row["ratio"] <= row["target"] else "MISSED"


def time_text(ns):
    if ns is None:
        return "-"
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if ns >= scale:
            return f"{ns / scale:.3g} {unit}"
    return f"{ns:.3g} ns"


def print_table(rows, context, preset, peer):
    python = f", Python {platform.python_version()}" if peer else ""
    print(f"# {preset}, {context.get('host_name', platform.node())}, {context.get('num_cpus', '?')} "
          f"CPUs at {context.get('mhz_per_cpu', '?')} MHz, {context.get('date', '')}, zlib "
          f"{context.get('zlib', '?')}{python}")
    header = ("case", "direct", "libdeflate", "ld ratio", "plug-in", "ratio", "target", "result",
              "python", "py ratio")
    if not peer:
        header = header[:-2]
    lines = [header]
    for r in rows:
        if r.get("kind") == "memory":
            lines.append((r["case"], f"{r['direct_peak_bytes'] / MIB:.1f} MiB", "", "",
                          f"{r['plugin_peak_bytes'] / MIB:.1f} MiB", f"{r['ratio']:.3f}",
                          f"<= {r['limit_bytes'] / MIB:.1f} MiB", met(r), "", ""))
            continue
        if r.get("error"):
            lines.append((r["case"], "-", "", "", "-", "-", "-", "ERROR: " + r["error"], "", ""))
            continue
        if "target_overhead_ns" in r:
            target = f"+{r['target_overhead_ns']:.0f} ns ({r['overhead_ns']:+.1f})"
        elif r["target"] is not None:
            target = ("< " if r.get("baseline") == "python" else "<= ") + f"{r['target']:.2f}"
        else:
            target = "-"
        python = time_text(r.get("python_ns")) if "python_ns" in r else ""
        py_ratio = f"{r['python_ratio']:.3f}" if "python_ratio" in r else ""
        direct = time_text(r["direct_ns"]) + (" (py)" if r.get("baseline") == "python" else "")
        libdeflate = time_text(r["libdeflate_ns"]) if "libdeflate_ns" in r else ""
        ld_ratio = f"{r['libdeflate_ratio']:.3f}" if "libdeflate_ratio" in r else ""
        lines.append((r["case"], direct, libdeflate, ld_ratio, time_text(r["plugin_ns"]),
                      f"{r['ratio']:.3f}", target, met(r), python, py_ratio))
    print_columns([line[:len(header)] for line in lines])


def print_columns(lines):
    """Prints the rows as aligned columns, the first row as their header."""
    widths = [max(len(line[i]) for line in lines) for i in range(len(lines[0]))]
    for i, line in enumerate(lines):
        print("  ".join(cell.ljust(w) for cell, w in zip(line, widths)).rstrip())
        if i == 0:
            print("  ".join("-" * w for w in widths))


def side_cells(r):
    """direct, libdeflate, plug-in, ratio and result of one row of a results file; dashes where it
    has none."""
    if r is None or r.get("error"):
        return ("-", "-", "-", "-", "ERROR" if r else "-")
    if r.get("kind") == "memory":
        return (f"{r['direct_peak_bytes'] / MIB:.1f} MiB", "-",
                f"{r['plugin_peak_bytes'] / MIB:.1f} MiB", f"{r['ratio']:.3f}", r["result"])
    direct = time_text(r["direct_ns"]) + (" (py)" if r.get("baseline") == "python" else "")
    ratio = f"{r['ratio']:.3f}"
    if "target_overhead_ns" in r:
        # A per-call target is judged on the time added, which differs from side to side.
        ratio += f" ({r['overhead_ns']:+.1f} ns)"
    libdeflate = time_text(r["libdeflate_ns"]) if "libdeflate_ns" in r else "-"
    return (direct, libdeflate, time_text(r["plugin_ns"]), ratio, r["result"])


def target_text(r):
    """A row's target as the table shows it: a ratio cap, a time per call, or a memory cap."""
    if r.get("kind") == "memory":
        return f"<= {r['limit_bytes'] / MIB:.1f} MiB"
    if "target_overhead_ns" in r:
        return f"+{r['target_overhead_ns']:.0f} ns"
    if r.get("target") is None:
        return "-"
    return ("< " if r.get("baseline") == "python" else "<= ") + f"{r['target']:.2f}"


def print_beside(files):
    """Two or more results files (LABEL=PATH, or PATH labelled by its folder) as one table: each
    case once with its target, each file's direct, plug-in, ratio and result beside the others'."""
    sides = []
    for named in files:
        label, _, path = named.rpartition("=")
        label = label or os.path.basename(os.path.dirname(os.path.abspath(path)))
        with open(path) as f:
            sides.append((label, {r["case"]: r for r in json.load(f)}))
    cases = []
    for _, rows in sides:
        cases += [c for c in rows if c not in cases]
    header = ["case", "target"]
    for label, _ in sides:
        header += [f"{label} direct", "libdeflate", "plug-in", "ratio", "result"]
    lines = [tuple(header)]
    for case in cases:
        # The targets are the same in every file; the first one that has the case names it.
        first = next(rows[case] for _, rows in sides if case in rows)
        line = [case, "-" if first.get("error") else target_text(first)]
        for _, rows in sides:
            line += side_cells(rows.get(case))
        lines.append(tuple(line))
    print_columns(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--preset", choices=sorted(PRESETS), default="linux-x86_64",
                        help="the build to measure; the Windows ones leave out the peer and "
                             "the memory cases")
    parser.add_argument("--build-dir", help="default: build/PRESET")
    parser.add_argument("--repetitions", type=int, default=5)
    parser.add_argument("--min-time", type=float, default=0.3, help="seconds per repetition")
    parser.add_argument("--filter", help="a regular expression over the benchmark cases")
    parser.add_argument("--no-build", action="store_true")
    parser.add_argument("--no-peer", action="store_true", help="leave out the Python peer")
    parser.add_argument("--no-memory", action="store_true", help="leave out the memory cases")
    parser.add_argument("--beside", nargs="+", metavar="[LABEL=]RESULTS",
                        help="only print the given bench-results.json files side by side")
    args = parser.parse_args()
    if args.beside:
        print_beside(args.beside)
        return
    preset = PRESETS[args.preset]
    build_dir = os.path.abspath(args.build_dir or os.path.join(ROOT, "build", args.preset))
    if preset["windows"]:
        # The peer is Python's zlib on this machine and the memory figures need Linux's
        # high-water mark; neither says anything of the DLL.
        args.no_peer = args.no_memory = True
    if not args.no_build:
        build(args.preset, build_dir)

    program = os.path.join(build_dir, "kwz_bench" + preset["exe"])
    context, cases = bench_medians(preset["launcher"] + [program], args, build_dir)
    peer = {}
    if not args.no_peer:
        peer_path = os.path.join(build_dir, "bench-python.json")
        run([sys.executable, os.path.join(ROOT, "bench", "python_peer.py"), "--bench", program,
             "--out", peer_path, f"--repetitions={args.repetitions}",
             f"--min-time={args.min_time}"], stdout=subprocess.DEVNULL)
        with open(peer_path) as f:
            peer = json.load(f)["results"]
    rows = compose(cases, peer)
    if not args.no_memory and not args.filter:
        rows += memory_rows(build_dir)
    for r in rows:
        r["result"] = met(r)

    out_path = os.path.join(build_dir, "bench-results.json")
    with open(out_path, "w") as f:
        json.dump(rows, f, indent=1)
    print_table(rows, context, args.preset, peer)
    print(f"\nrows written to {out_path}", file=sys.stderr)


if __name__ == "__main__":
    main()
