"""Servers and a runner for the end-to-end tests of the dorvane program.

- SmtpServer: a real SMTP server (aiosmtpd) on a free loopback port, optionally with
  AUTH LOGIN and PLAIN, over plain TCP, with STARTTLS or with TLS from the first byte
  (certificates from tls_certificates), keeping every message it accepts and the
  commands that matter for security.
- ScriptedPeer: one entry of the catalogue of misbehaving servers a client must
  survive, served by our scripted SMTP peer (the dorvane_scripted_peer program).
- UnansweredListener: a loopback listener that never answers a connect.
- run_dorvane: runs the program with a hard time bound and reports its exit code,
  output, duration and peak memory.
"""

import logging
import os
import select
import shlex
import functools
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass
from pathlib import Path
from typing import List, Optional, Sequence, Union

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult, TLSSetupException

import tls_certificates

REPO_ROOT = Path(__file__).resolve().parents[2]

# The library logs a deprecation notice at every AUTH it serves; it says nothing of
# the run under test.
logging.getLogger("mail.log").setLevel(logging.ERROR)


class _QuietTlsSetupFaults(logging.Filter):
    """The library logs every STARTTLS handshake a client aborts with a traceback; the
    tests of certificate faults make the client do just that."""

    def filter(self, record):
        return not (record.exc_info and isinstance(record.exc_info[1], TLSSetupException))


logging.getLogger("mail.log").addFilter(_QuietTlsSetupFaults())

# The program's exit codes (sysexits.h).
EX_USAGE = 64
EX_DATAERR = 65
EX_NOINPUT = 66
EX_NOHOST = 68
EX_UNAVAILABLE = 69
EX_TEMPFAIL = 75
EX_NOPERM = 77
EX_CONFIG = 78
FAILURE_CODES = (EX_DATAERR, EX_NOINPUT, EX_NOHOST, EX_UNAVAILABLE, EX_TEMPFAIL, EX_NOPERM, EX_CONFIG)

# Each run gets this network time limit unless a test sets its own, so that a fault
# in the program shows as a failed test rather than a hung one.
DEFAULT_NETWORK_SECONDS = "10"


# --------------------------------------------------------------------------- runner

def program_path() -> str:
    path = os.environ.get("DORVANE_BIN") or str(REPO_ROOT / "build" / "dorvane")
    if not os.access(path, os.X_OK):
        raise RuntimeError(f"program not found or not executable: {path} (set DORVANE_BIN)")
    return path


def runs_windows_program() -> bool:
    """The program under test is a Windows exe (run under Wine)."""
    return program_path().endswith(".exe")


def wrapper_command() -> List[str]:
    """An optional command put in front of the program (scripts/valgrind.sh uses it)."""
    return shlex.split(os.environ.get("DORVANE_WRAPPER", ""))


def is_wrapped() -> bool:
    return bool(wrapper_command())


PEAK_MEMORY_TOOL = "/usr/bin/time"


def memory_is_measurable() -> bool:
    """Peak memory means something only for a plain build run directly. It is read by
    GNU time: a child's own peak counts the memory of the process that forked it, so a
    large test process would otherwise be charged to the program."""
    return (not is_wrapped() and os.environ.get("DORVANE_SANITIZED", "") != "1"
            and os.path.exists(PEAK_MEMORY_TOOL))


def time_scale() -> float:
    """Instrumented runs are many times slower; their time bounds grow with them. Under
    Wine only the start is slower (the longest run takes an eighth of its bound), so a
    hung Wine start fails its run in minutes, well within the test's own bound."""
    if runs_windows_program():
        return 2.0
    return 10.0 if is_wrapped() else 1.0


def wine_did_not_start(command: Sequence[str], code: Optional[int],
                       stdout: Union[str, bytes], stderr: Union[str, bytes]) -> bool:
    """A Windows program that ended or was killed without writing a byte: our programs
    always write something, so it was their Wine process that never started them (seen
    rarely, under load: an exit code of 1 within 0.03 s, or a start that hung)."""
    return (any(str(part).endswith(".exe") for part in command) and code != 0
            and not stdout and not stderr)


def say_running_once_more(what: str, details: str = "") -> None:
    """The line that says a Windows program runs once more because Wine did not start it
    (scripts/windows.sh lists these lines at the end of the run)."""
    sys.stderr.write(f"Run once more: {what}: its Wine process ended without any output "
                     f"(it did not start){details}\n")


