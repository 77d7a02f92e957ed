#!/usr/bin/python3
"""Reads a device database image on its own terms and prints it as JSON.

usage: pdb_read.py IMAGE

Walks every table from the file header along its page chain, reads each data page's row
index from the end of the page, decodes every row by its table and every string by its
first byte, and checks the structure on the way. The JSON on standard output holds the
header, each table's pages and decoded rows, and "problems": one line per fault found.
Exit status: 0 when no fault was found, 1 when one was, 2 when the file cannot be read.

This reader shares nothing with the writer it checks; it is written from the format's
description alone, so a misreading of that description shows as a disagreement.
"""

import json
import struct
import sys

PAGE = 4096
PAGE_HEADER = 40  # bytes before the row heap of a data page
ROOM = PAGE - PAGE_HEADER  # heap and row index share this
GROUP_ROWS = 16
GROUP_SIZE = 2 * GROUP_ROWS + 2 + 2  # offsets, presence mask, second mask
SLOT_COUNT = 1004  # page slots in an index page
SLOT_EMPTY = 0x1FFFFFF8
NO_PAGE = 0x03FFFFFF
POSITIONED = {0, 2, 3, 19}  # row types whose u16 at 2 is the row's place in its page × 32


class RowError(Exception):
    """A row that cannot be decoded within its own bytes."""


def le(data, offset, size):
    return int.from_bytes(data[offset:offset + size], "little")


class Row:
    """The bytes of one row, with reads that refuse to leave it."""

    def __init__(self, data, start, end):
        self.data = data
        self.start = start
        self.length = end - start

    def _need(self, offset, size, what):
        if offset < 0 or offset + size > self.length:
            raise RowError(
                f"{what} at {offset} ({size} bytes) runs past the row's {self.length} bytes")

    def uint(self, offset, size):
        self._need(offset, size, "field")
        return le(self.data, self.start + offset, size)

    def string(self, offset, aligned=True):
        """(text, encoded size) of the string at `offset` within the row. A long-form
        string must start on a multiple of 4 within its row unless `aligned` is false."""
        self._need(offset, 1, "string")
        kind = self.uint(offset, 1)
        if kind & 1:
            count = (kind >> 1) - 1
            self._need(offset, 1 + count, "string")
            raw = self.data[self.start + offset + 1:self.start + offset + 1 + count]
            if any(b >= 0x80 for b in raw):
                raise RowError(f"short string at {offset} holds a non-ASCII byte")
            return raw.decode("ascii"), 1 + count
        if kind == 0x90:
            if aligned and offset % 4:
                raise RowError(f"long string at {offset} is not aligned to 4 in its row")
            self._need(offset, 4, "string")
            size = self.uint(offset + 1, 2)
            if self.uint(offset + 3, 1) != 0:
                raise RowError(f"long string at {offset} has a non-zero byte 3")
            if size < 4 or size % 2:
                raise RowError(f"long string at {offset} has the odd size {size}")
            self._need(offset, size, "string")
            raw = self.data[self.start + offset + 4:self.start + offset + size]
            try:
                return raw.decode("utf-16-le"), size
            except UnicodeDecodeError:
                raise RowError(f"long string at {offset} is not well-formed UTF-16")
        raise RowError(f"string at {offset} has the unknown kind 0x{kind:02x}")


def text_at(row, offset):
    return row.string(offset)[0]


TRACK_NUMBERS = [  # (offset, size, name) of the fixed part of a track row
    (0, 2, "subtype"), (2, 2, "place"), (4, 4, "u4"), (8, 4, "sample_rate"), (12, 4, "u12"),
    (16, 4, "file_size"), (20, 4, "u20"), (24, 4, "u24"), (28, 4, "u28"), (32, 4, "key_id"),
    (36, 4, "u36"), (40, 4, "label_id"), (44, 4, "u44"), (48, 4, "bitrate"), (52, 4, "u52"),
    (56, 4, "tempo"), (60, 4, "genre_id"), (64, 4, "album_id"), (68, 4, "artist_id"),
    (72, 4, "id"), (76, 4, "u76"), (80, 2, "year"), (82, 2, "sample_depth"),
    (84, 2, "duration"), (86, 2, "u86"), (88, 1, "color"), (89, 1, "rating"),
    (90, 2, "file_type"), (92, 2, "u92"),
]
TRACK_TEXTS = {10: "date_added", 14: "analyze_path", 15: "analyze_date", 16: "comment",
               17: "title", 19: "file_name", 20: "path"}


