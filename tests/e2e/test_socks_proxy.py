"""The program through a SOCKS 5 proxy (DORVANE_PROXY): Debian's own SOCKS server
(danted) for delivery in plain text and over TLS and for its refusals; a scripted proxy
for the login, the failure codes danted is not easily made to give, and answers that are
no SOCKS. Every failure ends with "Break from CONNECT", plain words and its exit code."""

import unittest

import smtp_fixtures as fx
import socks_proxies as sp
from test_secure_delivery import SecureTestCase

CONNECT = "Break from CONNECT"


def last_line(run: fx.Run) -> str:
    return run.stderr.splitlines()[-1] if run.stderr else ""


class ThroughDante(SecureTestCase):
    @classmethod
    def setUpClass(cls):
        reason = sp.dante_missing_reason()
        if reason:
            raise unittest.SkipTest(reason)
        cls.dante = sp.DanteProxy().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.dante.__exit__(None, None, None)

    def proxy(self, scheme: str = "socks5") -> dict:
        return {"DORVANE_PROXY": f"{scheme}://{self.dante.address}"}

    def test_mail_arrives_in_plain_text_and_over_tls(self):
        cases = [  # the server's transport, the proxy's scheme, the server field
            (None, "socks5", "127.0.0.1:{port}"),
            ("starttls", "socks5", "127.0.0.1:{port}"),
            ("starttls", "socks5h", "localhost:{port}"),
            ("implicit", "socks5", "smtps://127.0.0.1:{port}"),
            ("implicit", "socks5h", "smtps://localhost:{port}"),
        ]
        for tls, scheme, form in cases:
            with self.subTest(tls=tls, scheme=scheme, form=form), \
                    fx.SmtpServer(tls=tls) as server:
                run = self.send(server, env=self.proxy(scheme),
                                server_field=form.format(port=server.port))
                self.assertSent(run, server)
                self.assertIn(f"through 127.0.0.1:{self.dante.port}", run.stderr, run.describe())
                if tls is not None:
                    self.assertIn("certificate verified", run.stderr, run.describe())
                # The proxy relayed it: its log names the server's port.
                self.assertIn(f".{server.port}", self.dante.log(), run.describe())

    def test_refusals_in_plain_words(self):
        closed = fx.closed_port()
        cases = [  # the server field, exit code, the proxy's words
            (f"127.0.0.1:{closed}", fx.EX_TEMPFAIL, "connection refused"),
            (f"{sp.BLOCKED_ADDRESS}:25", fx.EX_UNAVAILABLE, "not allowed by the proxy's rules"),
            # The proxy reaches out only from an IPv4 address.
            ("[::1]:25", fx.EX_UNAVAILABLE, "address type not supported"),
        ]
        for server_field, code, words in cases:
            with self.subTest(server_field):
                run = fx.run_dorvane([fx.mail_string(server_field, "a@example.org",
                                                     "b@example.org", "s", "b", "", "",
                                                     "Not sent", "Sent")], env=self.proxy())
                self.assertFailed(run, CONNECT, code)
                self.assertEqual(last_line(run),
                                 f"dorvane: the proxy {self.dante.address} could not connect to "
                                 f"{server_field}: {words}", run.describe())

    def test_a_proxy_that_cannot_be_reached(self):
        closed = fx.closed_port()
        with fx.SmtpServer() as server:
            run = self.send(server, env={"DORVANE_PROXY": f"socks5://127.0.0.1:{closed}"})
            self.assertFailed(run, CONNECT, fx.EX_TEMPFAIL)
            self.assertIn(f"could not connect to the proxy 127.0.0.1:{closed}: connection refused",
                          last_line(run), run.describe())
            self.assertEqual(server.connections, 0, run.describe())


