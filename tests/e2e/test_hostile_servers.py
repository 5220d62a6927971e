"""The program against servers that misbehave: every case must end in time, with
the exit code of a temporary failure (time limit, lost connection) or of a permanent
one (a reply that breaks the protocol), the failure box, without a crash and without memory that grows with
what the server sends."""

import os
import re
import tempfile
import unittest

import smtp_fixtures as fx

NETWORK_SECONDS = "2"
BOUND_SECONDS = 20      # generous against a 2-second limit, far below a hung run
MAX_RSS_KIB = 32 * 1024   # the flooding peers send up to 128 MiB
MAX_STDERR = 64 * 1024    # the trace quotes server replies; it must not quote a flood
PROGRESS_LINE = re.compile(r"\.\.\.\d+%$")  # our own per-line attachment progress

CONNECT = "Break from CONNECT"
FROM = "Break from FROM-sending"
BODY = "Break from BODY-sending"

TEMP = fx.EX_TEMPFAIL        # no reply in time, or the connection lost
PERM = fx.EX_UNAVAILABLE     # a reply too long or no reply at all by its form
SENT = 0

CASES = [  # catalogue entry of the scripted peer, failure text expected in the trace, exit code
    ("silent", CONNECT, TEMP),
    ("endless_line", CONNECT, PERM),
    ("reply_without_crlf", CONNECT, TEMP),
    ("megabytes_of_reply", CONNECT, PERM),
    ("one_byte_a_second", CONNECT, TEMP),
    ("binary_garbage", CONNECT, PERM),
    ("close_mid_reply", CONNECT, TEMP),
    ("close_without_reply", CONNECT, TEMP),
    ("after_hello(endless_line)", FROM, PERM),
    ("after_hello(megabytes_of_reply)", FROM, PERM),
    ("after_hello(one_byte_a_second)", FROM, TEMP),
    ("after_hello(reply_without_crlf)", FROM, TEMP),
    ("after_hello(close_mid_reply)", FROM, TEMP),
    ("after_hello(close_without_reply)", FROM, TEMP),
    ("close_mid_data", BODY, TEMP),
    ("stall_mid_data", BODY, TEMP),
]

# Replies at the end of the message: only a 250 to our "." that stays in step with the
# replies after it is a sent mail. Any other may still have been delivered: a temporary
# failure, so that the mail is not sent again as a refused one would be. Entry, exit code.
END_OF_MESSAGE = [
    ("end_of_message(early_250)", TEMP),
    ("end_of_message(early_250_pipelining)", TEMP),
    ("end_of_message(dot_221)", TEMP),
    ("end_of_message(quit_554)", TEMP),
    ("end_of_message(quit_421)", SENT),
]

# Servers that take the message in BDAT chunks: entry, recipients, settings, exit code,
# words of the reason line, and the BDAT lines the server must have read (no DATA when
# there are some). A refused envelope still has its chunk read and answered; with two
# recipients the message stays open until both are taken, so one refused means nobody
# receives it. Once the last chunk has gone, a lost reply is no refusal.
ONE = "b@example.org"
TWO = "b@example.org, c@example.org"
CHUNKING = [
    ("chunking(polite)", ONE, {}, SENT, None, [r"BDAT \d+ LAST"]),
    ("chunking(polite)", ONE, {"DORVANE_CHUNKING": "off"}, SENT, None, []),
    ("chunking(polite)", TWO, {}, SENT, None, [r"BDAT \d+", "BDAT 0 LAST"]),
    ("chunking(without_pipelining)", ONE, {}, SENT, None, [r"BDAT \d+ LAST"]),
    ("chunking(refuses_sender)", ONE, {}, PERM, "550 5.7.1", [r"BDAT \d+ LAST"]),
    ("chunking(refuses_second_recipient)", TWO, {}, PERM, "nobody received the mail",
     [r"BDAT \d+"]),
    ("chunking(refuses_chunk)", ONE, {}, PERM, "554 5.6.0", [r"BDAT \d+ LAST"]),
    ("chunking(defers_chunk)", ONE, {}, TEMP, "451 4.3.0", [r"BDAT \d+ LAST"]),
    ("chunking(lost_after_last)", ONE, {}, TEMP, "the mail may have been delivered",
     [r"BDAT \d+ LAST"]),
]
# Lines that only a DATA stream would double: sent as they are in a chunk.
DOTTED_BODY = ".\nHello\n..\nThe end."


