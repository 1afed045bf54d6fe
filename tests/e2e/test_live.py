"""`uartmem serve --http`: the live view's API and its page in headless
Chromium (Debian's chromium and chromedriver, through python3-selenium),
against uartmem-sim holding the typed firmware with a CPUID word, beside a
records client on the same serve; the docs' curl examples run as written."""
import json
import os
import pathlib
import re
import shutil
import socket
import struct
import subprocess
import time
import tty
import urllib.error
import urllib.request

import pytest

from conftest import CLI, ON_WINE, _command, _env, die_with_parent

pytestmark = pytest.mark.skipif(ON_WINE, reason="serve runs on Linux")

FILES = pathlib.Path(os.environ["UARTMEM_DEBUGINFO_FILES"])
ELF = FILES / "gcc-dwarf5.elf"
SOURCE = pathlib.Path(os.environ["UARTMEM_SOURCE"])
SVD = SOURCE / "tests" / "live" / "board.svd"
BUILD = pathlib.Path(os.environ["UARTMEM_BUILD"])
CPUID = 0xE000ED00
CHROMEDRIVER = "/usr/bin/chromedriver"


def address(name):
    r = subprocess.run([CLI, "--elf", str(ELF), "ptype", "--json", name], capture_output=True,
                       text=True, check=True)
    return json.loads(r.stdout)[0]["address"]


class Serve:
    """uartmem serve on a sim, its records and http addresses as printed."""

    def __init__(self, port, *args, elf=ELF, line=(), http="127.0.0.1:0"):
        self.proc = subprocess.Popen(
            _command(CLI, ["-p", port, *line, "--svd", str(SVD), "--elf", str(elf), "serve",
                           "--listen", "127.0.0.1:0", "--http", http, *args]),
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=_env(),
            preexec_fn=die_with_parent)
        self.lines = {}
        while len(self.lines) < 2 + ("--gdb" in args):
            line = self.proc.stdout.readline()
            assert line, "serve ended: " + self.proc.stderr.read()
            kind, where = line.split()
            self.lines[kind] = where
        self.url = self.lines["http"]
        self.base, self.token = re.fullmatch(r"(http://[^/]+)/\?token=([0-9a-f]{32})",
                                             self.url).groups()
        self.records = "tcp://" + self.lines["records"]

    def request(self, path, body=None, headers=None, token=True):
        h = {"X-Uartmem-Token": self.token} if token else {}
        h.update(headers or {})
        data = None if body is None else json.dumps(body).encode()
        if data is not None:
            h["Content-Type"] = "application/json"
        q = urllib.request.Request(self.base + path, data=data, headers=h)
        try:
            with urllib.request.urlopen(q, timeout=10) as r:
                return r.status, json.loads(r.read())
        except urllib.error.HTTPError as e:
            return e.code, json.loads(e.read())

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


@pytest.fixture
def board(sim, tmp_path):
    """The typed firmware's image, CPUID's word, and a counter in config.raw."""
    cpuid = tmp_path / "cpuid.bin"
    cpuid.write_bytes(struct.pack("<I", 0x410FC231))
    raw = address("config.raw")
    return sim("--image", f"{FILES / 'gcc-dwarf5.bin'}@0x20000000", "--image",
               f"{cpuid}@{CPUID:#x}", "--counter", f"{raw:#x}")


@pytest.fixture
def serve(board):
    started = []

    def start(*args):
        s = Serve(board.port, *args)
        started.append(s)
        return s

    yield start
    for s in started:
        s.stop()


