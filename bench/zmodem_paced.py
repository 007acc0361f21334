"""Reads a qx_pace trace of a Zmodem send and says how much of the line it used.

    zmodem_paced.py TRACE RATE SENDER

SENDER is the trace direction of the sending side ("a>b" or "b>a").  The
sender's bytes are read as Zmodem: headers (hex and binary), and after each
ZDATA header its data subpackets (ZDLE escapes undone, each ended by ZDLE
and a frame end, then its CRC).  The data phase runs from the first bit of
the first ZDATA header to the last byte of the last data subpacket.
Prints "eff limit data line escapes subpackets session":
    eff     = data / (data phase seconds * RATE/10), percent
    limit   = data / line, percent: the framing limit, from the bytes
              actually sent in the data phase (escapes, frame ends, CRCs and
              any headers between subpackets)
    data    = file bytes carried by the data subpackets
    line    = bytes on the line in the data phase
    session = data / ((last byte either way - first sender bit) * RATE/10)
"""
import sys

ZPAD, ZDLE = 0x2A, 0x18
ZDATA = 10
FRAME_ENDS = b"hijk"  # ZCRCE ZCRCG ZCRCQ ZCRCW
GOES_ON = b"ij"       # ZCRCG and ZCRCQ: more subpackets follow without a header


def main():
    trace, rate, sender = sys.argv[1], float(sys.argv[2]), sys.argv[3]
    byte_time = 10.0 / rate
    times, sent = [], bytearray()
    first = last = None
    for line in open(trace):
        parts = line.split()
        if len(parts) < 4:
            continue
        t, direction, data = float(parts[0]), parts[1], bytes.fromhex(parts[3])
        last = t if last is None else max(last, t)
        if direction == sender:
            if first is None:
                first = t - byte_time
            times.extend(t for _ in data)
            sent.extend(data)

    n = len(sent)

    def unit(i):
        """One byte as sent: (value, is_frame_end, was_escaped, next index)."""
        if sent[i] != ZDLE or i + 1 >= n:
            return sent[i], False, False, i + 1
        c = sent[i + 1]
        if c in FRAME_ENDS:
            return c, True, False, i + 2
        if c == ord("l"):
            return 0x7F, False, True, i + 2
        if c == ord("m"):
            return 0xFF, False, True, i + 2
        return c ^ 0x40, False, True, i + 2

    start = end = None
    data = escapes = subpackets = 0
    i = 0
    while i < n:
        # A binary header: ZPAD ZDLE 'A' (CRC-16) or 'C' (CRC-32).
        if not (sent[i] == ZPAD and i + 2 < n and sent[i + 1] == ZDLE and sent[i + 2] in b"AC"):
            i += 1
            continue
        head, crc_len = i, 2 if sent[i + 2] == ord("A") else 4
        j = i + 3
        fields = []
        while len(fields) < 5 + crc_len and j < n:
            v, _, _, j = unit(j)
            fields.append(v)
        i = j
        if len(fields) < 5 or fields[0] != ZDATA:
            continue
        if start is None:
            start = head
        # Data subpackets until one ends the frame.
        while i < n:
            count = 0
            while i < n:
                v, is_end, escaped, i = unit(i)
                if is_end:
                    break
                count += 1
                escapes += escaped
            else:
                break
            for _ in range(crc_len):
                if i < n:
                    _, _, _, i = unit(i)
            data += count
            subpackets += 1
            end = i - 1
            if v not in GOES_ON:
                break

    if start is None or end is None:
        print("0 0 0 0 0 0 0")
        return
    seconds = times[end] - (times[start] - byte_time)
    per_second = rate / 10.0
    eff = 100.0 * data / (seconds * per_second)
    line_bytes = end - start + 1
    limit = 100.0 * data / line_bytes
    session = 100.0 * data / ((last - first) * per_second)
    print("%.2f %.2f %d %d %d %d %.2f" % (eff, limit, data, line_bytes, escapes, subpackets, session))


main()
