"""A loopback TCP proxy that delays every chunk by a fixed time in each direction, so
that a local server looks distant: 25 ms each way make a 50 ms round trip.

    python3 bench/latency_proxy.py LISTEN_PORT TARGET_PORT [DELAY_MS [COUNT_FILE]]

It prints "ready" once it listens, and runs until it is killed. Chunks keep their order
and are delayed, not slowed: a chunk sent while another is on its way follows it.

With COUNT_FILE, a line is appended to it as each connection ends:
"waits W up U down D seconds S", where W counts the times the client spoke or hung up
after a reply had reached it (the greeting included): the replies it waited for, which is
the count of round trips of a client that waits for each reply it needs. U and D are the
bytes each way, S the connection's time at the proxy.
"""

import asyncio
import sys
import time


class Exchange:
    """What one connection carried: bytes each way and the replies the client waited for."""

    def __init__(self):
        self.started = time.monotonic()
        self.waits = 0
        self.replied = False
        self.up = 0
        self.down = 0

    def client_spoke(self, size):
        if self.replied:
            self.waits += 1
            self.replied = False
        self.up += size

    def reply_delivered(self, size):
        self.replied = True
        self.down += size

    def line(self):
        seconds = time.monotonic() - self.started
        return f"waits {self.waits} up {self.up} down {self.down} seconds {seconds:.4f}\n"


async def pump(reader, writer, delay, came=None, delivered=None):
    """Copies reader to writer, each chunk delivered `delay` seconds after it came.
    `came(size)` is called as a chunk (or the end, size 0) is read, `delivered(size)` as
    one is written."""
    queue = asyncio.Queue()

    async def deliver():
        while True:
            due, chunk = await queue.get()
            if chunk is None:
                break
            await asyncio.sleep(max(0.0, due - time.monotonic()))
            writer.write(chunk)
            if delivered:   # before the drain, during which the client may already answer
                delivered(len(chunk))
            await writer.drain()
        await asyncio.sleep(max(0.0, due - time.monotonic()))
        if writer.can_write_eof():
            writer.write_eof()

    delivering = asyncio.ensure_future(deliver())
    try:
        while chunk := await reader.read(65536):
            if came:
                came(len(chunk))
            queue.put_nowait((time.monotonic() + delay, chunk))
        if came:
            came(0)
    except ConnectionError:
        pass
    queue.put_nowait((time.monotonic() + delay, None))
    try:
        await delivering
    except ConnectionError:
        pass


async def serve(listen_port, target_port, delay, count_file=None):
    async def connect(client_reader, client_writer):
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", target_port)
        except OSError:
            client_writer.close()
            return
        exchange = Exchange()
        await asyncio.gather(pump(client_reader, server_writer, delay, came=exchange.client_spoke),
                             pump(server_reader, client_writer, delay,
                                  delivered=exchange.reply_delivered))
        client_writer.close()
        server_writer.close()
        if count_file:
            with open(count_file, "a", encoding="ascii") as counts:
                counts.write(exchange.line())

    server = await asyncio.start_server(connect, "127.0.0.1", listen_port)
    print("ready", flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    delay_ms = float(sys.argv[3]) if len(sys.argv) > 3 else 25.0
    asyncio.run(serve(int(sys.argv[1]), int(sys.argv[2]), delay_ms / 1000,
                      sys.argv[4] if len(sys.argv) > 4 else None))
