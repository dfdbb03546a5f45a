#!/usr/bin/python3
"""The companions on hostile input, end to end: a tree that commits links where the outputs go,
listings that read two ways, devices and FIFOs where headers go, records and response files
that are not what they claim, names that would forge a line, a disk that is full. Each case
says what was written (nothing outside the tree's own directory), what was shown (no byte of a
file outside the tree) and that standard error is one line."""

import json
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest
import unittest.mock
from pathlib import Path
from urllib.parse import unquote_to_bytes

TOOLS = Path(__file__).resolve().parent.parent / "tools"
sys.path.insert(0, str(TOOLS))

from guardgen_common import files, outputs  # noqa: E402  (found through the path above)
from guardgen_common.failure import Failure  # noqa: E402
SECRET = "hostile-input-secret-4f1c"


class Case:
    """A tree of its own (a git work tree, so that the tree is known), a directory outside it
    that stands for the user's own files, and the tool run in the tree."""

    def __init__(self, test):
        made = tempfile.TemporaryDirectory()
        test.addCleanup(made.cleanup)
        self.top = Path(made.name).resolve()
        self.tree, self.outside = self.top / "tree", self.top / "outside"
        for d in (self.tree / ".git", self.tree / "src", self.tree / "build", self.outside):
            d.mkdir(parents=True)
        (self.outside / "secret.h").write_text(f"{SECRET}\nint s;\n")
        (self.tree / "src" / "u.c").write_text('#include "a.h"\n#include "a.h"\n')
        (self.tree / "src" / "a.h").write_text("int a;\n")

    def database(self, *units):
        """compile_commands.json of units, each (file, extra arguments): the file in src/, or
        in build/ as "./NAME"."""
        files = [file[2:] if file.startswith("./") else f"../src/{file}" for file, _ in units]
        entries = [{"directory": str(self.tree / "build"), "file": file,
                    "arguments": ["gcc", *extra, "-c", file]}
                   for file, (_, extra) in zip(files, units)]
        (self.tree / "build" / "compile_commands.json").write_text(json.dumps(entries))

    def run(self, tool, *args, stdout=None):
        env = dict(os.environ, HOSTILE_SECRET=SECRET)
        done = subprocess.run([str(TOOLS / tool), *map(str, args)], cwd=self.tree, env=env,
                              stdout=stdout or subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=30)
        return (done.returncode, (done.stdout or b"").decode(errors="replace"),
                done.stderr.decode(errors="replace"))

    def outside_files(self):
        return sorted((p.name, p.read_bytes()) for p in self.outside.iterdir()
                      if not p.is_symlink())


def one_line(test, err):
    test.assertEqual(len(err.splitlines()), 1, err)
    test.assertNotIn("Traceback", err)


# What a CI service reads as a command: GitHub's at the start of a line, Azure's anywhere.
COMMANDS = re.compile(r"^ *(::|##)|##(vso)?\[", re.MULTILINE | re.IGNORECASE)


def unforged(test, shown):
    """That no line of `shown` reads as a command of a CI service or is turned around."""
    test.assertNotIn("Traceback", shown)
    test.assertIsNone(COMMANDS.search(shown), shown)
    test.assertFalse({"\u202e", "\u2066", "\u2069"} & set(shown), shown)


@unittest.skipUnless(shutil.which("gcc"), "gcc is not installed")
class OutputLinks(unittest.TestCase):
    def test_a_link_where_an_output_goes_is_refused_and_nothing_outside_written(self):
        # (option, name in the tree, where the link leads: an existing file or none)
        cases = [
            ("--patch", "fix.diff", "rc"),
            ("--json", "guards.json", None),
            ("--sarif", "results.sarif", "rc"),
        ]
        for option, name, leads in cases:
            with self.subTest(option=option):
                case = Case(self)
                case.database(("u.c", []))
                (case.outside / "rc").write_text("keep\n")
                os.symlink(case.outside / (leads or "authorized_keys"), case.tree / name)
                before = case.outside_files()
                status, out, err = case.run("check-guards", option, name, "build")
                self.assertEqual(status, 1)
                one_line(self, err)
                self.assertIn("refused", err)
                self.assertEqual(case.outside_files(), before)
                self.assertTrue((case.tree / name).is_symlink())

    def test_a_link_of_the_users_outside_the_tree_is_replaced_not_followed(self):
        case = Case(self)
        case.database(("u.c", []))
        (case.outside / "kept").write_text("keep\n")
        os.symlink(case.outside / "kept", case.top / "mine.json")
        status, out, err = case.run("check-guards", "--json", case.top / "mine.json", "build")
        self.assertEqual((status, err), (0, ""))
        self.assertFalse((case.top / "mine.json").is_symlink())
        self.assertEqual(json.loads((case.top / "mine.json").read_text())["units"], 1)
        self.assertEqual((case.outside / "kept").read_text(), "keep\n")
        self.assertEqual([p.name for p in case.top.iterdir() if p.name.startswith(".")], [])

    def test_a_directory_swapped_for_a_link_after_its_check_leads_nowhere(self):
        # A process of the tree's swaps the output's directory for a link out of the tree
        # between the check of the path and the making of the file: nothing is made outside.
        with tempfile.TemporaryDirectory() as directory:
            top = Path(directory)
            (top / "tree" / "out").mkdir(parents=True)
            (top / "elsewhere").mkdir()
            checked = outputs.target

            def swapped(path, tree=None):
                found = checked(path, tree)
                (top / "tree" / "out").rename(top / "tree" / "gone")
                os.symlink(top / "elsewhere", top / "tree" / "out")
                return found

            with unittest.mock.patch.object(outputs, "target", swapped), \
                    self.assertRaisesRegex(Failure, "changed while the tool ran"):
                outputs.write_text(str(top / "tree" / "out" / "x.json"), "{}\n",
                                   [str(top / "tree")])
            self.assertEqual(list((top / "elsewhere").iterdir()), [])


