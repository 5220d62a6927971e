"""`dorvane --batch`: many mail strings from one input, consecutive mails to one server
over one connection, one line per mail on stdout and one exit code for the batch."""

import os
import re
import select
import signal
import subprocess
import tempfile
import unittest
from typing import List, Optional, Sequence

import mail_checks
import postfix_instance as pi
import smtp_fixtures as fx
import tls_certificates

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


def batch_exit_code(codes: Sequence[int]) -> int:
    """0 when every mail was sent, else the first code that is not 75, else 75."""
    failures = [code for code in codes if code]
    lasting = [code for code in failures if code != fx.EX_TEMPFAIL]
    return lasting[0] if lasting else (fx.EX_TEMPFAIL if failures else 0)


class LiveBatch:
    """`dorvane --batch -` fed through a pipe while it runs, its lines read as they come;
    used as a context manager. `env` adds settings. The program starts with SIGINT,
    SIGTERM and SIGHUP at their default action, whatever the test runner ignores."""

    BOUND_SECONDS = 30   # a line that takes longer is a hang, not slowness

    def __init__(self, env: Optional[dict] = None):
        self.env = fx.program_environment(**{"DORVANE_TIMEOUT": fx.DEFAULT_NETWORK_SECONDS,
                                             **(env or {})})

    def __enter__(self):
        self.errors = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(
            fx.wrapper_command() + [fx.program_path(), "--batch", "-"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.errors,
            env=self.env, start_new_session=True, restore_signals=True,
            preexec_fn=lambda: [signal.signal(number, signal.SIG_DFL) for number
                                in (signal.SIGINT, signal.SIGHUP, signal.SIGTERM)])
        return self

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for stream in (self.proc.stdin, self.proc.stdout, self.errors):
            stream.close()

    def send(self, data: bytes):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def line(self) -> str:
        """The next line on standard output; fails the test when none comes in time."""
        ready, _, _ = select.select([self.proc.stdout], [], [],
                                    self.BOUND_SECONDS * fx.time_scale())
        if not ready:
            raise AssertionError("no line from the batch in time")
        return self.proc.stdout.readline().decode().rstrip("\n")

    def finish(self, close_input: bool = True):
        """Exit code, the rest of standard output, standard error."""
        if close_input:
            self.proc.stdin.close()
        self.proc.wait(timeout=self.BOUND_SECONDS * fx.time_scale())
        rest = self.proc.stdout.read().decode()
        self.errors.seek(0)
        return self.proc.returncode, rest, self.errors.read().decode()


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

    def assertThreeMails(self, name: str, codes: List[int], connections: int,
                         data_commands: int, reason: Optional[str]):
        """Three mails to the catalogue's peer `name`: each line with its code, the
        connections and DATA commands the peer saw, and the reason of mail 2."""
        with fx.ScriptedPeer(name) as peer:
            records = [record(peer.address, f"Mail {n}") for n in (1, 2, 3)]
            run = self.run_batch(nul_separated(records))
        lines = [mail_line(n, code, f"{'Sent' if code == 0 else 'Not sent'} Mail {n}")
                 for n, code in enumerate(codes, 1)]
        failed = sum(1 for code in codes if code)
        self.assertLines(run, lines, f"3 mails: {3 - failed} sent, {failed} failed",
                         batch_exit_code(codes))
        self.assertEqual(peer.connections, connections, run.describe())
        self.assertEqual(peer.transcript.count(b"DATA"), data_commands, run.describe())
        self.assertEqual(peer.errors, [])
        if reason:
            self.assertIn("mail 2: ", run.stderr, run.describe())
            self.assertIn(reason, run.stderr, run.describe())
            self.assertNotIn("refused the message: no reply", run.stderr, run.describe())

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
        # Numbered by their lines: the second record is on the third.
        self.assertLines(run, [mail_line(1, 0, "Sent First"), mail_line(3, 0, "Sent Second")],
                         "2 mails: 2 sent, 0 failed", 0)
        self.assertEqual(server.connections, 1, run.describe())
        self.assertSubjects(server.messages, ["First", "Second"], run)

    @unittest.skipIf(fx.runs_windows_program(), "a pipe read through select")
    def test_each_record_is_sent_as_it_comes(self):
        # A producer writes one record per event: each mail reaches the server, and its
        # line the output, before the next record is written.
        for separator in (b"\0", b"\n"):
            with self.subTest(separator=separator), fx.SmtpServer() as server, \
                    LiveBatch() as batch:
                for n in (1, 2):
                    batch.send(record(server.address, f"Mail {n}").encode() + separator)
                    self.assertEqual(batch.line(), mail_line(n, 0, f"Sent Mail {n}"))
                    self.assertEqual(len(server.messages), n)
                code, rest, err = batch.finish()
            self.assertEqual((code, rest), (0, ""), err)
            self.assertEqual(err.splitlines()[-1], "2 mails: 2 sent, 0 failed", err)
            self.assertEqual(server.connections, 1, err)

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
        # (catalogue entry, the code of each of three mails, connections, DATA commands,
        # the reason of the failed mail)
        cases = [
            # Nothing of the mail was taken: it goes again on a new connection.
            ("batch(421_at_second_mail)", [0, 0, 0], 2, 3, None),
            # Its "." had gone out: it may have been delivered, so it is not sent again.
            ("batch(421_after_second_dot)", [0, fx.EX_TEMPFAIL, 0], 2, 3, "421 4.4.2"),
            # Gone without a word after the ".": nothing was refused.
            ("batch(closes_after_second_dot)", [0, fx.EX_TEMPFAIL, 0], 2, 3,
             'no reply to the final "." (connection closed); the mail may have been delivered'),
            # A stated limit of messages per connection: a new connection.
            ("batch(452_after_one_mail)", [0, 0, 0], 2, 4, None),
        ]
        for case in cases:
            with self.subTest(case[0]):
                self.assertThreeMails(*case)

    def test_mails_in_flight_each_get_the_verdict_of_their_own_replies(self):
        # (catalogue entry, the code of each mail, connections, DATA commands, the reason
        # of mail 2); the second connection of a peer no longer offers CHUNKING.
        cases = [
            ("batch(chunking_refuses_second_chunk)", [0, 69, 0], 1, 0, "554 5.6.0"),
            # Its chunk went out and no reply came: never sent again.
            ("batch(chunking_lost_inside_window)", [0, 75, 75], 1, 0,
             "no reply to BDAT LAST (connection closed); the mail may have been delivered"),
            # The 421 answered its MAIL FROM: nothing of it was taken, it goes again.
            ("batch(chunking_421_at_second_mail)", [0, 0, 0], 2, 2, None),
            # Out of step: the first 250 may have been for something else.
            ("batch(chunking_354_to_second_mail)", [75, 75, 75], 1, 0, "out of step"),
        ]
        for case in cases:
            with self.subTest(case[0]):
                self.assertThreeMails(*case)

    def test_a_server_that_drops_the_envelope_sent_with_the_dot(self):
        # Each envelope sent ahead would cost a full reply time limit: after the first
        # silence the mails go one by one, and only the mail after it needs a new connection.
        with fx.ScriptedPeer("batch(drops_envelope_after_dot)") as peer:
            run = self.run_batch(nul_separated([record(peer.address, f"Mail {n}")
                                                for n in (1, 2, 3, 4)]),
                                 env={"DORVANE_TIMEOUT": "2"})
        self.assertLines(run, [mail_line(n, 0, f"Sent Mail {n}") for n in (1, 2, 3, 4)],
                         "4 mails: 4 sent, 0 failed", 0)
        self.assertEqual(peer.connections, 2, run.describe())
        self.assertEqual(peer.errors, [])

    def test_replies_out_of_step(self):
        # A mail whose 250 may not have been for its "." may have been delivered: 75, never
        # sent again. The mail after it, whose "." never went out, goes once more on a new
        # connection. What came in step stands, and a mail is judged the same whatever
        # record follows it.
        early = "Hello\nThe end."   # the line the early peers answer before the "."
        missing = "/nonexistent/file.pdf"
        cases = [  # entry, (body, files) of each record, their codes, a reason, connections
            # QUIT refused after the last mail was accepted.
            ("end_of_message(quit_554)", [("Body", None)] * 2, [0, fx.EX_TEMPFAIL],
             "mail 2: the server answered QUIT with", 1),
            # A 250 to the line "The end." before our ".", then 554 to every ".": the first
            # mail's 250 is doubtful, seen before its "." goes out or after it (by the next
            # envelope's replies, or NOOP's), whatever record follows it.
            ("end_of_message(early_250_pipelining)", [(early, None), ("Body", None),
                                                      ("Body", None)],
             [fx.EX_TEMPFAIL, fx.EX_UNAVAILABLE, fx.EX_UNAVAILABLE], "mail 1: ", 2),
            ("end_of_message(early_250_pipelining)", [(early, None), ("Body", missing),
                                                      ("Body", None)],
             [fx.EX_TEMPFAIL, fx.EX_NOINPUT, fx.EX_UNAVAILABLE], "mail 1: ", 2),
            ("end_of_message(early_250)", [(early, None), ("Body", None)],
             [fx.EX_TEMPFAIL, fx.EX_UNAVAILABLE], "mail 1: ", 2),
            # The next mail's 250, 250 and 354 before the 554 to the first ".".
            ("batch(354_before_dot_reply)", [("Body", None)] * 3, [fx.EX_TEMPFAIL, 0, 0],
             "mail 1: the server answered RCPT TO with \"354 go ahead\" after it accepted", 2),
            # A 421 with the second 354, after the envelope was answered in step.
            ("batch(421_with_second_354)", [("Body", None)] * 3, [0, 0, 0], None, 2),
        ]
        for name, records, codes, reason, connections in cases:
            with self.subTest(name, records=len(records)), fx.ScriptedPeer(name) as peer:
                run = self.run_batch(nul_separated(
                    [record(peer.address, f"Mail {n}", body=body, files=files)
                     for n, (body, files) in enumerate(records, 1)]))
            lines = [mail_line(n, code, f"{'Sent' if code == 0 else 'Not sent'} Mail {n}")
                     for n, code in enumerate(codes, 1)]
            failed = sum(1 for code in codes if code)
            self.assertLines(run, lines,
                             f"{len(codes)} mails: {len(codes) - failed} sent, {failed} failed",
                             batch_exit_code(codes))
            if reason:
                self.assertIn(reason, run.stderr, run.describe())
            for number, code in enumerate(codes, 1):
                if code == fx.EX_TEMPFAIL:
                    self.assertRegex(run.stderr, rf"mail {number}: .*may have been delivered\n")
            self.assertEqual(peer.connections, connections, run.describe())
            self.assertEqual(peer.errors, [])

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

    def test_a_later_reply_never_shows_an_earlier_password(self):
        # The second mail, with a login of its own on a new connection, gets a refusal
        # quoting the first login's password: typed in its record, or DORVANE_PASSWORD.
        secrets = ["Pw0rd-XyZ", "UHcwcmQtWHla", "dXNlcg=="]
        for first_password, env in (("Pw0rd-XyZ", {}), ("", {"DORVANE_PASSWORD": "Pw0rd-XyZ"})):
            with self.subTest(env=env), fx.ScriptedPeer("batch(second_mail_echoes_password)") as peer:
                records = [record(peer.address, "First", login="user", password=first_password),
                           record(peer.address, "Second", login="other", password="Other-Pa55w")]
                run = self.run_batch(nul_separated(records), env={**CLEAR_TEXT_LOGIN, **env})
            self.assertLines(run, [mail_line(1, 0, "Sent First"),
                                   mail_line(2, fx.EX_UNAVAILABLE, "Not sent Second")],
                             "2 mails: 1 sent, 1 failed", fx.EX_UNAVAILABLE)
            self.assertEqual(peer.connections, 2, run.describe())
            self.assertIn("mail 2: the server refused the sender alice@example.org: 550 5.7.1 "
                          "not after **** **** ****", run.stderr, run.describe())
            for secret in secrets + ["Other-Pa55w"]:
                self.assertNotIn(secret, run.stdout + run.stderr, run.describe())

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

    def test_lines_hold_comments_and_are_numbered_by_line(self):
        # Blank lines and comments hold no mail; each line's N is its line in an editor.
        with fx.SmtpServer() as server:
            lines = ["# reports for March", "", record(server.address, "First"), "  \t",
                     "#" + record(server.address, "Commented out"),
                     record(server.address, "Shifted #1", login="me", password="s3cret-pw",
                            files="a#b"),
                     record(server.address, "Last")]
            run = self.run_batch("\n".join(lines).encode())
        self.assertLines(run, [mail_line(3, 0, "Sent First"), f"6\t{fx.EX_USAGE}\tMail status",
                               mail_line(7, 0, "Sent Last")],
                         "3 mails: 2 sent, 1 failed", fx.EX_USAGE)
        self.assertIn("mail 6: ", run.stderr, run.describe())
        self.assertSubjects(server.messages, ["First", "Last"], run)

    def test_records_with_a_login_to_a_server_without_one_share_a_connection(self):
        with fx.SmtpServer() as server:   # offers no AUTH
            run = self.run_batch(nul_separated(
                [record(server.address, f"Mail {n}", login="me", password="pw")
                 for n in (1, 2, 3)]), env=CLEAR_TEXT_LOGIN)
        self.assertLines(run, [mail_line(n, fx.EX_UNAVAILABLE, f"Not sent Mail {n}")
                               for n in (1, 2, 3)],
                         "3 mails: 0 sent, 3 failed", fx.EX_UNAVAILABLE)
        for n in (1, 2, 3):
            self.assertIn(f"mail {n}: the server offers no login", run.stderr, run.describe())
        self.assertEqual(server.connections, 1, run.describe())

    @unittest.skipIf(fx.runs_windows_program(), "POSIX devices and descriptors")
    def test_a_report_that_cannot_be_written(self):
        # Standard output full or closed: said on standard error, the mails still go out,
        # and the exit code tells the report is lost.
        for case in ("/dev/full", "closed"):
            with self.subTest(case), fx.SmtpServer() as server, \
                    open("/dev/full", "wb") as full:
                data = nul_separated([record(server.address, f"Mail {n}") for n in (1, 2)])
                proc = subprocess.run(
                    fx.wrapper_command() + [fx.program_path(), "--batch", "-"], input=data,
                    stdout=full if case == "/dev/full" else None, stderr=subprocess.PIPE,
                    env=fx.program_environment(DORVANE_TIMEOUT=fx.DEFAULT_NETWORK_SECONDS),
                    timeout=60 * fx.time_scale(),
                    preexec_fn=None if case == "/dev/full" else lambda: os.close(1))
            err = proc.stderr.decode()
            self.assertEqual(proc.returncode, 74, err)
            self.assertEqual(err.count("standard output cannot be written"), 1, err)
            self.assertEqual(err.splitlines()[-1], "2 mails: 2 sent, 0 failed", err)
            self.assertEqual([mail_checks.parse(m.content)["Subject"] for m in server.messages],
                             ["Mail 1", "Mail 2"], err)

    def test_an_input_that_cannot_be_read(self):
        run = fx.run_dorvane(["--batch", "/nonexistent/mails"])
        self.assertEqual(run.code, fx.EX_NOINPUT, run.describe())
        self.assertEqual(run.stdout, "", run.describe())
        self.assertEqual(run.stderr, "dorvane: /nonexistent/mails: no such file\n",
                         run.describe())
        run = fx.run_dorvane(["--batch"])
        self.assertEqual(run.code, fx.EX_USAGE, run.describe())


def pooled(connections: int, **env: str) -> dict:
    return {"DORVANE_CONNECTIONS": str(connections), **env}


class SeveralConnections(BatchTestCase):
    """DORVANE_CONNECTIONS above 1: the lines come as mails end, so they are compared
    by number."""

    def assertEveryLine(self, run: fx.Run, lines: List[str], summary: str, code: int):
        self.assertEqual(sorted(run.stdout.splitlines(), key=lambda line: int(line.split("\t")[0])),
                         lines, run.describe())
        self.assertEqual(run.stderr.splitlines()[-1], summary, run.describe())
        self.assertEqual(run.code, code, run.describe())

    def test_forty_mails_through_postfix_over_four_connections(self):
        reason = pi.missing_reason()
        if reason:
            self.skipTest(reason)
        certificates = tls_certificates.shared()
        with pi.PostfixInstance(certificates.good.cert, certificates.good.key, "alice",
                                "pw") as postfix:
            boxes = [f"box-pool-{n}@{pi.DOMAIN}" for n in range(1, 41)]
            records = [record(f"127.0.0.1:{postfix.ports['plain']}", f"Mail {n}", to=box,
                              body=f"Body of mail {n}") for n, box in enumerate(boxes, 1)]
            run = self.run_batch(nul_separated(records), env=pooled(4))
            self.assertEveryLine(run, [mail_line(n, 0, f"Sent Mail {n}") for n in range(1, 41)],
                                 "40 mails: 40 sent, 0 failed", 0)
            postfix.wait_for_mail(boxes[-1])
            for n, box in enumerate(boxes, 1):
                delivered = postfix.wait_for_mail(box, seconds=5)
                self.assertEqual(len(delivered), 1, f"{box}: {len(delivered)} copies")
                message = mail_checks.parse(delivered[0])
                self.assertEqual(mail_checks.all_defects(message), [], box)
                self.assertEqual(message["Subject"], f"Mail {n}")
                self.assertEqual(mail_checks.body_text(message).rstrip("\r\n"),
                                 f"Body of mail {n}")
            # Postfix logs each connection as it ends (the start-up probes send no QUIT):
            # the batch used more than one, and no more than four.
            log = postfix.settled_log()
            connections = len(re.findall(r"disconnect from .* quit=1", log))
            self.assertTrue(1 < connections <= 4, log)

    def test_two_servers_and_two_logins_interleaved(self):
        with fx.SmtpServer() as plain, \
                fx.SmtpServer(user="mailer", password="Pw0rd-XyZ") as guarded:
            kinds = {"A": (plain, ""), "B": (guarded, "mailer"), "C": (guarded, "")}
            order = [f"{kind}{n}" for n in range(1, 7) for kind in "ABC"]
            records = [record(kinds[name[0]][0].address, name, login=kinds[name[0]][1],
                              password="Pw0rd-XyZ" if kinds[name[0]][1] else "")
                       for name in order]
            run = self.run_batch(nul_separated(records),
                                 env={**CLEAR_TEXT_LOGIN, **pooled(3), "DORVANE_TRACE": "1"})
        self.assertEveryLine(run, [mail_line(n, 0, f"Sent {name}") for n, name in
                                   enumerate(order, 1)], "18 mails: 18 sent, 0 failed", 0)
        # Every line of the dialogues names its connection, and each connection's lines
        # read alone begin as a dialogue does, with a greeting.
        dialogue = [line for line in run.stderr.splitlines()
                    if re.match(r"dorvane: (\[\d+\] )?[CS]: ", line)]
        labels = [re.match(r"dorvane: \[(\d+)\] [CS]: ", line) for line in dialogue]
        self.assertTrue(dialogue and all(labels), run.stderr)
        for label in sorted({match.group(1) for match in labels}):
            self.assertIn(label, {"1", "2", "3"})
            first = next(line for line in dialogue if line.startswith(f"dorvane: [{label}] "))
            self.assertTrue(first.startswith(f"dorvane: [{label}] S: 220"), first)
        def subjects(server):
            return sorted(mail_checks.parse(m.content)["Subject"] for m in server.messages)

        self.assertEqual(subjects(plain), sorted(n for n in order if n[0] == "A"))
        self.assertEqual(subjects(guarded), sorted(n for n in order if n[0] != "A"))
        # Each mail went with its own login, or none.
        for message in guarded.messages:
            subject = mail_checks.parse(message.content)["Subject"]
            self.assertEqual(message.login, b"mailer" if subject[0] == "B" else None, subject)
        # Connections are kept for the records of their own server and login: far fewer
        # than one per mail.
        self.assertLessEqual(plain.connections + guarded.connections, len(order) // 2,
                             run.describe())
        self.assertNotIn("Pw0rd-XyZ", run.stdout + run.stderr)

    def test_a_refused_login_is_tried_once_across_the_connections(self):
        with fx.SmtpServer(user="mailer", password="right-pw") as server:
            records = [record(server.address, f"Wrong {n}", login="mailer", password="wrong-pw")
                       for n in range(1, 9)]
            run = self.run_batch(nul_separated(records), env={**CLEAR_TEXT_LOGIN, **pooled(4)})
        self.assertEveryLine(run, [mail_line(n, fx.EX_NOPERM, f"Not sent Wrong {n}")
                                   for n in range(1, 9)],
                             "8 mails: 0 sent, 8 failed", fx.EX_NOPERM)
        self.assertEqual(server.commands.count("AUTH"), 1, run.describe())
        self.assertEqual(run.stderr.count("refused this login for an earlier mail"), 7,
                         run.describe())
        self.assertNotIn("wrong-pw", run.stdout + run.stderr)

    def test_a_connection_that_fails_midway(self):
        # The peer serves one connection after the other, its answers counted over all of
        # them: whichever connection sends the second "." meets the failure. Each mail
        # still gets its honest line: sent, tried again before its ".", or 75 after it.
        cases = [  # catalogue entry, the codes of the four mails in any order, a reason
            ("batch(421_after_second_dot)", [0, 0, 0, fx.EX_TEMPFAIL], "421 4.4.2"),
            ("batch(closes_after_second_dot)", [0, 0, 0, fx.EX_TEMPFAIL],
             "the mail may have been delivered"),
            ("batch(421_at_second_mail)", [0, 0, 0, 0], None),
        ]
        for name, codes, reason in cases:
            with self.subTest(name), fx.ScriptedPeer(name) as peer:
                records = [record(peer.address, f"Mail {n}") for n in range(1, 5)]
                run = self.run_batch(nul_separated(records), env=pooled(2))
            lines = run.stdout.splitlines()
            self.assertEqual(sorted(int(line.split("\t")[0]) for line in lines), [1, 2, 3, 4],
                             run.describe())
            self.assertEqual(sorted(int(line.split("\t")[1]) for line in lines), codes,
                             run.describe())
            for line in lines:
                number, code, _ = line.split("\t")
                box = "Sent" if code == "0" else "Not sent"
                self.assertEqual(line, mail_line(int(number), int(code), f"{box} Mail {number}"))
            failed = sum(1 for code in codes if code)
            self.assertEqual(run.stderr.splitlines()[-1], f"4 mails: {4 - failed} sent, "
                             f"{failed} failed", run.describe())
            self.assertEqual(run.code, max(codes), run.describe())
            # Every message that was answered or whose "." went out reached the peer once.
            self.assertEqual(len(peer.messages), 4, run.describe())
            if reason:
                self.assertIn(reason, run.stderr, run.describe())
            self.assertEqual(peer.errors, [])

    def test_the_number_of_connections_must_be_usable(self):
        with fx.SmtpServer() as server:
            data = nul_separated([record(server.address, "Never sent")])
            for value in ("0", "17", "x"):
                with self.subTest(value):
                    run = self.run_batch(data, env={"DORVANE_CONNECTIONS": value})
                    self.assertEqual(run.code, fx.EX_CONFIG, run.describe())
                    self.assertIn(f"DORVANE_CONNECTIONS={value} is not usable", run.stderr)
                    self.assertEqual(run.stdout, "", run.describe())
            self.assertEqual(server.connections, 0)


class Progress(BatchTestCase):
    def test_the_progress_line_counts_the_mails_of_a_file(self):
        with fx.SmtpServer() as server:
            records = [record(server.address, f"Mail {n}") for n in (1, 2)]
            run = self.run_batch(nul_separated(records), env={"DORVANE_PROGRESS": "1"})
        self.assertEqual(run.code, 0, run.describe())
        self.assertIn("\rmail 1 of 2", run.stderr, run.describe())


if __name__ == "__main__":
    unittest.main()
