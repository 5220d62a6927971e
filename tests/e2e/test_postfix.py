"""The program against a private, strictly configured Postfix (see postfix_instance): each
kind of message through each of its ports, every delivered copy read back from its
Maildir and checked through the standard MIME parser."""

import os
import tempfile
import time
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


def recipients(kind: Kind, port: str, label: str = "") -> str:
    place = port + label
    return kind.to.format(box=mailbox(kind.name, place), box2=mailbox(kind.name + "-2", place))


def server_field(port: str) -> str:
    scheme = "smtps://" if port == "smtps" else ""
    return f"{scheme}127.0.0.1:{_server.ports[port]}"


# The server offers CHUNKING: a message goes in BDAT chunks unless this is set.
AFTER_DATA = {"DORVANE_CHUNKING": "off"}


def send(kind: Kind, port: str, *, password: str = PASSWORD, env: Optional[dict] = None,
         label: str = "") -> fx.Run:
    """Sends one message of `kind` through `port`, logging in where the port asks for it;
    `label` sets the recipients' boxes apart from those of other sends of the kind."""
    login = (_server.login, password) if port in pi.TLS_PORTS else ("", "")
    fields = [server_field(port), kind.sender, recipients(kind, port, label), kind.subject,
              kind.body, *login, FAILURE_BOX, SUCCESS_BOX]
    if kind.files:
        fields.append(" * ".join(_files[name] for name in kind.files))
    return fx.run_dorvane([fx.mail_string(*fields)],
                          env={"DORVANE_CAFILE": tls_certificates.shared().ca, **(env or {})})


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
        """In BDAT chunks through every port, and after DATA through the plain one."""
        ways = [(port, "", {}, "C: BDAT ") for port in pi.PORT_NAMES]
        ways.append((pi.PORT_NAMES[0], "-data", AFTER_DATA, "C: DATA"))
        for port, label, env, command in ways:
            for kind in DELIVERED:
                with self.subTest(port=port + label, kind=kind.name):
                    run = send(kind, port, env=env, label=label)
                    self.assertEqual(run.code, 0, run.describe() + _server.log()[-3000:])
                    self.assertEqual(run.stdout, f"Mail status: {SUCCESS_BOX}\n")
                    self.assertIn(command, run.stderr)
                    boxes = [mailbox(kind.name, port + label)]
                    if "{box2}" in kind.to:
                        boxes.append(mailbox(kind.name + "-2", port + label))
                    copies = [_server.wait_for_mail(box) for box in boxes]
                    self.assertEqual([len(each) for each in copies], [1] * len(boxes),
                                     run.describe())
                    self.check_copy(kind, recipients(kind, port, label), copies[0][0])

    def test_a_batch_in_flight_through_each_port(self):
        """Several mails in one write (BDAT, PIPELINING) through every port: each kind
        arrives intact and once, and a recipient refused among them fails that mail alone."""
        label = "-flight"
        for port in pi.PORT_NAMES:
            with self.subTest(port=port):
                login = (_server.login, PASSWORD) if port in pi.TLS_PORTS else ("", "")
                records, expected = [], []
                for kind in DELIVERED:
                    fields = [server_field(port), kind.sender, recipients(kind, port, label),
                              kind.subject, kind.body, *login, FAILURE_BOX, SUCCESS_BOX]
                    if kind.files:
                        fields.append(" * ".join(_files[name] for name in kind.files))
                    records.append(fx.mail_string(*fields))
                    expected.append(0)
                    if len(records) == 2:
                        records.append(fx.mail_string(
                            server_field(port), SENDER, f"unknown@{pi.DOMAIN}", "Refused",
                            "Nobody gets this.", *login, FAILURE_BOX, SUCCESS_BOX))
                        records.append(fx.mail_string(
                            server_field(port), SENDER, mailbox("refused-end", port + label),
                            pi.REFUSED_AT_THE_END, "Nobody gets this either.", *login,
                            FAILURE_BOX, SUCCESS_BOX))
                        expected += [69, 69]
                run = fx.run_dorvane(["--batch", "-"], input="\0".join(records).encode(),
                                     env={"DORVANE_CAFILE": tls_certificates.shared().ca})
                self.assertEqual(run.code, 69, run.describe())
                codes = [int(line.split("\t")[1]) for line in run.stdout.splitlines()]
                self.assertEqual(codes, expected, run.describe())
                # In flight: the second MAIL FROM went before the first one was answered.
                trace = run.stderr.splitlines()
                mails = [i for i, line in enumerate(trace) if "C: MAIL FROM" in line]
                answered = next(i for i, line in enumerate(trace) if "S: 250 2.1.0" in line)
                self.assertLess(mails[1], answered, run.stderr)
                self.assertIn("mail 3: the server refused the recipient", run.stderr)
                self.assertIn("mail 4: the server refused the message: 550 5.7.1 refused at "
                              "the end", run.stderr)
                self.assertEqual(_server.delivered_to(mailbox("refused-end", port + label)), [])
                for kind in DELIVERED:
                    boxes = [mailbox(kind.name, port + label)]
                    if "{box2}" in kind.to:
                        boxes.append(mailbox(kind.name + "-2", port + label))
                    copies = [_server.wait_for_mail(box) for box in boxes]
                    self.assertEqual([len(each) for each in copies], [1] * len(boxes), kind.name)
                    self.check_copy(kind, recipients(kind, port, label), copies[0][0])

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
            for port, env in [(port, {}) for port in ports] + [(ports[0], AFTER_DATA)]:
                with self.subTest(port=port, kind=kind.name, env=env):
                    run = send(kind, port, password=password, env=env)
                    self.assertEqual(run.code, code, run.describe())
                    self.assertEqual(run.stdout, "", run.describe())
                    self.assertIn(f"Mail status: {FAILURE_BOX}", run.stderr.splitlines())
                    self.assertIn(reason, run.stderr, run.describe())
                    self.assertNothingDelivered(run, mailbox(kind.name, port))



