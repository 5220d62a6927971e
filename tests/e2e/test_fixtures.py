"""Proof that the test servers, peers, runner and message checks do what the end-to-end
tests rely on; these run against Python's own SMTP client and hand-made messages."""

import base64
import os
import select
import smtplib
import socket
import ssl
import sys
import tempfile
import time
import unittest

import mail_checks
import smtp_fixtures as fx


def raw_client(peer: fx.ScriptedPeer) -> socket.socket:
    client = socket.create_connection(("127.0.0.1", peer.port), timeout=5)
    client.settimeout(5)
    return client


def receive_for(client: socket.socket, seconds: float, limit: int = 4 << 20) -> bytes:
    """Everything the peer sends within `seconds` (or until it closes, or `limit`)."""
    data = b""
    deadline = time.monotonic() + seconds
    while len(data) < limit and time.monotonic() < deadline:
        client.settimeout(max(0.01, deadline - time.monotonic()))
        try:
            chunk = client.recv(65536)
        except socket.timeout:
            break
        if not chunk:
            break
        data += chunk
    return data


class SmtpServerFixture(unittest.TestCase):
    def test_receives_mail_with_auth_login_and_refuses_what_it_should(self):
        with fx.SmtpServer(user="mailer", password="s3cret",
                           refused_recipients=["nobody@example.org"]) as server:
            with smtplib.SMTP("127.0.0.1", server.port, timeout=10) as client:
                with self.assertRaises(smtplib.SMTPAuthenticationError):
                    client.login("mailer", "wrong")
            with smtplib.SMTP("127.0.0.1", server.port, timeout=10) as client:
                client.login("mailer", "s3cret")
                with self.assertRaises(smtplib.SMTPRecipientsRefused):
                    client.sendmail("a@example.org", ["nobody@example.org"],
                                    b"Subject: x\r\n\r\nx\r\n")
                client.sendmail("a@example.org", ["b@example.org", "c@example.org"],
                                b"Subject: hi\r\n\r\n.leading dot\r\nend\r\n")
            self.assertEqual(server.connections, 2)
            self.assertEqual(len(server.messages), 1)
            mail = server.messages[0]
            self.assertEqual((mail.mail_from, mail.rcpt_tos, mail.login),
                             ("a@example.org", ["b@example.org", "c@example.org"], b"mailer"))
            self.assertEqual(mail.content, b"Subject: hi\r\n\r\n.leading dot\r\nend\r\n")



class TlsSmtpServerFixture(unittest.TestCase):
    """The TLS servers the program meets: their certificates, STARTTLS, implicit TLS,
    the mechanisms offered and the commands recorded."""

    MESSAGE = b"Subject: tls\r\n\r\nover TLS\r\n"

    def trusting(self, server) -> ssl.SSLContext:
        return ssl.create_default_context(cafile=server.ca)

    def test_starttls_then_auth_plain_delivers(self):
        with fx.SmtpServer(user="mailer", password="s3cret", tls="starttls",
                           mechanisms=("PLAIN",)) as server:
            with smtplib.SMTP("localhost", server.port, timeout=10) as client:
                client.ehlo()
                self.assertTrue(client.has_extn("starttls"))
                self.assertFalse(client.has_extn("auth"))     # no AUTH before TLS
                client.starttls(context=self.trusting(server))
                client.ehlo()
                self.assertEqual(client.esmtp_features["auth"].split(), ["PLAIN"])
                client.login("mailer", "s3cret")
                client.sendmail("a@example.org", ["b@example.org"], self.MESSAGE)
            self.assertEqual(server.commands, ["STARTTLS", "AUTH", "MAIL"])
            self.assertEqual(server.messages[0].login, b"mailer")
            self.assertEqual(server.messages[0].content, self.MESSAGE)

    def test_implicit_tls_with_address_and_scheme(self):
        with fx.SmtpServer(user="mailer", password="s3cret", tls="implicit") as server:
            self.assertEqual(server.address, f"smtps://127.0.0.1:{server.port}")
            with smtplib.SMTP_SSL("127.0.0.1", server.port, timeout=10,
                                  context=self.trusting(server)) as client:
                client.ehlo()
                self.assertFalse(client.has_extn("starttls"))
                self.assertEqual(sorted(client.esmtp_features["auth"].split()),
                                 ["LOGIN", "PLAIN"])
                client.login("mailer", "s3cret")
                client.sendmail("a@example.org", ["b@example.org"], self.MESSAGE)
            self.assertEqual(server.commands, ["AUTH", "MAIL"])
            self.assertEqual(len(server.messages), 1)

    def test_each_certificate_fails_or_passes_a_checking_client_as_meant(self):
        cases = [("good", None), ("wrong_name", "match"), ("expired", "expired")]
        for certificate, error in cases:
            with self.subTest(certificate), \
                    fx.SmtpServer(tls="implicit", certificate=certificate) as server:
                context = self.trusting(server)
                with socket.create_connection(("127.0.0.1", server.port), timeout=10) as raw:
                    if error is None:
                        with context.wrap_socket(raw, server_hostname="localhost") as tls:
                            self.assertTrue(tls.recv(1024).startswith(b"220"))
                        continue
                    with self.assertRaises(ssl.SSLCertVerificationError) as caught:
                        context.wrap_socket(raw, server_hostname="localhost")
                    self.assertIn(error, str(caught.exception))
        # Without the test authority the good certificate is untrusted.
        with fx.SmtpServer(tls="implicit") as server, \
                socket.create_connection(("127.0.0.1", server.port), timeout=10) as raw:
            with self.assertRaises(ssl.SSLCertVerificationError):
                ssl.create_default_context().wrap_socket(raw, server_hostname="localhost")

