#!/usr/bin/env python3
"""End-to-end benchmark of postrake against a private Dovecot on 127.0.0.1.

Mailboxes of generated, realistic mail (plain, quoted-printable, alternative and mixed
multipart; about one message in twelve with attachments, a few of them up to a few MB), plus
two mailboxes of equal message count whose attachments differ eightfold in size. Each is
exported by several programs, each run several times, reporting the median wall time, the
median CPU time (user + system) and the peak resident memory (GNU time's maximum resident
set size):

  postrake     the program under test, uncompressed (POSTRAKE_COMPRESS=no)
  postrake+z   the same with compression (POSTRAKE_COMPRESS=yes), on the rate-limited link
  mbsync       isync's mbsync pulling the same inbox into a throwaway Maildir, one pass: a
               mature IMAP client doing the same transfer (configured privately, no fsync),
               uncompressed (DisableExtension COMPRESS=DEFLATE)
  mbsync+z     the same with compression, mbsync's default, on the rate-limited link
  fetch loop   postrake's IMAP conversation with the bytes thrown away: the lower bound
  python       the same job with Python's imaplib and email package

The private Dovecot offers COMPRESS=DEFLATE (its imap_zlib plugin); only the "+z" tools use
it. The mailboxes of --link-sizes are also exported through bench/delay_proxy, which adds
--delay-ms in each direction (10 ms each way: a 20 ms round trip), and through a second one
that also limits each direction to --rate-mbit (100 Mbit/s; 0 leaves that link out). For the
first of them the fetch window is swept (--windows) with export_window, and postrake's CPU
time is put beside GMime and our loader parsing and decoding the same messages
(bench_loader --run), when those programs are given.

    export_bench.py POSTRAKE FETCH_LOOP [--sizes 1000,10000] [--runs 5] [--python-runs 3]
        [--link-sizes 1000] [--delay-ms 10] [--rate-mbit 100] [--delay-proxy PATH]
        [--export-window PATH] [--windows 1,8,32,64,128] [--window-runs 3]
        [--bench-loader PATH]
        [--reference-postrake PATH] [--before-postrake PATH] [--attachment-messages 20]
        [--no-python] [--no-mbsync]

Sizes above the largest of --link-sizes run postrake and mbsync on loopback only, without the
fetch loop and Python. --reference-postrake names another build whose documents must equal
postrake's (date and time lines aside), e.g. the build before a change that must not alter
the document. The compressed run's document must equal the uncompressed one's as well.
--before-postrake names a build to time beside postrake on loopback in the same runs (its
documents need not be equal), for the wall and CPU ratios of a change.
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


def run(command, env=None, prepare=None):
    """(wall seconds, CPU seconds, peak RSS in MiB) of one run; raises when it fails.

    The figures come from GNU time, which is small when it forks the program: a high-water
    mark taken from this (large) Python process's own child would include this process.
    `prepare` runs before the clock starts."""
    if prepare:
        prepare()
    with tempfile.NamedTemporaryFile("r") as measured:
        start = time.perf_counter()
        done = subprocess.run(["/usr/bin/time", "-f", "%U %S %M", "-o", measured.name] + command,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env,
                              check=False)
        seconds = time.perf_counter() - start
        if done.returncode != 0:
            raise RuntimeError(f"{command[0]} ended with {done.returncode}: "
                               + done.stderr.decode(errors="replace"))
        user, system, peak_kib = measured.read().split()[-3:]
    return seconds, float(user) + float(system), int(peak_kib) / 1024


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


def document_lines(path):
    """The document's lines without the date and time lines (the 3rd and 4th)."""
    with open(path, "rb") as f:
        lines = f.read().split(b"\r\n")
    return lines[:2] + lines[4:]


