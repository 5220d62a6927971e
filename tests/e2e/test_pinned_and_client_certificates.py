"""Certificates beyond a CA file: a server trusted by its certificate's SHA-256 fingerprint
alone (DORVANE_TLS_FINGERPRINT), and our own certificate for a relay that asks for one
(DORVANE_CLIENT_CERT and DORVANE_CLIENT_KEY), against a private Postfix that relays only
for the certificate it lists."""

import os
import tempfile
import unittest

import postfix_instance as pi
import smtp_fixtures as fx
import tls_certificates
from test_secure_delivery import CONNECT, STARTTLS, SecureTestCase

SENDER = "alice@example.org"
PINNED = "certificate pinned by DORVANE_TLS_FINGERPRINT"


def fingerprint_of(certificate: str) -> str:
    return tls_certificates.sha256_fingerprint(
        getattr(tls_certificates.shared(), certificate).cert)


def last_line(run: fx.Run) -> str:
    return run.stderr.splitlines()[-1] if run.stderr else ""


class Pinning(SecureTestCase):
    def test_the_pin_alone_decides(self):
        cases = [  # certificate shown, certificate pinned, how the pin is written, transport
            ("self_signed", "self_signed", "colons", "starttls"),
            ("wrong_name", "wrong_name", "bare lower case", "implicit"),
            ("expired", "expired", "colons", "starttls"),
            ("good", "self_signed", "colons", "starttls"),
            ("good", "self_signed", "bare lower case", "implicit"),
        ]
        for shown, pinned, written, tls in cases:
            with self.subTest(shown=shown, pinned=pinned, tls=tls), \
                    fx.SmtpServer(tls=tls, certificate=shown, user="mailer",
                                  password="s3cret") as server:
                pin = fingerprint_of(pinned)
                if written == "bare lower case":
                    pin = pin.replace(":", "").lower()
                # No authority is trusted when the pin is to carry the mail; a trusted chain
                # does not save a certificate that is not the pinned one.
                env = {"DORVANE_TLS_FINGERPRINT": pin,
                       "DORVANE_CAFILE": server.ca if shown != pinned else None}
                run = self.send(server, env=env, server_field=server.address.replace(
                    "127.0.0.1", "localhost"), login="mailer", password="s3cret")
                if shown == pinned:
                    self.assertSent(run, server)
                    self.assertIn(PINNED, run.stderr, run.describe())
                    self.assertIn("SHA-256 " + fingerprint_of(shown), run.stderr, run.describe())
                    continue
                self.assertFailed(run, STARTTLS if tls == "starttls" else CONNECT,
                                  fx.EX_UNAVAILABLE)
                self.assertIn(f"its SHA-256 fingerprint is {fingerprint_of(shown)}, the pinned "
                              f"one {fingerprint_of(pinned)}", last_line(run), run.describe())
                self.assertNotIn("AUTH", server.commands, run.describe())
                self.assertEqual(server.messages, [])

    def test_a_pin_and_no_check_at_all_do_not_go_together(self):
        with fx.SmtpServer(tls="starttls") as server:
            run = self.send(server, env={"DORVANE_TLS_FINGERPRINT": fingerprint_of("good"),
                                         "DORVANE_TLS_VERIFY": "0"})
            self.assertFailed(run, CONNECT, fx.EX_CONFIG)
            self.assertIn("DORVANE_TLS_VERIFY=0 is not usable", last_line(run), run.describe())
            self.assertEqual(server.connections, 0, run.describe())


