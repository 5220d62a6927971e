"""A loopback TCP proxy that delays every chunk by a fixed time in each direction, so
that a local server looks distant: 25 ms each way make a 50 ms round trip.

    python3 bench/latency_proxy.py LISTEN_PORT TARGET_PORT [DELAY_MS]

It prints "ready" once it listens, and runs until it is killed. Chunks keep their order
and are delayed, not slowed: a chunk sent while another is on its way follows it.
"""

import asyncio
import sys
import time


async def pump(reader, writer, delay):
    """Copies reader to writer, each chunk delivered `delay` seconds after it came."""
    queue = asyncio.Queue()

    async def deliver():
        while True:
            due, chunk = await queue.get()
            if chunk is None:
                break
            await asyncio.sleep(max(0.0, due - time.monotonic()))
            writer.write(chunk)
            await writer.drain()
        await asyncio.sleep(max(0.0, due - time.monotonic()))
        if writer.can_write_eof():
            writer.write_eof()

    delivering = asyncio.ensure_future(deliver())
    try:
        while chunk := await reader.read(65536):
            queue.put_nowait((time.monotonic() + delay, chunk))
    except ConnectionError:
        pass
    queue.put_nowait((time.monotonic() + delay, None))
    try:
        await delivering
    except ConnectionError:
        pass


async def serve(listen_port, target_port, delay):
    async def connect(client_reader, client_writer):
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", target_port)
        except OSError:
            client_writer.close()
            return
        await asyncio.gather(pump(client_reader, server_writer, delay),
                             pump(server_reader, client_writer, delay))
        client_writer.close()
        server_writer.close()

    server = await asyncio.start_server(connect, "127.0.0.1", listen_port)
    print("ready", flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    delay_ms = float(sys.argv[3]) if len(sys.argv) > 3 else 25.0
    asyncio.run(serve(int(sys.argv[1]), int(sys.argv[2]), delay_ms / 1000))
