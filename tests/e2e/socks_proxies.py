"""SOCKS 5 proxies on loopback for the end-to-end tests.

- DanteProxy: the real SOCKS server of Debian's dante-server (danted), started with a
  configuration made here: no login, CONNECT allowed to loopback only, and refused by
  its rules to BLOCKED_ADDRESS. Its log names each connection it relayed.
- ScriptedSocksProxy: a proxy of our own for what a real one is not easily made to do:
  a chosen failure code, a login it checks, an answer that is no SOCKS, silence. It
  relays to the server asked for when it lets a connection through, and notes what each
  client asked for.
"""

import os
import socket
import socketserver
import struct
import subprocess
import tempfile
import threading
import time
from dataclasses import dataclass
from pathlib import Path
from typing import List, Optional, Tuple

DANTED = "/usr/sbin/danted"
# Loopback, but where the proxy's rules let nothing through.
BLOCKED_ADDRESS = "127.0.0.99"

DANTE_CONFIG = """\
logoutput: {log}
internal: 127.0.0.1 port = {port}
external: 127.0.0.1
clientmethod: none
socksmethod: none
{users}
client pass {{ from: 127.0.0.0/8 to: 0/0 }}
socks block {{ from: 0/0 to: {blocked}/32 log: error }}
socks pass {{ from: 127.0.0.0/8 to: 127.0.0.0/8 log: connect
  command: connect }}
socks pass {{ from: 127.0.0.0/8 to: localhost log: connect
  command: connect }}
"""


def dante_missing_reason() -> Optional[str]:
    """Why danted cannot run here, or None when it can."""
    if not os.access(DANTED, os.X_OK):
        return f"{DANTED} is not installed (dante-server; scripts/packages.sh lists it)"
    return None


