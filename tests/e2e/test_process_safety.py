"""The running program as a process: its output going away does not undo a delivered mail,
and its memory, which holds the password, is kept out of core files."""

import os
import subprocess
import time
import unittest

import smtp_fixtures as fx

SENDER = "alice@example.org"
RECIPIENT = "bob@example.org"


def start_dorvane(args, **popen):
    """Starts the program as a shell would (SIGPIPE at its default action)."""
    env = dict(os.environ, DORVANE_TIMEOUT=fx.DEFAULT_NETWORK_SECONDS)
    env.pop("DORVANE_TRACE", None)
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


if __name__ == "__main__":
    unittest.main()
