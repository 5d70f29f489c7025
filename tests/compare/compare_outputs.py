#!/usr/bin/python3
"""compare_outputs.py -- proves a change alters no output: two builds, one corpus, byte for byte

    tests/compare/compare_outputs.py [options] BASE [NEW]

BASE is a build directory (one holding CMakeCache.txt) or a git revision of this repository
("09cc02d", "main", "HEAD~1"), which is then built in a temporary checkout with the default
preset's settings but without tests (--cache DIR keeps that build for the next run).  NEW is
a build directory (default: build/default of this repository); it must be a build with tests,
whose generators write the corpus.

The corpus, written once into the work directory so that both builds read the same bytes:
  - the samples (samples/*.dtf);
  - the fixtures the tests make: qadump's golden fixtures (tests/qadump/golden/fixtures, by
    make_fixture), the descriptions written inline in the Python tests (tests/qadump,
    tests/reliability, python/tests: those whose text the test states, found without running
    the tests; those of more than --fixture-records records are left out and counted), the
    reader's sound fixtures (reader_write_fixtures), the Windows hosts' databases
    (qa_sample_writer), and qagen's databases from every .qagen description (samples, fuzz
    seeds, the benchmarks' mix) and the fuzz seed corpus (fuzz/make_seeds.cmake);
  - the fuzz regressions (fuzz/regressions/*/*).

Each database is read by both builds' programs, in five code pages (CP437, CP850, CP852,
CP865, CP1252; --code-pages to choose):
  - qadump in every format (table, csv, tsv, json, jsonl, sqlite compared through
    `sqlite3 DB .dump`, xlsx compared part by part once unzipped, sql in each dialect), in both
    value modes, with --schema (as a table, CSV and JSON) and --info (as text and JSON); and
    in CP437 a few options (the formula guard, CR LF, another delimiter, no header, offset and
    limit, columns, --wide, --strict, standard input, the outside-filter path);
  - the SQLite extension (libqasqlite), both value modes;
  - the Python package (PYTHONPATH=BUILD/python, /usr/bin/python3): records() in both modes,
    read_pandas in both modes and with exact decimals, hashed with their warnings;
  - the filter alone and the reader alone: bench/filter_read --hash and --count,
    bench/reader_read --hash and --hash --per-value (CP437).
Each run's exit status, standard output, standard error and output files are compared.  The
build directories' own paths are shown as <build> in every output; in --info the filter's
build stamp is masked, and the reader's version too when the two builds' versions differ (the
report says so; --exact-versions keeps them).  Workbooks' creation times are masked.

The first differences are printed (--show N, default 10): what was run, which part differs,
and the first differing line or byte; both outputs of each are kept in the work directory.
Exit status: 0 when every output is the same, 1 when any differs, 2 when the comparison could
not be made (a build or a generator failed, qadump is missing).  A program or the Python
package that one build lacks is left out of the comparison, and the report names it.

--quick compares a smaller corpus (samples, qadump's golden fixtures, the reader's fixtures,
the fuzz regressions) in CP437 and CP852: a check of a few seconds.  The default run takes
about three minutes on four cores (-j, default 4), the base build apart.
"""

import argparse
import ast
import builtins
import concurrent.futures
import dataclasses
import hashlib
import itertools
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent.parent
PYTHON = "/usr/bin/python3"

CODE_PAGES = ["CP437", "CP850", "CP852", "CP865", "CP1252"]
QUICK_CODE_PAGES = ["CP437", "CP852"]
TEXT_FORMATS = ["table", "csv", "tsv", "json", "jsonl"]
DIALECTS = ["postgresql", "sqlite", "mysql"]
MODES = ["display", "typed"]
RUN_TIMEOUT = 300
KEPT_DIFFERENCES = 200  # both outputs are kept for this many differences


def fail(message):
    print(f"compare: {message}", file=sys.stderr)
    sys.exit(2)


def run(command, **options):
    return subprocess.run([str(c) for c in command], **options)


# ---- Builds -------------------------------------------------------------------------------

@dataclasses.dataclass
class Build:
    label: str  # "base" or "new"
    directory: pathlib.Path

    def path(self, relative):
        return self.directory / relative

    def has(self, relative):
        return self.path(relative).exists()

    def python_dir(self):
        package = self.path("python/qafilter")
        built = package.is_dir() and list(package.glob("_reader*.so"))
        return self.path("python") if built else None

    def strings(self):
        """The spellings of this build's directory, longest first, as outputs may show it."""
        spellings = {str(self.directory), str(self.directory.resolve())}
        return sorted((s.encode() for s in spellings), key=len, reverse=True)


def preset_settings(source):
    """The cache variables of `source`'s default preset, its inherited presets' first."""
    presets = {p["name"]: p for p in
               json.loads((source / "CMakePresets.json").read_text())["configurePresets"]}

    def settings(name):
        preset = presets[name]
        merged = {}
        inherits = preset.get("inherits", [])
        for parent in [inherits] if isinstance(inherits, str) else inherits:
            merged.update(settings(parent))
        merged.update(preset.get("cacheVariables", {}))
        return merged

    return settings("default")