def _free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class DanteProxy:
    """danted on a free loopback port, used as a context manager; `address` is
    "127.0.0.1:port"."""

    START_SECONDS = 15

    def __enter__(self):
        self._folder = tempfile.TemporaryDirectory(prefix="dorvane-dante-")
        folder = Path(self._folder.name)
        self.port = _free_port()
        self._log = folder / "danted.log"
        # As root it drops to nobody for what it need not do as root; otherwise it runs
        # as whoever starts it.
        users = "user.privileged: root\nuser.unprivileged: nobody" if os.geteuid() == 0 else ""
        config = folder / "danted.conf"
        config.write_text(DANTE_CONFIG.format(log=self._log, port=self.port, users=users,
                                              blocked=BLOCKED_ADDRESS))
        self._process = subprocess.Popen(
            [DANTED, "-f", str(config), "-p", str(folder / "danted.pid"), "-N", "1"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        try:
            self._wait_until_listening()
        except BaseException:
            self.__exit__()
            raise
        return self

    def __exit__(self, *exc):
        if self._process.poll() is None:
            self._process.terminate()
            try:
                self._process.wait(10)
            except subprocess.TimeoutExpired:
                self._process.kill()
                self._process.wait()
        self._process.stdout.close()
        self._folder.cleanup()

    def _wait_until_listening(self):
        deadline = time.monotonic() + self.START_SECONDS
        while time.monotonic() < deadline:
            if self._process.poll() is not None:
                raise RuntimeError(f"danted ended at start:\n"
                                   f"{self._process.stdout.read().decode(errors='replace')}"
                                   f"\n{self.log()}")
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError(f"danted does not listen on {self.port}:\n{self.log()}")

    @property
    def address(self) -> str:
        return f"127.0.0.1:{self.port}"

    def log(self) -> str:
        try:
            return self._log.read_text(errors="replace")
        except OSError:
            return "(no log)"


# ------------------------------------------------------------ scripted proxy

@dataclass
class Request:
    """What one client asked of the scripted proxy."""
    methods: bytes = b""                       # the login methods it offered
    login: Optional[Tuple[bytes, bytes]] = None  # user name and password, when it sent them
    address_type: Optional[int] = None         # of its CONNECT: 1 IPv4, 3 a name, 4 IPv6
    host: Optional[str] = None
    port: Optional[int] = None


@dataclass
class Script:
    """How the scripted proxy answers.
    - reply: the code of its CONNECT reply; 0 relays to the server asked for;
    - login: the user name and password it asks for (method 2), None for no login;
    - greeting_answer: raw bytes it answers the client's first message with before it
      closes the connection, instead of choosing a method (b"": it stays silent)."""
    reply: int = 0
    login: Optional[Tuple[bytes, bytes]] = None
    greeting_answer: Optional[bytes] = None


def _read(conn: socket.socket, size: int) -> bytes:
    data = b""
    while len(data) < size:
        chunk = conn.recv(size - len(data))
        if not chunk:
            raise ConnectionError("the client left")
        data += chunk
    return data


def _relay(source: socket.socket, target: socket.socket) -> None:
    try:
        while True:
            chunk = source.recv(65536)
            if not chunk:
                break
            target.sendall(chunk)
    except OSError:
        pass
    finally:
        for end in (target, source):
            try:
                end.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


class _Handler(socketserver.BaseRequestHandler):
    def handle(self):
        proxy: "ScriptedSocksProxy" = self.server.proxy
        script = proxy.script
        request = Request()
        with proxy.lock:
            proxy.requests.append(request)
        conn = self.request
        conn.settimeout(30)
        try:
            version, count = _read(conn, 2)
            request.methods = _read(conn, count)
            if script.greeting_answer == b"":
                conn.recv(1)  # silent until the client leaves
                return
            if script.greeting_answer is not None:
                conn.sendall(script.greeting_answer)
                return
            if not self._log_in(conn, script, request):
                return
            version, command, _, address_type = _read(conn, 4)
            request.address_type = address_type
            if address_type == 1:
                request.host = socket.inet_ntop(socket.AF_INET, _read(conn, 4))
            elif address_type == 4:
                request.host = socket.inet_ntop(socket.AF_INET6, _read(conn, 16))
            else:
                request.host = _read(conn, _read(conn, 1)[0]).decode()
            request.port = struct.unpack(">H", _read(conn, 2))[0]
            if script.reply != 0:
                conn.sendall(bytes([5, script.reply, 0, 1, 0, 0, 0, 0, 0, 0]))
                return
            self._tunnel(conn, request)
        except (ConnectionError, OSError, ValueError):
            pass

    @staticmethod
    def _log_in(conn, script, request) -> bool:
        if script.login is None:
            conn.sendall(b"\x05\x00")
            return True
        if 2 not in request.methods:
            conn.sendall(b"\x05\xff")
            return False
        conn.sendall(b"\x05\x02")
        _, user_size = _read(conn, 2)
        user = _read(conn, user_size)
        password = _read(conn, _read(conn, 1)[0])
        request.login = (user, password)
        accepted = request.login == script.login
        conn.sendall(b"\x01\x00" if accepted else b"\x01\x01")
        return accepted

    @staticmethod
    def _tunnel(conn, request):
        try:
            upstream = socket.create_connection((request.host, request.port), timeout=10)
        except OSError:
            conn.sendall(bytes([5, 5, 0, 1, 0, 0, 0, 0, 0, 0]))
            return
        with upstream:
            # The reply and the server's first bytes go out in one piece: the client must
            # take the reply alone and leave the rest to the dialogue.
            upstream.settimeout(0.5)
            try:
                first = upstream.recv(65536)
            except socket.timeout:
                first = b""
            upstream.settimeout(None)
            bound = upstream.getsockname()
            conn.sendall(bytes([5, 0, 0, 1]) + socket.inet_aton(bound[0]) +
                         struct.pack(">H", bound[1]) + first)
            conn.settimeout(None)
            back = threading.Thread(target=_relay, args=(upstream, conn), daemon=True)
            back.start()
            _relay(conn, upstream)
            back.join(10)


class _Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


class ScriptedSocksProxy:
    """The scripted proxy on a free loopback port, used as a context manager."""

    def __init__(self, script: Script = Script()):
        self.script = script
        self.requests: List[Request] = []
        self.lock = threading.Lock()

    def __enter__(self):
        self._server = _Server(("127.0.0.1", 0), _Handler)
        self._server.proxy = self
        self.port = self._server.server_address[1]
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._server.shutdown()
        self._server.server_close()
        self._thread.join(10)

    @property
    def address(self) -> str:
        return f"127.0.0.1:{self.port}"
