"""scripts/check_layers.py: an upward include fails, the way down passes."""
import importlib.util
import os
import subprocess
import sys

import pytest

SCRIPT = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "check_layers.py")
spec = importlib.util.spec_from_file_location("check_layers", SCRIPT)
check_layers = importlib.util.module_from_spec(spec)
spec.loader.exec_module(check_layers)


def tree(root, files):
    for path, text in files.items():
        full = root / path
        full.parent.mkdir(parents=True, exist_ok=True)
        full.write_text(text)


# (includer, what it includes, whether that is allowed); every header exists.
HEADERS = {"protocol/record.h": "", "ports/port.h": "", "ports/posix/wincomm.h": "",
           "serial/uart.h": "", "api/uartmem.h": "", "target/agent.h": "",
           "tools/cli/json.h": "", "tools/common/numbers.h": "", "tests/fixture.h": ""}
CASES = [
    ("serial/port.cpp", '"ports/port.h"', True),
    ("serial/port.cpp", '"protocol/record.h"', True),
    ("api/memory.cpp", '"serial/uart.h"', True),
    ("tools/cli/main.cpp", '"json.h"', True),            # beside it
    ("tools/cli/main.cpp", '"numbers.h"', True),         # through an include folder
    ("tools/cli/main.cpp", '"uartmem.h"', True),
    ("ports/posix/ports.cpp", '"wincomm.h"', True),
    ("tests/unit/a.cpp", '"target/agent.h"', True),
    ("ports/network/network.cpp", '"serial/uart.h"', False),
    ("serial/port.cpp", '"api/uartmem.h"', False),
    ("api/memory.cpp", '"tools/cli/json.h"', False),
    ("protocol/x.h", '"ports/port.h"', False),
    ("target/agent.c", '"ports/port.h"', False),
    ("tools/sim/port.cpp", '"target/agent.h"', False),
    ("tools/cli/main.cpp", '"tests/fixture.h"', False),
    ("api/memory.cpp", "<vector>", True),                # the system's
]


@pytest.mark.parametrize("includer, name, ok", CASES, ids=[f"{c[0]} {c[1]}" for c in CASES])
def test_an_include_passes_only_on_the_way_down(tmp_path, includer, name, ok):
    tree(tmp_path, dict(HEADERS, **{includer: f"#include {name}\n"}))
    found = list(check_layers.violations(str(tmp_path)))
    assert found == [] if ok else len(found) == 1 and found[0].startswith(includer + ":1:")


def test_the_tree_has_no_upward_include():
    r = subprocess.run([sys.executable, SCRIPT], capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
