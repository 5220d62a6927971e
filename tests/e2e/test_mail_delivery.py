"""The program against a real SMTP server: what arrives, and how each outcome is reported."""

import base64
import os
import tempfile
import unittest
from typing import Optional

import mail_checks
import smtp_fixtures as fx

SENDER = "alice@example.org"
RECIPIENT = "bob@example.org"
FAILURE_BOX = "Not sent"
SUCCESS_BOX = "Mail sent"
# The test server speaks plain text: its users allow the login to cross in clear.
CLEAR_TEXT_LOGIN = {"DORVANE_TLS": "off"}


def fields(server, *, sender=SENDER, to=RECIPIENT, subject="Monthly report",
           body="Figures attached.", login="", password="", failure=FAILURE_BOX,
           success=SUCCESS_BOX, files=None):
    """The mail string for one send; `files` None leaves field 9 out entirely."""
    values = [server.address, sender, to, subject, body, login, password, failure, success]
    if files is not None:
        values.append(files)
    return fx.mail_string(*values)


def box_line(text: str) -> str:
    """How a message box shows on the console: the caption, then the text if any."""
    return f"Mail status: {text}" if text else "Mail status"


class MailTestCase(unittest.TestCase):
    def assertSent(self, run: fx.Run, server: fx.SmtpServer, box: str = SUCCESS_BOX):
        """Exit 0, the success box alone on stdout, exactly one message received."""
        self.assertEqual(run.code, 0, run.describe())
        self.assertEqual(run.stdout, box_line(box) + "\n", run.describe())
        self.assertEqual(len(server.messages), 1, run.describe())
        mail_checks.check_line_lengths(self, server.messages[0].content)
        return server.messages[0]

    def assertFailed(self, run: fx.Run, failure_text: str, code: Optional[int] = None,
                     box: str = FAILURE_BOX):
        """The exit code of the failure's kind (any failure's code when `code` is None),
        the failure box on stderr, the step that failed named in the trace."""
        if code is None:
            self.assertIn(run.code, fx.FAILURE_CODES, run.describe())
        else:
            self.assertEqual(run.code, code, run.describe())
        self.assertEqual(run.stdout, "", run.describe())
        self.assertIn(box_line(box), run.stderr.splitlines(), run.describe())
        self.assertIn(failure_text, run.stderr, run.describe())


