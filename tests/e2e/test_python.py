"""The Python module against uartmem-sim: round trips, blocks, every error
path, and the one-open rule."""
import ctypes.util
import os
import pathlib
import sys

import pytest

from conftest import LIB, ON_WINE

pytestmark = pytest.mark.skipif(ON_WINE, reason="the module is tested with the Linux library")

sys.path.insert(0, os.path.join(os.environ["UARTMEM_SOURCE"], "python"))
import uartmem  # noqa: E402


def target(port):
    return uartmem.Target(port, library=LIB)


def test_words_and_blocks_round_trip(sim):
    s = sim()
    with target(s.port) as t:
        t.write(0x10, 0xFFFFFFFF)
        assert t.read(0x10) == 0xFFFFFFFF
        t.write_block(0x100, [0, 1, 0x80000000, 0xFFFFFFFF])
        assert t.read_block(0x100, 4) == [0, 1, 0x80000000, 0xFFFFFFFF]
        data = bytes(range(256))
        t.write_block(0x1000, data)
        assert t.read_block(0x1000, 64, as_bytes=True) == data
        assert t.read_block(0x1000, 0) == []
    assert len(s.received()) == 1 + 1 + 4 + 4 + 64 + 64


@pytest.mark.parametrize("call,error", [
    (lambda t: t.write(-1, 0), ValueError),
    (lambda t: t.write(0, 1 << 32), ValueError),
    (lambda t: t.write(0, "1"), TypeError),
    (lambda t: t.write(0, True), TypeError),
    (lambda t: t.write(0, 1.0), TypeError),
    (lambda t: t.read(1 << 32), ValueError),
    (lambda t: t.write_block(0, [1, 2, -3]), ValueError),
    (lambda t: t.write_block(0, [1, None]), TypeError),
    (lambda t: t.write_block(0, b"\x01\x02\x03"), ValueError),
    (lambda t: t.write_block(0xFFFFFFFC, [1, 2]), ValueError),
    (lambda t: t.read_block(0, -1), ValueError),
    (lambda t: t.read_block(0, 4, window=0), ValueError),
    (lambda t: t.read_block(0, 4, window=True), ValueError),
    (lambda t: t.read_list([0, -4]), ValueError),
    (lambda t: t.read_list([0, None]), TypeError),
    (lambda t: t.read_list([0], window=0), ValueError),
    (lambda t: t.write_block_read_back(0, [1, 1 << 32]), ValueError),
    (lambda t: t.write_block_read_back(0xFFFFFFFC, [1, 2]), ValueError),
    (lambda t: t.write_block_read_back(0, [1], window=0), ValueError),
], ids=["negative address", "value too big", "str", "bool", "float", "address too big",
        "negative in block", "None in block", "ragged bytes", "block past the end",
        "negative count", "no window", "bool window", "negative in list", "None in list",
        "list without window", "load value too big", "load past the end", "load without window"])
def test_bad_values_are_refused_before_anything_is_sent(sim, call, error):
    s = sim()
    with target(s.port) as t:
        with pytest.raises(error):
            call(t)
    assert s.received() == []


@pytest.mark.parametrize("flags,line,result", [
    (["--silent"], "Uart Read Err", uartmem.Result.NO_REPLY),
    (["--wrong-address"], "Memory Miss", uartmem.Result.MISS)])
def test_a_failed_read_raises_with_the_address_and_prints_nothing(sim, capfd, flags, line,
                                                                   result):
    s = sim(*flags)
    with target(s.port) as t:
        with pytest.raises(uartmem.TargetError,
                           match=f"read at 0x00000010 failed: {line}$") as raised:
            t.read(0x10)
    assert (raised.value.result, raised.value.os_error, raised.value.line) == (result, 0, line)
    assert capfd.readouterr().out == ""


def test_a_target_at_another_rate(sim):
    s = sim("--baud", "921600")
    with uartmem.Target(s.port, library=LIB, baud=921600) as t:
        t.write_block(0x100, list(range(64)))
        assert t.read_block(0x100, 64, window=8) == list(range(64))


@pytest.mark.parametrize("baud, error", [(149, ValueError), (0, ValueError),
                                         (1 << 31, ValueError), ("9600", TypeError),
                                         (True, TypeError)])
def test_a_rate_that_cannot_work_is_refused_at_once(baud, error):
    with pytest.raises(error, match="baud"):
        uartmem.Target("UARTMEMNONE", library=LIB, baud=baud)


def test_a_port_name_with_a_nul_is_refused_as_open_refuses_it(sim):
    s = sim()
    with pytest.raises(ValueError, match="null character"):
        uartmem.Target(s.port + "\0x", library=LIB)


