#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into
corpus/<target>/: well-formed requests, answers and files, laid out the way each target
splits its input (see FuzzInput.h: a length of more than 255 takes two octets, high first)."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def save(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(bytes(data))


def word(v):
    return bytes([(v >> 8) & 0xFF, v & 0xFF])


def piece(data, long=True):
    """A length-prefixed piece as FuzzInput.bytes takes it."""
    data = bytes(data)
    return (word(len(data)) if long else bytes([len(data)])) + data


def crc16(data):
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def lrc(data):
    return (-sum(data)) & 0xFF


# --- the .dat reader -------------------------------------------------------------------
def s(text):
    b = text.encode("cp1251")
    return bytes([len(b)]) + b


def record(name, address, size, hidden, k):
    return s(name) + s(address) + s(size) + struct.pack("<I", hidden) + s(k)


def dat_files():
    records = [("Напряжение (Ua)", "0x000000", "2", 0, "1.000"),
               ("Частота", "0x000001", "2", 0, "1.000"),
               ("Время (tms)", "0x000010", "7", 0, ""),
               ("Резерв", "0x000002", "2", 1, "1.000")]
    head = struct.pack("<I", 8561) + bytes([len(records)]) + b"".join(record(*r) for r in records)
    line = bytes([44, 0xC7, 2, 0x10])
    iec = bytes([1, 2, 2, 10, 1, 1, 4, 1]) + bytes([21, 22, 20])
    # Second line: reserved, a descriptor per listed non-time row, 18 ratio bytes, limits,
    # address, mode, protocol.
    line2 = bytes([0]) + bytes([1, 0x27, 0xA1, 0x4A]) * 2 + bytes(range(18)) \
        + struct.pack("<HHHH", 500, 5500, 49500, 50500) + struct.pack("<H", 2) + bytes([0xC7, 3])
    save("dat_file", "short.dat", head + line)
    save("dat_file", "standard.dat", head + line + iec)
    save("dat_file", "extended.dat", head + line + iec + line2)
    save("dat_file", "partial-iec.dat", head + line + iec[:5])
    long_name = "Р" * 300
    b = long_name.encode("cp1251")
    save("dat_file", "long-string.dat", struct.pack("<I", 300) + bytes([1])
         + b"\xFF" + struct.pack("<H", len(b)) + b + s("0x0000") + s("2") + struct.pack("<I", 0) + s("1.000") + line)


# --- the module's answer applied to a model ----------------------------------------------
def image_apply():
    # Rows: kind (name index, 0x80 hidden), address word, byte count, group.
    rows = [(0, 0x0100, 2, 1), (1, 0x0200, 2, 2), (3, 0x0300, 7, 3), (2, 0x0400, 2, 1), (0x86, 0x0500, 2, 4)]
    def model(device_id):
        out = word(device_id) + bytes([len(rows)])
        for kind, address, size, group in rows:
            out += bytes([kind]) + word(address) + bytes([size, group])
        return out
    n = len(rows)
    # Long format: address low, ID, line mode, cell, wiring, 3-byte addresses, (coef 3, count 1),
    # 8 protocol bytes, a group per list row, version, checksum.
    long_image = bytes([5]) + word(8561) + bytes([0x2C, 2, 16]) \
        + b"".join(bytes([0, a >> 8, a & 0xFF]) for _, a, _, _ in rows) \
        + b"".join(bytes([0x01, 0x38, 0xA7, sz]) for _, _, sz, _ in rows) \
        + bytes([255, 1, 2, 10, 1, 1, 4, 1]) + bytes([21, 22, 23, 21]) + bytes([0x12, 0xC3, 0x5A])
    save("image_apply", "long-format", model(8561) + long_image)
    short_image = bytes([5]) + word(300) + bytes([0x15, 2, 32]) \
        + b"".join(word(a) for _, a, _, _ in rows) + b"".join(bytes([0, 0x10, 0, sz]) for _, _, sz, _ in rows)
    save("image_apply", "short-format", model(300) + short_image)
    save("image_apply", "cut-in-addresses", model(8561) + long_image[:12])


