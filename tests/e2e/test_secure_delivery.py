"""The program against real servers over TLS: STARTTLS and TLS from the first byte,
certificate checks, the TLS policy, and the login mechanisms."""

import base64
import contextlib
import os
import subprocess
import tempfile
import unittest

import mail_checks
import smtp_fixtures as fx
import tls_certificates
from test_mail_delivery import FAILURE_BOX, RECIPIENT, SENDER, MailTestCase, box_line, fields

USER = "mailer"
PASSWORD = "s3cret pass"
STARTTLS = "Break from STARTTLS"
CONNECT = "Break from CONNECT"

# The trace words of each certificate fault, the issuer the trace names, and the environment
# that brings the fault about (the test authority is trusted only through DORVANE_CAFILE).
# The reason line names the fix where the fault points at one.
CAFILE_FIX = "to trust a private or self-signed certificate, set DORVANE_CAFILE=<pem file>"
FAULTS = [  # certificate, trust the test authority, words in the trace, issuer, fix named
    ("good", False, "not signed by a trusted authority", "CN=Dorvane Test CA", CAFILE_FIX),
    ("self_signed", True, "not signed by a trusted authority", "CN=localhost", CAFILE_FIX),
    ("wrong_name", True, "not for", "CN=Dorvane Test CA", None),
    ("cn_only", True, "not for", "CN=Dorvane Test CA", None),  # its name only in the subject
    ("expired", True, "out of its dates", "CN=Dorvane Test CA", None),
]


def secrets_of(password: str, login: str = USER) -> list:
    """The password and every base64 form a mechanism could send it in."""
    forms = [password.encode(), f"\0{login}\0{password}".encode(),
             f"user={login}\1auth=Bearer {password}\1\1".encode()]
    return [password] + [base64.b64encode(form).decode() for form in forms]


@contextlib.contextmanager
def system_store_trusting(certificates):
    """The environment under which the system's trust store the program reads holds the
    test authority: on Linux a hashed folder named by SSL_CERT_DIR; on Windows the machine's
    root store, which the authority is put into (by a small tool) and taken out of again."""
    if not fx.runs_windows_program():
        yield {"SSL_CERT_DIR": certificates.store}
        return
    tool = fx.wrapper_command() + [os.environ["DORVANE_ROOT_TOOL"]]
    bound = 60 * fx.time_scale()
    subprocess.run(tool + ["add", certificates.ca], check=True, capture_output=True, timeout=bound)
    try:
        yield {}
    finally:
        subprocess.run(tool + ["remove", certificates.ca], check=True, capture_output=True,
                       timeout=bound)


class SecureTestCase(MailTestCase):
    def send(self, server, *, env=None, trace=True, server_field=None, **kwargs):
        """One run against the server, trusting the test authority unless env says
        otherwise; kwargs go to fields()."""
        full_env = {"DORVANE_CAFILE": server.ca}
        full_env.update(env or {})
        args = fields(server, **kwargs)
        if server_field is not None:
            args = server_field + args[len(server.address):]
        return fx.run_dorvane([args], env=full_env, trace=trace)

    def assertNoSecrets(self, run, password=PASSWORD):
        for secret in secrets_of(password):
            self.assertNotIn(secret, run.stderr, run.describe())


