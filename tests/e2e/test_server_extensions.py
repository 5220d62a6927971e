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


def mail_lines(peer: fx.ScriptedPeer):
    """The MAIL FROM lines the peer received."""
    return [line for line in peer.transcript if line.upper().startswith(b"MAIL")]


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
                # A willing peer offering these; it keeps each message as it arrived.
                with fx.ScriptedPeer("polite", offers=[b"SIZE 10000000", offered]) as peer:
                    values = [peer.address, SENDER, "bob@example.org", "S\u00e9ance " * 30, body,
                              "", "", "Not sent", "Sent"]
                    if attached:
                        values.append(" * ".join(attached))
                    run = fx.run_dorvane([fx.mail_string(*values)])
                self.assertEqual(run.code, 0, run.describe())
                mail_line = mail_lines(peer)[0].decode()
                declared = int(re.search(r" SIZE=(\d+)", mail_line).group(1))
                # RFC 1870: the size leaves out the dots that stuffing doubled.
                unstuffed = re.sub(rb"(?m)^\.", b"", peer.messages[0])
                self.assertEqual(declared, len(unstuffed), mail_line)

    def test_message_over_the_limit_fails_before_mail(self):
        with fx.ScriptedPeer("polite", offers=[b"SIZE 100", b"PIPELINING"]) as peer:
            run = fx.run_dorvane([fx.mail_string(peer.address, SENDER, "bob@example.org",
                                                 "Too big", "x" * 200, "", "", "Not sent",
                                                 "Sent")])
        self.assertNotEqual(run.code, 0, run.describe())
        self.assertIn("Break from FROM-sending", run.stderr)
        self.assertRegex(run.stderr, r"the message is \d+ bytes, over the server's limit of 100")
        self.assertFalse(mail_lines(peer))
        self.assertEqual(peer.messages, [])



class NoticesWithoutDsn(unittest.TestCase):
    """Delivery notices asked of a server that does not offer DSN (Postfix, which offers it,
    is in test_postfix)."""

    ASKED = {"DORVANE_DSN_NOTIFY": "success,failure", "DORVANE_DSN_RETURN": "hdrs"}

    def send(self, env: dict):
        with fx.ScriptedPeer("polite", offers=[b"PIPELINING"]) as peer:
            run = fx.run_dorvane([fx.mail_string(peer.address, SENDER, "bob@example.org", "DSN",
                                                 "Body", "", "", "Not sent", "Sent")],
                                 env=env, trace=False)
        return run, peer

    def test_the_mail_goes_without_them_after_a_warning(self):
        run, peer = self.send(self.ASKED)
        self.assertEqual(run.code, 0, run.describe())
        self.assertEqual(run.stderr,
                         "dorvane: warning: the server does not offer DSN: the mail is sent "
                         "without what DORVANE_DSN_NOTIFY and DORVANE_DSN_RETURN ask for "
                         "(DORVANE_DSN_REQUIRED=1 would fail it)\n")
        self.assertEqual(mail_lines(peer), [b"MAIL FROM:<alice@example.org>"])
        self.assertIn(b"RCPT TO:<bob@example.org>", peer.transcript)
        self.assertEqual(len(peer.messages), 1)

    def test_required_refuses_the_server(self):
        run, peer = self.send({**self.ASKED, "DORVANE_DSN_REQUIRED": "1"})
        self.assertEqual(run.code, fx.EX_UNAVAILABLE, run.describe())
        self.assertIn("dorvane: the server does not offer DSN, and DORVANE_DSN_REQUIRED=1",
                      run.stderr)
        self.assertFalse(mail_lines(peer))
        self.assertEqual(peer.messages, [])


if __name__ == "__main__":
    unittest.main()