def test_an_open_that_fails_raises_with_the_system_error(capfd):
    with pytest.raises(uartmem.TargetError,
                       match=r"open UARTMEMNONE failed: Open .* Err: 2$") as raised:
        target("UARTMEMNONE").open()
    assert (raised.value.result, raised.value.os_error) == (uartmem.Result.OPEN_FAILED, 2)
    assert capfd.readouterr().out == ""


def test_a_target_opens_as_it_is_made_and_closes_when_it_goes(sim):
    a, b = sim(), sim()
    t = target(a.port)
    t.write(0, 5)
    assert t.read(0) == 5, "open without with"
    del t  # closed as it goes, so another may open
    assert target(b.port).read(0) == 0, "a one-liner opens, reads and closes"
    with target(a.port) as t:
        assert t.read(0) == 5


def test_calls_on_a_closed_target_raise(sim):
    s = sim()
    t = target(s.port)
    t.close()
    with pytest.raises(uartmem.TargetError, match="not open") as raised:
        t.read(0)
    assert raised.value.result == uartmem.Result.NOT_OPEN
    with t:
        pass
    with pytest.raises(uartmem.TargetError, match="write at 0x00000004"):
        t.write(4, 1)


def test_only_one_target_may_be_open(sim):
    a, b = sim(), sim()
    with target(a.port) as first:
        with pytest.raises(uartmem.TargetError, match="already open") as raised:
            target(b.port).open()
        assert raised.value.result == uartmem.Result.OPEN_FAILED
        first.write(0, 7)
        assert first.read(0) == 7, "the first stays open"
    with target(b.port) as second:
        assert second.read(0) == 0


def test_the_library_is_found_beside_the_package_or_by_path(tmp_path):
    with pytest.raises(OSError, match="cannot load"):
        uartmem.load_library(str(tmp_path / "nothing.so"))
    # A library that lacks the calls the module makes is refused by name.
    libm = ctypes.util.find_library("m")
    with pytest.raises(OSError, match="an older library, without OpenConnection, .*GetLastResult"):
        uartmem.load_library(libm)
    assert uartmem.load_library(LIB) is uartmem.load_library(LIB)


def test_pip_installs_the_package_in_a_venv_offline_and_it_finds_the_library(sim, tmp_path):
    import glob
    import shutil
    import subprocess
    # The source tree as pip sees it: python/ and the VERSION it reads.
    source = tmp_path / "src" / "python"
    shutil.copytree(os.path.join(os.environ["UARTMEM_SOURCE"], "python"), source)
    shutil.copy(os.path.join(os.environ["UARTMEM_SOURCE"], "VERSION"), source.parent)
    # An install prefix, as `cmake --install --prefix` lays one out, with
    # the package's environment inside it.
    prefix = tmp_path / "opt"
    venv = prefix / "venv"
    # As docs/python.md has it, with the package index out of reach.
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)],
                   check=True, capture_output=True)
    python = str(venv / "bin" / "python")
    done = subprocess.run([python, "-m", "pip", "install", "--no-build-isolation", str(source)],
                          capture_output=True, text=True, cwd=tmp_path,
                          env=dict(os.environ, PIP_NO_INDEX="1"))
    assert done.returncode == 0, done.stdout + done.stderr
    package = glob.glob(str(venv / "lib" / "python3*" / "site-packages" / "uartmem"))[0]
    s = sim()
    script = ("import importlib.metadata, uartmem\n"
              f"with uartmem.Target({s.port!r}) as t:\n"
              "    t.write(8, 42)\n"
              "    print(uartmem.__file__, uartmem.__version__,\n"
              "          importlib.metadata.version('uartmem'), t.read(8))\n")
    elsewhere = tmp_path / "elsewhere" / "libuartmem.so"
    places = [("the prefix", prefix / "lib" / "libuartmem.so", {}),
              ("beside the package", pathlib.Path(package) / "libuartmem.so", {}),
              ("UARTMEM_LIBRARY", elsewhere, {"UARTMEM_LIBRARY": str(elsewhere)})]
    for where, library, env in places:
        library.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(LIB, library)
        run = subprocess.run([python, "-c", script], capture_output=True, text=True, cwd=tmp_path,
                             env=dict(os.environ, **env))
        library.unlink()
        assert run.returncode == 0, (where, run.stderr)
        file, version, packaged, word = run.stdout.split()
        assert file.startswith(package) and word == "42", where
        assert version == packaged == os.environ["UARTMEM_VERSION"], where
    # What the install left in the source folder, under the project's rules.
    shutil.copy(os.path.join(os.environ["UARTMEM_SOURCE"], ".gitignore"), source)
    subprocess.run(["git", "init", "-q", str(source)], check=True)
    made = sorted(p.name for p in source.iterdir() if p.name.endswith(("egg-info", "build")))
    ignored = subprocess.run(["git", "-C", str(source), "check-ignore", *made],
                             capture_output=True, text=True)
    assert made and ignored.stdout.split() == made, "the install leaves artefacts git would show"


