#!/usr/bin/env python3
"""Runs a program with a pseudo-terminal as its standard output and error,
as a person at a terminal would, and judges what the terminal showed.

    run_on_terminal.py [--columns N] [--interrupt] [--status N] [--erased]
                       [--progress REGEX] [--no-controls] PROGRAM [ARG...]

The terminal is --columns wide (its size unset by default). With
--interrupt, SIGINT is sent as soon as the first progress line has been
shown, as a person pressing Ctrl+C would. A progress line is text written
after a CR and ended by the escape that erases the rest of the line.

Prints what the terminal showed: the exit status (negative: killed by that
signal), how many progress lines were written, whether the last thing
written erased the line, and the last progress line. Exits with 1, saying
why, when what was asked is not met:
    --status N        the program ended with status N;
    --erased          the last thing written erased the progress line;
    --progress REGEX  at least one progress line was shown, and the last one
                      matches REGEX as a whole;
    --no-controls     the terminal got valid UTF-8 and no control character
                      (C0, DEL, C1) but the progress line's own CR and erase
                      escape and the line ends.
"""
import argparse
import fcntl
import os
import pty
import re
import signal
import struct
import sys
import termios
import time

PROGRESS = re.compile(rb"\r([^\r\x1b]+)\x1b\[K")


def run(args, interrupt, columns=None):
    """(exit status, everything the terminal got) of the program."""
    pid, fd = pty.fork()
    if pid == 0:
        if columns:
            fcntl.ioctl(1, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
        os.execvp(args[0], args)
    output = b""
    interrupted = False
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline:
        try:
            data = os.read(fd, 65536)
        except OSError:  # the program ended and closed the terminal
            break
        if not data:
            break
        output += data
        if interrupt and not interrupted and PROGRESS.search(output):
            os.kill(pid, signal.SIGINT)
            interrupted = True
    else:
        os.kill(pid, signal.SIGKILL)
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status), output


def control_problem(output):
    """What in `output` is a control character or no UTF-8, beyond the
    progress line's own CR and erase escape and the line ends; None if
    nothing."""
    rest = output.replace(b"\x1b[K", b"").replace(b"\r", b"").replace(b"\n", b"")
    try:
        text = rest.decode("utf-8")
    except UnicodeDecodeError as error:
        return "no UTF-8 at %r" % rest[max(0, error.start - 20):error.end + 20]
    for i, ch in enumerate(text):
        if ord(ch) < 0x20 or 0x7F <= ord(ch) <= 0x9F:
            return "the control character U+%04X in %r" % (ord(ch), text[max(0, i - 20):i + 20])
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--interrupt", action="store_true")
    parser.add_argument("--status", type=int)
    parser.add_argument("--erased", action="store_true")
    parser.add_argument("--progress")
    parser.add_argument("--columns", type=int)
    parser.add_argument("--no-controls", action="store_true")
    parser.add_argument("program", nargs=argparse.REMAINDER)
    options = parser.parse_args()
    status, output = run(options.program, options.interrupt, options.columns)
    lines = [line.decode("utf-8", "replace") for line in PROGRESS.findall(output)]
    erased = output.endswith(b"\r\x1b[K")
    print("status %d, %d progress lines, %s at the end; last progress line: %r"
          % (status, len(lines), "erased" if erased else "not erased", lines[-1] if lines else None))
    wrong = []
    if options.status is not None and status != options.status:
        wrong.append("the status is %d, not %d" % (status, options.status))
    if options.erased and not erased:
        wrong.append("the progress line was not erased at the end")
    if options.progress is not None:
        if not lines:
            wrong.append("no progress line was shown")
        elif not re.fullmatch(options.progress, lines[-1]):
            wrong.append("the last progress line does not match %r" % options.progress)
    if options.no_controls:
        problem = control_problem(output)
        if problem:
            wrong.append("the terminal got " + problem)
    for text in wrong:
        print("run_on_terminal: %s" % text, file=sys.stderr)
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
