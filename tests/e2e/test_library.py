"""The library's four functions, loaded by a host program, against the
simulated target on a real line."""
import os

import pytest

from conftest import ON_WINE


def project_version():
    return os.environ["UARTMEM_VERSION"]  # the CMake project's, as ctest gives it

NOT_SENT = "Uart Write Err"
NO_REPLY = "Uart Read Err"
MISS = "Memory Miss"


def test_words_holding_every_byte_value_make_the_round_trip(sim, host):
    s = sim()
    out = host("open", s.port, "roundtrip", 256, "close")
    assert out == [f"open {s.port} -> 0", "roundtrip 256 ok", "close -> 1"]
    assert len(s.received()) == 512


def test_the_target_receives_exactly_the_records(sim, host):
    s = sim()
    out = host("open", s.port, "write", 0x10, 1, "read", 0x10, "close")
    assert out[1:3] == ["write 0x00000010 -> 0", "read 0x00000010 -> 0 0x00000001"]
    assert s.received() == [["a5a5a5a5", "10000000", "01000000"],
                            ["5a5a5a5a", "10000000", "00000000"]]


# Each way a target can answer a read of 0x10 holding 0x2a: the library's
# lines and result. The caller's word stays 0xdeadbeef on a failure.
READ_FAULTS = [
    ([], ["read 0x00000010 -> 0 0x0000002a"]),
    (["--reply-code", "0x12345678"], ["read 0x00000010 -> 0 0x0000002a"]),
    (["--split", "5,7", "--gap-ms", "400"], ["read 0x00000010 -> 0 0x0000002a"]),
    (["--split", "1,1,1,1,1,1,1,1,1,1,1,1"], ["read 0x00000010 -> 0 0x0000002a"]),
    (["--delay-ms", "600"], ["read 0x00000010 -> 0 0x0000002a"]),
    (["--baud", "115200"], ["read 0x00000010 -> 0 0x0000002a"]),
    (["--silent"], [NO_REPLY, "read 0x00000010 -> -1 0xdeadbeef"]),
    (["--delay-ms", "1500"], [NO_REPLY, "read 0x00000010 -> -1 0xdeadbeef"]),
    (["--wrong-address"], [MISS, "read 0x00000010 -> -1 0xdeadbeef"]),
    (["--drop-every", "1"], [NO_REPLY, "read 0x00000010 -> -1 0xdeadbeef"]),
]


@pytest.mark.parametrize("flags,expected", READ_FAULTS,
                         ids=[" ".join(flags) or "plain" for flags, _ in READ_FAULTS])
def test_a_read_meets_each_kind_of_target(sim, host, flags, expected):
    s = sim(*flags)
    out = host("open", s.port, "write", 0x10, 0x2a, "read", 0x10, "close")
    assert out[2:-1] == expected


def test_a_reply_short_of_a_byte_fails_only_its_own_read(sim, host):
    # The short reply is taken whole by the read that times out on it.
    s = sim("--drop-every", "2")
    out = host("open", s.port, "write", 0x10, 7, "read", 0x10, "read", 0x10, "read", 0x10)
    assert out[2:] == ["read 0x00000010 -> 0 0x00000007",
                       NO_REPLY, "read 0x00000010 -> -1 0xdeadbeef",
                       "read 0x00000010 -> 0 0x00000007"]


def test_no_port_before_open_after_failed_open_and_after_close(sim, host):
    s = sim()
    out = host("read", 0, "write", 0, 0, "close",
               "open", "UARTMEMNONE", "read", 0, "close",
               "open", s.port, "close", "write", 0, 0, "close")
    assert out == [NOT_SENT, "read 0x00000000 -> -1 0xdeadbeef", NOT_SENT, "write 0x00000000 -> -1",
                   "close -> 0",
                   "Open \\\\.\\UARTMEMNONE Err: 2", "open UARTMEMNONE -> -1",
                   NOT_SENT, "read 0x00000000 -> -1 0xdeadbeef", "close -> 0",
                   f"open {s.port} -> 0", "close -> 1", NOT_SENT, "write 0x00000000 -> -1",
                   "close -> 0"]