def test_the_api_reads_writes_and_streams_by_name(serve, cli):
    s = serve()
    status, got = s.request("/api/read?name=SCB.CPUID&name=config.mode&name=config.gain")
    assert status == 200, got
    assert got[0]["value"] == 0x410FC231 and got[0]["fields"][1]["value"] == 0xC23
    assert got[1]["enum"] == "MODE_RUNNING" and got[2]["value"] == 1.5
    status, got = s.request("/api/write", {"name": "config.gain", "value": 2.5})
    assert status == 200 and got["now"]["value"] == 2.5, got
    status, got = s.request("/api/write", {"name": "PWM.CTRL.MODE", "value": "Centre"})
    assert status == 200, got
    # The records client on the same serve sees both.
    r = cli("-p", s.records, "--svd", SVD, "--elf", ELF, "get", "config.gain", "PWM.CTRL.MODE")
    assert r.returncode == 0, r.stderr
    assert "config.gain @ " in r.stdout and "= 2.5" in r.stdout and "Centre" in r.stdout
    status, got = s.request("/api/read?name=PWM.FIFO")
    assert status == 200  # named itself, read once
    # Never sampled again and again.
    with pytest.raises(urllib.error.HTTPError) as refused:
        urllib.request.urlopen(urllib.request.Request(
            s.base + "/api/stream?name=config.raw&name=PWM.FIFO",
            headers={"X-Uartmem-Token": s.token}), timeout=10)
    assert refused.value.code == 400
    assert "its read has an effect" in json.loads(refused.value.read())["error"]


def test_the_stream_samples_at_the_lines_limit(serve):
    s = serve()
    q = urllib.request.Request(s.base + "/api/stream?name=config.raw&name=s32",
                               headers={"X-Uartmem-Token": s.token})
    events = []
    with urllib.request.urlopen(q, timeout=10) as r:
        while len(events) < 40:
            line = r.readline().decode()
            if line.startswith("data: "):
                events.append(json.loads(line[6:]))
    values = [row[0] for e in events for row in e["v"]]
    assert values == sorted(values) and values[-1] > values[0], "the counter moves"
    assert all(row[1] == -320000 for e in events for row in e["v"])
    print(f"rate {events[-1]['rate']:.0f} samples/s, the line allows {events[-1]['allowed']:.0f}")
    assert events[-1]["rate"] > 0


@pytest.mark.parametrize("path, body, headers, token, status, error", [
    ("/api/read?name=config.mode", None, {}, False, 401, "token is missing or wrong"),
    ("/", None, {}, False, 401, "token is missing or wrong"),
    ("/api/write", {"name": "config.gain", "value": 1}, {"Origin": "http://evil.example"}, True,
     403, "another site"),
    ("/api/read?name=config.mode", None, {"Host": "evil.example:80"}, True, 403, "not reached"),
    # A name that isn't UTF-8 (0xFF on the wire) still gets a JSON answer.
    ("/api/read?name=config.mode", None, {"Host": "\xffvil.example:80"}, True, 403, "not reached"),
    ("/api/read?name=config", None, {}, True, 400, "watch its members"),
    ("/api/write", {"name": "SCB.CPUID", "value": 1}, {}, True, 400, "read-only"),
])
def test_requests_without_the_token_or_from_elsewhere_are_refused(serve, path, body, headers,
                                                                   token, status, error):
    s = serve()
    got_status, got = s.request(path, body, headers, token)
    assert got_status == status and error in got["error"], got


def test_a_server_on_every_address_warns_and_knows_its_names(board):
    s = Serve(board.port, http="0.0.0.0:0")
    try:
        port = s.base.rsplit(":", 1)[1]
        assert s.request("/api/info", headers={"Host": f"{socket.gethostname()}:{port}"})[0] == 200
        assert s.request("/api/info", headers={"Host": f"evil.example:{port}"})[0] == 403
    finally:
        s.stop()
    assert "is not a loopback address" in s.proc.stderr.read()


def test_read_only_refuses_writes_in_the_api(serve):
    s = serve("--read-only")
    status, got = s.request("/api/write", {"name": "config.gain", "value": 2.5})
    assert status == 403 and "read-only" in got["error"]
    status, got = s.request("/api/read?name=config.gain")
    assert got[0]["value"] == 1.5


# ---- the page ----