def build_revision(revision, cache, jobs):
    """Builds `revision` without tests; returns its build directory."""
    done = run(["git", "-C", ROOT, "rev-parse", "--verify", "--quiet", f"{revision}^{{commit}}"],
               capture_output=True, text=True)
    if done.returncode != 0:
        fail(f"{revision} is neither a build directory nor a revision of {ROOT}")
    commit = done.stdout.strip()
    if cache:
        root = pathlib.Path(cache).resolve() / commit
    else:
        root = pathlib.Path(tempfile.mkdtemp(prefix="qacompare-base-")) / commit
    source, build = root / "source", root / "build"
    if not (source / ".complete").exists():
        shutil.rmtree(source, ignore_errors=True)
        source.mkdir(parents=True)
        archive = subprocess.Popen(["git", "-C", str(ROOT), "archive", commit],
                                   stdout=subprocess.PIPE)
        extracted = run(["tar", "-x", "-C", source], stdin=archive.stdout)
        archive.stdout.close()
        if archive.wait() != 0 or extracted.returncode != 0:
            fail(f"could not check out {commit} into {source}")
        (source / ".complete").touch()
    settings = preset_settings(source)
    # What is installed is the machine's: the comparison installs nothing.
    settings.update({"QAFILTER_BUILD_TESTS": "OFF", "QAFILTER_SETUP": "OFF",
                     "QAFILTER_BUILD_WEB": "OFF", "QAFILTER_BUILD_WINDOWS_DLL": "OFF"})
    print(f"compare: building {revision} ({commit[:12]}) in {build}", flush=True)
    started = time.monotonic()
    if not (build / "build.ninja").exists():
        configure = run(["cmake", "-S", source, "-B", build, "-G", "Ninja",
                         *(f"-D{k}={v}" for k, v in sorted(settings.items()))],
                        capture_output=True, text=True)
        if configure.returncode != 0:
            fail(f"configuring {revision} failed:\n{configure.stdout}{configure.stderr}")
    built = run(["cmake", "--build", build, "-j", str(jobs)], capture_output=True, text=True)
    if built.returncode != 0:
        fail(f"building {revision} failed:\n{built.stdout[-4000:]}{built.stderr[-4000:]}")
    print(f"compare: built {revision} in {time.monotonic() - started:.0f} s", flush=True)
    return build, (None if cache else root.parent)


# ---- The corpus ---------------------------------------------------------------------------

DESCRIPTION_STATEMENTS = {"newer", "settings", "field", "fields", "record", "repeat", "claim"}
FIXTURE_CALLS = {"database", "fixture", "make_fixture", "write_text"}
SAFE_BUILTINS = {name: getattr(builtins, name)
                 for name in ("range", "len", "str", "int", "list", "dict", "tuple", "sorted",
                              "enumerate", "zip", "min", "max", "sum", "chr", "ord", "repr",
                              "reversed", "set", "format")}
SAFE_METHODS = {"join", "format", "replace", "items", "keys", "values", "upper", "lower", "strip",
                "rstrip", "lstrip", "split", "splitlines", "ljust", "rjust", "center", "zfill",
                "append", "extend", "startswith", "endswith", "encode", "decode"}
SAFE_STATEMENTS = (ast.Expr, ast.Assign, ast.AugAssign, ast.AnnAssign, ast.For, ast.If,
                   ast.Return, ast.Pass, ast.Break, ast.Continue)


def is_description(text):
    """A text that make_fixture takes: one known statement a line, at least one field."""
    lines = [line.split() for line in text.splitlines() if line.strip()]
    return ("\n" in text and all(words[0] in DESCRIPTION_STATEMENTS for words in lines)
            and any(words[0] in ("field", "fields") and len(words) > 2 for words in lines))


def safe(node):
    """True when evaluating `node` can do nothing but compute: no call but of the builtins and
    string and container methods above (or of functions made only of such code, which the
    namespace holds by then), no attribute but those methods, no imports."""
    for inner in ast.walk(node):
        if isinstance(inner, (ast.Lambda, ast.Await, ast.Yield, ast.YieldFrom, ast.NamedExpr,
                              ast.Import, ast.ImportFrom, ast.Global, ast.Nonlocal, ast.With,
                              ast.While, ast.Try, ast.Raise, ast.Delete, ast.ClassDef)):
            return False
        if isinstance(inner, ast.Attribute) and inner.attr not in SAFE_METHODS:
            return False
        if isinstance(inner, ast.stmt) and not isinstance(
                inner, SAFE_STATEMENTS + (ast.FunctionDef,)):
            return False
    return True


def evaluate(node, env):
    if not safe(node):
        return None
    try:
        return eval(compile(ast.Expression(node), "<fixture>", "eval"), env)  # noqa: S307
    except BaseException:  # a name the test binds at run time, or anything else: left out
        return None


def module_namespace(tree):
    """The module's constants and its functions made only of safe code."""
    namespace = {"__builtins__": SAFE_BUILTINS}
    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            if safe(node) and not node.decorator_list:
                exec(compile(ast.Module(body=[node], type_ignores=[]), "<fixture>", "exec"),
                     namespace)  # noqa: S102
        elif isinstance(node, ast.Assign) and len(node.targets) == 1:
            value = evaluate(node.value, namespace)
            if value is not None:
                bind(node.targets[0], value, namespace)
    return namespace


def bind(target, value, env):
    if isinstance(target, ast.Name):
        env[target.id] = value
        return True
    if isinstance(target, (ast.Tuple, ast.List)):
        try:
            values = list(value)
        except TypeError:
            return False
        return len(values) == len(target.elts) and all(
            bind(t, v, env) for t, v in zip(target.elts, values))
    return False


