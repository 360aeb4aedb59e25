#!/usr/bin/python3
"""End-to-end test: an export that dies or runs out of disk never damages the master.

    /usr/bin/python3 tests/e2e/test_master_crash_safety.py build/bin/quillmere-cli

Kills exports with SIGKILL at seeded random moments, and runs one under a file-size limit
(the way a full disk looks to a writer), and each time reads the master back with openpyxl:
it must hold the rows it held before or the rows of one more run, nothing in between.

A Windows build runs under Wine, in a process of its own that the signal kills and the
limit applies to: its writes past the limit fail as writes to a full disk fail, and the
program's Windows code meets the failure the same way.
"""

import hashlib
import os
import random
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from export_fixture import (  # noqa: E402
    ACCUMULATED_SHEETS, JOIN_SHEET, MASTER_SHEETS, RUN_SHEETS, appended, ashby_report_body,
    expected_join, good_report_body, read_sheets, run_cli, write_copies)
from report_fixture import write_report  # noqa: E402
from target import derived_path  # noqa: E402

CLI = None  # the binary under test, from the command line

SEED = 20240611
KILLS = 40
REMEASURE_EVERY = 5  # the master grows with every run that completes, and so does a run
COPIES = 15          # of each of two reports: 30 reports, 60 boiler rows a run
BASE_COPIES = 100    # the master the kills start from: 200 reports, 400 boiler rows

RUN = "boiler_data.xlsx"
MASTER = "master_boiler_data.xlsx"
LOCK = ".master_boiler_data.xlsx.lock"
HISTORY = "master_boiler_data_history"  # the earlier masters, kept by each export
# Files of the user's that share the folder; no export may remove or change them.
USER_FILES = {"notes.txt": b"call the feed pump supplier\n", ".my-settings": b"keep\n"}


def digest(path):
    return hashlib.sha256(Path(path).read_bytes()).hexdigest()


def say(text):
    print(text, file=sys.stderr, flush=True)