class PlainMessage(MailTestCase):
    def test_arrives_with_its_headers_and_body(self):
        with fx.SmtpServer() as server:
            run = fx.run_dorvane([fields(server)])
            mail = self.assertSent(run, server)
        self.assertEqual((mail.mail_from, mail.rcpt_tos), (SENDER, [RECIPIENT]))
        msg = mail_checks.parse(mail.content)
        mail_checks.check_headers(self, msg, sender=SENDER, to=RECIPIENT, subject="Monthly report")
        self.assertEqual(msg.get_content_type(), "text/plain")
        self.assertEqual(msg.get_content_charset(), "utf-8")
        self.assertEqual(mail_checks.all_defects(msg), [])
        self.assertEqual(mail_checks.body_text(msg), "Figures attached.\r\n")

    def test_fields_arrive_exactly_as_typed(self):
        cases = [  # parameters (the mail string may be split into several), subject, body, box
            (lambda s: [fields(s, subject="00123", body="0042", success="007")],
             "00123", "0042", "007"),
            (lambda s: [fields(s, subject="1.50", body=".5", success="-5")], "1.50", ".5", "-5"),
            (lambda s: [fields(s, subject="%2F%1", body="100%2Fgrowth %2", success="%2")],
             "%2F%1", "100%2Fgrowth %2", "%2"),
            # Parameters are joined with one blank between each two, and a "%2" in one of
            # them is not replaced by the next parameter.
            (lambda s: [f"{s.address}#{SENDER}#{RECIPIENT}#Rate", "%2F", "fell#Body",
                        "a%2b", f"c###{FAILURE_BOX}#Sent", "%2"],
             "Rate %2F fell", "Body a%2b c", "Sent %2"),
        ]
        for make_args, subject, body, box in cases:
            with self.subTest(subject=subject), fx.SmtpServer() as server:
                run = fx.run_dorvane(make_args(server))
                mail = self.assertSent(run, server, box=box)
                msg = mail_checks.parse(mail.content)
                self.assertEqual(str(msg["Subject"]), subject)
                self.assertEqual(mail_checks.body_text(msg), body + "\r\n")

    def test_server_field_forms(self):
        cases = [("127.0.0.1", lambda s: f"127.0.0.1:{s.port}"),
                 ("127.0.0.1", lambda s: f"localhost:{s.port}")]
        if fx.ipv6_loopback_works():
            cases.append(("::1", lambda s: f"[::1]:{s.port}"))
        for host, address in cases:
            with fx.SmtpServer(host=host) as server:
                text = address(server)
                with self.subTest(text):
                    run = fx.run_dorvane([fx.mail_string(text, SENDER, RECIPIENT, "s", "b")])
                    self.assertEqual(run.code, 0, run.describe())
                    self.assertEqual(len(server.messages), 1, run.describe())

    def test_recipients_are_cut_trimmed_and_empty_ones_skipped(self):
        to = " bob@example.org, carol@example.org;dave@example.org,;  ;erin@example.org "
        with fx.SmtpServer() as server:
            mail = self.assertSent(fx.run_dorvane([fields(server, to=to)]), server)
        self.assertEqual(mail.rcpt_tos, ["bob@example.org", "carol@example.org",
                                         "dave@example.org", "erin@example.org"])

    def test_dot_lines_and_bare_line_feeds_in_the_body(self):
        body = ".starts with a dot\nfirst\n.\nsecond\n..\n.third\r\nfourth\n\nlast ."
        expected = body.replace("\r\n", "\n").replace("\n", "\r\n") + "\r\n"
        with fx.SmtpServer() as server:
            mail = self.assertSent(fx.run_dorvane([fields(server, body=body)]), server)
        self.assertEqual(mail_checks.body_text(mail_checks.parse(mail.content)), expected)

    def test_non_ascii_text_decodes_back(self):
        cases = [  # charset of the command line (None: the default), subject, body
            (None, "Grüße — Отчёт №5 ✓", "Привет, мир. Grüße aus Köln."),
            ("windows-1251", "Отчёт №5 за май", "Привет, мир.\nВторая строка."),
        ]
        for charset, subject, body in cases:
            codec = charset or "utf-8"
            if charset and fx.runs_windows_program():
                continue  # a Windows command line is Unicode text: bytes in another charset cannot reach it
            with self.subTest(charset=codec), fx.SmtpServer() as server:
                args = [fields(server, subject=subject, body=body).encode(codec)]
                run = fx.run_dorvane(args, env={"DORVANE_CHARSET": charset})
                mail = self.assertSent(run, server)
                mail_checks.check_headers_are_ascii(self, mail.content)
                msg = mail_checks.parse(mail.content)
                self.assertEqual(str(msg["Subject"]), subject)
                self.assertEqual(mail_checks.body_text(msg).replace("\r\n", "\n"), body + "\n")