class MessageChecks(unittest.TestCase):
    """The checks accept a message laid out as the program lays it out and reject one
    that differs in the ways they look for."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.files = []
        for name, size in (("empty.bin", 0), ("a b.dat", 181)):
            path = os.path.join(cls.folder.name, name)
            with open(path, "wb") as handle:
                handle.write(os.urandom(size))
            cls.files.append(path)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def hand_made(self, line_length=76, tamper=False) -> bytes:
        lines = [b"From: a@example.org", b"To: b@example.org", b"Subject: Report",
                 b"Date: Tue, 11 Jun 2024 10:00:00 +0000", b"Message-ID: <1.2@host>",
                 b"MIME-Version: 1.0",
                 b'Content-Type: multipart/mixed; boundary="QUORV_4021"', b"",
                 b"--QUORV_4021", b'Content-Type: text/plain; charset="UTF-8"',
                 b"Content-Transfer-Encoding: 8bit", b"", b"Body text"]
        for path in self.files:
            with open(path, "rb") as handle:
                data = handle.read()
            if tamper and data:
                data = data[:-1] + bytes([data[-1] ^ 1])
            name = os.path.basename(path).encode()
            encoded = base64.b64encode(data)
            lines += [b"--QUORV_4021",
                      b'Content-Type: application/octet-stream; name="' + name + b'"',
                      b"Content-Transfer-Encoding: base64",
                      b'Content-Disposition: attachment; filename="' + name + b'"', b""]
            lines += [encoded[i:i + line_length] for i in range(0, len(encoded), line_length)]
            if not encoded:
                lines.append(b"")
        lines.append(b"--QUORV_4021--")
        return b"\r\n".join(lines) + b"\r\n"

    def check(self, raw: bytes):
        msg = mail_checks.parse(raw)
        mail_checks.check_headers(self, msg, sender="a@example.org", to="b@example.org",
                                  subject="Report")
        mail_checks.check_multipart(self, msg, body="Body text", files=self.files)

    def test_accepts_the_expected_layout(self):
        self.check(self.hand_made())

    def test_rejects_other_line_lengths_and_changed_bytes(self):
        for label, raw in (("120-character lines", self.hand_made(line_length=120)),
                           ("a changed byte", self.hand_made(tamper=True))):
            with self.subTest(label), self.assertRaises(AssertionError):
                self.check(raw)


    def test_line_length_rule_takes_998_octets_and_no_more(self):
        mail_checks.check_line_lengths(self, b"Subject: x\r\n\r\n" + b"a" * 998 + b"\r\n")
        with self.assertRaises(AssertionError):
            mail_checks.check_line_lengths(self, b"Subject: x\r\n\r\n" + b"a" * 999 + b"\r\n")


class ScriptedPeerBehaviours(unittest.TestCase):
    def test_polite_peer_takes_a_whole_mail(self):
        with fx.ScriptedPeer("polite") as peer:
            with smtplib.SMTP("127.0.0.1", peer.port, timeout=10) as client:
                client.login("user", "pass")
                client.sendmail("a@example.org", ["b@example.org"], b"Subject: x\r\n\r\nbody\r\n")
        self.assertIn(b"data", peer.transcript)
        self.assertIn(b"body\r\n", peer.data_content)
        self.assertEqual(peer.errors, [])

    def test_offers_replace_the_extensions_and_each_message_is_kept_apart(self):
        first = b"Subject: one\r\n\r\nfirst line\r\nlast line\r\n"
        second = b"Subject: two\r\n\r\n\r\n"
        with fx.ScriptedPeer("polite", offers=[b"SIZE 100", b"PIPELINING"]) as peer:
            with smtplib.SMTP("127.0.0.1", peer.port, timeout=10) as client:
                code, offer = client.ehlo("me")
                client.sendmail("a@example.org", ["b@example.org"], first)
                client.sendmail("a@example.org", ["c@example.org"], second)
        self.assertEqual((code, offer), (250, b"peer.test\nSIZE 100\nPIPELINING"))
        self.assertEqual(peer.messages, [first, second])
        self.assertEqual(peer.data_content, first + second)
        self.assertEqual(peer.errors, [])

    def test_hostile_greetings_do_what_they_say(self):
        def only_continuation_lines(data):
            return all(line.startswith(b"250-") for line in data.split(b"\r\n")[:-1])

        cases = [  # behaviour, seconds to listen, what the client must see
            ("silent", 0.5, lambda data: data == b""),
            ("endless_line", 1.0, lambda data: len(data) > 1 << 20 and b"\n" not in data),
            ("reply_without_crlf", 0.5, lambda data: data == b"250 ready"),
            ("megabytes_of_reply", 1.0,
             lambda data: len(data) > 1 << 20 and only_continuation_lines(data)),
            ("one_byte_a_second", 1.5, lambda data: 1 <= len(data) <= 3),
            ("binary_garbage", 0.5, lambda data: len(data) > 1000 and not any(
                line[:1].isdigit() for line in data.split(b"\n"))),
            ("close_mid_reply", 0.5, lambda data: data == b"250-first line\r\n250-seco"),
        ]
        for behaviour, seconds, expected in cases:
            with self.subTest(behaviour):
                with fx.ScriptedPeer(behaviour) as peer, raw_client(peer) as client:
                    data = receive_for(client, seconds)
                self.assertTrue(expected(data), f"{len(data)} bytes: {data[:80]!r}")
                self.assertEqual(peer.errors, [])

    def test_after_hello_misbehaves_at_mail_from(self):
        with fx.ScriptedPeer("after_hello(close_mid_reply)") as peer:
            with smtplib.SMTP("127.0.0.1", peer.port, timeout=5) as client:
                client.helo("me")
                with self.assertRaises(smtplib.SMTPServerDisconnected):
                    client.mail("a@example.org")
        self.assertEqual(peer.transcript[-1], b"mail FROM:<a@example.org>")

    def test_data_phase_faults(self):
        message = b"Subject: big\r\n\r\n" + (b"z" * 998 + b"\r\n") * 16384   # 16 MB
        for behaviour in ("close_mid_data", "stall_mid_data"):
            with self.subTest(behaviour), fx.ScriptedPeer(behaviour) as peer:
                client = smtplib.SMTP("127.0.0.1", peer.port, timeout=2)
                with self.assertRaises((smtplib.SMTPServerDisconnected, OSError)):
                    client.sendmail("a@example.org", ["b@example.org"], message)
                client.close()


class UnansweredListenerFixture(unittest.TestCase):
    def test_a_connect_to_it_stays_pending(self):
        with fx.UnansweredListener() as listener:
            client = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            client.setblocking(False)
            client.connect_ex(("127.0.0.1", listener.port))
            _, writable, _ = select.select([], [client], [], 2.0)
            self.assertEqual(writable, [])
            self.assertEqual(client.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR), 0)
            client.close()


class Runner(unittest.TestCase):
    def test_reports_code_output_memory_and_time_bound(self):
        script = ("import sys, time; sys.stdout.write('out'); sys.stderr.write('err');"
                  "block = b'x' * (64 << 20); time.sleep(float(sys.argv[1])); sys.exit(3)")
        with tempfile.NamedTemporaryFile("w", suffix=".py", delete=False) as handle:
            handle.write(f"#!{sys.executable}\n{script}\n")
        os.chmod(handle.name, 0o755)
        try:
            done = fx.run_dorvane(["0"], program=handle.name, timeout=20)
            self.assertEqual((done.code, done.stdout, done.stderr, done.timed_out),
                             (3, "out", "err", False), done.describe())
            if fx.memory_is_measurable():
                self.assertGreater(done.max_rss_kib, 64 << 10)
            hung = fx.run_dorvane(["30"], program=handle.name, timeout=1)
            self.assertTrue(hung.timed_out)
            self.assertLess(hung.seconds, 10)
        finally:
            os.unlink(handle.name)

    def test_runs_see_no_setting_of_the_developers_shell(self):
        exported = {"DORVANE_PASSWORD": "from-the-shell", "DORVANE_CHARSET": "not usable"}
        saved = {name: os.environ.get(name) for name in exported}
        os.environ.update(exported)
        try:
            with fx.SmtpServer() as server:
                run = fx.run_dorvane([fx.mail_string(server.address, "a@example.org",
                                                     "b@example.org", "s", "b", "me", "",
                                                     "Not sent", "Sent")], trace=False)
        finally:
            for name, value in saved.items():
                if value is None:
                    os.environ.pop(name, None)
                else:
                    os.environ[name] = value
        self.assertEqual(run.code, 0, run.describe())
        self.assertIn("without a password", run.stderr, run.describe())


if __name__ == "__main__":
    unittest.main()