def track(row):
    out = {name: row.uint(offset, size) for offset, size, name in TRACK_NUMBERS}
    strings = [text_at(row, row.uint(94 + 2 * i, 2)) for i in range(21)]
    out["strings"] = strings
    for number, name in TRACK_TEXTS.items():
        out[name] = strings[number]
    return out


def named(id_at, name_at):
    return lambda row: {"id": row.uint(id_at, 4), "name": text_at(row, name_at)}


def artist(row):
    name_at = row.uint(9, 1)
    return {"subtype": row.uint(0, 2), "place": row.uint(2, 2), "id": row.uint(4, 4),
            "u8": row.uint(8, 1), "name_offset": name_at, "name": text_at(row, name_at)}


def album(row):
    name_at = row.uint(21, 1)
    return {"subtype": row.uint(0, 2), "place": row.uint(2, 2), "u4": row.uint(4, 4),
            "artist_id": row.uint(8, 4), "id": row.uint(12, 4), "u16": row.uint(16, 4),
            "u20": row.uint(20, 1), "name_offset": name_at, "name": text_at(row, name_at)}


def key(row):
    return {"id": row.uint(0, 4), "id2": row.uint(4, 4), "name": text_at(row, 8)}


def colour(row):
    return {"u0": row.uint(0, 4), "n": row.uint(4, 1), "n2": row.uint(5, 1),
            "u6": row.uint(6, 2), "name": text_at(row, 8)}


def playlist(row):
    return {"parent": row.uint(0, 4), "u4": row.uint(4, 4), "sort": row.uint(8, 4),
            "id": row.uint(12, 4), "is_folder": row.uint(16, 4), "name": text_at(row, 20)}


def entry(row):
    return {"index": row.uint(0, 4), "track_id": row.uint(4, 4), "playlist_id": row.uint(8, 4)}


def column(row):
    return {"id": row.uint(0, 2), "number": row.uint(2, 2), "name": text_at(row, 4)}


def quad(row):
    return {"values": [row.uint(2 * i, 2) for i in range(4)]}


def history(row):
    out = {"subtype": row.uint(0, 2), "place": row.uint(2, 2), "tracks": row.uint(4, 4),
           "u8": row.uint(8, 4)}
    at = 12
    out["date"], size = row.string(at, aligned=False)
    at += size
    out["u_after_date"] = row.uint(at, 2)
    at += 2
    out["text"], size = row.string(at, aligned=False)
    at += size
    out["u_last"] = row.uint(at, 1)
    out["size"] = at + 1
    return out


DECODERS = {0: track, 1: named(0, 4), 2: artist, 3: album, 4: named(0, 4), 5: key,
            6: colour, 7: playlist, 8: entry, 16: column, 17: quad, 18: quad, 19: history}