# --- module-sim ---------------------------------------------------------------------------
def module_request():
    ZEROS = 3 << 2
    RTU, ASCII = 1 << 2, 2 << 2
    ENTRY, SERVICE, CLOCK = 0, 2, 3
    def burst(how, ms, data=b""):
        return bytes([how]) + word(ms) + piece(data)
    entry = burst(ZEROS | ENTRY, 800) + burst(ZEROS | ENTRY, 75) + burst(ZEROS | SERVICE, 200)
    read = bytes([1, 100]) + word(8561)
    write = bytes([1, 101]) + b"abcde" + word(8561) + bytes([0x2C, 0xC7, 2, 32]) + bytes([0, 0, 0]) \
        + bytes([1, 0, 0, 2]) + bytes([255, 1, 2, 10, 1, 1, 4, 1]) + bytes([21])
    clock = bytes([1, 16, 0, 0, 0, 3, 7, 0x75, 0x30, 14, 5, 24, 3, 0x67])
    password = bytes([1, 111, 10]) + b"abcde" + b"fghij"
    save("module_request", "entry-read", entry + burst(RTU | SERVICE, 10, read))
    save("module_request", "entry-write-read", entry + burst(RTU | SERVICE, 10, write) + burst(RTU | SERVICE, 10, read))
    save("module_request", "ascii-read", burst(ASCII | SERVICE, 10, read))
    save("module_request", "clock", burst(RTU | CLOCK, 10, clock))
    save("module_request", "password", entry + burst(RTU | SERVICE, 10, password))


# --- transducer-sim: Modbus -----------------------------------------------------------------
def modbus_slave():
    FRAMED, QUIET = 1, 2
    # The line byte: speed index (1200 .. 115200) in bits 0-2, parity (N, E, O, M) in bits
    # 3-4, 7 data bits with bit 5, two stop bits with bit 6.
    LINE_9600_N81, LINE_19200_E81 = 0x03, 0x04 | 0x08
    requests = [bytes([3, 0, 0, 0, 22]), bytes([4, 0, 4, 0, 2]), bytes([6, 1, 0, 0x12, 0x34]),
                bytes([16, 1, 0, 0, 2, 4, 0, 1, 0, 2]), bytes([102]), bytes([103]),
                bytes([104, 1, 0, 3, 0xAA, 0xBB, 0xCC]), bytes([106, 0, 0, 8]), bytes([6, 0, 1, 0, 0])]
    for form in (0, 1):
        data = bytes([form, 7, LINE_9600_N81])
        for r in requests:
            data += bytes([FRAMED | QUIET | (4 << 2)]) + piece(r)
        save("modbus_slave", "rtu-functions" if form == 0 else "ascii-functions", data)
    # Unframed: an RTU request whose CRC is already there, and one ASCII frame as text.
    m = bytes([7, 3, 0, 0, 0, 2])
    c = crc16(m)
    save("modbus_slave", "rtu-raw", bytes([0, 7, LINE_9600_N81, QUIET]) + piece(m + bytes([c & 0xFF, c >> 8])))
    text = b":" + (m.hex().upper() + "%02X" % lrc(m)).encode() + b"\r\n"
    save("modbus_slave", "ascii-raw", bytes([1, 7, LINE_9600_N81, 0]) + piece(text))
    # At 19200,E,8,1: a request with a CRC error, its silence, then a good one; an unknown
    # function; a request in two pieces.
    bad = m + bytes([c & 0xFF, (c >> 8) ^ 0x5A])
    save("modbus_slave", "rtu-bad-then-good", bytes([0, 7, LINE_19200_E81, QUIET]) + piece(bad)
         + bytes([FRAMED | QUIET]) + piece(m[1:]))
    save("modbus_slave", "rtu-unknown-function", bytes([0, 7, LINE_19200_E81, FRAMED | QUIET]) + piece(bytes([65, 1, 2]))
         + bytes([FRAMED | QUIET | (1 << 2)]) + piece(m[1:]))
    whole = m + bytes([c & 0xFF, c >> 8])
    save("modbus_slave", "rtu-in-pieces", bytes([0, 7, LINE_19200_E81, 1 << 2]) + piece(whole[:3])
         + bytes([QUIET | (1 << 2)]) + piece(whole[3:]))