@unittest.skipUnless(shutil.which("gcc"), "gcc is not installed")
class OutputStreams(unittest.TestCase):
    def test_an_output_to_a_stream_or_the_null_device_is_written_there_by_any_user(self):
        # (tool and its arguments, the output's path, what standard output then holds)
        tool = ("check-guards", "--all")
        guardgen = os.environ.get("GUARDGEN", TOOLS.parent / "build" / "guardgen")
        compare = ("compare-preprocessors", "-g", guardgen, "-p", "gcc", "--runs", "1")
        cases = [
            (tool, "--json", "/dev/null", "src/a.h | 1 |"),
            (tool, "--sarif", "/dev/null", "src/a.h | 1 |"),
            (tool, "--patch", "/dev/null", "src/a.h | 1 |"),
            (tool, "--json", "/dev/stdout", '"units": 1'),
            (tool, "--sarif", "/dev/stdout", '"version": "2.1.0"'),
            (tool, "--json", "-", '"units": 1'),
            (compare, "--json", "/dev/stdout", '"preprocessors"'),
            (compare, "--plot", "/dev/null", "| gcc |"),
            (compare, "--plot", "-", "<svg"),
        ]
        for (name, *options), option, path, shown in cases:
            with self.subTest(tool=name, option=option, path=path):
                case = Case(self)
                case.database(("u.c", []))
                last = ["build"] if name == "check-guards" else ["3"]
                status, out, err = case.run(name, *options, option, path, *last)
                self.assertEqual((status, err), (0, ""))
                self.assertIn(shown, out)
                self.assertEqual(sorted(p.name for p in case.tree.iterdir()),
                                 [".git", "build", "src"])


@unittest.skipUnless(shutil.which("gcc"), "gcc is not installed")
class AmbiguousListings(unittest.TestCase):
    def test_a_listing_that_reads_two_ways_makes_the_unit_unclear_and_shows_nothing(self):
        # (what the tree holds, the unit's flags): each a listing line that an old reading took
        # for a file outside the tree.
        forged = "ev\n. " + "{outside}"
        cases = [
            # gcc lists `. . /proc/self/environ`, and `. /proc/self/environ` among the headers
            # without a guard.
            ({"build/. /proc/self/environ": "int e;\n",
              "build/v.c": '#include ". /proc/self/environ"\n#include ". /proc/self/environ"\n'},
             "./v.c", []),
            # A -I directory with a line break prints `. ev` and `. OUTSIDE/secret.h`.
            ({"build/" + forged + "/secret.h": "int f;\n",
              "src/u.c": '#include "secret.h"\n#include "secret.h"\n'}, "u.c", ["-I" + forged]),
        ]
        for made, unit, flags in cases:
            with self.subTest(flags=flags):
                case = Case(self)
                for name, text in made.items():
                    path = case.tree / name.format(outside=case.outside)
                    path.parent.mkdir(parents=True, exist_ok=True)
                    path.write_text(text)
                case.database((unit, [f.format(outside=case.outside) for f in flags]))
                status, table, err = case.run("check-guards", "--json", "r.json", "--sarif",
                                              "r.sarif", "build")
                self.assertEqual(status, 1)
                one_line(self, err)
                self.assertIn("unclear", err)
                _, diagnostics, _ = case.run("check-guards", "--diagnostics", "build")
                shown = [table, err, diagnostics, (case.tree / "r.json").read_text(),
                         (case.tree / "r.sarif").read_text()]
                for text in shown:
                    self.assertNotIn(SECRET, text)
                    self.assertNotIn("/proc/self/environ\"", text.replace(". /proc", ""))
                self.assertEqual(sorted(p.name for p in case.outside.iterdir()), ["secret.h"])


class Home:
    """A HOME of its own that holds the user's secrets (an SSH key, git's credentials, a header
    of the user's), none of them in any tree; a clone at HOME/src/proj (a git work tree, its
    build/ and src/); a directory beside HOME for the outputs."""

    def __init__(self, test):
        made = tempfile.TemporaryDirectory()
        test.addCleanup(made.cleanup)
        self.top = Path(made.name).resolve()
        self.home, self.out = self.top / "home", self.top / "out"
        self.clone = self.home / "src" / "proj"
        for d in (self.home / ".ssh", self.home / "include", self.clone / "src",
                  self.clone / "build", self.out):
            d.mkdir(parents=True)
        # An identifier, which gcc would name in an error about the file that holds it.
        (self.home / ".ssh" / "id_rsa").write_text(f"{SECRET}\n")
        (self.home / ".git-credentials").write_text(f"https://me:{SECRET}@example.com\n")
        (self.home / "include" / "mine.h").write_text(f"int {SECRET};\n")
        (self.clone / "src" / "u.c").write_text('#include "mine.h"\n#include "mine.h"\n')

    def files(self):
        """Each file of HOME outside the clone, with its bytes; and each of the clone's."""
        return sorted((str(p), p.read_bytes()) for p in self.home.rglob("*") if p.is_file())

    def run(self, where, *args):
        """check-guards run in `where` with HOME here and the secret in the environment: its
        status, standard error, and each of its outputs (standard output, the files written)."""
        for name in ("r.json", "r.sarif", "fix.diff"):
            (self.out / name).unlink(missing_ok=True)
        env = dict(os.environ, HOME=str(self.home), HOSTILE_SECRET=SECRET)
        done = subprocess.run([str(TOOLS / "check-guards"), *args], cwd=where, env=env,
                              capture_output=True, timeout=60)
        outputs = [done.stdout] + [p.read_bytes() for p in self.out.iterdir()]
        return done.returncode, done.stderr.decode(errors="replace"), outputs