def chromium():
    webdriver = pytest.importorskip("selenium.webdriver")
    from selenium.webdriver.chrome.service import Service
    if not shutil.which("chromium") or not os.path.exists(CHROMEDRIVER):
        pytest.skip("chromium and chromium-driver are not installed")
    options = webdriver.ChromeOptions()
    for flag in ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--window-size=1400,1000"]:
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    profile = pathlib.Path(os.environ.get("TMPDIR", "/tmp")) / f"uartmem-chromium-{os.getpid()}"
    shutil.rmtree(profile, ignore_errors=True)
    options.add_argument(f"--user-data-dir={profile}")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    driver.profile = profile
    return driver


@pytest.fixture
def browser():
    driver = chromium()
    yield driver
    driver.quit()
    shutil.rmtree(driver.profile, ignore_errors=True)


def wait(condition, seconds=15, what="condition"):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        got = condition()
        if got:
            return got
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


def css(driver, selector):
    from selenium.webdriver.common.by import By
    return driver.find_elements(By.CSS_SELECTOR, selector)


def errors_in_console(driver):
    return [e for e in driver.get_log("browser") if e["level"] == "SEVERE"]


def add_to_watch(driver, name):
    # Open what holds it in the tree, then its + button.
    button = wait(lambda: css(driver, f'button[data-add="{name}"]'), what=name + " in the tree")[0]
    driver.execute_script("arguments[0].closest('details').open = true", button)
    button.click()
    return wait(lambda: css(driver, f'tr[data-watch="{name}"]'), what=name + " watched")[0]


def test_the_page_shows_watches_plots_and_writes(serve, browser, cli):
    s = serve("--gdb", "127.0.0.1:0")
    browser.get(s.url)
    wait(lambda: css(browser, 'details[data-name="SCB"]'), what="the registers")
    scb = css(browser, 'details[data-name="SCB"] > summary')[0]
    scb.click()
    cpuid = wait(lambda: [e for e in css(browser, '[data-register="SCB.CPUID"]') if e.text],
                 what="CPUID's value")[0]
    assert cpuid.text == "= 0x410fc231"

    row = add_to_watch(browser, "config.raw")
    first = wait(lambda: row.find_element("css selector", "td.value").text, what="a value")
    wait(lambda: row.find_element("css selector", "td.value").text != first, what="a change")
    wait(lambda: browser.execute_script("return window.live.times.length") > 20,
         what="the plot's points")
    assert css(browser, ".chart canvas"), "a chart is drawn"
    rate = browser.execute_script("return window.live.rate")
    assert rate > 0

    gain = add_to_watch(browser, "config.gain")
    box = gain.find_element("css selector", "input[aria-label='value for config.gain']")
    box.send_keys("-3.5")
    gain.find_element("xpath", ".//button[text()='Set']").click()
    wait(lambda: "config.gain set to -3.5" in css(browser, "#message")[0].text, what="the write")
    r = cli("-p", s.records, "--elf", ELF, "get", "config.gain")
    assert r.stdout.strip().endswith("= -3.5"), r.stdout + r.stderr

    # A recording: the host's time, then a column a name.
    css(browser, "#record")[0].click()
    wait(lambda: browser.execute_script("return (window.live.recording || []).length") > 5,
         what="recorded rows")
    lines = browser.execute_script("return window.live.csv()").splitlines()
    assert lines[0] == '"time","config.raw","config.gain"'
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT[0-9:.]+Z,\d+,-3\.5", lines[1]), lines[1]
    css(browser, "#record")[0].click()

    # gdb on the same serve reads beside the page's stream.
    host, port = s.lines["gdb"].rsplit(":", 1)
    if shutil.which("gdb-multiarch"):
        r = subprocess.run(["gdb-multiarch", "-q", "-nx", "-batch", "-ex",
                            f"target remote {host}:{port}", "-ex", f"x/1wx {CPUID:#x}"],
                           capture_output=True, text=True, timeout=60)
        assert "0x410fc231" in r.stdout, r.stdout + r.stderr

    # A second tab streams beside the first.
    first_tab = browser.current_window_handle
    browser.switch_to.new_window("tab")
    browser.get(s.url)
    add_to_watch(browser, "config.raw")
    wait(lambda: browser.execute_script("return window.live.times.length") > 5, what="tab 2")
    browser.switch_to.window(first_tab)
    before = browser.execute_script("return window.live.times[window.live.times.length - 1]")
    wait(lambda: browser.execute_script(
        "return window.live.times[window.live.times.length - 1]") > before, what="tab 1 goes on")

    # One chart a value, then the screenshot once they have drawn.
    css(browser, "#together")[0].click()
    wait(lambda: len(css(browser, ".chart canvas")) == 2, what="two charts")
    drawn = browser.execute_script("return window.live.draws")
    wait(lambda: browser.execute_script("return window.live.draws") > drawn + 3, what="redraws")
    browser.save_screenshot(str(BUILD / "live-view.png"))
    assert errors_in_console(browser) == []

    # Another site's page in the same browser, even knowing the token,
    # can't write the board: the server refuses its Origin.
    browser.get("data:text/html,<p>another site</p>")
    outcome = browser.execute_async_script("""
        const done = arguments[arguments.length - 1];
        fetch(arguments[0] + '/api/write', {method: 'POST', body: JSON.stringify(
                  {name: 'config.gain', value: 99}),
              headers: {'X-Uartmem-Token': arguments[1], 'Content-Type': 'application/json'}})
            .then((r) => done('status ' + r.status), (e) => done('failed ' + e));""",
                                           s.base, s.token)
    assert outcome.startswith("failed") or outcome == "status 403", outcome
    # Nor with a request a page may send anywhere unasked (no preflight).
    browser.execute_async_script("""
        const done = arguments[arguments.length - 1];
        fetch(arguments[0] + '/api/write?token=' + arguments[1], {method: 'POST', mode: 'no-cors',
              body: JSON.stringify({name: 'config.gain', value: 99})}).then(done, done);""",
                                 s.base, s.token)
    assert s.request("/api/read?name=config.gain")[1][0]["value"] == -3.5


