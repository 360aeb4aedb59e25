#!/usr/bin/python3
"""End-to-end test of what `quillmere-cli` tells its user beside its lines.

    QUILLMERE_CORPUS_DIR=../shared/corpus /usr/bin/python3 tests/e2e/test_cli_notes.py \
        build/bin/quillmere-cli build/tests/quillmere-hold-lock

Standard output keeps exactly its lines and the exit status its value; standard error says
which files added nothing (real documents of other kinds, from the corpus), why an input
matched nothing, that an output folder cannot be written (a read-only bind mount, made in a
user namespace where the system allows one), that a temporary file a killed export left
beside the master was removed, and that an export waits for another one's lock.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import unittest
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from export_fixture import (  # noqa: E402
    lock_name, run_cli, without_join_check, write_copies, write_main_batch)
from report_fixture import paragraph, write_report  # noqa: E402
from target import WINDOWS, console_text, derived_path, posix_only  # noqa: E402

CLI = None  # the binary under test, from the command line
HOLD_LOCK = None  # quillmere-hold-lock of the same build, from the command line

# Real documents of other kinds, none of which holds a table that the program reads.
CORPUS_DOCUMENTS = ("d2py__ControlTest.docx", "d2py__Weekly_Schedule.docx",
                    "d2py__apples_and_pears.docx", "d2py__comments.docx",
                    "d2py__equations.docx", "d2py__hyperlink.docx")
TABLES = "Boiler, Operator Information or Executive Summary table"


def read_only_mount_works():
    """Whether this system lets an unprivileged user namespace bind a folder read-only."""
    if WINDOWS or shutil.which("unshare") is None:
        return False
    with tempfile.TemporaryDirectory() as folder:
        probe = subprocess.run(
            ["unshare", "-rm", "sh", "-c",
             'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" && ! touch "$1/x"',
             "sh", folder], capture_output=True)
        return probe.returncode == 0


class NotesTest(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="quillmere-e2e-")
        self.tmp = Path(self._tmp.name)
        (self.tmp / "out").mkdir()

    def tearDown(self):
        self._tmp.cleanup()

    def cli(self, *args, timeout=300):
        return run_cli(CLI, *args, cwd=self.tmp, timeout=timeout)

    def assert_ran(self, result, stdout_lines, stderr_lines):
        self.assertEqual(console_text(result.stderr).splitlines(), stderr_lines)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(console_text(result.stdout).splitlines(), stdout_lines)

    def assert_failed(self, result, files, message):
        """Status 1, the batch announced and none of it read, and the message alone."""
        self.assertEqual(console_text(result.stdout).splitlines(), [f"Parsing {files} file(s)..."])
        self.assertEqual(console_text(result.stderr).splitlines(), [message])
        self.assertEqual(result.returncode, 1)

    # -- files that add nothing ------------------------------------------------------------

    def test_documents_of_other_kinds_are_named_and_the_run_succeeds(self):
        corpus = os.environ.get("QUILLMERE_CORPUS_DIR", "")
        source = Path(corpus) / "real-docx"
        if not corpus or not source.is_dir():
            self.skipTest(f"no corpus at {source}")
        folder = self.tmp / "documents"
        folder.mkdir()
        for name in CORPUS_DOCUMENTS:
            shutil.copyfile(source / name, folder / name)
        names = "; ".join(CORPUS_DOCUMENTS[:5]) + "; and 1 more"
        note = (f"none of the 6 file(s) holds a {TABLES}, so they add no row: {names}. "
                "'documents' may hold other documents than boiler safety reports")

        result = self.cli("discover", "documents", "--out", "out/discovery.csv")
        self.assert_ran(result, [
            "Parsing 6 file(s)...",
            "0 unique labels across 6 file(s) -> out/discovery.csv",
        ], ["discovery: " + note])

        result = self.cli("export", "documents", "--out", "out/boiler_data.xlsx")
        empty = "0 rows, 0 columns"
        self.assert_ran(result, [
            "Parsing 6 file(s)...", f"Boilers: {empty}", f"Operators: {empty}",
            f"Executive Summary: {empty}", f"Boilers + Executive Summary: {empty}",
            "Errors: 0 file(s) failed to parse", "-> out/boiler_data.xlsx",
            f"-> {derived_path('out', 'master_boiler_data.xlsx')} (master file - now 0 boiler "
            "rows accumulated across all runs)",
        ], ["export: " + note,
            "export: nothing was exported: no file of this run gave a row; the run workbook "
            "'out/boiler_data.xlsx' holds no Boilers or Operators row"])

    def test_some_files_without_tables_beside_reports(self):
        write_main_batch(self.tmp / "reports")
        write_report(self.tmp / "reports" / "cover_letter.docx", paragraph("Dear Sir,"))
        result = self.cli("discover", "reports", "--out", "out/discovery.csv")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(console_text(result.stdout).splitlines()[0], "Parsing 5 file(s)...")
        self.assertEqual(console_text(result.stderr).splitlines(), [
            f"discovery: 1 of 5 file(s) hold no {TABLES}, so they add no row: cover_letter.docx"])

    # -- the input that matched nothing ----------------------------------------------------

    def test_an_input_that_matched_nothing_says_why(self):
        months = self.tmp / "by_month"
        for month, count in (("2024-01", 2), ("2024-02", 1)):
            (months / month).mkdir(parents=True)
            for n in range(count):
                write_report(months / month / f"report_{n}.docx", paragraph("x"))
        old = self.tmp / "old"
        old.mkdir()
        (old / "boiler_2019.doc").write_bytes(b"\xd0\xcf\x11\xe0 an old Word document")
        pattern = derived_path("by_month", "*", "*.docx")
        cases = (
            ("nosuchdir", "the folder 'nosuchdir' does not exist"),
            ("by_month",
             f"the folder 'by_month' holds no .docx or .docm file itself, but its subfolders "
             f"hold 3: '{derived_path('by_month', '2024-01')}' (2); "
             f"'{derived_path('by_month', '2024-02')}' (1). A run reads one folder, not its "
             f"subfolders: name one of these, or all of them at once with the pattern "
             f"'{pattern}'"),
            ("old/*.docx",
             "no file matches 'old/*.docx', but 1 file(s) of other kinds match "
             "'old/*.*': boiler_2019.doc; to read a .doc file, open it in Word and save it as "
             ".docx"),
        )
        for command, out in (("discover", "out/discovery.csv"), ("export", "out/run.xlsx")):
            for given, note in cases:
                with self.subTest(command=command, input=given):
                    result = self.cli(command, given, "--out", out)
                    self.assert_ran(result, [f"No .docx files matched: {given}"], [note])
                    self.assertEqual(os.listdir(self.tmp / "out"), [])
        # The pattern the note offers reads the reports of the month folders.
        result = self.cli("discover", pattern, "--out", "out/discovery.csv")
        self.assertEqual(console_text(result.stdout).splitlines()[0], "Parsing 3 file(s)...")

    # -- output folders checked before the batch is read -----------------------------------

    def test_an_output_folder_that_is_missing_or_a_file_fails_before_reading(self):
        write_copies(self.tmp / "reports", 5)
        (self.tmp / "a_file").write_text("x")
        for command, kind, name in (("discover", "OSError", "discovery.csv"),
                                    ("export", "WorkbookWriteError", "boiler_data.xlsx")):
            for folder, why in (("missing", "the folder 'missing' does not exist"),
                                ("a_file", "'a_file' is a file, not a folder")):
                with self.subTest(command=command, folder=folder):
                    result = self.cli(command, "reports", "--out", f"{folder}/{name}")
                    self.assert_failed(result, 10,
                                       f"{kind}: cannot write '{folder}/{name}': {why}")

    @unittest.skipUnless(read_only_mount_works(), "no read-only bind mount in a user namespace")
    def test_a_read_only_output_folder_fails_before_reading(self):
        """As root, whom permission bits do not stop, on a folder that refuses everyone."""
        write_copies(self.tmp / "reports", 5)
        (self.tmp / "ro").mkdir()
        # A master kept in a read-only folder and linked into a writable one.
        (self.tmp / "ro" / "master_kept.xlsx").write_bytes(b"")
        (self.tmp / "out" / "master_boiler_data.xlsx").symlink_to(
            self.tmp / "ro" / "master_kept.xlsx")
        ro = str(self.tmp / "ro")
        cases = (
            ("discover", ["--out", "ro/discovery.csv"],
             "OSError: cannot write 'ro/discovery.csv': the folder 'ro' is not writable "
             "(Read-only file system)"),
            ("export", ["--out", "ro/boiler_data.xlsx"],
             "WorkbookWriteError: cannot write 'ro/boiler_data.xlsx': the folder 'ro' is not "
             "writable (Read-only file system)"),
            ("export", ["--out", "out/boiler_data.xlsx"],
             "WorkbookWriteError: cannot write the master 'out/master_boiler_data.xlsx': the "
             f"folder '{ro}' is not writable (Read-only file system)"),
        )
        for command, args, message in cases:
            with self.subTest(command=command, args=args):
                before = sorted(p.name for p in self.tmp.joinpath("out").iterdir())
                result = subprocess.run(
                    ["unshare", "-rm", "sh", "-c",
                     'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" && shift && '
                     'exec "$@"', "sh", ro, CLI, command, "reports", *args],
                    capture_output=True, text=True, cwd=self.tmp, timeout=120)
                self.assert_failed(result, 10, message)
                self.assertEqual(sorted(p.name for p in self.tmp.joinpath("out").iterdir()),
                                 before)

    # -- temporaries left beside the master ------------------------------------------------

    @posix_only("SIGKILL of the program under test")
    def test_a_temporary_that_a_killed_export_left_is_removed_by_the_next(self):
        write_copies(self.tmp / "reports", 100)
        export = [CLI, "export", "reports", "--out", "out/boiler_data.xlsx"]
        self.assertEqual(subprocess.run(export, cwd=self.tmp, capture_output=True).returncode, 0)
        out = self.tmp / "out"

        def temporaries():
            return sorted(name for name in os.listdir(out)
                          if name.startswith(".master_boiler_data.xlsx.") and
                          name.endswith(".tmp"))
        # Killed while the new master is being written, as a double Ctrl-C kills it.
        for _ in range(50):
            run = subprocess.Popen(export, cwd=self.tmp, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
            while run.poll() is None and not temporaries():
                pass
            run.send_signal(signal.SIGKILL)
            run.wait()
            if temporaries():
                break
        # The package being written, and the sheets deflated beside it that wait to go in.
        left = temporaries()
        self.assertTrue(left, "no export was killed while writing the master")
        look_alikes = [".master_boiler_data.xlsx.0123456789abcde.tmp",
                       ".master_boiler_data.xlsx.0123456789abcdefg.tmp",
                       ".master_boiler_data.xlsx.tmp", "master_boiler_data.xlsx.tmp",
                       ".boiler_data.xlsx.0123456789abcdef.tmp"]
        for name in look_alikes:
            (out / name).write_text("the user's")

        result = subprocess.run(export, cwd=self.tmp, capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(temporaries(), sorted(n for n in look_alikes if n.startswith(
            ".master_boiler_data.xlsx.") and n.endswith(".tmp")))
        for name in look_alikes:
            self.assertEqual((out / name).read_text(), "the user's")
        said = (f"master 'out/master_boiler_data.xlsx': removed {len(left)} temporary file(s) "
                "that an earlier export, stopped before it could clean up, left beside it: ")
        lines = [line for line in result.stderr.splitlines() if line.startswith(said)]
        self.assertEqual(len(lines), 1, result.stderr)
        named = lines[0][len(said):].split("; ")
        if len(left) > 5:
            self.assertEqual(named.pop(), f"and {len(left) - 5} more")
        self.assertEqual(len(named), min(len(left), 5))
        for quoted in named:
            self.assertIn(quoted.removeprefix("'out/").removesuffix("'"), left)

    # -- waiting for another export --------------------------------------------------------

    def test_an_export_that_waits_for_the_lock_says_so_once(self):
        write_copies(self.tmp / "reports", 2)
        master = derived_path("out", "master_boiler_data.xlsx")
        # The master as this test's host names it; `master` is how the program spells it.
        lock_file = lock_name(str(self.tmp / "out" / "master_boiler_data.xlsx"))
        holder = subprocess.Popen([HOLD_LOCK, lock_file],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(holder.wait, 60)
        self.assertTrue(holder.stdout.readline().startswith("holding '"))
        release = threading.Timer(2.0, holder.stdin.close)
        release.start()
        result = self.cli("export", "reports", "--out", "out/boiler_data.xlsx", timeout=120)
        release.join()
        holder.stdout.close()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(without_join_check(console_text(result.stderr)).splitlines(), [
            f"master '{master}': another export is writing it; waiting for the export in 'out' "
            "to finish (up to 15 seconds)"])


def main():
    global CLI, HOLD_LOCK
    if len(sys.argv) != 3:
        sys.exit("usage: test_cli_notes.py PATH_OF_QUILLMERE_CLI PATH_OF_QUILLMERE_HOLD_LOCK")
    CLI, HOLD_LOCK = (os.path.abspath(path) for path in sys.argv[1:])
    unittest.main(argv=[sys.argv[0]], verbosity=2)


if __name__ == "__main__":
    main()
