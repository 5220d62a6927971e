"""What the program declares to a server and how it uses what the server offers:
pipelining against Postfix's smtp-sink, and the SIZE figure against a peer that keeps
the message exactly as it arrived."""

import email
import email.policy
import os
import re
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

import smtp_fixtures as fx

SINK = "/usr/sbin/smtp-sink"
SENDER = "alice@example.org"


class SmtpSink:
    """Postfix's smtp-sink on loopback, keeping each message in a folder."""

    def __enter__(self):
        self.folder = tempfile.mkdtemp(prefix="dorvane-sink-")
        self.port = fx.closed_port()  # bound and released: free for the sink
        user = ["-u", "root"] if os.getuid() == 0 else []
        self.process = subprocess.Popen(
            [SINK, *user, "-d", os.path.join(self.folder, "%M."), f"127.0.0.1:{self.port}", "16"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.05)
        self.address = f"127.0.0.1:{self.port}"
        return self

    def __exit__(self, *exc):
        self.process.kill()
        self.process.wait()
        shutil.rmtree(self.folder, ignore_errors=True)

    def messages(self):
        """The kept messages, each parsed; the sink writes a file once a message is whole."""
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if os.listdir(self.folder):
                time.sleep(0.2)       # the sink may still be writing
                break
            time.sleep(0.05)
        result = []
        for name in sorted(os.listdir(self.folder)):
            with open(os.path.join(self.folder, name), "rb") as kept:
                result.append(email.message_from_bytes(kept.read(), policy=email.policy.default))
        return result


def recording_server(extensions, record):
    """A peer offering `extensions` after EHLO; it keeps the MAIL line and each message's
    bytes between DATA's reply and the final "." in `record`, and accepts everything."""
    def script(conn: fx.PeerConnection):
        conn.send(b"220 peer.test ESMTP\r\n")
        while (line := conn.read_line()) is not None:
            verb = line.split(b" ", 1)[0].split(b":", 1)[0].upper()
            if verb == b"EHLO":
                conn.send(b"".join(b"250-" + e + b"\r\n" for e in [b"peer.test", *extensions])
                          + b"250 HELP\r\n")
            elif verb == b"MAIL":
                record.setdefault("mail", []).append(line)
                conn.send(b"250 ok\r\n")
            elif verb == b"DATA":
                conn.send(b"354 go ahead\r\n")
                record.setdefault("messages", []).append(conn.read_message())
                conn.send(b"250 queued\r\n")
            elif verb == b"QUIT":
                conn.send(b"221 bye\r\n")
                return
            else:
                conn.send(b"250 ok\r\n")
    return script


@unittest.skipUnless(os.access(SINK, os.X_OK), "Postfix's smtp-sink is not installed")
class PipeliningAgainstSmtpSink(unittest.TestCase):
    def test_pipelined_send_arrives_to_every_recipient(self):
        recipients = [f"r{n}@example.org" for n in range(5)]
        with SmtpSink() as sink:
            run = fx.run_dorvane([fx.mail_string(sink.address, SENDER, ", ".join(recipients),
                                                 "Pipelined", "Sent in few round trips.",
                                                 "", "", "Not sent", "Sent")])
            self.assertEqual(run.code, 0, run.describe())
            # The group went out before its first reply came.
            trace = run.stderr
            self.assertLess(trace.index("C: DATA"), trace.index("S: 250", trace.index("C: MAIL")),
                            trace)
            messages = sink.messages()
        self.assertEqual(len(messages), 1)
        message = messages[0]
        self.assertEqual(message["Subject"], "Pipelined")
        self.assertEqual(message.get_content().rstrip("\r\n"), "Sent in few round trips.")
        self.assertEqual([a.addr_spec for a in message["To"].addresses], recipients)


class DeclaredSize(unittest.TestCase):
    def test_size_is_the_bytes_the_server_receives(self):
        folder = tempfile.mkdtemp(prefix="dorvane-size-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        files = []
        for name, size in (("a.bin", 0), ("b.bin", 57 * 3 + 1), ("r\u00e9sum\u00e9.txt", 4000)):
            path = os.path.join(folder, name)
            with open(path, "wb") as out:
                out.write(os.urandom(size))
            files.append(path)
        bodies = {
            "7-bit": "Plain text.\n.leading dot\n",
            "8-bit with 8BITMIME": "Gr\u00fc\u00dfe\n" + "x" * 1200 + "\n",
        }
        for offered, body, attached in ((b"8BITMIME", bodies["8-bit with 8BITMIME"], files),
                                        (b"PIPELINING", bodies["8-bit with 8BITMIME"], []),
                                        (b"HELP", bodies["7-bit"], files[:1])):
            with self.subTest(offered=offered, files=len(attached)):
                record = {}
                with fx.ScriptedPeer(recording_server([b"SIZE 10000000", offered],
                                                      record)) as peer:
                    values = [peer.address, SENDER, "bob@example.org", "S\u00e9ance " * 30, body,
                              "", "", "Not sent", "Sent"]
                    if attached:
                        values.append(" * ".join(attached))
                    run = fx.run_dorvane([fx.mail_string(*values)])
                self.assertEqual(run.code, 0, run.describe())
                mail_line = record["mail"][0].decode()
                declared = int(re.search(r" SIZE=(\d+)", mail_line).group(1))
                self.assertEqual(declared, len(record["messages"][0]), mail_line)

    def test_message_over_the_limit_fails_before_mail(self):
        record = {}
        with fx.ScriptedPeer(recording_server([b"SIZE 100", b"PIPELINING"], record)) as peer:
            run = fx.run_dorvane([fx.mail_string(peer.address, SENDER, "bob@example.org",
                                                 "Too big", "x" * 200, "", "", "Not sent",
                                                 "Sent")])
            transcript = list(peer.transcript)
        self.assertNotEqual(run.code, 0, run.describe())
        self.assertIn("Break from FROM-sending", run.stderr)
        self.assertRegex(run.stderr, r"the message is \d+ bytes, over the server's limit of 100")
        self.assertFalse([line for line in transcript if line.upper().startswith(b"MAIL")])
        self.assertNotIn("messages", record)


if __name__ == "__main__":
    unittest.main()