# Accepted, then bounced: a failure after acceptance, which delivery notices report.
BOUNCED = f"bounce-dsn@{pi.DOMAIN}"
# The headers the server adds on delivery: Received may name the one envelope recipient,
# Delivered-To and X-Original-To name the box; they are left out of what we wrote.
SERVER_HEADERS = ("Received", "Delivered-To", "X-Original-To", "Return-Path")


def send_plain(sender: str, to: str, *, env: Optional[dict] = None,
               body: str = "Envelope test.") -> fx.Run:
    """One mail through the plain port, no login."""
    fields = [server_field("plain"), sender, to, "Envelope", body, "", "", FAILURE_BOX,
              SUCCESS_BOX]
    return fx.run_dorvane([fx.mail_string(*fields)], env=env)


def written_headers(msg) -> str:
    """The header lines the program wrote, as one text."""
    return "\n".join(f"{name}: {value}" for name, value in msg.items()
                     if name not in SERVER_HEADERS)


class BlindRecipients(unittest.TestCase):
    def check_delivery(self, shown: Sequence[str], blind: Sequence[str], run: fx.Run):
        """Every recipient got one copy; none names a blind recipient in what we wrote,
        and the copies of the shown ones name none anywhere."""
        self.assertEqual(run.code, 0, run.describe() + _server.log()[-3000:])
        expected_to = ", ".join(shown) if shown else "undisclosed-recipients:;"
        for box in [*shown, *blind]:
            copies = _server.wait_for_mail(box)
            self.assertEqual(len(copies), 1, f"{box}: {run.describe()}")
            msg = mail_checks.parse(copies[0])
            self.assertEqual(mail_checks.all_defects(msg), [])
            self.assertEqual(str(msg["To"]), expected_to)
            self.assertIsNone(msg["Bcc"])
            for address in blind:
                self.assertNotIn(address, written_headers(msg), box)
                if box in shown:
                    self.assertNotIn(address.encode(), copies[0], box)

    def test_bcc_recipients_get_the_mail_without_being_named(self):
        cases = [("mixed", ["to"], ["bcc-1", "bcc-2"]), ("only-bcc", [], ["bcc-1", "bcc-2"])]
        for name, shown, blind in cases:
            with self.subTest(name):
                shown = [mailbox(f"blind-{name}-{each}", "plain") for each in shown]
                blind = [mailbox(f"blind-{name}-{each}", "plain") for each in blind]
                to = ", ".join([*shown, *(f"bcc:{box}" for box in blind)])
                self.check_delivery(shown, blind, send_plain(SENDER, to))

    def test_bcc_recipients_in_a_batch(self):
        boxes = {each: mailbox(f"blind-batch-{each}", "plain")
                 for each in ("to", "bcc-1", "bcc-2", "bcc-3")}
        records = [
            fx.mail_string(server_field("plain"), SENDER, f"{boxes['to']}, bcc:{boxes['bcc-1']}",
                           "First", "One shown, one blind.", "", "", FAILURE_BOX, SUCCESS_BOX),
            fx.mail_string(server_field("plain"), SENDER,
                           f"Bcc:{boxes['bcc-2']}; BCC: {boxes['bcc-3']}", "Second",
                           "Only blind ones.", "", "", FAILURE_BOX, SUCCESS_BOX),
        ]
        run = fx.run_dorvane(["--batch", "-"], input="\n".join(records).encode())
        self.check_delivery([boxes["to"]], [boxes["bcc-1"]], run)
        self.check_delivery([], [boxes["bcc-2"], boxes["bcc-3"]], run)