def test_bad_arguments_fail_cleanly(sim, host):
    s = sim()
    out = host("open-null", "open", s.port, "read-null", 0x10, "read", 0x10, "close")
    assert out[:2] == ["Open \\\\.\\(null) Err: 123", "open-null -> -1"]
    assert out[3:5] == [NO_REPLY, "read-null 0x00000010 -> -1"]
    assert out[5] == "read 0x00000010 -> 0 0x00000000", "the line stayed in step"
    assert len(s.received()) == 1


def test_open_close_open_and_opening_again_while_open(sim, host):
    s = sim()
    out = host("open", s.port, "close", "open", s.port, "open", s.port, "write", 4, 44,
               "read", 4, "close")
    assert out == [f"open {s.port} -> 0", "close -> 1", f"open {s.port} -> 0",
                   f"open {s.port} -> 0", "write 0x00000004 -> 0",
                   "read 0x00000004 -> 0 0x0000002c", "close -> 1"]


@pytest.mark.skipif(ON_WINE, reason="Wine lets a second process open a port that one holds")
def test_a_port_held_by_another_host_is_refused(sim, host):
    import subprocess
    from conftest import HOST, LIB
    s = sim("--delay-ms", "3000")
    holder = subprocess.Popen([HOST, "--lib", LIB, "open", s.port, "read", "0x10"],
                              stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline().strip() == f"open {s.port} -> 0"
        out = host("open", s.port)
        assert out == [f"Open \\\\.\\{s.port} Err: 5", f"open {s.port} -> -1"]
    finally:
        holder.kill()
        holder.wait()


@pytest.mark.skipif(not ON_WINE, reason="ordinals are a Windows DLL's")
def test_the_functions_are_found_by_ordinal(host):
    assert host("ordinals") == ["ordinals ok"]


def test_opens_and_closes_leave_no_handle_behind(sim, host):
    s = sim()
    out = host("handles", "cycle", 10000, s.port, "fail", 1000, "handles")
    lines = [line for line in out if not line.startswith("Open ")]
    assert lines[1:3] == ["cycle 10000 ok", "fail 1000 of 1000"]
    assert lines[0] == lines[3], "handles before and after"
    assert int(lines[0].split()[1]) > 0


def test_the_last_message_is_the_line_printed_or_nothing(sim, host):
    s = sim()
    out = host("open", "UARTMEMNONE", "message", "message-by-ordinal",
               "open", s.port, "message", "read-null", 0x10, "message",
               "read", 0x10, "message", "close", "write", 0, 0, "message")
    assert out == ["Open \\\\.\\UARTMEMNONE Err: 2", "open UARTMEMNONE -> -1",
                   "message 'Open \\\\.\\UARTMEMNONE Err: 2\\n'",
                   "message 'Open \\\\.\\UARTMEMNONE Err: 2\\n'",
                   f"open {s.port} -> 0", "message ''",
                   NO_REPLY, "read-null 0x00000010 -> -1", f"message '{NO_REPLY}\\n'",
                   "read 0x00000010 -> 0 0x00000000", "message ''",
                   "close -> 1", NOT_SENT, "write 0x00000000 -> -1", f"message '{NOT_SENT}\\n'"]


# A board that misbehaves at the second read: that read fails, and the next
# one gives the word now there, not the second read's.
MISSTEPS = [
    (["--late-every", "2"], NO_REPLY),
    (["--stray-every", "2"], MISS),
    (["--double-every", "2"], MISS),
    (["--drop-every", "2"], NO_REPLY),
]


@pytest.mark.parametrize("flags,line", MISSTEPS, ids=[f[0] for f, _ in MISSTEPS])
def test_the_read_after_a_misstep_is_in_step(sim, host, flags, line):
    s = sim(*flags)
    out = host("open", s.port, "write", 0x10, 1, "read", 0x10, "write", 0x10, 2, "read", 0x10,
               "write", 0x10, 3, "read", 0x10, "close")
    assert out[2:-1] == ["read 0x00000010 -> 0 0x00000001", "write 0x00000010 -> 0",
                         line, "read 0x00000010 -> -1 0xdeadbeef", "write 0x00000010 -> 0",
                         "read 0x00000010 -> 0 0x00000003"]


def test_a_reply_trickling_past_the_bound_fails(sim, host):
    s = sim("--split", "1,1,1,1,1,1,1,1,1,1,1,1", "--gap-ms", "150")
    out = host("open", s.port, "read", 0x10, "close")
    assert out[1:3] == [NO_REPLY, "read 0x00000010 -> -1 0xdeadbeef"]


@pytest.mark.skipif(ON_WINE, reason="Wine lets a second process open a port that one holds")
def test_a_holder_that_dies_leaves_the_port_to_an_ordinary_user(sim):
    """Root passes TIOCEXCL, which a dead holder leaves behind while the far end
    keeps the tty up: so the second host runs as nobody when the suite runs as
    root, with its own copy of the programs where nobody can read them."""
    import os
    import shutil
    import signal
    import subprocess
    import tempfile
    from conftest import HOST, LIB
    s = sim()
    os.chmod("/dev/" + s.device, 0o666)
    folder = tempfile.TemporaryDirectory(prefix="uartmem-")
    os.chmod(folder.name, 0o755)
    host, lib = os.path.join(folder.name, "host"), os.path.join(folder.name, "libuartmem.so")
    shutil.copy(HOST, host)
    shutil.copy(LIB, lib)
    as_user = ["runuser", "-u", "nobody", "--"] if os.geteuid() == 0 else []

    def second_host():
        done = subprocess.run(as_user + [host, "--lib", lib, "open", s.port, "close"],
                              capture_output=True, text=True, timeout=30)
        assert done.returncode == 0, done.stderr
        return done.stdout.splitlines()

    holder = subprocess.Popen([host, "--lib", lib, "open", s.port, "sleep", "60000"],
                              stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline().strip() == f"open {s.port} -> 0"
        assert second_host() == [f"Open \\\\.\\{s.port} Err: 5", f"open {s.port} -> -1",
                                 "close -> 0"]
        holder.send_signal(signal.SIGKILL)
        holder.wait()
        assert second_host() == [f"open {s.port} -> 0", "close -> 1"]
    finally:
        holder.kill()
        holder.wait()
        folder.cleanup()


def test_unloading_the_library_closes_its_port(sim, host):
    # As LabVIEW does when its VIs close: the port must not stay held.
    s = sim()
    out = host("handles", "open", s.port, "write", 4, 4, "unload", "handles", "reload",
               "open", s.port, "read", 4, "close")
    handles = [line for line in out if line.startswith("handles ")]
    assert handles[0] == handles[1], "the port's handle went with the library"
    assert out[-3:] == [f"open {s.port} -> 0", "read 0x00000004 -> 0 0x00000004", "close -> 1"]


@pytest.mark.parametrize("window", [1, 4, 16])
def test_blocks_of_every_byte_value_make_the_round_trip_with_a_window(sim, host, window):
    s = sim()
    out = host("open", s.port, "blocks", 1000, window, "close")
    assert out[1] == f"blocks 1000 window {window}: wrote 1000, read 1000, right 1000"
    # Writes went many records a call; the target saw every record in order.
    assert len(s.received()) == 2000


def test_a_block_failing_part_way_gives_the_count_and_the_next_call_is_in_step(sim, host):
    # The 50th reply is for another address; with requests in flight the 49th
    # word is dropped too, since a reply short of a byte shows only behind it.
    s = sim("--wrong-address-every", "50")
    out = host("open", s.port, "blocks", 100, 8, "read", 0x40000, "close")
    assert out[1:4] == [MISS, "blocks 100 window 8: wrote 100, read 48, right 48",
                        "read 0x00040000 -> 0 0x03020108"]


def test_a_window_too_big_for_the_target_fails_cleanly_and_one_at_a_time_works(sim, host):
    # Eight bytes of room while it replies: two requests in flight overflow it.
    s = sim("--baud", "115200", "--rx-buffer", "8", "--resync-ms", "100")
    out = host("open", s.port, "blocks", 50, 4, "blocks", 50, 1, "close")
    failed = [line for line in out if line.startswith("blocks 50 window 4")]
    assert failed and not failed[0].endswith("read 50, right 50")
    assert out[-2] == "blocks 50 window 1: wrote 50, read 50, right 50"


@pytest.mark.parametrize("how", ["open-at", "open-at-by-ordinal"])
@pytest.mark.parametrize("window", [1, 8])
def test_a_target_at_921600_with_the_rate_named(sim, host, how, window):
    s = sim("--baud", "921600")
    out = host(how, s.port, 921600, "blocks", 1000, window, "close")
    assert out == [f"{how} {s.port} 921600 -> 0",
                   f"blocks 1000 window {window}: wrote 1000, read 1000, right 1000",
                   "close -> 1"]


def test_a_rate_too_slow_for_the_bound_fails_the_open_and_closes_the_port(sim, host):
    s = sim()
    out = host("open", s.port, "open-at", s.port, 100, "write", 0, 1, "open-at", s.port, 150,
               "close")
    assert out == [f"open {s.port} -> 0", f"Open \\\\.\\{s.port} Err: 87",
                   f"open-at {s.port} 100 -> -1", NOT_SENT, "write 0x00000000 -> -1",
                   f"open-at {s.port} 150 -> 0", "close -> 1"]


@pytest.mark.parametrize("how", ["", "-by-ordinal"], ids=["by name", "by ordinal"])
def test_results_copies_quiet_lines_lists_and_the_version(sim, host, how):
    s = sim()
    line = "Open \\\\.\\UARTMEMNONE Err: 2"
    out = host(f"version{how}", "open", "UARTMEMNONE", f"result{how}", f"copy{how}", 0,
               f"copy{how}", 8, f"copy{how}", 100, f"printed{how}", 0, "open", s.port,
               f"result{how}", "read-null", 0x10, f"result{how}", f"copy{how}", 100,
               "write", 0x40, 7, f"list{how}", 8, "0x40,0x10,0x40,0xFFFFFFFC",
               f"result{how}", f"printed{how}", 1, "close", "close", f"result{how}")
    assert out == [f"version{how} {project_version()}", line, "open UARTMEMNONE -> -1",
                   f"result{how} 3 2", f"copy{how} 0 -> 28 ''",
                   f"copy{how} 8 -> 28 'Open \\\\'",
                   f"copy{how} 100 -> 28 '{line}\\n'", f"printed{how} 0 -> 1",
                   f"open {s.port} -> 0", f"result{how} 0 0",
                   "read-null 0x00000010 -> -1", f"result{how} 2 0",
                   f"copy{how} 100 -> 14 '{NO_REPLY}\\n'", "write 0x00000040 -> 0",
                   "list -> 4 0x00000007 0x00000000 0x00000007 0x00000000", f"result{how} 0 0",
                   f"printed{how} 1 -> 0", "close -> 1", "close -> 0", f"result{how} 1 0"]


def test_a_list_failing_part_way_counts_as_a_block(sim, host):
    s = sim("--wrong-address-every", "3")
    out = host("open", s.port, "list", 1, "0x10,0x20,0x30,0x40", "result", "list", 4,
               "0x10,0x20,0x30,0x40", "result", "close")
    # The third reply misses: the second word, whose reply only the third
    # could show whole, is not counted either.
    assert out[1:-1] == [MISS, "list -> 1 0x00000000 0xdeadbeef 0xdeadbeef 0xdeadbeef",
                         "result 6 0"] * 2


@pytest.mark.skipif(not ON_WINE, reason="a version resource is a Windows DLL's")
def test_the_dll_carries_its_version_for_explorer(host):
    version = project_version()
    out = host("version-resource")
    assert out[:3] == [f"resource fixed {version}.0", f"resource FileVersion '{version}'",
                       f"resource ProductVersion '{version}'"]
    assert all(not line.endswith("missing") for line in out), out
    assert "resource LegalCopyright 'Copyright (c) " in out[5]