# --- line-sim: the line model ---------------------------------------------------------------
def line_model():
    # Options: adapters (a + 5 b; ideal, ftdi, cp210x, ch340, uart), latency, trigger index,
    # echo bits, noise, drop, flip (0 below 0x80), seed; then side a's framing (speed index,
    # shape: data bits - 5 | parity << 2 | stop << 5, input flags), a flag "b the same", else
    # b's framing. Then operations: op (0, 1 a side sends, 2 run, 3 new framing; bits 2-5 the
    # time unit 10 us << n), the time step, and the operation's data.
    IDEAL, FTDI, CP210X, CH340, UART = range(5)
    B9600, B19200, B57600, B115200 = 4, 6, 8, 10
    N81, E81, N82, O72 = 0x03, 0x07, 0x43, 0x02 | (2 << 2) | (2 << 5)
    SEND_A, SEND_B, RUN, FRAMING = 0, 1, 2, 3

    def options(a, b, echo=0, noise=0, drop=0, flip=0, seed=1, latency=16, trigger=2):
        return bytes([a + 5 * b, latency, trigger, echo, noise, drop, flip]) + word(seed)

    def framing(speed, shape, flags=0):
        return bytes([speed, shape, flags])

    def op(kind, step=0, unit=0):
        return bytes([kind | (unit << 2), step])

    request = bytes([5, 3, 0, 0, 0, 2, 0xC5, 0x8F])
    reply = bytes([5, 3, 4, 0x12, 0x34, 0x56, 0x78, 0x00, 0x00])
    ms10 = op(RUN, 250, 2)  # 250 x 40 us
    save("line_model", "clean-exchange", options(IDEAL, IDEAL) + framing(B19200, E81) + bytes([1])
         + op(SEND_A) + piece(request) + ms10 + op(SEND_B) + piece(reply) + ms10)
    save("line_model", "ftdi-cp210x-faults", options(FTDI, CP210X, echo=1, noise=0x90, drop=0x88, flip=0x84, seed=7)
         + framing(B9600, N81) + bytes([0]) + framing(B9600, N82)
         + op(SEND_A) + piece(bytes(range(40))) + op(RUN, 125, 2) + op(SEND_B, 10) + piece(bytes(range(20)))
         + ms10 + op(FRAMING) + bytes([1]) + framing(B115200, N81) + op(SEND_A) + piece(request)
         + ms10 + ms10)
    save("line_model", "uart-ch340-speeds", options(UART, CH340, trigger=3)
         + framing(B115200, O72) + bytes([1])
         + op(SEND_A) + piece(bytes(range(100))) + op(RUN, 50, 1) + op(RUN, 50, 1) + op(RUN, 250, 2)
         + op(FRAMING) + bytes([0]) + framing(B57600, O72) + op(SEND_B) + piece(reply * 3) + ms10 + ms10)
    # An odd speed (50 + 150 x 61 baud), zeros at about the receiver's speed, errors marked.
    save("line_model", "breaks-marked", options(IDEAL, FTDI, latency=1)
         + bytes([0xF5]) + word(150) + bytes([N81, 0x05]) + bytes([0]) + framing(B9600, E81, 0x05)
         + op(SEND_A) + piece(bytes(8)) + op(SEND_B, 1) + piece(bytes([0xFF, 0x00, 0xFF])) + ms10 + ms10)


# --- transducer-sim: IEC 60870-5-101 -------------------------------------------------------
def iec_station():
    FIXED, VARIABLE = 1, 2
    shape = 0x42  # link address 1 octet, object address 2, cause 1, type 9, in sequence
    head = bytes([shape, 0, 1])
    def fixed(control):
        return bytes([FIXED | (5 << 2)]) + piece(bytes([control]))
    def variable(control, asdu):
        return bytes([VARIABLE | (5 << 2)]) + piece(bytes([control]) + bytes(asdu))
    interrogation = [100, 1, 6, 1, 0, 0, 20]
    group = [100, 1, 6, 1, 0, 0, 21]
    read = [102, 1, 5, 1, 3, 0]
    clock = [103, 1, 6, 1, 0, 0, 0x10, 0x27, 5, 14, 7, 3, 24]
    delay = [106, 1, 6, 1, 0, 0, 0x10, 0x27]
    save("iec_station", "reset-interrogate-poll",
         head + fixed(0x40) + fixed(0x49) + variable(0x73, interrogation) + fixed(0x5B) + fixed(0x7B) + fixed(0x5B)
         + fixed(0x7B))
    save("iec_station", "group-read-clock-delay",
         head + fixed(0x40) + variable(0x73, group) + fixed(0x5B) + variable(0x53, read) + fixed(0x7B)
         + variable(0x73, clock) + variable(0x53, delay) + fixed(0x5B))
    # Two-octet addresses, type 10, each object with its address, single character.
    save("iec_station", "wide-addresses", bytes([0x01 | 0x04 | 0x08 | 0x10 | 0x80, 2]) + word(0x0201)[::-1]
         + bytes([FIXED]) + piece(bytes([0x40])) + bytes([VARIABLE]) + piece(bytes([0x73] + interrogation + [0]))
         + bytes([FIXED]) + piece(bytes([0x5B])))


