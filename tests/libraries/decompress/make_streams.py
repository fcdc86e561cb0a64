#!/usr/bin/env python3
"""Writes streams of the UEFI compressed-data format for the decoder's tests: a small independent encoder
(greedy matching, canonical Huffman codes) and the expected output beside each stream."""

import heapq
import os
import random
import struct
import sys

NC, NP, NT = 510, 14, 19
CBIT, PBIT, TBIT = 9, 4, 5
THRESHOLD, MAX_MATCH, WINDOW = 3, 256, 1 << 13


class Bits:
    def __init__(self):
        self.value, self.count = 0, 0

    def put(self, value, width):
        self.value = (self.value << width) | (value & ((1 << width) - 1))
        self.count += width

    def bytes(self):
        pad = (-self.count) % 8
        return (self.value << pad).to_bytes((self.count + pad) // 8, "big") if self.count else b""


def lengths(freqs, limit=16):
    """Huffman code lengths; a lone symbol gets length 1 against a dummy so the code is complete."""
    symbols = [s for s, f in enumerate(freqs) if f]
    result = [0] * len(freqs)
    if not symbols:
        return result
    if len(symbols) == 1:
        other = 0 if symbols[0] != 0 else 1
        result[symbols[0]] = result[other] = 1
        return result
    heap = [(freqs[s], i, [s]) for i, s in enumerate(symbols)]
    heapq.heapify(heap)
    counter = len(heap)
    while len(heap) > 1:
        f1, _, a = heapq.heappop(heap)
        f2, _, b = heapq.heappop(heap)
        for s in a + b:
            result[s] += 1
        heapq.heappush(heap, (f1 + f2, counter, a + b))
        counter += 1
    if max(result) > limit:
        raise SystemExit("test data too skewed for 16-bit codes")
    return result


def codes(lens):
    code, table = 0, {}
    for length in range(1, 17):
        for symbol, l in enumerate(lens):
            if l == length:
                table[symbol] = (code, length)
                code += 1
        code <<= 1
    return table


def tokens_of(data):
    tokens, i = [], 0
    while i < len(data):
        best_len, best_dist = 0, 0
        for j in range(max(0, i - WINDOW + 1), i):
            k = 0
            while k < MAX_MATCH and i + k < len(data) and data[j + k] == data[i + k]:
                k += 1
            if k > best_len:
                best_len, best_dist = k, i - j
        if best_len >= THRESHOLD:
            tokens.append((best_len, best_dist))
            i += best_len
        else:
            tokens.append(data[i])
            i += 1
    return tokens


def position_symbol(distance):
    p = distance - 1
    if p <= 1:
        return p, 0, 0
    v = p.bit_length()
    return v, p - (1 << (v - 1)), v - 1


def write_pt(bits, lens, count, nbit, special):
    n = count
    while n > 0 and lens[n - 1] == 0:
        n -= 1
    bits.put(n, nbit)
    i = 0
    while i < n:
        c = lens[i]
        if c <= 6:
            bits.put(c, 3)
        else:
            bits.put((1 << (c - 3)) - 2, c - 3)
        i += 1
        if i == special:
            zeros = 0
            while zeros < 3 and i + zeros < n and lens[i + zeros] == 0:
                zeros += 1
            bits.put(zeros, 2)
            i += zeros


def encode(data):
    tokens = tokens_of(data)
    cfreq, pfreq = [0] * NC, [0] * NP
    for t in tokens:
        if isinstance(t, int):
            cfreq[t] += 1
        else:
            cfreq[t[0] + 256 - THRESHOLD] += 1
            pfreq[position_symbol(t[1])[0]] += 1
    clen = lengths(cfreq)
    # The char lengths travel through the extra set: c + 2 for a length, 0/1/2 for runs of zeros.
    n = NC
    while n > 0 and clen[n - 1] == 0:
        n -= 1
    items, i = [], 0
    while i < n:
        if clen[i]:
            items.append((clen[i] + 2, None))
            i += 1
            continue
        run = 0
        while i + run < n and clen[i + run] == 0:
            run += 1
        if run <= 2:
            items += [(0, None)] * run
        elif run <= 18:
            items.append((1, run - 3))
        elif run == 19:
            items += [(0, None), (1, 15)]
        else:
            items.append((2, run - 20))
        i += run
    tfreq = [0] * NT
    for symbol, _ in items:
        tfreq[symbol] += 1
    tlen = lengths(tfreq)
    plen = lengths(pfreq)
    bits = Bits()
    bits.put(len(tokens), 16)
    write_pt(bits, tlen, NT, TBIT, 3)
    bits.put(n, CBIT)
    tcode = codes(tlen)
    for symbol, extra in items:
        code, width = tcode[symbol]
        bits.put(code, width)
        if symbol == 1:
            bits.put(extra, 4)
        elif symbol == 2:
            bits.put(extra, CBIT)
    if any(pfreq):
        write_pt(bits, plen, NP, PBIT, -1)
    else:
        bits.put(0, PBIT)
        bits.put(0, PBIT)
    ccode, pcode = codes(clen), codes(plen)
    for t in tokens:
        if isinstance(t, int):
            bits.put(*ccode[t])
        else:
            bits.put(*ccode[t[0] + 256 - THRESHOLD])
            symbol, extra, width = position_symbol(t[1])
            bits.put(*pcode[symbol])
            if width:
                bits.put(extra, width)
    body = bits.bytes()
    return struct.pack("<II", len(body), len(data)) + body


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    generator = random.Random(7)
    samples = {
        "text": b"the quick brown fox jumps over the lazy dog; " * 40,
        "single": b"A",
        "runs": bytes(3000) + b"\xff" * 500 + bytes(range(256)) * 3,
        "noise": bytes(generator.randrange(256) for _ in range(4000)),
    }
    for name, data in samples.items():
        with open(os.path.join(folder, name + ".z"), "wb") as file:
            file.write(encode(data))
        with open(os.path.join(folder, name + ".raw"), "wb") as file:
            file.write(data)


if __name__ == "__main__":
    main()
