"""A TCP pass-through that records what its clients send, as a capture on the wire would.

Usage: tcp_recorder.py HOST PORT TARGET_PORT OUTFILE
Listens on HOST PORT and passes each connection on to 127.0.0.1 TARGET_PORT, both ways, byte
for byte. Every byte a client sends is appended to OUTFILE. Prints "ready" once it listens,
and runs until its standard input closes.
"""
import asyncio
import sys

host, port, target, outfile = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]


async def pipe(reader, writer, record):
    try:
        while data := await reader.read(65536):
            if record:
                with open(outfile, "ab") as f:
                    f.write(data)
            writer.write(data)
            await writer.drain()
    finally:
        writer.close()


async def handle(client_reader, client_writer):
    server_reader, server_writer = await asyncio.open_connection("127.0.0.1", target)
    await asyncio.gather(pipe(client_reader, server_writer, True), pipe(server_reader, client_writer, False),
                         return_exceptions=True)


async def main():
    server = await asyncio.start_server(handle, host, port)
    print("ready", flush=True)
    await asyncio.get_running_loop().run_in_executor(None, sys.stdin.read)
    server.close()


asyncio.run(main())
