#!/usr/bin/env python3
"""The one counter of test results, for scripts/test.sh and the sanitizer
stages (standard library only).

    count_results.py suite LABEL CTEST_STATUS RESULTS JUNIT_XML...
    count_results.py stage LABEL STATUS RESULTS
    count_results.py total RESULTS

suite: counts one suite from the JUnit reports of its CTest runs (written
with untruncated output). A CTest test that ran a GoogleTest program counts as its gtest cases,
from the program's "[ RUN ]", "[ OK ]", "[ FAILED ]" and "[ SKIPPED ]" lines;
any other test counts as one. A failed CTest test whose program reported no
failed case (it crashed, timed out, or was not found), a non-zero CTest status
with no failure counted, and a missing report each count as one failure.
Prints one line "LABEL: ..." and exits non-zero when anything failed.

stage: counts a stage that is one check of its own (the fuzzer run): one
passed when STATUS is 0, else one failed.

Both add a line "LABEL<TAB>passed<TAB>failed<TAB>skipped" to RESULTS ("-":
none). total: prints "N passed, N failed" summed over RESULTS, and exits
non-zero when anything failed.
"""
import re
import sys
import xml.etree.ElementTree as ElementTree

RUN = re.compile(r"^\[ RUN      \] ", re.M)
OK = re.compile(r"^\[       OK \] .*\(\d+ ms\)\r?$", re.M)
FAILED = re.compile(r"^\[  FAILED  \] .*\(\d+ ms\)\r?$", re.M)
SKIPPED = re.compile(r"^\[  SKIPPED \] .*\(\d+ ms\)\r?$", re.M)
# Characters XML 1.0 does not allow, should a test's output carry them.
NOT_XML = re.compile("[\x00-\x08\x0b\x0c\x0e-\x1f]")


def read_report(path):
    with open(path, "rb") as f:
        text = f.read().decode("utf-8", "replace")
    return ElementTree.fromstring(NOT_XML.sub("?", text))


def count_suite(path):
    """(CTest tests, gtest programs, gtest cases, passed, failed, skipped)."""
    tests = programs = cases = passed = failed = skipped = 0
    for case in read_report(path).iter("testcase"):
        tests += 1
        status = case.get("status", "")
        output = "".join(node.text or "" for node in case.iter() if node.tag in ("system-out", "failure"))
        runs = len(RUN.findall(output))
        if runs:
            bad = len(FAILED.findall(output))
            programs += 1
            cases += runs
            passed += len(OK.findall(output))
            skipped += len(SKIPPED.findall(output))
            failed += bad
            if status == "fail" and bad == 0:
                failed += 1
        elif status == "run":
            passed += 1
        elif status == "fail":
            failed += 1
        else:
            skipped += 1
    return tests, programs, cases, passed, failed, skipped


def record(results, label, passed, failed, skipped):
    if results != "-":
        with open(results, "a") as f:
            f.write("%s\t%d\t%d\t%d\n" % (label, passed, failed, skipped))


def suite(label, ctest_status, results, *reports):
    counts = [0] * 6
    for xml in reports:
        try:
            counts = [a + b for a, b in zip(counts, count_suite(xml))]
        except (OSError, ElementTree.ParseError) as error:
            print("%s: no test report (%s)" % (label, error))
            record(results, label, counts[3], counts[4] + 1, counts[5])
            return 1
    tests, programs, cases, passed, failed, skipped = counts
    if int(ctest_status) != 0 and failed == 0:
        failed = 1
    print("%s: %d gtest cases in %d CTest tests, %d other CTest tests; %d passed, %d failed, %d skipped"
          % (label, cases, programs, tests - programs, passed, failed, skipped))
    record(results, label, passed, failed, skipped)
    return 1 if failed else 0


def stage(label, status, results):
    failed = 1 if int(status) != 0 else 0
    record(results, label, 1 - failed, failed, 0)
    return failed


def total(results):
    passed = failed = 0
    try:
        with open(results) as f:
            for line in f:
                fields = line.rstrip("\n").split("\t")
                passed += int(fields[1])
                failed += int(fields[2])
    except OSError:
        failed += 1
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


def main(argv):
    commands = {"suite": (suite, 4, 99), "stage": (stage, 3, 3), "total": (total, 1, 1)}
    if len(argv) < 2 or argv[1] not in commands:
        sys.exit(__doc__)
    function, least, most = commands[argv[1]]
    if not least <= len(argv) - 2 <= most:
        sys.exit(__doc__)
    return function(*argv[2:])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
