#!/usr/bin/env python3
"""Sums the XML reports of the whole-program test runs: how many tests ran,
were skipped and failed, and names each failure with its first message line
and each program that left no report (it crashed, hung or never ran).

    scripts/gtest-summary.py <folder of *.xml reports> [<program> ...]
"""
import pathlib
import sys
import xml.etree.ElementTree as ElementTree


def main() -> int:
    folder = pathlib.Path(sys.argv[1])
    expected = set(sys.argv[2:])
    programs = run = skipped = 0
    failures = []
    for report in sorted(folder.glob("*.xml")):
        try:
            root = ElementTree.parse(report).getroot()
        except ElementTree.ParseError as error:
            failures.append(f"{report.stem}: unreadable report ({error})")
            continue
        programs += 1
        for case in root.iter("testcase"):
            if case.get("result") == "suppressed":  # DISABLED_ tests
                continue
            run += 1
            if case.find("skipped") is not None or case.get("result") == "skipped":
                skipped += 1
            failure = case.find("failure")
            if failure is not None:
                message = (failure.get("message") or "").strip().splitlines()
                first = message[0] if message else ""
                # The seed gives the order back: --gtest_shuffle --gtest_random_seed=N.
                seed = root.get("random_seed", "?")
                failures.append(f"{report.stem} (seed {seed}): "
                                f"{case.get('classname')}.{case.get('name')}: {first}")
    reported = {report.stem for report in folder.glob("*.xml")}
    for program in sorted(expected - reported):
        failures.append(f"{program}: no report (see its output above)")
    print(f"gtest: {run} tests in {programs} programs run whole, {skipped} skipped, "
          f"{len(failures)} failed")
    for line in failures:
        print(f"  {line}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