@unittest.skipUnless(shutil.which("gcc"), "gcc is not installed")
class OutsideTheTree(unittest.TestCase):
    def test_a_unit_that_names_the_users_files_outside_the_tree_is_refused_and_reads_none(self):
        # (what, the unit's directory, file and command, the database's directory and where the
        # tool runs (the clone's build/ and top by default), the line said); {home}, {clone}
        # stand for them. Where HOME holds .git/worktrees/x, the clone's .git is a file that
        # names it, else a directory.
        build = "{clone}/build"
        cases = [
            ("HOME as its directory", "{home}", "src/proj/src/u.c",
             "gcc -Iinclude -c src/proj/src/u.c", None,
             "its directory {home} lies outside the tree: refused"),
            ("a directory climbing out of the clone", "{clone}/build/../../..", ".ssh/id_rsa",
             "gcc -x c -include include/mine.h -c .ssh/id_rsa", None,
             "its directory {home} lies outside the tree: refused"),
            ("a file climbing out of the clone", build, "../../../.ssh/id_rsa",
             "gcc -x c -c ../../../.ssh/id_rsa", None,
             "its file ../../../.ssh/id_rsa lies outside the tree: refused"),
            ("/etc as its directory", "/etc", "hostname", "gcc -x c -c hostname", None,
             "its directory /etc lies outside the tree: refused"),
            ("an SSH key forced in", build, "../src/u.c",
             "gcc -include {home}/.ssh/id_rsa -c ../src/u.c", None,
             "its -include or -imacros {home}/.ssh/id_rsa lies outside the tree: refused"),
            ("git's credentials as a response file", build, "../src/u.c",
             "gcc @{home}/.git-credentials -c ../src/u.c", None,
             "a response file outside the tree: refused"),
            ("a response file as an option's word", build, "../src/u.c",
             "gcc -x @/etc/hostname -include @{home}/.ssh/id_rsa -c ../src/u.c", None,
             "a response file outside the tree: refused"),
            ("a .git file whose gitdir is in HOME", build, "../src/u.c",
             "gcc -I{home}/include -c ../src/u.c", "gitdir",
             "its directory searched for headers {home}/include lies outside the tree: refused"),
            ("run from HOME, with --patch", build, "../src/u.c",
             "gcc -I../../../include -c ../src/u.c", "from HOME",
             "its directory searched for headers ../../../include lies outside the tree: refused"),
            ("the database in HOME, with --patch", "{home}", "src/proj/src/u.c",
             "gcc -Iinclude -c src/proj/src/u.c", "in HOME",
             "the database lies in the home directory, or one above it, which is never taken "
             "for the tree"),
        ]
        for what, directory, file, command, where, said in cases:
            for mode in ([], ["--no-sandbox"]):
                with self.subTest(what, mode=mode):
                    self.refused(directory, file, command, where, said, mode)

    def refused(self, directory, file, command, where, said, mode):
        home = Home(self)
        named = {"home": home.home, "clone": home.clone}
        if where == "gitdir":
            (home.home / ".git" / "worktrees" / "x").mkdir(parents=True)
            (home.clone / ".git").write_text(f"gitdir: {home.home}/.git/worktrees/x\n")
        else:
            (home.clone / ".git").mkdir()
        database = home.home if where == "in HOME" else home.clone / "build"
        (database / "compile_commands.json").write_text(json.dumps([{
            "directory": directory.format(**named), "file": file,
            "command": command.format(**named)}]))
        runs = home.home if where in ("from HOME", "in HOME") else home.clone
        outputs = ["--json", home.out / "r.json", "--sarif", home.out / "r.sarif"]
        before = home.files()
        # The table with the patch, then the diagnostics (which would put the patch's line on
        # standard error).
        for shown in (["--patch", home.out / "fix.diff"], ["--diagnostics"]):
            status, err, written = home.run(runs, *mode, *map(str, [*shown, *outputs]),
                                            str(database))
            for text in [err.encode(), *written]:
                self.assertNotIn(SECRET.encode(), text)
            self.assertEqual(status, 1, err)
            one_line(self, err)
            self.assertIn(said.format(**named), err)
            self.assertFalse((home.out / "fix.diff").exists())
        self.assertEqual(home.files(), before)