def walk_fixtures(node, envs, found):
    """Descriptions handed to the tests' fixture helpers, with each loop's values bound."""
    if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
        envs = [dict(env) for env in envs]
        for child in node.body:
            walk_fixtures(child, envs, found)
        return
    if isinstance(node, ast.For):
        bound = []
        for env in envs:
            items = evaluate(node.iter, env)
            if items is None:
                continue
            try:
                items = list(itertools.islice(iter(items), 100))
            except TypeError:
                continue
            for item in items:
                inner = dict(env)
                if bind(node.target, item, inner):
                    bound.append(inner)
        for child in node.body:
            walk_fixtures(child, bound or envs, found)
        return
    if isinstance(node, ast.Assign) and len(node.targets) == 1:
        for env in envs:
            value = evaluate(node.value, env)
            if value is not None:
                bind(node.targets[0], value, env)
    if isinstance(node, (ast.ListComp, ast.SetComp, ast.DictComp, ast.GeneratorExp)):
        # A comprehension of one loop, like a for statement around its element.
        if len(node.generators) == 1 and not node.generators[0].ifs:
            loop = node.generators[0]
            elements = [node.key, node.value] if isinstance(node, ast.DictComp) else [node.elt]
            statement = ast.For(target=loop.target, iter=loop.iter, orelse=[],
                                body=[ast.Expr(e) for e in elements])
            walk_fixtures(statement, envs, found)
            return
    if isinstance(node, ast.Call):
        function = node.func
        name = (function.attr if isinstance(function, ast.Attribute)
                else function.id if isinstance(function, ast.Name) else None)
        if name in FIXTURE_CALLS:
            for argument in node.args:
                for env in envs:
                    value = evaluate(argument, env)
                    if isinstance(value, str) and is_description(value):
                        found.append(value)
    for child in ast.iter_child_nodes(node):
        walk_fixtures(child, envs, found)


def inline_descriptions(source):
    """{name: description} of the databases that the Python tests describe in their text."""
    descriptions = {}
    for folder in ("tests/qadump", "tests/reliability", "python/tests"):
        for path in sorted((source / folder).glob("*.py")):
            tree = ast.parse(path.read_text(), str(path))
            found = []
            walk_fixtures(tree, [module_namespace(tree)], found)
            for text in found:
                digest = hashlib.sha256(text.encode()).hexdigest()[:10]
                descriptions.setdefault(text, f"inline-{path.stem}-{digest}")
    return {name: text for text, name in descriptions.items()}


def records_of(description):
    return sum(int(n) for n in re.findall(r"^repeat\s+(\d+)", description, re.M)) + len(
        re.findall(r"^record\b", description, re.M))


class Corpus:
    def __init__(self, directory):
        self.directory = directory
        self.databases = []  # paths
        self.notes = []

    def add(self, path):
        self.databases.append(path)

    def generate(self, what, command):
        done = run(command, capture_output=True, text=True)
        if done.returncode != 0:
            fail(f"{what} failed ({done.returncode}): {' '.join(map(str, command))}\n"
                 f"{done.stderr}")


def make_corpus(source, new, directory, quick, fixture_records):
    corpus = Corpus(directory)
    directory.mkdir(parents=True)
    for generator in ("bin/make_fixture", "bin/reader_write_fixtures", "bin/qa_sample_writer",
                      "bin/qagen"):
        if not new.has(generator):
            fail(f"{new.path(generator)} is missing: NEW must be a build with tests")

    for sample in sorted((source / "samples").glob("*.dtf")):
        target = directory / f"sample-{sample.name}"
        shutil.copyfile(sample, target)
        corpus.add(target)

    for description in sorted((source / "tests/qadump/golden/fixtures").glob("*.txt")):
        target = directory / f"fixture-{description.stem}.dtf"
        corpus.generate("make_fixture", [new.path("bin/make_fixture"), description, target])
        corpus.add(target)

    reader = directory / "reader-fixtures"
    reader.mkdir()
    corpus.generate("reader_write_fixtures", [new.path("bin/reader_write_fixtures"), reader])
    for path in sorted(reader.glob("*.dtf")):
        corpus.add(path)

    for regression in sorted((source / "fuzz/regressions").glob("*/*")):
        target = directory / f"regression-{regression.parent.name}-{regression.name}"
        shutil.copyfile(regression, target)
        corpus.add(target)

    if quick:
        corpus.notes.append("--quick: samples, qadump's golden fixtures, the reader's fixtures "
                            "and the fuzz regressions only")
        return corpus

    windows = directory / "windows-hosts"
    windows.mkdir()
    corpus.generate("qa_sample_writer", [new.path("bin/qa_sample_writer"), windows])
    for path in sorted(windows.glob("*.qa")):
        corpus.add(path)

    left_out = 0
    inline = directory / "inline"
    inline.mkdir()
    for name, text in sorted(inline_descriptions(source).items()):
        if records_of(text) > fixture_records:
            left_out += 1
            continue
        description = inline / f"{name}.txt"
        description.write_text(text)
        target = inline / f"{name}.dtf"
        corpus.generate("make_fixture", [new.path("bin/make_fixture"), description, target])
        corpus.add(target)
    if left_out:
        corpus.notes.append(f"{left_out} inline fixtures of more than {fixture_records} records "
                            "left out (--fixture-records)")

    generated = directory / "qagen"
    generated.mkdir()
    for description in sorted([*(source / "samples").glob("*.qagen"),
                               *(source / "fuzz/seeds").glob("*.qagen")]):
        target = generated / f"qagen-{description.parent.name}-{description.stem}.dtf"
        corpus.generate("qagen", [new.path("bin/qagen"), description, "-o", target,
                                  "--records", "400", "--seed", "7"])
        corpus.add(target)
    target = generated / "qagen-mix.dtf"
    corpus.generate("qagen", [new.path("bin/qagen"), source / "bench/mix.qagen", "-o", target,
                              "--records", "3000", "--seed", "3"])
    corpus.add(target)

    seeds = directory / "seeds"
    corpus.generate("fuzz/make_seeds.cmake",
                    ["cmake", f"-DQAGEN={new.path('bin/qagen')}", f"-DSEEDS={source}/fuzz/seeds",
                     f"-DOUT={seeds}", "-P", source / "fuzz/make_seeds.cmake"])
    for path in sorted(seeds.glob("*.dtf")):
        corpus.add(path)
    return corpus


