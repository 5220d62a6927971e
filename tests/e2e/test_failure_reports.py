"""How the program reports what became of the mail without the trace: the exit code of
each kind of outcome, and after the failure box one line that says what failed in plain
words, with no secret and no control byte in it."""

import base64
import os
import re
import tempfile
import unittest

import smtp_fixtures as fx

SENDER = "alice@example.org"
RECIPIENT = "bob@example.org"
PASSWORD = "pa55-w0rd-s3cret"
BOX = "Mail status: Not sent"


class ExitCodesAndReasons(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.missing = os.path.join(cls.folder.name, "report.pdf")

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def send(self, server: str, *, sender=SENDER, to=RECIPIENT, login="", files="",
             env=None) -> fx.Run:
        """One send without the trace; the password is in the mail string every time."""
        args = [fx.mail_string(server, sender, to, "Subject", "Body", login, PASSWORD,
                               "Not sent", "Sent", files)]
        return fx.run_dorvane(args, trace=False, env=env, timeout=30)

    def assertReported(self, run: fx.Run, code: int, reason: str):
        self.assertEqual(run.code, code, run.describe())
        if code == 0:
            self.assertEqual((run.stdout, run.stderr), ("Mail status: Sent\n", ""), run.describe())
        else:
            self.assertEqual(run.stdout, "", run.describe())
            if isinstance(reason, re.Pattern):
                box, line = run.stderr.splitlines()
                self.assertEqual(box, BOX, run.describe())
                self.assertRegex(line.removeprefix("dorvane: "), reason, run.describe())
            else:
                self.assertEqual(run.stderr.splitlines(), [BOX, "dorvane: " + reason],
                                 run.describe())
        for secret in (PASSWORD, base64.b64encode(PASSWORD.encode()).decode()):
            self.assertNotIn(secret, run.stdout + run.stderr, run.describe())

    def test_one_row_per_kind_of_outcome(self):
        port = fx.closed_port()
        rows = [  # what happens, how to make it happen, exit code, reason line
            ("sent", lambda: self.with_server(lambda s: self.send(s.address)), 0, ""),
            ("4xx reply", lambda: self.with_peer(
                "refuses_mail(451)", lambda a: self.send(a)),  # 451 4.3.0 try again later
             fx.EX_TEMPFAIL,
             f"the server refused the sender {SENDER}: 451 4.3.0 try again later"),
            ("server not reachable", lambda: self.send(f"127.0.0.1:{port}"), fx.EX_TEMPFAIL,
             f"could not connect to 127.0.0.1:{port}: connection refused"),
            ("time limit", lambda: self.with_peer(
                "silent", lambda a: self.send(a, env={"DORVANE_TIMEOUT": "1"})),
             fx.EX_TEMPFAIL,
             re.compile(r"no greeting from the server within 1 s; a port that speaks TLS from "
                        r"the first byte needs smtps://127\.0\.0\.1:\d+$")),
            ("lost connection", lambda: self.with_peer("after_hello(close_without_reply)",
                                                       lambda a: self.send(a)),
             fx.EX_TEMPFAIL, f"the server refused the sender {SENDER}: no reply (connection closed)"),
            ("5xx reply", lambda: self.with_server(
                lambda s: self.send(s.address, to="nobody@example.org"),
                refused_recipients=["nobody@example.org"]), fx.EX_UNAVAILABLE,
             "the server refused the recipient nobody@example.org: 550 5.1.1 Recipient refused"),
            ("credentials refused", lambda: self.with_server(
                lambda s: self.send(s.address, login="mailer", env={"DORVANE_TLS": "off"}),
                user="mailer", password="other"),
             fx.EX_NOPERM,
             "the server refused the login: 535 5.7.8 Authentication credentials invalid"),
            ("missing file", lambda: self.send(f"127.0.0.1:{port}", files=self.missing),
             fx.EX_NOINPUT, f"{self.missing}: no such file"),
            ("unusable server field", lambda: self.send("127.0.0.1:70000"), fx.EX_CONFIG,
             "the server field is not a host, host:port or address: 127.0.0.1:70000"),
            ("refused address", lambda: self.send(
                f"127.0.0.1:{port}", sender="a@b> NOTIFY=SUCCESS ORCPT=rfc822;evil@x"),
             fx.EX_DATAERR,
             "the sender \"a@b> NOTIFY=SUCCESS ORCPT=rfc822;evil@x\" cannot be used: it has "
             "\"<\" or \">\" outside the one pair that encloses the address"),
        ]
        for name, run_it, code, reason in rows:
            with self.subTest(name):
                self.assertReported(run_it(), code, reason)

    def test_file_that_says_it_is_empty_but_has_content_is_refused(self):
        # The kernel's files report a size of 0; attached by it they would go out empty.
        if fx.runs_windows_program() or not os.path.exists("/proc/version"):
            self.skipTest("no /proc here")
        with fx.ScriptedPeer("polite") as peer:
            run = self.send(peer.address, files="/proc/version")
        self.assertReported(run, fx.EX_NOINPUT,
                            "/proc/version: the file says it is empty but has content (as files "
                            "under /proc and /sys do), so its size cannot be known before "
                            "sending; copy it to an ordinary file and attach that")
        self.assertEqual(peer.connections, 0)

    def test_reason_line_masks_what_could_drive_the_terminal(self):
        # The peer refuses MAIL with "550 5.7.1 \x1b]0;owned\x07 go \u202eaway\xc2\x9b" in
        # UTF-8: a terminal title sequence, a bidirectional override and a C1 control.
        run = self.with_peer("refuses_mail(terminal_controls)", lambda a: self.send(a))
        self.assertReported(run, fx.EX_UNAVAILABLE,
                            f"the server refused the sender {SENDER}: 550 5.7.1 ?]0;owned? go "
                            "?away\u00c2?")

    def test_reason_line_cuts_a_long_reply_and_the_trace_keeps_it_whole(self):
        run = self.with_peer("refuses_mail(700_lines)", lambda a: self.send(a))
        traced = self.with_peer("refuses_mail(700_lines)", lambda a: fx.run_dorvane(
            [fx.mail_string(a, SENDER, RECIPIENT, "Subject", "Body", "", "", "Not sent", "Sent")],
            trace=True, timeout=30))
        self.assertEqual(run.code, fx.EX_UNAVAILABLE, run.describe())
        box, reason = run.stderr.splitlines()
        self.assertEqual(box, BOX)
        self.assertRegex(reason, r"^dorvane: the server refused the sender [^:]+: 550-5\.7\.1 "
                                 r"line 1 x+ 550-5\.7\.1 line 2 .* \[\d+ more bytes cut\]$")
        self.assertLess(len(reason), 500)
        for n in (1, 350, 700):
            self.assertIn(f"5.7.1 line {n} ", traced.stderr)

    def test_refused_address_never_reaches_the_wire(self):
        with fx.ScriptedPeer("polite") as peer:
            for sender, to in ((SENDER, "bob@example.org> NOTIFY=SUCCESS"),
                               (SENDER, "bob@example.org\nRSET"),
                               ("a@b ORCPT=rfc822;evil@x", RECIPIENT),
                               ("", RECIPIENT)):  # the null sender has no use here
                with self.subTest(sender=sender, to=to):
                    self.assertEqual(self.send(peer.address, sender=sender, to=to).code,
                                     fx.EX_DATAERR)
        self.assertEqual((peer.connections, peer.transcript), (0, []))

    @staticmethod
    def with_server(action, **options):
        with fx.SmtpServer(**options) as server:
            return action(server)

    @staticmethod
    def with_peer(name, action):
        with fx.ScriptedPeer(name) as peer:
            return action(peer.address)


if __name__ == "__main__":
    unittest.main()