def test_the_page_shows_why_a_read_only_server_refuses_a_write(serve, browser):
    s = serve("--read-only")
    browser.get(s.url)
    wait(lambda: css(browser, 'button[data-add="config.mode"]'), what="the variables")
    row = add_to_watch(browser, "config.mode")
    row.find_element("xpath", ".//button[text()='MODE_FAULT']").click()
    message = wait(lambda: css(browser, "#message.error")[0].text if css(browser, "#message.error")
                   else "", what="the refusal")
    assert "read-only" in message
    # Only the refusal itself is in the console (the page's fetch of a 403).
    assert all("403" in e["message"] for e in errors_in_console(browser))


def test_the_docs_curl_examples_run_as_written(serve, tmp_path):
    s = serve()
    text = (SOURCE / "docs" / "live-view.md").read_text()
    block = next(b for b in re.findall(r"```sh\n(.*?)```", text, re.S) if "serve.txt" in b)
    (tmp_path / "serve.txt").write_text(f"records {s.records[6:]}\nhttp {s.url}\n")
    done = subprocess.run(["bash", "-e", "-c", block], cwd=tmp_path, capture_output=True,
                          text=True, timeout=30)
    assert done.returncode == 0, done.stderr
    info, read, wrote, event = done.stdout.splitlines()
    assert json.loads(info)["types"] is True
    assert json.loads(read)[0]["value"] == 0x410FC231
    assert json.loads(wrote)["now"]["value"] == 2.5
    assert event.startswith("data: ") and json.loads(event[6:])["names"] == ["config.raw"]


EXAMPLE = pathlib.Path(os.environ.get("UARTMEM_AGENT_IMAGES", SOURCE / "build" / "agent")) / \
    "uartmem-example-mps2-an385.elf"


