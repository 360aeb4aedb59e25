#!/usr/bin/python3
"""End-to-end test of what the programs say about themselves and how far a run has come.

    /usr/bin/python3 tests/e2e/test_cli_progress.py VERSION build/bin/quillmere-cli \
        build/bin/quillmere-convert [build/bin/quillmere]

(the window where the build has one).

--version on all three programs; the command line's progress line on standard error, which
shows on a terminal (a pseudo-terminal here) and never in a pipe; -o for --out; and Ctrl-C
(SIGINT) during an export, which stops it with status 130 and leaves the master as it was.
"""

import os
import pty
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from target import posix_only  # noqa: E402

VERSION = None
CLI = None
CONVERT = None
WINDOW = None

SAMPLES = Path(__file__).resolve().parents[2] / "examples" / "reports"


def run(*args, **kwargs):
    return subprocess.run(list(args), capture_output=True, text=True, timeout=120, **kwargs)


class Versions(unittest.TestCase):
    def test_each_program_prints_its_name_and_the_project_version(self):
        # The window answers before it needs a display.
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.pop("QT_QPA_PLATFORM", None)
        programs = [(CLI, "quillmere-cli"), (CONVERT, "quillmere-convert")]
        if WINDOW:
            programs.append((WINDOW, "quillmere"))
        for program, name in programs:
            with self.subTest(name):
                done = run(program, "--version", env=env)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(done.stdout, f"{name} {VERSION}\n")
                self.assertEqual(done.stderr, "")


class Progress(unittest.TestCase):
    def setUp(self):
        self.tmp = Path(tempfile.mkdtemp(prefix="quillmere-progress-"))
        self.reports = self.tmp / "reports"
        self.reports.mkdir()
        # Enough reports that a run lasts a while: the samples, many times over.
        samples = sorted(SAMPLES.glob("*.docx"))
        for i in range(60):
            for sample in samples:
                shutil.copy(sample, self.reports / f"{i:03d}-{sample.name}")
        self.count = 60 * len(samples)

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def test_no_progress_in_a_pipe_and_o_is_out(self):
        out = self.tmp / "d.csv"
        done = run(CLI, "discover", str(self.reports), "-o", str(out))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout.splitlines(), [
            f"Parsing {self.count} file(s)...",
            f"52 unique labels across {self.count} file(s) -> {out}",
        ])
        self.assertEqual(done.stderr, "")
        self.assertTrue(out.is_file())

    @posix_only("Wine draws a Windows console onto a pseudo-terminal with escape sequences of "
                "its own around every character, so the bytes the program wrote are not what "
                "the terminal receives")
    def test_a_terminal_sees_one_progress_line_redrawn_then_wiped(self):
        # Standard error on a pseudo-terminal, standard output on a pipe: the lines that
        # callers read stay exactly the same.
        leader, follower = pty.openpty()
        out = self.tmp / "d.csv"
        proc = subprocess.Popen([CLI, "discover", str(self.reports), "--out", str(out)],
                                stdout=subprocess.PIPE, stderr=follower, text=True)
        os.close(follower)
        seen = b""
        while True:
            try:
                chunk = os.read(leader, 65536)
            except OSError:  # the program has closed the terminal
                break
            if not chunk:
                break
            seen += chunk
        stdout = proc.stdout.read()
        self.assertEqual(proc.wait(timeout=120), 0)
        os.close(leader)
        self.assertEqual(len(stdout.splitlines()), 2)
        terminal = seen.decode()
        self.assertIn(f"\rReading reports: 0 of {self.count} files", terminal)
        self.assertIn(f"\rReading reports: {self.count - 1} of {self.count} files", terminal)
        self.assertNotIn("\n", terminal.replace("\r\n", "\n").strip(" \r"))
        self.assertTrue(terminal.endswith("\r"), "the line is wiped at the end")

    def test_ctrl_c_stops_an_export_and_keeps_the_master(self):
        out = self.tmp / "out"
        out.mkdir()
        run_workbook = out / "boiler_data.xlsx"
        first = run(CLI, "export", str(self.reports), "-o", str(run_workbook))
        self.assertEqual(first.returncode, 0, first.stderr)
        master = out / "master_boiler_data.xlsx"
        before = master.read_bytes()
        history = sorted((out / "master_boiler_data_history").glob("*")) \
            if (out / "master_boiler_data_history").exists() else []

        proc = subprocess.Popen([CLI, "export", str(self.reports), "-o", str(run_workbook)],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.assertEqual(proc.stdout.readline(), f"Parsing {self.count} file(s)...\n")
        proc.send_signal(signal.SIGINT)
        stdout, stderr = proc.communicate(timeout=120)
        self.assertEqual(proc.returncode, 130, stderr)
        self.assertEqual(stdout, "", "no summary line claims a finished run")
        self.assertIn("Cancelled: stopped while reading reports, after ", stderr)
        self.assertIn("nothing was written", stderr)
        self.assertEqual(master.read_bytes(), before)
        now = sorted((out / "master_boiler_data_history").glob("*")) \
            if (out / "master_boiler_data_history").exists() else []
        self.assertEqual(now, history)
        self.assertEqual(sorted(p.name for p in out.iterdir() if p.name.startswith(".~")), [])


def main():
    global VERSION, CLI, CONVERT, WINDOW
    if len(sys.argv) not in (4, 5):
        sys.exit("usage: test_cli_progress.py VERSION QUILLMERE-CLI QUILLMERE-CONVERT QUILLMERE")
    VERSION = sys.argv[1]
    CLI, CONVERT = (os.path.abspath(p) for p in sys.argv[2:4])
    WINDOW = os.path.abspath(sys.argv[4]) if len(sys.argv) == 5 else None
    unittest.main(argv=[sys.argv[0]], verbosity=2)


if __name__ == "__main__":
    main()
