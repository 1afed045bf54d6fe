"""One whole host session under Valgrind: opens, a thousand exchanges, each
of the sim's faults, close. Any memory error or leak fails it."""
import os
import subprocess

from conftest import HOST, LIB

FAULTS = [
    ["--silent"], ["--wrong-address"], ["--drop-every", "1"], ["--split", "5,7", "--gap-ms", "100"],
    ["--delay-ms", "100"], ["--reply-code", "0x5a5a5a5a"], ["--baud", "115200"],
]


def test_a_full_session_is_clean_under_valgrind(sim):
    plain = sim()
    steps = ["open", plain.port, "roundtrip", "500", "read-null", "0", "open-null",
             "open", "UARTMEMNONE"]
    for flags in FAULTS:
        s = sim(*flags)
        steps += ["open", s.port, "write", "0x10", "7", "read", "0x10"]
    steps += ["close", "close"]
    result = subprocess.run(
        ["valgrind", "--error-exitcode=1", "--leak-check=full", "--quiet", HOST, "--lib", LIB,
         *steps], capture_output=True, text=True, timeout=300, stdin=subprocess.DEVNULL)
    assert result.returncode == 0, result.stderr
    assert "roundtrip 500 ok" in result.stdout
    assert result.stdout.count("read 0x00000010 -> 0 0x00000007") == 4  # split, delay, code, baud
    assert "Uart Read Err" in result.stdout and "Memory Miss" in result.stdout
