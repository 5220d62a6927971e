"""A private Postfix for the benchmark: its own configuration and queue in a fresh folder
under PARENT, started with `postfix -c` (as root) and stopped again, never touching the
system's own mail service. Built the same way as the end-to-end tests' instance, with
cheap delivery instead of their strict checks: mail for "keep.test" goes to one Maildir
(for the bench's byte-for-byte check), every other recipient is accepted and discarded.
Postfix offers PIPELINING and CHUNKING by default.

    python3 bench/postfix_server.py PARENT [LIFETIME_SECONDS]

Prints "ready PORT MAILDIR_NEW" once it listens on a free loopback port, then runs until
SIGTERM or SIGINT, or by itself until LIFETIME_SECONDS (default 7200) have passed; it
stops Postfix and removes its folder either way. Mail is taken without the flow delay
(in_flow_delay = 0) so a burst of mails is not slowed down by the queue manager.
"""

import grp
import os
import pwd
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

KEEP_DOMAIN = "keep.test"
MAIL_USER, MAIL_GROUP = "nobody", "nogroup"

MAIN_CF = """\
compatibility_level = 3.6
queue_directory = {root}/queue
data_directory = {root}/data
mail_owner = postfix
setgid_group = postdrop
maillog_file_prefixes = {root}
maillog_file = {root}/maillog
myhostname = mx.bench.test
mydomain = bench.test
myorigin = $myhostname
mydestination =
relayhost =
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
mynetworks = 127.0.0.0/8
alias_maps =
alias_database =
biff = no
in_flow_delay = 0
smtpd_tls_security_level = none
# Loopback clients may send anywhere (permit_mynetworks); nothing leaves this server.
default_transport = discard:benchmark
relay_transport = discard:benchmark
virtual_mailbox_domains = {keep}
virtual_mailbox_base = {root}/mail
virtual_mailbox_maps = static:keep/
virtual_uid_maps = static:{uid}
virtual_gid_maps = static:{gid}
virtual_minimum_uid = 1
"""

# Every daemon runs outside a chroot: the instance's folders are all it needs.
MASTER_CF = """\
127.0.0.1:{port} inet n - n - - smtpd
cleanup   unix  n  -  n  -    0  cleanup
qmgr      unix  n  -  n  300  1  qmgr
rewrite   unix  -  -  n  -    -  trivial-rewrite
bounce    unix  -  -  n  -    0  bounce
defer     unix  -  -  n  -    0  bounce
trace     unix  -  -  n  -    0  bounce
verify    unix  -  -  n  -    1  verify
proxymap  unix  -  -  n  -    -  proxymap
anvil     unix  -  -  n  -    1  anvil
scache    unix  -  -  n  -    1  scache
error     unix  -  -  n  -    -  error
retry     unix  -  -  n  -    -  error
discard   unix  -  -  n  -    -  discard
virtual   unix  -  n  n  -    -  virtual
postlog   unix-dgram n - n -  1  postlogd
"""

START_SECONDS = 30


def postfix_command() -> str:
    found = shutil.which("postfix", path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin")
    if not found:
        sys.exit("postfix is not installed (scripts/packages.sh lists it)")
    return found


def free_loopback_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def configure(root: Path, port: int):
    # The daemons run as the postfix user and must reach the queue and the Maildir.
    root.chmod(0o755)
    for folder in ("etc", "queue", "data", "mail"):
        (root / folder).mkdir()
    mail_uid, mail_gid = pwd.getpwnam(MAIL_USER).pw_uid, grp.getgrnam(MAIL_GROUP).gr_gid
    os.chown(root / "mail", mail_uid, mail_gid)
    postfix = pwd.getpwnam("postfix")
    os.chown(root / "data", postfix.pw_uid, postfix.pw_gid)
    (root / "etc" / "main.cf").write_text(
        MAIN_CF.format(root=root, keep=KEEP_DOMAIN, uid=mail_uid, gid=mail_gid))
    (root / "etc" / "master.cf").write_text(MASTER_CF.format(port=port))


def log_of(root: Path) -> str:
    try:
        return (root / "maillog").read_text(errors="replace")[-4000:]
    except OSError:
        return "(no log)"


def wait_until_listening(root: Path, port: int):
    deadline = time.monotonic() + START_SECONDS
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"Postfix does not listen on {port}:\n{log_of(root)}")


def main(parent: str, lifetime: float):
    if os.geteuid() != 0:
        sys.exit("a private Postfix instance must be started as root")
    postfix = postfix_command()
    stop = threading.Event()
    for signum in (signal.SIGTERM, signal.SIGINT):
        signal.signal(signum, lambda *_: stop.set())
    with tempfile.TemporaryDirectory(prefix="dorvane-bench-postfix-", dir=parent) as folder:
        root = Path(folder)
        port = free_loopback_port()
        configure(root, port)
        etc = str(root / "etc")
        try:
            started = subprocess.run([postfix, "-c", etc, "start"], capture_output=True, text=True)
            if started.returncode != 0:
                sys.exit(f"postfix start failed:\n{started.stdout}{started.stderr}\n{log_of(root)}")
            wait_until_listening(root, port)
            print(f"ready {port} {root / 'mail' / 'keep' / 'new'}", flush=True)
            stop.wait(lifetime)
        finally:
            subprocess.run([postfix, "-c", etc, "stop"], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, check=False)


if __name__ == "__main__":
    main(sys.argv[1], float(sys.argv[2]) if len(sys.argv) > 2 else 7200.0)