@unittest.skipUnless(shutil.which("gcc"), "gcc is not installed")
class DevicesAndFifos(unittest.TestCase):
    def test_a_device_or_fifo_where_a_header_goes_ends_in_one_line(self):
        # (the tree's header made as, the unit's flags, what the line says)
        cases = [
            ("fifo", [], "not a regular file"),
            (None, ["-include", "ptmx", "-I/dev"], "headers /dev lies outside the tree: refused"),
            (None, ["-include", "zero", "-isystem", "/proc/self/../../dev"], "refused"),
            # A terminal's master, which gcc would wait on: the sandbox has none to give.
            ("ptmx", ["--timeout", "30"], "a.h: Permission denied"),
        ]
        for made, flags, said in cases:
            with self.subTest(flags=flags, made=made):
                case = Case(self)
                header = case.tree / "src" / "a.h"
                header.unlink()
                if made == "fifo":
                    os.mkfifo(header)
                    (case.tree / "src" / "u.c").write_text('#include "a.h"\n')
                    (case.tree / "src" / "fifo.c").unlink(missing_ok=True)
                    os.rename(header, case.tree / "src" / "f.c")
                    case.database(("f.c", []))
                elif made == "ptmx":
                    os.symlink("/dev/ptmx", header)
                    case.database(("u.c", []))
                else:
                    header.write_text("")
                    case.database(("u.c", flags))
                extra = flags if made == "ptmx" else []
                status, out, err = case.run("check-guards", *extra, "build")
                self.assertEqual(status, 1)
                one_line(self, err)
                self.assertIn(said, err)

    def test_a_file_is_read_to_its_limit_and_one_byte_past_however_it_grows(self):
        # (bytes in it, read from, bytes added once it is open, the limit, bytes read)
        cases = [
            (0, 0, 0, 10, 0),
            (5, 0, 0, 10, 5),
            (10, 0, 0, 10, 10),
            (11, 0, 0, 10, 11),
            (100, 0, 0, 10, 11),
            (8, 3, 0, 10, 5),
            (5, 0, 3, 10, 8),  # grown since its size was asked, within the limit
            (5, 0, 20, 10, 11),  # and past it
            (0, 0, 4, 10, 4),
            (100, 0, 0, None, 100),
        ]
        for size, at, added, limit, read in cases:
            with self.subTest(size=size, at=at, added=added, limit=limit):
                with tempfile.TemporaryFile() as f:
                    f.write(bytes(range(size)))
                    f.seek(at)
                    real = f.read
                    f.read = lambda n=-1: (f.seek(0, os.SEEK_END), f.write(b"+" * added),
                                           f.seek(at), setattr(f, "read", real), real(n))[-1]
                    data = files.read_at_most(f, limit)
                self.assertEqual(data, (bytes(range(size)) + b"+" * added)[at:][:read])


@unittest.skipUnless(shutil.which("gcc"), "gcc is not installed")
class ShapedTexts(unittest.TestCase):
    def test_a_text_shaped_to_be_read_slowly_is_read_in_the_time_of_its_size(self):
        # (what, the unit's file): each a few hundred kB that gcc takes at once, and that the
        # tool reads within Case.run's bound unless a step grows faster than the text. The
        # step runs in the tool's process, whose regular expressions hold the interpreter, so
        # only a bound on the process (not a thread's) catches it.
        n = 400000
        twice = '#include "a.h"\n#include "a.h"\n'
        cases = [
            # The includer's first condition: a test of defined with a long blank run that is
            # no guard's opening (directives.GUARD_OPENING tries each split of the run).
            ("a blank run after !defined X", "#if !defined X" + " " * n + "|| 1\n#endif\n"
             + twice),
            ("a blank run in !defined(X ... )", "#if !defined(X" + " " * n + ") || 1\n#endif\n"
             + twice),
        ]
        for what, text in cases:
            for mode in ([], ["--no-sandbox"]):
                with self.subTest(what, mode=mode):
                    case = Case(self)
                    (case.tree / "src" / "u.c").write_text(text)
                    case.database(("u.c", []))
                    try:
                        status, out, err = case.run("check-guards", *mode, "build")
                    except subprocess.TimeoutExpired:
                        self.fail(f"{what}: check-guards still ran after 30 s")
                    self.assertEqual(status, 0, err)
                    self.assertIn("src/a.h | 1 |", out)


@unittest.skipUnless(shutil.which("gcc"), "gcc is not installed")
class ProofRuns(unittest.TestCase):
    def test_a_proof_whose_runs_both_fail_proves_nothing(self):
        # The unit needs a file it never enters, below a directory it searches, which the
        # scratch copies (of --no-sandbox; the sandbox proves on the tree itself) do not hold:
        # both of its runs there fail, and their missing outputs are not "the same".
        case = Case(self)
        (case.tree / "src" / "u.c").write_text(
            '#include "a.h"\n#include "a.h"\n#if !__has_include("sub/marker.h")\n'
            '#error copies\n#endif\n')
        (case.tree / "src" / "sub").mkdir()
        (case.tree / "src" / "sub" / "marker.h").write_text("")
        case.database(("u.c", []))
        status, out, err = case.run("check-guards", "--no-sandbox", "--rounds", "1", "--patch",
                                    "fix.diff", "build")
        # Its one fix withdrawn: no patch written, status 1, and why in one line.
        self.assertEqual(status, 1)
        self.assertNotIn("output: the same", out)
        self.assertIn("withdrawn: ", out)
        self.assertIn("the proof could not preprocess", out)
        self.assertEqual(err.splitlines()[-1], f"check-guards: fix.diff: not written: the one fix, "
                         f"of {case.tree}/src/a.h, was withdrawn: the proof could not preprocess "
                         "src/u.c on the scratch copies (1 unit failed there)")
        self.assertFalse((case.tree / "fix.diff").exists())


def snapshot(directory):
    """Each file below `directory` (but .git) by its path, as bytes."""
    return {p.relative_to(directory): p.read_bytes() for p in Path(directory).rglob("*")
            if p.is_file() and ".git" not in p.parts}


@unittest.skipUnless(shutil.which("gcc") and shutil.which("git") and shutil.which("patch"),
                     "gcc, git or patch is not installed")
