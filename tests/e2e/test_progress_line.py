"""The upload's progress line: drawn on standard error only when that is a terminal (a
pseudo-terminal here) and the attachments are large, or when DORVANE_PROGRESS forces it;
wiped when the upload ends, so that nothing of it stays beside the box line. In the same
place, a reply long in coming: what is awaited and for how long. Measured in the
terminal's columns, and with the terminal's title left alone."""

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
import unicodedata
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


def terminal_columns(text: str) -> int:
    """The columns a terminal gives the text: none for a combining mark or a format
    character, two for a wide character or an emoji."""
    def width(char):
        if unicodedata.category(char) in ("Mn", "Me", "Cf"):
            return 0
        return 2 if unicodedata.east_asian_width(char) in ("W", "F") else 1
    return sum(width(char) for char in text)


def drawn_lines(screen: str) -> list:
    """Each line drawn in place (after a CR), without the blanks that cover an older one;
    the wipes left out."""
    return [part.rstrip(" ") for part in screen.split("\r")[1:] if part.strip(" ")]


def run_with_terminal(args, env, columns=None, resize=None, stdout_too=False) -> tuple:
    """Runs the program with standard error on a pseudo-terminal: its exit code, its
    standard output, and every byte it wrote to the terminal. With `columns` the terminal
    starts that wide; with `resize` it gets that many columns once the first line is drawn,
    and the third value holds where in the bytes that happened. With `stdout_too` standard
    output is the terminal as well (and the second value empty)."""
    if fx.runs_windows_program():
        raise unittest.SkipTest("a pseudo-terminal is no Windows console, and Wine makes none")
    master, slave = pty.openpty()
    if columns:
        set_columns(slave, columns)
    resized_at = None
    full_env = fx.program_environment(DORVANE_TIMEOUT=fx.DEFAULT_NETWORK_SECONDS)
    full_env.update(env)
    proc = subprocess.Popen([fx.program_path()] + args, stdin=subprocess.DEVNULL,
                            stdout=slave if stdout_too else subprocess.PIPE, stderr=slave,
                            env=full_env)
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
    stdout = stdout or b""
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


    def test_measures_what_the_terminal_shows(self):
        # A combining accent takes no column and an emoji two. Each name takes 10 columns;
        # the first terminal has room for the name, the percent and the widest bytes part
        # ("  100%  999.9 kB of 102.4 kB"), the second too little for the narrowest bytes
        # part ("    0%  0 B of 102.4 kB"), which must go. Counted wrong, the first line
        # drops what fits, the second overflows.
        cases = [("re\u0301sume\u0301.bin", 28, True),
                 ("\U0001F680\u2705\U0001F680.bin", 22, False)]
        for name, beside_name, with_bytes in cases:
            with self.subTest(name=name), fx.SmtpServer() as server:
                path = os.path.join(self.folder.name, name)
                with open(path, "wb") as handle:
                    handle.write(os.urandom(SMALL))
                args = [fx.mail_string(server.address, "a@example.org", "b@example.org", "s",
                                       "b", "", "", "Not sent", "Sent", path)]
                room = terminal_columns(name) + beside_name
                code, _, screen = run_with_terminal(args, {"DORVANE_PROGRESS": "1"},
                                                    columns=room + 1)
                self.assertEqual(code, 0, repr(screen))
                lines = drawn_lines(screen)
                self.assertTrue(lines, repr(screen))
                for line in lines:
                    self.assertLessEqual(terminal_columns(line), room, repr(line))
                pattern = re.escape(name) + r" +\d+%" + (r"  [\d.]+ k?B of 102\.4 kB"
                                                         if with_bytes else "")
                self.assertRegex(lines[0], "^" + pattern + "$")

    def test_leaves_the_terminals_title_alone(self):
        with fx.SmtpServer() as server:
            args = [fx.mail_string(server.address, "a@example.org", "b@example.org", "s", "b",
                                   "", "", "Not sent", "Sent")]
            code, _, screen = run_with_terminal(args, {}, stdout_too=True)
        self.assertEqual(code, 0, repr(screen))
        self.assertEqual(screen.replace("\r\n", "\n"), "Mail status: Sent\n")


WAIT_SECONDS = "6"  # one line at 5 s, before the limit ends the wait


