"""A private Postfix instance for the end-to-end tests: its own configuration, queue and
mail folders under one temporary folder, started with `postfix -c` and stopped again,
never touching the system's own mail service.

It listens on four free loopback ports, all with strict settings (a qualified HELO name,
RFC 821 envelopes, bare line feeds refused, a 2 MiB message limit):
- plain:      no TLS, no login;
- strict8bit: the same, with strict_8bitmime (8-bit text must be declared as such);
- submission: STARTTLS required, then SASL (Cyrus sasldb) required before RCPT;
- smtps:      TLS from the first byte, then SASL required.
With `client_fingerprints`, two more ports ask every client for its certificate and take
mail only from one whose certificate's SHA-256 fingerprint is listed (permit_tls_clientcerts):
- clientcert:       STARTTLS offered;
- clientcert_smtps: TLS from the first byte.
Every address of `DOMAIN` whose local part starts with "box-" is delivered to one
virtual Maildir, each copy naming its recipient in Delivered-To; one that starts with
"bounce-" is accepted and then bounced (a failure after acceptance, which is what
delivery status notifications report); any other address of the domain is refused as
unknown. A message whose subject is `REFUSED_AT_THE_END` is refused at its end.
"""

import grp
import os
import pwd
import shutil
import socket
import subprocess
import tempfile
import time
from pathlib import Path
from typing import Dict, List, Optional, Sequence

DOMAIN = "inbox.test"
# A message with this subject is refused once it has come whole: after its "." or with the
# reply to its last chunk.
REFUSED_AT_THE_END = "Refused at the end"
SASL_REALM = "dorvane.test"
MESSAGE_SIZE_LIMIT = 2 * 1024 * 1024
PORT_NAMES = ("plain", "strict8bit", "submission", "smtps")
TLS_PORTS = ("submission", "smtps")
CLIENT_CERTIFICATE_PORTS = ("clientcert", "clientcert_smtps")
# Where delivered mail lives: a folder per mailbox, owned by this user and group.
MAIL_USER, MAIL_GROUP = "nobody", "nogroup"
MAILDIR = "inbox"
QUEUE_FOLDERS = ("maildrop", "incoming", "active", "deferred", "hold")

MAIN_CF = """\
compatibility_level = 3.6
queue_directory = {root}/queue
data_directory = {root}/data
mail_owner = postfix
setgid_group = postdrop
maillog_file_prefixes = {root}
maillog_file = {root}/maillog
myhostname = mx.dorvane.test
mydomain = dorvane.test
myorigin = $myhostname
mydestination =
relayhost =
# Nothing leaves this server: mail for other domains, and any bounce, fails at once.
default_transport = error:no mail leaves this test server
relay_transport = error:no mail leaves this test server
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
mynetworks = 127.0.0.0/8
alias_maps =
alias_database =
biff = no

smtpd_helo_required = yes
smtpd_helo_restrictions = reject_invalid_helo_hostname, reject_non_fqdn_helo_hostname
strict_rfc821_envelopes = yes
smtpd_forbid_bare_newline = reject
smtpd_forbid_bare_newline_exclusions =
message_size_limit = {size_limit}

virtual_mailbox_domains = {domain}
virtual_mailbox_base = {root}/mail
virtual_mailbox_maps = regexp:{root}/etc/mailboxes
virtual_uid_maps = static:{uid}
virtual_gid_maps = static:{gid}
virtual_minimum_uid = 1
transport_maps = regexp:{root}/etc/transports
header_checks = regexp:{root}/etc/header_checks

smtpd_tls_cert_file = {cert}
smtpd_tls_key_file = {key}
smtpd_tls_security_level = none
smtpd_sasl_type = cyrus
smtpd_sasl_path = smtpd
cyrus_sasl_config_path = {root}/etc/sasl
smtpd_sasl_auth_enable = no
smtpd_tls_fingerprint_digest = sha256
relay_clientcerts = texthash:{root}/etc/relay_clientcerts
"""

# Every daemon runs outside a chroot: the instance's folders are all it needs.
SMTPD = "127.0.0.1:{port} inet n - n - - smtpd"
AUTH_REQUIRED = (" -o smtpd_sasl_auth_enable=yes"
                 " -o smtpd_relay_restrictions=permit_sasl_authenticated,reject"
                 " -o smtpd_recipient_restrictions=permit_sasl_authenticated,reject")
