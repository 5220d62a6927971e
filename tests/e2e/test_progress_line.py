"""The upload's progress line: drawn on standard error only when that is a terminal (a
pseudo-terminal here) and the attachments are large, or when DORVANE_PROGRESS forces it;
wiped when the upload ends, so that nothing of it stays beside the box line."""

import fcntl
import os
import pty
import re
import socket
import struct
import subprocess
import tempfile
import termios
import threading
import time
import unittest

import smtp_fixtures as fx

LARGE = 3 << 20      # over the line's threshold of about 1 MB
SMALL = 100 << 10
HUGE = 16 << 20
LINE = re.compile(r"\r(\S+) +(\d+)%  ([\d.]+ [kMG]?B) of ([\d.]+ [kMG]?B)")


WAITING = "waiting for the server to accept the message"


def set_columns(fd, columns):
    """Gives the pseudo-terminal a window of 24 rows and `columns` columns."""
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))


def run_with_terminal(args, env, columns=None, resize=None) -> tuple:
    """Runs the program with standard error on a pseudo-terminal: its exit code, its
    standard output, and every byte it wrote to the terminal. With `columns` the terminal
    starts that wide; with `resize` it gets that many columns once the first line is drawn,
    and the third value holds where in the bytes that happened."""
    if fx.runs_windows_program():
        raise unittest.SkipTest("a pseudo-terminal is no Windows console, and Wine makes none")
    master, slave = pty.openpty()
    if columns:
        set_columns(slave, columns)
    resized_at = None
    full_env = fx.program_environment(DORVANE_TIMEOUT=fx.DEFAULT_NETWORK_SECONDS)
    full_env.update(env)
    proc = subprocess.Popen([fx.program_path()] + args, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=slave, env=full_env)
    os.close(slave)
    screen = b""
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:          # the terminal's last writer is gone
            break
        if not chunk:
            break
        screen += chunk
        if resize and resized_at is None and b"%" in screen:
            set_columns(master, resize)
            resized_at = len(screen)
    os.close(master)
    stdout, _ = proc.communicate(timeout=60)
    shown = screen.decode("utf-8", "replace")
    if resize:
        return proc.returncode, stdout.decode(), shown, resized_at
    return proc.returncode, stdout.decode(), shown


class SlowServer:
    """A willing SMTP server on loopback that reads the message at about `rate` bytes a
    second through a small receive buffer, so that an upload lasts a while, and waits
    `delay` seconds before it accepts the message. `ended` counts the messages whose
    final "." came; `commands` holds the verb of every command."""

    def __init__(self, rate, delay):
        self.rate, self.delay = rate, delay
        self.ended = 0
        self.commands = []
        self._listener = socket.socket()
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 32 << 10)
        self._listener.bind(("127.0.0.1", 0))
        self._listener.listen(1)
        self.address = "127.0.0.1:%d" % self._listener.getsockname()[1]
        self._thread = threading.Thread(target=self._serve, daemon=True)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._listener.close()
        self._thread.join(30)

    def _serve(self):
        connection, _ = self._listener.accept()
        with connection:
            pending = b""

            def line():
                nonlocal pending
                while b"\r\n" not in pending:
                    chunk = connection.recv(4096)
                    if not chunk:
                        return None
                    pending += chunk
                text, pending = pending.split(b"\r\n", 1)
                return text

            connection.sendall(b"220 slow.test ESMTP\r\n")
            while (command := line()) is not None:
                verb = command[:4].upper()
                self.commands.append(verb.decode(errors="replace"))
                if verb == b"QUIT":
                    connection.sendall(b"221 bye\r\n")
                    return
                if verb != b"DATA":
                    connection.sendall(b"250 ok\r\n")
                    continue
                connection.sendall(b"354 go on\r\n")
                while not pending.endswith(b"\r\n.\r\n"):
                    chunk = connection.recv(16 << 10)
                    if not chunk:
                        return
                    pending = (pending + chunk)[-5:]  # enough to see the final "."
                    time.sleep(len(chunk) / self.rate)
                pending = b""
                self.ended += 1
                time.sleep(self.delay)
                connection.sendall(b"250 accepted\r\n")


