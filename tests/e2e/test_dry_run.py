"""`dorvane --dry-run`: the message a mail string would send, on standard output as the
composer writes it, checked as before connecting, with no connection at all."""

import os
import re
import select
import socket
import subprocess
import tempfile
import unittest

import mail_checks
import smtp_fixtures as fx

SENDER = "alice@example.org"
RECIPIENT = "bob@example.org"
# A line of only "." and one starting with one: doubled in DATA, as they are here.
BODY = "first\n.\n..two\nGrüße"


class Listener:
    """A loopback port that listens and is never answered: a connection to it would
    wait in its queue, where the test finds it."""

    def __enter__(self):
        self._socket = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._socket.bind(("127.0.0.1", 0))
        self._socket.listen(8)
        self.address = f"127.0.0.1:{self._socket.getsockname()[1]}"
        return self

    def __exit__(self, *exc):
        self._socket.close()

    def was_reached(self) -> bool:
        readable, _, _ = select.select([self._socket], [], [], 0)
        return bool(readable)


class DryRunTestCase(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="dorvane-dry-run-")
        self.addCleanup(self.folder.cleanup)

    def file(self, name: str, content: bytes) -> str:
        path = os.path.join(self.folder.name, name)
        with open(path, "wb") as handle:
            handle.write(content)
        return path

    def dry_run(self, *args: str, env: dict = None):
        """The program's bytes as it wrote them: (exit code, stdout, stderr text)."""
        full_env = fx.program_environment(**(env or {}))
        run = subprocess.run(fx.wrapper_command() + [fx.program_path(), "--dry-run", *args],
                             stdin=subprocess.DEVNULL, capture_output=True, env=full_env,
                             timeout=60 * fx.time_scale())
        stderr = run.stderr.decode("utf-8", "replace").replace("\r\n", "\n")
        return run.returncode, run.stdout, stderr

    def mail(self, server: str, *, sender: str = SENDER, body: str = BODY,
             files: str = None) -> str:
        fields = [server, SENDER if sender is None else sender, RECIPIENT, "Preview", body,
                  "login", "secret", "Not sent", "Sent"]
        if files is not None:
            fields.append(files)
        return fx.mail_string(*fields)


class SingleMail(DryRunTestCase):
    def test_writes_the_message_unstuffed_and_connects_to_nothing(self):
        content = bytes(range(256)) * 40
        attachment = self.file("data.bin", content)
        with Listener() as server:
            code, out, err = self.dry_run(self.mail(server.address, files=attachment))
            self.assertFalse(server.was_reached(), "the dry run connected to the server")
        self.assertEqual((code, err), (0, ""), out[:2000])
        # The composer's text as a message file holds it: CR LF lines, dots not doubled.
        self.assertIn(b"\r\nfirst\r\n.\r\n..two\r\n", out)
        self.assertNotIn(b"\r\n...two", out)
        mail_checks.check_line_lengths(self, out)
        message = mail_checks.parse(out)
        self.assertEqual(mail_checks.all_defects(message), [])
        mail_checks.check_headers(self, message, sender=SENDER, to=RECIPIENT, subject="Preview")
        body, file = list(message.iter_parts())
        self.assertEqual(mail_checks.body_text(body).replace("\r\n", "\n"), BODY)
        self.assertEqual(file.get_filename(), "data.bin")
        self.assertEqual(file.get_payload(decode=True), content)
        self.assertNotIn(b"secret", out)

    def test_a_failed_check_gives_its_code_and_writes_nothing(self):
        server = f"127.0.0.1:{fx.closed_port()}"
        missing = os.path.join(self.folder.name, "no-such-file.txt")
        cases = [
            ("missing file", [self.mail(server, files=missing)], {}, fx.EX_NOINPUT,
             f"{missing}: no such file"),
            ("empty sender", [self.mail(server, sender="")], {}, fx.EX_DATAERR,
             "the sender field is empty"),
            ("server field", [self.mail("bad host:x")], {}, fx.EX_CONFIG,
             "the server field is not a host"),
            ("unusable setting", [self.mail(server)], {"DORVANE_TLS": "sometimes"},
             fx.EX_CONFIG, "DORVANE_TLS"),
            ("shifted string", [self.mail(server) + "#extra#fields#here"], {}, fx.EX_USAGE,
             "more than 10 fields"),
            ("no mail string", [], {}, fx.EX_USAGE, "--dry-run takes a mail string"),
        ]
        for label, args, env, expected, words in cases:
            with self.subTest(label):
                code, out, err = self.dry_run(*args, env=env)
                self.assertEqual(code, expected, err)
                self.assertEqual(out, b"")
                self.assertIn(words, err)
                self.assertNotIn("secret", err)

    @unittest.skipIf(fx.is_wrapped(), "a wrapper's own command line is what /proc shows")
    def test_the_password_is_overwritten_where_ps_shows_it(self):
        # Read while the program waits to write the rest of a large message to a pipe
        # that nobody reads.
        big = self.file("big.bin", b"x" * (4 << 20))
        params = ["--dry-run", "127.0.0.1#a@example.org#b@example.org#Report",
                  "text#Body#me#two", f"words#Not#Sent#{big}"]
        proc = subprocess.Popen([fx.program_path()] + params, env=fx.program_environment(),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL)
        try:
            readable, _, _ = select.select([proc.stdout], [], [], 20)
            self.assertTrue(readable, "the program wrote nothing")
            with open(f"/proc/{proc.pid}/cmdline", "rb") as handle:
                shown = [param.decode() for param in handle.read().split(b"\0")[1:-1]]
        finally:
            proc.kill()
            proc.wait()
            proc.stdout.close()
        self.assertEqual(shown, [params[0], params[1], "text#Body#me#xxx",
                                 f"xxxxx#Not#Sent#{big}"])


class Batch(DryRunTestCase):
    def test_each_message_follows_a_line_naming_its_record(self):
        content = os.urandom(5000)
        attachment = self.file("report.pdf", content)
        server = f"127.0.0.1:{fx.closed_port()}"
        missing = os.path.join(self.folder.name, "gone.txt")
        records = [self.mail(server, body="one\n.\n"),
                   self.mail(server, files=missing),
                   self.mail(server, files=attachment)]
        batch = self.file("records", b"".join(r.encode() + b"\0" for r in records))
        code, out, err = self.dry_run("--batch", batch)
        self.assertEqual(code, fx.EX_NOINPUT, err)
        self.assertEqual(err.splitlines(),
                         [f"dorvane: mail 2: {missing}: no such file",
                          "3 mails: 2 written, 1 failed"])
        messages = {}
        while out:
            line, _, out = out.partition(b"\n")
            named = re.fullmatch(rb"mail (\d+): (\d+) bytes", line)
            self.assertIsNotNone(named, line)
            size = int(named.group(2))
            messages[int(named.group(1))], out = out[:size], out[size:]
        self.assertEqual(sorted(messages), [1, 3])
        first = mail_checks.parse(messages[1])
        self.assertEqual(mail_checks.body_text(first), "one\r\n.\r\n")
        third = mail_checks.parse(messages[3])
        self.assertEqual(mail_checks.all_defects(third), [])
        self.assertEqual(list(third.iter_attachments())[0].get_payload(decode=True), content)


if __name__ == "__main__":
    unittest.main()