class DeliveryNotices(unittest.TestCase):
    """What the server makes of NOTIFY, RET and ENVID shows in the notices it sends back:
    each case's sender is a box of its own, which receives them."""

    @staticmethod
    def notices(sender_box: str, count: int):
        """The notices that came to the sender box, each as (action, report, returned):
        the recipient's Action, the per-message fields and the part with the message."""
        deadline = time.monotonic() + 15
        while len(_server.delivered_to(sender_box)) < count and time.monotonic() < deadline:
            time.sleep(0.05)
        result = []
        for raw in _server.wait_for_mail(sender_box, seconds=1):
            msg = mail_checks.parse(raw)
            if msg.get_content_type() != "multipart/report":
                continue
            parts = msg.get_payload()
            report, *recipients = parts[1].get_payload()
            actions = sorted(str(each["Action"]) for each in recipients)
            result.append((actions, report, parts[2]))
        return sorted(result, key=lambda each: each[0])

    def test_notices_carry_the_envelope_id_and_return_what_was_asked(self):
        cases = [  # NOTIFY, RET, the actions notified, the type of the returned part
            ("success,failure", "hdrs", [["delivered"], ["failed"]], "text/rfc822-headers"),
            ("failure", "full", [["failed"]], "message/rfc822"),
        ]
        for notify, ret, actions, returned in cases:
            with self.subTest(notify=notify, ret=ret):
                sender = mailbox(f"dsn-{ret}-sender", "plain")
                delivered = mailbox(f"dsn-{ret}", "plain")
                run = send_plain(sender, f"{delivered}, {BOUNCED}", body="Returned in full.",
                                 env={"DORVANE_DSN_NOTIFY": notify, "DORVANE_DSN_RETURN": ret})
                self.assertEqual(run.code, 0, run.describe() + _server.log()[-3000:])
                self.assertIn(f" RET={ret.upper()} ENVID=", run.stderr)
                self.assertIn(f"> NOTIFY={notify.upper()}", run.stderr)
                copies = _server.wait_for_mail(delivered)
                self.assertEqual(len(copies), 1, run.describe())
                message_id = str(mail_checks.parse(copies[0])["Message-ID"]).strip()
                notices = self.notices(sender, len(actions))
                self.assertEqual([each[0] for each in notices], actions, _server.log()[-3000:])
                for _, report, part in notices:
                    self.assertEqual(str(report["Original-Envelope-Id"]), message_id.strip("<>"))
                    self.assertEqual(part.get_content_type(), returned)
                    self.assertEqual("Returned in full." in part.as_string(), ret == "full")

    def test_never_asks_for_no_notice_at_all(self):
        sender = mailbox("dsn-never-sender", "plain")
        delivered = mailbox("dsn-never", "plain")
        run = send_plain(sender, f"{delivered}, {BOUNCED}", env={"DORVANE_DSN_NOTIFY": "never"})
        self.assertEqual(run.code, 0, run.describe())
        self.assertEqual(len(_server.wait_for_mail(delivered)), 1, run.describe())
        self.assertEqual(_server.delivered_to(sender), [], "a notice came despite NOTIFY=NEVER")


class GreetingName(unittest.TestCase):
    def test_the_name_set_is_declared(self):
        cases = [("client.dorvane.test", "client.dorvane.test"), ("[127.0.0.1]", "[127.0.0.1]")]
        for index, (name, declared) in enumerate(cases):
            with self.subTest(name=name):
                box = mailbox(f"ehlo-{index}", "plain")
                run = send_plain(SENDER, box, env={"DORVANE_EHLO": name})
                self.assertEqual(run.code, 0, run.describe() + _server.log()[-3000:])
                self.assertIn(f"C: EHLO {name}\n", run.stderr)
                copies = _server.wait_for_mail(box)
                self.assertEqual(len(copies), 1, run.describe())
                received = str(mail_checks.parse(copies[0])["Received"])
                self.assertTrue(received.startswith(f"from {declared} ("), received)

    def test_a_name_the_strict_server_refuses(self):
        box = mailbox("ehlo-unqualified", "plain")
        run = send_plain(SENDER, box, env={"DORVANE_EHLO": "laptop"})
        self.assertEqual(run.code, fx.EX_UNAVAILABLE, run.describe())
        self.assertIn("need fully-qualified hostname", run.stderr)
        self.assertIn("helo=<laptop>", _server.log())
        self.assertEqual(_server.delivered_to(box), [])


if __name__ == "__main__":
    unittest.main()