@pytest.fixture
def mps2():
    """QEMU's mps2-an385 running the example firmware, its UART on a pty
    held open all along (QEMU looks for a new holder once a second only)."""
    if not EXAMPLE.exists() or not shutil.which("qemu-system-arm"):
        pytest.skip("the example firmware comes from the agent preset (and QEMU)")
    qemu = subprocess.Popen(["qemu-system-arm", "-M", "mps2-an385", "-nographic", "-monitor",
                             "none", "-serial", "pty", "-kernel", str(EXAMPLE)],
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, preexec_fn=die_with_parent)
    device = re.search(r"/dev/pts/\d+", qemu.stdout.readline()).group(0)
    holder = os.open(device, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(holder)
    yield device[len("/dev/"):]
    os.close(holder)
    qemu.kill()
    qemu.wait()


def test_the_page_on_mps2_an385_running_the_example_firmware(mps2, browser, cli):
    wait(lambda: cli("-p", mps2, "read", f"{CPUID:#x}", timeout=5).returncode == 0, seconds=30,
         what="the board to answer")
    s = Serve(mps2, elf=EXAMPLE)
    try:
        browser.get(s.url)
        wait(lambda: css(browser, 'details[data-name="SCB"]'), what="the registers")
        css(browser, 'details[data-name="SCB"] > summary')[0].click()
        cpuid = wait(lambda: [e for e in css(browser, '[data-register="SCB.CPUID"]') if e.text],
                     what="CPUID's value")[0]
        assert cpuid.text == "= 0x410fc231"
        row = add_to_watch(browser, "counter")
        first = wait(lambda: row.find_element("css selector", "td.value").text, what="a value")
        wait(lambda: row.find_element("css selector", "td.value").text != first,
             what="the counter moving")
        wait(lambda: browser.execute_script("return window.live.times.length") > 10,
             what="the plot's points")
        gain = add_to_watch(browser, "config.gain")
        gain.find_element("css selector", "input[aria-label='value for config.gain']").send_keys("7")
        gain.find_element("xpath", ".//button[text()='Set']").click()
        wait(lambda: "config.gain set to 7" in css(browser, "#message")[0].text, what="the write")
        r = cli("-p", s.records, "--elf", EXAMPLE, "get", "config.gain")
        assert r.stdout.strip().endswith("= 7"), r.stdout + r.stderr
        browser.save_screenshot(str(BUILD / "live-view-mps2-an385.png"))
        assert errors_in_console(browser) == []
    finally:
        s.stop()


def test_a_faulty_line_fails_samples_and_reads_but_nothing_hangs(sim, cli):
    # Every 40th read unanswered, every 200th answered for another address
    # and a byte of every 300th reply lost (the server takes about a second
    # to come back in step after each of those).
    s = sim("--image", f"{FILES / 'gcc-dwarf5.bin'}@0x20000000", "--silent-every", "40",
            "--wrong-address-every", "200", "--drop-every", "300")
    serve = Serve(s.port, line=("-w", "8"))
    try:
        q = urllib.request.Request(serve.base + "/api/stream?name=s32&name=u32&name=config.gain",
                                   headers={"X-Uartmem-Token": serve.token})
        good = failed = 0
        with urllib.request.urlopen(q, timeout=20) as r:
            while good < 20 or failed == 0:
                line = r.readline().decode()
                if line.startswith("data: "):
                    event = json.loads(line[6:])
                    failed += event["failed"]
                    good += len(event["v"])
                    # A sample that came whole is right: no word of another's.
                    assert all(row == [-320000, 4000000000, 1.5] for row in event["v"]), event
        # One-off reads beside it: the right value or an error, each in time.
        outcomes = set()
        for _ in range(10):
            status, got = serve.request("/api/read?name=s32")
            assert (status == 200 and got[0]["value"] == -320000) or \
                (status == 504 and "error" in got), (status, got)
            outcomes.add(status)
        assert 200 in outcomes
    finally:
        serve.stop()
