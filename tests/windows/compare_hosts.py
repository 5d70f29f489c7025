#!/usr/bin/env python3
"""Runs the Windows host under Wine and its Linux twin on the same databases.

Usage: compare_hosts.py WRITER LINUX_HOST WINE_HOST WORK_DIR [SAMPLES_DIR]

WRITER writes the generated databases into WORK_DIR/databases; the .dtf files
of SAMPLES_DIR, if any, are read as well.  Both hosts must succeed and print
the same bytes.  Exits 77 when the Windows build or Wine is missing and
QAFILTER_REQUIRE_WINDOWS is not set.
"""
import difflib
import glob
import os
import shutil
import subprocess
import sys

SKIP = 77
WINE_TIMEOUT = 240


def skip(reason):
    print(f"SKIPPED: {reason}")
    sys.exit(1 if os.environ.get("QAFILTER_REQUIRE_WINDOWS") else SKIP)


def wine_environment(host):
    """A private 32-bit prefix next to the Windows build, quiet and without extras."""
    env = dict(os.environ)
    env["WINEPREFIX"] = os.path.join(os.path.dirname(os.path.dirname(host)), "wine-prefix")
    env["WINEARCH"] = "win32"
    env["WINEDEBUG"] = "-all"
    env["WINEDLLOVERRIDES"] = "mscoree,mshtml,winemenubuilder.exe="
    env.pop("DISPLAY", None)
    return env


def prepare_prefix(wine, env):
    if os.path.exists(os.path.join(env["WINEPREFIX"], "system.reg")):
        return
    os.makedirs(env["WINEPREFIX"], exist_ok=True)
    subprocess.run([wine, "wineboot", "-i"], env=env, check=True, timeout=WINE_TIMEOUT,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wineserver = shutil.which("wineserver")
    if wineserver:
        subprocess.run([wineserver, "-w"], env=env, timeout=WINE_TIMEOUT)


def run(command, cwd, env=None):
    result = subprocess.run(command, cwd=cwd, env=env, capture_output=True,
                            timeout=WINE_TIMEOUT)
    if result.returncode != 0:
        sys.stderr.write(result.stderr.decode(errors="replace"))
        sys.exit(f"{' '.join(command[:2])} failed with exit code {result.returncode}")
    return result.stdout


def main():
    if len(sys.argv) not in (5, 6):
        sys.exit("usage: compare_hosts.py WRITER LINUX_HOST WINE_HOST WORK_DIR [SAMPLES_DIR]")
    writer, linux_host, wine_host, work_dir = (os.path.abspath(p) for p in sys.argv[1:5])
    samples_dir = sys.argv[5] if len(sys.argv) == 6 else None
    if not os.path.exists(wine_host):
        skip(f"{wine_host} has not been built (cmake --preset windows && "
             "cmake --build --preset windows)")
    wine = shutil.which("wine")
    if wine is None:
        skip("wine is not installed")

    databases_dir = os.path.join(work_dir, "databases")
    shutil.rmtree(databases_dir, ignore_errors=True)
    os.makedirs(databases_dir)
    run([writer, databases_dir], cwd=work_dir)
    if samples_dir:
        for sample in sorted(glob.glob(os.path.join(samples_dir, "*.dtf"))):
            shutil.copy(sample, os.path.join(databases_dir, "samples-" + os.path.basename(sample)))
    names = sorted(os.listdir(databases_dir))

    expected = run([linux_host] + names, cwd=databases_dir)
    env = wine_environment(wine_host)
    prepare_prefix(wine, env)
    actual = run([wine, wine_host] + names, cwd=databases_dir, env=env)

    with open(os.path.join(work_dir, "linux_host.out"), "wb") as out:
        out.write(expected)
    with open(os.path.join(work_dir, "wine_host.out"), "wb") as out:
        out.write(actual)
    if actual != expected:
        diff = difflib.unified_diff(expected.decode(errors="replace").splitlines(True),
                                    actual.decode(errors="replace").splitlines(True),
                                    "linux_host", "wine_host")
        sys.stdout.writelines(list(diff)[:200])
        sys.exit("the Windows DLL and the Linux library sent different calls")
    print(f"{len(names)} databases, {len(expected)} bytes of identical output: {' '.join(names)}")


if __name__ == "__main__":
    main()
