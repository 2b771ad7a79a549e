#!/usr/bin/env python3
"""Mutation testing for developers: does the test suite notice a small slip?

Each mutant of a list changes one line of the source (an exact text on that
line replaced by another). For each, the tool writes the mutant into the
working tree, rebuilds the release build in a folder of its own
(build-mutants/) incrementally, runs the tests and puts the file back. A mutant
is "caught" when a test fails, "survived" when all pass, "no-build" when it
does not compile. The rate is caught / (caught + survived), leaving out the
mutants the list marks as equivalent (changes no behaviour can show).

List format, one mutant a line ('#' starts a comment line):

    FILE:LINE: OLD ==> NEW
    FILE:LINE: OLD ==> NEW  ## equivalent: why it cannot change behaviour

OLD must occur exactly once on line LINE of FILE (the tool refuses the mutant
otherwise); NEW may be empty (the text is deleted). Text after " ## " is a
note; a note starting with "equivalent" excludes the mutant from the rate.

The tests run in two rounds: first the quick ones (--first, default the
"unit" label) with --stop-on-failure, then, for the mutants no quick test
caught, the whole suite but the labels that measure speed (--full).
"""

import argparse
import fcntl
import os
import re
import signal
import subprocess
import sys
import time

ROOT = os.path.realpath(os.path.join(os.path.dirname(__file__), "..", ".."))
SEP = " ==> "


class Mutant:
    def __init__(self, number, src_line, path, line, old, new, note):
        self.number = number      # position in the list, from 1
        self.src_line = src_line  # line of the list file
        self.path = path
        self.line = line
        self.old = old
        self.new = new
        self.note = note
        self.result = None
        self.detail = ""

    @property
    def equivalent(self):
        return self.note.lower().startswith("equivalent")

    def label(self):
        return "%s:%d: %s ==> %s" % (self.path, self.line, self.old, self.new)


def parse_list(list_path):
    mutants, errors = [], []
    with open(list_path, encoding="utf-8") as f:
        for n, raw in enumerate(f, 1):
            text = raw.rstrip("\n")
            if not text.strip() or text.lstrip().startswith("#"):
                continue
            note = ""
            if " ## " in text:
                text, note = text.split(" ## ", 1)
                note = note.strip()
            if text.endswith(SEP.rstrip()):
                text += " "  # an empty new text: the old one is deleted
            m = re.match(r"^([^:\s]+):(\d+): (.*)$", text)
            if not m or SEP not in m.group(3):
                errors.append("%s:%d: not 'FILE:LINE: OLD ==> NEW'" % (list_path, n))
                continue
            old, new = m.group(3).split(SEP, 1)
            if not old:
                errors.append("%s:%d: the old text is empty" % (list_path, n))
                continue
            mutants.append(Mutant(len(mutants) + 1, n, m.group(1), int(m.group(2)),
                                  old, new.rstrip(), note))
    return mutants, errors


def check_mutant(m):
    """The reason the mutant is refused, or None."""
    full = os.path.join(ROOT, m.path)
    if not os.path.isfile(full):
        return "no such file"
    with open(full, encoding="utf-8", newline="") as f:
        lines = f.readlines()
    if not 1 <= m.line <= len(lines):
        return "the file has %d lines" % len(lines)
    count = lines[m.line - 1].count(m.old)
    if count == 0:
        return "the old text is not on line %d" % m.line
    if count > 1:
        return "the old text is %d times on line %d" % (count, m.line)
    if m.old == m.new:
        return "the new text is the old one"
    return None


