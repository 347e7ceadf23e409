"""A pymodbus serial server in the ASCII form, the far end of the library's peer tests.

Usage: /usr/bin/python3 pymodbus_ascii_server.py PORT SLAVE

Holding registers 0x10.. hold 0x1110, 0x1111, ...; input registers 0x20.. hold 0x2220,
0x2221, ... (addresses as on the wire: zero_mode). 9600 baud, 8 data bits, no parity,
1 stop bit: a pseudo-terminal keeps no parity, so asking for one would make the port's
set-up fail.
"""
import logging
import sys

from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.server import StartSerialServer
from pymodbus.transaction import ModbusAsciiFramer


def main():
    port, slave = sys.argv[1], int(sys.argv[2])
    logging.basicConfig(level=logging.WARNING)
    store = ModbusSlaveContext(
        hr=ModbusSequentialDataBlock(0x10, [0x1110 + i for i in range(16)]),
        ir=ModbusSequentialDataBlock(0x20, [0x2220 + i for i in range(16)]),
        zero_mode=True,
    )
    context = ModbusServerContext(slaves={slave: store}, single=False)
    StartSerialServer(context=context, framer=ModbusAsciiFramer, port=port, baudrate=9600,
                      bytesize=8, parity="N", stopbits=1, timeout=0.005)


if __name__ == "__main__":
    main()
