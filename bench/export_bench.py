#!/usr/bin/env python3
"""End-to-end benchmark of postrake against a private Dovecot on 127.0.0.1.

Mailboxes of generated, realistic mail (plain, quoted-printable, alternative and mixed
multipart; about one message in twelve with attachments, a few of them up to a few MB), plus
two mailboxes of equal message count whose attachments differ eightfold in size. Each is
exported by three programs, each run several times, reporting the median wall time and the
peak resident memory (GNU time's maximum resident set size):

  postrake        the program under test
  fetch loop      the same IMAP conversation with the bytes thrown away: the lower bound
  python          the same job with Python's imaplib and email package

    export_bench.py POSTRAKE FETCH_LOOP [--sizes 1000,10000] [--runs 5] [--python-runs 3]
"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "scripts", "sample-mailbox"))
sys.dont_write_bytecode = True  # no __pycache__ in the source tree

import private_dovecot  # noqa: E402
import sample_mailbox  # noqa: E402

PASSWORD = "bench-password"


def run(command, env=None):
    """(seconds, peak RSS in MiB) of one run; raises when it fails.

    The peak comes from GNU time, which is small when it forks the program: a high-water
    mark taken from this (large) Python process's own child would include this process."""
    with tempfile.NamedTemporaryFile("r") as measured:
        start = time.perf_counter()
        done = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", measured.name] + command,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env,
                              check=False)
        seconds = time.perf_counter() - start
        if done.returncode != 0:
            raise RuntimeError(f"{command[0]} ended with {done.returncode}: "
                               + done.stderr.decode(errors="replace"))
        peak_kib = int(measured.read().split()[-1])
    return seconds, peak_kib / 1024


def fill(server, user, writer_fill):
    """Writes a user's inbox; returns (messages, bytes)."""
    path = private_dovecot.maildir(server, user)
    writer = sample_mailbox.MaildirWriter(path)
    writer_fill(writer)
    size = 0
    for sub in ("cur", "new"):
        for name in os.listdir(os.path.join(path, sub)):
            size += os.path.getsize(os.path.join(path, sub, name))
    return writer.count, size


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("postrake")
    parser.add_argument("fetch_loop")
    parser.add_argument("--sizes", default="1000,10000")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--python-runs", type=int, default=3)
    parser.add_argument("--attachment-messages", type=int, default=20)
    args = parser.parse_args(argv[1:])

    work = tempfile.mkdtemp(prefix="postrake-bench-", dir="/tmp")
    os.chmod(work, 0o755)
    server = os.path.join(work, "server")
    tmpdir = os.path.join(work, "tmp")
    os.makedirs(server)
    os.makedirs(tmpdir)

    mailboxes = []  # (user, description)
    for count in (int(s) for s in args.sizes.split(",") if s):
        mailboxes.append((f"m{count}", f"{count} mixed messages"))
    n = args.attachment_messages
    mailboxes.append(("att1", f"{n} messages with a 1 MB attachment"))
    mailboxes.append(("att8", f"{n} messages with an 8 MB attachment"))
    private_dovecot.prepare(server, {user: PASSWORD for user, _ in mailboxes})

    results = []
    try:
        sizes = {}
        for user, _ in mailboxes:
            started = time.perf_counter()
            if user.startswith("m"):
                count = int(user[1:])
                rng = random.Random(count)

                def fill_mixed(w, count=count, rng=rng):
                    for i in range(1, count + 1):
                        w.add(*sample_mailbox.bench_message(i, rng, 3_000_000))
                sizes[user] = fill(server, user, fill_mixed)
            else:
                size = int(user[3:]) * 1_000_000
                rng = random.Random(size)

                def fill_attachments(w, size=size, rng=rng):
                    for i in range(1, n + 1):
                        w.add(*sample_mailbox.attachment_message(i, size, rng))
                sizes[user] = fill(server, user, fill_attachments)
            print(f"generated {user}: {sizes[user][0]} messages, {sizes[user][1] / 1e6:.1f} MB "
                  f"in {time.perf_counter() - started:.1f} s", flush=True)

        port = private_dovecot.start(server)
        env = dict(os.environ, TMPDIR=tmpdir)
        for user, description in mailboxes:
            document = os.path.join(work, f"{user}.xml")
            tools = {
                "postrake": [args.postrake, f"f={document}", "h=127.0.0.1", f"u={user}",
                             f"p={PASSWORD}", f"o={port}"],
                "fetch loop": [args.fetch_loop, "127.0.0.1", str(port), user, PASSWORD],
                "python": [sys.executable, os.path.join(HERE, "python_export.py"),
                           document + ".py.xml", "127.0.0.1", str(port), user, PASSWORD],
            }
            # A first pass sets \Seen everywhere and warms the page cache, so every timed run
            # meets the same mailbox.
            run(tools["fetch loop"])
            row = {"user": user, "description": description}
            for tool, command in tools.items():
                count = args.python_runs if tool == "python" else args.runs
                samples = [run(command, env) for _ in range(count)]
                row[tool] = (statistics.median(s[0] for s in samples), max(s[1] for s in samples))
                print(f"  {user:6} {tool:10} median {row[tool][0]:8.2f} s  "
                      f"peak {row[tool][1]:7.1f} MiB  ({count} runs)", flush=True)
            check = subprocess.run(["xmllint", "--noout", "--schema",
                                    os.path.join(ROOT, "exporter", "postrake-export.xsd"),
                                    document], capture_output=True, check=False)
            row["valid"] = check.returncode == 0
            leftovers = os.listdir(tmpdir)
            row["leftovers"] = len(leftovers)
            results.append(row)
    finally:
        private_dovecot.stop(server)
        shutil.rmtree(work, ignore_errors=True)

    lines = ["", "mailbox                               | postrake s  MiB | fetch loop s | "
             "python s   MiB | vs loop | python/postrake time | memory",
             "-" * 126]
    for row in results:
        p, f, y = row["postrake"], row["fetch loop"], row["python"]
        count, size = sizes[row["user"]]
        lines.append(
            f"{row['description'][:26]:26} {size / 1e6:7.1f} MB | {p[0]:7.2f} {p[1]:6.1f} | "
            f"{f[0]:12.2f} | {y[0]:7.2f} {y[1]:6.1f} | {p[0] / f[0]:6.2f}x | "
            f"{y[0] / p[0]:19.1f}x | {p[1] / y[1]:5.2f} of python"
            + ("" if row["valid"] else "  DOCUMENT INVALID")
            + (f"  {row['leftovers']} FILES LEFT IN TMPDIR" if row["leftovers"] else ""))
    report = "\n".join(lines)
    print(report)
    os.makedirs(os.path.join(HERE, "results"), exist_ok=True)
    stamp = time.strftime("%Y%m%d-%H%M%S")
    with open(os.path.join(HERE, "results", f"export-{stamp}.txt"), "w", encoding="utf-8") as f:
        f.write(report + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