# ---- Cases --------------------------------------------------------------------------------

@dataclasses.dataclass
class Case:
    key: str                  # what it is, for the report
    argv: list                # with {qadump}, {build}, {lib}, {db}
    output: str = None        # a file written into the working directory
    stdin: pathlib.Path = None
    script: str = None        # standard input as text, for sqlite3
    info: bool = False        # --info: the build stamp masked, and versions where they differ
    needs: tuple = ("bin/qadump",)


def qadump_cases(database, code_pages):
    name = database.name
    cases = []
    for code_page in code_pages:
        encoding = ["--encoding", code_page]
        for mode in MODES:
            values = ["--values", mode]
            tag = f"{code_page} {mode}"
            for fmt in TEXT_FORMATS:
                cases.append(Case(f"qadump -f {fmt} [{tag}] {name}",
                                  ["{qadump}", "-f", fmt, *values, *encoding, "{db}"]))
            for dialect in DIALECTS:
                cases.append(Case(f"qadump -f sql --dialect {dialect} [{tag}] {name}",
                                  ["{qadump}", "-f", "sql", "--dialect", dialect, *values,
                                   *encoding, "{db}"]))
            cases.append(Case(f"qadump -f sqlite [{tag}] {name}",
                              ["{qadump}", "-f", "sqlite", *values, *encoding, "-o", "out.db",
                               "{db}"], output="out.db"))
            cases.append(Case(f"qadump -f xlsx [{tag}] {name}",
                              ["{qadump}", "-f", "xlsx", *values, *encoding, "-o", "out.xlsx",
                               "{db}"], output="out.xlsx"))
            for fmt in ("table", "csv", "json"):
                cases.append(Case(f"qadump --schema -f {fmt} [{tag}] {name}",
                                  ["{qadump}", "--schema", "-f", fmt, *values, *encoding, "{db}"]))
        for fmt in ("table", "json"):
            cases.append(Case(f"qadump --info -f {fmt} [{code_page}] {name}",
                              ["{qadump}", "--info", "-f", fmt, *encoding, "{db}"], info=True))
    options = [
        ("csv formula guard, CR LF, ';', no header",
         ["-f", "csv", "--formula-guard", "--crlf", "--delimiter", ";", "--no-header"]),
        ("tsv formula guard", ["-f", "tsv", "--formula-guard"]),
        ("csv offset 2 limit 3", ["-f", "csv", "--offset", "2", "--limit", "3"]),
        ("jsonl columns 2,1 typed", ["-f", "jsonl", "--columns", "2,1", "--values", "typed"]),
        ("table wide", ["-f", "table", "--wide"]),
        ("csv strict typed", ["-f", "csv", "--strict", "--values", "typed"]),
        ("csv outside filter", ["-f", "csv", "--filter", "{lib}/libqafilter.so"]),
    ]
    for what, arguments in options:
        cases.append(Case(f"qadump {what} [CP437] {name}", ["{qadump}", *arguments, "{db}"]))
    cases.append(Case(f"qadump -f jsonl typed, standard input [CP437] {name}",
                      ["{qadump}", "-f", "jsonl", "--values", "typed", "-"], stdin=database))
    return cases


def large_cases(database):
    """A database whose text runs to many megabytes (damage that makes every record as long
    as a record can be): its CSV and JSON lines and the filter alone."""
    name = database.name
    return [Case(f"qadump -f csv [CP437 display] {name}", ["{qadump}", "-f", "csv", "{db}"]),
            Case(f"qadump -f jsonl [CP437 typed] {name}",
                 ["{qadump}", "-f", "jsonl", "--values", "typed", "{db}"])]


