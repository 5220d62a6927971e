"""The program against scripted servers that fault STARTTLS or speak XOAUTH2: each
fault ends the mail in time, before any AUTH or MAIL, and no secret reaches the trace."""

import base64
import unittest

import smtp_fixtures as fx

NETWORK_SECONDS = "2"
BOUND_SECONDS = 20
TOKEN = "ya29.token-of-the-test"
STARTTLS = "Break from STARTTLS"


def mail_args(server_field: str, login: str = "", password: str = "") -> list:
    return [fx.mail_string(server_field, "a@example.org", "b@example.org", "Subject", "Body",
                           login, password, "Not sent", "Sent")]


def ehlo_with(extensions: bytes):
    """A script greeting and answering EHLO with the extension lines given, then
    handing the connection to `then` with the next command unanswered."""
    def wrap(then):
        def script(conn: fx.PeerConnection):
            conn.send(b"220 peer.test ESMTP\r\n")
            line = conn.read_line()
            if line is None or not line.upper().startswith(b"EHLO"):
                return
            conn.send(b"250-peer.test\r\n" + extensions)
            then(conn)
        script.__name__ = then.__name__
        return script
    return wrap


@ehlo_with(b"250 STARTTLS\r\n")
def starttls_refused(conn: fx.PeerConnection):
    """Offers STARTTLS, then refuses it."""
    if conn.read_line() is not None:
        conn.send(b"454 4.7.0 TLS not available due to temporary reason\r\n")
        conn.answer_commands()


@ehlo_with(b"250 STARTTLS\r\n")
def starttls_with_injection(conn: fx.PeerConnection):
    """Answers STARTTLS with 220 and, in the same write, a reply the client never asked
    for: bytes a man in the middle put there to be read after the handshake."""
    if conn.read_line() is not None:
        conn.send(b"220 2.0.0 Ready to start TLS\r\n250 2.1.0 injected\r\n")
        conn.hold()


@ehlo_with(b"250 STARTTLS\r\n")
def starttls_then_silence(conn: fx.PeerConnection):
    """Says 220 to STARTTLS and never speaks TLS."""
    if conn.read_line() is not None:
        conn.send(b"220 2.0.0 Ready to start TLS\r\n")
        conn.hold()


class StartTlsFaults(unittest.TestCase):
    def test_each_fault_ends_the_mail_before_auth_and_mail(self):
        cases = [  # script, words in the trace, exit code
            (starttls_refused, "454", fx.EX_TEMPFAIL),
            (starttls_with_injection, "after its 220", fx.EX_UNAVAILABLE),
            (starttls_then_silence, "did not finish in time", fx.EX_TEMPFAIL),
        ]
        for script, words, code in cases:
            with self.subTest(script.__name__), fx.ScriptedPeer(script) as peer:
                run = fx.run_dorvane(mail_args(peer.address, "user", "secret"),
                                     env={"DORVANE_TIMEOUT": NETWORK_SECONDS},
                                     timeout=BOUND_SECONDS)
                self.assertFalse(run.timed_out, run.describe())
                self.assertEqual(run.code, code, run.describe())
                self.assertIn("Mail status: Not sent", run.stderr.splitlines(), run.describe())
                self.assertIn(STARTTLS, run.stderr, run.describe())
                self.assertIn(words, run.stderr, run.describe())
                sent = [line.split(b" ")[0].upper() for line in peer.transcript]
                self.assertEqual(sent[:2], [b"EHLO", b"STARTTLS"], run.describe())
                self.assertNotIn(b"AUTH", sent, run.describe())
                self.assertNotIn(b"MAIL", sent, run.describe())
                self.assertEqual(peer.errors, [])

    def test_implicit_tls_to_a_server_that_never_speaks_it(self):
        for script in (fx.silent, fx.polite):   # one says nothing, one talks plain text
            with self.subTest(script.__name__), fx.ScriptedPeer(script) as peer:
                run = fx.run_dorvane(mail_args(f"smtps://{peer.address}"),
                                     env={"DORVANE_TIMEOUT": NETWORK_SECONDS},
                                     timeout=BOUND_SECONDS)
                self.assertFalse(run.timed_out, run.describe())
                code = fx.EX_TEMPFAIL if script is fx.silent else fx.EX_UNAVAILABLE
                self.assertEqual(run.code, code, run.describe())
                self.assertIn("Break from CONNECT", run.stderr, run.describe())
                # Nothing but the TLS hello went out: no command in plain text.
                self.assertFalse(any(line.upper().startswith((b"EHLO", b"HELO", b"MAIL"))
                                     for line in peer.transcript), run.describe())


