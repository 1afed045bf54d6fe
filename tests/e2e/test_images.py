"""Firmware files through the tool against the sim: ELF, Intel HEX and
S-records made by the GNU toolchain in the build, loaded at their own
addresses with their gaps left alone, verified, dumped and read back by
objcopy; bad files refused before anything is sent."""
import os
import pathlib
import subprocess

import pytest

from conftest import CLI, ON_WINE, run_with_input

FILES = pathlib.Path(os.environ["UARTMEM_IMAGE_FILES"])
OBJCOPY = os.environ["UARTMEM_ARM_OBJCOPY"]
FILL = 0xA5C3E187
FILL_BYTES = FILL.to_bytes(4, "little")


def hex_bytes(path):
    """The bytes an Intel HEX file gives, by address (types 00, 02, 04)."""
    out, base = {}, 0
    for line in path.read_text().split():
        b = bytes.fromhex(line[1:])
        count, offset, kind, data = b[0], b[1] << 8 | b[2], b[3], b[4:4 + b[0]]
        if kind == 0:
            out.update((base + offset + i, v) for i, v in enumerate(data))
        elif kind in (2, 4):
            base = int.from_bytes(data, "big") << (4 if kind == 2 else 16)
    return out


FIRMWARE = hex_bytes(FILES / "firmware.hex")


def memory_after(received):
    """Memory as the records the sim took leave it, by word address."""
    words = {}
    for code, address, data in received:
        if code == "a5a5a5a5":
            words[int.from_bytes(bytes.fromhex(address), "little")] = bytes.fromhex(data)
    return words


@pytest.mark.parametrize("name, addr", [
    ("firmware.elf", None), ("firmware.hex", None), ("firmware.srec", None),
    ("mid.hex", "0x08000000"), ("low.srec", "0x08000000"),
    ("firmware.hex", "--format=ihex"),
])
def test_load_writes_the_image_and_nothing_else_then_verify_matches(sim, cli, name, addr):
    s = sim("--fill", hex(FILL))
    args = ["-p", s.port, "load", FILES / name]
    if addr:
        args.append(addr)
    r = cli(*args)
    assert r.returncode == 0, r.stderr
    written = memory_after(s.received())
    # Every word written is one the image touches; each holds the image's
    # bytes, and the target's own where the image stops inside it.
    touched = {a & ~3 for a in FIRMWARE}
    assert set(written) == touched
    for word, data in written.items():
        for i in range(4):
            want = FIRMWARE.get(word + i, FILL_BYTES[i])
            assert data[i] == want, hex(word + i)
    r = cli("-p", s.port, "verify", *args[3:])
    assert r.returncode == 0, r.stdout + r.stderr
    assert r.stdout.startswith("221 bytes in 2 segments from 0x08000000 on match ")


def test_a_word_the_image_fills_in_part_is_read_once_then_written_once(sim, cli):
    s = sim("--fill", hex(FILL))
    assert cli("-p", s.port, "load", FILES / "firmware.elf").returncode == 0
    ends = max(a for a in FIRMWARE if a < 0x0800F000) + 1
    assert ends % 4 != 0, "the firmware's data ends inside a word"
    word = (ends & ~3).to_bytes(4, "little").hex()
    touching = [code for code, address, _ in s.received() if address == word]
    # the read for the target's bytes, the write; then only the load's
    # read-backs, which check that it landed
    assert touching[:2] == ["5a5a5a5a", "a5a5a5a5"]
    assert "a5a5a5a5" not in touching[2:]


