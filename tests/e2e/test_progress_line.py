"""The upload's progress line: drawn on standard error only when that is a terminal (a
pseudo-terminal here) and the attachments are large, or when DORVANE_PROGRESS forces it;
wiped when the upload ends, so that nothing of it stays beside the box line."""

import os
import pty
import re
import subprocess
import tempfile
import unittest

import smtp_fixtures as fx

LARGE = 3 << 20      # over the line's threshold of about 1 MB
SMALL = 100 << 10
LINE = re.compile(r"\r(\S+) +(\d+)%  ([\d.]+ [kMG]?B) of ([\d.]+ [kMG]?B)")


def run_with_terminal(args, env) -> tuple:
    """Runs the program with standard error on a pseudo-terminal: its exit code, its
    standard output, and every byte it wrote to the terminal."""
    if fx.runs_windows_program():
        raise unittest.SkipTest("a pseudo-terminal is no Windows console, and Wine makes none")
    master, slave = pty.openpty()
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
    os.close(master)
    stdout, _ = proc.communicate(timeout=60)
    return proc.returncode, stdout.decode(), screen.decode("utf-8", "replace")


class ProgressLine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.large = os.path.join(cls.folder.name, "large.bin")
        cls.small = os.path.join(cls.folder.name, "small.bin")
        for path, size in ((cls.large, LARGE), (cls.small, SMALL)):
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