# --- the library's readers and the line settings -------------------------------------------
def library_readers():
    for name, text in [("plain", "9600,N,8,1"), ("even", "19200,E,8,1"), ("fast-odd", "76800,O,8,2"),
                       ("half-stop", "1200,M,5,1.5"), ("blanks", " 4800 , S , 7 , 2 ")]:
        save("mode_string", name, text.encode())
    save("mode_string", "russian-utf8", "9600,НЕТ,8,2".encode())
    save("mode_string", "russian-cp1251", "9600,НЕЧЕТ,8,1".encode("cp1251"))

    # Service answers: a read answer and a write echo, in both forms.
    read_answer = bytes([1, 100, 5]) + word(8561) + bytes([0x2C, 2, 16, 0, 0, 0, 1, 0, 0, 2])
    write_echo = bytes([1, 101]) + word(8561)
    for name, m in [("read", read_answer), ("write", write_echo), ("exception", bytes([1, 0xE5, 0x21, 0x71]))]:
        c = crc16(m)
        save("service_frame", name + "-rtu", m + bytes([c & 0xFF, c >> 8]))
        save("service_frame", name + "-ascii", b":" + (m.hex().upper() + "%02X" % lrc(m)).encode() + b"\r\n")

    # Modbus replies: mode (bit 0 ASCII, bit 1 frame-timed receive, bit 2 after a request to
    # slave 0x11 for two registers), then pieces (offset in ms, two-octet length, bytes).
    reply = bytes([0x11, 0x03, 0x04, 0x00, 0x2A, 0x00, 0x0B])
    c = crc16(reply)
    rtu = reply + bytes([c & 0xFF, c >> 8])
    asc = b":" + (reply.hex().upper() + "%02X" % lrc(reply)).encode() + b"\r\n"
    save("modbus_receive", "rtu-whole", bytes([0, 0]) + piece(rtu))
    save("modbus_receive", "rtu-in-pieces", bytes([0, 0]) + piece(rtu[:4]) + bytes([20]) + piece(rtu[4:]))
    save("modbus_receive", "ascii-whole", bytes([1, 0]) + piece(asc))
    save("modbus_receive", "ascii-late", bytes([1, 60]) + piece(asc[:9]) + bytes([30]) + piece(asc[9:]))
    exc = bytes([0x11, 0x83, 0x02])
    c = crc16(exc)
    save("modbus_receive", "rtu-exception", bytes([0, 0]) + piece(exc + bytes([c & 0xFF, c >> 8])))
    other = bytes([0x07, 0x03, 0x02, 0x00, 0x01])
    c = crc16(other)
    save("modbus_receive", "rtu-framed-after-noise", bytes([6, 1]) + piece(bytes([0x00]) + other
         + bytes([c & 0xFF, c >> 8])) + bytes([3]) + piece(rtu[:5]) + bytes([1]) + piece(rtu[5:]))
    save("modbus_receive", "ascii-framed-late", bytes([7, 40]) + piece(b"\r\n:07" + asc[:9]) + bytes([30]) + piece(asc[9:]))

    # A series of requests with reply recovery: mode (bit 0 ASCII, bits 1..3 requests - 1),
    # then per request the host's pause (ms), the number of reply copies and, per copy, its
    # delay after the request (ms) and how it goes (bit 0 cut to (how >> 2) bytes, bit 1 one
    # register more than asked).
    def series(ascii, copies_per_request, pause=0):
        data = bytes([(1 if ascii else 0) | (len(copies_per_request) - 1) << 1])
        for copies in copies_per_request:
            data += bytes([pause, len(copies)])
            for delay, how in copies:
                data += bytes([delay, how])
        return data
    every_second_late = [[(1, 0)] if k % 2 == 0 else [(80, 0)] for k in range(6)]
    save("modbus_stale", "rtu-every-second-late", series(False, every_second_late))
    save("modbus_stale", "ascii-every-second-late", series(True, every_second_late))
    save("modbus_stale", "rtu-late-with-host-pause", series(False, every_second_late, pause=100))
    save("modbus_stale", "rtu-duplicated", series(False, [[(1, 0), (30, 0)]] * 5))
    save("modbus_stale", "rtu-cut-then-wrong-size", series(False, [[(1, 1 | 5 << 2), (10, 2)], [(2, 0)], [(120, 0)], [(3, 0)]]))
    save("modbus_stale", "ascii-cut-then-wrong-size", series(True, [[(1, 1 | 9 << 2), (10, 2)], [(2, 0)], [(120, 0)], [(3, 0)]]))
    save("modbus_stale", "rtu-later-than-the-quiet-wait", series(False, [[(200, 0)], [(1, 0)], [(1, 0)], [(1, 0)]]))

    # IEC replies: parameters (one-octet length), object count and names, groups, then pieces.
    params = piece(bytes([1, 2, 1, 0, 0, 6, 0]), long=False)
    groups = piece(bytes([21, 21, 21]), long=False)
    interrogation = bytes([0x68, 0x11, 0x11, 0x68, 0x08, 0x01, 0x09, 0x83, 0x14, 0x01, 0x01, 0x00,
                           0x34, 0x12, 0x00, 0x01, 0x00, 0x00, 0xFF, 0x7F, 0x00, 0x70, 0x16])
    spontaneous = bytes([0x68, 0x0E, 0x0E, 0x68, 0x08, 0x01, 0x0A, 0x01, 0x03, 0x01, 0x05, 0x00, 0x10, 0x00,
                         0x00, 0x10, 0x27, 0x2A, 0x8E, 0x16])
    head = params + bytes([9]) + b"".join(piece(b"x", long=False) for _ in range(9)) + groups
    save("iec_reply", "interrogation", head + bytes([0]) + piece(interrogation))
    save("iec_reply", "spontaneous-in-pieces", head + bytes([0]) + piece(spontaneous[:6]) + bytes([10])
         + piece(spontaneous[6:]))
    save("iec_reply", "ack", head + bytes([0]) + piece(bytes([0x10, 0x00, 0x01, 0x01, 0x16])))
    save("iec_reply", "single-character", head + bytes([0]) + piece(bytes([0xE5])))

    # Converter: five scales, the scale flag, four lists (count, then one-octet pieces), raw bytes.
    def strings(items):
        return bytes([len(items)]) + b"".join(piece(t.encode(), long=False) for t in items)
    save("converter", "three-rows", bytes([7, 3, 11, 2, 1, 1])
         + strings(["U (Ua)", "", "2", "I (Ia)", "", "4", "Total (P)", "", "2"])
         + strings(["Ua", "Ia", "P"]) + strings(["", "", ""]) + strings(["1", "10", "1"])
         + bytes([0x00, 0x0A, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x14]))
    save("converter", "names", bytes([7, 3, 11, 2, 1, 0]) + strings(["f (f)", "", "2", "Nout", "", "2"])
         + strings(["f", "Nout"]) + strings(["50000", "1"]) + strings(["1", "1"]) + bytes([0xC3, 0x50, 0, 1]))