def test_addr_moves_the_image_and_verify_names_what_differs(sim, cli):
    s = sim("--fill", hex(FILL))
    assert cli("-p", s.port, "load", FILES / "firmware.hex", "0x20000000").returncode == 0
    r = cli("-p", s.port, "read", "0x20000000", "2")
    first = [int.from_bytes(bytes(FIRMWARE[0x08000000 + 4 * i + k] for k in range(4)), "little")
             for i in range(2)]
    assert r.stdout == f"0x20000000: 0x{first[0]:08x}\n0x20000004: 0x{first[1]:08x}\n"
    assert cli("-p", s.port, "verify", FILES / "firmware.hex", "0x20000000").returncode == 0
    assert cli("-p", s.port, "write", "0x2000f004", "0").returncode == 0
    r = cli("-p", s.port, "verify", FILES / "low.srec", "0x20000000")
    assert r.returncode == 1
    assert r.stdout == "0x2000f004: file 0xc0ffee01, target 0x00000000\n1 of 56 words differ\n"


def test_a_64_bit_elf_loads_and_verifies(sim, cli):
    s = sim()
    assert cli("-p", s.port, "load", FILES / "host64.elf").returncode == 0
    r = cli("-p", s.port, "verify", FILES / "host64.elf")
    assert r.returncode == 0, r.stdout + r.stderr


def test_image_files_on_standard_input(sim):
    s = sim()
    for name in ("firmware.hex", "firmware.srec", "firmware.elf"):
        r = run_with_input(["-p", s.port, "load", "-"], (FILES / name).read_bytes())
        assert r.returncode == 0, r.stderr
    assert len(memory_after(s.received())) == len({a & ~3 for a in FIRMWARE})


def elf_with(offset, value, size=4):
    data = bytearray((FILES / "firmware.elf").read_bytes())
    data[offset:offset + size] = value.to_bytes(size, "little")
    return bytes(data)


def hex_lines(change):
    lines = (FILES / "firmware.hex").read_text().split()
    change(lines)
    return ("\n".join(lines) + "\n").encode()


def bad_checksum(lines):
    lines[2] = lines[2][:-2] + "%02X" % ((int(lines[2][-2:], 16) + 1) & 0xFF)


def bad_srec_checksum():
    lines = (FILES / "firmware.srec").read_text().split()
    lines[1] = lines[1][:-2] + "%02X" % ((int(lines[1][-2:], 16) + 1) & 0xFF)
    return ("\n".join(lines) + "\n").encode()


BAD_FILES = [
    ("hex checksum", hex_lines(bad_checksum), "line 3: checksum 0x"),
    ("hex cut short", hex_lines(lambda lines: lines.pop()), "line 19: no end-of-file record"),
    ("hex overlap", hex_lines(lambda lines: lines.insert(3, lines[2])), "line 4: overlaps line 3"),
    ("srec checksum", bad_srec_checksum(), "line 2: checksum 0x"),
    ("elf headers outside", elf_with(28, 1 << 20), "ELF header: the program headers lie outside"),
    ("elf overlap", elf_with(52 + 3 * 32 + 12, 0x08000010), "program header 3: overlaps"),
    ("not a hex digit", b":0400000001020304FZ\n:00000001FF\n", "line 1: not a hex digit"),
]


@pytest.mark.parametrize("data, where", [pytest.param(d, w, id=f) for f, d, w in BAD_FILES])
def test_a_bad_file_is_refused_before_anything_is_sent(sim, cli, tmp_path, data, where):
    s = sim()
    f = tmp_path / "bad.img"
    f.write_bytes(data)
    for command in ("load", "verify"):
        r = cli("-p", s.port, command, f)
        assert r.returncode == 2
        assert r.stderr.startswith(f"uartmem: {f}: {where}"), r.stderr
        assert r.stderr.count("\n") == 1, r.stderr
    assert s.received() == []


def test_a_raw_binary_needs_an_address(sim, cli):
    s = sim()
    r = cli("-p", s.port, "load", FILES / "firmware.bin")
    assert r.returncode == 2
    assert "is a raw binary" in r.stderr and "give ADDR" in r.stderr
    r = cli("-p", s.port, "load", "--format", "bin", FILES / "firmware.hex")
    assert r.returncode == 2, "told it is raw, a HEX file is raw"
    assert s.received() == []


