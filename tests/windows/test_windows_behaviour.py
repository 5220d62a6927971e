"""The Windows program under Wine: what only a Windows build can get wrong.

Run by CTest of the Windows build with DORVANE_BIN (the exe), DORVANE_WRAPPER (the Wine
runner) and DORVANE_LAUNCHER (the exe that starts a program with an exact raw command
line) set; the e2e folder is on the module path.
"""

import os
import signal
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

import mail_checks
import smtp_fixtures as fx

FIXTURE = Path(__file__).resolve().parent / "fixtures" / "crlf-and-eof.bin"


def windows_path(path: str) -> str:
    """A Unix path as the Windows program sees it: on Wine's drive Z:."""
    return "Z:" + path.replace("/", "\\")


def launch_raw(line: str, timeout: float = 60.0) -> subprocess.CompletedProcess:
    """Starts the program with exactly `line` as its command line."""
    command = fx.wrapper_command() + [os.environ["DORVANE_LAUNCHER"],
                                      windows_path(fx.program_path())]
    env = dict(os.environ, DORVANE_TIMEOUT="5")
    return subprocess.run(command, input=line.encode("utf-8"), capture_output=True,
                          env=env, timeout=timeout * fx.time_scale())


class RawCommandLine(unittest.TestCase):
    """The program cuts the line Windows hands it with its own scan: blanks and quotes
    only, no backslash escapes, one pair of enclosing quotes removed."""

    def test_parameters_are_cut_by_the_programs_own_rules(self):
        port = fx.closed_port()
        # The mail string's first part is one parameter; the parameters after it become
        # the failure text, joined with one blank, which the failure box shows.
        head = f"dorvane.exe 127.0.0.1:{port}#a@example.org#b@example.org#s#b###"
        cases = [
            # (rest of the raw line, failure text shown)
            ("x   y\tz", "x y z"),
            ('"x  y" z', "x  y z"),
            ('x""y', 'x""y'),
            ('x "" y', "x y"),
            ('"x', '"x'),
            ('"x"y"z"', 'x"y"z'),
            ('x\\"y z"', 'x\\"y z"'),
            ("grüße €", "grüße €"),
        ]
        for rest, shown in cases:
            with self.subTest(rest=rest):
                run = launch_raw(f"{head} {rest}")
                self.assertEqual(run.returncode, fx.EX_TEMPFAIL, run)  # nothing listens
                lines = run.stderr.decode("utf-8", "replace").splitlines()
                self.assertIn(f"Mail status:  {shown}", [line.rstrip() for line in lines], run)

    def test_information_only_for_an_exact_first_parameter(self):
        cases = [('dorvane.exe /ih', True), ('dorvane.exe "/ih" more', True),
                 ('"C:\\a b\\dorvane.exe" /ih', True), ('dorvane.exe /IH', False),
                 ('dorvane.exe "/ih "', False), ('dorvane.exe x /ih', False)]
        for line, informs in cases:
            with self.subTest(line=line):
                run = launch_raw(line)
                out = run.stdout.decode("utf-8", "replace")
                self.assertEqual("Usage:" in out, informs, run)


class BinaryFiles(unittest.TestCase):
    """CR LF and 0x1A are ordinary bytes: a file read in text mode would lose them."""

    def test_crlf_and_eof_byte_arrive_unchanged(self):
        self.assertEqual(FIXTURE.read_bytes().count(b"\x1a"), 2)
        with fx.SmtpServer() as server:
            run = fx.run_dorvane([fx.mail_string(server.address, "a@example.org",
                                                 "b@example.org", "s", "b", "", "",
                                                 "Not sent", "Mail sent", str(FIXTURE))])
            self.assertEqual(run.code, 0, run.describe())
            self.assertEqual(len(server.messages), 1, run.describe())
        msg = mail_checks.parse(server.messages[0].content)
        mail_checks.check_multipart(self, msg, body="b", files=[str(FIXTURE)])

    def test_non_ascii_file_name(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "отчёт – grüße.bin")
            Path(path).write_bytes(FIXTURE.read_bytes())
            with fx.SmtpServer() as server:
                run = fx.run_dorvane([fx.mail_string(server.address, "a@example.org",
                                                     "b@example.org", "s", "b", "", "",
                                                     "Not sent", "Mail sent", path)])
                self.assertEqual(run.code, 0, run.describe())
                self.assertEqual(len(server.messages), 1, run.describe())
            msg = mail_checks.parse(server.messages[0].content)
            mail_checks.check_multipart(self, msg, body="b", files=[path])


class ControlEvents(unittest.TestCase):
    def test_ctrl_c_ends_a_send(self):
        """Ctrl+C (SIGINT to the Wine process) during a send that would wait for a whole
        minute ends the send at once: the failure box, the word that nothing was sent, and
        the exit code of SIGINT."""
        with fx.ScriptedPeer("silent") as peer:
            command = fx.wrapper_command() + [fx.program_path(), fx.mail_string(
                peer.address, "a@example.org", "b@example.org", "s", "b", "", "",
                "Not sent", "Mail sent")]
            env = dict(os.environ, DORVANE_TIMEOUT="60")
            proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    stdin=subprocess.DEVNULL, env=env, start_new_session=True)
            deadline = time.monotonic() + 30
            while peer.connections == 0 and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertEqual(peer.connections, 1)
            time.sleep(0.5)  # the program is now waiting for the greeting
            started = time.monotonic()
            proc.send_signal(signal.SIGINT)
            out, err = proc.communicate(timeout=30)
            self.assertLess(time.monotonic() - started, 10)
        self.assertEqual(proc.returncode, 130, (out, err))
        self.assertIn(b"Mail status: Not sent", out + err)
        self.assertIn(b"dorvane: interrupted: the mail was not sent", err)


if __name__ == "__main__":
    unittest.main()
