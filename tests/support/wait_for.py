#!/usr/bin/env python3
"""Waits for an event of the file system or of a process without polling:
it sleeps in poll(2) on an inotify watch of the folder and on a pidfd of
the process (Linux; standard library only).

    wait_for.py exists PATH [--pid PID] [--timeout SECONDS]
        until PATH exists; stops early when process PID ends.
    wait_for.py written PATH [--pid PID] [--timeout SECONDS]
        until PATH exists and holds something; the same.
    wait_for.py ended PID [--timeout SECONDS]
        until process PID ends (it is not reaped: its parent still can).
    wait_for.py kill-while-writing FOLDER [--signal NAME] [--status FILE]
                -- COMMAND [ARG...]
        starts COMMAND and sends it SIGNAL (default KILL; a name such as TERM)
        as soon as it writes to a file of FOLDER, nameless files included;
        waits for it to end, and writes its exit status as a shell gives it
        (128 + the signal for one that ended it) to FILE.
    wait_for.py hold-open FOLDER PATTERN [--ready FILE] [--timeout SECONDS]
                -- COMMAND [ARG...]
        holds the first opening of a file or folder of FOLDER whose name
        matches PATTERN (fnmatch) until COMMAND, run meanwhile, has ended; every
        other opening there goes on at once (fanotify: needs root). Makes
        FILE once it watches.

Exits 0 when the event came (kill-while-writing: the signal was sent
while the command ran), 1 when the time ran out or the process ended first, 2 on
bad use. The default time is 120 seconds.
"""
import argparse
import ctypes
import fnmatch
import os
import select
import signal
import struct
import subprocess
import sys
import time

IN_MODIFY = 0x002
IN_ATTRIB = 0x004
IN_CLOSE_WRITE = 0x008
IN_MOVED_TO = 0x080
IN_CREATE = 0x100
IN_CLOEXEC = 0o2000000
IN_NONBLOCK = 0o4000

libc = ctypes.CDLL(None, use_errno=True)


class Watch:
    """An inotify watch of one folder; readable when something happened."""

    def __init__(self, folder, mask):
        self.fd = libc.inotify_init1(IN_CLOEXEC | IN_NONBLOCK)
        if self.fd < 0 or libc.inotify_add_watch(self.fd, os.fsencode(folder), mask) < 0:
            error = ctypes.get_errno()
            raise OSError(error, "cannot watch %s: %s" % (folder, os.strerror(error)))

    def drain(self):
        """Whether any event was waiting."""
        got = False
        while True:
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                return got
            got = got or bool(data)


def process_handle(pid):
    """A pidfd of PID, readable once it ended; None when it is gone."""
    try:
        return os.pidfd_open(pid)
    except ProcessLookupError:
        return None


def wait_until(condition, folder, mask, pid, timeout):
    """Sleeps until condition() holds (checked after each event of folder),
    process pid ends, or the time runs out; returns condition()."""
    watch = Watch(folder, mask) if folder is not None else None
    process = process_handle(pid) if pid else None
    if pid and process is None:
        return condition()
    deadline = time.monotonic() + timeout
    poller = select.poll()
    if watch:
        poller.register(watch.fd, select.POLLIN)
    if process is not None:
        poller.register(process, select.POLLIN)
    while not condition():
        left = deadline - time.monotonic()
        if left <= 0:
            break
        for fd, _ in poller.poll(left * 1000):
            if fd == process:
                return condition()
        if watch:
            watch.drain()
    return condition()


FAN_CLASS_CONTENT = 0x04
FAN_CLOEXEC = 0x01
FAN_MARK_ADD = 0x01
FAN_OPEN_PERM = 0x00010000
FAN_ONDIR = 0x40000000
FAN_EVENT_ON_CHILD = 0x08000000
FAN_ALLOW = 0x01
EVENT_HEADER = struct.Struct("IBBHQii")  # fanotify_event_metadata


