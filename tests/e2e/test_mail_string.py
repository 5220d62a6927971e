"""The mail string against a real SMTP server: a "#" written as \\# stays in its field, and a
mail string with text after its tenth field is refused before any connection."""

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


if __name__ == "__main__":
    unittest.main()