def other_cases(database, code_pages):
    name = database.name
    cases = [
        Case(f"filter_read --hash {name}", ["{build}/bin/filter_read", "--hash", "{db}"],
             needs=("bin/filter_read",)),
        Case(f"filter_read --count {name}", ["{build}/bin/filter_read", "--count", "{db}"],
             needs=("bin/filter_read",)),
        Case(f"reader_read --hash {name}", ["{build}/bin/reader_read", "--hash", "{db}"],
             needs=("bin/reader_read",)),
        Case(f"reader_read --hash --per-value {name}",
             ["{build}/bin/reader_read", "--hash", "--per-value", "{db}"],
             needs=("bin/reader_read",)),
    ]
    # The SQLite extension: every value mode and code page in one session (an error does not
    # end it: each statement's result or message follows its label).
    quoted = str(database).replace("'", "''")
    statements = []
    for number, (code_page, mode) in enumerate(itertools.product(code_pages, MODES)):
        label = f"values={mode}, encoding={code_page}"
        statements += [f"SELECT '{label}';",
                       f"CREATE VIRTUAL TABLE t{number} USING qa('{quoted}', {label});",
                       f"SELECT rowid, * FROM t{number};"]
    cases.append(Case(f"sqlite3 qa() in each value mode and code page {name}",
                      ["sqlite3", "-batch", "-cmd", ".load {lib}/libqasqlite", "-cmd",
                       ".mode quote", ":memory:"], script="\n".join(statements) + "\n",
                      needs=("lib/libqasqlite.so",)))
    return cases


# ---- Running ------------------------------------------------------------------------------

BUILD_STAMP = re.compile(rb"built [A-Z][a-z]{2} [ 0-9]\d \d{4} \d\d:\d\d:\d\d")
WORKBOOK_TIME = re.compile(rb"(<dcterms:(?:created|modified)[^>]*>)[^<]*(</dcterms:)")
ENVIRONMENT = {key: value for key, value in os.environ.items() if key not in ("COLUMNS", "LINES")}
ENVIRONMENT.update({"LC_ALL": "C.UTF-8", "TZ": "UTC"})


class Runner:
    def __init__(self, builds, work, versions):
        self.builds = builds
        self.work = work
        self.versions = versions  # {label: reader version} when they differ, else None
        self.local = threading.local()
        self.slots = itertools.count()

    def scratch(self, build):
        """This thread's working directory for `build`, made once and emptied after each run
        that writes a file."""
        if not hasattr(self.local, "slot"):
            self.local.slot = next(self.slots)
            for label in ("base", "new"):
                (self.work / "run" / f"{self.local.slot}-{label}").mkdir(parents=True)
        return self.work / "run" / f"{self.local.slot}-{build.label}"

    def mask(self, build, data, case):
        for spelling in build.strings():
            data = data.replace(spelling, b"<build>")
        if case.info:
            data = BUILD_STAMP.sub(b"built <time>", data)
            if self.versions:
                version = self.versions[build.label].encode()
                data = data.replace(b"(version " + version + b")", b"(version <version>)")
                data = data.replace(b'"version":"' + version + b'"', b'"version":"<version>"')
        return data

    def run_case(self, case, database, build):
        """The parts of one run: (name, bytes) in a fixed order."""
        folder = self.scratch(build)
        argv = [a.replace("{qadump}", str(build.path("bin/qadump")))
                 .replace("{build}", str(build.directory))
                 .replace("{lib}", str(build.path("lib")))
                 .replace("{db}", str(database)) for a in case.argv]
        stdin = (case.stdin.open("rb") if case.stdin else
                 None if case.script else subprocess.DEVNULL)
        script = case.script.encode() if case.script else None
        try:
            done = subprocess.run(argv, cwd=folder, stdin=stdin, input=script,
                                  capture_output=True, env=ENVIRONMENT, timeout=RUN_TIMEOUT)
            status, stdout, stderr = done.returncode, done.stdout, done.stderr
        except subprocess.TimeoutExpired as timeout:
            status, stdout, stderr = "timeout", timeout.stdout or b"", timeout.stderr or b""
        finally:
            if case.stdin:
                stdin.close()
        parts = [("exit status", str(status).encode()),
                 ("standard output", self.mask(build, stdout, case)),
                 ("standard error", self.mask(build, stderr, case))]
        if case.output:
            parts += self.output_parts(build, folder / case.output, case)
            shutil.rmtree(folder)
            folder.mkdir()
        return parts

    def output_parts(self, build, path, case):
        name = path.name
        if not path.exists():
            return [(name, b"(not written)")]
        if name.endswith(".db"):
            dump = subprocess.run(["sqlite3", str(path), ".dump"], capture_output=True,
                                  timeout=RUN_TIMEOUT)
            return [(f"{name} (sqlite3 .dump)", dump.stdout + dump.stderr +
                     f"exit {dump.returncode}".encode())]
        if name.endswith(".xlsx"):
            try:
                with zipfile.ZipFile(path) as workbook:
                    parts = [(f"{name}: part list", "\n".join(workbook.namelist()).encode())]
                    for member in workbook.namelist():
                        data = workbook.read(member)
                        if member == "docProps/core.xml":
                            data = WORKBOOK_TIME.sub(rb"\1<time>\2", data)
                        parts.append((f"{name}: {member}", data))
                    return parts
            except zipfile.BadZipFile as error:
                return [(name, f"(not a zip file: {error})".encode())]
        return [(name, self.mask(build, path.read_bytes(), case))]