@dataclass
class Run:
    args: Sequence[Union[str, bytes]]
    code: Optional[int]          # exit code; negative for a signal; None when killed at the bound
    stdout: str
    stderr: str
    seconds: float
    max_rss_kib: int
    timed_out: bool

    def describe(self) -> str:
        """Everything needed to understand a failed assertion about this run."""
        err = self.stderr if len(self.stderr) < 8000 else self.stderr[:8000] + "\n[... cut]"
        return (f"\n--- dorvane {list(self.args)!r}\n"
                f"exit code {self.code}, {self.seconds:.2f} s, peak RSS {self.max_rss_kib} KiB"
                f"{', killed at its time bound' if self.timed_out else ''}\n"
                f"--- stdout:\n{self.stdout}--- stderr:\n{err}---")


def program_environment(**settings: str) -> dict:
    """The environment for a run of the program: this process's own without any DORVANE_*
    variable of the developer's shell (README step 3 has users export DORVANE_PASSWORD), so
    that a run sees only the settings its test gives, plus `settings`."""
    env = {key: value for key, value in os.environ.items() if not key.startswith("DORVANE_")}
    env.update(settings)
    return env


def run_dorvane(args: Sequence[Union[str, bytes]], *, env: Optional[dict] = None,
                trace: bool = True, timeout: float = 60.0, cwd: Optional[str] = None,
                program: Optional[str] = None, launcher: Sequence[str] = (),
                input: Optional[bytes] = None) -> Run:
    """Runs the program; `env` entries are added to the environment (None removes one).
    `launcher` is a command that runs the program (and its arguments) given after it.
    `input` is written to its standard input through a pipe (else it reads nothing).

    The child is reaped with wait4 so that the peak memory is this run's own. A run that
    outlives `timeout` is killed with its process group and reported as timed out. A
    Windows run whose Wine process did not start runs once more, and says so.
    """
    full_env = program_environment(DORVANE_TIMEOUT=DEFAULT_NETWORK_SECONDS)
    if trace:
        full_env["DORVANE_TRACE"] = "1"
    for key, value in (env or {}).items():
        if value is None:
            full_env.pop(key, None)
        else:
            full_env[key] = value
    command = list(launcher) + wrapper_command() + [program or program_path()] + list(args)
    bound = timeout * time_scale()
    run = run_once(command, args, full_env, bound, cwd, input)
    if wine_did_not_start(command, run.code, run.stdout, run.stderr):
        say_running_once_more(f"dorvane {list(args)!r}", run.describe())
        run = run_once(command, args, full_env, bound, cwd, input)
    return run


def run_once(command: List[str], args: Sequence[Union[str, bytes]], full_env: dict,
             bound: float, cwd: Optional[str], input: Optional[bytes]) -> Run:
    """One run of `command` (the program's own arguments are `args`) within `bound`."""
    peak_file = None
    if memory_is_measurable():
        peak_file = tempfile.NamedTemporaryFile(prefix="dorvane-peak-", delete=False)
        peak_file.close()
        command = [PEAK_MEMORY_TOOL, "-q", "-f", "%M", "-o", peak_file.name] + command

    started = time.monotonic()
    proc = subprocess.Popen(command,
                            stdin=subprocess.DEVNULL if input is None else subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=full_env,
                            cwd=cwd, start_new_session=True)
    captured = {"out": b"", "err": b""}

    def drain(stream, key):
        captured[key] = stream.read()

    def feed():
        try:
            proc.stdin.write(input)
            proc.stdin.close()
        except BrokenPipeError:
            pass

    readers = [threading.Thread(target=drain, args=(proc.stdout, "out"), daemon=True),
               threading.Thread(target=drain, args=(proc.stderr, "err"), daemon=True)]
    if input is not None:
        readers.append(threading.Thread(target=feed, daemon=True))
    for reader in readers:
        reader.start()
    outcome = {}

    def reap():
        _, status, usage = os.wait4(proc.pid, 0)
        outcome["status"], outcome["usage"] = status, usage

    reaper = threading.Thread(target=reap, daemon=True)
    reaper.start()
    reaper.join(bound)
    timed_out = reaper.is_alive()
    if timed_out:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        reaper.join()
    seconds = time.monotonic() - started
    for reader in readers:
        reader.join(10)
    proc.stdout.close()
    proc.stderr.close()
    code = None if timed_out else os.waitstatus_to_exitcode(outcome["status"])
    proc.returncode = code if code is not None else -signal.SIGKILL  # already reaped
    return Run(args=list(args), code=code,
               stdout=console_text(captured["out"], command),
               stderr=console_text(captured["err"], command),
               seconds=seconds, max_rss_kib=read_peak_kib(peak_file), timed_out=timed_out)