# --- the host's plan, conversion and decoder -------------------------------------------------
QUANTITY_ROWS = ["Напряжение (Ua)", "Напряжение (Ub)", "Напряжение (Uc)", "Напряжение (Uo)",
                 "Ток (Ia)", "Ток (Ib)", "Ток (Ic)", "Ток (Io)",
                 "Междуфазное напряжение (Uab)", "Междуфазное напряжение (Ubc)", "Междуфазное напряжение (Uca)",
                 "Активная мощность (Pa)", "Активная мощность (Pb)", "Активная мощность (Pc)", "Активная мощность (P)",
                 "Реактивная мощность (Qa)", "Реактивная мощность (Qb)", "Реактивная мощность (Qc)",
                 "Реактивная мощность (Q)",
                 "Полная мощность (Sa)", "Полная мощность (Sb)", "Полная мощность (Sc)", "Полная мощность (S)",
                 "Реактивная мощность (Q'a)", "Реактивная мощность (Q'b)", "Реактивная мощность (Q'c)", "Частота"]


def module_dat(protocol, line_mode, k="1.000", first=0):
    """A whole configuration of the 27 measured quantities at consecutive addresses from `first`,
    two bytes each, every row's K1 `k`; address 5, voltage ratio 100, current ratio 20, voltages
    in kV; setpoints 500/5500 (49500/50500 for f)."""
    records = [(name, "0x%06X" % (first + i), "2", 0, k) for i, name in enumerate(QUANTITY_ROWS)]
    head = struct.pack("<I", 8561) + bytes([len(records)]) + b"".join(record(*r) for r in records)
    line = bytes([5, line_mode, 2, 0x10])
    iec = bytes([protocol, 1, 2, 9, 1, 0, 0, 1]) + bytes([21] * len(records))
    descriptors = b"".join(bytes([1, 0, 0, 0x10 if (i <= 3 or 8 <= i <= 10) else 0x08]) for i in range(len(records)))
    limits = b"".join(struct.pack("<HH", 49500, 50500) if i == 26 else struct.pack("<HH", 500, 5500)
                      for i in range(len(records)))
    line2 = bytes([0]) + descriptors + bytes.fromhex("000064000064000064000014000014000014") + limits \
        + struct.pack("<H", 2) + bytes([0xC7, 4])
    return head + line + iec + line2


