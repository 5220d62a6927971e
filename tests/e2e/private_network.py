"""Runs a command in a private network that holds only loopback, so that it reaches
nothing outside this machine, optionally with a name server of our own:

    python3 private_network.py [--dns nxdomain|servfail] -- command [arguments...]

With --dns, a resolv.conf naming 127.0.0.1 is laid over /etc/resolv.conf (in a private
mount namespace too), and a name server on 127.0.0.1:53 gives every question the one
answer: NXDOMAIN (the name does not exist) or SERVFAIL (the server cannot answer now).
The command sees the answer in DORVANE_PRIVATE_DNS.

Exits with the command's code, or with 77 and the reason on stderr when the system does
not let us make the namespaces (ctest and the e2e tests take 77 as "skipped").
"""

import argparse
import ctypes
import fcntl
import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading

SKIPPED = 77
INSIDE = "DORVANE_PRIVATE_NETWORK_INSIDE"
RCODES = {"nxdomain": 3, "servfail": 2}


def enter_namespaces(argv) -> int:
    """Runs this script again inside new network and mount namespaces: as the root we
    are, else as a mapped root in a user namespace of its own (where some programs that
    change their groups, such as Postfix's, cannot run)."""
    reasons = []
    as_user = ["--user", "--map-root-user"]
    for flags in ([[], as_user] if os.geteuid() == 0 else [as_user, []]):
        probe = subprocess.run(["unshare", *flags, "--net", "--mount", "true"],
                               capture_output=True, text=True)
        if probe.returncode == 0:
            env = dict(os.environ, **{INSIDE: "1"})
            return subprocess.run(["unshare", *flags, "--net", "--mount", sys.executable,
                                   os.path.abspath(__file__), *argv], env=env).returncode
        reasons.append(f"unshare {' '.join(flags + ['--net', '--mount'])}: "
                       f"{probe.stderr.strip() or probe.returncode}")
    print("skipped: no private network namespace here (" + "; ".join(reasons) + ")",
          file=sys.stderr)
    return SKIPPED


def bring_loopback_up() -> None:
    siocgifflags, siocsifflags, iff_up = 0x8913, 0x8914, 0x1
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack("16sH14x", b"lo", 0)
        flags = struct.unpack("16sH14x", fcntl.ioctl(s, siocgifflags, request))[1]
        fcntl.ioctl(s, siocsifflags, struct.pack("16sH14x", b"lo", flags | iff_up))


def lay_over_resolv_conf(text: str) -> None:
    ms_bind = 4096
    handle = tempfile.NamedTemporaryFile("w", prefix="dorvane-resolv-", delete=False)
    handle.write(text)
    handle.close()
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.mount(handle.name.encode(), b"/etc/resolv.conf", None, ms_bind, None) != 0:
        raise OSError(ctypes.get_errno(), "bind mount over /etc/resolv.conf")


def answer(query: bytes, rcode: int) -> bytes:
    """The reply to a query: its id and question, no records, and the rcode."""
    end = 12
    while end < len(query) and query[end] != 0:
        end += query[end] + 1
    question = query[12:end + 5]
    recursion = query[2] & 0x01
    return query[:2] + bytes([0x80 | recursion, 0x80 | rcode]) + \
        struct.pack("!HHHH", 1, 0, 0, 0) + question


def serve_names(rcode: int) -> None:
    server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    server.bind(("127.0.0.1", 53))

    def loop():
        while True:
            query, client = server.recvfrom(4096)
            if len(query) >= 12:
                server.sendto(answer(query, rcode), client)

    threading.Thread(target=loop, daemon=True).start()


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--dns", choices=sorted(RCODES))
    parser.add_argument("command", nargs=argparse.REMAINDER)
    options = parser.parse_args()
    command = options.command[1:] if options.command[:1] == ["--"] else options.command
    if not command:
        parser.error("no command")
    if os.environ.get(INSIDE) != "1":
        return enter_namespaces(sys.argv[1:])
    bring_loopback_up()
    env = dict(os.environ)
    env.pop(INSIDE, None)
    if options.dns:
        lay_over_resolv_conf("nameserver 127.0.0.1\noptions attempts:1 timeout:2\n")
        serve_names(RCODES[options.dns])
        env["DORVANE_PRIVATE_DNS"] = options.dns
    return subprocess.run(command, env=env).returncode


if __name__ == "__main__":
    sys.exit(main())
