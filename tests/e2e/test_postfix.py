"""The program against a private, strictly configured Postfix (see postfix_instance): each
kind of message through each of its ports, every delivered copy read back from its
Maildir and checked through the standard MIME parser."""

import os
import tempfile
import unittest
from dataclasses import dataclass
from typing import Dict, Optional, Sequence

import mail_checks
import postfix_instance as pi
import smtp_fixtures as fx
import tls_certificates

USER, PASSWORD = "alice", "correct horse 7"
SENDER = "alice@example.org"
SUCCESS_BOX, FAILURE_BOX = "Sent", "Not sent"

# Files of the attachment cases, by name and size.
FILES = {"empty.bin": 0, "random 1M.bin": 1 << 20, "Отчёт über Mai.txt": 300,
         "over the limit.bin": pi.MESSAGE_SIZE_LIMIT * 3 // 4 + 1}


@dataclass
class Kind:
    """One kind of message. Recipients are written with "{box}" and "{box2}" for the
    case's own mailboxes (per kind and port); `files` are names of FILES."""
    name: str
    subject: str = "Monthly report"
    body: str = "Figures attached."
    sender: str = SENDER
    to: str = "{box}"
    files: Sequence[str] = ()


DELIVERED = [
    Kind("ascii", body="Figures attached.\nSecond line, with\ttab."),
    Kind("utf8", subject="Grüße — Отчёт №5 ✓", body="Привет, мир.\nGrüße aus Köln."),
    Kind("long-line", body="x" * 2000 + "\nand a last short line"),
    Kind("dots", body=".\n..\r\n...\n.starts with a dot\n.\nlast ."),
    Kind("attachments", body="Drei Dateien, Grüße.",
         files=("empty.bin", "random 1M.bin", "Отчёт über Mai.txt")),
    Kind("display-names", sender=f"Jörg Müller <{SENDER}>",
         to="Анна Петрова <{box}>, Zoë <{box2}>"),
]

_server: Optional[pi.PostfixInstance] = None
_files: Dict[str, str] = {}
_folder: Optional[tempfile.TemporaryDirectory] = None


def setUpModule():
    global _server, _folder
    reason = pi.missing_reason()
    if reason:
        raise unittest.SkipTest(reason)
    certificates = tls_certificates.shared()
    _folder = tempfile.TemporaryDirectory(prefix="dorvane-postfix-files-")
    for name, size in FILES.items():
        _files[name] = os.path.join(_folder.name, name)
        with open(_files[name], "wb") as handle:
            handle.write(os.urandom(size))
    _server = pi.PostfixInstance(certificates.good.cert, certificates.good.key, USER, PASSWORD)
    _server.__enter__()


def tearDownModule():
    if _server is not None:
        _server.__exit__(None, None, None)
    if _folder is not None:
        _folder.cleanup()


def mailbox(kind: str, port: str) -> str:
    return f"box-{kind}-{port}@{pi.DOMAIN}"


def recipients(kind: Kind, port: str) -> str:
    return kind.to.format(box=mailbox(kind.name, port), box2=mailbox(kind.name + "-2", port))


def server_field(port: str) -> str:
    scheme = "smtps://" if port == "smtps" else ""
    return f"{scheme}127.0.0.1:{_server.ports[port]}"


def send(kind: Kind, port: str, *, password: str = PASSWORD) -> fx.Run:
    """Sends one message of `kind` through `port`, logging in where the port asks for it."""
    login = (_server.login, password) if port in pi.TLS_PORTS else ("", "")
    fields = [server_field(port), kind.sender, recipients(kind, port), kind.subject, kind.body,
              *login, FAILURE_BOX, SUCCESS_BOX]
    if kind.files:
        fields.append(" * ".join(_files[name] for name in kind.files))
    return fx.run_dorvane([fx.mail_string(*fields)],
                          env={"DORVANE_CAFILE": tls_certificates.shared().ca})


class ThroughEachPort(unittest.TestCase):
    def assertNothingDelivered(self, run: fx.Run, address: str):
        self.assertEqual(_server.delivered_to(address), [], run.describe())
        self.assertTrue(_server.queue_is_empty(), "a message waits in the queue")

    def check_copy(self, kind: Kind, to: str, raw: bytes):
        """The delivered copy (a Maildir file, lines ended by LF) as the user typed it."""
        wire = raw.replace(b"\n", b"\r\n")
        mail_checks.check_line_lengths(self, wire)
        mail_checks.check_headers_are_ascii(self, wire)
        msg = mail_checks.parse(raw)
        self.assertEqual(mail_checks.all_defects(msg), [])
        for name, value in msg.items():
            self.assertEqual(value.defects, (), name)
        mail_checks.check_headers(self, msg, sender=kind.sender, to=to, subject=kind.subject)
        if kind.files:
            mail_checks.check_multipart(self, msg, body=kind.body,
                                        files=[_files[name] for name in kind.files])
        else:
            self.assertEqual(msg.get_content_type(), "text/plain")
            self.assertEqual(mail_checks.body_text(msg).replace("\r\n", "\n"),
                             kind.body.replace("\r\n", "\n") + "\n")

    def test_each_kind_arrives_intact(self):
        for port in pi.PORT_NAMES:
            for kind in DELIVERED:
                with self.subTest(port=port, kind=kind.name):
                    run = send(kind, port)
                    self.assertEqual(run.code, 0, run.describe() + _server.log()[-3000:])
                    self.assertEqual(run.stdout, f"Mail status: {SUCCESS_BOX}\n")
                    boxes = [mailbox(kind.name, port)]
                    if "{box2}" in kind.to:
                        boxes.append(mailbox(kind.name + "-2", port))
                    copies = [_server.wait_for_mail(box) for box in boxes]
                    self.assertEqual([len(each) for each in copies], [1] * len(boxes),
                                     run.describe())
                    self.check_copy(kind, recipients(kind, port), copies[0][0])

    def test_refusals_end_the_mail_with_the_promised_code(self):
        refused = f"unknown@{pi.DOMAIN}"
        cases = [  # kind, ports, password, exit code, text in the reason
            (Kind("one-refused", to="{box}, " + refused), pi.PORT_NAMES, PASSWORD,
             fx.EX_UNAVAILABLE, refused),
            (Kind("wrong-password"), pi.TLS_PORTS, PASSWORD + "x", fx.EX_NOPERM, "535"),
            (Kind("over-the-limit", files=("over the limit.bin",)), pi.PORT_NAMES, PASSWORD,
             fx.EX_UNAVAILABLE, f"over the server's limit of {pi.MESSAGE_SIZE_LIMIT} bytes"),
        ]
        for kind, ports, password, code, reason in cases:
            for port in ports:
                with self.subTest(port=port, kind=kind.name):
                    run = send(kind, port, password=password)
                    self.assertEqual(run.code, code, run.describe())
                    self.assertEqual(run.stdout, "", run.describe())
                    self.assertIn(f"Mail status: {FAILURE_BOX}", run.stderr.splitlines())
                    self.assertIn(reason, run.stderr, run.describe())
                    self.assertNothingDelivered(run, mailbox(kind.name, port))


if __name__ == "__main__":
    unittest.main()
