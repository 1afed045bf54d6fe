#!/usr/bin/env python3
"""The live view's figures, measured side by side in one run:

- a stream's samples a second against what the line allows (baud / 120 / N
  reads at window 8), for N words, on uartmem-sim paced at 115200 baud, alone
  and beside a records client reading blocks on the same serve;
- the page's redraws a second, and the CPU its renderers use, with 8
  plotted values and a 30 s window, in seconds 20-25 and 40-45 of 45
  (headless Chromium): once the window is full, they stay as they are.

    python3 bench/live_bench.py build/native
"""
import json
import os
import pathlib
import shutil
import subprocess
import sys
import threading
import time
import urllib.request

BUILD = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build/native").resolve()
FILES = BUILD / "tests" / "debuginfo-files"
ELF = FILES / "gcc-dwarf5.elf"
NAMES = ["u32", "s32", "config.raw", "config.gain", "sensors[0].scale", "sensors[1].scale",
         "sensors[2].scale", "sensors[3].scale"]
BAUD = 115200


def start(args):
    proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return proc, proc.stdout.readline().strip()


def stream_rate(base, token, names, seconds=4):
    query = "&".join("name=" + urllib.parse.quote(n) for n in names)
    q = urllib.request.Request(f"{base}/api/stream?{query}", headers={"X-Uartmem-Token": token})
    count, first, last, allowed = 0, None, None, 0
    with urllib.request.urlopen(q, timeout=10) as r:
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            line = r.readline().decode()
            if not line.startswith("data: "):
                continue
            event = json.loads(line[6:])
            allowed = event["allowed"]
            if first is None:
                first = event["t"][-1]  # counted from the first event on
                continue
            count += len(event["t"])
            last = event["t"][-1]
    return 1000.0 * count / (last - first), allowed


def records_load(records, stop):
    while not stop.is_set():
        subprocess.run([str(BUILD / "uartmem"), "-p", records, "-q", "-w", "8", "read",
                        "0x20000000", "64"], capture_output=True)


def page_figures(url):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    options = webdriver.ChromeOptions()
    for flag in ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--window-size=1400,1000"]:
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    profile = pathlib.Path("/tmp") / f"uartmem-bench-chromium-{os.getpid()}"
    options.add_argument(f"--user-data-dir={profile}")
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    try:
        driver.get(url)
        driver.execute_script("window.live.timing = []")
        time.sleep(1)
        for name in NAMES:
            driver.execute_script(f"return document.querySelector('button[data-add=\"{name}\"]')"
                                  ".click()")
            time.sleep(0.2)
        driver.find_element("id", "together").click()  # one chart a value: 8 charts
        began = time.monotonic()
        cpu = []
        for at in (20, 25, 40, 45):
            time.sleep(max(0, began + at - time.monotonic()))
            cpu.append((time.monotonic(), renderer_seconds()))
        times = driver.execute_script("return window.live.timing")
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)
    start_ms, end_ms = times[0][0], times[-1][0]

    def window(a, b):
        picked = [t for t in times if a <= t[0] < b]
        return len(picked) / ((b - a) / 1000), sum(t[1] for t in picked) / max(len(picked), 1)

    share = [(cpu[i + 1][1] - cpu[i][1]) / (cpu[i + 1][0] - cpu[i][0]) for i in (0, 2)]
    return (window(start_ms + 20000, start_ms + 25000) + (share[0],),
            window(end_ms - 5000, end_ms) + (share[1],))


def renderer_seconds():
    """CPU seconds Chromium's renderers have used, user and system."""
    total = 0
    for proc in pathlib.Path("/proc").iterdir():
        try:
            if b"--type=renderer" in (proc / "cmdline").read_bytes():
                fields = (proc / "stat").read_text().rsplit(")", 1)[1].split()
                total += int(fields[11]) + int(fields[12])
        except (OSError, ValueError, IndexError):
            continue
    return total / os.sysconf("SC_CLK_TCK")


def main():
    sim, port = start([str(BUILD / "uartmem-sim"), "--baud", str(BAUD), "--image",
                       f"{FILES / 'gcc-dwarf5.bin'}@0x20000000"])
    serve = subprocess.Popen([str(BUILD / "uartmem"), "-p", port, "-b", str(BAUD), "-w", "8",
                              "--elf", str(ELF), "serve", "--http", "127.0.0.1:0", "--listen",
                              "127.0.0.1:0"], stdout=subprocess.PIPE, text=True)
    lines = dict(serve.stdout.readline().split() for _ in range(2))
    url = lines["http"]
    base, token = url.split("/?token=")
    try:
        print(f"stream at window 8, {BAUD} baud, paced sim")
        for n in (1, 4, 8):
            rate, allowed = stream_rate(base, token, NAMES[:n])
            print(f"  {n} words alone: {rate:7.1f} samples/s of {allowed:7.1f} ({rate / allowed:.3f})")
        stop = threading.Event()
        load = threading.Thread(target=records_load, args=("tcp://" + lines["records"], stop))
        load.start()
        rate, allowed = stream_rate(base, token, NAMES)
        stop.set()
        load.join()
        print(f"  8 words beside a records client: {rate:7.1f} samples/s of {allowed:7.1f} "
              f"({rate / allowed:.3f})")
        if shutil.which("chromium") and os.path.exists("/usr/bin/chromedriver"):
            (f_rate, f_ms, f_cpu), (l_rate, l_ms, l_cpu) = page_figures(url)
            print("page, 8 plotted values, a 30 s window, for 45 s (one chart each)")
            print(f"  s 20-25: {f_rate:5.1f} redraws/s, {f_ms:6.2f} ms of script, "
                  f"renderers {100 * f_cpu:5.1f}% of a core")
            print(f"  s 40-45: {l_rate:5.1f} redraws/s, {l_ms:6.2f} ms of script, "
                  f"renderers {100 * l_cpu:5.1f}% of a core")
    finally:
        serve.terminate()
        serve.wait()
        sim.terminate()
        sim.wait()


if __name__ == "__main__":
    main()