CLIENT_CERTIFICATE_REQUIRED = (" -o smtpd_tls_ask_ccert=yes"
                               " -o smtpd_relay_restrictions=permit_tls_clientcerts,reject"
                               " -o smtpd_recipient_restrictions=permit_tls_clientcerts,reject")
SERVICE_OPTIONS = {
    "clientcert": " -o smtpd_tls_security_level=may" + CLIENT_CERTIFICATE_REQUIRED,
    "clientcert_smtps": " -o smtpd_tls_wrappermode=yes" + CLIENT_CERTIFICATE_REQUIRED,
    "plain": "",
    "strict8bit": " -o strict_8bitmime=yes",
    "submission": " -o smtpd_tls_security_level=encrypt -o smtpd_tls_auth_only=yes" + AUTH_REQUIRED,
    "smtps": " -o smtpd_tls_wrappermode=yes" + AUTH_REQUIRED,
}
MASTER_CF_SERVICES = """\
cleanup   unix  n  -  n  -    0  cleanup
qmgr      unix  n  -  n  300  1  qmgr
tlsmgr    unix  -  -  n  1000? 1 tlsmgr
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
# A delivery that always fails for good (a command that exits 69, EX_UNAVAILABLE). The
# error transport would not do: the SMTP server refuses at RCPT what resolves to it.
bouncer   unix  -  n  n  -    -  pipe user=nobody argv=/bin/sh -c "exit 69"
"""

SASL_CONF = """\
pwcheck_method: auxprop
auxprop_plugin: sasldb
mech_list: PLAIN LOGIN
sasldb_path: {db}
"""

TOOLS = ("postfix", "postconf", "saslpasswd2")


