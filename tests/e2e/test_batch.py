"""`dorvane --batch`: many mail strings from one input, consecutive mails to one server
over one connection, one line per mail on stdout and one exit code for the batch."""

import os
import tempfile
import unittest
from typing import List, Sequence

import mail_checks
import smtp_fixtures as fx

SENDER = "alice@example.org"
RECIPIENT = "bob@example.org"
# The test server speaks plain text: its users allow the login to cross in clear.
CLEAR_TEXT_LOGIN = {"DORVANE_TLS": "off"}


def record(address: str, subject: str, *, body: str = "Body", to: str = RECIPIENT,
           login: str = "", password: str = "", files: str = None) -> str:
    """One mail string, its box texts naming the subject."""
    fields = [address, SENDER, to, subject, body, login, password, f"Not sent {subject}",
              f"Sent {subject}"]
    if files is not None:
        fields.append(files)
    return fx.mail_string(*fields)


def nul_separated(records: Sequence[str]) -> bytes:
    """As printf '%s\\0' writes them."""
    return b"".join(r.encode() + b"\0" for r in records)


def mail_line(number: int, code: int, box: str) -> str:
    return f"{number}\t{code}\tMail status: {box}"


class BatchTestCase(unittest.TestCase):
    def run_batch(self, data: bytes, *, stdin: bool = False, env: dict = None) -> fx.Run:
        """The batch from a file, or piped into `--batch -`."""
        if stdin:
            return fx.run_dorvane(["--batch", "-"], input=data, env=env)
        with tempfile.NamedTemporaryFile(prefix="dorvane-batch-", delete=False) as handle:
            handle.write(data)
        self.addCleanup(os.unlink, handle.name)
        return fx.run_dorvane(["--batch", handle.name], env=env)

    def assertLines(self, run: fx.Run, lines: List[str], summary: str, code: int):
        self.assertEqual(run.stdout.splitlines(), lines, run.describe())
        self.assertEqual(run.stderr.splitlines()[-1], summary, run.describe())
        self.assertEqual(run.code, code, run.describe())

    def assertSubjects(self, messages, subjects: List[str], run: fx.Run):
        """Each message parses cleanly, with the subjects in this order."""
        parsed = [mail_checks.parse(m.content if hasattr(m, "content") else m)
                  for m in messages]
        self.assertEqual([m["Subject"] for m in parsed], subjects, run.describe())
        for message in parsed:
            self.assertEqual(mail_checks.all_defects(message), [], run.describe())


class SharedConnections(BatchTestCase):
    def test_three_mails_go_over_one_connection(self):
        bodies = ["one line", "two\nlines", ".a dot\r\nand # a hash"]
        with fx.SmtpServer() as server:
            records = [record(server.address, f"Mail {n}", body=body.replace("#", "\\#"))
                       for n, body in enumerate(bodies, 1)]
            run = self.run_batch(nul_separated(records))
        self.assertLines(run, [mail_line(n, 0, f"Sent Mail {n}") for n in (1, 2, 3)],
                         "3 mails: 3 sent, 0 failed", 0)
        self.assertEqual(server.connections, 1, run.describe())
        self.assertSubjects(server.messages, ["Mail 1", "Mail 2", "Mail 3"], run)
        for message, body in zip(server.messages, bodies):
            text = mail_checks.body_text(mail_checks.parse(message.content))
            self.assertEqual(text.replace("\r\n", "\n").rstrip("\n"),
                             body.replace("\r\n", "\n"), run.describe())

    def test_lines_from_standard_input(self):
        with fx.SmtpServer() as server:
            data = (f"{record(server.address, 'First')}\r\n\n"
                    f"{record(server.address, 'Second')}").encode()
            run = self.run_batch(data, stdin=True)
        self.assertLines(run, [mail_line(1, 0, "Sent First"), mail_line(2, 0, "Sent Second")],
                         "2 mails: 2 sent, 0 failed", 0)
        self.assertEqual(server.connections, 1, run.describe())
        self.assertSubjects(server.messages, ["First", "Second"], run)

    def test_two_servers_interleaved(self):
        with fx.SmtpServer() as first, fx.SmtpServer() as second:
            order = [(first, "A1"), (second, "B1"), (first, "A2"), (first, "A3"), (second, "B2")]
            run = self.run_batch(nul_separated([record(s.address, n) for s, n in order]),
                                 stdin=True)
        self.assertLines(run, [mail_line(n, 0, f"Sent {s}") for n, (_, s) in enumerate(order, 1)],
                         "5 mails: 5 sent, 0 failed", 0)
        # A new connection at every change of server, and only then.
        self.assertEqual((first.connections, second.connections), (2, 2), run.describe())
        self.assertSubjects(first.messages, ["A1", "A2", "A3"], run)
        self.assertSubjects(second.messages, ["B1", "B2"], run)

    def test_the_password_from_the_environment_serves_every_login(self):
        with fx.SmtpServer(user="mailer", password="Pw0rd-XyZ") as server:
            records = [record(server.address, f"Mail {n}", login="mailer") for n in (1, 2)]
            records.append(record(server.address, "No login"))
            run = self.run_batch(nul_separated(records),
                                 env={**CLEAR_TEXT_LOGIN, "DORVANE_PASSWORD": "Pw0rd-XyZ"})
        self.assertLines(run, [mail_line(1, 0, "Sent Mail 1"), mail_line(2, 0, "Sent Mail 2"),
                               mail_line(3, 0, "Sent No login")],
                         "3 mails: 3 sent, 0 failed", 0)
        # One connection with the login, a new one without it.
        self.assertEqual(server.connections, 2, run.describe())
        self.assertEqual([m.login for m in server.messages], [b"mailer", b"mailer", None])
        self.assertNotIn("Pw0rd-XyZ", run.stdout + run.stderr)


