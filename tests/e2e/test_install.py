"""What users get: the installed tree, a host project built against it through
the CMake package and through pkg-config, and the archives CPack makes; on
Windows, the zip's uartmem.exe run as it comes out of the zip."""
import os
import pathlib
import re
import shutil
import subprocess
import tarfile
import zipfile

import pytest

from conftest import ON_WINE, run

BUILD = os.environ["UARTMEM_BUILD"]
SOURCE = os.environ["UARTMEM_SOURCE"]
VERSION = os.environ["UARTMEM_VERSION"]


def sh(*cmd, **kw):
    result = subprocess.run([str(c) for c in cmd], capture_output=True, text=True,
                            stdin=subprocess.DEVNULL, **kw)
    assert result.returncode == 0, result.stdout + result.stderr
    return result.stdout


def package(tmp_path, generator):
    sh("cpack", "-G", generator, "--config", os.path.join(BUILD, "CPackConfig.cmake"),
       "-B", tmp_path)
    suffix = {"ZIP": ".zip", "TGZ": ".tar.gz", "DEB": ".deb"}[generator]
    found = [f for f in os.listdir(tmp_path) if f.endswith(suffix)]
    assert len(found) == 1, found
    return tmp_path / found[0]


@pytest.fixture(scope="module")
def prefix(tmp_path_factory):
    root = tmp_path_factory.mktemp("prefix")
    sh("cmake", "--install", BUILD, "--prefix", root)
    return root


@pytest.mark.skipif(ON_WINE, reason="the Linux tree")
def test_the_installed_tree(prefix):
    files = sorted(str(p.relative_to(prefix)) for p in prefix.rglob("*") if not p.is_dir())
    major = VERSION.split(".")[0]
    for expected in ["include/uartmem.h", "lib/libuartmem.so", f"lib/libuartmem.so.{major}",
                     f"lib/libuartmem.so.{VERSION}", "bin/uartmem", "bin/uartmem-sim", "bin/uartmem-serve",
                     "lib/pkgconfig/uartmem.pc", "lib/cmake/uartmem/uartmemConfig.cmake",
                     "share/doc/uartmem/README.md", "share/doc/uartmem/LICENSE",
                     "share/doc/uartmem/docs/api.md"]:
        assert expected in files
    soname = sh("objdump", "-p", prefix / "lib" / "libuartmem.so")
    assert f"SONAME               libuartmem.so.{major}" in soname


@pytest.mark.skipif(ON_WINE, reason="the Linux tree")
def test_a_host_project_through_the_cmake_package(prefix, tmp_path, sim):
    sh("cmake", "-S", os.path.join(SOURCE, "tests/install/consumer"), "-B", tmp_path,
       "-G", "Ninja", f"-DCMAKE_PREFIX_PATH={prefix}")
    sh("cmake", "--build", tmp_path)
    s = sim()
    assert sh(tmp_path / "consumer", s.port) == f"0x600df00d {VERSION} 0\n"


@pytest.mark.skipif(ON_WINE, reason="the Linux tree")
def test_a_host_project_through_pkg_config(prefix, tmp_path, sim):
    env = dict(os.environ, PKG_CONFIG_PATH=str(prefix / "lib" / "pkgconfig"))
    flags = sh("pkg-config", "--cflags", "--libs", "uartmem", env=env).split()
    libdir = sh("pkg-config", "--variable=libdir", "uartmem", env=env).strip()
    sh("cc", os.path.join(SOURCE, "tests/install/consumer/main.c"), *flags,
       f"-Wl,-rpath,{libdir}", "-o", tmp_path / "consumer")
    s = sim()
    assert sh(tmp_path / "consumer", s.port) == f"0x600df00d {VERSION} 0\n"


@pytest.mark.skipif(ON_WINE, reason="the Linux tree")
def test_the_installed_tool_finds_its_library(prefix, sim):
    s = sim()
    sh(prefix / "bin" / "uartmem", "-p", s.port, "write", "8", "5")
    assert sh(prefix / "bin" / "uartmem", "-p", s.port, "read", "8") == "0x00000008: 0x00000005\n"


@pytest.mark.skipif(ON_WINE, reason="the Linux tree")
@pytest.mark.parametrize("how", ["find_package", "add_subdirectory"])
def test_the_example_firmware_copied_out_builds_against_the_agent(prefix, tmp_path, how):
    """What a firmware author does: copy the example and build it with their
    own cross toolchain, against the installed, architecture-independent
    package (64-bit host, 32-bit target), or against a checkout's target/."""
    if shutil.which("arm-none-eabi-gcc") is None:
        pytest.skip("arm-none-eabi-gcc is not installed")
    agent = prefix / "share" / "uartmem-agent"
    for header in ("include/uartmem-agent/target/agent.h",
                   "include/uartmem-agent/protocol/record.h",
                   "share/cmake/uartmem-agent/uartmem-agentConfig.cmake",
                   "share/cmake/uartmem-agent/uartmem-agentConfigVersion.cmake",
                   "share/uartmem-agent/target/access/armv6m.S"):
        assert (prefix / header).is_file(), header
    source = tmp_path / "firmware"
    shutil.copytree(agent / "examples" / "mps2-an385", source)
    args = []
    if how == "add_subdirectory":
        # The example's own CMakeLists takes the target a parent has added.
        (tmp_path / "CMakeLists.txt").write_text(
            "cmake_minimum_required(VERSION 3.21)\nproject(parent C ASM)\n"
            f"add_subdirectory({SOURCE}/target uartmem-agent)\nadd_subdirectory(firmware)\n")
        source = tmp_path
    else:
        args = [f"-DCMAKE_PREFIX_PATH={prefix}"]
    build = tmp_path / "build"
    sh("cmake", "-S", source, "-B", build, "-G", "Ninja",
       f"-DCMAKE_TOOLCHAIN_FILE={SOURCE}/cmake/arm-none-eabi.cmake", *args)
    sh("cmake", "--build", build)
    elf = build / "uartmem-example-mps2-an385.elf"
    symbols = sh("arm-none-eabi-nm", elf)
    for name in ("counter", "config", "sensors", "uartmem_agent_poll", "uartmem_cm_fault"):
        assert re.search(rf" {name}$", symbols, re.M), name


