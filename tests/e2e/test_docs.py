"""The README's and docs/' commands, run as written, so that the pages can't
drift from the programs.

A block is run when a marker comment stands on the line before it:

  <!-- docs-test: build -->    the build's own commands (CI builds first): checked, not run
  <!-- docs-test: board -->    run in order, the page's blocks as one script, against the
                               QEMU board its first block starts (skipped without the
                               agent preset's images or QEMU)
  <!-- docs-test: sim -->      run against a fresh uartmem-sim: ttyUSB0 and COM3 are its port
  <!-- docs-test: package -->  cpack as written; `apt-get install ./X.deb` becomes
                               `dpkg-deb -x`, and the unpacked tree is checked
  <!-- docs-test: install -->  /opt/uartmem is a prefix installed for the test
  <!-- not run: REASON -->     not run, for the reason given

Blocks for Windows (C#, COM ports, .exe, LoadLibrary) must carry one of them.
The pages hold no version number written by hand, and their links resolve.
"""
import os
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

from conftest import LIB, ON_WINE, free_port

pytestmark = pytest.mark.skipif(ON_WINE, reason="the pages' commands are Linux shell")

SOURCE = pathlib.Path(os.environ["UARTMEM_SOURCE"])
BUILD = pathlib.Path(os.environ["UARTMEM_BUILD"])
PAGES = [SOURCE / "README.md"] + sorted((SOURCE / "docs").glob("*.md"))
MARKER = re.compile(r"^<!-- (docs-test: (\w+)|not run: .+) -->$")
KINDS = {"build", "board", "sim", "package", "install"}


class Block:
    def __init__(self, page, line, language, text, marker):
        self.page, self.line, self.language, self.text = page, line, language, text
        self.kind = None
        self.marked = marker is not None
        if marker is not None and marker.group(2):
            self.kind = marker.group(2)

    def __repr__(self):
        return f"{self.page.relative_to(SOURCE)}:{self.line}"


def blocks_of(page):
    """Every fenced block, and every indented block after a marker."""
    lines = page.read_text().splitlines()
    found, i, marker = [], 0, None
    while i < len(lines):
        line = lines[i]
        m = MARKER.match(line.strip())
        if m:
            marker = m
            i += 1
            continue
        if line.startswith("```"):
            start, language, body = i + 1, line[3:].strip(), []
            i += 1
            while i < len(lines) and not lines[i].startswith("```"):
                body.append(lines[i])
                i += 1
            found.append(Block(page, start, language, "\n".join(body), marker))
        elif marker is not None and line.startswith("    "):
            start, body = i + 1, []
            while i < len(lines) and (lines[i].startswith("    ") or not lines[i].strip()):
                body.append(lines[i][4:])
                i += 1
            found.append(Block(page, start, "sh", "\n".join(body).strip(), marker))
            marker = None
            continue
        if line.strip():
            marker = None
        i += 1
    return found


ALL = [b for page in PAGES for b in blocks_of(page)]


def of_kind(kind):
    return [b for b in ALL if b.kind == kind]


def commands(text):
    """The block's shell lines: continuations joined, `$ ` prompts taken as
    the commands (their output left out), the build's own lines dropped."""
    lines = text.splitlines()
    if any(line.startswith("$ ") for line in lines):
        lines = [line[2:] for line in lines if line.startswith("$ ")]
    joined, held = [], ""
    for line in lines:
        if line.endswith("\\"):
            held += line[:-1] + " "
            continue
        joined.append(held + line)
        held = ""
    return [c for c in joined
            if c.strip() and not c.lstrip().startswith(("#", "cmake --preset", "cmake --build"))]


def run_script(script, cwd, env=None, timeout=300):
    done = subprocess.run(["bash", "-e", "-o", "pipefail", "-c", script], cwd=cwd,
                          capture_output=True, text=True, timeout=timeout,
                          env=dict(os.environ, **(env or {})))
    return done


def in_build(text):
    """The pages' build/native is the build under test."""
    return re.sub(r"(?:\$PWD/|\./|(?<![\w/.-]))build/native", lambda _: str(BUILD), text)


def test_every_marker_names_a_kind_and_windows_blocks_are_marked():
    unknown = [b for b in ALL if b.kind is not None and b.kind not in KINDS]
    assert not unknown, unknown
    windows = re.compile(r"DllImport|LoadLibrary|\bCOM[0-9]|\.exe\b|<windows\.h>")
    unmarked = [b for b in ALL if (b.language == "csharp" or windows.search(b.text))
                and not b.marked]
    assert not unmarked, f"run under Wine or mark '<!-- not run: why -->': {unmarked}"
    assert of_kind("board") and of_kind("sim"), "the curated list is not empty"


def test_no_version_is_written_by_hand():
    version = (SOURCE / "VERSION").read_text().strip()
    written = [str(p.relative_to(SOURCE)) for p in PAGES if version in p.read_text()]
    assert not written, f"write VERSION or a glob instead of {version} in {written}"


def anchors(page):
    found = set()
    for line in page.read_text().splitlines():
        m = re.match(r"^#+ (.*)", line)
        if m:
            found.add(re.sub(r"[^\w\- ]", "", m.group(1).strip().lower()).replace(" ", "-"))
    return found