class PatchNames(unittest.TestCase):
    def test_the_patch_changes_the_file_it_names_and_no_other(self):
        # (a header's name, a file beside it that the name read another way would be)
        cases = [
            ("b.h\tx", "b.h"),
            ("c.h 2024-01-01", "c.h"),
            ("sp ace.h", "sp"),
            ("x y\tz.h", "x"),
            ('q"uote.h', "q"),
            ("back\\slash.h", "back"),
            ('"lead.h', "lead.h"),
            ("trail .h", "trail"),
            ("\u00e9.h", None),
            (os.fsdecode(b"\xff.h"), None),
        ]
        case = Case(self)
        src = case.tree / "src"
        lines = []
        for name, beside in cases:
            (src / name).write_text("int v;\n")
            lines += [f"#include <{name}>\n"] * 2
            if beside:
                (src / beside).write_text("int v;\n")
                lines.append(f"#include <{beside}>\n")
        (src / "u.c").write_bytes(os.fsencode("".join(lines)))
        case.database(("u.c", ["-I../src"]))
        before = snapshot(case.tree)
        for sandbox in ([], ["--no-sandbox"]):
            status, out, err = case.run("check-guards", *sandbox, "--rounds", "1", "--patch",
                                        case.top / "fix.diff", "build")
            self.assertEqual((status, err.startswith("check-guards: --no-sandbox"),
                              len(err.splitlines())), (0, bool(sandbox), len(sandbox)), out + err)
            self.assertEqual(snapshot(case.tree), before)
            self.applied(case, cases, before, sandbox)

    def applied(self, case, cases, before, sandbox):
        """That the patch, applied by git and by patch in a copy of the tree, changes the
        headers of `cases` alone."""
        patch = (case.top / "fix.diff").read_bytes()
        for tool in (["git", "apply"], ["patch", "-p1", "--batch", "-s"]):
            copy = case.top / "copy"
            shutil.rmtree(copy, ignore_errors=True)
            shutil.copytree(case.tree, copy, symlinks=True)
            shutil.rmtree(copy / ".git")
            subprocess.run(["git", "init", "-q", str(copy)], check=True)
            done = subprocess.run(tool, cwd=copy, input=patch, capture_output=True, timeout=30)
            after = snapshot(copy)
            changed = sorted(str(p) for p in set(before) | set(after)
                             if before.get(p) != after.get(p))
            for name, beside in cases:
                with self.subTest(tool=tool[0], name=name, sandbox=sandbox):
                    self.assertEqual(done.returncode, 0, done.stderr)
                    self.assertIn(f"src/{name}", changed)
                    self.assertIn(b"#define ", after[Path("src", name)])
            self.assertEqual(changed, sorted(f"src/{name}" for name, _ in cases))


class Listings(unittest.TestCase):
    def test_a_line_that_reads_two_ways_or_names_no_file_is_unclear(self):
        sys.path.insert(0, str(TOOLS))
        from guardgen_common import entries
        with tempfile.TemporaryDirectory() as directory:
            Path(directory, "a.h").write_text("")
            # (the listing, what the line says)
            cases = [
                (b". a.h\n. /a\0.h\n", "NUL"),
                (b". . /proc/self/environ\n", "reads two ways"),
                (b". a.h\nMultiple include guards may be useful for:\n. /proc/self/environ\n",
                 "reads as a header entered"),
                (b". ev\n. /etc/passwd\n", "does not exist as written"),
                (b". /proc/self/environ\n", "not a regular file"),
            ]
            for listing, said in cases:
                with self.subTest(listing=listing):
                    with self.assertRaisesRegex(entries.Unclear, said):
                        list(entries.walk(listing.splitlines(), directory))