class ThroughScriptedProxy(SecureTestCase):
    def run_through(self, proxy_url: str, server_field: str = "127.0.0.1:25",
                    network_seconds: str = "10") -> fx.Run:
        return fx.run_dorvane([fx.mail_string(server_field, "a@example.org", "b@example.org",
                                              "s", "b", "", "", "Not sent", "Sent")],
                              env={"DORVANE_PROXY": proxy_url,
                                   "DORVANE_TIMEOUT": network_seconds})

    def test_each_failure_code_in_plain_words(self):
        cases = [  # the proxy's reply code, exit code, its words
            (1, fx.EX_TEMPFAIL, "general failure"),
            (2, fx.EX_UNAVAILABLE, "not allowed by the proxy's rules"),
            (3, fx.EX_TEMPFAIL, "network unreachable"),
            (4, fx.EX_TEMPFAIL, "host unreachable"),
            (5, fx.EX_TEMPFAIL, "connection refused"),
            (6, fx.EX_TEMPFAIL, "TTL expired"),
            (7, fx.EX_UNAVAILABLE, "CONNECT not supported"),
            (8, fx.EX_UNAVAILABLE, "address type not supported"),
            (9, fx.EX_UNAVAILABLE, "unknown reply code 9"),
        ]
        for reply, code, words in cases:
            with self.subTest(reply=reply), sp.ScriptedSocksProxy(sp.Script(reply=reply)) as proxy:
                run = self.run_through(f"socks5://{proxy.address}")
                self.assertFailed(run, CONNECT, code)
                self.assertEqual(last_line(run),
                                 f"dorvane: the proxy {proxy.address} could not connect to "
                                 f"127.0.0.1:25: {words}", run.describe())

    def test_what_the_proxy_is_asked_for(self):
        cases = [  # scheme, server field, address type asked for, host asked for
            ("socks5h", "localhost:25", 3, ("localhost",)),
            ("socks5", "localhost:25", None, ("127.0.0.1", "::1")),  # looked up here
            ("socks5h", "127.0.0.1:25", 1, ("127.0.0.1",)),  # an address stays one
            ("socks5", "[::1]:25", 4, ("::1",)),
        ]
        for scheme, server_field, address_type, hosts in cases:
            with self.subTest(scheme=scheme, server_field=server_field), \
                    sp.ScriptedSocksProxy(sp.Script(reply=5)) as proxy:
                run = self.run_through(f"{scheme}://{proxy.address}", server_field)
                self.assertFailed(run, CONNECT, fx.EX_TEMPFAIL)
                (request,) = proxy.requests
                self.assertEqual(request.methods, b"\x00", run.describe())
                self.assertIn(request.host, hosts, run.describe())
                if address_type is not None:
                    self.assertEqual(request.address_type, address_type, run.describe())
                self.assertEqual(request.port, 25, run.describe())

    def test_login_to_the_proxy(self):
        script = sp.Script(login=(b"mailer", b"p@ss:w0rd"))
        cases = [  # the login in the URL, exit code, the reason's words (None: sent)
            ("mailer:p%40ss%3Aw0rd@", 0, None),
            ("mailer:p@ss:w0rd@", 0, None),  # the last "@" ends the login
            ("mailer:wrong@", fx.EX_NOPERM, "refused the user name and password"),
            ("", fx.EX_NOPERM,
             "asks for a login; give the proxy's login in DORVANE_PROXY as "
             "socks5://user:password@host:port"),
        ]
        for login, code, words in cases:
            with self.subTest(login=login), sp.ScriptedSocksProxy(script) as proxy, \
                    fx.SmtpServer(tls="starttls") as server:
                run = self.send(server, env={"DORVANE_PROXY": f"socks5://{login}{proxy.address}"})
                if words is None:
                    self.assertSent(run, server)
                    self.assertEqual(proxy.requests[0].login, script.login)
                else:
                    self.assertFailed(run, CONNECT, code)
                    self.assertTrue(last_line(run).endswith(words), run.describe())
                    self.assertEqual(server.connections, 0, run.describe())
                self.assertEqual(proxy.requests[0].methods, b"\x00\x02" if login else b"\x00")
                for secret in ("p@ss", "p%40ss", "w0rd", "wrong"):
                    self.assertNotIn(secret, run.stderr, run.describe())

    def test_answers_that_are_no_socks_or_none(self):
        cases = [  # what the proxy answers the greeting with, exit code, the reason's words
            (b"220 mail.example.org ESMTP\r\n", fx.EX_UNAVAILABLE, "does not speak SOCKS 5"),
            (b"\x05", fx.EX_TEMPFAIL, "closed the connection before the server's was made"),
            (b"", fx.EX_TEMPFAIL, "did not answer in time"),
        ]
        for answer, code, words in cases:
            with self.subTest(answer=answer), \
                    sp.ScriptedSocksProxy(sp.Script(greeting_answer=answer)) as proxy:
                run = self.run_through(f"socks5://{proxy.address}", network_seconds="2")
                self.assertFalse(run.timed_out, run.describe())
                self.assertFailed(run, CONNECT, code)
                self.assertIn(words, last_line(run), run.describe())


if __name__ == "__main__":
    unittest.main()