def first_difference(base, new):
    """Where two outputs part, in words."""
    if b"\0" not in base + new:
        base_lines, new_lines = base.split(b"\n"), new.split(b"\n")
        for number, (one, other) in enumerate(zip(base_lines, new_lines), 1):
            if one != other:
                column = next((i for i, (a, b) in enumerate(zip(one, other)) if a != b),
                              min(len(one), len(other)))
                start = max(0, column - 60)

                def shown(line):
                    text = line[start:start + 160].decode("utf-8", "replace")
                    return ("..." if start else "") + repr(text)[1:-1]

                return (f"line {number}, byte {column + 1} of the line:\n"
                        f"      base: {shown(one)}\n      new:  {shown(other)}")
        longer, which = (base_lines, "base") if len(base_lines) > len(new_lines) else (
            new_lines, "new")
        at = min(len(base_lines), len(new_lines))
        extra = longer[at].decode("utf-8", "replace")[:160]
        return (f"{which} has more lines: from line {at + 1} "
                f"({len(base_lines)} lines against {len(new_lines)}): {extra!r}")
    at = next((i for i, (a, b) in enumerate(zip(base, new)) if a != b), min(len(base), len(new)))
    return (f"byte {at} (of {len(base)} and {len(new)}):\n"
            f"      base: {base[at:at + 24].hex(' ')}\n      new:  {new[at:at + 24].hex(' ')}")


@dataclasses.dataclass
class Difference:
    order: int  # the run's place in the comparison, for a report in a fixed order
    key: str
    what: str   # the key without the database and code page, for the tally
    command: str
    part: str
    where: str
    kept: object  # the folder holding both outputs, or why there is none


class Comparison:
    def __init__(self, runner, base, new, show):
        self.runner = runner
        self.base = base
        self.new = new
        self.show = show
        self.lock = threading.Lock()
        self.differences = []
        self.compared = 0
        self.left_out = {}

    def record(self, order, key, what, command, base_parts, new_parts):
        with self.lock:
            self.compared += 1
            base_map, new_map = dict(base_parts), dict(new_parts)
            names = [n for n, _ in base_parts] + [n for n, _ in new_parts if n not in base_map]
            for part in names:
                one, other = base_map.get(part), new_map.get(part)
                if one == other:
                    continue
                number = len(self.differences) + 1
                kept = self.runner.work / "differences" / f"{number}"
                if number <= KEPT_DIFFERENCES:
                    kept.mkdir(parents=True, exist_ok=True)
                    (kept / "what").write_text(f"{key}\n{command}\n{part}\n")
                    (kept / "base").write_bytes(one if one is not None else b"")
                    (kept / "new").write_bytes(other if other is not None else b"")
                else:
                    kept = f"(not kept: the first {KEPT_DIFFERENCES} are)"
                if one is None or other is None:
                    where = f"only in {'new' if one is None else 'base'}"
                else:
                    where = first_difference(one, other)
                self.differences.append(Difference(order, key, what, command, part, where, kept))
                break  # one part a run is enough to say it differs

    def report(self):
        """The differences in the comparison's order: the first in full, then a tally."""
        self.differences.sort(key=lambda d: d.order)
        for difference in self.differences[:self.show]:
            print(f"DIFFERENT {difference.key}\n  {difference.command}\n"
                  f"  {difference.part}: {difference.where}\n  kept in {difference.kept}")
        tally = {}
        for difference in self.differences:
            tally[difference.what] = tally.get(difference.what, 0) + 1
        print("compare: different, by output:")
        for what, count in sorted(tally.items(), key=lambda item: (-item[1], item[0])):
            print(f"  {count:6}  {what}")

    def compare(self, order, case, database):
        for build in (self.base, self.new):
            missing = [n for n in case.needs if n.startswith(("bin/", "lib/")) and not build.has(n)]
            if missing:
                with self.lock:
                    self.left_out.setdefault(f"{missing[0]} (missing in {build.label})", 0)
                    self.left_out[f"{missing[0]} (missing in {build.label})"] += 1
                return
        base_parts = self.runner.run_case(case, database, self.base)
        new_parts = self.runner.run_case(case, database, self.new)
        command = " ".join(case.argv).replace("{db}", str(database)).replace(
            "{qadump}", "<build>/bin/qadump").replace("{build}", "<build>").replace(
            "{lib}", "<build>/lib")
        what = re.sub(r" \[[^\]]*\]", "", case.key.replace(database.name, "")).strip()
        self.record(order, case.key, what, command, base_parts, new_parts)


# ---- The Python package -------------------------------------------------------------------

def python_worker(jobs_path, detail):
    """Run under one build's PYTHONPATH: a line per job, its values hashed (or, with `detail`,
    every value)."""
    import warnings
    import qafilter

    package = pathlib.Path(qafilter.__file__).resolve()
    if not package.is_relative_to(pathlib.Path(os.environ["PYTHONPATH"]).resolve()):
        sys.exit(f"qafilter was imported from {package}, not from the build")

    def frame_lines(frame):
        yield f"columns {list(frame.columns)!r}"
        yield f"dtypes {[str(t) for t in frame.dtypes]!r}"
        yield f"attrs {frame.attrs!r}"
        for column in frame.columns:
            for index, value in enumerate(frame[column].tolist()):
                yield f"{column!r}[{index}] {value!r}"

    def record_lines(path, mode, code_page):
        with qafilter.open(path, encoding=code_page) as database:
            yield f"fields {database.fields!r}"
            yield f"settings {database.settings!r}"
            for number, record in enumerate(database.records(values=mode)):
                yield f"record {number} {record!r}"
            yield f"damage {database.damage!r} replaced {database.replaced_bytes}"

    def pandas_lines(path, mode, code_page, exact):
        options = {"decimal": "exact"} if exact else {}
        yield from frame_lines(qafilter.read_pandas(path, values=mode, encoding=code_page,
                                                    **options))

    for job in json.loads(pathlib.Path(jobs_path).read_text()):
        path, code_page, api, mode = job
        key = f"python {api} values={mode} encoding={code_page} {pathlib.Path(path).name}"
        if detail and key != detail:
            continue
        digest = hashlib.sha256()
        lines = []
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            try:
                if api == "records":
                    produced = record_lines(path, mode, code_page)
                else:
                    produced = pandas_lines(path, mode, code_page, api == "read_pandas exact")
                for line in produced:
                    digest.update(line.encode("utf-8", "surrogatepass") + b"\n")
                    if detail:
                        lines.append(line)
            except Exception as error:  # the error is an output too
                line = f"raised {type(error).__name__}: {error}"
                digest.update(line.encode() + b"\n")
                lines.append(line)
            for warning in caught:
                line = f"warning {warning.category.__name__}: {warning.message}"
                digest.update(line.encode() + b"\n")
                lines.append(line)
        if detail:
            sys.stdout.write("\n".join(lines) + "\n")
        else:
            print(json.dumps({"key": key, "digest": digest.hexdigest(), "notes": lines}))


