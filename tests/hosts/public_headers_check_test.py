#!/usr/bin/env python3
"""public_headers_check_test.py -- the public-header check finds what it is there to find

Builds a small tree of its own: a host and a library over the public headers that include
what they may (include/, their own files, the system's headers) and what they may not (a
header of another folder of src/, by name or by a relative path), and compile commands with
and without src/ on the include path; the check must name exactly the offences."""

import json
import pathlib
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import public_headers_test as check  # noqa: E402


def write(path, text=""):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)


class Check(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.source = pathlib.Path(self.scratch.name).resolve()
        write(self.source / "include/qareader.h")
        write(self.source / "src/reader/byte_scan.h")
        write(self.source / "src/database/record_reader.h")
        write(self.source / "src/writers/byte_scan.h")
        write(self.source / "src/writers/words.h")
        write(self.source / "tools/qadump/messages.h")

    def tearDown(self):
        self.scratch.cleanup()

    def offences(self):
        return sorted((relative, number) for relative, number, _, _ in
                      check.include_offences(self.source))

    def test_includes_of_the_library_and_of_a_host(self):
        write(self.source / "src/writers/text_writers.cpp", "\n".join([
            '#include "byte_scan.h"',                    # its own
            '#include "words.h"',
            '#include "qareader.h"',                     # public
            "#include <sqlite3.h>",                      # the system's
            "#include <string>",
            '#include "reader/byte_scan.h"',             # 6: the reader's
            '#include "../database/record_reader.h"',    # 7: the filter's
            "#include <database/record_reader.h>",       # 8: through -I src
            '#include "../../tools/qadump/messages.h"',  # 9: a host's
        ]))
        write(self.source / "tools/qadump/main.cpp", "\n".join([
            '#include "messages.h"',
            '#include "qareader.h"',
            '#include "reader/byte_scan.h"',             # 3
        ]))
        self.assertEqual(self.offences(), [
            ("src/writers/text_writers.cpp", 6), ("src/writers/text_writers.cpp", 7),
            ("src/writers/text_writers.cpp", 8), ("src/writers/text_writers.cpp", 9),
            ("tools/qadump/main.cpp", 3)])

    def test_include_paths_of_the_library_targets(self):
        write(self.source / "src/writers/json.cpp")
        write(self.source / "tests/writers/writer_test.cpp")
        build = self.source / "build"

        def entry(file, target, *directories):
            flags = " ".join(f"-I{self.source / d}" for d in directories)
            return {"directory": str(build), "file": str(self.source / file),
                    "command": f"c++ {flags} -c {file}",
                    "output": f"{target}/CMakeFiles/{target}.dir/{file}.o"}

        commands = build / "compile_commands.json"
        write(commands, json.dumps([
            entry("src/writers/json.cpp", "writers_fine", "include", "src/writers"),
            entry("src/writers/json.cpp", "writers_reaching", "include", "src"),
            entry("src/writers/json.cpp", "writers_and_reader", "include", "src/reader"),
            # A test may include what it tests.
            entry("src/writers/json.cpp", "writer_tests", "include", "src"),
            entry("tests/writers/writer_test.cpp", "writer_tests", "include", "src"),
        ]))
        reached = sorted((target, str(directory)) for target, _, _, directory in
                         check.path_offences(self.source, [commands]))
        self.assertEqual(reached, [("writers_and_reader", "src/reader"),
                                   ("writers_reaching", "src")])


if __name__ == "__main__":
    unittest.main(verbosity=2)
