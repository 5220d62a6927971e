"""The mail string against a real SMTP server: a "#" written as \\# stays in its field, and a
mail string with text after its tenth field, with one field only, or with its fields shifted
by a forgotten \\# is refused before any connection."""

import os
import tempfile
import unittest

import mail_checks
import smtp_fixtures as fx

SENDER = "alice@example.org"
RECIPIENT = "bob@example.org"
USAGE_LINE = ('dorvane: the mail string has more than 10 fields; '
              'write \\# for a "#" inside a field')


class EscapedHash(unittest.TestCase):
    def test_hash_written_with_a_backslash_stays_in_its_field(self):
        cases = [  # subject and body as typed in the mail string, then as they arrive
            (r"Issue \#42 is fixed", "The full report text.",
             "Issue #42 is fixed", "The full report text."),
            (r"Invoice \#123", r"Please pay \#123 from C:\bills\ today.",
             "Invoice #123", r"Please pay #123 from C:\bills\ today."),
        ]
        for subject, body, subject_sent, body_sent in cases:
            with self.subTest(subject=subject), fx.SmtpServer() as server:
                args = [fx.mail_string(server.address, SENDER, RECIPIENT, subject, body,
                                       "", "", "Not sent", "Sent")]
                run = fx.run_dorvane(args)
                self.assertEqual((run.code, run.stdout), (0, "Mail status: Sent\n"),
                                 run.describe())
                self.assertEqual(len(server.messages), 1, run.describe())
                msg = mail_checks.parse(server.messages[0].content)
                self.assertEqual(str(msg["Subject"]), subject_sent)
                self.assertEqual(mail_checks.body_text(msg), body_sent + "\r\n")

    def test_trailing_hashes_after_the_tenth_field_still_send(self):
        for tail in ("#", "###"):
            with self.subTest(tail=tail), fx.SmtpServer() as server:
                args = [fx.mail_string(server.address, SENDER, RECIPIENT, "s", "b", "", "",
                                       "Not sent", "Sent", "") + tail]
                run = fx.run_dorvane(args)
                self.assertEqual(run.code, 0, run.describe())
                self.assertEqual(len(server.messages), 1, run.describe())


class TooManyFields(unittest.TestCase):
    def test_refused_before_connecting_without_echoing_a_field(self):
        password = "s3cret-pass"
        cases = [
            # An unescaped "#" in the subject shifts every later field past the tenth.
            ["{server}#" + SENDER + "#" + RECIPIENT + "#Invoice #123#Please pay.#me#"
             + password + "#Not sent#Sent#report.pdf"],
            ["{server}#f#t#s#b#me#" + password + "#e#k#a", "#extra#more"],
        ]
        for params in cases:
            with self.subTest(params=params), fx.SmtpServer() as server:
                args = [param.replace("{server}", server.address) for param in params]
                run = fx.run_dorvane(args)
                self.assertEqual((run.code, run.stdout), (64, ""), run.describe())
                self.assertEqual(run.stderr, USAGE_LINE + "\n", run.describe())
                self.assertEqual(server.connections, 0, run.describe())


# The README's own example of the trap and its neighbours: the password lands in the
# failure text, the success text in the file list.
README_PASSWORD = "Zx9PASSword"
README_SHAPES = [
    "{server}#me@example.org#you@example.org#Invoice #123#Body#me#Zx9PASSword#Not sent#Sent",
    "{server}#me@example.org#you@example.org#Invoice #123#Body#me#Zx9PASSword#Not sent#Sent#",
    "{server}#me@example.org#you@example.org#Invoice#Order #42#me#Zx9PASSword#Not sent#Sent",
    "{server}#me@example.org#you@example.org#Invoice#123#Thanks#me#Zx9PASSword#Not sent#Sent",
]


def run_as_batch_record(mail_string: str) -> fx.Run:
    with tempfile.NamedTemporaryFile(prefix="dorvane-batch-", delete=False) as handle:
        handle.write(mail_string.encode() + b"\0")
    try:
        return fx.run_dorvane(["--batch", handle.name])
    finally:
        os.unlink(handle.name)


