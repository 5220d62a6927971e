"""The program's own words on the command line (help, version, usage) and what other users
of the machine can read of its command line while it runs."""

import os
import subprocess
import time
import unittest

import smtp_fixtures as fx

NOT_SENT = "Not sent"


def unreachable_mail(*extra_fields: str) -> str:
    """A mail string that fails before connecting: its one attachment does not exist."""
    return fx.mail_string(f"127.0.0.1:{fx.closed_port()}", "a@example.org", "b@example.org",
                          "s", "b", "", "", NOT_SENT, "Sent", "no-such-file.txt", *extra_fields)


class Words(unittest.TestCase):
    def test_help_version_and_usage(self):
        information = fx.run_dorvane(["/ih"], trace=False).stdout
        self.assertIn("Usage: dorvane", information)
        not_sent = f"Mail status: {NOT_SENT}\n"
        # parameters, exit code, stdout (None: checked by the next test), stderr
        cases = [
            ([], 64, "", information),
            (["--help"], 0, information, ""),
            (["-h"], 0, information, ""),
            (["/?"], 0, information, ""),
            (["--version"], 0, None, ""),
            # only as the one parameter: after a mail string they are part of field 9
            ([unreachable_mail(), "--help"], fx.EX_NOINPUT, "",
             not_sent + "dorvane: no-such-file.txt --help: no such file\n"),
            ([unreachable_mail(), "--version"], fx.EX_NOINPUT, "",
             not_sent + "dorvane: no-such-file.txt --version: no such file\n"),
        ]
        for args, code, stdout, stderr in cases:
            with self.subTest(args=args):
                run = fx.run_dorvane(args, trace=False)
                self.assertEqual(run.code, code, run.describe())
                if stdout is not None:
                    self.assertEqual(run.stdout, stdout, run.describe())
                self.assertEqual(run.stderr, stderr, run.describe())

    def test_help_is_enough_to_send_through_a_provider(self):
        information = fx.run_dorvane(["--help"], trace=False).stdout
        for words in ("man dorvane", "smtps://", "465", "587", "DORVANE_PASSWORD",
                      "DORVANE_TRACE=1", "DORVANE_TIMEOUT", "DORVANE_CAFILE", "To: header",
                      "Exit codes: 0 sent, 64", "Example: dorvane '"):
            self.assertIn(words, information)
        # 65 and 69 as the exit-code table has them: a refused recipient is 69.
        self.assertIn("65 sender or recipient address unusable as typed", information)
        self.assertIn("69 refused by the server (a refused sender or recipient too)",
                      information)

    def test_unknown_option_is_named(self):
        mail = unreachable_mail()
        trace = "DORVANE_TRACE=1 shows the dialogue with the server; "
        cases = [  # parameters, the trace named
            (["-v"], True),
            (["--verbose"], True),
            (["-x"], False),
            (["-ih"], False),
            (["-v", mail], True),
        ]
        for args, names_trace in cases:
            with self.subTest(args=args):
                run = fx.run_dorvane(args, trace=False)
                self.assertEqual((run.code, run.stdout), (fx.EX_USAGE, ""), run.describe())
                self.assertEqual(run.stderr,
                                 f'dorvane: unknown option "{args[0]}"; '
                                 f'{trace if names_trace else ""}see dorvane --help\n',
                                 run.describe())

    def test_version_names_the_program_and_its_libraries(self):
        run = fx.run_dorvane(["--version"], trace=False)
        first, *libraries = run.stdout.splitlines()
        self.assertEqual(first, "Dorvane v1.3", run.describe())
        names = [line.split(" ", 1)[0] for line in libraries]
        # The system's own runtime: glibc here, Windows (with Schannel for TLS) there.
        expected = ["Windows", "Schannel"] if fx.runs_windows_program() else ["glibc"]
        for name in expected:
            self.assertIn(name, names, run.describe())
        for line in libraries:  # a name and a version on each line
            self.assertRegex(line, r"^\S+ \S", run.describe())


@unittest.skipIf(fx.is_wrapped(), "a wrapper's own command line is what /proc shows")
class PasswordOutOfSight(unittest.TestCase):
    """While a send waits for the greeting, /proc/PID/cmdline (what ps shows) holds the
    whole command line except the password."""

    def cmdline_while_sending(self, args):
        """The parameters as /proc shows them once the program has connected."""
        with fx.ScriptedPeer("silent") as peer:
            args = [arg.format(server=peer.address) for arg in args]
            proc = subprocess.Popen([fx.program_path()] + args,
                                    env=fx.program_environment(DORVANE_TIMEOUT="20"),
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            try:
                deadline = time.monotonic() + 20
                while peer.connections == 0 and time.monotonic() < deadline:
                    time.sleep(0.02)
                self.assertEqual(peer.connections, 1, "the program never connected")
                with open(f"/proc/{proc.pid}/cmdline", "rb") as handle:
                    shown = handle.read()
            finally:
                proc.kill()
                proc.wait()
            return peer.address, [param.decode() for param in shown.split(b"\0")[1:-1]]

    def test_password_is_overwritten_and_the_rest_stays(self):
        head = "{server}#a@example.org#b@example.org#Report"
        cases = [  # the parameters after the program's name; the password; as ps shows them
            ([head + "#Body#me#s3cret-Pw#Not sent#Sent"], "s3cret-Pw",
             [head + "#Body#me#xxxxxxxxx#Not sent#Sent"]),
            # unquoted, the shell cuts the line into words: the password spans two of them
            ([head, "text#Body#me#two", "words#Not", "sent"], "two words",
             [head, "text#Body#me#xxx", "xxxxx#Not", "sent"]),
            # a blank before a "#" may have shifted the password into any later field
            ([head + " #123#Body#me#Zx9PASSword"], "Zx9PASSword",
             [head + " #123#xxxx#xx#xxxxxxxxxxx"]),
        ]
        for args, password, expected in cases:
            with self.subTest(password=password):
                server, shown = self.cmdline_while_sending(args)
                self.assertEqual(shown, [param.format(server=server) for param in expected])
                for word in password.split():
                    self.assertNotIn(word, " ".join(shown))


if __name__ == "__main__":
    unittest.main()
