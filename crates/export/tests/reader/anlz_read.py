#!/usr/bin/python3
"""Reads an analysis file (ANLZ0000.DAT or .EXT) on its own terms and prints it as JSON.

usage: anlz_read.py FILE...

Reads the PMAI file header, then the tagged sections one after another, each decoded by
its tag with its entries, and checks the structure on the way: the section lengths add up
to the file length, each kind has its own header length, counts agree with body sizes,
cue entries carry their own tags and lengths and link to their neighbours. The JSON on
standard output, one line per file, holds the header, each section and "problems": one
line per fault found. Exit status: 0 when no fault was found, 1 when one was, 2 when a
file cannot be read.

This reader shares nothing with the writer it checks; it is written from the format's
description alone, so a misreading of that description shows as a disagreement.
"""

import json
import sys

FILE_HEADER = 28
SECTION_HEADER = 12  # tag, header length, total length
HEADER_LENGTHS = {"PPTH": 16, "PVBR": 16, "PQTZ": 24, "PWAV": 20, "PWV2": 20, "PWV3": 24,
                  "PWV5": 24, "PWV4": 24, "PCOB": 24, "PCO2": 20}
NO_LINK = 0xFFFF


class Fault(Exception):
    """A section that cannot be decoded within its own bytes."""


def be(data, offset, size):
    return int.from_bytes(data[offset:offset + size], "big")


class Span:
    """Bytes [start, end) of the file, with big-endian reads that refuse to leave them."""

    def __init__(self, data, start, end):
        self.data = data
        self.start = start
        self.length = end - start

    def uint(self, offset, size):
        if offset < 0 or offset + size > self.length:
            raise Fault(f"field at {offset} ({size} bytes) runs past {self.length} bytes")
        return be(self.data, self.start + offset, size)

    def raw(self, offset, size):
        if offset < 0 or offset + size > self.length:
            raise Fault(f"{size} bytes at {offset} run past {self.length} bytes")
        return self.data[self.start + offset:self.start + offset + size]