def mbsync_config(work, user, port, compress=False):
    """A private mbsync configuration that pulls `user`'s inbox into a throwaway Maildir,
    compressed when the server offers it only with `compress`; returns (config file, Maildir
    folder)."""
    near = os.path.join(work, f"mbsync-{user}-{port}{'-z' if compress else ''}")
    config = near + ".rc"
    with open(config, "w", encoding="ascii") as f:
        f.write(f"""FSync no

IMAPAccount bench
Host 127.0.0.1
Port {port}
User {user}
Pass {PASSWORD}
SSLType None
AuthMechs LOGIN
{"" if compress else "DisableExtension COMPRESS=DEFLATE"}

IMAPStore far
Account bench

MaildirStore near
Path {near}/
Inbox {near}/INBOX

Channel bench
Far :far:
Near :near:
Patterns INBOX
Sync Pull
Create Near
Expunge None
SyncState *
""")
    return config, near


def start_delay_proxy(proxy, port, delay_ms, rate_mbit=0):
    command = [proxy, "127.0.0.1", str(port), str(delay_ms)]
    if rate_mbit:
        command.append(str(rate_mbit))
    process = subprocess.Popen(command, stdout=subprocess.PIPE, text=True)
    return process, int(process.stdout.readline())


def loader_figures(bench_loader, maildir, work):
    """{reader: (CPU seconds of one pass, wall seconds of one pass)} of bench_loader over the
    Maildir's files."""
    corpus = os.path.join(work, "loader-corpus")
    os.makedirs(corpus)
    names = []
    for sub in ("cur", "new"):
        names += [os.path.join(maildir, sub, n) for n in os.listdir(os.path.join(maildir, sub))]
    for i, name in enumerate(sorted(names, key=os.path.basename)):
        os.symlink(name, os.path.join(corpus, f"{i:06d}.eml"))
    figures = {}
    try:
        for reader in ("gmime", "vellumora"):
            done = subprocess.run([bench_loader, "--run", reader, corpus, "1"], capture_output=True,
                                  text=True, check=False)
            if done.returncode != 0:
                continue
            files, _, per_second, _, _, _, cpu = done.stdout.split()
            figures[reader] = (float(cpu), int(files) / float(per_second))
    finally:
        shutil.rmtree(corpus, ignore_errors=True)
    return figures


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("postrake")
    parser.add_argument("fetch_loop")
    parser.add_argument("--sizes", default="1000,10000")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--python-runs", type=int, default=3)
    parser.add_argument("--attachment-messages", type=int, default=20)
    parser.add_argument("--link-sizes", default="1000")
    parser.add_argument("--delay-ms", type=float, default=10)
    parser.add_argument("--rate-mbit", type=float, default=100)
    parser.add_argument("--delay-proxy")
    parser.add_argument("--export-window")
    parser.add_argument("--windows", default="1,8,32,64,128")
    parser.add_argument("--window-runs", type=int, default=3)
    parser.add_argument("--bench-loader")
    parser.add_argument("--reference-postrake")
    parser.add_argument("--before-postrake")
    parser.add_argument("--no-python", action="store_true")
    parser.add_argument("--no-mbsync", action="store_true")
    args = parser.parse_args(argv[1:])
    mbsync = None if args.no_mbsync else shutil.which("mbsync")

    work = tempfile.mkdtemp(prefix="postrake-bench-", dir="/tmp")
    os.chmod(work, 0o755)
    server = os.path.join(work, "server")
    tmpdir = os.path.join(work, "tmp")
    os.makedirs(server)
    os.makedirs(tmpdir)

    link_sizes = {int(s) for s in args.link_sizes.split(",") if s}
    mailboxes = []  # (user, description)
    for count in (int(s) for s in args.sizes.split(",") if s):
        mailboxes.append((f"m{count}", f"{count} mixed messages"))
    n = args.attachment_messages
    if n > 0:
        mailboxes.append(("att1", f"{n} messages with a 1 MB attachment"))
        mailboxes.append(("att8", f"{n} messages with an 8 MB attachment"))
    private_dovecot.prepare(server, {user: PASSWORD for user, _ in mailboxes})

    results = []
    link_rows = []
    window_rows = []
    cpu_rows = []
    same_documents = []
    proxy = None
    rate_proxy = None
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

        port = private_dovecot.start(server, compress=True)
        rate_link = f"{2 * args.delay_ms:g} ms, {args.rate_mbit:g} Mbit/s"
        if args.delay_proxy and link_sizes:
            proxy, proxy_port = start_delay_proxy(args.delay_proxy, port, args.delay_ms)
            if args.rate_mbit > 0:
                rate_proxy, rate_port = start_delay_proxy(args.delay_proxy, port, args.delay_ms,
                                                          args.rate_mbit)
        # The private Dovecot speaks plain text on loopback; postrake requires TLS unless told.
        # Compression only where a tool's name says so.
        env = dict(os.environ, TMPDIR=tmpdir, POSTRAKE_TLS="plain", POSTRAKE_COMPRESS="no")
        largest_link = max(link_sizes) if link_sizes else 0

        def tools_for(user, tool_port, document, compressed=False):
            """{tool: (command, prepare or None, environment changes)}; with `compressed`
            postrake and mbsync run both ways, and the fetch loop and Python not at all."""
            def postrake(out, program=args.postrake):
                return [program, f"f={out}", "h=127.0.0.1", f"u={user}", f"p={PASSWORD}",
                        f"o={tool_port}"]
            tools = {"postrake": (postrake(document), None, {})}
            if args.before_postrake and not compressed:
                tools["before"] = (postrake(f"{document}.before.xml", args.before_postrake),
                                   None, {})
            if compressed:
                tools["postrake+z"] = (postrake(document + ".z.xml"), None,
                                       {"POSTRAKE_COMPRESS": "yes"})
            if mbsync:
                for name, compress in (("mbsync", False), ("mbsync+z", True)):
                    if compress and not compressed:
                        continue
                    config, near = mbsync_config(work, user, tool_port, compress)
                    def fresh(near=near):
                        shutil.rmtree(near, ignore_errors=True)
                        os.makedirs(near)
                    tools[name] = ([mbsync, "-c", config, "-q", "bench"], fresh, {})
            if not compressed:
                tools["fetch loop"] = ([args.fetch_loop, "127.0.0.1", str(tool_port), user,
                                        PASSWORD], None, {})
            if not args.no_python and not compressed:
                tools["python"] = ([sys.executable, os.path.join(HERE, "python_export.py"),
                                    document + ".py.xml", "127.0.0.1", str(tool_port), user,
                                    PASSWORD], None, {})
            return tools

        def measure(row, tools, runs_of):
            # Round by round, every tool once per round, so that a busy spell of the machine
            # falls on all of them alike.
            samples = {tool: [] for tool in tools}
            for round_number in range(max(runs_of(tool) for tool in tools)):
                for tool, invocation in tools.items():
                    if round_number < runs_of(tool):
                        command, prepare, changes = invocation
                        samples[tool].append(run(command, dict(env, **changes), prepare))
            for tool, taken in samples.items():
                row[tool] = (statistics.median(s[0] for s in taken),
                             statistics.median(s[1] for s in taken), max(s[2] for s in taken))
                print(f"  {row['user']:6} {row['link']:19} {tool:10} median "
                      f"{row[tool][0]:8.2f} s  cpu {row[tool][1]:7.2f} s  "
                      f"peak {row[tool][2]:7.1f} MiB  ({len(taken)} runs)", flush=True)

        for user, description in mailboxes:
            document = os.path.join(work, f"{user}.xml")
            count = sizes[user][0]
            small = not user.startswith("m") or count <= largest_link or not link_sizes
            tools = tools_for(user, port, document)
            if not small:
                tools = {tool: tools[tool] for tool in ("postrake", "mbsync", "before")
                         if tool in tools}
            # A first pass warms the page cache (and takes \Recent, which only the first session
            # to select the inbox sees), so every timed run meets the same mailbox.
            run(tools["postrake"][0], env)
            if args.reference_postrake:
                # The reference build may set \Seen (older builds fetched RFC822, which changes
                # the next run's unseen count and flags), so it runs twice and the document to
                # compare with is made right after it.
                reference = document + ".reference.xml"
                for _ in range(2):
                    run([args.reference_postrake, f"f={reference}", "h=127.0.0.1", f"u={user}",
                         f"p={PASSWORD}", f"o={port}"], env)
                run(tools["postrake"][0], env)
                same_documents.append(
                    (user, "reference build",
                     document_lines(reference) == document_lines(document)))
            row = {"user": user, "description": description, "link": "loopback"}
            measure(row, tools, lambda tool: args.python_runs if tool == "python" else args.runs)
            check = subprocess.run(["xmllint", "--noout", "--schema",
                                    os.path.join(ROOT, "exporter", "postrake-export.xsd"),
                                    document], capture_output=True, check=False)
            row["valid"] = check.returncode == 0
            row["document"] = os.path.getsize(document)
            leftovers = os.listdir(tmpdir)
            row["leftovers"] = len(leftovers)
            results.append(row)

            if user.startswith("m") and count in link_sizes and proxy:
                link = {"user": user, "description": description,
                        "link": f"{2 * args.delay_ms:g} ms"}
                delayed = tools_for(user, proxy_port, document)
                delayed.pop("python", None)
                measure(link, delayed, lambda tool: args.runs)
                link["rows"] = [row, link]
                link_rows.append(link)
                if rate_proxy:
                    limited = {"user": user, "description": description, "link": rate_link}
                    measure(limited, tools_for(user, rate_port, document, compressed=True),
                            lambda tool: args.runs)
                    link["rows"].append(limited)
                    same_documents.append(
                        (user, "uncompressed run",
                         document_lines(document + ".z.xml") == document_lines(document)))

                if args.export_window and not window_rows:
                    # Window 1 waits a round trip per message: one run of it is plenty.
                    windows = [int(w) for w in args.windows.split(",") if w]
                    taken = {}
                    for round_number in range(args.window_runs):
                        for window in windows:
                            if window == 1 and round_number > 0:
                                continue
                            for link_name, tool_port in (("loopback", port),
                                                         (link["link"], proxy_port)):
                                out = os.path.join(work, f"{user}-w{window}.xml")
                                figures = run([args.export_window, str(window), f"f={out}",
                                               "h=127.0.0.1", f"u={user}", f"p={PASSWORD}",
                                               f"o={tool_port}"], env)
                                same = document_lines(out) == document_lines(document)
                                os.remove(out)
                                entry = taken.setdefault((window, link_name), ([], True))
                                entry[0].append(figures)
                                taken[(window, link_name)] = (entry[0], entry[1] and same)
                    for (window, link_name), (figures, same) in taken.items():
                        median = (statistics.median(f[0] for f in figures),
                                  statistics.median(f[1] for f in figures),
                                  max(f[2] for f in figures))
                        window_rows.append((window, link_name, median, same, len(figures)))
                        print(f"  window {window:4} {link_name:8} {median[0]:8.2f} s"
                              f"{'' if same else '  DOCUMENT DIFFERS'}", flush=True)

                if args.bench_loader and not cpu_rows:
                    loader = loader_figures(args.bench_loader,
                                            private_dovecot.maildir(server, user), work)
                    cpu_rows.append((user, row["postrake"][1], loader))
    finally:
        for process in (proxy, rate_proxy):
            if process:
                process.terminate()
                process.wait()
        private_dovecot.stop(server)
        shutil.rmtree(work, ignore_errors=True)

    def cell(row, tool, width=7):
        return f"{row[tool][0]:{width}.2f}" if tool in row else " " * (width - 1) + "-"

    lines = ["", "On loopback: median wall time in s, postrake's CPU time, peak memory and "
             "the size of its document (written to disk as it grows)", "",
             "mailbox                              | postrake s  cpu s    MiB  doc MB | mbsync s | "
             "loop s | python s | postrake/mbsync | postrake/loop",
             "-" * 132]
    for row in results:
        count, size = sizes[row["user"]]
        p = row["postrake"]
        ratio_m = f"{p[0] / row['mbsync'][0]:14.2f}x" if "mbsync" in row else " " * 14 + "-"
        ratio_l = f"{p[0] / row['fetch loop'][0]:12.2f}x" if "fetch loop" in row else " " * 12 + "-"
        lines.append(
            f"{row['description'][:26]:26} {size / 1e6:7.1f} MB | {p[0]:10.2f} {p[1]:6.2f} "
            f"{p[2]:6.1f} {row['document'] / 1e6:7.1f} | {cell(row, 'mbsync', 8)} | "
            f"{cell(row, 'fetch loop', 6)} | "
            f"{cell(row, 'python', 8)} | {ratio_m} | {ratio_l}"
            + ("" if row["valid"] else "  DOCUMENT INVALID")
            + (f"  {row['leftovers']} FILES LEFT IN TMPDIR" if row["leftovers"] else ""))
    if args.before_postrake:
        lines += ["", f"Beside the build before ({args.before_postrake}), on loopback in the same "
                  "runs: median wall and CPU time in s", "",
                  "mailbox                    | postrake wall   cpu | before wall   cpu | "
                  "wall ratio | cpu ratio"]
        for row in results:
            if "before" not in row:
                continue
            p, b = row["postrake"], row["before"]
            lines.append(f"{row['description'][:26]:26} | {p[0]:13.2f} {p[1]:5.2f} | "
                         f"{b[0]:11.2f} {b[1]:5.2f} | {p[0] / b[0]:9.2f}x | {p[1] / b[1]:8.2f}x")

    def ratio(row, tool, width):
        if tool in row and "mbsync" in row:
            return f"{row[tool][0] / row['mbsync'][0]:{width - 1}.2f}x"
        return " " * (width - 1) + "-"

    for link in link_rows:
        lines += ["", "Through the delay proxy (round trip, and rate each way) beside loopback: "
                  "median wall time in s; +z: compressed", "",
                  "mailbox            | link                | postrake | postrake+z | mbsync | "
                  "mbsync+z | loop s | postrake/mbsync | postrake+z/mbsync",
                  "-" * 131]
        for r in link["rows"]:
            lines.append(f"{r['description'][:18]:18} | {r['link']:19} | "
                         f"{cell(r, 'postrake', 8)} | {cell(r, 'postrake+z', 10)} | "
                         f"{cell(r, 'mbsync', 6)} | {cell(r, 'mbsync+z', 8)} | "
                         f"{cell(r, 'fetch loop', 6)} | {ratio(r, 'postrake', 15)} | "
                         f"{ratio(r, 'postrake+z', 17)}")
    if window_rows:
        lines += ["", "Fetch window (export_window): median wall time in s", "",
                  "window | link     | wall s | cpu s | MiB   | runs | document"]
        for window, link_name, (wall, cpu, peak), same, runs in sorted(window_rows):
            lines.append(f"{window:6} | {link_name:8} | {wall:6.2f} | {cpu:5.2f} | {peak:5.1f} | "
                         f"{runs:4} | " + ("same" if same else "DIFFERS"))
    for user, cpu, loader in cpu_rows:
        lines += ["", f"CPU time (user+sys) on {user}: postrake beside parsing and decoding the "
                  "same messages from their files (bench_loader --run, one pass)", ""]
        lines.append(f"postrake export (IMAP, reading, XML):    {cpu:6.2f} s")
        for reader, (seconds, wall) in loader.items():
            lines.append(f"bench_loader {reader:10}:                  {seconds:6.2f} s   "
                         f"(wall {wall:.2f} s; postrake takes {cpu / seconds:.2f}x)")
    for user, against, same in same_documents:
        lines.append(f"\n{user}: document {'equals' if same else 'DIFFERS FROM'} the {against}'s")
    report = "\n".join(lines)
    print(report)
    os.makedirs(os.path.join(HERE, "results"), exist_ok=True)
    stamp = time.strftime("%Y%m%d-%H%M%S")
    with open(os.path.join(HERE, "results", f"export-{stamp}.txt"), "w", encoding="utf-8") as f:
        f.write(report + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
