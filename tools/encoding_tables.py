#!/usr/bin/env python3
"""Writes the conversion tables of the base library from the machine's iconv.

  tools/encoding_tables.py [--check]

src/base/jis_table_data.h: the rows 0x21 to 0x74 of the library's own JIS table,
JIS X 0208:1990 with eight cells fixed, plus the JIS X 0212 characters that
fill cells JIS X 0208 leaves empty.

src/base/cp932_table_data.h: the double-byte characters of code page 932 and
the choices its encoder makes where a character has several codes.

glibc's "EUC-JP" gives JIS X 0208 (two-byte codes) and JIS X 0212 (0x8F
three-byte codes); "CP932" gives code page 932. Every count and rule the C++
side relies on is checked here before anything is written. With --check the
files are compared with what would be written instead.
"""

import ctypes
import os
import sys
import unicodedata

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

# ---------------------------------------------------------------- iconv


class Iconv:
    """One conversion to UTF-16LE or from it, one character at a time."""

    def __init__(self, to_code, from_code):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.libc.iconv_open.restype = ctypes.c_void_p
        self.libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
        self.libc.iconv.restype = ctypes.c_size_t
        self.libc.iconv.argtypes = [ctypes.c_void_p] + [ctypes.c_void_p] * 4
        self.handle = self.libc.iconv_open(to_code.encode(), from_code.encode())
        if self.handle is None or self.handle == ctypes.c_void_p(-1).value:
            sys.exit(f"iconv cannot convert from {from_code} to {to_code}")

    def __call__(self, data):
        """The converted bytes, or None when iconv refuses any of the input."""
        self.libc.iconv(self.handle, None, None, None, None)
        source = ctypes.create_string_buffer(data, len(data))
        target = ctypes.create_string_buffer(64)
        source_pointer = ctypes.c_void_p(ctypes.addressof(source))
        source_left = ctypes.c_size_t(len(data))
        target_pointer = ctypes.c_void_p(ctypes.addressof(target))
        target_left = ctypes.c_size_t(len(target))
        result = self.libc.iconv(self.handle, ctypes.byref(source_pointer), ctypes.byref(source_left),
                                 ctypes.byref(target_pointer), ctypes.byref(target_left))
        if result == ctypes.c_size_t(-1).value or source_left.value != 0:
            return None
        self.libc.iconv(self.handle, None, None, ctypes.byref(target_pointer), ctypes.byref(target_left))
        return target.raw[:len(target) - target_left.value]


def single_unit(utf16):
    """The one UTF-16 unit of a conversion result, or None."""
    if utf16 is None or len(utf16) != 2:
        return None
    return int.from_bytes(utf16, "little")


def require(condition, message):
    if not condition:
        sys.exit("encoding_tables.py: " + message)


# ---------------------------------------------------------------- JIS table

FIXED_CELLS = {
    0x213D: 0x2014, 0x2140: 0xFF3C, 0x2141: 0xFF5E, 0x2142: 0x2016,
    0x215D: 0xFF0D, 0x2171: 0x00A2, 0x2172: 0x00A3, 0x224C: 0x00AC,
}
JIS_X_0212_ROWS = (0x22, 0x26, 0x27, 0x29, 0x2A, 0x2B)


def jis_table():
    """{JIS code: Unicode} for the rows 0x21 to 0x74."""
    decode = Iconv("UTF-16LE", "EUC-JP")
    jis_x_0208 = {}
    jis_x_0212 = {}
    for row in range(0x21, 0x7F):
        for cell in range(0x21, 0x7F):
            code = row << 8 | cell
            value = single_unit(decode(bytes([row | 0x80, cell | 0x80])))
            if value is not None:
                jis_x_0208[code] = value
            value = single_unit(decode(bytes([0x8F, row | 0x80, cell | 0x80])))
            if value is not None:
                jis_x_0212[code] = value
    require(len(jis_x_0208) == 6879, f"JIS X 0208 has {len(jis_x_0208)} characters, not 6879")
    require(max(jis_x_0208) >> 8 == 0x74, "JIS X 0208 reaches past row 0x74")
    table = dict(jis_x_0208)
    for code, value in FIXED_CELLS.items():
        require(code in table, f"fixed cell {code:04X} is empty in JIS X 0208")
        table[code] = value
    added = 0
    for code, value in jis_x_0212.items():
        row = code >> 8
        if (row in JIS_X_0212_ROWS and code != 0x2237) or 0x4F54 <= code <= 0x4F7E:
            require(code not in jis_x_0208, f"JIS X 0212 cell {code:04X} is taken in JIS X 0208")
            table[code] = value
            added += 1
    require(added == 308, f"{added} JIS X 0212 characters fill empty cells, not 308")
    require(len(table) == 7187, f"rows 0x21 to 0x74 hold {len(table)} characters, not 7187")

    # The reverse table must be a true inverse of the forward one, page 0
    # (JIS X 0201) included, before its two extra entries are added.
    page0 = {code: code for code in range(0x20, 0x7F)}
    page0[0x5C] = 0x00A5
    page0[0x7E] = 0x203E
    page0.update({code: 0xFF61 + code - 0xA1 for code in range(0xA1, 0xE0)})
    values = list(table.values()) + list(page0.values())
    require(len(set(values)) == len(values), "two JIS codes share one Unicode value")
    require(0x301C not in values and 0x2212 not in values, "U+301C or U+2212 already has a code")
    return table