def module_image(coefficients, device_id=8561):
    """A module's answer to a read (module layout) for the 27 rows of module_dat."""
    n = len(coefficients)
    wide = device_id > 400
    out = bytes([5]) + word(device_id) + bytes([0xC7, 2, 0x10])
    out += b"".join((bytes([0, 0, i]) if wide else word(i)) for i in range(n))
    out += b"".join(bytes([(d >> 16) & 0xFF, (d >> 8) & 0xFF, d & 0xFF, 2]) for d in coefficients)
    if wide:
        out += bytes([0, 1, 2, 9, 1, 0, 0, 1]) + bytes([21] * n) + bytes([0x12, 0x34, 0x56])
    return out


def host_plan():
    written = [0x001F44 if i == 26 else 0x0138A7 for i in range(27)]
    rtu_reply = bytes([5, 3, 54]) + b"".join(word(6106 if i not in (3, 7) else 0) for i in range(27))
    c = crc16(rtu_reply)
    rtu_reply += bytes([c & 0xFF, c >> 8])
    ascii_body = bytes([5, 3, 4, 0x17, 0xDA, 0x17, 0xDA])
    ascii_reply = b":" + (ascii_body + bytes([lrc(ascii_body)])).hex().upper().encode() + b"\r\n"
    # IEC: M_ME_NA_1 (type 9), 3 objects in sequence from 1, the second flagged invalid, cause 20.
    asdu = bytes([9, 0x83, 20, 5, 1, 0]) + bytes([0xDA, 0x17, 0x00, 0xDA, 0x17, 0x80, 0x00, 0x80, 0x41])
    body = bytes([0x08, 5]) + asdu
    iec_reply = bytes([0x68, len(body), len(body), 0x68]) + body + bytes([sum(body) & 0xFF, 0x16])
    request = bytes([5, 3, 0, 0, 0, 27])
    c = crc16(request)
    request += bytes([c & 0xFF, c >> 8])
    save("host_plan", "rtu-module-image", piece(module_dat(0, 0xC7)) + piece(module_image(written)) + bytes([0]) + rtu_reply)
    save("host_plan", "rtu-write-coefficients", piece(module_dat(0, 0xC7)) + piece(b"") + bytes([0]) + rtu_reply)
    save("host_plan", "rtu-request", piece(module_dat(0, 0xC7, "1.221")) + piece(b"") + bytes([1]) + request)
    save("host_plan", "ascii-short-image", piece(module_dat(255, 0x47)) + piece(module_image(written, 300)) + bytes([0])
         + ascii_reply)
    save("host_plan", "iec-quality", piece(module_dat(1, 0xC7, first=1)) + piece(module_image([0x010000] * 27)) + bytes([0])
         + iec_reply)
    save("host_plan", "image-cut", piece(module_dat(0, 0xC7)) + piece(module_image(written)[:40]) + bytes([0]) + rtu_reply[:9])


