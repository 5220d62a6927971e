"""The mistakes a new user makes most often, and the one reason line after the failure
box that says what went wrong and what to do next."""

import re
import unittest

import smtp_fixtures as fx

SENDER = "alice@example.org"
BOX = "Mail status: Not sent"


def mail_args(address, *, to="bob@example.org", login="", password=""):
    return [fx.mail_string(address, SENDER, to, "Subject", "Body", login, password,
                           "Not sent", "Sent")]


class UsualMistakes(unittest.TestCase):
    def assertReason(self, run: fx.Run, code: int, reason):
        """The failure box, then exactly one reason line (a text, or a pattern)."""
        self.assertEqual(run.code, code, run.describe())
        lines = run.stderr.splitlines()
        self.assertEqual(len(lines), 2, run.describe())
        self.assertEqual(lines[0], BOX, run.describe())
        if isinstance(reason, re.Pattern):
            self.assertRegex(lines[1], reason, run.describe())
        else:
            self.assertEqual(lines[1], "dorvane: " + reason, run.describe())

    def test_a_server_that_never_greets_names_the_wait_and_smtps(self):
        # A port that expects TLS from the first byte waits for our handshake in silence.
        with fx.ScriptedPeer("silent") as peer:
            run = fx.run_dorvane(mail_args(peer.address), trace=False,
                                 env={"DORVANE_TIMEOUT": "1"}, timeout=30)
        self.assertReason(run, fx.EX_TEMPFAIL,
                          f"no greeting from the server within 1 s; a port that speaks TLS "
                          f"from the first byte needs smtps://{peer.address}")

    def test_a_login_to_a_server_that_offers_none(self):
        no_login = ("the server offers no login (no AUTH in its reply to EHLO); leave login "
                    "and password empty to send without one")
        cases = [  # EHLO offers, settings, reason line
            (["8BITMIME"], {}, no_login),
            (["8BITMIME"], {"DORVANE_TLS": "off"}, no_login),
            (["STARTTLS"], {"DORVANE_TLS": "off"},
             "the server offers no login before TLS (no AUTH in its reply to EHLO), and "
             "DORVANE_TLS=off keeps the STARTTLS it offers unused; without DORVANE_TLS=off "
             "the login is tried over TLS"),
        ]
        for offers, env, reason in cases:
            with self.subTest(offers=offers, env=env):
                with fx.ScriptedPeer("auth(none_answers_250)", offers=offers) as peer:
                    run = fx.run_dorvane(mail_args(peer.address, login="me", password="pw"),
                                         trace=False, env=env, timeout=30)
                self.assertReason(run, fx.EX_UNAVAILABLE, reason)
                self.assertFalse(any(line.upper().startswith((b"AUTH", b"MAIL"))
                                     for line in peer.transcript), peer.transcript)

    def test_a_forced_login_answered_with_250_is_no_refusal(self):
        with fx.ScriptedPeer("auth(none_answers_250)") as peer:
            run = fx.run_dorvane(mail_args(peer.address, login="me", password="pw"),
                                 trace=False,
                                 env={"DORVANE_TLS": "off", "DORVANE_AUTH": "login"}, timeout=30)
        self.assertReason(run, fx.EX_UNAVAILABLE, "unexpected reply to AUTH LOGIN: 250 2.0.0 Ok")
        self.assertIn(b"AUTH LOGIN", peer.transcript)

    def test_one_refused_recipient_of_several_means_nobody_got_it(self):
        with fx.SmtpServer(refused_recipients=["nobody@example.org"]) as server:
            run = fx.run_dorvane(mail_args(server.address, to="bob@example.org,nobody@example.org"),
                                 trace=False, timeout=30)
        self.assertReason(run, fx.EX_UNAVAILABLE,
                          "the server refused the recipient nobody@example.org: 550 5.1.1 "
                          "Recipient refused; nobody received the mail")
        self.assertEqual(server.messages, [])

class Trace(unittest.TestCase):
    """The trace shows each address tried, the dialogue, and one line naming the step
    that failed and why; never an earlier step's success quoted as the failure."""

    def assertReadable(self, run: fx.Run):
        lines = run.stderr.splitlines()
        self.assertFalse([line for line in lines if re.match(r"dorvane: status: \d", line)],
                         run.describe())
        self.assertFalse([line for line in lines if "Connect close:" in line], run.describe())
        failed = [line for line in lines if line.startswith("dorvane: failed: ")]
        self.assertEqual(len(failed), 1, run.describe())
        return failed[0]

    def test_each_address_tried_with_its_error(self):
        port = fx.closed_port()
        run = fx.run_dorvane(mail_args(f"127.0.0.1:{port}"), timeout=30)
        # The attempt in the system's words, whatever their case.
        self.assertIn(f"dorvane: connect 127.0.0.1:{port}: connection refused",
                      run.stderr.lower().splitlines(), run.describe())
        self.assertEqual(self.assertReadable(run),
                         f"dorvane: failed: Break from CONNECT: could not connect to "
                         f"127.0.0.1:{port}: connection refused")

    def test_a_certificate_fault_is_not_blamed_on_the_reply_to_starttls(self):
        with fx.SmtpServer(tls="starttls") as server:  # signed by an authority not trusted
            run = fx.run_dorvane(mail_args(server.address), env={"DORVANE_CAFILE": None},
                                 timeout=30)
        lines = run.stderr.splitlines()
        self.assertIn(f"dorvane: connect {server.address}: connected", lines, run.describe())
        self.assertIn("dorvane: C: STARTTLS", lines, run.describe())
        failed = self.assertReadable(run)
        self.assertTrue(failed.startswith("dorvane: failed: Break from STARTTLS: "), failed)
        self.assertIn("not signed by a trusted authority", failed)
        self.assertNotIn("220", failed)


if __name__ == "__main__":
    unittest.main()