class FailuresInABatch(BatchTestCase):
    def test_a_refused_mail_fails_alone(self):
        with fx.SmtpServer(refused_recipients=["nobody@example.org"]) as server:
            records = [record(server.address, "Before"),
                       record(server.address, "Refused", to="nobody@example.org"),
                       record(server.address, "After")]
            run = self.run_batch(nul_separated(records))
        self.assertLines(run, [mail_line(1, 0, "Sent Before"),
                               mail_line(2, fx.EX_UNAVAILABLE, "Not sent Refused"),
                               mail_line(3, 0, "Sent After")],
                         "3 mails: 2 sent, 1 failed", fx.EX_UNAVAILABLE)
        reasons = [line for line in run.stderr.splitlines() if line.startswith("mail ")]
        self.assertEqual(len(reasons), 1, run.describe())
        self.assertIn("mail 2: the server refused the recipient", reasons[0])
        # RSET after the refusal, and the next mail on the same connection.
        self.assertEqual(server.connections, 1, run.describe())
        self.assertSubjects(server.messages, ["Before", "After"], run)

    def test_a_server_that_ends_the_connection_in_the_middle(self):
        # (catalogue entry, the code of each of three mails, connections, DATA commands)
        cases = [
            # Nothing of the mail was taken: it goes again on a new connection.
            ("batch(421_at_second_mail)", [0, 0, 0], 2, 3),
            # Its "." had gone out: it may have been delivered, so it is not sent again.
            ("batch(421_after_second_dot)", [0, fx.EX_TEMPFAIL, 0], 2, 3),
            # A stated limit of messages per connection: a new connection.
            ("batch(452_after_one_mail)", [0, 0, 0], 2, 4),
        ]
        for name, codes, connections, data_commands in cases:
            with self.subTest(name), fx.ScriptedPeer(name) as peer:
                records = [record(peer.address, f"Mail {n}") for n in (1, 2, 3)]
                run = self.run_batch(nul_separated(records))
            lines = [mail_line(n, code, f"{'Sent' if code == 0 else 'Not sent'} Mail {n}")
                     for n, code in enumerate(codes, 1)]
            failed = sum(1 for code in codes if code)
            self.assertLines(run, lines, f"3 mails: {3 - failed} sent, {failed} failed",
                             max(codes))
            self.assertEqual(peer.connections, connections, run.describe())
            self.assertEqual(peer.transcript.count(b"DATA"), data_commands, run.describe())
            self.assertEqual(peer.errors, [])

    def test_replies_out_of_step_take_an_acceptance_back(self):
        # The 250 a mail got may not have been for its ".": it is not counted as sent.
        cases = [
            # QUIT refused after the last mail was accepted.
            ("end_of_message(quit_554)", ["Body", "Body"], [0, fx.EX_UNAVAILABLE],
             "mail 2: the server answered QUIT with a refusal"),
            # A 250 to the line "The end." before our ".". Seen before the "." goes out, it
            # fails the mail at once; seen only after, the 554 to the "." comes where the
            # next mail's replies should be. Either way the third mail, on a new
            # connection, is the one sent.
            ("end_of_message(early_250_pipelining)", ["Hello\nThe end.", "Body", "Body"],
             [fx.EX_UNAVAILABLE, fx.EX_UNAVAILABLE, 0], "mail 1: "),
        ]
        for name, bodies, codes, reason in cases:
            with self.subTest(name), fx.ScriptedPeer(name) as peer:
                run = self.run_batch(nul_separated(
                    [record(peer.address, f"Mail {n}", body=body)
                     for n, body in enumerate(bodies, 1)]))
            lines = [mail_line(n, code, f"{'Sent' if code == 0 else 'Not sent'} Mail {n}")
                     for n, code in enumerate(codes, 1)]
            failed = sum(1 for code in codes if code)
            self.assertLines(run, lines,
                             f"{len(codes)} mails: {len(codes) - failed} sent, {failed} failed",
                             fx.EX_UNAVAILABLE)
            self.assertIn(reason, run.stderr, run.describe())

    def test_a_refused_login_is_not_tried_again(self):
        with fx.SmtpServer(user="mailer", password="right-pw") as server:
            records = [record(server.address, f"Wrong {n}", login="mailer", password="wrong-pw")
                       for n in (1, 2)]
            records.append(record(server.address, "Right", login="mailer", password="right-pw"))
            run = self.run_batch(nul_separated(records), env=CLEAR_TEXT_LOGIN)
        self.assertLines(run, [mail_line(1, fx.EX_NOPERM, "Not sent Wrong 1"),
                               mail_line(2, fx.EX_NOPERM, "Not sent Wrong 2"),
                               mail_line(3, 0, "Sent Right")],
                         "3 mails: 1 sent, 2 failed", fx.EX_NOPERM)
        self.assertIn("mail 2: the server refused this login for an earlier mail", run.stderr)
        # One refused login, then the right one: the second mail made no connection.
        self.assertEqual(server.connections, 2, run.describe())
        self.assertEqual(server.commands.count("AUTH"), 2, run.describe())
        self.assertNotIn("wrong-pw", run.stdout + run.stderr)

    def test_a_bad_record_fails_alone(self):
        with fx.SmtpServer() as server:
            records = [
                record(server.address, "Good"),
                # A "#" not written "\#" shifts the fields: refused, no field echoed.
                record(server.address, "Invoice #12", login="me", password="s3cret-pw",
                       files="a#b"),
                record(server.address, "Missing file", files="/nonexistent/file.pdf"),
                record(server.address, "Bad address", to="<bob@example.org> x"),
                "just one field",
                # A "#" in the body: its rest reads as a login with a blank and no password.
                f"{server.address}#{SENDER}#{RECIPIENT}#Room change#Meet in room #5 today",
                # Two mail strings joined on one line.
                record(server.address, "One", files="") + "; " + record(server.address, "Two"),
                record(server.address, "Last"),
            ]
            run = self.run_batch("\n".join(records).encode())
        self.assertLines(run, [mail_line(1, 0, "Sent Good"), f"2\t{fx.EX_USAGE}\tMail status",
                               mail_line(3, fx.EX_NOINPUT, "Not sent Missing file"),
                               mail_line(4, fx.EX_DATAERR, "Not sent Bad address"),
                               f"5\t{fx.EX_USAGE}\tMail status", f"6\t{fx.EX_USAGE}\tMail status",
                               f"7\t{fx.EX_USAGE}\tMail status", mail_line(8, 0, "Sent Last")],
                         "8 mails: 2 sent, 6 failed", fx.EX_USAGE)
        self.assertNotIn("s3cret-pw", run.stdout + run.stderr)
        self.assertIn("mail 2: the mail string has more than 10 fields; write \\# for a", run.stderr)
        self.assertIn("mail 7: the record has more than 10 fields and looks like several mail "
                      "strings on one line; records are separated by line ends or NUL bytes, "
                      'not by ";" or blanks\n', run.stderr)
        self.assertEqual(server.connections, 1, run.describe())
        self.assertSubjects(server.messages, ["Good", "Last"], run)

    def test_an_input_that_cannot_be_read(self):
        run = fx.run_dorvane(["--batch", "/nonexistent/mails"])
        self.assertEqual(run.code, fx.EX_NOINPUT, run.describe())
        self.assertEqual(run.stdout, "", run.describe())
        self.assertEqual(run.stderr, "dorvane: /nonexistent/mails: no such file\n",
                         run.describe())
        run = fx.run_dorvane(["--batch"])
        self.assertEqual(run.code, fx.EX_USAGE, run.describe())


class Progress(BatchTestCase):
    def test_the_progress_line_counts_the_mails_of_a_file(self):
        with fx.SmtpServer() as server:
            records = [record(server.address, f"Mail {n}") for n in (1, 2)]
            run = self.run_batch(nul_separated(records), env={"DORVANE_PROGRESS": "1"})
        self.assertEqual(run.code, 0, run.describe())
        self.assertIn("\rmail 1 of 2", run.stderr, run.describe())


if __name__ == "__main__":
    unittest.main()