@pytest.mark.parametrize("name, options, tool_format", [
    ("back.hex", [], "ihex"), ("back.srec", [], "srec"), ("back.s19", [], "srec"),
    ("back.mot", [], "srec"), ("back.txt", ["--format", "ihex"], "ihex"),
    ("back.hex", ["--format", "srec"], "srec"),
])
def test_dumps_in_each_format_read_back_by_objcopy(sim, cli, tmp_path, name, options, tool_format):
    s = sim("--fill", hex(FILL))
    assert cli("-p", s.port, "load", FILES / "firmware.elf").returncode == 0
    # across a 64 KiB line, from an address that isn't one
    raw, text = tmp_path / "raw.bin", tmp_path / name
    assert cli("-p", s.port, "dump", "0x0800FF00", "0x300", raw).returncode == 0
    r = cli("-p", s.port, "dump", *options, "0x0800FF00", "0x300", text)
    assert r.returncode == 0, r.stderr
    back = tmp_path / "back.bin"
    subprocess.run([OBJCOPY, "-I", tool_format, "-O", "binary", text, back], check=True)
    assert back.read_bytes() == raw.read_bytes()
    lines = text.read_text().split()
    if tool_format == "ihex":
        assert lines[0] == ":020000040800F2" and ":020000040801F1" in lines
        assert lines[-1] == ":00000001FF"
    else:
        assert lines[0].startswith("S0") and lines[-1].startswith("S7")
        assert all(line.startswith("S3") for line in lines[1:-1])
    # 16 data bytes a line: type, count, address and checksum around 32 digits
    longest = 1 + 2 + 4 + 2 + 32 + 2 if tool_format == "ihex" else 2 + 2 + 8 + 32 + 2
    assert max(len(line) for line in lines) == longest and len(lines) > 0x300 // 16


def test_a_dump_as_hex_on_standard_output(sim, cli):
    s = sim("--fill", hex(FILL))
    r = cli("-p", s.port, "dump", "--format", "ihex", "0x100", "8", "-")
    assert r.returncode == 0, r.stderr
    assert r.stdout == ":0801000087E1C3A587E1C3A557\n:00000001FF\n"
    r = cli("-p", s.port, "dump", "--format", "elf", "0x100", "8", "x.elf")
    assert r.returncode == 2 and "not elf" in r.stderr


def test_variables_by_name_from_the_elf(sim, cli):
    # The data where the firmware's startup code puts it: RAM as in the ELF.
    elf = FILES / "firmware.elf"
    s = sim("--fill", hex(FILL))
    assert cli("-p", s.port, "write", "0x20000000", "0x1234", "0x11111111", "0x22222222",
               "0x33333333", "0x44444444", "0x5a5a0001", "0xa5c3beef").returncode == 0
    r = cli("-p", s.port, "--elf", elf, "get", "counter", "table", "table[1]", "narrow",
            "main.c:shared")
    assert r.returncode == 0, r.stderr
    assert r.stdout == ("counter @ 0x20000000 = 0x00001234\n"
                        "table @ 0x20000004 = 0x11111111 0x22222222 0x33333333 0x44444444\n"
                        "table[1] @ 0x20000008 = 0x22222222\n"
                        "narrow @ 0x20000018 = 0xbeef\n"
                        "main.c:shared @ 0x20000014 = 0x5a5a0001\n")
    r = cli("-p", s.port, "get", "counter", env={"UARTMEM_ELF": str(elf)})
    assert r.stdout == "counter @ 0x20000000 = 0x00001234\n", r.stderr
    r = cli("-p", s.port, "--elf", elf, "set", "--verify", "counter=5", "narrow=0x7")
    assert r.returncode == 0, r.stderr
    r = cli("-p", s.port, "read", "0x20000018")
    assert r.stdout == "0x20000018: 0xa5c30007\n", "narrow's word: the rest kept"
    for name, message in [("shared", "main.c:shared and second.c:shared"),
                          ("countr", "did you mean counter?"), ("narrow=0x10000", "does not fit")]:
        command = "set" if "=" in name else "get"
        r = cli("-p", s.port, "--elf", elf, command, name)
        assert r.returncode == 2 and message in r.stderr, r.stderr
    r = cli("--elf", elf, "syms", "*e*")
    assert r.returncode == 0, r.stderr
    names = [line.split()[0] for line in r.stdout.splitlines()]
    assert names == ["vectors", "Reset_Handler", "SecondShared", "counter", "table",
                     "main.c:shared", "second.c:shared", "mode", "zeroed"]
    assert r.stdout.splitlines()[3].split()[1:] == ["0x20000000", "4", "data", ".data"]
    r = cli("--elf", FILES / "missing.elf", "syms")
    assert r.returncode == 1 and "cannot read" in r.stderr