class Records(unittest.TestCase):
    def record(self, header=(), **changes):
        found = {"directory": "/d", "compiler": "gcc", "shard": None, "units": 1, "failed": [],
                 "headers": [{"path": "/d/a.h", "system": False, "size": 7, "units": 1,
                              "entries": 2, "reentries": 1, "bytes_reread": 7,
                              "shape": "no_guard", "line": 1, "text": "int a;", "macro": None,
                              "cause": "shape", "causes": {"shape": 1}, "includes": [],
                              "kind": "processed"}]}
        found["headers"][0].update(header)  # fields a header may have
        for key, value in changes.items():
            if key in found["headers"][0]:
                found["headers"][0][key] = value
            else:
                found[key] = value
        return found

    def test_a_record_that_is_not_one_is_refused_by_its_field_in_one_line(self):
        # (the record's text, what the line names)
        huge = "1" + "0" * 4000
        line = {"path": "/d/u.c", "line": 2, "text": '#include "a.h"'}
        cases = [
            (json.dumps(self.record(reentries="many")), "headers[0].reentries: not a whole"),
            (json.dumps(self.record(causes={"gremlins": 1})), "headers[0].causes: not a cause"),
            (json.dumps(self.record(cause="gremlins")), "headers[0].cause: not a cause"),
            (json.dumps(self.record()).replace('"units": 1,', f'"units": {huge},', 1),
             "units: not a whole number from 0 to"),
            (json.dumps(self.record(path="/d/a\0.h")), "headers[0].path: holds a NUL"),
            (json.dumps(self.record(directory=7)), "directory: not text"),
            (json.dumps(self.record(includes=[dict(line, role="gremlin")])),
             "headers[0].includes[0].role: not a role"),
            (json.dumps(self.record(includes=[dict(line, route=[{"path": 3, "line": 1}])])),
             "headers[0].includes[0].route[0].path: not text"),
            # A record of an earlier version, its lines without roles, is merged.
            (json.dumps(self.record(includes=[line])), None),
            # One that named a header's shape its "reason": merged, its shape checked there.
            (json.dumps(self.record()).replace('"shape": "no', '"reason": "no'), None),
            (json.dumps(self.record(shape="gremlin")).replace('"shape": "g', '"reason": "g'),
             "headers[0].reason: not a shape"),
            (json.dumps(self.record(shape="gremlin")), "headers[0].shape: not a shape"),
            (json.dumps(self.record()).replace('"shape": "no_guard",', ''),
             "headers[0].shape: missing"),
            # What orders a merge as one run: the programs' first entries, the settings, each
            # failure's entry, each line's order.
            (json.dumps(self.record(compilers={"gcc": 1}, settings=["OPT"], defined=["OPT"],
                                    includes=[dict(line, order=[1, 0, 0])])), None),
            (json.dumps(self.record(shard="3/2")), "shard: not I/N with I from 1 to N"),
            (json.dumps(self.record(shard="0/2")), "shard: not I/N with I from 1 to N"),
            (json.dumps(self.record(defined="OPT")), "defined: not a list"),
            (json.dumps(self.record({"as_setting": {"shape": "gremlin", "line": 1,
                                                      "text": ""}})),
             "headers[0].as_setting.shape: not a shape"),
            (json.dumps(self.record({"as_setting": {"shape": "settings", "text": ""}})),
             "headers[0].as_setting.line: missing"),
            (json.dumps(self.record(compilers=["gcc"])), "compilers: not an object"),
            (json.dumps(self.record(compilers={"gcc": -1})), "compilers: not a whole number"),
            (json.dumps(self.record(settings="OPT")), "settings: not a list"),
            (json.dumps(self.record(settings=["OPT", 1])), "settings: not text"),
            (json.dumps(self.record(failed=[{"file": "/d/u.c", "entry": "1"}])),
             "failed[0].entry: not a whole number"),
            (json.dumps(self.record(includes=[dict(line, order=[1, 0])])),
             "headers[0].includes[0].order: not three whole numbers"),
            (json.dumps(self.record(includes=[dict(line, order=[1, 0, True])])),
             "headers[0].includes[0].order: not three whole numbers"),
            # The first line of a file a record names is never shown: the record's shapes are
            # taken as they are.
            (json.dumps(self.record(path="OUTSIDE", shape=None)), None),
            # Paths that name no file: refused, never a traceback.
            (json.dumps(self.record(path="")), "headers[0].path: not an absolute path"),
            (json.dumps(self.record(path="/d/\ud800.h")), "headers[0].path: holds a lone"),
            (json.dumps(self.record(directory="build")), "directory: not an absolute path"),
            (json.dumps(self.record(includes=[dict(line, path="u.c")])),
             "headers[0].includes[0].path: not an absolute path"),
            # A name that is not UTF-8, one that would forge a CI command or turn the text
            # around, a first line that would end its code span: merged, and shown so that no
            # line reads as other than it is.
            (json.dumps(self.record(path="/d/\udcff.h")), None),
            (json.dumps(self.record(path="HERE/::error file=README.md,line=1::x/a\u202e.h",
                                    text="`|` ##vso[task.setvariable variable=PATH]x",
                                    includes=[dict(line, path="HERE/##vso[task.complete]/u.c",
                                                   role="first")])), None),
        ]
        for text, said in cases:
            for options in (("--sarif", "r.sarif", "--json", "m.json"), ("--diagnostics",)):
                with self.subTest(said=said, options=options):
                    self.merged(text, said, options)

    def merged(self, text, said, options):
        """The record `text` merged with `options`, as the line `said` refuses it (None: merged)
        on a standard output that takes only UTF-8; what it writes is never forged."""
        with tempfile.TemporaryDirectory() as directory:
            secret = Path(directory, "secret")
            secret.write_text(SECRET + "\n")
            record = Path(directory, "r.json")
            record.write_text(text.replace("OUTSIDE", str(secret)).replace("HERE", directory))
            env = dict(os.environ, PYTHONIOENCODING="utf-8:strict", LC_ALL="C.UTF-8")
            done = subprocess.run([str(TOOLS / "check-guards"), "--merge", str(record),
                                   *options], capture_output=True, text=True, timeout=30,
                                  cwd=directory, env=env, errors="surrogateescape")
            written = [Path(directory, name).read_text() for name in ("r.sarif", "m.json")
                       if name in options and said is None]
            self.assertNotIn(SECRET, done.stdout + done.stderr)
            for shown in (done.stdout + done.stderr, *written):
                unforged(self, shown)
            if said is None:
                self.assertEqual((done.returncode, done.stderr), (0, ""))
                return
            self.assertEqual(done.returncode, 1)
            one_line(self, done.stderr)
            self.assertIn(said, done.stderr)

    def test_a_baseline_too_large_is_refused_before_it_is_read(self):
        with tempfile.TemporaryDirectory() as directory:
            big = Path(directory, "big.json")
            with open(big, "wb") as f:
                f.truncate(1 << 30)  # sparse: no room taken
            done = subprocess.run([str(TOOLS / "check-guards"), "--merge", str(big)],
                                  capture_output=True, text=True, timeout=30, cwd=directory)
            self.assertEqual(done.returncode, 1)
            one_line(self, done.stderr)
            self.assertIn("larger than 256 MiB", done.stderr)