# Entries met elsewhere: the secure-session peers in test_secure_peers, the refusals in
# test_failure_reports, the batch servers in test_batch, the slow servers in
# test_progress_line.
MET_ELSEWHERE = ("starttls(", "xoauth2(", "auth(", "refuses_mail(", "batch(", "slow(")

# Servers that quote the credentials they got (login "user", password "Pw0rd-XyZ"), in the
# login or in a reply after it, and what must never reach the terminal because of them.
ECHOING = ["echoes_credentials(password_base64)", "echoes_credentials(out_of_step)",
           "echoes_credentials(clear_password)", "echoes_credentials(plain_response)"] + [
    f"echoes_credentials(after_login_{step})"
    for step in ("mail", "rcpt", "data", "dot", "quit", "accepted")]
SECRETS = ["Pw0rd-XyZ", "UHcwcmQtWHla", "AHVzZXIAUHcwcmQtWHla", "dXNlcg=="]


class HostileServers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Large enough that the program is still sending when a peer stops reading or
        # closes in the middle of the message, whatever the socket buffers hold.
        cls.folder = tempfile.TemporaryDirectory()
        cls.attachment = os.path.join(cls.folder.name, "large.bin")
        with open(cls.attachment, "wb") as handle:
            for _ in range(32):
                handle.write(os.urandom(1 << 20))

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_each_misbehaviour_ends_in_a_clean_failure(self):
        for name, failure_text, code in CASES:
            with self.subTest(name):
                with fx.ScriptedPeer(name) as peer:
                    args = [fx.mail_string(peer.address, "a@example.org", "b@example.org",
                                           "Subject", "Body", "", "", "Not sent", "Sent",
                                           self.attachment)]
                    run = fx.run_dorvane(args, env={"DORVANE_TIMEOUT": NETWORK_SECONDS},
                                         timeout=BOUND_SECONDS)
                self.assertFalse(run.timed_out, run.describe())
                self.assertEqual(run.code, code, run.describe())
                self.assertIn("Mail status: Not sent", run.stderr.splitlines(), run.describe())
                self.assertIn(failure_text, run.stderr, run.describe())
                quoted = [line for line in run.stderr.splitlines()
                          if not PROGRESS_LINE.search(line)]
                self.assertLess(len("\n".join(quoted)), MAX_STDERR, run.describe())
                if fx.memory_is_measurable():
                    self.assertLess(run.max_rss_kib, MAX_RSS_KIB, run.describe())
                self.assertEqual(peer.connections, 1, run.describe())
                self.assertEqual(peer.errors, [])

    def test_only_an_acceptance_in_step_is_a_sent_mail(self):
        for name, code in END_OF_MESSAGE:
            with self.subTest(name):
                with fx.ScriptedPeer(name) as peer:
                    # The early peers answer the line "The end." before the ".".
                    args = [fx.mail_string(peer.address, "a@example.org", "b@example.org",
                                           "Subject", "Hello\nThe end.", "", "",
                                           "Not sent", "Sent")]
                    run = fx.run_dorvane(args, env={"DORVANE_TIMEOUT": NETWORK_SECONDS},
                                         timeout=BOUND_SECONDS)
                self.assertEqual(run.code, code, run.describe())
                if code == SENT:
                    self.assertEqual(run.stdout, "Mail status: Sent\n", run.describe())
                else:
                    self.assertIn("Mail status: Not sent", run.stderr.splitlines(), run.describe())
                    self.assertIn(BODY, run.stderr, run.describe())
                    self.assertTrue(run.stderr.endswith("the mail may have been delivered\n")
                                    or run.stderr.endswith("it may have been delivered\n"),
                                    run.describe())

    def test_echoed_credentials_never_reach_the_terminal(self):
        for name in ECHOING:
            for trace in ("0", "1"):
                with self.subTest(name, trace=trace):
                    with fx.ScriptedPeer(name) as peer:
                        args = [fx.mail_string(peer.address, "a@example.org", "b@example.org",
                                               "Subject", "Body", "user", "Pw0rd-XyZ",
                                               "Not sent", "Sent")]
                        run = fx.run_dorvane(args, env={"DORVANE_TIMEOUT": NETWORK_SECONDS,
                                                        "DORVANE_TLS": "off",
                                                        "DORVANE_TRACE": trace},
                                             timeout=BOUND_SECONDS)
                    if name.endswith("_accepted)"):
                        # Only the trace quotes the 250 of a mail that was sent.
                        self.assertEqual((run.code, run.stdout), (SENT, "Mail status: Sent\n"),
                                         run.describe())
                        self.assertEqual("****" in run.stderr, trace == "1", run.describe())
                    else:
                        self.assertIn("Mail status: Not sent", run.stderr.splitlines(),
                                      run.describe())
                        self.assertIn("****", run.stderr, run.describe())
                    for secret in SECRETS:
                        self.assertNotIn(secret, run.stdout + run.stderr, run.describe())

    def test_chunked_messages_and_what_each_reply_to_them_makes(self):
        for name, to, env, code, reason, chunks in CHUNKING:
            with self.subTest(name, to=to, env=env):
                with fx.ScriptedPeer(name) as peer:
                    args = [fx.mail_string(peer.address, "a@example.org", to, "Subject",
                                           DOTTED_BODY, "", "", "Not sent", "Sent")]
                    run = fx.run_dorvane(args, env={"DORVANE_TIMEOUT": NETWORK_SECONDS,
                                                    **env}, timeout=BOUND_SECONDS)
                self.assertEqual(run.code, code, run.describe())
                self.assertEqual(peer.connections, 1, run.describe())  # never sent twice
                if reason:
                    self.assertIn(reason, run.stderr.splitlines()[-1], run.describe())
                sent = [line.decode() for line in peer.transcript
                        if line.startswith((b"BDAT", b"DATA"))]
                self.assertEqual(len(sent), len(chunks) or 1, run.describe())
                for line, pattern in zip(sent, chunks or ["DATA"]):
                    self.assertRegex(line, f"^{pattern}$", run.describe())
                if code == SENT:
                    message = peer.messages[0]
                    stuffed = not chunks
                    self.assertIn(b"\r\n..\r\nHello\r\n...\r\n" if stuffed
                                  else b"\r\n.\r\nHello\r\n..\r\n", message)
                    if not stuffed:
                        self.assertEqual(len(message), int(sent[0].split()[1]))

    def test_a_server_that_never_answers_the_connect(self):
        with fx.UnansweredListener() as listener:
            args = [fx.mail_string(listener.address, "a@example.org", "b@example.org",
                                   "Subject", "Body", "", "", "Not sent", "Sent")]
            run = fx.run_dorvane(args, env={"DORVANE_TIMEOUT": NETWORK_SECONDS},
                                 timeout=BOUND_SECONDS)
        self.assertFalse(run.timed_out, run.describe())
        self.assertEqual(run.code, fx.EX_TEMPFAIL, run.describe())
        self.assertIn("Mail status: Not sent", run.stderr.splitlines(), run.describe())
        self.assertIn(CONNECT, run.stderr, run.describe())

    def test_every_misbehaviour_of_the_catalogue_is_met(self):
        misbehaving = {name for name in fx.hostile_servers()
                       if not name.startswith(MET_ELSEWHERE)} - {"polite"}
        self.assertEqual(misbehaving, {case[0] for case in CASES}
                         | {case[0] for case in END_OF_MESSAGE} | set(ECHOING)
                         | {case[0] for case in CHUNKING})


if __name__ == "__main__":
    unittest.main()