# --- the gateway's listeners ----------------------------------------------------------------
def gateway_request():
    def register(address, byte_count, signed=False, age=0, quantity=None, code=0):
        how = (byte_count - 1) | (8 if signed else 0) | (age << 4) | (0x40 if quantity is not None else 0)
        out = word(address) + bytes([how]) + (bytes([quantity]) if quantity is not None else b"")
        return out + struct.pack(">i", code)

    def mbap(tid, unit, pdu, protocol=0):
        return word(tid) + word(protocol) + word(len(pdu) + 1) + bytes([unit]) + bytes(pdu)

    # An RTU module: Ua (2 bytes), P (4 bytes, signed, negative), f, a 3-byte register read
    # long ago, one never read; polled; its line polls.
    rtu = bytes([(5 << 2) | 0x20 | 0x40]) + register(0, 2, quantity=0, code=5000) \
        + register(1, 4, True, quantity=14, code=-123456) + register(4, 2, quantity=26, code=50000) \
        + register(0x10, 3, age=1, code=0x123456) + register(5, 2, age=3, quantity=4) + bytes([1])
    iec = bytes([(3 << 2) | 0x02 | 0x20]) + register(4001, 2, True, quantity=1, code=-2) \
        + register(4002, 4, True, quantity=18, code=70000) + register(4010, 2, quantity=6, code=1234) + bytes([2])
    reads = mbap(1, 1, [3, 0, 0, 0, 3]) + mbap(2, 1, [4, 0, 1, 0, 2]) + mbap(3, 1, [3, 0, 2, 0, 3]) \
        + mbap(4, 1, [3, 0, 0x10, 0, 2]) + mbap(5, 9, [3, 0, 0, 0, 1]) + mbap(6, 1, [3, 0, 0, 0, 0])
    writes = mbap(7, 1, [6, 0, 0, 0, 1]) + mbap(8, 1, [16, 0, 0, 0, 1, 2, 0, 9]) + mbap(9, 1, [0x2B, 0x0E, 1, 0])
    save("gateway_request", "modbus-reads", rtu + piece(reads))
    save("gateway_request", "modbus-reads-in-pieces", rtu + b"".join(piece(reads[i:i + 5]) for i in range(0, len(reads), 5)))
    save("gateway_request", "modbus-writes", rtu + piece(writes))
    save("gateway_request", "modbus-iec", iec + piece(mbap(1, 2, [3, 0, 0, 0, 4]) + mbap(2, 2, [4, 0, 3, 0, 2])))
    save("gateway_request", "modbus-bad-protocol", rtu + piece(mbap(1, 1, [3, 0, 0, 0, 1], protocol=1)))
    save("gateway_request", "modbus-oversized", rtu + piece(word(1) + word(0) + word(300) + bytes([1]) + bytes(299)))
    get = b"GET /metrics HTTP/1.1\r\nHost: gateway\r\n\r\n"
    http_rtu = bytes([rtu[0] | 1 | 0x40]) + rtu[1:]
    save("gateway_request", "http-metrics", http_rtu + piece(get))
    save("gateway_request", "http-metrics-iec", bytes([iec[0] | 1]) + iec[1:] + piece(get))
    save("gateway_request", "http-pipelined", http_rtu + piece(
        b"GET /healthz HTTP/1.1\r\n\r\nHEAD /metrics?x HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"
        b"POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\nGET /nothing HTTP/1.0\r\n\r\n"))
    save("gateway_request", "http-in-pieces", http_rtu + b"".join(piece(get[i:i + 7]) for i in range(0, len(get), 7)))
    save("gateway_request", "http-bad", http_rtu + piece(b"GET /metrics HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"))


if __name__ == "__main__":
    library_readers()
    dat_files()
    image_apply()
    module_request()
    modbus_slave()
    line_model()
    iec_station()
    host_plan()
    gateway_request()