def missing_reason() -> Optional[str]:
    """Why a private instance cannot run here, or None when it can."""
    if os.geteuid() != 0:
        return "a private Postfix instance must be started as root"
    for tool in TOOLS:
        if not shutil.which(tool, path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin"):
            return f"{tool} is not installed (scripts/packages.sh lists it)"
    return None


def free_loopback_ports(count: int) -> List[int]:
    """Ports nothing listens on now, all different (held open together while chosen)."""
    probes = []
    try:
        for _ in range(count):
            probe = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            probe.bind(("127.0.0.1", 0))
            probes.append(probe)
        return [probe.getsockname()[1] for probe in probes]
    finally:
        for probe in probes:
            probe.close()


def _sbin(tool: str) -> str:
    return shutil.which(tool, path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin")


class PostfixInstance:
    """Used as a context manager; `ports` maps each port name to its number."""

    START_SECONDS = 30

    def __init__(self, cert: str, key: str, user: str, password: str,
                 client_fingerprints: Sequence[str] = ()):
        self._cert, self._key = cert, key
        self._client_fingerprints = list(client_fingerprints)
        self._port_names = PORT_NAMES + (CLIENT_CERTIFICATE_PORTS if client_fingerprints else ())
        self.login = f"{user}@{SASL_REALM}"
        self._user, self._password = user, password

    def __enter__(self):
        self._holder = tempfile.TemporaryDirectory(prefix="dorvane-postfix-")
        self.root = Path(self._holder.name)
        try:
            self._configure()
            self._run("postfix", "-c", str(self.etc), "start")
            self._wait_until_listening()
        except BaseException:
            self.__exit__()
            raise
        return self

    def __exit__(self, *exc):
        if (self.root / "queue" / "pid" / "master.pid").exists():
            subprocess.run([_sbin("postfix"), "-c", str(self.etc), "stop"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        self._holder.cleanup()

    @property
    def etc(self) -> Path:
        return self.root / "etc"

    def _configure(self):
        # The daemons run as the postfix user and must reach the queue and the map.
        self.root.chmod(0o755)
        for folder in ("etc/sasl", "queue", "data", "mail"):
            (self.root / folder).mkdir(parents=True)
        mail_uid, mail_gid = pwd.getpwnam(MAIL_USER).pw_uid, grp.getgrnam(MAIL_GROUP).gr_gid
        os.chown(self.root / "mail", mail_uid, mail_gid)
        postfix = pwd.getpwnam("postfix")
        os.chown(self.root / "data", postfix.pw_uid, postfix.pw_gid)

        self.ports: Dict[str, int] = dict(zip(self._port_names,
                                              free_loopback_ports(len(self._port_names))))
        (self.etc / "main.cf").write_text(MAIN_CF.format(
            root=self.root, size_limit=MESSAGE_SIZE_LIMIT, domain=DOMAIN, uid=mail_uid,
            gid=mail_gid, cert=self._cert, key=self._key))
        services = "".join(SMTPD.format(port=self.ports[name]) + SERVICE_OPTIONS[name] + "\n"
                           for name in self._port_names)
        (self.etc / "relay_clientcerts").write_text(
            "".join(f"{fingerprint} client\n" for fingerprint in self._client_fingerprints))
        (self.etc / "master.cf").write_text(services + MASTER_CF_SERVICES)
        escaped = DOMAIN.replace(".", r"\.")
        (self.etc / "mailboxes").write_text(f"/^box-[a-z0-9-]+@{escaped}$/ {MAILDIR}/\n"
                                            f"/^bounce-[a-z0-9-]+@{escaped}$/ {MAILDIR}/\n")
        (self.etc / "transports").write_text(
            f"/^bounce-[a-z0-9-]+@{escaped}$/ bouncer:\n")
        (self.etc / "header_checks").write_text(
            f"/^Subject: {REFUSED_AT_THE_END}$/ REJECT 5.7.1 refused at the end of the message\n")

        sasldb = self.root / "sasldb2"
        (self.etc / "sasl" / "smtpd.conf").write_text(SASL_CONF.format(db=sasldb))
        subprocess.run([_sbin("saslpasswd2"), "-f", str(sasldb), "-p", "-c", "-u", SASL_REALM,
                        self._user], input=self._password.encode(), check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        os.chown(sasldb, postfix.pw_uid, postfix.pw_gid)
        sasldb.chmod(0o600)

    def _run(self, tool: str, *args: str):
        done = subprocess.run([_sbin(tool), *args], capture_output=True, text=True, check=False)
        if done.returncode != 0:
            raise RuntimeError(f"{tool} {' '.join(args)} failed ({done.returncode}):\n"
                               f"{done.stdout}{done.stderr}\n{self.log()}")

    def _wait_until_listening(self):
        deadline = time.monotonic() + self.START_SECONDS
        waiting = set(self.ports.values())
        while waiting and time.monotonic() < deadline:
            for port in list(waiting):
                try:
                    socket.create_connection(("127.0.0.1", port), timeout=1).close()
                    waiting.discard(port)
                except OSError:
                    pass
            time.sleep(0.05)
        if waiting:
            raise RuntimeError(f"Postfix does not listen on {sorted(waiting)}:\n{self.log()}")

    def log(self) -> str:
        try:
            return (self.root / "maillog").read_text(errors="replace")
        except OSError:
            return "(no log)"

    def settled_log(self, seconds: float = 10, quiet: float = 0.5) -> str:
        """The log once nothing has been added for `quiet` seconds (or what there is at
        the bound): Postfix's logger writes after the event, so a line of a session that
        has just ended may still be on its way."""
        deadline = time.monotonic() + seconds
        text = self.log()
        still_since = time.monotonic()
        while time.monotonic() < deadline:
            time.sleep(0.05)
            latest = self.log()
            if latest != text:
                text, still_since = latest, time.monotonic()
            elif time.monotonic() - still_since >= quiet:
                break
        return text

    def delivered_to(self, address: str) -> List[bytes]:
        """The messages delivered to an address so far, oldest first."""
        folder = self.root / "mail" / MAILDIR / "new"
        if not folder.is_dir():
            return []
        mark = f"Delivered-To: {address}".encode()
        files = sorted(folder.iterdir(), key=lambda path: path.stat().st_mtime_ns)
        return [data for data in (path.read_bytes() for path in files)
                if mark in data.split(b"\n\n", 1)[0].split(b"\n")]

    def wait_for_mail(self, address: str, seconds: float = 15) -> List[bytes]:
        """The messages for an address once one has come and the queue is empty (or
        what there is at the bound)."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            messages = self.delivered_to(address)
            if messages and self.queue_is_empty():
                return messages
            time.sleep(0.05)
        return self.delivered_to(address)

    def queue_is_empty(self) -> bool:
        """No message waits or is being delivered."""
        queue = self.root / "queue"
        return not any(path.is_file() for name in QUEUE_FOLDERS
                       for path in (queue / name).rglob("*") if (queue / name).is_dir())