# ---------------------------------------------------------------- code page 932

def trails():
    """The 188 trail bytes in code order."""
    return [t for t in range(0x40, 0xFD) if t != 0x7F]


def user_defined_value(code):
    """The private-use character of a code in the user-defined area F040..F9FC."""
    return 0xE000 + ((code >> 8) - 0xF0) * 188 + trails().index(code & 0xFF)


def cp932_table():
    """({code: Unicode} of the listed rows, decode-only ranges, encode-only pairs)."""
    decode = Iconv("UTF-16LE", "CP932")
    encode = Iconv("CP932", "UTF-16LE")
    lead_bytes = [b for b in range(0x81, 0xFD) if b <= 0x9F or b >= 0xE0]
    for byte in range(0x100):
        value = single_unit(decode(bytes([byte])))
        if byte < 0x80:
            require(value == byte, f"CP932 byte {byte:02X} is not ASCII")
        elif 0xA1 <= byte <= 0xDF:
            require(value == 0xFF61 + byte - 0xA1, f"CP932 byte {byte:02X} is not half-width katakana")
        else:
            # 0x80, 0xA0, 0xFD to 0xFF and every lead byte alone: not a character.
            require(value is None, f"CP932 byte {byte:02X} decodes by itself")
    table = {}
    for lead in range(0x80, 0x100):
        for trail in range(0x100):
            value = single_unit(decode(bytes([lead, trail])))
            if value is None:
                continue
            require(lead in lead_bytes and trail in trails(), f"CP932 {lead:02X}{trail:02X} is outside the pair ranges")
            table[lead << 8 | trail] = value
    require(len(table) == 9604, f"CP932 has {len(table)} double-byte characters, not 9604")
    user_defined = {code: value for code, value in table.items() if 0xF0 <= code >> 8 <= 0xF9}
    require(len(user_defined) == 1880, "the user-defined area is not complete")
    require(all(value == user_defined_value(code) for code, value in user_defined.items()),
            "the user-defined area is not U+E000 upward in code order")
    listed = {code: value for code, value in table.items() if code not in user_defined}

    # Which code the encoder takes for each character.
    chosen = {}
    for value in range(0x80, 0x10000):
        if 0xD800 <= value < 0xE000:
            continue
        result = encode(value.to_bytes(2, "little"))
        if result is not None:
            chosen[value] = result[0] if len(result) == 1 else result[0] << 8 | result[1]
    decode_only = sorted(code for code, value in table.items() if chosen.get(value) != code)
    ranges = []
    for code in decode_only:
        if ranges and ranges[-1][1] + 1 == code:
            ranges[-1][1] = code
        else:
            ranges.append([code, code])
    single = {0xFF61 + b - 0xA1: b for b in range(0xA1, 0xE0)}
    encode_only = sorted((value, code) for value, code in chosen.items()
                         if single.get(value) != code and table.get(code) != value)
    require(all(chosen.get(value) in table for value in table.values()), "a character of the table has no code")
    return listed, ranges, encode_only


# ---------------------------------------------------------------- output

def literal(value):
    """One cell as it appears inside a u"" literal."""
    character = chr(value)
    category = unicodedata.category(character)
    if value >= 0x80 and category[0] in "LNPS" and category != "Sk" and not 0xE000 <= value < 0xF900:
        return character
    return f"\\u{value:04X}"


def row_literal(values):
    """94 cells as two u"" pieces of 47."""
    pieces = ["".join(literal(v) for v in values[half * 47:(half + 1) * 47]) for half in (0, 1)]
    return [f'u"{piece}"' for piece in pieces]