# The file being mutated, kept in memory and in the build folder, so that an
# interrupted run (even one killed outright) puts it back.
class Restorer:
    def __init__(self, build_dir):
        self.saved = os.path.join(build_dir, "mutant-original")
        self.path = None
        self.data = None

    def recover(self):
        """Put back a file that an earlier run left mutated."""
        if not os.path.exists(self.saved):
            return
        with open(self.saved, "rb") as f:
            path, _, data = f.read().partition(b"\n")
        target = os.path.join(ROOT, path.decode())
        with open(target, "wb") as f:
            f.write(data)
        os.remove(self.saved)
        print("mutants: restored %s, left mutated by an interrupted run" % path.decode())

    def mutate(self, m):
        full = os.path.join(ROOT, m.path)
        with open(full, "rb") as f:
            data = f.read()
        with open(self.saved + ".tmp", "wb") as f:
            f.write(m.path.encode() + b"\n" + data)
        os.replace(self.saved + ".tmp", self.saved)
        self.path, self.data = full, data
        lines = data.decode("utf-8").splitlines(keepends=True)
        lines[m.line - 1] = lines[m.line - 1].replace(m.old, m.new, 1)
        with open(full, "wb") as f:
            f.write("".join(lines).encode("utf-8"))

    def restore(self):
        # The restored file keeps a new time stamp: the next build then
        # compiles the original again.
        if self.path is None:
            return
        with open(self.path, "wb") as f:
            f.write(self.data)
        self.path = self.data = None
        if os.path.exists(self.saved):
            os.remove(self.saved)


class Interrupted(Exception):
    pass


def on_signal(signum, _frame):
    raise Interrupted(signal.Signals(signum).name)


def run(cmd, log, timeout, cwd=ROOT):
    """Runs cmd in a process group of its own, its output appended to log;
    returns the status, or None when it ran out of time."""
    with open(log, "ab") as out:
        out.write(("$ %s\n" % " ".join(cmd)).encode())
        out.flush()
        p = subprocess.Popen(cmd, cwd=cwd, stdout=out, stderr=subprocess.STDOUT,
                             start_new_session=True)
        try:
            return p.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            p.wait()
            return None
        except BaseException:
            os.killpg(p.pid, signal.SIGKILL)
            p.wait()
            raise


def first_failure(log):
    """The first failing test's name in a ctest log (its summary of failures)."""
    with open(log, encoding="utf-8", errors="replace") as f:
        lines = f.read().splitlines()
    for i, text in enumerate(lines):
        if text.startswith("The following tests FAILED:"):
            for t in lines[i + 1:]:
                m = re.match(r"\s*\d+ - (\S+)", t)
                if m:
                    return m.group(1)
    return "?"