class Delivery(SecureTestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.attachment = os.path.join(cls.folder.name, "report.bin")
        with open(cls.attachment, "wb") as handle:
            handle.write(os.urandom(300_001))

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_login_and_attachment_arrive_intact_over_tls(self):
        cases = [  # transport, server field (a name or the address), commands the server saw
            ("starttls", "localhost:{port}", ["STARTTLS", "AUTH", "MAIL"]),
            ("starttls", "127.0.0.1:{port}", ["STARTTLS", "AUTH", "MAIL"]),
            ("implicit", "smtps://localhost:{port}", ["AUTH", "MAIL"]),
            ("implicit", "smtps://127.0.0.1:{port}", ["AUTH", "MAIL"]),
        ]
        for tls, form, commands in cases:
            with self.subTest(form), \
                    fx.SmtpServer(user=USER, password=PASSWORD, tls=tls) as server:
                run = self.send(server, server_field=form.format(port=server.port), login=USER,
                                password=PASSWORD, files=self.attachment)
                mail = self.assertSent(run, server)
                self.assertEqual(server.commands, commands, run.describe())
                self.assertEqual(mail.login, USER.encode())
                msg = mail_checks.parse(mail.content)
                mail_checks.check_headers(self, msg, sender=SENDER, to=RECIPIENT,
                                          subject="Monthly report")
                mail_checks.check_multipart(self, msg, body="Figures attached.",
                                            files=[self.attachment])
                # The trace tells the session: version, cipher, certificate, checked.
                for words in ("TLSv1.", "CN=localhost", "CN=Dorvane Test CA",
                              "certificate verified"):
                    self.assertIn(words, run.stderr, run.describe())
                self.assertNoSecrets(run)

    def test_plain_only_server_gets_auth_plain(self):
        with fx.SmtpServer(user=USER, password=PASSWORD, tls="starttls",
                           mechanisms=("PLAIN",)) as server:
            run = self.send(server, login=USER, password=PASSWORD)
            self.assertEqual(self.assertSent(run, server).login, USER.encode())
            self.assertIn("AUTH PLAIN", run.stderr, run.describe())
            self.assertNoSecrets(run)

    def test_chosen_mechanism_and_refusals(self):
        cases = [  # mechanisms offered, DORVANE_AUTH, password sent, failure text (None: sent)
            (("LOGIN", "PLAIN"), "plain", PASSWORD, None),
            (("LOGIN", "PLAIN"), "login", PASSWORD, None),
            (("PLAIN",), "login", PASSWORD, "Break from AUTH LOGIN"),
            (("LOGIN",), None, "wrong pass", "Break from Password-sending"),
            (("PLAIN",), None, "wrong pass", "Break from Password-sending"),
        ]
        for offered, forced, password, failure in cases:
            with self.subTest(offered=offered, forced=forced, password=password), \
                    fx.SmtpServer(user=USER, password=PASSWORD, tls="starttls",
                                  mechanisms=offered) as server:
                run = self.send(server, env={"DORVANE_AUTH": forced}, login=USER,
                                password=password)
                if failure is None:
                    self.assertSent(run, server)
                else:
                    self.assertFailed(run, failure)
                    self.assertNotIn("MAIL", server.commands, run.describe())
                self.assertNoSecrets(run, password)


class CertificateChecks(SecureTestCase):
    def test_each_fault_ends_the_mail_before_auth_and_mail(self):
        for certificate, trusted, words, issuer, fix in FAULTS:
            for tls, failure in (("starttls", STARTTLS), ("implicit", CONNECT)):
                with self.subTest(certificate=certificate, tls=tls), \
                        fx.SmtpServer(user=USER, password=PASSWORD, tls=tls,
                                      certificate=certificate) as server:
                    env = {} if trusted else {"DORVANE_CAFILE": None}
                    run = self.send(server, env=env, server_field=server.address.replace(
                        "127.0.0.1", "localhost"), login=USER, password=PASSWORD)
                    self.assertFailed(run, failure)
                    self.assertIn(words, run.stderr, run.describe())
                    # The certificate is named, so that the user can see what was shown.
                    self.assertIn(f'issuer "{issuer}', run.stderr, run.describe())
                    reason = run.stderr.splitlines()[-1]
                    if fix is None:
                        self.assertNotIn("DORVANE_CAFILE", reason, run.describe())
                    else:
                        self.assertTrue(reason.endswith(fix), run.describe())
                    self.assertNotIn("AUTH", server.commands, run.describe())
                    self.assertNotIn("MAIL", server.commands, run.describe())
                    self.assertEqual(server.messages, [])
                    self.assertNoSecrets(run)

    def test_cafile_trusts_the_authority(self):
        with fx.SmtpServer(tls="starttls") as server:
            self.assertFailed(self.send(server, env={"DORVANE_CAFILE": None}), STARTTLS)
            self.assertSent(self.send(server), server)

    def test_trusted_through_the_system_store_or_a_ca_file(self):
        certificates = tls_certificates.shared()
        cases = [  # certificate served, DORVANE_CAFILE, the authority in the system's store
            ("good", None, True),
            ("self_signed", certificates.self_signed.cert, False),
        ]
        for certificate, ca_file, in_store in cases:
            with self.subTest(certificate=certificate, in_store=in_store), \
                    fx.SmtpServer(tls="starttls", certificate=certificate) as server, \
                    (system_store_trusting(certificates) if in_store
                     else contextlib.nullcontext({})) as env:
                run = self.send(server, env={**env, "DORVANE_CAFILE": ca_file})
                self.assertSent(run, server)
                self.assertIn("certificate verified", run.stderr, run.describe())

    def test_verification_off_passes_every_fault_and_warns_at_every_run(self):
        for certificate, *_ in FAULTS:
            with self.subTest(certificate), \
                    fx.SmtpServer(tls="starttls", certificate=certificate) as server:
                run = self.send(server, env={"DORVANE_TLS_VERIFY": "0", "DORVANE_CAFILE": None},
                                trace=False)
                self.assertSent(run, server)
                self.assertIn("DORVANE_TLS_VERIFY=0", run.stderr, run.describe())
        # Loud even when no TLS is used at all.
        with fx.SmtpServer() as server:
            run = self.send(server, env={"DORVANE_TLS_VERIFY": "0"}, trace=False)
            self.assertSent(run, server)
            self.assertIn("DORVANE_TLS_VERIFY=0", run.stderr, run.describe())


class Policy(SecureTestCase):
    def test_credentials_never_go_out_in_clear(self):
        with fx.SmtpServer(user=USER, password=PASSWORD) as server:   # no STARTTLS offered
            run = self.send(server, login=USER, password=PASSWORD)
            self.assertFailed(run, STARTTLS)
            self.assertIn("DORVANE_TLS=off", run.stderr, run.describe())
            self.assertEqual(server.commands, [], run.describe())
            self.assertNoSecrets(run)

            run = self.send(server, env={"DORVANE_TLS": "off"}, login=USER, password=PASSWORD)
            self.assertEqual(self.assertSent(run, server).login, USER.encode())

    def test_policy_table(self):
        cases = [  # transport, DORVANE_TLS, commands the server saw, failure text (None: sent)
            (None, "auto", ["MAIL"], None),
            (None, "required", [], STARTTLS),
            (None, "off", ["MAIL"], None),
            ("starttls", "auto", ["STARTTLS", "MAIL"], None),
            ("starttls", "required", ["STARTTLS", "MAIL"], None),
            ("starttls", "off", ["MAIL"], None),
            ("implicit", "required", ["MAIL"], None),
            ("implicit", "off", ["MAIL"], None),  # the server field asks for TLS: it is used
        ]
        for tls, policy, commands, failure in cases:
            with self.subTest(tls=tls, policy=policy), fx.SmtpServer(tls=tls) as server:
                run = self.send(server, env={"DORVANE_TLS": policy})
                if failure is None:
                    self.assertSent(run, server)
                else:
                    self.assertFailed(run, failure)
                self.assertEqual(server.commands, commands, run.describe())

    def test_unusable_setting_fails_before_connecting(self):
        for variable, value in (("DORVANE_TLS", "maybe"), ("DORVANE_AUTH", "cram-md5"),
                                ("DORVANE_TLS_VERIFY", "no"), ("DORVANE_CAFILE", "/no/such.pem")):
            with self.subTest(variable), fx.SmtpServer() as server:
                run = self.send(server, env={variable: value})
                self.assertEqual(run.code, fx.EX_CONFIG, run.describe())
                self.assertIn(box_line(FAILURE_BOX), run.stderr.splitlines(), run.describe())
                self.assertIn(f"{variable}={value}", run.stderr, run.describe())
                self.assertEqual(server.connections, 0, run.describe())


if __name__ == "__main__":
    unittest.main()