class Reader:
    def __init__(self, data):
        self.data = data
        self.problems = []

    def fault(self, text):
        self.problems.append(text)

    def read(self):
        data = self.data
        if len(data) < FILE_HEADER:
            self.fault(f"file of {len(data)} bytes is shorter than its header")
            return {"problems": self.problems}
        names = ["header_length", "file_length", "u12", "u16", "u20", "u24"]
        header = {"magic": data[0:4].decode("latin-1")}
        header.update({name: be(data, 4 + 4 * i, 4) for i, name in enumerate(names)})
        if header["magic"] != "PMAI":
            self.fault(f"file starts with {header['magic']!r}, not PMAI")
        if header["header_length"] != FILE_HEADER:
            self.fault(f"file header length {header['header_length']}")
        if header["file_length"] != len(data):
            self.fault(f"header says {header['file_length']} bytes, the file has {len(data)}")
        expect = {"u12": 1, "u16": 0x00010000, "u20": 0x00010000, "u24": 0}
        for name, value in expect.items():
            if header[name] != value:
                self.fault(f"file header {name} is {header[name]:#x}, not {value:#x}")

        sections = []
        at = header["header_length"]
        while at < len(data):
            if at + SECTION_HEADER > len(data):
                self.fault(f"{len(data) - at} bytes at {at} are too few for a section header")
                break
            tag = data[at:at + 4].decode("latin-1")
            header_length = be(data, at + 4, 4)
            total = be(data, at + 8, 4)
            where = f"section {len(sections)} ({tag} at {at})"
            if total < header_length or header_length < SECTION_HEADER:
                self.fault(f"{where}: header length {header_length}, total {total}")
                break
            if at + total > len(data):
                self.fault(f"{where}: {total} bytes run past the file's end")
                break
            section = {"tag": tag, "offset": at, "header_length": header_length,
                       "total_length": total}
            if HEADER_LENGTHS.get(tag) is None:
                self.fault(f"{where}: unknown tag")
            elif HEADER_LENGTHS[tag] != header_length:
                self.fault(f"{where}: header length {header_length}, "
                           f"not {HEADER_LENGTHS[tag]}")
            else:
                payload = Span(data, at + SECTION_HEADER, at + header_length)
                body = Span(data, at + header_length, at + total)
                try:
                    section.update(DECODERS[tag](self, payload, body, where))
                except Fault as error:
                    self.fault(f"{where}: {error}")
            sections.append(section)
            at += total
        if sum(s["total_length"] for s in sections) + FILE_HEADER != len(data):
            self.fault("section lengths and the file header do not add up to the file length")
        return {"header": header, "file_length": len(data), "sections": sections,
                "problems": self.problems}

    # --- one decoder per tag: (payload, body) -> fields -------------------------------

    def path(self, payload, body, where):
        length = payload.uint(0, 4)
        if length != body.length:
            self.fault(f"{where}: path length {length}, body {body.length}")
        raw = body.raw(0, body.length)
        if len(raw) < 2 or len(raw) % 2 or raw[-2:] != b"\0\0":
            self.fault(f"{where}: path is not whole UTF-16 units ending in 0x0000")
            return {"body_length": length}
        try:
            text = raw[:-2].decode("utf-16-be")
        except UnicodeDecodeError:
            self.fault(f"{where}: path is not well-formed UTF-16")
            text = None
        return {"body_length": length, "path": text, "units": len(raw) // 2}

    def vbr(self, payload, body, where):
        if body.length != 1604:
            self.fault(f"{where}: body of {body.length} bytes, not 1604")
        return {"u12": payload.uint(0, 4), "body_length": body.length,
                "zero": not any(body.raw(0, body.length))}

    def grid(self, payload, body, where):
        u12, u16, count = payload.uint(0, 4), payload.uint(4, 4), payload.uint(8, 4)
        if body.length != 8 * count:
            self.fault(f"{where}: {count} beats in a body of {body.length} bytes")
        beats = [[body.uint(8 * i, 2), body.uint(8 * i + 2, 2), body.uint(8 * i + 4, 4)]
                 for i in range(min(count, body.length // 8))]
        return {"u12": u12, "u16": u16, "count": count, "beats": beats}

    def bytes_wave(self, payload, body, where):
        count, u16 = payload.uint(0, 4), payload.uint(4, 4)
        if body.length != count:
            self.fault(f"{where}: {count} entries in a body of {body.length} bytes")
        return {"count": count, "u16": u16, "bytes": list(body.raw(0, body.length))}

    def scroll_wave(self, payload, body, where, entry_size):
        size, count, u20 = payload.uint(0, 4), payload.uint(4, 4), payload.uint(8, 4)
        if size != entry_size:
            self.fault(f"{where}: entries of {size} bytes, not {entry_size}")
        if body.length != size * count:
            self.fault(f"{where}: {count} entries of {size} in a body of {body.length} bytes")
        out = {"entry_size": size, "count": count, "u20": u20}
        whole = body.length // entry_size
        if entry_size == 1:
            out["bytes"] = list(body.raw(0, whole))
        elif entry_size == 2:
            out["entries"] = [body.uint(2 * i, 2) for i in range(whole)]
        else:
            out["entries"] = [list(body.raw(entry_size * i, entry_size)) for i in range(whole)]
        return out

    def cues(self, payload, body, where):
        kind, u16, count, u20 = (payload.uint(0, 4), payload.uint(4, 2), payload.uint(6, 2),
                                 payload.uint(8, 4))
        entries = self.entries(body, where, "PCPT", 28, 56, count, self.pcpt)
        for j, e in enumerate(entries):
            want = (NO_LINK if j == 0 else j - 1, NO_LINK if j == len(entries) - 1 else j + 1)
            if (e["previous"], e["next"]) != want:
                self.fault(f"{where}: entry {j} links {e['previous']:#x}, {e['next']:#x}")
        return {"kind": kind, "u16": u16, "count": count, "u20": u20, "entries": entries}

    def extended_cues(self, payload, body, where):
        kind, count, u18 = payload.uint(0, 4), payload.uint(4, 2), payload.uint(6, 2)
        entries = self.entries(body, where, "PCP2", 16, 88, count, self.pcp2)
        return {"kind": kind, "count": count, "u18": u18, "entries": entries}

    def entries(self, body, where, tag, header_length, size, count, decode):
        out = []
        at = 0
        while at < body.length:
            entry = Span(body.data, body.start + at, body.start + min(at + size, body.length))
            got = (entry.raw(0, 4).decode("latin-1"), entry.uint(4, 4), entry.uint(8, 4))
            if got != (tag, header_length, size):
                self.fault(f"{where}: entry {len(out)} is {got}, not ({tag}, {header_length}, "
                           f"{size})")
                break
            out.append(decode(entry))
            at += size
        if len(out) != count:
            self.fault(f"{where}: count {count}, {len(out)} entries")
        return out

    @staticmethod
    def pcpt(e):
        return {"slot": e.uint(12, 4), "u16": e.uint(16, 4), "u20": e.uint(20, 4),
                "previous": e.uint(24, 2), "next": e.uint(26, 2), "type": e.uint(28, 1),
                "u29": e.uint(29, 1), "u30": e.uint(30, 2), "ms": e.uint(32, 4),
                "u36": e.uint(36, 4), "tail_zero": not any(e.raw(40, 16))}

    @staticmethod
    def pcp2(e):
        return {"slot": e.uint(12, 4), "type": e.uint(16, 1), "u17": e.uint(17, 1),
                "u18": e.uint(18, 2), "ms": e.uint(20, 4), "u24": e.uint(24, 4),
                "u28": e.uint(28, 4), "zero_32": not any(e.raw(32, 12)),
                "colour": list(e.raw(44, 4)), "tail_zero": not any(e.raw(48, 40))}


DECODERS = {
    "PPTH": Reader.path, "PVBR": Reader.vbr, "PQTZ": Reader.grid,
    "PWAV": Reader.bytes_wave, "PWV2": Reader.bytes_wave,
    "PWV3": lambda r, p, b, w: r.scroll_wave(p, b, w, 1),
    "PWV5": lambda r, p, b, w: r.scroll_wave(p, b, w, 2),
    "PWV4": lambda r, p, b, w: r.scroll_wave(p, b, w, 6),
    "PCOB": Reader.cues, "PCO2": Reader.extended_cues,
}


def main(argv):
    if len(argv) < 2:
        print(__doc__.splitlines()[2], file=sys.stderr)
        return 2
    status = 0
    for name in argv[1:]:
        try:
            with open(name, "rb") as f:
                data = f.read()
        except OSError as error:
            print(f"cannot read {name}: {error}", file=sys.stderr)
            return 2
        report = Reader(data).read()
        sys.stdout.buffer.write(json.dumps(report, ensure_ascii=False).encode("utf-8") + b"\n")
        for problem in report["problems"]:
            print(f"{name}: {problem}", file=sys.stderr)
        if report["problems"]:
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
