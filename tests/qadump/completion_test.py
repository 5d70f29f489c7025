#!/usr/bin/env python3
"""qadump's shell completions: each names every option --help gives, and bash and fish
complete options, formats and code pages when asked as they ask (zsh: its syntax)."""
import argparse
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

ARGS = None


def help_options():
    text = subprocess.run([ARGS.qadump, "--help"], capture_output=True, check=True).stdout.decode()
    return sorted(set(re.findall(r"^\s+(?:-\w, )?(--[a-z-]+)", text, re.MULTILINE)))


class Completions(unittest.TestCase):
    def setUp(self):
        # The completions run "qadump", as a user's shell finds it.
        self.bin = tempfile.TemporaryDirectory()
        os.symlink(os.path.abspath(ARGS.qadump), os.path.join(self.bin.name, "qadump"))
        self.environment = dict(os.environ, PATH=self.bin.name + os.pathsep + os.environ["PATH"],
                                HOME=self.bin.name, XDG_CONFIG_HOME=self.bin.name)

    def tearDown(self):
        self.bin.cleanup()

    def test_every_completion_names_every_option(self):
        options = help_options()
        self.assertIn("--list-code-pages", options)
        for name in ("qadump.bash", "_qadump", "qadump.fish"):
            text = (pathlib.Path(ARGS.completions) / name).read_text()
            for option in options:
                with self.subTest(file=name, option=option):
                    if name == "qadump.fish":
                        self.assertRegex(text, rf"-l {re.escape(option[2:])}\b")
                    else:
                        self.assertRegex(text, rf"{re.escape(option)}\b")

    def bash(self, *words):
        script = (f"source {ARGS.completions}/qadump.bash\n"
                  f"COMP_WORDS=({' '.join(repr(word) for word in words)})\n"
                  f"COMP_CWORD={len(words) - 1}\n_qadump\n"
                  'printf "%s\\n" "${COMPREPLY[@]}"\n')
        result = subprocess.run(["bash", "-c", script], capture_output=True, check=True,
                                env=self.environment, timeout=60)
        return sorted(filter(None, result.stdout.decode().splitlines()))

    def fish(self, line):
        script = f"source {ARGS.completions}/qadump.fish; complete -C {line!r}"
        result = subprocess.run(["fish", "--no-config", "-c", script], capture_output=True,
                                check=True, env=self.environment, timeout=60)
        return sorted(entry.split("\t")[0] for entry in result.stdout.decode().splitlines())

    def test_bash_and_fish_complete_options_formats_and_code_pages(self):
        pages = subprocess.run([ARGS.qadump, "--list-code-pages"], capture_output=True,
                               check=True).stdout.decode().splitlines()[1:]
        cp85 = sorted(line.split()[0] for line in pages if line.split()[0].startswith("CP85"))
        self.assertIn("CP850", cp85)
        formats = ["csv", "json", "jsonl", "postgresql", "sql", "sqlite", "table", "tsv", "xlsx"]
        cases = [
            (["qadump", "--fo"], "qadump --fo", ["--force", "--format", "--formula-guard"]),
            (["qadump", "--list"], "qadump --list", ["--list-code-pages"]),
            (["qadump", "-f", ""], "qadump -f ", formats),
            (["qadump", "--values", "t"], "qadump --values t", ["typed"]),
            (["qadump", "--encoding", "CP85"], "qadump --encoding CP85", cp85),
        ]
        for words, line, expected in cases:
            with self.subTest(line):
                self.assertEqual(self.bash(*words), expected)
                self.assertEqual(self.fish(line), expected)

    def test_zsh_reads_its_completion(self):
        result = subprocess.run(["zsh", "-n", f"{ARGS.completions}/_qadump"], capture_output=True,
                                timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--qadump", required=True)
    parser.add_argument("--completions", required=True)
    ARGS, rest = parser.parse_known_args()
    for shell in ("bash", "fish", "zsh"):
        if shutil.which(shell) is None:
            sys.exit(f"{shell} is not installed (apt-get install {shell})")
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
