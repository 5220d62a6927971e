"""Ctrl+C, SIGTERM or SIGHUP while a mail is on its way: the failure box, one line that
says whether the server may have the mail, the signal's exit code, and a message cut
short is never completed by its final "."."""

import os
import signal
import subprocess
import tempfile
import time
import unittest

import smtp_fixtures as fx
from test_progress_line import SlowServer

NOT_SENT = "interrupted: the mail was not sent"
MAYBE_SENT = ("interrupted after the message went out; the server's answer was not read, so "
              "the mail may have been delivered")


def start(address, attachment):
    args = [fx.mail_string(address, "a@example.org", "b@example.org", "s", "b", "", "",
                           "Not sent", "Sent", attachment)]
    env = fx.program_environment(DORVANE_TIMEOUT="60")
    # Started with the signals at their default action, whatever the test runner ignores.
    return subprocess.Popen(fx.wrapper_command() + [fx.program_path()] + args,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=env, start_new_session=True,
                            restore_signals=True,
                            preexec_fn=lambda: [signal.signal(number, signal.SIG_DFL) for number
                                                in (signal.SIGINT, signal.SIGHUP,
                                                    signal.SIGTERM)])


@unittest.skipIf(fx.runs_windows_program(), "POSIX signals")
class Interruption(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.huge = os.path.join(cls.folder.name, "huge.bin")
        with open(cls.huge, "wb") as handle:
            handle.write(os.urandom(16 << 20))

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_a_signal_during_a_send(self):
        cases = [  # signal, upload rate, delay before the server accepts, file, reason
            (signal.SIGINT, 1 << 20, 0, "huge", NOT_SENT),  # 16 s of upload
            (signal.SIGTERM, 1 << 20, 0, "huge", NOT_SENT),
            (signal.SIGHUP, 1 << 20, 0, "huge", NOT_SENT),
            (signal.SIGINT, 64 << 20, 5 * fx.time_scale(), "", MAYBE_SENT),  # "." out, no reply
        ]
        for number, rate, delay, attachment, reason in cases:
            with self.subTest(signal=number.name, reason=reason[:30]):
                with SlowServer(rate=rate, delay=delay) as server:
                    proc = start(server.address, self.huge if attachment else "")
                    time.sleep(2 * fx.time_scale())
                    proc.send_signal(number)
                    try:
                        stdout, stderr = proc.communicate(timeout=10 * fx.time_scale())
                    finally:
                        if proc.poll() is None:
                            proc.kill()
                            proc.communicate()
                    ended = server.ended
                self.assertEqual(proc.returncode, 128 + number, stderr)
                self.assertEqual(stdout, b"")
                self.assertEqual(stderr.decode().splitlines(),
                                 ["Mail status: Not sent", "dorvane: " + reason])
                self.assertEqual(ended, 1 if reason == MAYBE_SENT else 0)


if __name__ == "__main__":
    unittest.main()
