"""The platform that the program under test was built for.

A Linux build's tests run the program itself; a Windows build's run it through a launcher
(tests/CMakeLists.txt) under Wine, and QUILLMERE_TARGET says so. What the tests expect then
differs only where Windows itself differs: its programs end the lines of their console
output and of the CSV files they write with CR LF, names differ only in case name one file,
a path the program makes itself (a folder as typed, joined with a name of its own) has a
backslash where it joins them, and some things a test builds on Linux (permission bits,
FIFOs, symbolic links, limits set with setrlimit, a lock taken by this Python process) are
not there for a Windows program.
"""

import os
import unittest

WINDOWS = os.environ.get("QUILLMERE_TARGET") == "windows"

# How the program ends the lines of a CSV file it writes.
CSV_LINE_END = "\r\n" if WINDOWS else "\n"


# What the program puts between a folder and a name it adds to it; what the user typed is
# kept as typed.
SEPARATOR = "\\" if WINDOWS else "/"


def derived_path(folder, *names):
    """The path the program prints for `names` it adds below `folder` (as the user typed it):
    "out" and "master_boiler_data.xlsx" are "out\\master_boiler_data.xlsx" on Windows. No
    separator is added after a folder that ends with one ("/")."""
    path = str(folder)
    for name in names:
        path += name if not path or path.endswith(("/", SEPARATOR)) else SEPARATOR + name
    return path


def console_text(output):
    """The bytes a program printed, as text with LF line ends on either platform."""
    text = output.decode() if isinstance(output, bytes) else output
    return text.replace("\r\n", "\n") if WINDOWS else text


def csv_text(raw):
    """A CSV file the program wrote, with LF line ends; fails when a line end is not the
    platform's (a bare LF on Windows, a CR LF on Linux). A line break inside a quoted field
    is the value's own and is left as it is."""
    text = raw.decode("utf-8") if isinstance(raw, bytes) else raw
    # Split at the quotes: the even pieces lie outside quoted fields (an escaped quote, "",
    # leaves an empty piece between its two halves).
    pieces = text.split('"')
    for n in range(0, len(pieces), 2):
        outside = pieces[n]
        if WINDOWS:
            if "\n" in outside.replace("\r\n", ""):
                raise AssertionError(f"a line of a Windows CSV file ends with a bare LF: {text!r}")
            pieces[n] = outside.replace("\r\n", "\n")
        elif "\r\n" in outside:
            raise AssertionError(f"a line of a Linux CSV file ends with CR LF: {text!r}")
    return '"'.join(pieces)


def posix_only(reason):
    """Skips a test that builds something only a POSIX system has, saying what."""
    return unittest.skipIf(WINDOWS, f"not on Windows: {reason}")