def python_results(build, jobs, work, workers, detail=None):
    chunks = [jobs[i::workers] for i in range(workers)] if not detail else [jobs]
    environment = dict(ENVIRONMENT, PYTHONPATH=str(build.python_dir()), PYTHONHASHSEED="0")
    processes = []
    for number, chunk in enumerate(chunks):
        path = work / f"python-{build.label}-{number}.json"
        path.write_text(json.dumps(chunk))
        command = [PYTHON, str(pathlib.Path(__file__).resolve()), "--python-worker", str(path)]
        if detail:
            command += ["--python-detail", detail]
        processes.append(subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                          env=environment, cwd=work))
    results, errors = {}, b""
    for process in processes:
        stdout, stderr = process.communicate(timeout=1800)
        errors += stderr
        if process.returncode != 0:
            fail(f"the Python values of the {build.label} build could not be read:\n"
                 f"{stderr.decode(errors='replace')}")
        if detail:
            return stdout
        for line in stdout.decode().splitlines():
            result = json.loads(line)
            results[result["key"]] = result
    return results


def compare_python(comparison, databases, code_pages, work, workers, order):
    jobs = [(str(path), code_page, api, mode)
            for path in databases for code_page in code_pages
            for api in ("records", "read_pandas") for mode in MODES]
    jobs += [(str(path), code_page, "read_pandas exact", "typed")
             for path in databases for code_page in code_pages]
    results = {}
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        futures = {b.label: pool.submit(python_results, b, jobs, work, max(1, workers // 2))
                   for b in (comparison.base, comparison.new)}
        for label, future in futures.items():
            results[label] = future.result()
    detailed = 0
    for number, key in enumerate(sorted(set(results["base"]) | set(results["new"]))):
        one, other = results["base"].get(key), results["new"].get(key)
        if one and other and one["digest"] == other["digest"]:
            with comparison.lock:
                comparison.compared += 1
            continue
        # Every value of the first few, to say where they part; the digests of the others.
        if detailed < comparison.show:
            detailed += 1
            detail = {b.label: python_results(b, jobs, work, 1, detail=key)
                      for b in (comparison.base, comparison.new)}
        else:
            detail = {label: json.dumps(r.get(key), indent=0).encode()
                      for label, r in results.items()}
        what = re.sub(r" encoding=\S+", "", key.rsplit(" ", 1)[0])
        comparison.record(order + number, key, what, f"PYTHONPATH=<build>/python: {key}",
                          [("values", detail["base"])], [("values", detail["new"])])


# ---- Main ---------------------------------------------------------------------------------

def large_databases(new, corpus, work, jobs, megabytes):
    """The databases whose CSV (by the new build) is longer than `megabytes`."""
    def size(path):
        with tempfile.TemporaryFile(dir=work) as out:
            subprocess.run([str(new.path("bin/qadump")), "-f", "csv", str(path)], stdout=out,
                           stderr=subprocess.DEVNULL, env=ENVIRONMENT, timeout=RUN_TIMEOUT)
            return out.tell()

    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        sizes = dict(zip(corpus.databases, pool.map(size, corpus.databases)))
    return {path for path, length in sizes.items() if length > megabytes * 1_000_000}


def reader_version(build):
    done = run([build.path("bin/qadump"), "--version"], capture_output=True, text=True,
               env=ENVIRONMENT)
    match = re.search(r"reader: .*\(version ([0-9.]+)\)", done.stdout)
    return match.group(1) if match else "?"


def build_directory(value):
    path = pathlib.Path(value)
    return path.resolve() if (path / "CMakeCache.txt").is_file() else None


def source_of(build):
    cache = (build / "CMakeCache.txt").read_text(errors="replace")
    match = re.search(r"^CMAKE_HOME_DIRECTORY:INTERNAL=(.*)$", cache, re.M)
    return pathlib.Path(match.group(1)) if match else ROOT


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--python-worker":
        detail = sys.argv[4] if len(sys.argv) > 4 and sys.argv[3] == "--python-detail" else None
        python_worker(sys.argv[2], detail)
        return 0
    parser = argparse.ArgumentParser(
        prog="compare_outputs.py", formatter_class=argparse.RawDescriptionHelpFormatter,
        description=__doc__.split("\n", 1)[0], epilog=__doc__.split("\n", 1)[1])
    parser.add_argument("base", metavar="BASE", help="a build directory or a git revision")
    parser.add_argument("new", metavar="NEW", nargs="?", default=str(ROOT / "build/default"),
                        help="a build directory with tests (default: build/default)")
    parser.add_argument("--cache", metavar="DIR",
                        help="keep the base revision's checkout and build in DIR and reuse them")
    parser.add_argument("--work", metavar="DIR",
                        help="the corpus, scratch space and kept differences (default: a "
                             "temporary directory, removed when nothing differs)")
    parser.add_argument("-j", "--jobs", type=int, default=4, help="runs at a time (default 4)")
    parser.add_argument("--quick", action="store_true", help="a smaller corpus, two code pages")
    parser.add_argument("--code-pages", metavar="A,B",
                        help=f"the code pages (default {','.join(CODE_PAGES)})")
    parser.add_argument("--fixture-records", type=int, default=100000, metavar="N",
                        help="leave out the tests' inline fixtures of more records "
                             "(default 100000)")
    parser.add_argument("--large", type=int, default=8, metavar="MB",
                        help="a database whose CSV is longer is compared as CSV and JSON lines "
                             "only (default 8)")
    parser.add_argument("--show", type=int, default=10, metavar="N",
                        help="differences printed in full (default 10)")
    parser.add_argument("--exact-versions", action="store_true",
                        help="compare the reader's version in --info too")
    parser.add_argument("--no-python", action="store_true", help="leave the Python package out")
    args = parser.parse_args()

    started = time.monotonic()
    new_dir = build_directory(args.new)
    if new_dir is None:
        fail(f"{args.new} is not a build directory")
    base_dir = build_directory(args.base)
    if base_dir is not None:
        return compare(args, base_dir, new_dir, started)
    base_dir, temporary = build_revision(args.base, args.cache, args.jobs)
    try:
        return compare(args, base_dir, new_dir, started)
    finally:
        if temporary:
            shutil.rmtree(temporary, ignore_errors=True)


def compare(args, base_dir, new_dir, started):
    base, new = Build("base", base_dir), Build("new", new_dir)
    for build in (base, new):
        if not build.has("bin/qadump"):
            fail(f"{build.path('bin/qadump')} is missing")
    source = source_of(new_dir)
    work = pathlib.Path(args.work).resolve() if args.work else pathlib.Path(
        tempfile.mkdtemp(prefix="qacompare-"))
    if args.work:
        shutil.rmtree(work, ignore_errors=True)
        work.mkdir(parents=True)
    code_pages = (args.code_pages.split(",") if args.code_pages else
                  QUICK_CODE_PAGES if args.quick else CODE_PAGES)

    corpus = make_corpus(source, new, work / "corpus", args.quick, args.fixture_records)
    versions = {b.label: reader_version(b) for b in (base, new)}
    masked = None if args.exact_versions or versions["base"] == versions["new"] else versions
    print(f"compare: base {base.directory}\ncompare: new  {new.directory}\n"
          f"compare: {len(corpus.databases)} databases, code pages {', '.join(code_pages)}",
          flush=True)
    for note in corpus.notes:
        print(f"compare: {note}")
    if masked:
        print(f"compare: reader versions differ (base {versions['base']}, new {versions['new']}):"
              " masked in --info")

    large = large_databases(new, corpus, work, args.jobs, args.large)
    if large:
        print(f"compare: {len(large)} databases of more than {args.large} MB of CSV are compared "
              "as CSV and JSON lines only, without the Python package: "
              + ", ".join(sorted(p.name for p in large)))

    runner = Runner((base, new), work, masked)
    comparison = Comparison(runner, base, new, args.show)
    cases = []
    for database in corpus.databases:
        if database in large:
            chosen = large_cases(database) + other_cases(database, [])[:4]
        else:
            chosen = qadump_cases(database, code_pages) + other_cases(database, code_pages)
        cases += [(case, database) for case in chosen]
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for future in concurrent.futures.as_completed(
                [pool.submit(comparison.compare, n, c, d) for n, (c, d) in enumerate(cases)]):
            future.result()
    programs_done = time.monotonic()

    if args.no_python:
        comparison.left_out["the Python package (--no-python)"] = 1
    elif base.python_dir() and new.python_dir():
        compare_python(comparison, [p for p in corpus.databases if p not in large], code_pages,
                       work, args.jobs, len(cases))
    else:
        missing = [b.label for b in (base, new) if not b.python_dir()]
        comparison.left_out[f"the Python package (not built in {' and '.join(missing)})"] = 1

    elapsed = time.monotonic() - started
    for what, count in sorted(comparison.left_out.items()):
        print(f"compare: left out: {what}" + (f", {count} runs" if count > 1 else ""))
    differing = len(comparison.differences)
    if differing:
        comparison.report()
    print(f"compare: {comparison.compared} outputs compared ({len(cases)} program runs a build, "
          f"done {programs_done - started:.0f} s after the start; then the Python package), "
          f"{differing} different, in {elapsed:.0f} s")
    if differing:
        print(f"compare: both outputs of the first {KEPT_DIFFERENCES} differences are kept in "
              f"{work / 'differences'}")
        return 1
    if not args.work:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