def test_links_between_the_pages_resolve():
    broken = []
    for page in PAGES:
        for link in re.findall(r"\]\(([^)\s]+)\)", page.read_text()):
            if re.match(r"[a-z]+://|mailto:", link):
                continue
            path, _, anchor = link.partition("#")
            target = (page.parent / path).resolve() if path else page
            if not target.exists():
                broken.append(f"{page.name}: {link}")
            elif anchor and target.suffix == ".md" and anchor not in anchors(target):
                broken.append(f"{page.name}: {link} (no such heading)")
    assert not broken, broken


@pytest.mark.parametrize("block", of_kind("sim"), ids=repr)
def test_sim_blocks(block, sim, tmp_path):
    s = sim()
    env = {"PATH": f"{BUILD}{os.pathsep}{os.environ['PATH']}",
           "PYTHONPATH": str(SOURCE / "python"), "UARTMEM_LIBRARY": LIB}
    if block.language == "python":
        script = block.text.replace('"ttyUSB0"', repr(s.port)).replace('"COM3"', repr(s.port))
        done = subprocess.run([sys.executable, "-c", script], cwd=tmp_path, capture_output=True,
                              text=True, timeout=120, env=dict(os.environ, **env))
    else:
        script = "\n".join(commands(in_build(block.text)))
        script = re.sub(r"\b(ttyUSB0|COM3)\b", s.port, script)
        done = run_script(script, tmp_path, env)
    assert done.returncode == 0, f"{block}: {done.stdout}{done.stderr}"


def background_ports(command):
    """The loopback ports a command left running in the background listens on."""
    if not command.rstrip().endswith("&"):
        return []
    return re.findall(r"(?:--listen |--gdb |tcp:)127\.0\.0\.1:(\d+)", command)


def test_board_blocks(tmp_path):
    # The build's blocks too, for what they set (PATH); their cmake lines are dropped.
    blocks = [b for b in ALL if b.kind in ("build", "board")]
    elf = SOURCE / "build" / "agent" / "uartmem-example-mps2-an385.elf"
    if not elf.exists() or shutil.which("qemu-system-arm") is None:
        pytest.skip("the pages' board needs the agent preset's images and qemu-system-arm")
    pages = sorted({b.page for b in blocks if b.kind == "board"})
    for page in pages:
        # Free ports for the ones the page uses, which others may hold.
        text = "\n".join(b.text for b in blocks if b.page == page)
        ports = {p: str(free_port()) for p in sorted(set(re.findall(r"127\.0\.0\.1:(\d+)", text)))}
        lines = ["trap 'kill $(jobs -p) 2>/dev/null' EXIT",
                 "listening() { for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/$1) "
                 "2>/dev/null && return 0; sleep 0.1; done; return 1; }"]
        for b in (b for b in blocks if b.page == page):
            for command in commands(in_build(b.text)):
                for old, new in ports.items():
                    command = command.replace(f"127.0.0.1:{old}", f"127.0.0.1:{new}")
                lines.append(command)
                lines += [f"listening {p}" for p in background_ports(command)]
        done = run_script("\n".join(lines), SOURCE, {"HOME": str(tmp_path)})
        assert done.returncode == 0, f"{page.name}:\n" + "\n".join(lines) + \
            f"\n---\n{done.stdout}{done.stderr}"


@pytest.mark.parametrize("block", of_kind("package"), ids=repr)
def test_package_blocks(block, tmp_path):
    if shutil.which("dpkg-deb") is None or shutil.which("cpack") is None:
        pytest.skip("dpkg-deb and cpack")
    out = tmp_path / "package"
    unpacked = tmp_path / "root"
    script = []
    for command in commands(in_build(block.text)):
        command = command.replace(f"-B {BUILD}/package", f"-B {out}")
        command = command.replace(f"{BUILD}/package", str(out))
        # Checked by unpacking: a test never changes what the machine has installed.
        m = re.match(r"(sudo )?apt-get install \.?(/\S+\.deb)$", command)
        if m:
            command = f"dpkg-deb -x {m.group(2)} {unpacked}"
        assert not command.startswith("sudo "), f"{block}: a runnable block needs no sudo"
        script.append(command)
    done = run_script("\n".join(script), tmp_path, timeout=600)
    assert done.returncode == 0, f"{block}: {done.stdout}{done.stderr}"
    tool = unpacked / "usr" / "bin" / "uartmem"
    assert tool.exists() and (unpacked / "usr" / "bin" / "uartmem-serve").exists()
    assert list((unpacked / "usr" / "share" / "doc" / "uartmem").glob("docs/*.md"))


@pytest.fixture(scope="module")
def prefix(tmp_path_factory):
    root = tmp_path_factory.mktemp("opt") / "uartmem"
    subprocess.run(["cmake", "--install", str(BUILD), "--prefix", str(root)], check=True,
                   capture_output=True)
    return root


@pytest.mark.parametrize("block", of_kind("install"), ids=repr)
def test_install_blocks(block, prefix, tmp_path):
    script = "\n".join(commands(in_build(block.text))).replace("/opt/uartmem", str(prefix))
    if "--prefix" in script:
        script = re.sub(r"cmake --install \S+ --prefix \S+", "true", script)  # done, above
    done = run_script(script, tmp_path, {"PYTHONPATH": str(SOURCE / "python")})
    assert done.returncode == 0, f"{block}: {done.stdout}{done.stderr}"
