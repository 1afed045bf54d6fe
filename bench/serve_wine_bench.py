#!/usr/bin/env python3
"""The Windows server's figures under Wine, side by side in one run on one
paced uartmem-sim: one word's round trip and a 2048-word `-w 8` read (through
the Python module and the native library), straight on the port, through
the Linux server, and through the Windows server on the sim's COM port (a
serial device it looks at every millisecond while replies are due), in
alternating runs; medians of 3.

    python3 bench/serve_wine_bench.py build/native build/win64 [BAUD]
"""
import os
import pathlib
import signal
import statistics
import subprocess
import sys
import time

NATIVE = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build/native").resolve()
WINDOWS = pathlib.Path(sys.argv[2] if len(sys.argv) > 2 else "build/win64").resolve()
BAUD = sys.argv[3] if len(sys.argv) > 3 else "115200"
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "python"))
import uartmem  # noqa: E402

LIB = str(next(NATIVE.glob("libuartmem.so.*.*.*")))
PREFIX = WINDOWS / "wine-prefix"
ENV = dict(os.environ, WINEDEBUG="-all", WINEPREFIX=str(PREFIX),
           WINEDLLOVERRIDES="mscoree,mshtml=")
QUIET = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def start_server(kind, device):
    if kind == "linux":
        command = [str(NATIVE / "uartmem-serve"), "-p", "/dev/" + device]
    else:
        command = ["wine", str(WINDOWS / "uartmem-serve.exe"), "-p", "COM3"]
    server = subprocess.Popen(command + ["-b", BAUD, "-w", "8", "--listen", "127.0.0.1:0"],
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True,
                              env=ENV, start_new_session=True)
    return server, "tcp://" + server.stdout.readline().split()[1]


def timed(port, reads=200, words=2048):
    with uartmem.Target(port, library=LIB, baud=int(BAUD)) as t:
        t.read(0)
        start = time.perf_counter()
        for _ in range(reads):
            t.read(0x100)
        single = (time.perf_counter() - start) / reads
        start = time.perf_counter()
        t.read_block(0, words, window=8)
        return single, time.perf_counter() - start


def main():
    PREFIX.mkdir(exist_ok=True)
    subprocess.run(["wineserver", "-p"], env=ENV, **QUIET)
    subprocess.run(["wine", "wineboot"], env=ENV, timeout=300, **QUIET)
    sim = subprocess.Popen([str(NATIVE / "uartmem-sim"), "--baud", BAUD],
                           stdout=subprocess.PIPE, text=True)
    device = sim.stdout.readline().strip()
    link = PREFIX / "dosdevices" / "com3"
    if link.is_symlink() or link.exists():
        link.unlink()
    link.symlink_to("/dev/" + device)
    runs = {"direct": [], "linux": [], "windows": []}
    try:
        for _ in range(3):
            for kind, figures in runs.items():
                if kind == "direct":
                    figures.append(timed("/dev/" + device))
                    continue
                server, port = start_server(kind, device)
                try:
                    figures.append(timed(port))
                finally:
                    os.killpg(server.pid, signal.SIGINT)
                    server.wait(timeout=20)
    finally:
        sim.terminate()
        sim.wait()
        subprocess.run(["wineserver", "-k"], env=ENV, **QUIET)
    median = {k: (statistics.median(a for a, _ in v), statistics.median(b for _, b in v))
              for k, v in runs.items()}
    print(f"at {BAUD} baud, medians of 3 alternating runs")
    print(f"{'':10} {'1 read ms':>10} {'x direct':>9} {'8 KiB -w 8 s':>13} {'x direct':>9}")
    for kind, (single, block) in median.items():
        print(f"{kind:10} {single * 1000:10.2f} {single / median['direct'][0]:9.2f} "
              f"{block:13.3f} {block / median['direct'][1]:9.2f}")


if __name__ == "__main__":
    main()
