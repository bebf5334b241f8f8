#!/usr/bin/env python3
"""Runs a program with a pseudo-terminal as its standard output and error,
as a person at a terminal would, and reports what the terminal showed.

    run_on_terminal.py [--interrupt] PROGRAM [ARG...]

With --interrupt, SIGINT is sent as soon as the first progress line has been
shown, as a person pressing Ctrl+C would. Prints three lines:
    status N          the exit status (negative: killed by that signal)
    progress N        how many progress lines were written
    erased yes|no     whether the last thing written erased the line
and then, as "last ...", the last progress line shown (without escapes).
"""
import os
import pty
import re
import signal
import sys
import time

PROGRESS = re.compile(rb"\r([^\r\x1b]+)\x1b\[K")


def main():
    args = sys.argv[1:]
    interrupt = args[:1] == ["--interrupt"]
    if interrupt:
        args = args[1:]
    pid, fd = pty.fork()
    if pid == 0:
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
    lines = PROGRESS.findall(output)
    print("status", os.waitstatus_to_exitcode(status))
    print("progress", len(lines))
    print("erased", "yes" if output.endswith(b"\r\x1b[K") else "no")
    if lines:
        print("last", lines[-1].decode("utf-8", "replace"))


if __name__ == "__main__":
    main()