def main():
    ap = argparse.ArgumentParser(prog="mutants", description=__doc__.split("\n\n")[0])
    ap.add_argument("list", help="the list of mutants")
    ap.add_argument("--build-dir", default=os.path.join(ROOT, "build-mutants"))
    ap.add_argument("-j", "--jobs", type=int, default=4, help="build jobs (4)")
    ap.add_argument("--test-jobs", type=int, default=6, help="ctest jobs (6)")
    ap.add_argument("--first", default="-L ^unit$",
                    help="ctest's selection for the first round ('-L ^unit$'); '' for none")
    ap.add_argument("--full", default="-LE ^speed$",
                    help="ctest's selection for the survivors ('-LE ^speed$'); '' skips the round")
    ap.add_argument("--only", default="",
                    help="run only these mutants: numbers in the list, e.g. 3,7-9")
    ap.add_argument("--timeout", type=int, default=1200,
                    help="seconds for one round of one mutant's tests (1200)")
    ap.add_argument("--no-baseline", action="store_true",
                    help="skip the check that the unmutated tree passes the tests")
    args = ap.parse_args()

    os.makedirs(args.build_dir, exist_ok=True)
    logs = os.path.join(args.build_dir, "mutant-logs")
    os.makedirs(logs, exist_ok=True)
    # One run at a time: a second one would check and restore the file the
    # first has mutated.
    lock = open(os.path.join(args.build_dir, "mutant-lock"), "w")
    try:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        print("mutants: another run uses %s" % args.build_dir, file=sys.stderr)
        return 1
    restorer = Restorer(args.build_dir)
    for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(s, on_signal)
    restorer.recover()

    mutants, errors = parse_list(args.list)
    if args.only:
        wanted = set()
        for part in args.only.split(","):
            a, _, b = part.partition("-")
            wanted.update(range(int(a), int(b or a) + 1))
        mutants = [m for m in mutants if m.number in wanted]
        if not mutants:
            print("mutants: --only %s selects no mutant of %s" % (args.only, args.list), file=sys.stderr)
            return 2
    # Only the mutants that will run are checked against the tree.
    for m in mutants:
        reason = check_mutant(m)
        if reason:
            errors.append("%s:%d: refused (%s): %s" % (args.list, m.src_line, reason, m.label()))
    if errors:
        for e in errors:
            print("mutants: " + e, file=sys.stderr)
        return 2

    build = ["cmake", "--build", args.build_dir, "-j", str(args.jobs)]
    ctest = ["ctest", "--test-dir", args.build_dir, "-j", str(args.test_jobs),
             "--stop-on-failure", "--output-on-failure"]
    rounds = [r.split() for r in (args.first, args.full) if r.strip()]
    try:
        log = os.path.join(logs, "baseline.log")
        open(log, "w").close()
        if not os.path.exists(os.path.join(args.build_dir, "CMakeCache.txt")):
            if run(["cmake", "-S", ROOT, "-B", args.build_dir, "-DCMAKE_BUILD_TYPE=Release",
                    "-DVANDREL_TESTS=ON"], log, None) != 0:
                print("mutants: cmake failed, see %s" % log, file=sys.stderr)
                return 1
        if run(build, log, None) != 0:
            print("mutants: the unmutated tree does not build, see %s" % log, file=sys.stderr)
            return 1
        if not args.no_baseline:
            for r in rounds:
                if run(ctest + r, log, args.timeout) != 0:
                    print("mutants: the unmutated tree fails %s (%s), see %s"
                          % (" ".join(r), first_failure(log), log), file=sys.stderr)
                    return 1
        for m in mutants:
            log = os.path.join(logs, "%03d.log" % m.number)
            open(log, "w").close()
            start = time.time()
            restorer.mutate(m)
            try:
                if run(build, log, None) != 0:
                    m.result = "no-build"
                else:
                    m.result = "survived"
                    for i, r in enumerate(rounds):
                        status = run(ctest + r, log, args.timeout)
                        if status != 0:
                            m.result = "caught"
                            m.detail = ("timeout" if status is None else first_failure(log))
                            m.detail += " (round %d)" % (i + 1)
                            break
            finally:
                restorer.restore()
            print("%3d %-8s %5.0fs %s%s%s" % (m.number, m.result, time.time() - start, m.label(),
                  "  [" + m.detail + "]" if m.detail else "",
                  "  ## " + m.note if m.note else ""), flush=True)
    except Interrupted as e:
        print("mutants: interrupted (%s); the tree is restored" % e, file=sys.stderr)
        return 130
    finally:
        restorer.restore()

    done = [m for m in mutants if m.result]
    counted = [m for m in done if not m.equivalent and m.result != "no-build"]
    caught = [m for m in counted if m.result == "caught"]
    print()
    print("mutants: %d run, %d caught, %d survived, %d did not build, %d marked equivalent"
          % (len(done), sum(m.result == "caught" for m in done),
             sum(m.result == "survived" for m in done),
             sum(m.result == "no-build" for m in done), sum(m.equivalent for m in done)))
    if counted:
        print("mutants: rate %d/%d = %.0f%% (equivalents and no-builds left out)"
              % (len(caught), len(counted), 100.0 * len(caught) / len(counted)))
    survivors = [m for m in counted if m.result == "survived"]
    for m in survivors:
        print("survived %d: %s" % (m.number, m.label()))
    return 1 if survivors else 0


if __name__ == "__main__":
    sys.exit(main())