class ShiftedFields(unittest.TestCase):
    def test_the_readme_example_never_prints_the_password(self):
        for shape in README_SHAPES:
            with self.subTest(shape=shape), fx.SmtpServer() as server:
                mail = shape.replace("{server}", server.address)
                single = fx.run_dorvane([mail])
                batch = run_as_batch_record(mail)
                self.assertEqual((single.code, single.stdout), (fx.EX_USAGE, ""),
                                 single.describe())
                self.assertRegex(single.stderr, r"^dorvane: the mail string looks shifted: .*\\#",
                                 single.describe())
                self.assertEqual((batch.code, batch.stdout), (fx.EX_USAGE, "1\t64\tMail status\n"),
                                 batch.describe())
                for run in (single, batch):
                    self.assertNotIn(README_PASSWORD, run.stdout + run.stderr, run.describe())
                self.assertEqual(server.connections, 0)

    def test_a_failure_before_connecting_shows_no_field_after_the_login(self):
        # A blank before a "#" is a sign of a shift too weak to refuse the string: fewer
        # fields were typed, so nothing is missing. Should the mail fail before the server
        # is reached, the failure box shows no text: it may be the password.
        port = fx.closed_port()
        cases = [  # server, recipients, exit code
            (f"127.0.0.1:{port}", RECIPIENT, fx.EX_TEMPFAIL),
            (f"127.0.0.1:{port}", "<bob@example.org> x", fx.EX_DATAERR),
        ]
        for server, recipients, code in cases:
            mail = fx.mail_string(server, SENDER, recipients, "Invoice ", "123", "Body", "me",
                                  README_PASSWORD, "Not sent")
            with self.subTest(recipients=recipients):
                single = fx.run_dorvane([mail])
                batch = run_as_batch_record(mail)
                self.assertEqual(single.code, code, single.describe())
                self.assertIn("Mail status", single.stderr.splitlines(), single.describe())
                self.assertEqual(batch.stdout, f"1\t{code}\tMail status\n", batch.describe())
                for run in (single, batch):
                    self.assertNotIn(README_PASSWORD, run.stdout + run.stderr, run.describe())

    def test_refused_before_anything_is_printed_or_sent(self):
        password = "s3cret-pass"
        cases = [
            # The password slides into the failure text, the success text into the files.
            ["{server}#" + SENDER + "#" + RECIPIENT + "#Invoice #123#See you at 5.#me#"
             + password + "#Not sent#Sent"],
            # The body is cut at the "#"; its rest becomes the login (as a shell splits it).
            ["{server}#" + SENDER + "#" + RECIPIENT + "#Room change#Meet", "in", "room", "#5",
             "today"],
        ]
        for params in cases:
            with self.subTest(params=params), fx.SmtpServer() as server:
                args = [param.replace("{server}", server.address) for param in params]
                run = fx.run_dorvane(args)
                self.assertEqual((run.code, run.stdout), (fx.EX_USAGE, ""), run.describe())
                lines = run.stderr.splitlines()
                self.assertEqual(len(lines), 1, run.describe())
                self.assertTrue(lines[0].startswith("dorvane: the mail string looks shifted"),
                                run.describe())
                self.assertIn("\\#", lines[0], run.describe())
                for field in (password, "Not sent", "Sent", "today", "me#"):
                    self.assertNotIn(field, run.stderr, run.describe())
                self.assertEqual(server.connections, 0, run.describe())

    def test_login_without_password_is_said_and_the_mail_goes_without_login(self):
        with fx.SmtpServer() as server:
            args = [fx.mail_string(server.address, SENDER, RECIPIENT, "s", "b", "me", "",
                                   "Not sent", "Sent")]
            run = fx.run_dorvane(args, trace=False)
            self.assertEqual((run.code, run.stdout), (0, "Mail status: Sent\n"), run.describe())
            self.assertIn("without a password", run.stderr, run.describe())
            self.assertEqual(server.commands, ["MAIL"], run.describe())


class OneField(unittest.TestCase):
    def test_a_string_without_hash_is_no_mail_string(self):
        for args in (["127.0.0.1"], ["127.0.0.1", "alice@example.org"], [r"a\#b"]):
            with self.subTest(args=args):
                run = fx.run_dorvane(args)
                self.assertEqual((run.code, run.stdout), (fx.EX_USAGE, ""), run.describe())
                self.assertEqual(run.stderr, 'dorvane: the mail string has only 1 field; '
                                 'fields are separated by "#"\n', run.describe())


if __name__ == "__main__":
    unittest.main()
