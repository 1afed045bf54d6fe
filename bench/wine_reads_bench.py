#!/usr/bin/env python3
"""The Windows tool's reads under Wine, beside the same tool from another
build, in one run on one paced uartmem-sim at 921600, direct and behind a
16 ms adapter (medians of 3, the two tools in turn):
- the system calls a word of a `-w 8` dump, its process and threads
  counted by `strace -f -c`. A word's share is the difference between a
  48 KiB and a 16 KiB dump, so the start and end don't count. `strace`
  slows the tool enough that replies pile up: compare the two tools, not
  these with untraced figures;
- the line's limit as a fraction of a 128 KiB dump's time, from the tool's
  start to its exit.

    python3 bench/wine_reads_bench.py build/native build/win64 BEFORE/win64
"""
import os
import pathlib
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

if len(sys.argv) != 4 or not all(shutil.which(p) for p in ("wine", "strace")):
    print(__doc__ + "\n(needs wine and strace on the PATH)", file=sys.stderr)
    sys.exit(2)
NATIVE = pathlib.Path(sys.argv[1]).resolve()
TOOLS = {"this build": pathlib.Path(sys.argv[2]).resolve() / "uartmem.exe",
         "before": pathlib.Path(sys.argv[3]).resolve() / "uartmem.exe"}
BAUD = 921600
PREFIX = pathlib.Path(sys.argv[2]).resolve() / "wine-prefix"
ENV = dict(os.environ, WINEDEBUG="-all", WINEPREFIX=str(PREFIX),
           WINEDLLOVERRIDES="mscoree,mshtml=")
QUIET = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def dump(tool, size, out, traced=None):
    command = ["wine", str(tool), "-q", "-p", "COM3", "-b", str(BAUD), "-w", "8", "dump",
               "0x20000000", hex(size), out]
    if traced is not None:
        command = ["strace", "-f", "-c", "-o", traced] + command
    subprocess.run(command, env=ENV, check=True, timeout=120, **QUIET)


def calls(tool, size, scratch):
    traced = os.path.join(scratch, "strace.txt")
    dump(tool, size, os.path.join(scratch, "out.bin"), traced)
    total = [line for line in open(traced) if line.rstrip().endswith("total")]
    return int(re.split(r"\s+", total[0].strip())[3])


def main():
    PREFIX.mkdir(exist_ok=True)
    subprocess.run(["wineserver", "-p"], env=ENV, **QUIET)
    subprocess.run(["wine", "wineboot"], env=ENV, timeout=300, **QUIET)
    print(f"Windows tool under Wine, -w 8 dumps at {BAUD} against uartmem-sim")
    print(f"{'':28}{'calls a word':>26}{'128 KiB dump, of the line':>26}")
    print(f"{'':28}" + "".join(f"{name:>13}" for name in TOOLS) * 2)
    for line, extra in (("direct", []), ("behind 16 ms", ["--latency-ms", "16"])):
        sim = subprocess.Popen([str(NATIVE / "uartmem-sim"), "--baud", str(BAUD)] + extra,
                               stdout=subprocess.PIPE, text=True)
        try:
            link = PREFIX / "dosdevices" / "com3"
            if link.is_symlink() or link.exists():
                link.unlink()
            link.symlink_to("/dev/" + sim.stdout.readline().strip())
            with tempfile.TemporaryDirectory() as scratch:
                words = (48 - 16) * 1024 // 4
                shares = {name: [] for name in TOOLS}
                times = {name: [] for name in TOOLS}
                for _ in range(3):
                    for name, tool in TOOLS.items():
                        shares[name].append((calls(tool, 48 * 1024, scratch) -
                                             calls(tool, 16 * 1024, scratch)) / words)
                        start = time.perf_counter()
                        dump(tool, 128 * 1024, os.path.join(scratch, "out.bin"))
                        times[name].append(time.perf_counter() - start)
            limit = 128 * 1024 // 4 * 12 * 10 / BAUD  # a record each way at once
            print(f"{line:28}" + "".join(f"{statistics.median(shares[n]):13.2f}" for n in TOOLS) +
                  "".join(f"{limit / statistics.median(times[n]):13.3f}" for n in TOOLS))
        finally:
            sim.terminate()
            sim.wait()
    subprocess.run(["wineserver", "-k"], env=ENV, **QUIET)


if __name__ == "__main__":
    main()
