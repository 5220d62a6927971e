"""Ctrl+C, SIGTERM or SIGHUP while a mail is on its way: the failure box, one line that
says whether the server may have the mail, the signal's exit code, and a message cut
short is never completed by its final ".". In a batch: a line for every mail that has
come, nothing sent after the signal."""

import os
import signal
import subprocess
import tempfile
import time
import unittest

import smtp_fixtures as fx
from test_batch import LiveBatch, mail_line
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

    def test_a_signal_during_a_batch(self):
        def records(server, files):
            return b"".join(fx.mail_string(server.address, "a@example.org", "b@example.org",
                                           f"Mail {n}", "b", "", "", f"Not sent {n}",
                                           f"Sent {n}", *files[n - 1:n]).encode() + b"\0"
                            for n in range(1, len(files) + 1))

        cases = [  # signal, files of each record, delay before the server accepts, the
                   # lines to see before the signal, the codes of the lines, messages ended
            # While the server holds its answer to mail 2's ".": mail 3 is not begun.
            (signal.SIGINT, ["", "", ""], 5 * fx.time_scale(), 1, [0, 75, 130], 2),
            # During mail 1's upload: neither mail's "." goes out.
            (signal.SIGHUP, [self.huge, ""], 0, 0, [129, 129], 0),
            # While the batch waits for its next record: the input stays open.
            (signal.SIGTERM, [""], 0, 1, [0], 1),
        ]
        for number, files, delay, seen, codes, ended in cases:
            with self.subTest(signal=number.name):
                with SlowServer(rate=1 << 20, delay=delay) as server, \
                        LiveBatch({"DORVANE_TIMEOUT": "60"}) as batch:
                    batch.send(records(server, files))
                    lines = [batch.line() for _ in range(seen)]
                    time.sleep(2 * fx.time_scale())
                    batch.proc.send_signal(number)
                    code, rest, err = batch.finish(close_input=False)
                    commands = list(server.commands)
                    finished = server.ended
                lines += rest.splitlines()
                self.assertEqual(code, 128 + number, err)
                self.assertEqual(lines, [mail_line(n, c, f"{'Sent' if c == 0 else 'Not sent'} {n}")
                                         for n, c in enumerate(codes, 1)], err)
                sent = codes.count(0)
                self.assertEqual(err.splitlines()[-1],
                                 f"{len(codes)} mail{'s' if len(codes) > 1 else ''}: {sent} sent, "
                                 f"{len(codes) - sent} failed", err)
                for n, code in enumerate(codes, 1):
                    if code:
                        self.assertIn(f"mail {n}: " + (MAYBE_SENT if code == 75 else NOT_SENT),
                                      err)
                self.assertEqual(finished, ended, err)
                # Nothing after the signal: no MAIL for the mails not begun, no QUIT.
                self.assertEqual(commands.count("MAIL"), max(1, ended), commands)
                self.assertNotIn("QUIT", commands)

    def test_a_signal_stops_every_connection_of_a_batch(self):
        # Two connections: the peer holds the first at DATA and keeps the second waiting
        # for its greeting; the other records wait their turn. The stop ends both, every
        # record that has come gets its line, and no command follows it.
        with fx.ScriptedPeer("slow(at_data)") as peer, \
                LiveBatch({"DORVANE_TIMEOUT": "60", "DORVANE_CONNECTIONS": "2"}) as batch:
            batch.send(b"".join(fx.mail_string(peer.address, "a@example.org", "b@example.org",
                                               f"Mail {n}", "b", "", "", f"Not sent {n}",
                                               f"Sent {n}").encode() + b"\0"
                                for n in range(1, 5)))
            time.sleep(2 * fx.time_scale())
            batch.proc.send_signal(signal.SIGINT)
            code, rest, err = batch.finish(close_input=False)
        self.assertEqual(code, 130, err)
        self.assertEqual(sorted(rest.splitlines()),
                         [mail_line(n, 130, f"Not sent {n}") for n in range(1, 5)], err)
        self.assertEqual(err.splitlines()[-1], "4 mails: 0 sent, 4 failed", err)
        for n in range(1, 5):
            self.assertIn(f"mail {n}: {NOT_SENT}", err)
        self.assertEqual(peer.transcript.count(b"DATA"), 1, peer.transcript)
        self.assertNotIn(b"QUIT", peer.transcript)
        self.assertEqual(peer.messages, [])


if __name__ == "__main__":
    unittest.main()