@pytest.mark.skipif(ON_WINE, reason="the Linux archive")
def test_the_linux_archive(tmp_path):
    import platform
    archive = package(tmp_path, "TGZ")
    assert archive.name == f"uartmem-{VERSION}-Linux-{platform.machine()}.tar.gz"
    with tarfile.open(archive) as t:
        names = t.getnames()
    assert any(n.endswith("/lib/libuartmem.so") for n in names)
    assert any(n.endswith("/include/uartmem.h") for n in names)
    assert any(n.endswith("/bin/uartmem-sim") for n in names)


def uartmem_package_known():
    """Whether dpkg knows a uartmem package in any state but gone: installed, or
    removed with its configuration kept. Either belongs to the machine's owner."""
    r = subprocess.run(["dpkg-query", "-W", "-f=${db:Status-Status}", "uartmem"],
                       capture_output=True, text=True, stdin=subprocess.DEVNULL)
    return r.returncode == 0 and r.stdout.strip() not in ("", "not-installed")


def may_install_packages():
    """Only a CI machine, which is thrown away, has its packages changed, and
    only when there is no uartmem package on it to replace."""
    return (os.environ.get("CI") == "true" and os.geteuid() == 0 and shutil.which("apt-get")
            and not uartmem_package_known())


def hosts_run_against(usr, tmp_path, sim):
    """The host project through CMake and through pkg-config, and the tool, all
    from the tree under `usr` (/usr once installed)."""
    s = sim()
    sh("cmake", "-S", os.path.join(SOURCE, "tests/install/consumer"), "-B", tmp_path / "cmake",
       "-G", "Ninja", f"-DCMAKE_PREFIX_PATH={usr}")
    sh("cmake", "--build", tmp_path / "cmake")
    consumers = [tmp_path / "cmake" / "consumer", tmp_path / "pc-consumer"]
    env = dict(os.environ, PKG_CONFIG_PATH=str(usr / "lib" / "pkgconfig"))
    flags = sh("pkg-config", "--cflags", "--libs", "uartmem", env=env).split()
    libdir = sh("pkg-config", "--variable=libdir", "uartmem", env=env).strip()
    sh("cc", os.path.join(SOURCE, "tests/install/consumer/main.c"), *flags,
       f"-Wl,-rpath,{libdir}", "-o", consumers[1])
    for consumer in consumers:
        assert sh(consumer, s.port) == f"0x600df00d {VERSION} 0\n"
        loaded = [line.split("=>")[1].split()[0] for line in sh("ldd", consumer).splitlines()
                  if "libuartmem" in line]
        assert [os.path.dirname(os.path.realpath(p)) for p in loaded] == [
            os.path.realpath(usr / "lib")], "the tree's library"
    assert sh(usr / "bin" / "uartmem", "-p", s.port, "read", "0x100") == "0x00000100: 0x600df00d\n"


@pytest.mark.skipif(ON_WINE, reason="the Debian package")
def test_the_deb_holds_a_tree_hosts_build_and_run_against(tmp_path, sim):
    deb = package(tmp_path / "out", "DEB")
    fields = sh("dpkg-deb", "--field", deb, "Package", "Depends")
    assert fields.startswith("Package: uartmem\n") and "libc6" in fields
    if not may_install_packages():
        # Anywhere but a CI machine the package is looked at, not installed.
        sh("dpkg-deb", "-x", deb, tmp_path / "root")
        hosts_run_against(tmp_path / "root" / "usr", tmp_path, sim)
        return
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    sh("apt-get", "install", "-y", "-qq", deb, env=env)
    try:
        hosts_run_against(pathlib.Path("/usr"), tmp_path, sim)
    finally:
        sh("apt-get", "remove", "-y", "-qq", "--purge", "uartmem", env=env)
    assert not os.path.exists("/usr/bin/uartmem")
    assert not os.path.exists("/usr/lib/libuartmem.so")


@pytest.mark.skipif(not ON_WINE, reason="the Windows zip")
def test_the_windows_zip_holds_what_a_user_needs_and_runs(tmp_path, sim):
    archive = package(tmp_path, "ZIP")
    top = f"uartmem-{VERSION}-win64/"
    with zipfile.ZipFile(archive) as z:
        names = sorted(n for n in z.namelist() if not n.endswith("/"))
        z.extractall(tmp_path / "out")
    print("\n".join(names))
    for n in ["LICENSE", "README.md", "docs/api.md", "bin/uartmem.dll", "bin/uartmem.exe", "include/uartmem.h",
              "lib/libuartmem.dll.a", "lib/uartmem.def", "lib/cmake/uartmem/uartmemConfig.cmake"]:
        assert top + n in names
    binaries = [n for n in names if n.endswith((".dll", ".exe"))]
    # The tool's serve runs the server beside it.
    assert binaries == [top + "bin/uartmem-serve.exe", top + "bin/uartmem.dll",
                        top + "bin/uartmem.exe"], "nothing else to ship"
    exe = tmp_path / "out" / top / "bin" / "uartmem.exe"
    s = sim()
    assert run(str(exe), ["-p", s.port, "write", "8", "5"]).returncode == 0
    r = run(str(exe), ["-p", s.port, "read", "8"])
    assert r.stdout.replace("\r\n", "\n") == "0x00000008: 0x00000005\n"