def xoauth2_server(final_reply: bytes):
    """Offers only XOAUTH2 (plain text: the test runs with DORVANE_TLS=off). A final
    reply of 235 accepts the token; any other is sent after a 334 error challenge and
    the client's empty answer to it."""
    @ehlo_with(b"250 AUTH XOAUTH2\r\n")
    def script(conn: fx.PeerConnection):
        if conn.read_line() is None:
            return
        if not final_reply.startswith(b"235"):
            challenge = base64.b64encode(b'{"status":"401","schemes":"Bearer"}')
            conn.send(b"334 " + challenge + b"\r\n")
            if conn.read_line() is None:
                return
        conn.send(final_reply + b"\r\n")
        conn.answer_commands()
    return script


class XOAuth2(unittest.TestCase):
    def run_against(self, final_reply: bytes):
        peer = fx.ScriptedPeer(xoauth2_server(final_reply))
        with peer:
            run = fx.run_dorvane(mail_args(peer.address, "me@example.org", TOKEN),
                                 env={"DORVANE_TLS": "off", "DORVANE_AUTH": "xoauth2"})
        self.assertEqual(peer.errors, [])
        for secret in (TOKEN, base64.b64encode(
                f"user=me@example.org\1auth=Bearer {TOKEN}\1\1".encode()).decode()):
            self.assertNotIn(secret, run.stderr, run.describe())
        return run, peer.transcript

    def test_initial_response_carries_user_and_token(self):
        run, transcript = self.run_against(b"235 2.7.0 Accepted")
        self.assertEqual(run.code, 0, run.describe())
        verb, mechanism, response = transcript[1].split(b" ")
        self.assertEqual((verb, mechanism), (b"AUTH", b"XOAUTH2"))
        self.assertEqual(base64.b64decode(response),
                         f"user=me@example.org\1auth=Bearer {TOKEN}\1\1".encode())
        self.assertTrue(transcript[2].upper().startswith(b"MAIL FROM:"), transcript)

    def test_error_challenge_gets_an_empty_answer_and_fails(self):
        run, transcript = self.run_against(b"535 5.7.8 Username and Password not accepted")
        self.assertEqual(run.code, fx.EX_NOPERM, run.describe())
        self.assertIn("Break from Password-sending", run.stderr, run.describe())
        self.assertIn("535 5.7.8", run.stderr, run.describe())
        self.assertEqual(transcript[2], b"", transcript)
        self.assertFalse(any(line.upper().startswith(b"MAIL") for line in transcript))

    def test_forced_mechanism_and_no_usable_one(self):
        cases = [  # extension lines, DORVANE_AUTH, failure text, words in the trace
            (b"250 AUTH CRAM-MD5 GSSAPI\r\n", None, "Break from AUTH LOGIN", "CRAM-MD5 GSSAPI"),
            (b"250 AUTH LOGIN PLAIN\r\n", "xoauth2", None, "AUTH XOAUTH2"),
        ]
        for extensions, forced, failure, words in cases:
            @ehlo_with(extensions)
            def script(conn: fx.PeerConnection):
                conn.answer_commands()
            with self.subTest(extensions=extensions, forced=forced), \
                    fx.ScriptedPeer(script) as peer:
                run = fx.run_dorvane(mail_args(peer.address, "me", TOKEN),
                                     env={"DORVANE_TLS": "off", "DORVANE_AUTH": forced})
                self.assertIn(words, run.stderr, run.describe())
                if failure is not None:
                    self.assertIn(run.code, fx.FAILURE_CODES, run.describe())
                    self.assertIn(failure, run.stderr, run.describe())
                    self.assertFalse(any(line.startswith(b"AUTH") for line in peer.transcript))


if __name__ == "__main__":
    unittest.main()
