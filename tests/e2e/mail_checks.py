"""Checks of a received message, made through the standard library's MIME parser."""

import base64
import email
import email.policy
import os
import re
import unittest
from email.message import EmailMessage
from typing import List, Sequence

BASE64_LINE = re.compile(r"^[A-Za-z0-9+/]*={0,2}$")
MESSAGE_ID = re.compile(r"^<[^<>@\s]+@[^<>@\s]+>$")
MAX_LINE = 998


def parse(raw: bytes) -> EmailMessage:
    return email.message_from_bytes(raw, policy=email.policy.default)


def header_block(raw: bytes) -> bytes:
    head, separator, _ = raw.partition(b"\r\n\r\n")
    if not separator:
        raise AssertionError(f"no empty line ends the header: {raw[:400]!r}")
    return head


def body_text(part: EmailMessage) -> str:
    """The part's text after its transfer encoding is undone, line ends as they came."""
    charset = part.get_content_charset() or "us-ascii"
    return part.get_payload(decode=True).decode(charset)


def all_defects(msg: EmailMessage) -> list:
    return [(part.get_content_type(), defect) for part in msg.walk() for defect in part.defects]


def check_headers(test: unittest.TestCase, msg: EmailMessage, *, sender: str, to: str,
                  subject: str):
    """The header lines every message carries, with the values the user typed."""
    test.assertEqual(str(msg["From"]), sender)
    test.assertEqual(str(msg["To"]), to)
    test.assertEqual(str(msg["Subject"]), subject)
    test.assertEqual(str(msg["MIME-Version"]), "1.0")
    test.assertIsNotNone(msg["Date"], "no Date header")
    test.assertIsNotNone(msg["Date"].datetime, f"Date does not parse: {msg['Date']}")
    test.assertIsNotNone(msg["Message-ID"], "no Message-ID header")
    test.assertRegex(str(msg["Message-ID"]).strip(), MESSAGE_ID)
    for name in ("From", "To", "Subject", "Date", "Message-ID", "MIME-Version"):
        test.assertEqual(len(msg.get_all(name)), 1, f"{name} appears more than once")


def check_headers_are_ascii(test: unittest.TestCase, raw: bytes):
    """Without SMTPUTF8, 8-bit text belongs in encoded words, never raw in the header."""
    head = header_block(raw)
    test.assertTrue(all(byte < 128 for byte in head), f"8-bit bytes in the header: {head!r}")


def check_line_lengths(test: unittest.TestCase, raw: bytes):
    """No line over 998 octets, as SMTP requires: a strict server refuses a longer one and
    a relay breaks it up."""
    for number, line in enumerate(raw.split(b"\r\n")):
        test.assertLessEqual(len(line), MAX_LINE,
                             f"line {number} has {len(line)} octets: {line[:60]!r}...")


def check_base64_lines(test: unittest.TestCase, encoded: str, label: str):
    """Lines of 76 characters (RFC 2045), the last one possibly shorter; nothing but base64."""
    lines = encoded.splitlines()
    while lines and lines[-1] == "":
        lines.pop()
    for number, line in enumerate(lines):
        test.assertRegex(line, BASE64_LINE, f"{label}: line {number} is not base64")
        if number < len(lines) - 1:
            test.assertEqual(len(line), 76, f"{label}: line {number} is not 76 characters")
        else:
            test.assertTrue(0 < len(line) <= 76 and len(line) % 4 == 0,
                            f"{label}: last line has {len(line)} characters")


def attachment_parts(msg: EmailMessage) -> List[EmailMessage]:
    return [part for part in msg.iter_parts() if part.get_content_disposition() == "attachment"]


def check_multipart(test: unittest.TestCase, msg: EmailMessage, *, body: str,
                    files: Sequence[str]):
    """multipart/mixed: the body as first part, then one base64 part per file, in order,
    each carrying the file's bytes exactly and its short name."""
    test.assertEqual(msg.get_content_type(), "multipart/mixed")
    test.assertTrue(msg.get_boundary().startswith("QUORV_"), msg.get_boundary())
    test.assertEqual(all_defects(msg), [])
    parts = list(msg.iter_parts())
    test.assertGreaterEqual(len(parts), 1)
    test.assertEqual(parts[0].get_content_type(), "text/plain")
    test.assertIsNone(parts[0].get_content_disposition())
    test.assertEqual(body_text(parts[0]).rstrip("\r\n"), body)
    attached = attachment_parts(msg)
    test.assertEqual(len(attached), len(files), "number of attachment parts")
    test.assertEqual(len(parts), len(files) + 1, "parts other than body and attachments")
    for part, path in zip(attached, files):
        name = os.path.basename(path)
        test.assertEqual(part.get_filename(), name)
        test.assertEqual(part["Content-Transfer-Encoding"].strip().lower(), "base64", name)
        encoded = part.get_payload()
        check_base64_lines(test, encoded, name)
        with open(path, "rb") as original:
            expected = original.read()
        received = base64.b64decode("".join(encoded.split()), validate=True)
        test.assertTrue(received == expected,
                        f"{name}: {len(received)} bytes arrived for {len(expected)} sent; "
                        "the contents differ")
