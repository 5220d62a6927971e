"""The running program as a process: its output going away does not undo a delivered mail,
and its memory, which holds the password, is kept out of core files and no longer holds the
credentials in the forms that went to the server once the login is done."""

import base64
import os
import re
import socket
import subprocess
import threading
import time
import unittest

import smtp_fixtures as fx

SENDER = "alice@example.org"
RECIPIENT = "bob@example.org"


def start_dorvane(args, **popen):
    """Starts the program as a shell would (SIGPIPE at its default action)."""
    env = fx.program_environment(DORVANE_TIMEOUT=fx.DEFAULT_NETWORK_SECONDS)
    return subprocess.Popen(fx.wrapper_command() + [fx.program_path()] + list(args),
                            stdin=subprocess.DEVNULL, env=env, restore_signals=True, **popen)


class ClosedOutput(unittest.TestCase):
    def test_delivered_mail_exits_0_when_nobody_reads_the_status(self):
        with fx.SmtpServer() as server:
            args = [fx.mail_string(server.address, SENDER, RECIPIENT, "s", "b", "", "",
                                   "Not sent", "Sent")]
            proc = start_dorvane(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            proc.stdout.close()  # the reader is gone before the status line is written
            code = proc.wait(timeout=60 * fx.time_scale())
            self.assertEqual(code, 0)
            self.assertEqual(len(server.messages), 1)


@unittest.skipIf(fx.runs_windows_program(),
                 "Windows has no core file limit; the program turns its crash dialog off instead")
class CoreFiles(unittest.TestCase):
    def test_running_send_has_no_core_file_size(self):
        with fx.ScriptedPeer("silent") as peer:
            args = [fx.mail_string(peer.address, SENDER, RECIPIENT, "s", "b", "me", "s3cret",
                                   "Not sent", "Sent")]
            proc = start_dorvane(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                deadline = time.monotonic() + 30 * fx.time_scale()
                while peer.connections == 0 and time.monotonic() < deadline:
                    time.sleep(0.02)
                self.assertEqual(peer.connections, 1)
                with open(f"/proc/{proc.pid}/limits") as handle:
                    core = [line.split() for line in handle if line.startswith("Max core")]
                self.assertEqual(core[0][4:6], ["0", "0"])  # soft and hard limit
            finally:
                proc.kill()
                proc.wait()


LOGIN = "memory-scan-login@example.org"
# Long enough that a freed block keeps most of it past the allocator's own bookkeeping.
PASSWORD = "Kx7-wiped-after-use-9Qz-Lp2-Vm8-Tt4-Rr6-Hh1"


def sent_forms(mechanism: str):
    """The credentials as the login step writes them on the wire."""
    if mechanism == "login":
        return [base64.b64encode(PASSWORD.encode())]
    if mechanism == "plain":
        return [base64.b64encode(b"\0" + LOGIN.encode() + b"\0" + PASSWORD.encode())]
    return [base64.b64encode(f"user={LOGIN}\1auth=Bearer {PASSWORD}\1\1".encode())]


# Larger writable mappings are a sanitizer's reserved shadow, not the program's data.
LARGEST_MAPPING = 256 << 20


def writable_memory(pid: int):
    """The bytes of every writable mapping of the process, with the mapping's name."""
    with open(f"/proc/{pid}/maps") as maps, open(f"/proc/{pid}/mem", "rb", 0) as mem:
        for line in maps:
            fields = line.split()
            start, end = (int(x, 16) for x in fields[0].split("-"))
            if "w" not in fields[1] or end - start > LARGEST_MAPPING:
                continue
            try:
                mem.seek(start)
                yield (fields[5] if len(fields) > 5 else ""), mem.read(end - start)
            except OSError:
                continue


class LoginPeer:
    """A loopback server for one connection: greets, takes EHLO, accepts any login, answers
    MAIL and RCPT, and sets `reached` at DATA, which it never answers."""

    def __init__(self):
        self.reached = threading.Event()
        self._stop = threading.Event()
        self._listener = socket.create_server(("127.0.0.1", 0))
        self.address = f"127.0.0.1:{self._listener.getsockname()[1]}"
        self._thread = threading.Thread(target=self._serve, daemon=True)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._listener.close()
        self._thread.join(10)

    def _serve(self):
        conn, _ = self._listener.accept()
        with conn, conn.makefile("rb") as lines:
            conn.sendall(b"220 peer.test ESMTP\r\n")
            for line in lines:
                line = line.rstrip(b"\r\n")
                verb = line.split(b" ", 1)[0].upper()
                if verb == b"EHLO":
                    conn.sendall(b"250-peer.test\r\n250 AUTH LOGIN PLAIN XOAUTH2\r\n")
                elif line.upper() == b"AUTH LOGIN":
                    conn.sendall(b"334 VXNlcm5hbWU6\r\n")
                    lines.readline()
                    conn.sendall(b"334 UGFzc3dvcmQ6\r\n")
                    lines.readline()
                    conn.sendall(b"235 2.7.0 Authentication successful\r\n")
                elif verb == b"AUTH":
                    conn.sendall(b"235 2.7.0 Authentication successful\r\n")
                elif verb == b"DATA":
                    self.reached.set()
                    self._stop.wait()
                    return
                else:
                    conn.sendall(b"250 OK\r\n")


class CredentialsInMemory(unittest.TestCase):
    """While the program waits for the reply to DATA, after a login with each mechanism,
    its memory is searched for the password and its encoded forms."""

    def scan(self, mechanism: str):
        with LoginPeer() as peer:
            args = [fx.mail_string(peer.address, SENDER, RECIPIENT, "s", "b", LOGIN, "",
                                   "Not sent", "Sent")]
            env = fx.program_environment(DORVANE_TIMEOUT=fx.DEFAULT_NETWORK_SECONDS,
                                         DORVANE_TLS="off", DORVANE_AUTH=mechanism,
                                         DORVANE_PASSWORD=PASSWORD)
            proc = subprocess.Popen([fx.program_path()] + args, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                    env=env)
            try:
                self.assertTrue(peer.reached.wait(30 * fx.time_scale()), "DATA never came")
                try:
                    regions = list(writable_memory(proc.pid))
                except PermissionError:
                    regions = []
                if not regions:
                    self.skipTest("the process's memory cannot be read here")
                return regions
            finally:
                proc.kill()
                proc.wait()

    def test_no_encoded_credentials_and_no_password_copy_after_the_login(self):
        if fx.is_wrapped() or fx.runs_windows_program():
            self.skipTest("needs the program's own process")
        for mechanism in ("login", "plain", "xoauth2"):
            with self.subTest(mechanism=mechanism):
                regions = self.scan(mechanism)
                # The tails: a reused buffer may have had its start overwritten since. The
                # heap and anonymous mappings hold every buffer of ours; the stack is left
                # out here, since the dynamic linker's first-call binding in a library saves
                # the vector registers there, and one may hold the last bytes just copied.
                for form in sent_forms(mechanism):
                    tail = form.rstrip(b"=")[-20:]
                    found = [name for name, data in regions
                             if name in ("", "[heap]") and tail in data]
                    self.assertEqual(found, [], f"{form!r} still in memory")
                # The one copy left is the environment the process was started with. A
                # sanitizer's runtime keeps a copy of the environment of its own.
                if os.environ.get("DORVANE_SANITIZED", "") == "1":
                    continue
                tail = PASSWORD.encode()[-20:]
                places = [name for name, data in regions
                          for _ in re.finditer(re.escape(tail), data)]
                self.assertEqual(places, ["[stack]"])


if __name__ == "__main__":
    unittest.main()