class WaitLine(unittest.TestCase):
    """A reply long in coming: after 5 s one line names the step and the time, redrawn
    once a second and wiped when the wait ends; only a person at a terminal sees it."""

    def waits(self, lines: list) -> list:
        """The drawn lines that tell of a wait, as (what, seconds, limit, hint)."""
        found = []
        for line in lines:
            match = re.fullmatch(r"(?:mail \d+: )?waiting for (.+?): (\d+) s of (\d+) s(?:; (.*))?",
                                 line)
            if match:
                found.append((match[1], int(match[2]), int(match[3]), match[4]))
        return found

    def test_a_slow_greeting_hints_at_smtps_and_a_slow_step_names_itself(self):
        # The greeting comes after 6.5 s; then DATA gets no reply until the limit.
        with fx.ScriptedPeer("slow(greeting)") as peer:
            args = [fx.mail_string(peer.address, "a@example.org", "b@example.org", "s", "b",
                                   "", "", "Not sent", "Sent")]
            code, stdout, screen = run_with_terminal(args, {"DORVANE_TIMEOUT": "9"},
                                                     columns=200)
        self.assertEqual((code, stdout), (fx.EX_TEMPFAIL, ""), repr(screen))
        waits = self.waits(drawn_lines(screen))
        hint = f"a port that speaks TLS from the first byte needs smtps://{peer.address}"
        greeting = [wait for wait in waits if wait[0] == "the server's greeting"]
        data = [wait for wait in waits if wait[0] == "the server's reply to DATA"]
        self.assertEqual(len(greeting) + len(data), len(waits), waits)
        self.assertEqual(greeting[0], ("the server's greeting", 5, 9, hint), waits)
        self.assertEqual(data[0], ("the server's reply to DATA", 5, 9, None), waits)
        for steps in (greeting, data):  # redrawn at most once a second
            seconds = [wait[1] for wait in steps]
            self.assertEqual(seconds, sorted(set(seconds)), waits)
            self.assertTrue(all(wait[3] == steps[0][3] for wait in steps), waits)
        # Each wait is wiped when it ends; the reason line blames no TLS port.
        tail = screen[screen.rindex("waiting for"):]
        self.assertRegex(tail, r"\r +\rMail status: Not sent\r?\ndorvane: [^\r\n]*\r?\n$",
                         repr(tail))
        self.assertIn("DATA", tail)
        self.assertNotIn("smtps", tail)

    def test_only_a_person_at_a_terminal_is_told(self):
        cases = [  # on a terminal, DORVANE_PROGRESS
            (False, None),
            (False, "1"),
            (True, "0"),
        ]
        for terminal, progress in cases:
            with self.subTest(terminal=terminal, progress=progress), \
                    fx.ScriptedPeer("slow(at_data)") as peer:
                args = [fx.mail_string(peer.address, "a@example.org", "b@example.org", "s",
                                       "b", "", "", "Not sent", "Sent")]
                env = {"DORVANE_TIMEOUT": WAIT_SECONDS, "DORVANE_PROGRESS": progress}
                if terminal:
                    code, _, shown = run_with_terminal(args, env)
                else:
                    run = fx.run_dorvane(args, trace=False, env=env)
                    code, shown = run.code, run.stderr
                self.assertEqual(code, fx.EX_TEMPFAIL, shown)
                self.assertNotIn("waiting for", shown)
                self.assertNotIn("\r", shown.replace("\r\n", "\n"))  # a terminal's line ends

    def test_a_batch_tells_of_the_wait_of_its_mail(self):
        # The first connection never answers DATA; the mail is tried again on a second.
        with fx.ScriptedPeer("slow(at_data)") as peer, \
                tempfile.NamedTemporaryFile("w", suffix=".txt") as records:
            records.write(fx.mail_string(peer.address, "a@example.org", "b@example.org", "s",
                                         "b", "", "", "Not sent", "Sent") + "\n")
            records.flush()
            code, stdout, screen = run_with_terminal(["--batch", records.name],
                                                     {"DORVANE_TIMEOUT": WAIT_SECONDS},
                                                     columns=120)
        self.assertEqual((code, stdout), (0, "1\t0\tMail status: Sent\n"), repr(screen))
        lines = drawn_lines(screen)
        self.assertIn(("the server's reply to DATA", 5, 6, None), self.waits(lines), lines)
        self.assertIn("mail 1: waiting for the server's reply to DATA: 5 s of 6 s", lines)


if __name__ == "__main__":
    unittest.main()
