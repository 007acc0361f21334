"""Reads a qx_pace trace and says how much of the line a transfer used.

    efficiency.py TRACE RATE SENDER FILE_BYTES WINDOWED

SENDER is the trace direction of the sending side ("a>b" or "b>a").  The
sender's byte stream is cut into packets (SOH: 128 data bytes, STX: 1024,
3 header bytes and a 2-byte CRC each; EOT alone).  The data phase runs
from the first bit of data block 1 to the last byte the receiver sent
before the sender's first EOT (the ACK of the last block; for a windowed
protocol the end of the last data block when that is later).  Prints
"data_eff session_eff limit blocks" with the efficiencies in percent:
    data    = FILE_BYTES / (data phase seconds * RATE/10)
    session = FILE_BYTES / ((last byte either way - first sender bit) * RATE/10)
    limit   = sum(D) / sum(D + 5 + ack) over the data blocks seen, D their data
              bytes, 5 the header and CRC, ack 1 byte time for stop and wait
              (WINDOWED 0) and 0 when the ACKs overlap the data (WINDOWED 1)
"""
import sys

SOH, STX, EOT = 0x01, 0x02, 0x04


def main():
    trace, rate, sender, file_bytes = sys.argv[1], float(sys.argv[2]), sys.argv[3], int(sys.argv[4])
    ack = 0 if sys.argv[5] == "1" else 1
    byte_time = 10.0 / rate
    sent = []      # (time, byte) of the sender, in order
    replies = []   # delivery times of the receiver's bytes
    last = 0.0
    for line in open(trace):
        parts = line.split()
        if len(parts) < 4:
            continue
        t, direction, data = float(parts[0]), parts[1], bytes.fromhex(parts[3])
        last = max(last, t)
        if direction == sender:
            sent.extend((t, b) for b in data)
        else:
            replies.extend(t for _ in data)
    i = 0
    start = end_data = eot = None
    blocks = 0
    sizes = {}
    while i < len(sent):
        t, b = sent[i]
        size = {SOH: 128, STX: 1024}.get(b)
        if b == EOT and start is not None:
            eot = t
            break
        if size is None or i + 3 + size + 2 > len(sent):
            i += 1
            continue
        number = sent[i + 1][1]
        if start is None and number == 1:
            start = t - byte_time
        if start is not None:
            blocks += 1
            sizes[size] = sizes.get(size, 0) + 1
            end_data = sent[i + 3 + size + 1][0]
        i += 3 + size + 2
    if start is None or eot is None:
        print("n/a n/a n/a none")
        return
    acks = [t for t in replies if t <= eot]
    end = max(end_data, acks[-1] if acks else end_data)
    first = sent[0][0] - byte_time
    line_rate = rate / 10.0
    data_eff = 100.0 * file_bytes / ((end - start) * line_rate)
    session_eff = 100.0 * file_bytes / ((last - first) * line_rate)
    limit = 100.0 * sum(s * n for s, n in sizes.items()) / sum((s + 5 + ack) * n for s, n in sizes.items())
    shape = "+".join("%dx%d" % (n, s) for s, n in sorted(sizes.items()))
    print("%.2f %.2f %.2f %s" % (data_eff, session_eff, limit, shape))


main()
