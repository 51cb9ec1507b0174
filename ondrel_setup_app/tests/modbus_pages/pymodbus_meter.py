# A Modbus TCP meter served by pymodbus: the given words in both the holding and the
# input registers from the given address on.
#   python3 pymodbus_meter.py <address> <port> <unit> <first register> <word,word,...>
import logging
import sys

from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.server import StartTcpServer

logging.disable(logging.CRITICAL)  # connections closed by the tests are no news
address, port, unit, first = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
words = [int(w) for w in sys.argv[5].split(",")]
values = [0] * first + words + [0] * 8
slave = ModbusSlaveContext(
    hr=ModbusSequentialDataBlock(0, list(values)),
    ir=ModbusSequentialDataBlock(0, list(values)),
    zero_mode=True,
)
StartTcpServer(context=ModbusServerContext(slaves={unit: slave}, single=False), address=(address, port))
