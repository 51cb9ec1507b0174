#!/usr/bin/env python3
"""An independent Modbus TCP server for the periphery tests.

Usage: modbus_peer.py HOST PORT UNIT REGISTERS_JSON
REGISTERS_JSON: {"holding": {"<address>": <16-bit value>, ...}, "input": {...}}
Prints "READY" on stdout once it listens.
"""
import json
import logging
import sys
import threading

try:
    from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
    from pymodbus.server import StartTcpServer
except ImportError as error:
    # pymodbus pulls in the serial modules even for TCP; name whichever is missing.
    print("modbus_peer.py cannot start: missing Python module '%s' (%s)" % (error.name, error), file=sys.stderr)
    sys.exit(3)

logging.disable(logging.CRITICAL)


def block(values):
    data = [0] * 65536
    for address, value in values.items():
        data[int(address)] = int(value) & 0xFFFF
    # pymodbus addresses a sequential block from 1 on top of the request's address.
    return ModbusSequentialDataBlock(0, [0] + data)


def main():
    host, port, unit, registers = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), json.loads(sys.argv[4])
    store = ModbusSlaveContext(hr=block(registers.get("holding", {})), ir=block(registers.get("input", {})),
                               zero_mode=False)
    context = ModbusServerContext(slaves={unit: store}, single=False)

    def ready():
        import socket
        import time
        for _ in range(200):
            try:
                with socket.create_connection((host, port), timeout=0.2):
                    print("READY", flush=True)
                    return
            except OSError:
                time.sleep(0.05)

    threading.Thread(target=ready, daemon=True).start()
    StartTcpServer(context=context, address=(host, port))


if __name__ == "__main__":
    main()
