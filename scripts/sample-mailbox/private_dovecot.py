#!/usr/bin/env python3
"""A throwaway Dovecot IMAP server on a free loopback port, for the demo and the benchmark.

Everything (configuration, users, Maildirs, state, log) lives in one folder. As root,
Dovecot's own service users run it (its log-in processes refuse to run as root) and the mail
belongs to a dedicated unprivileged user that is created when missing; as any other user,
everything runs as that user. Plain-text LOGIN, no TLS: it only listens on 127.0.0.1. On
request (the benchmark's) it offers COMPRESS=DEFLATE.

    private_dovecot.py start ROOT USER:PASSWORD...   prints the port once it accepts
    private_dovecot.py stop ROOT                     stops it by its master.pid
"""

import os
import pwd
import signal
import socket
import subprocess
import sys
import time

DOVECOT = "/usr/sbin/dovecot"
MAIL_USER = "vellumora-mail"


def _free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def mail_owner():
    """(uid, gid) that owns the Maildirs; creates the mail user when running as root."""
    if os.geteuid() != 0:
        return os.geteuid(), os.getegid()
    for _ in range(50):
        try:
            entry = pwd.getpwnam(MAIL_USER)
            return entry.pw_uid, entry.pw_gid
        except KeyError:
            subprocess.run(["/usr/sbin/useradd", "--system", "--user-group", "--no-create-home",
                            "--home-dir", "/nonexistent", "--shell", "/usr/sbin/nologin",
                            MAIL_USER], check=False, stderr=subprocess.DEVNULL)
            time.sleep(0.1)
    raise RuntimeError("cannot create the mail user " + MAIL_USER)


def maildir(root, user):
    """The Maildir of `user` under a server folder."""
    return os.path.join(root, "home", user, "Maildir")


def _config(root, port, uid, gid, compress):
    as_root = os.geteuid() == 0
    service_user = "dovecot" if as_root else pwd.getpwuid(os.geteuid()).pw_name
    login_user = "dovenull" if as_root else service_user
    no_chroot = "" if as_root else "  chroot =\n"
    # COMPRESS=DEFLATE after log-in: imap_zlib builds on the zlib plugin.
    plugins = ("mail_plugins = $mail_plugins zlib\n"
               "protocol imap {\n  mail_plugins = $mail_plugins imap_zlib\n}\n") if compress else ""
    return f"""protocols = imap
listen = 127.0.0.1
base_dir = {root}/run
state_dir = {root}/state
log_path = {root}/dovecot.log
default_internal_user = {service_user}
default_login_user = {login_user}
ssl = no
disable_plaintext_auth = no
auth_mechanisms = plain login
auth_failure_delay = 0
first_valid_uid = 1
mail_location = maildir:~/Maildir
mail_fsync = never
{plugins}passdb {{
  driver = passwd-file
  args = scheme=PLAIN username_format=%u {root}/passwd
}}
userdb {{
  driver = static
  args = uid={uid} gid={gid} home={root}/home/%u
}}
service imap-login {{
  inet_listener imap {{
    address = 127.0.0.1
    port = {port}
  }}
  inet_listener imaps {{
    port = 0
  }}
{no_chroot}}}
service anvil {{
  unix_listener anvil-auth-penalty {{
    mode = 0
  }}
{no_chroot}}}
"""


def prepare(root, users):
    """Creates the server folder with its users ({name: password}) and their homes."""
    uid, gid = mail_owner()
    os.makedirs(os.path.join(root, "state"), exist_ok=True)
    os.chmod(root, 0o755)  # Dovecot's service users must reach inside
    for sub in ("home",):
        os.makedirs(os.path.join(root, sub), exist_ok=True)
        os.chmod(os.path.join(root, sub), 0o755)
    with open(os.path.join(root, "passwd"), "w", encoding="ascii") as f:
        for name, password in users.items():
            f.write(f"{name}:{{PLAIN}}{password}::::::\n")
    os.chmod(os.path.join(root, "passwd"), 0o644)
    for name in users:
        home = os.path.join(root, "home", name)
        os.makedirs(home, exist_ok=True)
        if os.geteuid() == 0:
            os.chown(home, uid, gid)
    return uid, gid


def start(root, compress=False):
    """Starts Dovecot for a prepared folder and returns its port; with `compress` it offers
    COMPRESS=DEFLATE."""
    uid, gid = mail_owner()
    last_log = ""
    for _ in range(3):
        port = _free_port()
        conf = os.path.join(root, "dovecot.conf")
        with open(conf, "w", encoding="ascii") as f:
            f.write(_config(root, port, uid, gid, compress))
        if subprocess.run([DOVECOT, "-c", conf], check=False).returncode == 0:
            deadline = time.monotonic() + 15
            while time.monotonic() < deadline:
                if _accepts(port):
                    return port
                time.sleep(0.02)
        try:
            with open(os.path.join(root, "dovecot.log"), encoding="utf-8", errors="replace") as f:
                last_log = f.read()[-2000:]
        except OSError:
            pass
        stop(root)
    raise RuntimeError("Dovecot did not start; its log ends:\n" + last_log)


def stop(root):
    """Stops the Dovecot of a server folder, if one runs."""
    pid_file = os.path.join(root, "run", "master.pid")
    try:
        with open(pid_file, encoding="ascii") as f:
            pid = int(f.read().strip() or 0)
    except (OSError, ValueError):
        return
    if pid <= 0:
        return
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            break
        time.sleep(0.02)
    else:
        os.kill(pid, signal.SIGKILL)
    try:
        os.remove(pid_file)
    except OSError:
        pass


def main(argv):
    if len(argv) >= 3 and argv[1] == "start":
        users = dict(u.split(":", 1) for u in argv[3:])
        root = os.path.abspath(argv[2])
        prepare(root, users)
        print(start(root))
        return 0
    if len(argv) == 3 and argv[1] == "stop":
        stop(os.path.abspath(argv[2]))
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
