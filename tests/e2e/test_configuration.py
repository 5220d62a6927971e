"""Settings and a server field that cannot work end the run with 78 (EX_CONFIG) before any
connection, naming what to change: a retry loop must not try them again and again."""

import os
import tempfile
import unittest

import smtp_fixtures as fx

SENDER = "alice@example.org"
RECIPIENT = "bob@example.org"


def mail_to(server: str) -> list:
    return [fx.mail_string(server, SENDER, RECIPIENT, "s", "b", "", "", "Not sent", "Sent")]


class Settings(unittest.TestCase):
    def test_unusable_value_is_refused_before_connecting(self):
        with tempfile.TemporaryDirectory() as folder:
            no_certificate = os.path.join(folder, "ca.pem")
            with open(no_certificate, "w") as handle:
                handle.write("not a certificate\n")
            cases = [("DORVANE_TIMEOUT", "abc"), ("DORVANE_TIMEOUT", "0"),
                     ("DORVANE_TIMEOUT", "-1"), ("DORVANE_TIMEOUT", "1.5"),
                     ("DORVANE_TRACE", "2"), ("DORVANE_TRACE", "yes"),
                     ("DORVANE_PROGRESS", "2"), ("DORVANE_BOX", "bogus"),
                     ("DORVANE_CHARSET", "windows 1251"), ("DORVANE_CAFILE", no_certificate),
                     ("DORVANE_DSN_NOTIFY", "never,success"), ("DORVANE_DSN_RETURN", "body"),
                     ("DORVANE_DSN_REQUIRED", "1"), ("DORVANE_EHLO", "my_pc.example.org"),
                     ("DORVANE_EHLO", "[IPv6:::1"),
                     ("DORVANE_TLS_FINGERPRINT", "abc"), ("DORVANE_PROXY", "http://proxy:3128"),
                     ("DORVANE_PROXY", "socks5://proxy:0")]
            for variable, value in cases:
                with self.subTest(variable=variable, value=value), fx.SmtpServer() as server:
                    run = fx.run_dorvane(mail_to(server.address), trace=False,
                                         env={variable: value})
                    self.assertEqual(run.code, fx.EX_CONFIG, run.describe())
                    self.assertIn(f"{variable}={value} is not usable", run.stderr, run.describe())
                    self.assertEqual(server.connections, 0, run.describe())

    def test_listed_values_are_taken(self):
        for variable, value in (("DORVANE_TRACE", "0"), ("DORVANE_PROGRESS", "1"),
                                ("DORVANE_PROGRESS", "0"), ("DORVANE_BOX", "console")):
            with self.subTest(variable=variable, value=value), fx.SmtpServer() as server:
                run = fx.run_dorvane(mail_to(server.address), trace=False, env={variable: value})
                self.assertEqual(run.code, 0, run.describe())
                self.assertEqual(len(server.messages), 1, run.describe())


class ServerField(unittest.TestCase):
    def test_a_field_that_cannot_be_a_host_is_refused_before_any_lookup(self):
        for server in ("mail server", "-host", "host:25:26", "[host]:25"):
            with self.subTest(server=server):
                run = fx.run_dorvane(mail_to(server))
                self.assertEqual(run.code, fx.EX_CONFIG, run.describe())
                self.assertIn("the server field is not a host", run.stderr, run.describe())
                self.assertNotIn("could not find", run.stderr, run.describe())


if __name__ == "__main__":
    unittest.main()