HEADER = "// Generated by tools/encoding_tables.py from the machine's iconv tables; do not edit.\n"


def jis_source(table):
    lines = [HEADER, "#pragma once",
             "// The rows 0x21 to 0x74 of the JIS table: JIS X 0208:1990 (with 0x213D, 0x2140,",
             "// 0x2141, 0x2142, 0x215D, 0x2171, 0x2172 and 0x224C fixed to U+2014, U+FF3C,",
             "// U+FF5E, U+2016, U+FF0D, U+00A2, U+00A3 and U+00AC), and in the cells it leaves",
             "// empty the JIS X 0212 characters of its rows 0x22, 0x26, 0x27, 0x29, 0x2A, 0x2B",
             "// (except 0x2237) and 0x4F54 to 0x4F7E. 7187 characters; \\u0000 is an empty cell.",
             "", "namespace base::jis_table_data {", "",
             "inline constexpr int kFirstRow = 0x21;",
             "inline constexpr int kRowCount = 0x74 - 0x21 + 1;", "",
             "// Cells 0x21 to 0x7E of each row.",
             "inline constexpr char16_t kRows[kRowCount][94 + 1] = {"]
    for row in range(0x21, 0x75):
        values = [table.get(row << 8 | cell, 0) for cell in range(0x21, 0x7F)]
        first, second = row_literal(values)
        lines.append(f"    // row 0x{row:02X}")
        lines.append(f"    {first}")
        lines.append(f"    {second},")
    lines += ["};", "", "}  // namespace base::jis_table_data", ""]
    return "\n".join(lines)


def cp932_source(table, ranges, encode_only):
    leads = sorted({code >> 8 for code in table})
    lines = [HEADER, "#pragma once",
             "// The double-byte characters of code page 932 outside the user-defined area, and",
             "// the choices its encoder makes. The user-defined area F040 to F9FC holds U+E000",
             "// upward in code order and is not listed.", "",
             "#include <cstdint>", "", "namespace base::cp932_table_data {", "",
             "struct LeadRow {",
             "  uint8_t lead;",
             "  // Trail bytes 0x40 to 0x7E and 0x80 to 0xFC in order; \\u0000 has no character.",
             "  char16_t cells[188 + 1];",
             "};", "",
             f"inline constexpr LeadRow kLeadRows[{len(leads)}] = {{"]
    for lead in leads:
        values = [table.get(lead << 8 | trail, 0) for trail in trails()]
        pieces = row_literal(values[:94]) + row_literal(values[94:])
        lines.append(f"    {{0x{lead:02X},")
        for piece in pieces[:-1]:
            lines.append(f"     {piece}")
        lines.append(f"     {pieces[-1]}}},")
    lines += ["};", "",
              "struct CodeRange {",
              "  uint16_t first;",
              "  uint16_t last;",
              "};", "",
              "// Codes that decode but that the encoder never writes: their characters have",
              "// another code, which it prefers.",
              f"inline constexpr CodeRange kDecodeOnly[{len(ranges)}] = {{"]
    lines += [f"    {{0x{first:04X}, 0x{last:04X}}}," for first, last in ranges]
    lines += ["};", "",
              "struct EncodeOnly {",
              "  char16_t value;",
              "  uint16_t code;",
              "};", "",
              "// Characters without a code of their own that the encoder writes as the code of",
              "// a similar character.",
              f"inline constexpr EncodeOnly kEncodeOnly[{len(encode_only)}] = {{"]
    lines += [f"    {{0x{value:04X}, 0x{code:04X}}},  // {unicodedata.name(chr(value))}"
              for value, code in encode_only]
    lines += ["};", "", "}  // namespace base::cp932_table_data", ""]
    return "\n".join(lines)


def main():
    check = "--check" in sys.argv[1:]
    outputs = {
        "src/base/jis_table_data.h": jis_source(jis_table()),
        "src/base/cp932_table_data.h": cp932_source(*cp932_table()),
    }
    stale = []
    for name, text in outputs.items():
        path = os.path.join(ROOT, name)
        if check:
            with open(path, encoding="utf-8") as file:
                if file.read() != text:
                    stale.append(name)
        else:
            with open(path, "w", encoding="utf-8") as file:
                file.write(text)
            print(f"wrote {name}")
    if stale:
        sys.exit("out of date: " + ", ".join(stale))


if __name__ == "__main__":
    main()
