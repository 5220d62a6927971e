"""A server name the name service says does not exist is no host (68), with a word on the
name; one it cannot answer for now is temporary (75). The name server is the test's own,
in a private network with only loopback (private_network.py): the machine's DNS never
decides these cases."""

import os
import sys
import unittest

import smtp_fixtures as fx

SKIPPED = 77
HELPER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "private_network.py")


class NameLookup(unittest.TestCase):
    def test_unknown_name_against_temporary_failure(self):
        if fx.wrapper_command():
            self.skipTest("the wrapped program's name lookup is not run in a private network")
        cases = [  # the name server's answer, exit code, the reason line's end
            ("nxdomain", fx.EX_NOHOST, "; check the server name"),
            ("servfail", fx.EX_TEMPFAIL, "temporary failure in name resolution"),
        ]
        for answer, code, words in cases:
            with self.subTest(answer):
                run = fx.run_dorvane(
                    [fx.mail_string("nothing.invalid", "a@example.org", "b@example.org",
                                    "Subject", "Body", "", "", "Not sent", "Sent")],
                    launcher=[sys.executable, HELPER, "--dns", answer, "--"], trace=False,
                    timeout=30)
                if run.code == SKIPPED:
                    self.skipTest(run.stderr.strip())
                self.assertEqual(run.code, code, run.describe())
                reason = [line for line in run.stderr.splitlines()
                          if line.startswith("dorvane: ")]
                self.assertEqual(len(reason), 1, run.describe())
                self.assertIn("could not find nothing.invalid", reason[0], run.describe())
                self.assertIn(words, reason[0], run.describe())
                self.assertIn("Mail status: Not sent", run.stderr, run.describe())


if __name__ == "__main__":
    unittest.main()