def test_threads_share_a_target_each_call_whole(sim):
    import threading
    s = sim()
    wrong = []
    with target(s.port) as t:
        def work(n):
            for i in range(200):
                address = 0x1000 * (n + 1) + 4 * i
                t.write(address, i ^ n)
                if t.read(address) != i ^ n:
                    wrong.append(address)
        threads = [threading.Thread(target=work, args=(n,)) for n in range(3)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    assert wrong == []


def test_close_from_another_thread_waits_for_the_call_in_flight(sim):
    import threading
    import time
    s = sim("--delay-ms", "600")
    t = target(s.port).open()
    t.write(0x10, 42)
    got = []
    reader = threading.Thread(target=lambda: got.append(t.read(0x10)))
    reader.start()
    # Once the sim has the request, its reply is 600 ms away: the read is in flight.
    deadline = time.monotonic() + 30
    while not any(code == "5a5a5a5a" for code, _, _ in s.received()):
        if time.monotonic() > deadline:
            t.close()
            pytest.fail("the read request never reached the sim")
        time.sleep(0.01)
    t.close()
    # The reader appends once its call has returned, which may be just after
    # close() has: what counts is that the read was not cut short.
    reader.join(timeout=30)
    assert got == [42], "the read finished before the port closed"


@pytest.mark.parametrize("window", [1, 8])
def test_blocks_go_through_the_block_calls(sim, window):
    s = sim()
    with target(s.port) as t:
        t.write_block(0x2000, list(range(300)))
        assert t.read_block(0x2000, 300, window=window) == list(range(300))
    assert len(s.received()) == 600


def test_a_block_failing_part_way_names_the_word(sim):
    s = sim("--wrong-address-every", "10")
    with target(s.port) as t:
        with pytest.raises(uartmem.TargetError, match="read at 0x00002020 failed: Memory Miss$"):
            t.read_block(0x2000, 20)


@pytest.mark.parametrize("window", [1, 8])
def test_a_list_reads_scattered_words_in_the_order_given(sim, window):
    s = sim()
    with target(s.port) as t:
        t.write_block(0x100, list(range(16)))
        addresses = [0x13C, 0x100, 0x120, 0x120, 0x104, 0x200]
        assert t.read_list(addresses, window=window) == [15, 0, 8, 8, 1, 0]
        assert t.read_list([]) == []
    reads = [r[1] for r in s.received()[16:]]
    assert reads == [a.to_bytes(4, "little").hex() for a in addresses]


def test_a_list_failing_part_way_names_the_word(sim):
    s = sim("--wrong-address-every", "3")
    with target(s.port) as t:
        with pytest.raises(uartmem.TargetError,
                           match="read at 0x00000020 failed: Memory Miss$") as raised:
            t.read_list([0x10, 0x20, 0x30, 0x40])
    assert raised.value.result == uartmem.Result.MISS


@pytest.mark.parametrize("window", [1, 4])
def test_a_load_reads_back_the_last_word_of_each_group(sim, window):
    s = sim()
    values = list(range(1000, 1200))
    with target(s.port) as t:
        assert t.write_block_read_back(0x4000, values, window=window) == [
            values[63], values[127], values[191], values[199]]
        assert t.read_block(0x4000, 200) == values
        assert t.write_block_read_back(0x4000, []) == []


def test_a_load_that_is_not_read_back_raises(sim):
    s = sim("--read-only")
    with target(s.port) as t:
        # A target that ignores writes still answers: the caller compares.
        assert t.write_block_read_back(0x4000, [5] * 64) == [0]
    s = sim("--silent")
    with target(s.port) as t:
        with pytest.raises(uartmem.TargetError, match="write at 0x00004000 failed: Uart Read Err$"
                           ) as raised:
            t.write_block_read_back(0x4000, [5] * 64)
    assert raised.value.result == uartmem.Result.NO_REPLY


def test_every_copy_of_the_version_agrees(cli):
    import re
    # The file VERSION is the one place; CMake's project version (given to
    # the tests), the library, the tool and the module all come from it.
    with open(os.path.join(os.environ["UARTMEM_SOURCE"], "VERSION")) as f:
        written = f.read().strip()
    assert re.fullmatch(r"[0-9]+\.[0-9]+\.[0-9]+", written)
    tool = cli("--version").stdout.split()[-1]
    assert (os.environ["UARTMEM_VERSION"], uartmem.__version__, uartmem.library_version(LIB),
            tool) == (written,) * 4