class WireSafety(MailTestCase):
    """Texts no strict server refuses, which every parser reads back as typed."""

    def test_long_lines_and_many_recipients_arrive_whole(self):
        recipients = [f"user{number}@example.org" for number in range(60)]
        long_line = "".join(chr(ord("a") + number % 26) for number in range(2000))
        cases = [  # subject, body, the body as it arrives
            (" ".join(f"word{number}" for number in range(200))[:1200], long_line + "\nend",
             long_line + "\r\nend\r\n"),
            ("y" * 1200, "Grüße " + long_line + "\n", "Grüße " + long_line + "\r\n"),
            ("Hello", "Hello\n", "Hello\r\n"),
        ]
        for subject, body, arrives in cases:
            with self.subTest(subject=subject[:20], body=body[:20]), fx.SmtpServer() as server:
                run = fx.run_dorvane([fields(server, to=",".join(recipients), subject=subject,
                                             body=body)])
                mail = self.assertSent(run, server)
                self.assertEqual(mail.rcpt_tos, recipients)
                msg = mail_checks.parse(mail.content)
                self.assertEqual(mail_checks.all_defects(msg), [])
                self.assertEqual(str(msg["Subject"]), subject)
                self.assertEqual([a.addr_spec for a in msg["To"].addresses], recipients)
                self.assertEqual(mail_checks.body_text(msg), arrives)
                mail_checks.check_headers_are_ascii(self, mail.content)

    def test_recipients_typed_with_semicolons_parse_to_every_address(self):
        to = "bob@example.org; carol@example.org;dave@example.org , erin@example.org"
        with fx.SmtpServer() as server:
            mail = self.assertSent(fx.run_dorvane([fields(server, to=to)]), server)
        header = mail_checks.parse(mail.content)["To"]
        self.assertEqual([a.addr_spec for a in header.addresses],
                         ["bob@example.org", "carol@example.org", "dave@example.org",
                          "erin@example.org"])
        self.assertEqual(header.defects, ())

    def test_non_ascii_display_names_decode_back(self):
        sender = "Jörg Müller <alice@example.org>"
        to = "Анна Петрова <bob@example.org>; Zoë <carol@example.org>;dave@example.org"
        with fx.SmtpServer() as server:
            run = fx.run_dorvane([fields(server, sender=sender, to=to)])
            mail = self.assertSent(run, server)
        self.assertEqual((mail.mail_from, mail.rcpt_tos),
                         ("alice@example.org",
                          ["bob@example.org", "carol@example.org", "dave@example.org"]))
        mail_checks.check_headers_are_ascii(self, mail.content)
        msg = mail_checks.parse(mail.content)
        self.assertEqual(mail_checks.all_defects(msg), [])
        for name, expected in (("From", [("Jörg Müller", "alice@example.org")]),
                               ("To", [("Анна Петрова", "bob@example.org"),
                                       ("Zoë", "carol@example.org"),
                                       ("", "dave@example.org")])):
            header = msg[name]
            self.assertEqual(header.defects, (), name)
            self.assertEqual([(a.display_name, a.addr_spec) for a in header.addresses], expected)


class Attachments(MailTestCase):
    SIZES = {"empty.bin": 0, "s89.bin": 89, "s90.bin": 90, "s91.bin": 91, "s179.bin": 179,
             "s180.bin": 180, "s181.txt": 181, "random 1M.dat": 1 << 20}

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.paths = {}
        for name, size in cls.SIZES.items():
            path = os.path.join(cls.folder.name, name)
            with open(path, "wb") as handle:
                handle.write(os.urandom(size))
            cls.paths[name] = path

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_files_arrive_byte_for_byte(self):
        names = list(self.SIZES)
        paths = [self.paths[name] for name in names]
        # Blanks around each name are no part of it; empty names are skipped.
        listed = " " + " *  ".join(paths[:4]) + " ** " + "*".join(paths[4:]) + " * "
        with fx.SmtpServer() as server:
            run = fx.run_dorvane([fields(server, files=listed)])
            mail = self.assertSent(run, server)
        msg = mail_checks.parse(mail.content)
        mail_checks.check_headers(self, msg, sender=SENDER, to=RECIPIENT, subject="Monthly report")
        mail_checks.check_multipart(self, msg, body="Figures attached.", files=paths)

    def test_dots_at_line_starts_in_subject_body_and_file_name(self):
        # Only the body is dot-stuffed: the header, the part heads and the base64 lines
        # must never begin a line with ".", or the server would take the dot away.
        path = os.path.join(self.folder.name, ".x")
        with open(path, "wb") as handle:
            handle.write(b".\r\n.\n" + os.urandom(300))
        with fx.SmtpServer() as server:
            run = fx.run_dorvane([fields(server, subject=".", body=".\n.", files=path)])
            mail = self.assertSent(run, server)
        msg = mail_checks.parse(mail.content)
        self.assertEqual(str(msg["Subject"]), ".")
        mail_checks.check_multipart(self, msg, body=".\r\n.", files=[path])

    def test_missing_file_fails_before_connecting(self):
        missing = os.path.join(self.folder.name, "no such file.pdf")
        for listed in (missing, f"{self.paths['s90.bin']}*{missing}*{self.paths['s89.bin']}"):
            with self.subTest(listed), fx.SmtpServer() as server:
                run = fx.run_dorvane([fields(server, files=listed)])
                self.assertFailed(run, "Break from ATTACHMENT", fx.EX_NOINPUT)
                self.assertEqual(server.connections, 0, run.describe())
                self.assertEqual(server.messages, [])