class MasterCrashSafetyTest(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="quillmere-e2e-")
        self.tmp = Path(self._tmp.name)
        self.out = self.tmp / "out"
        self.out.mkdir()
        for name, content in USER_FILES.items():
            (self.out / name).write_bytes(content)

    def tearDown(self):
        self._tmp.cleanup()

    def command(self, batch):
        return [CLI, "export", str(batch), "--out", str(self.out / RUN)]

    def export(self, batch, folder=None, **kwargs):
        out = (folder or self.out) / RUN
        return run_cli(CLI, "export", str(batch), "--out", str(out), cwd=self.tmp, **kwargs)

    def timed_export(self, batch, says=None, **kwargs):
        """The time a complete export takes on a copy of the output folder as it is now;
        `says`, when given, is what its standard error must hold."""
        scratch = self.tmp / "timing"
        shutil.rmtree(scratch, ignore_errors=True)
        shutil.copytree(self.out, scratch)
        started = time.monotonic()
        result = self.export(batch, scratch, **kwargs)
        elapsed = time.monotonic() - started
        self.assertEqual(result.returncode, 0, result.stderr)
        if says is not None:
            self.assertIn(says, result.stderr)
        shutil.rmtree(scratch)
        return elapsed

    def killed_export(self, batch, delay):
        """Starts an export of `batch` and kills it after `delay` seconds; whether it had
        finished first."""
        child = subprocess.Popen(self.command(batch), cwd=self.tmp,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        time.sleep(delay)
        child.kill()
        _, stderr = child.communicate(timeout=120)
        self.assertIn(child.returncode, (0, -signal.SIGKILL), stderr.decode())
        return child.returncode == 0

    def master_after_kill(self, old_count, added, finished, old_digest, kill, delay):
        """The master a kill left, which must be the old one (`old_count` boiler rows, its
        digest `old_digest`, and only if the export had not finished) or the new one
        (`added` rows more): its sheets, and whether it is the new one."""
        master = read_sheets(self.out / MASTER)
        count = len(master["Boilers"].rows)
        if count == old_count:
            self.assertFalse(finished, "a completed export left the master as it was")
            self.assertEqual(digest(self.out / MASTER), old_digest,
                             "the master changed but kept its row count")
            return master, False
        self.assertEqual(count, old_count + added,
                         f"kill {kill + 1} after {delay:.3f} s: neither the old master "
                         "nor the new one")
        return master, True

    def stray_files(self):
        """The files a killed export left in the folder; each must be hidden and must not
        look like a workbook."""
        names = set(os.listdir(self.out)) - {RUN, MASTER, LOCK, HISTORY} - set(USER_FILES)
        if (self.out / HISTORY).is_dir():
            names |= {f"{HISTORY}/{name}" for name in os.listdir(self.out / HISTORY)
                      if not name.startswith("master_boiler_data_")}
        for name in names:
            name = os.path.basename(name)
            self.assertTrue(name.startswith("."), f"{name}: a file a user would take for output")
            self.assertFalse(name.lower().endswith(".xlsx"), f"{name}: named like a workbook")
        for name, content in USER_FILES.items():
            self.assertEqual((self.out / name).read_bytes(), content, name)
        return names

    def assert_runs(self, sheets, base, one_run, runs):
        """`sheets` hold `base`'s rows, then `runs` copies of `one_run`'s, and the join of
        those."""
        self.assertEqual(list(sheets), MASTER_SHEETS)
        for name in ACCUMULATED_SHEETS:
            expected = base[name]
            for _ in range(runs):
                expected = appended(expected, one_run[name])
            self.assertEqual(sheets[name], expected, name)
        self.assertEqual(sheets[JOIN_SHEET],
                         expected_join(sheets["Boilers"], sheets["Executive Summary"]))

    def test_killed_export_leaves_the_old_master_or_the_new_one(self):
        # A large master, so that reading and rewriting it is much of what an export does.
        self.assertEqual(self.export(write_copies(self.tmp / "base", BASE_COPIES)).returncode, 0)
        base = read_sheets(self.out / MASTER)
        base_run = read_sheets(self.out / RUN)
        self.assertEqual(len(base["Boilers"].rows), 4 * BASE_COPIES)
        batch = write_copies(self.tmp / "reports", COPIES)
        (batch / "broken.docx").write_bytes(b"not a package\n")  # an Errors row a run
        # What one run of the batch adds: the master of a first export of it.
        probe = self.tmp / "probe"
        probe.mkdir()
        self.assertEqual(self.export(batch, probe).returncode, 0)
        one_run = read_sheets(probe / MASTER)
        run_sheets = read_sheets(probe / RUN)
        self.assertEqual(one_run["Boilers"], run_sheets["Boilers"])
        self.assertEqual(len(one_run["Boilers"].rows), 4 * COPIES)
        self.assertEqual(len(one_run["Errors"].rows), 1)
        runs, master_digest = 0, digest(self.out / MASTER)

        rng = random.Random(SEED)
        outcomes = []
        full_run = None
        for kill in range(KILLS):
            if kill % REMEASURE_EVERY == 0:
                full_run = self.timed_export(batch)
            delay = rng.uniform(0, full_run)
            stray_before = self.stray_files()
            finished = self.killed_export(batch, delay)

            stray = self.stray_files()
            left = sorted(stray - stray_before)
            old_count = len(base["Boilers"].rows) + runs * len(one_run["Boilers"].rows)
            master, new = self.master_after_kill(old_count, len(one_run["Boilers"].rows),
                                                 finished, master_digest, kill, delay)
            if not new:
                outcome = "old master"
            else:
                runs += 1
                master_digest = digest(self.out / MASTER)
                outcome = "new master" + ("" if not finished else " (the export had finished)")
            self.assert_runs(master, base, one_run, runs)
            # The run workbook too is whole: the earlier one (a kill before it was written,
            # which comes after the master is read) or this batch's.
            run = read_sheets(self.out / RUN)
            self.assertIn(run, (base_run, run_sheets), "the run workbook is neither")
            outcomes.append(outcome)
            say(f"  kill {kill + 1:2}: after {delay:.3f} s of a {full_run:.3f} s export -> "
                f"{outcome}" + (f"; left {', '.join(left)}" if left else ""))

        old = outcomes.count("old master")
        say(f"  {old} kill(s) left the old master, {KILLS - old} the new one; "
            f"{len(self.stray_files())} stray temporary file(s) in all")
        stray = self.stray_files()
        result = self.export(batch)
        self.assertEqual(result.returncode, 0, result.stderr)
        for note in result.stderr.splitlines():
            self.assertTrue(note.startswith("master '"), result.stderr)
        total = len(base["Boilers"].rows) + (runs + 1) * len(one_run["Boilers"].rows)
        self.assertTrue(result.stdout.endswith(
            f"(master file - now {total} boiler rows accumulated across all runs)\n"),
            result.stdout)
        self.assert_runs(read_sheets(self.out / MASTER), base, one_run, runs + 1)
        # The user's files are still there (stray_files checks them), and the export that
        # ran to the end left no temporary file of its own.
        self.assertEqual(self.stray_files() - stray, set(), "the export left a temporary file")
        # What the history keeps are whole masters, the newest ten, however the exports before
        # ended.
        kept = sorted(p for p in (self.out / HISTORY).iterdir() if not p.name.startswith("."))
        self.assertLessEqual(len(kept), 10)
        for copy in kept:
            self.assertEqual(list(read_sheets(copy)), MASTER_SHEETS, copy.name)

    def test_killed_append_leaves_the_old_master_or_the_new_one(self):
        # Each run holds reports new to the master, of its columns: the export appends them
        # (its debug note says so), and a kill at any moment of it leaves one master or the
        # other.
        self.assertEqual(self.export(write_copies(self.tmp / "base", BASE_COPIES)).returncode, 0)
        base = read_sheets(self.out / MASTER)
        bodies = {"Ashby": ashby_report_body(), "Quarry": good_report_body()}
        debug = dict(os.environ, QUILLMERE_DEBUG_EXPORT="1")

        def batch_of(n):
            return write_copies(self.tmp / f"new{n}", COPIES,
                                {f"{stem}{n}": body for stem, body in bodies.items()})

        added = 4 * COPIES  # boiler rows a run adds
        runs, master_digest = 0, digest(self.out / MASTER)
        rng = random.Random(SEED + 1)
        full_run = None
        appended_kills = KILLS // 2
        for kill in range(appended_kills):
            if kill % REMEASURE_EVERY == 0:
                full_run = self.timed_export(batch_of(f"t{kill}"), says="': appended: ",
                                             env=debug)
            delay = rng.uniform(0, full_run)
            finished = self.killed_export(batch_of(kill), delay)
            self.stray_files()
            old_count = len(base["Boilers"].rows) + runs * added
            master, new = self.master_after_kill(old_count, added, finished, master_digest,
                                                 kill, delay)
            self.assertEqual(list(master), MASTER_SHEETS)
            if not new:
                outcome = "old master"
            else:
                runs += 1
                master_digest = digest(self.out / MASTER)
                outcome = "new master"
            self.assertEqual(master["Boilers"].rows[:len(base["Boilers"].rows)],
                             base["Boilers"].rows)
            self.assertEqual(master[JOIN_SHEET],
                             expected_join(master["Boilers"], master["Executive Summary"]))
            say(f"  append kill {kill + 1:2}: after {delay:.3f} s of a {full_run:.3f} s "
                f"export -> {outcome}")
        result = run_cli(CLI, "export", str(batch_of("last")), "--out", str(self.out / RUN),
                         cwd=self.tmp, env=debug)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("': appended: ", result.stderr)
        self.assertEqual(len(read_sheets(self.out / MASTER)["Boilers"].rows),
                         len(base["Boilers"].rows) + (runs + 1) * added)

    def test_full_disk_leaves_the_master_intact(self):
        self.assertEqual(self.export(write_copies(self.tmp / "large", BASE_COPIES)).returncode, 0)
        small = self.tmp / "small"
        small.mkdir()
        write_report(small / "Ashby_Tannery.docx", ashby_report_body())
        # The run workbook that the small batch gives, and the largest part inside it (the
        # workbook library writes each sheet out in full before packing it).
        probe = self.tmp / "probe"
        probe.mkdir()
        self.assertEqual(self.export(small, probe).returncode, 0)
        with zipfile.ZipFile(probe / RUN) as package:
            largest_part = max(info.file_size for info in package.infolist())
        run_size = max((probe / RUN).stat().st_size, largest_part)
        small_run = read_sheets(probe / RUN)
        master_size = (self.out / MASTER).stat().st_size
        fits_run = master_size // 2
        self.assertGreater(fits_run, 4 * run_size,
                           "the old master is too small to tell the two workbooks apart")
        say(f"  run workbook {run_size} bytes at most, master {master_size} bytes")

        cases = (  # limit on a file's size, and whether the run workbook is written
            ("the new master does not fit", fits_run, True),
            ("not even the run workbook fits", run_size // 4, False),
        )
        pristine = self.tmp / "pristine"
        shutil.copytree(self.out, pristine)
        for name, limit, run_written in cases:
            with self.subTest(name):
                shutil.rmtree(self.out)
                shutil.copytree(pristine, self.out)
                before = {p: (self.out / p).read_bytes() for p in os.listdir(self.out)
                          if (self.out / p).is_file()}
                rows_before = read_sheets(self.out / MASTER)

                def limit_file_size(limit=limit):
                    resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
                    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # EFBIG instead of a kill

                result = subprocess.run(self.command(small), cwd=self.tmp, capture_output=True,
                                        text=True, timeout=300, preexec_fn=limit_file_size)

                say(f"  {name} (files limited to {limit} bytes): exit {result.returncode}, "
                    f"{result.stderr.strip()!r}")
                after = {p: (self.out / p).read_bytes() for p in os.listdir(self.out)
                         if (self.out / p).is_file()}
                history = self.out / HISTORY
                self.assertEqual(sorted(os.listdir(history)) if history.exists() else [],
                                 sorted(os.listdir(pristine / HISTORY))
                                 if (pristine / HISTORY).exists() else [],
                                 "the history kept a copy of a master that was not replaced")
                self.assertTrue(after[MASTER] == before[MASTER],
                                "the master was replaced although the new one was not written")
                self.assertEqual(read_sheets(self.out / MASTER), rows_before)
                self.assertEqual(sorted(after), sorted(before), "a temporary file left over")
                if run_written:
                    self.assertEqual(read_sheets(self.out / RUN), small_run)
                else:
                    self.assertTrue(after[RUN] == before[RUN], "the run workbook changed")
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertEqual(result.stdout, "Parsing 1 file(s)...\n")
                # The description of the failure, naming the workbook that could not be written
                # (the run workbook as typed, the master as the program names it beside it), is
                # the last line (the workbook library may have said more before it).
                unwritten = derived_path(self.out, MASTER) if run_written else str(self.out / RUN)
                self.assertRegex(result.stderr.splitlines()[-1] if result.stderr else "",
                                 r"\A[A-Za-z]+Error: .*" + re.escape(unwritten))
                for user_file, content in USER_FILES.items():
                    self.assertEqual(after[user_file], content)


def main():
    global CLI
    if len(sys.argv) != 2:
        sys.exit("usage: test_master_crash_safety.py PATH_OF_QUILLMERE_CLI")
    CLI = os.path.abspath(sys.argv[1])
    if not os.access(CLI, os.X_OK):
        sys.exit(f"test_master_crash_safety.py: not an executable: {CLI}")
    unittest.main(argv=[sys.argv[0]], verbosity=2)


if __name__ == "__main__":
    main()