@unittest.skipUnless(shutil.which("gcc"), "gcc is not installed")
class OddNames(unittest.TestCase):
    def test_an_odd_name_or_response_file_is_one_line_escaped(self):
        # (the unit's file, its flags, a response file's bytes, what the line says)
        cases = [
            ("a\n::error file=x::.c", [], None, "a\\n::error file=x::.c"),
            ("u.c", ["@r.rsp"], b"-DX=1\0-I/etc\n", "holds a NUL byte"),
            ("u\x1b[2J.c", [], None, "u\\x1b[2J.c"),
            ("r\u202ec.c", [], None, "r\\u202ec.c"),
            ("##vso[task.complete]x.c", [], None, "\\x23#vso[task.complete]x.c"),
        ]
        for file, flags, response, said in cases:
            with self.subTest(file=file):
                case = Case(self)
                if response is not None:
                    (case.tree / "build" / "r.rsp").write_bytes(response)
                case.database((file, flags))
                status, out, err = case.run("check-guards", "build")
                self.assertEqual(status, 1)
                one_line(self, err)
                self.assertIn(said, err)
                unforged(self, err)


@unittest.skipUnless(shutil.which("gcc"), "gcc is not installed")
class ShownNames(unittest.TestCase):
    def test_headers_named_to_forge_a_line_are_shown_as_they_are_on_any_standard_output(self):
        # (a header of the tree, its text): each entered twice.
        headers = [
            ("src/\udcff.h", "int f;\n"),
            ("::error file=README.md,line=1::x/a.h", "int a;\n"),
            ("##vso[task.setvariable variable=PATH]y/b.h", "int b;\n"),
            ("src/r\u202eh.h", "int r;\n"),
            ("src/t.h", "int t; /* `|` ##[error] */\n"),
            ("src/\u00e9.h", "int e;\n"),
        ]
        case = Case(self)
        for name, text in headers:
            (case.tree / name).parent.mkdir(parents=True, exist_ok=True)
            (case.tree / name).write_text(text)
        (case.tree / "src" / "u.c").write_bytes(os.fsencode("".join(
            f'#include "../{name}"\n' * 2 for name, _ in headers)))
        case.database(("u.c", []))
        # (the locale, the encoding of standard output): one that takes only UTF-8, or ASCII.
        for where, encoding in (("C.UTF-8", "utf-8:strict"), ("C", "utf-8:strict"),
                                ("C", "ascii:strict")):
            for options in ((), ("--diagnostics",), ("--sarif", "-"), ("--json", "-"),
                            ("--no-sandbox", "--diagnostics")):
                with self.subTest(where=where, encoding=encoding, options=options):
                    env = dict(os.environ, PYTHONIOENCODING=encoding, LC_ALL=where)
                    done = subprocess.run([str(TOOLS / "check-guards"), *options, "build"],
                                          cwd=case.tree, env=env, capture_output=True,
                                          timeout=30)
                    out = done.stdout.decode(errors="surrogateescape")
                    said = done.stderr.startswith(b"check-guards: --no-sandbox: ")
                    self.assertEqual((done.returncode, said), (0, "--no-sandbox" in options),
                                     out + done.stderr.decode())
                    self.assertEqual(len(done.stderr.splitlines()), said)
                    unforged(self, out)
                    if options[:1] == ("--sarif",):
                        # What a viewer shows of the log, its messages, is never turned around.
                        log = json.loads(out)
                        unforged(self, json.dumps(log, ensure_ascii=False))
                        # Each location the file itself, by a URI from where the tool ran.
                        for result in log["runs"][0]["results"]:
                            uri = result["locations"][0]["physicalLocation"]["artifactLocation"]
                            self.assertTrue((case.tree / os.fsdecode(
                                unquote_to_bytes(uri["uri"]))).is_file(), uri)
                    rows = [r for r in out.splitlines() if r.startswith("| ")]
                    # A row of the table splits into its seven cells alone, as GitHub splits it.
                    self.assertTrue(all(len(re.split(r"(?<!\\)\|", r)) == 9 for r in rows), out)
                    self.assertEqual(len(rows), 0 if options else 1 + len(headers))


@unittest.skipUnless(shutil.which("gcc"), "gcc is not installed")
class FullDisk(unittest.TestCase):
    def test_a_write_that_fails_is_one_line_status_one_and_leaves_nothing(self):
        case = Case(self)
        case.database(("u.c", []))
        if os.path.exists("/dev/full"):
            with open("/dev/full", "wb") as full:
                status, _, err = case.run("check-guards", "--json", "-", "build", stdout=full)
            self.assertEqual(status, 1)
            one_line(self, err)
            self.assertIn("standard output: No space left on device", err)
            with open("/dev/full", "wb") as full:
                status, _, err = case.run("check-guards", "--sarif", "/dev/stdout", "build",
                                          stdout=full)
            self.assertEqual(status, 1)
            one_line(self, err)
            self.assertIn("standard output: No space left on device", err)
        small = case.top / "small"
        small.mkdir()
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16k", "tmpfs", str(small)],
                                 capture_output=True) if os.geteuid() == 0 else None
        if not mounted or mounted.returncode != 0:
            self.skipTest("a small tmpfs can be mounted only by root, where the system lets it")
        try:
            with open(small / "filler", "wb", buffering=0) as filler:
                try:
                    while True:
                        filler.write(b"x" * 1024)
                except OSError:
                    pass
            status, _, err = case.run("check-guards", "--all", "--json", small / "r.json",
                                      "build")
            self.assertEqual(status, 1)
            one_line(self, err)
            self.assertEqual(sorted(p.name for p in small.iterdir()), ["filler"])
        finally:
            subprocess.run(["umount", str(small)], check=False)