def test_a_variable_wherever_an_address_is_taken(sim, cli, tmp_path):
    elf = ["--elf", FILES / "firmware.elf"]
    s = sim("--fill", "0")
    port = ["-p", s.port]
    raw = tmp_path / "raw.bin"
    raw.write_bytes(bytes(range(16)))
    # counter @ 0x20000000 (4 bytes), table @ 0x20000004 (16 bytes).
    for args in (["write", "counter", "7"], ["fill", "table", "16", "0x5"],
                 ["write", "table[3]", "9"]):
        r = cli(*port, *elf, *args)
        assert r.returncode == 0, (args, r.stderr)
    r = cli(*port, *elf, "read", "table")
    assert r.stdout == ("0x20000004: 0x00000005\n0x20000008: 0x00000005\n"
                        "0x2000000c: 0x00000005\n0x20000010: 0x00000009\n"), "its size, by default"
    assert cli(*port, *elf, "read", "counter").stdout == "0x20000000: 0x00000007\n"
    assert cli(*port, *elf, "read", "table", "1").stdout == "0x20000004: 0x00000005\n"
    r = cli(*port, *elf, "hexdump", "table[3]")
    assert r.stdout.splitlines() == ["20000010  09 00 00 00" + " " * 39 + "|....|", "20000014"]
    assert cli(*port, *elf, "load", raw, "table").returncode == 0
    r = cli(*port, *elf, "-w", "4", "read", "table")
    assert r.stdout.splitlines()[0] == "0x20000004: 0x03020100"
    assert cli(*port, *elf, "verify", raw, "table").returncode == 0
    r = cli(*port, *elf, "dump", "--format", "ihex", "table", "16", "-")
    assert r.returncode == 0 and ":1000040000010203" in r.stdout
    for args in (["read", "nothing"], ["dump", "nothing", "4", "-"], ["fill", "nothing", "4", "0"]):
        r = cli(*port, *elf, *args)
        assert r.returncode == 2 and "no symbol nothing" in r.stderr and r.stdout == "", args
    r = cli(*port, "read", "counter")
    assert r.returncode == 2 and "or a variable's name with --elf FILE" in r.stderr
    r = cli(*port, "hexdump", "0x20000000")
    assert r.returncode == 2 and "LENGTH is required" in r.stderr


