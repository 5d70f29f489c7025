#!/usr/bin/env python3
"""public_headers_test.py -- the hosts stand on include/ alone

    public_headers_test.py --source DIR --compile-commands FILE [--compile-commands FILE ...]

The hosts are the programs and packages built over the public interfaces: everything under
tools/, python/ and web/, and the benchmarks in bench/ that time a whole program.  None of
them may reach into src/, in either of two ways:

  - an #include that names a header of src/ ("reader/code_pages.h", or a path into src/);
  - a host target that has a directory of src/ on its include path, as the build gives it
    (read from each build's compile_commands.json, so that what CMake passes on from linked
    targets counts too).

Benchmarks of internals, like tests, may include what they measure: they are named in
INTERNAL_BENCHMARKS, and a target built from one of them (or from any source outside the
host folders: tests/, fuzz/, src/) is not a host target.

The libraries that stand on the public headers as the hosts do (the writers, src/writers/)
may include include/, their own files and the system's headers (the C and C++ libraries,
SQLite, libxlsxwriter, iconv), never another folder of src/: by their #include lines and by
their targets' include paths (a target built only from one such library's sources).

Each offence is printed with its file and line, or its target and directory; the check fails
when there is one that PENDING does not list, and when PENDING lists one that is gone.
"""

import argparse
import json
import os
import pathlib
import re
import shlex
import sys

HOST_FOLDERS = ("tools", "python", "web", "bench")

# Benchmarks of the filter's internals, linked with its objects and the test support.
INTERNAL_BENCHMARKS = {
    "bench/input_bench.cpp",     # the input window
    "bench/database_bench.cpp",  # the record walk over the database layer
    "bench/render_bench.cpp",    # the renderers
}

# The libraries over the public headers: folders of src/.
PUBLIC_LIBRARIES = ("src/writers",)

# Offences whose removal is under way in other changes.  The lead empties this list as they
# are merged: an entry that no longer offends fails the check, so the list cannot go stale.
# Files are named by path; include paths by "target NAME".
PENDING: set = set()

SOURCE_SUFFIXES = {".c", ".cc", ".cpp", ".cxx", ".h", ".hh", ".hpp", ".hxx", ".inc", ".ipp"}
SKIPPED_FOLDERS = {"node_modules", "build", "__pycache__"}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
TARGET = re.compile(r"CMakeFiles/([^/]+)\.dir/")


def host_files(source):
    """Every C and C++ file under the host folders, as paths relative to `source`."""
    for folder in HOST_FOLDERS:
        for directory, subdirectories, names in os.walk(source / folder):
            subdirectories[:] = sorted(d for d in subdirectories
                                       if d not in SKIPPED_FOLDERS and not d.startswith("."))
            for name in sorted(names):
                path = pathlib.Path(directory, name)
                if path.suffix in SOURCE_SUFFIXES:
                    yield path.relative_to(source).as_posix()


def inside(path, folder):
    try:
        pathlib.Path(path).resolve().relative_to(folder)
        return True
    except ValueError:
        return False


class Resolver:
    """Where an included name lies: a host's own file, a public header, or src/."""

    def __init__(self, source):
        self.source = source
        self.src = (source / "src").resolve()
        self.host_folders = [source / "include"]
        for folder in HOST_FOLDERS:
            for directory, subdirectories, _ in os.walk(source / folder):
                subdirectories[:] = [d for d in subdirectories
                                     if d not in SKIPPED_FOLDERS and not d.startswith(".")]
                self.host_folders.append(pathlib.Path(directory))
        self.src_folders = [pathlib.Path(d) for d, _, _ in os.walk(self.src)]

    def src_header(self, including, quoted, name):
        """The header of src/ that `name` reaches from `including`, or None."""
        if quoted:
            own = (self.source / including).parent / name
            if own.is_file():
                return own if inside(own, self.src) else None
        for folder in self.host_folders:
            if (folder / name).is_file():
                return None
        for folder in self.src_folders:
            candidate = folder / name
            if candidate.is_file() and inside(candidate, self.src):
                return candidate
        return None


def library_files(source):
    """(library, file) for each C and C++ file of a library over the public headers."""
    for library in PUBLIC_LIBRARIES:
        for path in sorted((source / library).rglob("*")):
            if path.is_file() and path.suffix in SOURCE_SUFFIXES:
                yield library, path.relative_to(source).as_posix()


def library_header(source, including, quoted, name, library):
    """The header of the tree outside include/ and `library` that `name` reaches from
    `including`, a file of `library`, or None."""
    own_folder = (source / library).resolve()
    if quoted:
        own = (source / including).parent / name
        if own.is_file():
            return None if inside(own, own_folder) else own
    if (source / "include" / name).is_file():
        return None
    for directory, subdirectories, _ in os.walk(source / "src"):
        subdirectories[:] = sorted(subdirectories)
        candidate = pathlib.Path(directory, name)
        if candidate.is_file() and not inside(candidate, own_folder):
            return candidate
    return None