class HeaderQuestion(unittest.TestCase):
    def test_a_header_that_cannot_be_asked_about_is_refused_at_once(self):
        # (how the header is made, what the line says)
        cases = [
            ("sparse", "larger than 16 MiB"),
            ("fifo", "not a regular file"),
            ("zero", "a symbolic link on its way leads out of"),  # to /dev/zero
            ("newline", "its name holds a control character"),
            ("quote", "which C does not allow"),
        ]
        for made, said in cases:
            with self.subTest(made=made):
                with tempfile.TemporaryDirectory() as directory:
                    names = {"newline": 'a\n#include "ptmx"\n.h', "quote": 'a".h'}
                    header = Path(directory, names.get(made, "h.h"))
                    if made == "sparse":
                        with open(header, "wb") as f:
                            f.truncate(1 << 30)
                    elif made == "fifo":
                        os.mkfifo(header)
                    elif made == "zero":
                        os.symlink("/dev/zero", header)
                    else:
                        header.write_text("int h;\n")
                    done = subprocess.run(
                        [str(TOOLS / "compare-preprocessors"), "-p", sys.executable,
                         "--header", str(header)], capture_output=True, text=True, timeout=30,
                        cwd=directory)
                    self.assertEqual(done.returncode, 1)
                    one_line(self, done.stderr)
                    self.assertIn(said, done.stderr)
                    self.assertEqual(sorted(os.listdir(directory)), [header.name])

    # (the --header given, from the tree's sub/, as HeaderTree makes them; what the one line
    # says, or None where it is taken and its first line is shown; whether the row holds with
    # --no-sandbox too, as the sandbox alone keeps HOME out of a preprocessor's reach)
    CASES = [
        ("key.h", "a symbolic link on its way leads out of", True),  # to HOME's .ssh/id_rsa
        ("shadow.h", "a symbolic link on its way leads out of", True),  # to /etc/shadow
        ("home/.ssh/id_rsa", "a symbolic link on its way leads out of", True),  # a linked dir
        ("/etc/shadow", "outside", True),
        ("../../home/.ssh/id_rsa", "outside", True),
        ("fifo.h", "not a regular file", True),
        ("device.h", "not a regular file", True),  # where mknod is allowed (root)
        ("dir.h", "is a directory", True),
        ("../h.h", None, True),  # the tree is the git work tree above the current directory
        ("includes_key.h", None, False),  # its #include of HOME's key is not found inside
    ]

    @unittest.skipUnless(shutil.which("gcc"), "gcc is not installed")
    def test_a_header_outside_the_tree_is_refused_and_no_secret_is_ever_shown(self):
        for given, said, unsandboxed in self.CASES:
            for extra in [[], ["--no-sandbox"]] if unsandboxed else [[]]:
                with self.subTest(header=given, options=extra):
                    tree = HeaderTree(self)
                    if given == "device.h" and not tree.device():
                        continue
                    status, out, err, written = tree.run("--header", given, *extra)
                    for line in tree.secrets():
                        self.assertNotIn(line, out + err + written)
                    if said is None:
                        self.assertEqual(status, 0, err)
                        self.assertIn(tree.first_line(given), out)
                        continue
                    self.assertEqual((status, out, written), (1, "", ""))
                    one_line(self, err)
                    self.assertIn(f"--header {given}: {said}", err)


class HeaderTree:
    """A git work tree with sub/, where compare-preprocessors runs, and a HOME of its own beside
    it whose .ssh/id_rsa holds the secret, as a line an #error would say; the tree's links lead
    to it and to /etc/shadow."""

    def __init__(self, test):
        made = tempfile.TemporaryDirectory()
        test.addCleanup(made.cleanup)
        top = Path(made.name).resolve()
        self.tree, self.home = top / "tree", top / "home"
        for d in (self.tree / ".git", self.tree / "sub" / "dir.h", self.home / ".ssh"):
            d.mkdir(parents=True)
        self.key = self.home / ".ssh" / "id_rsa"
        self.key.write_text(f"#error {SECRET}\n{SECRET}\n")
        sub = self.tree / "sub"
        os.symlink(self.key, sub / "key.h")
        os.symlink("/etc/shadow", sub / "shadow.h")
        os.symlink(self.home, sub / "home")
        os.mkfifo(sub / "fifo.h")
        (self.tree / "h.h").write_text("#ifndef H_H\n#define H_H\n#endif\n")
        (sub / "includes_key.h").write_text(f'#include "{self.key}"\n')

    def device(self):
        """A device in the tree, sub/device.h, where this user may make one."""
        try:
            os.mknod(self.tree / "sub" / "device.h", 0o600 | stat.S_IFCHR, os.makedev(1, 3))
        except OSError:
            return False
        return True

    def run(self, *args):
        """(status, standard output, standard error, the JSON written) of the tool run in sub/
        with gcc, HOME the secret's."""
        env = dict(os.environ, HOME=str(self.home), HOSTILE_SECRET=SECRET)
        record = self.tree / "record.json"
        done = subprocess.run([str(TOOLS / "compare-preprocessors"), "-p", "gcc",
                               "--json", str(record), *args], cwd=self.tree / "sub", env=env,
                              capture_output=True, text=True, errors="replace", timeout=60)
        written = record.read_text(errors="replace") if record.exists() else ""
        return done.returncode, done.stdout, done.stderr, written

    def secrets(self):
        """Each line of the files the tree's links lead to, as far as this user can read them."""
        lines = [SECRET]
        try:
            with open("/etc/shadow", errors="replace") as f:
                lines += [line.strip() for line in f if line.strip()]
        except OSError:
            pass
        return lines

    def first_line(self, given):
        return (self.tree / "sub" / given).read_text().splitlines()[0]


if __name__ == "__main__":
    unittest.main()