def test_json_documents_for_scripts(sim, cli, tmp_path):
    import json
    board = pathlib.Path(os.environ["UARTMEM_SOURCE"]) / "tests" / "svd" / "fixtures" / "board.svd"
    elf = FILES / "firmware.elf"
    s = sim("--fill", hex(FILL))
    assert cli("-p", s.port, "write", "0x40020114", "0xd").returncode == 0
    assert cli("-p", s.port, "write", "0x20000000", "0x1234", "0x11111111").returncode == 0

    r = cli("-p", s.port, "read", "--json", "0x40020114", "2")
    assert json.loads(r.stdout) == [{"address": 0x40020114, "value": 13},
                                    {"address": 0x40020118, "value": FILL}]

    r = cli("-p", s.port, "--svd", board, "--elf", elf, "get", "--json", "GPIOB.PINCFG[5]",
            "GPIOB.KEY", "counter", "table", "narrow")
    assert r.returncode == 0, r.stderr
    got = json.loads(r.stdout)
    assert got[0] == {"name": "GPIOB.PINCFG[5]", "address": 0x40020114, "value": 13, "fields": [
        {"name": "DIR", "msb": 0, "lsb": 0, "value": 1, "enum": "Output"},
        {"name": "PULL", "msb": 3, "lsb": 2, "value": 3, "enum": "PullUp"},
        {"name": "LEVEL", "msb": 7, "lsb": 4, "value": 0, "enum": None}]}
    assert got[1] == {"name": "GPIOB.KEY", "address": 0x40020200, "skipped": "write-only"}
    assert got[2] == {"name": "counter", "address": 0x20000000, "size": 4, "value": 0x1234}
    assert got[3]["words"][0] == 0x11111111 and got[3]["size"] == 16 and len(got[3]["words"]) == 4
    assert got[4] == {"name": "narrow", "address": 0x20000018, "size": 2, "value": FILL & 0xFFFF}

    r = cli("-p", s.port, "verify", "--json", FILES / "firmware.hex")
    assert r.returncode == 1
    doc = json.loads(r.stdout)
    assert doc["matched"] is False and doc["differing"] == 56
    assert doc["differences"][0] == {"address": 0x08000000, "expected": 0x20002000, "actual": FILL}
    assert cli("-p", s.port, "load", FILES / "firmware.hex").returncode == 0
    r = cli("-p", s.port, "verify", "--json", FILES / "firmware.hex")
    assert r.returncode == 0 and json.loads(r.stdout) == {"matched": True, "differences": [],
                                                          "differing": 0}
    raw = tmp_path / "raw.bin"
    raw.write_bytes(FILL_BYTES * 3)
    r = cli("-p", s.port, "verify", "--json", raw, "0x30000000")
    assert r.returncode == 0 and json.loads(r.stdout)["matched"] is True

    r = cli("--elf", elf, "syms", "--json", "counter")
    assert json.loads(r.stdout) == [{"name": "counter", "address": 0x20000000, "size": 4,
                                     "kind": "data", "section": ".data", "file": ""}]
    r = cli("--svd", board, "regs", "--json", "GPIOB.KEY")
    assert json.loads(r.stdout)[0]["address"] == 0x40020200
    r = cli("ports", "--json")
    assert r.returncode == 0 and isinstance(json.loads(r.stdout), list)


@pytest.mark.skipif(ON_WINE, reason="the bytes are the same in both builds")
@pytest.mark.parametrize("raw", [b"caf\xe9", b"\x80lone", b"\xed\xa0\x80surrogate", b"\xff"])
def test_json_is_valid_utf8_whatever_the_file_holds(cli, tmp_path, raw):
    import json
    board = pathlib.Path(os.environ["UARTMEM_SOURCE"]) / "tests" / "svd" / "fixtures" / "board.svd"
    svd = tmp_path / "board.svd"
    svd.write_bytes(board.read_bytes().replace(b"Pin configuration", b"Pin " + raw, 1))
    r = subprocess.run([CLI, "--svd", str(svd), "regs", "--json", "GPIOB.PINCFG[0]"],
                       capture_output=True, timeout=30)
    assert r.returncode == 0, r.stderr
    got = json.loads(r.stdout.decode("utf-8"))  # strict: a raw byte would raise
    assert got[0]["description"].startswith("Pin ") and "\ufffd" in got[0]["description"]


def test_json_of_a_read_that_fails_part_way_is_one_document(sim, cli):
    import json
    s = sim("--silent")
    r = cli("-p", s.port, "read", "--json", "0x100", "2", timeout=60)
    assert r.returncode == 1
    assert json.loads(r.stdout) == [{"address": 0x100, "error": "no reply within 1 s"}]
    assert "read at 0x00000100 failed" in r.stderr