class ClientCertificateSettings(SecureTestCase):
    def test_unusable_files_fail_before_connecting(self):
        certificates = tls_certificates.shared()
        client = certificates.client
        with tempfile.TemporaryDirectory() as folder:
            missing = os.path.join(folder, "missing.pem")
            cases = [  # certificate file, key file, the variable named, the reason's words
                (client.cert, None, "DORVANE_CLIENT_CERT", "needs its key in DORVANE_CLIENT_KEY"),
                (None, client.key, "DORVANE_CLIENT_KEY",
                 "needs its certificate in DORVANE_CLIENT_CERT"),
                (missing, client.key, "DORVANE_CLIENT_CERT", "not a readable file"),
                (client.key, client.key, "DORVANE_CLIENT_CERT", "no PEM certificate"),
                (client.cert, missing, "DORVANE_CLIENT_KEY", "not a readable file"),
                (client.cert, client.cert, "DORVANE_CLIENT_KEY", "no PEM private key"),
                (client.cert, certificates.good.key, "DORVANE_CLIENT_KEY",
                 "not the key of the certificate in DORVANE_CLIENT_CERT"),
                # Never a prompt: a key under a passphrase is refused.
                (client.cert, certificates.client_key_encrypted, "DORVANE_CLIENT_KEY",
                 "protected by a passphrase"),
            ]
            for certificate, key, variable, words in cases:
                if fx.runs_windows_program() and certificate and key:
                    # Schannel takes no PEM key: any pair is refused, naming the certificate.
                    variable, words = "DORVANE_CLIENT_CERT", "not supported"
                with self.subTest(certificate=certificate, key=key), \
                        fx.SmtpServer(tls="starttls") as server:
                    run = self.send(server, env={"DORVANE_CLIENT_CERT": certificate,
                                                 "DORVANE_CLIENT_KEY": key})
                    self.assertFailed(run, CONNECT, fx.EX_CONFIG)
                    shown = certificate if variable == "DORVANE_CLIENT_CERT" else key
                    self.assertIn(f"{variable}={shown} is not usable", last_line(run),
                                  run.describe())
                    self.assertIn(words, last_line(run), run.describe())
                    self.assertEqual(server.connections, 0, run.describe())


class ClientCertificateAtPostfix(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        reason = pi.missing_reason()
        if reason:
            raise unittest.SkipTest(reason)
        if fx.runs_windows_program():
            raise unittest.SkipTest("the Windows program presents no client certificate")
        certificates = tls_certificates.shared()
        cls.client = certificates.client
        cls.postfix = pi.PostfixInstance(
            certificates.good.cert, certificates.good.key, "alice", "unused password",
            client_fingerprints=[tls_certificates.sha256_fingerprint(cls.client.cert)])
        cls.postfix.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.postfix.__exit__(None, None, None)

    def send(self, port: str, mailbox: str, with_certificate: bool) -> fx.Run:
        scheme = "smtps://" if port == "clientcert_smtps" else ""
        env = {"DORVANE_CAFILE": tls_certificates.shared().ca}
        if with_certificate:
            env.update(DORVANE_CLIENT_CERT=self.client.cert, DORVANE_CLIENT_KEY=self.client.key)
        return fx.run_dorvane([fx.mail_string(
            f"{scheme}127.0.0.1:{self.postfix.ports[port]}", SENDER, mailbox, "Certified",
            "Sent with a client certificate.", "", "", "Not sent", "Sent")], env=env)

    def test_the_relay_takes_mail_only_with_our_certificate(self):
        # Postfix relays only for the fingerprint it lists (permit_tls_clientcerts).
        for port in pi.CLIENT_CERTIFICATE_PORTS:
            for with_certificate in (True, False):
                mailbox = f"box-{port.replace('_', '-')}-{int(with_certificate)}@{pi.DOMAIN}"
                with self.subTest(port=port, with_certificate=with_certificate):
                    run = self.send(port, mailbox, with_certificate)
                    if with_certificate:
                        self.assertEqual(run.code, 0, run.describe() + self.postfix.log()[-3000:])
                        self.assertEqual(len(self.postfix.wait_for_mail(mailbox)), 1)
                    else:
                        self.assertEqual(run.code, fx.EX_UNAVAILABLE, run.describe())
                        self.assertIn("Break from TO-sending", run.stderr, run.describe())
                        self.assertEqual(self.postfix.delivered_to(mailbox), [])


if __name__ == "__main__":
    unittest.main()