class Authentication(MailTestCase):
    def test_login_accepted(self):
        # login, password typed, DORVANE_PASSWORD, password the server checks, user it sees
        # (None: no AUTH was made)
        cases = [
            ("mailer", "s3cret pass", None, "s3cret pass", b"mailer"),
            ("0042", "00123", None, "00123", b"0042"),
            ("mailer", "", None, "unused", None),
            ("mailer", "", "from env", "from env", b"mailer"),
            ("mailer", "typed", "from env", "typed", b"mailer"),  # the mail string wins
            ("", "", "from env", "unused", None),  # no login: the variable is not used
        ]
        for login, password, env_password, checked, seen in cases:
            with self.subTest(login=login, password=password, env=env_password), \
                    fx.SmtpServer(user=login or "mailer", password=checked) as server:
                run = fx.run_dorvane([fields(server, login=login, password=password)],
                                     env={**CLEAR_TEXT_LOGIN, "DORVANE_PASSWORD": env_password})
                self.assertEqual(self.assertSent(run, server).login, seen)
                if env_password:
                    self.assertNotIn(env_password, run.stdout + run.stderr)

    def test_login_refused_and_password_never_traced(self):
        password = "wrong-s3cret"
        with fx.SmtpServer(user="mailer", password="s3cret") as server:
            run = fx.run_dorvane([fields(server, login="mailer", password=password)],
                                 env=CLEAR_TEXT_LOGIN)
            self.assertFailed(run, "Break from Password-sending", fx.EX_NOPERM)
            self.assertEqual(server.messages, [])
        for secret in (password, base64.b64encode(password.encode()).decode()):
            self.assertNotIn(secret, run.stderr)


class Failures(MailTestCase):
    def test_refused_recipient_stops_the_send(self):
        to = f"{RECIPIENT},nobody@example.org,carol@example.org"
        with fx.SmtpServer(refused_recipients=["nobody@example.org"]) as server:
            run = fx.run_dorvane([fields(server, to=to)])
            self.assertFailed(run, "Break from TO-sending", fx.EX_UNAVAILABLE)
            self.assertEqual(server.messages, [])

    def test_unreachable_server(self):
        port = fx.closed_port()
        for box in (FAILURE_BOX, ""):
            with self.subTest(box=box):
                args = [fx.mail_string(f"127.0.0.1:{port}", SENDER, RECIPIENT, "s", "b", "", "",
                                       box, SUCCESS_BOX)]
                quiet = fx.run_dorvane(args, trace=False, timeout=30)
                reason = f"dorvane: could not connect to 127.0.0.1:{port}: connection refused"
                self.assertEqual((quiet.code, quiet.stdout, quiet.stderr),
                                 (fx.EX_TEMPFAIL, "", box_line(box) + "\n" + reason + "\n"),
                                 quiet.describe())
                traced = fx.run_dorvane(args, timeout=30)
                self.assertFailed(traced, "Break from CONNECT", fx.EX_TEMPFAIL, box=box)


class InformationBox(unittest.TestCase):
    def test_shows_information_and_sends_nothing(self):
        with fx.SmtpServer() as server:
            for args in (["/ih"], ["/ih", fields(server)]):
                with self.subTest(args=args):
                    run = fx.run_dorvane(args, trace=False)
                    self.assertEqual(run.code, 0, run.describe())
                    self.assertNotEqual(run.stdout.strip(), "", run.describe())
                    self.assertEqual(run.stderr, "", run.describe())
            self.assertEqual(server.connections, 0)


if __name__ == "__main__":
    unittest.main()