def console_text(output: bytes, command: Sequence[str]) -> str:
    """The program's output as text. A Windows program ends its console lines with CR LF,
    as text files there do; the checks compare lines, so that is taken as LF."""
    text = output.decode("utf-8", "replace")
    if any(str(part).endswith(".exe") for part in command):
        text = text.replace("\r\n", "\n")
    return text


def read_peak_kib(peak_file) -> int:
    """GNU time's %M (KiB), or -1 when it was not measured or the run was killed."""
    if peak_file is None:
        return -1
    try:
        with open(peak_file.name) as handle:
            text = handle.read().strip().splitlines()
        return int(text[-1]) if text and text[-1].isdigit() else -1
    finally:
        os.unlink(peak_file.name)


def mail_string(*fields: str) -> str:
    """The fields joined into one mail string, ready to pass as a single parameter."""
    return "#".join(fields)


def closed_port() -> int:
    """A loopback port on which nothing listens (connections are refused)."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class UnansweredListener:
    """A loopback listener whose queue is full, so that the system drops every further
    connection request: a connect to it neither succeeds nor fails, like one to a host
    that never answers. The queue is filled with connections of our own until one stays
    pending, which proves it full. Used as a context manager."""

    PENDING_PROOF_SECONDS = 0.3

    def __init__(self, host: str = "127.0.0.1"):
        self.host = host
        self._fillers: List[socket.socket] = []

    def __enter__(self):
        family = socket.AF_INET6 if ":" in self.host else socket.AF_INET
        self._listener = socket.socket(family, socket.SOCK_STREAM)
        self._listener.bind((self.host, 0))
        self._listener.listen(0)
        self.port = self._listener.getsockname()[1]
        while len(self._fillers) < 16:
            filler = socket.socket(family, socket.SOCK_STREAM)
            filler.setblocking(False)
            self._fillers.append(filler)
            filler.connect_ex((self.host, self.port))
            _, writable, _ = select.select([], [filler], [], self.PENDING_PROOF_SECONDS)
            if not writable:
                return self
        raise RuntimeError("the listen queue does not fill")

    def __exit__(self, *exc):
        for filler in self._fillers:
            filler.close()
        self._listener.close()

    @property
    def address(self) -> str:
        return f"[{self.host}]:{self.port}" if ":" in self.host else f"{self.host}:{self.port}"


def ipv6_loopback_works() -> bool:
    if not socket.has_ipv6:
        return False
    try:
        with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as probe:
            probe.bind(("::1", 0))
        return True
    except OSError:
        return False


# --------------------------------------------------------------- real SMTP server

@dataclass
class ReceivedMail:
    mail_from: str
    rcpt_tos: List[str]
    content: bytes               # the message as it arrived, dot-stuffing undone
    login: Optional[bytes]       # the AUTH LOGIN user of the session, None without AUTH


class _Mailbox:
    """aiosmtpd handler: accepts or refuses recipients, keeps accepted messages."""

    def __init__(self, refused_recipients):
        self.refused_recipients = set(refused_recipients)
        self.messages: List[ReceivedMail] = []

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address in self.refused_recipients:
            return "550 5.1.1 Recipient refused"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.messages.append(ReceivedMail(envelope.mail_from, list(envelope.rcpt_tos),
                                          bytes(envelope.original_content),
                                          getattr(session.auth_data, "login", None)))
        return "250 Message accepted"


# The commands a server records when they arrive, in order, whatever it answers.
RECORDED_COMMANDS = ("STARTTLS", "AUTH", "MAIL")


class _CountingSMTP(SMTP):
    """The library's SMTP session, counting every TCP connection it serves and noting
    each recorded command (see RECORDED_COMMANDS)."""

    def __init__(self, *args, on_connect, on_command, **kwargs):
        super().__init__(*args, **kwargs)
        self._on_connect = on_connect
        for verb in RECORDED_COMMANDS:
            self._smtp_methods[verb] = self._recording(verb, self._smtp_methods[verb], on_command)

    @staticmethod
    def _recording(verb, method, on_command):
        @functools.wraps(method)
        async def recorded(arg):
            on_command(verb)
            return await method(arg)
        return recorded

    def connection_made(self, transport):
        self._on_connect()
        super().connection_made(transport)


class _Controller(Controller):
    def __init__(self, handler, on_connect, on_command, **kwargs):
        super().__init__(handler, **kwargs)
        self._on_connect = on_connect
        self._on_command = on_command

    def factory(self):
        return _CountingSMTP(self.handler, on_connect=self._on_connect,
                             on_command=self._on_command, **self.SMTP_kwargs)

    def _trigger_server(self):
        # Bound to port 0: learn the port the system chose before the library's own
        # start-up probe connects to it.
        self.port = self.server.sockets[0].getsockname()[1]
        super()._trigger_server()


def server_tls_context(certificate: str) -> ssl.SSLContext:
    """A server's TLS context showing one of the test certificates ("good",
    "wrong_name", "expired")."""
    pair = getattr(tls_certificates.shared(), certificate)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(pair.cert, pair.key)
    return context


class SmtpServer:
    """A real SMTP server on loopback, used as a context manager.

    With `user` and `password` it offers AUTH (the `mechanisms` listed) and accepts only
    that pair; mail without AUTH is accepted either way. `tls` chooses the transport:
    None, plain text throughout (AUTH offered in clear); "starttls", STARTTLS offered
    and AUTH only after it; "implicit", TLS from the first byte. The server shows the
    test `certificate` named; `ca` is the file of the authority that signed it.
    `commands` lists the recorded commands (RECORDED_COMMANDS) of every connection.
    """

    def __init__(self, *, user: Optional[str] = None, password: Optional[str] = None,
                 refused_recipients: Sequence[str] = (), host: str = "127.0.0.1",
                 tls: Optional[str] = None, certificate: str = "good",
                 mechanisms: Sequence[str] = ("LOGIN", "PLAIN")):
        assert tls in (None, "starttls", "implicit"), tls
        self.host = host
        self.tls = tls
        self.mailbox = _Mailbox(refused_recipients)
        self.connections = 0
        self.commands: List[str] = []
        self._lock = threading.Lock()
        options = {}
        if user is not None:
            expected = (user.encode(), (password or "").encode())

            def authenticator(server, session, envelope, mechanism, auth_data):
                ok = (auth_data.login, auth_data.password) == expected
                return AuthResult(success=ok, handled=False, auth_data=auth_data)

            excluded = [m for m in ("LOGIN", "PLAIN") if m not in mechanisms]
            options.update(authenticator=authenticator, auth_require_tls=tls == "starttls",
                           auth_exclude_mechanism=excluded)
        if tls == "starttls":
            options.update(tls_context=server_tls_context(certificate))
        elif tls == "implicit":
            options.update(ssl_context=server_tls_context(certificate))
        self._controller = _Controller(self.mailbox, self._count_connection, self._note_command,
                                       hostname=host, port=0, ready_timeout=10,
                                       decode_data=False, **options)

    def _count_connection(self):
        with self._lock:
            self.connections += 1

    def _note_command(self, verb: str):
        with self._lock:
            self.commands.append(verb)

    @property
    def ca(self) -> str:
        return tls_certificates.shared().ca

    def __enter__(self):
        self._controller.start()
        self.port = self._controller.port
        with self._lock:
            self.connections = 0   # forget the start-up probe
        return self

    def __exit__(self, *exc):
        self._controller.stop()

    @property
    def address(self) -> str:
        """The server field of the mail string for this server; smtps:// for TLS from
        the first byte, as the port is not 465."""
        scheme = "smtps://" if self.tls == "implicit" else ""
        host = f"[{self.host}]" if ":" in self.host else self.host
        return f"{scheme}{host}:{self.port}"

    @property
    def messages(self) -> List[ReceivedMail]:
        return self.mailbox.messages


# ---------------------------------------------------------------- scripted peer

def scripted_peer_path() -> str:
    path = (os.environ.get("DORVANE_SCRIPTED_PEER")
            or str(REPO_ROOT / "build" / "tests" / "dorvane_scripted_peer"))
    if not os.access(path, os.X_OK):
        raise RuntimeError(f"scripted peer not found or not executable: {path} "
                           "(set DORVANE_SCRIPTED_PEER)")
    return path


def scripted_peer_command() -> List[str]:
    """The peer program; a Windows one runs through the same wrapper (Wine) as the
    program under test, never through an instrumenting one."""
    path = scripted_peer_path()
    return (wrapper_command() if path.endswith(".exe") else []) + [path]


def hostile_servers() -> List[str]:
    """The names of the scripted peer's catalogue of misbehaving servers."""
    command = scripted_peer_command() + ["--list"]

    def list_them():
        return subprocess.run(command, capture_output=True, timeout=60 * time_scale())

    listing = list_them()
    if wine_did_not_start(command, listing.returncode, listing.stdout, listing.stderr):
        say_running_once_more("the scripted peer's --list")
        listing = list_them()
    listing.check_returncode()
    return [line.split(b"\t", 1)[0].decode() for line in listing.stdout.splitlines()]


