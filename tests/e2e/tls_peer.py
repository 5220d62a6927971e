"""A TLS server for one connection on loopback, for the tests of the program's TLS stream.

    tls_peer.py MODE --cert CERT --key KEY [--echo N]

It prints "port <port> pid <pid>" once it listens, then serves one connection:
- tls:    shakes hands and prints "handshake sni <name>" (the name the client sent, or
          "-"); reads N bytes and, once all have come, sends them back; then
          waits for the client to close and prints "closed clean" when a close_notify
          came first, "closed abrupt" when it did not;
- silent: accepts the TCP connection and says nothing until the client leaves;
- plain:  greets in plain text like an SMTP server and waits for the client to leave.
A failed handshake prints "handshake failed <reason>". It gives up after 60 seconds.
"""

import argparse
import os
import socket
import ssl
import sys


def say(text: str) -> None:
    print(text, flush=True)


def wait_for_leave(sock: socket.socket) -> None:
    try:
        while sock.recv(65536):
            pass
    except ConnectionResetError:
        pass             # a client that leaves unread bytes behind resets the connection


def serve_tls(conn: socket.socket, args) -> None:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    names = []
    context.sni_callback = lambda sock, name, ctx: names.append(name)
    try:
        tls = context.wrap_socket(conn, server_side=True, suppress_ragged_eofs=False)
    except (ssl.SSLError, OSError) as error:
        say(f"handshake failed {error}")
        return
    say(f"handshake sni {names[0] if names and names[0] else '-'}")
    received = bytearray()
    while len(received) < args.echo:
        chunk = tls.recv(min(args.echo - len(received), 1 << 16))
        if not chunk:
            say("closed before the data ended")
            return
        received += chunk
    tls.sendall(received)
    try:
        while tls.recv(65536):
            pass
        say("closed clean")
    except (ssl.SSLEOFError, ConnectionResetError):
        say("closed abrupt")


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["tls", "silent", "plain"])
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--echo", type=int, default=0)
    args = parser.parse_args()

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(60)
    say(f"port {listener.getsockname()[1]} pid {os.getpid()}")
    try:
        conn, _ = listener.accept()
    except socket.timeout:
        return
    conn.settimeout(60)
    with conn:
        if args.mode == "tls":
            serve_tls(conn, args)
        else:
            if args.mode == "plain":
                conn.sendall(b"220 plain.test ESMTP\r\n")
            wait_for_leave(conn)
            say("closed")


if __name__ == "__main__":
    try:
        main()
    except (OSError, socket.timeout) as error:
        say(f"error {error}")
        sys.exit(1)