def include_offences(source):
    """(file, line, text, header) for each #include of a src/ header by a host file."""
    resolver = Resolver(source)
    for relative in host_files(source):
        if relative in INTERNAL_BENCHMARKS:
            continue
        text = (source / relative).read_text(encoding="utf-8", errors="replace")
        for number, line in enumerate(text.splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            header = resolver.src_header(relative, match.group(1) == '"', match.group(2))
            if header is not None:
                yield relative, number, line.strip(), header.resolve().relative_to(source.resolve())
    for library, relative in library_files(source):
        text = (source / relative).read_text(encoding="utf-8", errors="replace")
        for number, line in enumerate(text.splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            header = library_header(source, relative, match.group(1) == '"', match.group(2),
                                    library)
            if header is not None:
                yield relative, number, line.strip(), header.resolve().relative_to(source.resolve())


def include_directories(entry):
    """The include directories of one compile command, made absolute."""
    arguments = entry.get("arguments") or shlex.split(entry["command"])
    directories = []
    flags = ("-I", "-isystem", "-iquote", "-idirafter")
    index = 0
    while index < len(arguments):
        argument = arguments[index]
        for flag in flags:
            if argument == flag and index + 1 < len(arguments):
                index += 1
                directories.append(arguments[index])
            elif argument.startswith(flag) and argument != flag:
                directories.append(argument[len(flag):])
        index += 1
    return [pathlib.Path(entry["directory"], d) for d in directories]


def path_offences(source, compile_commands):
    """(target, first source, sources, directory) for each host target with src/ to include."""
    src = (source / "src").resolve()
    targets = {}
    for commands in compile_commands:
        for entry in json.loads(pathlib.Path(commands).read_text()):
            match = TARGET.search(entry.get("output", "") or entry.get("command", "") or
                                  " ".join(entry.get("arguments", [])))
            file = pathlib.Path(entry["directory"], entry["file"]).resolve()
            try:
                relative = file.relative_to(source.resolve()).as_posix()
            except ValueError:
                relative = str(file)
            name = (commands, match.group(1) if match else relative)
            targets.setdefault(name, []).append((relative, include_directories(entry)))
    for (_, target), sources in sorted(targets.items(), key=lambda item: item[0][1]):
        files = [relative for relative, _ in sources]
        host = all(f.split("/", 1)[0] in HOST_FOLDERS and f not in INTERNAL_BENCHMARKS
                   for f in files)
        # A library over the public headers may reach its own folder.
        allowed = None
        for library in PUBLIC_LIBRARIES:
            if all(f.startswith(library + "/") for f in files):
                allowed = (source / library).resolve()
        if not host and allowed is None:
            continue
        for relative, directories in sources:
            reached = [d for d in directories
                       if inside(d, src) and not (allowed is not None and inside(d, allowed))]
            if reached:
                shown = pathlib.Path(reached[0]).resolve().relative_to(source.resolve())
                yield target, relative, len(files), shown
                break


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--source", required=True, type=pathlib.Path)
    parser.add_argument("--compile-commands", action="append", default=[], required=True)
    args = parser.parse_args()
    source = args.source.resolve()
    for commands in args.compile_commands:
        if not pathlib.Path(commands).is_file():
            print(f"public headers: {commands} is missing (CMAKE_EXPORT_COMPILE_COMMANDS)")
            return 1

    found = {}
    for relative, number, line, header in include_offences(source):
        found.setdefault(relative, []).append(f"{relative}:{number}: {line}  ({header})")
    for target, relative, count, directory in path_offences(source, args.compile_commands):
        more = f" and {count - 1} more" if count > 1 else ""
        found.setdefault(f"target {target}", []).append(
            f"target {target}: {relative}{more} compiled with {directory}/ on the include path")

    new = sorted(set(found) - PENDING)
    pending = sorted(set(found) & PENDING)
    gone = sorted(PENDING - set(found))
    for title, keys in (("Hosts (and libraries over the public headers) that include src/", new),
                        ("Known and pending (PENDING in this check)", pending)):
        if keys:
            print(f"{title}:")
            for key in keys:
                for line in found[key]:
                    print(f"  {line}")
    if gone:
        print("PENDING lists what no longer offends; take it out of the list:")
        for key in gone:
            print(f"  {key}")
    if new or gone:
        return 1
    print(f"public headers: no host includes src/ but the {len(pending)} pending")
    return 0


if __name__ == "__main__":
    sys.exit(main())
