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


class StartTlsFaults(unittest.TestCase):
    def test_each_fault_ends_the_mail_before_auth_and_mail(self):
        cases = [  # the scripted peer's catalogue entry, words in the trace, exit code
            ("starttls(refused)", "454", fx.EX_TEMPFAIL),
            ("starttls(injected_reply)", "after its 220", fx.EX_UNAVAILABLE),
            ("starttls(silence)", "did not finish in time", fx.EX_TEMPFAIL),
        ]
        for name, words, code in cases:
            with self.subTest(name):
                with fx.ScriptedPeer(name) as peer:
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
        for name in ("silent", "polite"):   # one says nothing, one talks plain text
            with self.subTest(name):
                with fx.ScriptedPeer(name) as peer:
                    run = fx.run_dorvane(mail_args(f"smtps://{peer.address}"),
                                         env={"DORVANE_TIMEOUT": NETWORK_SECONDS},
                                         timeout=BOUND_SECONDS)
                self.assertFalse(run.timed_out, run.describe())
                code = fx.EX_TEMPFAIL if name == "silent" else fx.EX_UNAVAILABLE
                self.assertEqual(run.code, code, run.describe())
                self.assertIn("Break from CONNECT", run.stderr, run.describe())
                # A plain answer names the fix; silence says nothing of it.
                fix = ("the server did not start TLS; if this port uses STARTTLS, write "
                       "host:port without smtps://")
                self.assertEqual(fix in run.stderr, name == "polite", run.describe())
                # Nothing but the TLS hello went out: no command in plain text.
                self.assertFalse(any(line.upper().startswith((b"EHLO", b"HELO", b"MAIL"))
                                     for line in peer.transcript), run.describe())


class XOAuth2(unittest.TestCase):
    def run_against(self, name: str):
        """Runs against a catalogue peer that offers only XOAUTH2 (in plain text: the
        test runs with DORVANE_TLS=off)."""
        peer = fx.ScriptedPeer(name)
        with peer:
            run = fx.run_dorvane(mail_args(peer.address, "me@example.org", TOKEN),
                                 env={"DORVANE_TLS": "off", "DORVANE_AUTH": "xoauth2"})
        self.assertEqual(peer.errors, [])
        for secret in (TOKEN, base64.b64encode(
                f"user=me@example.org\1auth=Bearer {TOKEN}\1\1".encode()).decode()):
            self.assertNotIn(secret, run.stderr, run.describe())
        return run, peer.transcript

    def test_initial_response_carries_user_and_token(self):
        run, transcript = self.run_against("xoauth2(accepted)")
        self.assertEqual(run.code, 0, run.describe())
        verb, mechanism, response = transcript[1].split(b" ")
        self.assertEqual((verb, mechanism), (b"AUTH", b"XOAUTH2"))
        self.assertEqual(base64.b64decode(response),
                         f"user=me@example.org\1auth=Bearer {TOKEN}\1\1".encode())
        self.assertTrue(transcript[2].upper().startswith(b"MAIL FROM:"), transcript)

    def test_error_challenge_gets_an_empty_answer_and_fails(self):
        run, transcript = self.run_against("xoauth2(refused)")
        self.assertEqual(run.code, fx.EX_NOPERM, run.describe())
        self.assertIn("Break from Password-sending", run.stderr, run.describe())
        self.assertIn("535 5.7.8", run.stderr, run.describe())
        self.assertEqual(transcript[2], b"", transcript)
        self.assertFalse(any(line.upper().startswith(b"MAIL") for line in transcript))

    def test_forced_mechanism_and_no_usable_one(self):
        cases = [  # catalogue entry (its AUTH offer), DORVANE_AUTH, failure text, trace words
            ("auth(cram_md5_gssapi)", None, "Break from AUTH LOGIN", "CRAM-MD5 GSSAPI"),
            ("auth(login_plain)", "xoauth2", None, "AUTH XOAUTH2"),
        ]
        for name, forced, failure, words in cases:
            with self.subTest(name, forced=forced):
                with fx.ScriptedPeer(name) as peer:
                    run = fx.run_dorvane(mail_args(peer.address, "me", TOKEN),
                                         env={"DORVANE_TLS": "off", "DORVANE_AUTH": forced})
                self.assertIn(words, run.stderr, run.describe())
                if failure is not None:
                    self.assertIn(run.code, fx.FAILURE_CODES, run.describe())
                    self.assertIn(failure, run.stderr, run.describe())
                    self.assertFalse(any(line.startswith(b"AUTH") for line in peer.transcript))


if __name__ == "__main__":
    unittest.main()