class ProgressLine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.large = os.path.join(cls.folder.name, "large.bin")
        cls.small = os.path.join(cls.folder.name, "small.bin")
        cls.huge = os.path.join(cls.folder.name, "huge.bin")
        for path, size in ((cls.large, LARGE), (cls.small, SMALL), (cls.huge, HUGE)):
            with open(path, "wb") as handle:
                handle.write(os.urandom(size))

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_drawn_on_a_terminal_for_a_large_upload_and_wiped_at_its_end(self):
        with fx.SmtpServer() as server:
            args = [fx.mail_string(server.address, "a@example.org", "b@example.org", "s", "b",
                                   "", "", "Not sent", "Sent", self.large)]
            code, stdout, screen = run_with_terminal(args, {})
            self.assertEqual((code, stdout), (0, "Mail status: Sent\n"), screen)
            self.assertEqual(len(server.messages), 1)
        drawn = LINE.findall(screen)
        self.assertTrue(drawn, repr(screen))
        self.assertEqual({(name, total) for name, _, _, total in drawn}, {("large.bin", "3.1 MB")})
        self.assertEqual([int(percent) for _, percent, _, _ in drawn],
                         sorted(int(percent) for _, percent, _, _ in drawn))
        # The last thing on the terminal wipes the longest line drawn.
        widest = max(len(part) for part in screen.split("\r"))
        self.assertTrue(screen.endswith("\r" + " " * widest + "\r"), repr(screen[-200:]))

    def test_fits_the_terminal_follows_its_width_and_waits_for_the_server(self):
        # 16 MB at 16 MB/s: more than a second of upload, many redraws, then a server that
        # takes half a second to accept.
        with SlowServer(rate=16 << 20, delay=0.5) as server:
            args = [fx.mail_string(server.address, "a@example.org", "b@example.org", "s", "b",
                                   "", "", "Not sent", "Sent", self.huge)]
            code, stdout, screen, resized_at = run_with_terminal(args, {}, columns=60,
                                                                 resize=30)
        self.assertEqual((code, stdout), (0, "Mail status: Sent\n"), repr(screen[-300:]))
        self.assertNotIn("\n", screen)
        before, after = screen[:resized_at].split("\r"), screen[resized_at:].split("\r")
        # Never a line as wide as the terminal: the cursor stays on the line.
        self.assertLessEqual(max(len(part) for part in before), 59, repr(before))
        # One line may have been measured before the resize; every later one fits it.
        self.assertGreater(len(after), 3, repr(after))
        self.assertLessEqual(max(len(part) for part in after[2:]), 29, repr(after))
        self.assertRegex(before[1], r"^huge\.bin +\d+%  [\d.]+ [kMG]?B of 16\.8 MB")
        self.assertTrue(any(part.rstrip() == "waiting for the server to..." for part in after),
                        repr(after[-5:]))
        # Wiped at the end, and only there.
        self.assertTrue(screen.endswith("\r" + " " * 29 + "\r"), repr(screen[-100:]))

    def test_says_it_waits_for_the_server_on_a_wide_terminal(self):
        with SlowServer(rate=64 << 20, delay=0.5) as server:
            args = [fx.mail_string(server.address, "a@example.org", "b@example.org", "s", "b",
                                   "", "", "Not sent", "Sent", self.large)]
            code, _, screen = run_with_terminal(args, {}, columns=100)
        self.assertEqual(code, 0, repr(screen[-300:]))
        self.assertIn("\r" + WAITING, screen)
        self.assertNotIn("%", screen[screen.index(WAITING):])

    def test_when_it_is_drawn(self):
        cases = [  # terminal, file, DORVANE_PROGRESS, drawn
            (True, "small", None, False),
            (True, "large", "0", False),
            (False, "large", None, False),
            (False, "large", "1", True),
        ]
        for terminal, size, forced, drawn in cases:
            with self.subTest(terminal=terminal, size=size, forced=forced), \
                    fx.SmtpServer() as server:
                path = self.large if size == "large" else self.small
                args = [fx.mail_string(server.address, "a@example.org", "b@example.org", "s",
                                       "b", "", "", "Not sent", "Sent", path)]
                env = {"DORVANE_PROGRESS": forced}
                if terminal:
                    code, _, shown = run_with_terminal(args, {k: v for k, v in env.items() if v})
                else:
                    run = fx.run_dorvane(args, trace=False, env=env)
                    code, shown = run.code, run.stderr
                self.assertEqual(code, 0, shown)
                self.assertEqual(bool(LINE.search(shown)), drawn, repr(shown[:300]))
                if not drawn:
                    self.assertEqual(shown, "")


if __name__ == "__main__":
    unittest.main()
