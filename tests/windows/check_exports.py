#!/usr/bin/env python3
"""Checks the export table of the 32-bit qafilter.dll from `objdump -p`.

Usage: check_exports.py OBJDUMP DLL

The DLL must be 32-bit, export exactly the twenty entry-point names with the
ordinals 1 to 20 in ascending name order, give the four names of the empty
routine one address and every other name an address of its own, take its
records from the global-memory calls of KERNEL32, and import no MinGW runtime
DLL (libgcc and libstdc++ are linked in).  Exits 77 when the
DLL has not been built and QAFILTER_REQUIRE_WINDOWS is not set.
"""
import os
import re
import subprocess
import sys

EXPORTS = [
    "FylAllocProc", "FylDoSpecial", "FylFreeProc", "FylGetData", "FylGetInfo",
    "FylGetRtns", "FylGetSectionData", "FylLocalDown", "FylLocalUp", "FylSetData",
    "FylSetSectionData", "FylSetSoRtn", "FylSetUser", "FylStreamClose", "FylStreamOpen",
    "FylStreamRead", "FylStreamReadRecord", "FylStreamSection", "FylStreamSeek",
    "FylStreamTell",
]
EMPTY_ROUTINE = ["FylDoSpecial", "FylGetSectionData", "FylSetSectionData", "FylStreamClose"]
GLOBAL_MEMORY = ["GlobalAlloc", "GlobalFree", "GlobalLock", "GlobalUnlock"]
RUNTIME_DLL = re.compile(r"^(libgcc|libstdc\+\+|libwinpthread)", re.IGNORECASE)
SKIP = 77


def parse(dump):
    """Returns (magic, ordinal base, {ordinal: rva}, {name: ordinal}, [imported dlls])."""
    magic = re.search(r"^Magic\s+([0-9a-fA-F]+)", dump, re.MULTILINE)
    base = re.search(r"^Ordinal Base\s+(\d+)", dump, re.MULTILINE)
    base = int(base.group(1)) if base else None
    addresses = {}
    for index, rva in re.findall(r"^\s*\[\s*(\d+)\] \+base\[\s*\d+\]\s+([0-9a-fA-F]+) Export RVA",
                                 dump, re.MULTILINE):
        addresses[int(index) + base] = int(rva, 16)
    names = {}
    table = dump.split("[Ordinal/Name Pointer] Table", 1)
    if len(table) == 2:
        for line in table[1].splitlines()[1:]:
            # "[   0] Name", or "[   0] +base[   1]  0000 Name" in other binutils versions
            match = re.match(r"^\s*\[\s*(\d+)\](?:\s+\+base\[\s*\d+\]\s+[0-9a-fA-F]+)?\s+(\S+)\s*$",
                             line)
            if not match:
                break
            names[match.group(2)] = int(match.group(1)) + base
    imports = re.findall(r"^\s*DLL Name:\s*(\S+)", dump, re.MULTILINE)
    return (magic.group(1) if magic else None), base, addresses, names, imports


def problems(dump):
    magic, base, addresses, names, imports = parse(dump)
    found = []
    if magic != "010b":
        found.append(f"not a 32-bit image (optional header magic {magic})")
    if base != 1:
        found.append(f"ordinal base {base}, not 1")
    if sorted(addresses) != list(range(1, len(EXPORTS) + 1)):
        found.append(f"export address table has ordinals {sorted(addresses)}")
    if sorted(names) != sorted(EXPORTS):
        found.append(f"exported names {sorted(names)}")
    for ordinal, name in enumerate(EXPORTS, start=1):
        if name in names and names[name] != ordinal:
            found.append(f"{name} has ordinal {names[name]}, not {ordinal}")
    by_name = {name: addresses.get(ordinal) for name, ordinal in names.items()}
    empty = {by_name.get(name) for name in EMPTY_ROUTINE}
    if len(empty) != 1 or None in empty:
        found.append(f"the empty routine's names lead to {sorted(map(str, empty))}")
    others = [by_name.get(name) for name in EXPORTS if name not in EMPTY_ROUTINE]
    if len(empty) == 1 and len(set(others) | empty) != len(others) + 1:
        found.append("two entry points share an address")
    imported = set(re.findall(r"^\s*[0-9a-fA-F]+\s+\d+\s+(\w+)\s*$", dump, re.MULTILINE))
    missing = [call for call in GLOBAL_MEMORY if call not in imported]
    if missing:
        found.append(f"does not import {missing}")
    runtime = [dll for dll in imports if RUNTIME_DLL.match(dll)]
    if runtime:
        found.append(f"imports the runtime DLLs {runtime}")
    return found


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: check_exports.py OBJDUMP DLL")
    objdump, dll = sys.argv[1], sys.argv[2]
    if not os.path.exists(dll):
        print(f"SKIPPED: {dll} has not been built (cmake --preset windows && "
              "cmake --build --preset windows)")
        sys.exit(1 if os.environ.get("QAFILTER_REQUIRE_WINDOWS") else SKIP)
    dump = subprocess.run([objdump, "-p", dll], check=True, capture_output=True,
                          text=True).stdout
    found = problems(dump)
    for problem in found:
        print(f"{dll}: {problem}")
    if found:
        sys.exit(1)
    print(f"{dll}: 20 names, ordinals 1 to 20, one empty routine under four names")


if __name__ == "__main__":
    main()