class Reader:
    def __init__(self, data):
        self.data = data
        self.problems = []
        self.pages = len(data) // PAGE
        self.seen = {}  # page -> the table that claimed it

    def fault(self, text):
        self.problems.append(text)

    def page(self, index):
        return self.data[index * PAGE:(index + 1) * PAGE]

    def claim(self, index, table):
        if index in self.seen:
            self.fault(f"page {index} belongs to table {self.seen[index]} and to table {table}")
            return False
        self.seen[index] = table
        return True

    def read(self):
        data = self.data
        if len(data) < PAGE:
            self.fault(f"file of {len(data)} bytes is shorter than one page")
            return {"problems": self.problems}
        if len(data) % PAGE:
            self.fault(f"file size {len(data)} is not a whole number of pages")
        words = struct.unpack_from("<7I", data, 0)
        header = dict(zip(["u0", "page_size", "tables", "next_unused", "u16", "u20", "u24"],
                          words))
        if header["page_size"] != PAGE:
            self.fault(f"header page size {header['page_size']}")
        count = header["tables"]
        if not 0 < count <= (PAGE - 28) // 16:
            self.fault(f"header table count {count}")
            return {"header": header, "problems": self.problems}
        tables = []
        for t in range(count):
            kind, empty, first, last = struct.unpack_from("<4I", data, 28 + 16 * t)
            tables.append(self.table(t, kind, empty, first, last))

        with_data = sum(1 for t in tables if t["data_pages"])
        if len(data) != (header["next_unused"] - with_data) * PAGE:
            self.fault(f"file is {len(data)} bytes, not (next unused {header['next_unused']}"
                       f" - {with_data} tables with data) pages")
        data_pages = sum(len(t["data_pages"]) for t in tables)
        if header["u20"] != data_pages + 2:
            self.fault(f"header word at 20 is {header['u20']}, not {data_pages} data pages + 2")
        sequences = [p["sequence"] for t in tables for p in t["pages"]]
        if sequences != list(range(2, 2 + len(sequences))):
            self.fault("data page sequence numbers do not count up from 2 in table order")
        unclaimed = sorted(set(range(1, self.pages)) - set(self.seen))
        if unclaimed:
            self.fault(f"pages on no table's chain: {unclaimed[:10]}")
        return {"header": header, "file_pages": self.pages, "tables": tables,
                "problems": self.problems}

    def table(self, t, kind, empty, first, last):
        out = {"type": kind, "empty_page": empty, "first_page": first, "last_page": last,
               "data_pages": [], "pages": [], "rows": []}
        where = f"table {t} (type {kind})"
        if not 0 < first < self.pages:
            self.fault(f"{where}: first page {first} lies outside the file")
            return out
        self.claim(first, t)
        index = self.page(first)
        self.check_page_id(index, first, kind, where)
        chain = []
        following = le(index, 12, 4)
        while following != empty:
            if not 0 < following < self.pages:
                self.fault(f"{where}: page chain leaves the file at page {following}"
                           f" before reaching its empty page {empty}")
                break
            if not self.claim(following, t):
                break
            page = self.page(following)
            if not self.check_page_id(page, following, kind, where):
                break
            chain.append(following)
            following = le(page, 12, 4)
        out["data_pages"] = chain

        if chain:
            if last != chain[-1]:
                self.fault(f"{where}: header last page {last}, chain ends at {chain[-1]}")
            if empty < self.pages:
                self.fault(f"{where}: empty page {empty} lies inside the file")
        else:
            if last != first:
                self.fault(f"{where}: no data pages but last page {last} != first {first}")
            if not 0 < empty < self.pages:
                self.fault(f"{where}: reserved page {empty} lies outside the file")
            else:
                self.claim(empty, t)
                if any(self.page(empty)):
                    self.fault(f"{where}: reserved page {empty} is not blank")
        self.check_index(index, first, kind, chain, empty, where)
        for number in chain:
            info, rows = self.data_page(number, kind, f"{where} page {number}")
            out["pages"].append(info)
            out["rows"].extend(rows)
        return out

    def check_page_id(self, page, number, kind, where):
        ok = True
        if le(page, 4, 4) != number:
            self.fault(f"{where}: page {number} calls itself {le(page, 4, 4)}")
            ok = False
        if le(page, 8, 4) != kind:
            self.fault(f"{where}: page {number} is of type {le(page, 8, 4)}")
            ok = False
        return ok

    def check_index(self, page, first, kind, chain, empty, where):
        expect = [
            (12, 4, chain[0] if chain else empty, "next page"),
            (16, 4, 1, "word at 16"),
            (27, 1, 0x64, "byte at 27"),
            (32, 4, 0x1FFF1FFF, "word at 32"),
            (36, 2, SLOT_COUNT, "slot count"),
            (38, 2, len(chain) & 0xFFFF, "data page count at 38"),
            (40, 4, first, "own page at 40"),
            (44, 4, chain[0] if chain else NO_PAGE, "first data page at 44"),
            (48, 4, NO_PAGE, "word at 48"),
            (56, 2, len(chain) & 0xFFFF, "data page count at 56"),
            (58, 2, 0x1FFF, "half-word at 58"),
        ]
        for offset, size, value, what in expect:
            got = le(page, offset, size)
            if got != value:
                self.fault(f"{where}: index page {what} is {got:#x}, not {value:#x}")
        for k in range(SLOT_COUNT):
            got = le(page, 60 + 4 * k, 4)
            want = chain[k] * 8 if k < len(chain) else SLOT_EMPTY
            if got != want:
                self.fault(f"{where}: index slot {k} is {got:#x}, not {want:#x}")
                break

    def data_page(self, number, kind, where):
        page = self.page(number)
        counts = le(page, 24, 3)
        r = counts & 0x1FFF
        if counts >> 13 != r:
            self.fault(f"{where}: row counts {r} and {counts >> 13} differ")
        if page[27] != 0x24:
            self.fault(f"{where}: byte at 27 is {page[27]:#x}")
        free, heap, small, large = struct.unpack_from("<4H", page, 28)
        expected_counts = (r, 0) if r < 256 else (1, r - 1)
        if (small, large) != expected_counts:
            self.fault(f"{where}: count fields {small}, {large} do not match {r} rows")
        groups = (r + GROUP_ROWS - 1) // GROUP_ROWS
        index_bytes = groups * 4 + r * 2
        if free + heap + index_bytes != ROOM:
            self.fault(f"{where}: free {free} + heap {heap} + index {index_bytes} != {ROOM}")
        info = {"index": number, "next": le(page, 12, 4), "sequence": le(page, 16, 4),
                "rows": r, "free": free, "heap": heap}
        if heap + groups * GROUP_SIZE > ROOM:
            self.fault(f"{where}: heap of {heap} bytes runs into the row index")
            return info, []

        for q in range(groups):
            left = r - GROUP_ROWS * q
            mask = 0xFFFF if left >= GROUP_ROWS else (1 << left) - 1
            if r < 256:
                second = mask
            else:
                second = 1 << ((r - 1) % GROUP_ROWS) if q == groups - 1 else 0
            got = le(page, PAGE - 4 - GROUP_SIZE * q, 2)
            got_second = le(page, PAGE - 2 - GROUP_SIZE * q, 2)
            if got != mask:
                self.fault(f"{where}: group {q} presence mask {got:#06x}, not {mask:#06x}")
            if got_second != second:
                self.fault(f"{where}: group {q} second mask {got_second:#06x}, not {second:#06x}")

        starts = [le(page, PAGE - 6 - GROUP_SIZE * (k // GROUP_ROWS) - 2 * (k % GROUP_ROWS), 2)
                  for k in range(r)]
        rows = []
        for k, start in enumerate(starts):
            end = starts[k + 1] if k + 1 < r else heap
            if start >= end or start % 4 or end > heap:
                self.fault(f"{where}: row {k} spans {start} to {end} of a {heap}-byte heap")
                continue
            row = Row(page, PAGE_HEADER + start, PAGE_HEADER + end)
            decode = DECODERS.get(kind)
            if decode is None:
                self.fault(f"{where}: rows in a table of type {kind}, which has none")
                break
            try:
                value = decode(row)
            except RowError as error:
                self.fault(f"{where} row {k}: {error}")
                continue
            if kind in POSITIONED and value["place"] != 32 * k:
                self.fault(f"{where} row {k}: place field {value['place']}, not {32 * k}")
            rows.append(value)
        return info, rows


def main(argv):
    if len(argv) != 2:
        print(__doc__.splitlines()[2], file=sys.stderr)
        return 2
    try:
        with open(argv[1], "rb") as f:
            data = f.read()
    except OSError as error:
        print(f"cannot read {argv[1]}: {error}", file=sys.stderr)
        return 2
    report = Reader(data).read()
    sys.stdout.buffer.write(json.dumps(report, ensure_ascii=False).encode("utf-8") + b"\n")
    for problem in report["problems"]:
        print(problem, file=sys.stderr)
    return 1 if report["problems"] else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