def hold_open(folder, pattern, command, timeout, ready):
    """Holds the first opening of a file of folder that matches pattern
    while command runs; lets every other opening go at once. Makes the
    file ready (when given) once it watches."""
    fd = libc.fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, os.O_RDONLY | os.O_LARGEFILE)
    if fd < 0 or libc.fanotify_mark(fd, FAN_MARK_ADD, ctypes.c_uint64(FAN_OPEN_PERM | FAN_ONDIR | FAN_EVENT_ON_CHILD),
                                    -100, os.fsencode(folder)) < 0:
        error = ctypes.get_errno()
        raise OSError(error, "cannot watch the openings in %s: %s" % (folder, os.strerror(error)))
    if ready:
        open(ready, "w").close()
    deadline = time.monotonic() + timeout
    held = False
    try:
        while not held and select.select([fd], [], [], max(0, deadline - time.monotonic()))[0]:
            data = os.read(fd, 4096)
            at = 0
            while at < len(data):
                length, _, _, _, _, opened, _ = EVENT_HEADER.unpack_from(data, at)
                at += length
                try:
                    name = os.path.basename(os.readlink("/proc/self/fd/%d" % opened))
                    if not held and fnmatch.fnmatchcase(name, pattern):
                        held = True
                        subprocess.run(command)
                finally:
                    os.write(fd, struct.pack("iI", opened, FAN_ALLOW))
                    os.close(opened)
    finally:
        os.close(fd)
    return 0 if held else 1


def folder_of(path):
    return os.path.dirname(os.path.abspath(path))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("event", choices=["exists", "written", "ended", "kill-while-writing", "hold-open"])
    parser.add_argument("target")
    parser.add_argument("pattern", nargs="?")
    parser.add_argument("--pid", type=int)
    parser.add_argument("--timeout", type=float, default=120)
    parser.add_argument("--signal", default="KILL")
    parser.add_argument("--status")
    parser.add_argument("--ready")
    argv = sys.argv[1:]
    command = argv[argv.index("--") + 1:] if "--" in argv else []
    options = parser.parse_args(argv[:len(argv) - len(command) - (1 if command else 0)])
    if options.event == "exists":
        return 0 if wait_until(lambda: os.path.lexists(options.target), folder_of(options.target),
                               IN_CREATE | IN_MOVED_TO, options.pid, options.timeout) else 1
    if options.event == "written":
        def written():
            try:
                return os.path.getsize(options.target) > 0
            except OSError:
                return False
        return 0 if wait_until(written, folder_of(options.target),
                               IN_CREATE | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE,
                               options.pid, options.timeout) else 1
    if options.event == "ended":
        process = process_handle(int(options.target))
        return 0 if process is None or select.select([process], [], [], options.timeout)[0] else 1
    if not command:
        parser.error("no command")
    if options.event == "hold-open":
        return hold_open(options.target, options.pattern, command, options.timeout, options.ready)
    sent_signal = signal.Signals["SIG" + options.signal]
    # The watch is set before the command starts, so its first write is seen.
    watch = Watch(options.target, IN_MODIFY)
    child = subprocess.Popen(command)
    # Woken by the first write, this process must run before the command
    # gets far: on a busy machine a signal sent a few milliseconds late lands
    # after the write is over. As root it takes precedence over every
    # ordinary process (the command, started before, keeps its own policy).
    try:
        os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(10))
    except (OSError, AttributeError):
        pass
    process = os.pidfd_open(child.pid)
    poller = select.poll()
    poller.register(watch.fd, select.POLLIN)
    poller.register(process, select.POLLIN)
    killed = False
    deadline = time.monotonic() + options.timeout
    while not killed and time.monotonic() < deadline:
        ready = [fd for fd, _ in poller.poll((deadline - time.monotonic()) * 1000)]
        if watch.fd in ready and watch.drain():
            killed = child.poll() is None
            child.send_signal(sent_signal)
        elif process in ready:
            break
    if not killed:
        child.kill()
    code = child.wait()
    if options.status:
        with open(options.status, "w") as out:
            out.write("%d\n" % (code if code >= 0 else 128 - code))
    return 0 if killed else 1


if __name__ == "__main__":
    sys.exit(main())