class ScriptedPeer:
    """One entry of the scripted peer's catalogue (see hostile_servers()), served on
    127.0.0.1 by the dorvane_scripted_peer program, used as a context manager. `offers`
    replaces the entry's EHLO extensions (b"SIZE 100", b"PIPELINING", ...).

    `connections` counts the accepted connections as they come. After the block,
    `transcript` holds every line the peer read (without CR LF; the messages excepted),
    `messages` the bytes of each message after DATA's reply up to the final "." (as they
    came), `data_content` all of them together, and `errors` what went wrong with the
    peer itself.
    """

    START_SECONDS = 60
    STOP_SECONDS = 30

    def __init__(self, name: str, offers: Sequence[Union[str, bytes]] = ()):
        self.name = name
        self.offers = [os.fsdecode(offer) for offer in offers]
        self.connections = 0
        self.transcript: List[bytes] = []
        self.messages: List[bytes] = []
        self.errors: List[str] = []

    @property
    def data_content(self) -> bytes:
        return b"".join(self.messages)

    def __enter__(self):
        options = [word for offer in self.offers for word in ("--offer", offer)]
        command = scripted_peer_command() + [self.name] + options
        first, err = self._start(command)
        if wine_did_not_start(command, self._process.returncode, first, err):
            say_running_once_more(f"scripted peer {self.name!r}")
            first, err = self._start(command)
        if not first.startswith(b"port "):
            raise RuntimeError(f"scripted peer {self.name!r} did not start: {first!r} {err!r}")
        self.port = int(first.split()[1])
        self._stderr = b""
        self._readers = [threading.Thread(target=self._read_report, daemon=True),
                         threading.Thread(target=self._read_stderr, daemon=True)]
        for reader in self._readers:
            reader.start()
        return self

    def _start(self, command: List[str]):
        """Starts the peer; its first line (the port it serves) and, when that line did
        not come within the bound, the peer's standard error."""
        self._process = subprocess.Popen(command, stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        ready, _, _ = select.select([self._process.stdout], [], [],
                                    self.START_SECONDS * time_scale())
        first = self._process.stdout.readline() if ready else b""
        if first.startswith(b"port "):
            return first, b""
        self._process.kill()
        _, err = self._process.communicate()
        return first, err

    def __exit__(self, *exc):
        # The end of its input stops the peer, which then reports what it received.
        self._process.stdin.close()
        try:
            self._process.wait(timeout=self.STOP_SECONDS)
        except subprocess.TimeoutExpired:
            self._process.kill()
            self._process.wait()
            self.errors.append(f"the peer did not stop within {self.STOP_SECONDS} s")
        for reader in self._readers:
            reader.join(10)
        self._process.stdout.close()
        self._process.stderr.close()
        if self._process.returncode != 0 or self._stderr:
            self.errors.append(f"exit code {self._process.returncode}: {self._stderr!r}")

    def _read_stderr(self):
        self._stderr = self._process.stderr.read()

    def _read_report(self):
        # A Windows peer's console ends its lines with CR LF; no reported line ends in CR.
        for line in iter(self._process.stdout.readline, b""):
            word, _, rest = line.rstrip(b"\r\n").partition(b" ")
            if word in (b"connected", b"sessions"):
                self.connections = int(rest)
            elif word == b"line":
                self.transcript.append(rest)
            elif word == b"message":
                self.messages.append(bytes.fromhex(rest.decode()))
            else:
                self.errors.append(f"the peer's report is unreadable: {line[:200]!r}")
                return

    @property
    def address(self) -> str:
        return f"127.0.0.1:{self.port}"
