#!/usr/bin/python3
"""Makes the built-in binary CMaps and CID-to-Unicode tables of the four
CJK collections.

Writes fonts/builtin/cmaps_<collection>_data.cpp for Japan1, Korea1, GB1
and CNS1, and pdf/cidtext_data.cpp. The only source is the text CMaps of
Debian's poppler-data (/usr/share/poppler/cMap/Adobe-<collection>), which
are Adobe's files under the BSD licence that
/usr/share/doc/poppler-data/copyright gives them; nothing else of that
package is read.

  - each text CMap (cMap/Adobe-<collection>/<name>) becomes
    "<name in lower case>.dat", a "BINCMAP3" file;
  - the collection's CID-to-Unicode table is made by reading the CMaps
    from Unicode (Uni*-UTF32-H and the like) backwards, then, for CIDs
    those leave out, Adobe's to-Unicode CMaps (Adobe-<collection>-UCS2,
    <character set>-UCS2); collection_text tells the choice among several
    characters. It becomes "adobe-<collection in lower case>-
    ucs2.dat", a "BINCMAP2" file, with code points above U+FFFF stored
    as 0, and those go to pdf/cidtext_data.cpp, one sorted array of
    {CID, code point} per collection.

After writing a file the tool decodes it again, the way the engine's CMap
reader does, and compares the result with the source; any difference stops
it. It also checks that every usecmap parent is among the collection's
files.

"BINCMAP3" (numbers big-endian)
-------------------------------
  "BINCMAP3", the Ordering (NUL-terminated, at most 31 characters), the
  usecmap name (NUL-terminated, empty for none), then a zlib stream of
  blocks. A block: count (16 bits; 0 ends the file), a flags byte (bits
  0-2 the code length n in bytes, bit 7 range records), then count
  records: a single code is {CID, code}, a range {CID, low, high}; CIDs
  are 16 bits, codes n bytes. Each block holds the records of one
  begincidchar or begincidrange section of the source, in source order
  (a section longer than 65535 records is split).
  For n of 1 or 2 the values are differences; per block the decoder keeps
  a next code and a next CID, both 0 at the block start:
    single: code = stored + next code, CID = stored + next CID; then
            next code = code + 1, next CID = CID + 1;
    range:  low = stored + next code, high = stored high + low + 1,
            CID = stored + next CID; then next code = high + 1 and
            next CID = CID + (high - low).
  Codes are taken modulo 2^(8n), CIDs modulo 2^16. Longer codes are
  stored as they are.

"BINCMAP2"
----------
  "BINCMAP2", the entry count n (16 bits), then a zlib stream of n 16-bit
  values: entry 0 = value 0, entry i = value i + entry i-1 + 1 (modulo
  2^16). Entry i is the Unicode code point of CID i (0: none).

The generated files are committed; building never needs this script or
its packages. Run it again after changing it:
  apt-get install poppler-data python3
  tools/gen/gen_bincmaps.py        (from the top of the tree)
"""

import os
import re
import struct
import sys
import unicodedata
import zlib

POPPLER = "/usr/share/poppler"

# The CMap of each collection's main horizontal encoding to Unicode.
MAIN_CMAPS = {"Japan1": "UniJIS-UTF32-H", "Korea1": "UniKS-UTF32-H", "GB1": "UniGB-UTF32-H",
              "CNS1": "UniCNS-UTF32-H"}

# The tables of pdf/cidtext_data.cpp, in the order of the engine's
# collection numbers.
WIDE_TABLES = [("CNS1", "cnsText"), ("GB1", "gbText"), ("Japan1", "japanText"),
               ("Korea1", "koreaText")]

COLLECTIONS = [
    ("japan", "Japan1", "Builtin_japanCmaps", [
        "h.dat", "add-rksj-h.dat", "add-rksj-v.dat", "ext-rksj-h.dat", "unijis-ucs2-hw-h.dat",
        "euc-h.dat", "v.dat", "euc-v.dat", "90msp-rksj-v.dat", "90pv-rksj-h.dat",
        "unijis-ucs2-hw-v.dat", "adobe-japan1-h-host.dat", "ext-rksj-v.dat", "90msp-rksj-h.dat",
        "90ms-rksj-h.dat", "90ms-rksj-v.dat", "adobe-japan1-h-cid.dat", "83pv-rksj-h.dat",
        "adobe-japan1-h-mac.dat", "unijis-ucs2-v.dat", "unijis-ucs2-h.dat",
        "adobe-japan1-ucs2.dat"]),
    ("korean", "Korea1", "Builtin_koreanCmaps", [
        "kscms-uhc-v.dat", "ksc-euc-v.dat", "adobe-korea1-h-cid.dat", "uniks-ucs2-h.dat",
        "adobe-korea1-h-mac.dat", "kscms-uhc-h.dat", "ksc-euc-h.dat", "adobe-korea1-h-host.dat",
        "kscpc-euc-h.dat", "adobe-korea1-ucs2.dat", "uniks-ucs2-v.dat", "kscms-uhc-hw-v.dat",
        "kscms-uhc-hw-h.dat"]),
    ("gb", "GB1", "Builtin_simplifiedChineseCmaps", [
        "gbpc-euc-h.dat", "gb-euc-h.dat", "gbt-euc-h.dat", "unigb-ucs2-v.dat",
        "adobe-gb1-h-host.dat", "gbk2k-h.dat", "unigb-ucs2-h.dat", "gbkp-euc-v.dat",
        "gbpc-euc-v.dat", "adobe-gb1-ucs2.dat", "adobe-gb1-h-cid.dat", "gbk-euc-h.dat",
        "gbk-euc-v.dat", "adobe-gb1-h-mac.dat", "gbk2k-v.dat", "gb-euc-v.dat", "gbt-euc-v.dat",
        "gbkp-euc-h.dat"]),
    ("cns", "CNS1", "Builtin_traditionalChineseCmaps", [
        "eten-b5-v.dat", "hkm471-b5-h.dat", "hkm471-b5-v.dat", "etenms-b5-h.dat",
        "adobe-cns1-h-mac.dat", "hkdlb-b5-v.dat", "hkm314-b5-v.dat", "hkdlb-b5-h.dat",
        "unicns-ucs2-v.dat", "hkgccs-b5-h.dat", "adobe-cns1-ucs2.dat", "ethk-b5-h.dat",
        "ethk-b5-v.dat", "adobe-cns1-h-cid.dat", "b5pc-v.dat", "hkdla-b5-h.dat",
        "hkdla-b5-v.dat", "unicns-ucs2-h.dat", "adobe-cns1-h-host.dat", "cns-euc-v.dat",
        "hkscs-b5-v.dat", "eten-b5-h.dat", "b5pc-h.dat", "hkscs-b5-h.dat", "hkm314-b5-h.dat",
        "etenms-b5-v.dat", "cns-euc-h.dat", "hkgccs-b5-v.dat"]),
]

TOKEN = re.compile(rb"%[^\n]*|<[0-9A-Fa-f\s]*>|\((?:[^()\\]|\\.)*\)|/[^\s/\[\]<>(){}%]*|"
                   rb"[\[\]{}]|<<|>>|[^\s/\[\]<>(){}%]+")


def tokens(text):
    for m in TOKEN.finditer(text):
        t = m.group(0)
        if not t.startswith(b"%"):
            yield t


def hex_code(tok):
    assert tok.startswith(b"<") and tok.endswith(b">"), tok
    return bytes.fromhex(re.sub(rb"\s", b"", tok[1:-1]).decode())


def parse_text_cmap(text):
    """Ordering, usecmap name and the sections: (is_range, [(n, low, high, cid)])."""
    toks = list(tokens(text))
    ordering, usecmap, sections = None, "", []
    i = toks.index(b"begincmap")
    while i < len(toks):
        t = toks[i]
        if t == b"/Ordering":
            s = toks[i + 1]
            assert s.startswith(b"(") and len(s) - 2 <= 31, s
            ordering = s[1:-1].decode()
        elif t == b"usecmap":
            assert toks[i - 1].startswith(b"/")
            usecmap = toks[i - 1][1:].decode()
        elif t in (b"begincidchar", b"begincidrange"):
            is_range = t == b"begincidrange"
            end = b"endcidrange" if is_range else b"endcidchar"
            recs = []
            i += 1
            while toks[i] != end:
                if is_range:
                    low, high, cid = hex_code(toks[i]), hex_code(toks[i + 1]), int(toks[i + 2])
                    i += 3
                else:
                    low, cid = hex_code(toks[i]), int(toks[i + 1])
                    high = low
                    i += 2
                assert len(low) == len(high) and 1 <= len(low) <= 6 and 0 <= cid < 65536
                recs.append((len(low), int.from_bytes(low, "big"), int.from_bytes(high, "big"), cid))
            sections.append((is_range, recs))
        elif t == b"endcmap":
            break
        i += 1
    assert ordering is not None
    return ordering, usecmap, sections


def encode_bincmap3(ordering, usecmap, sections):
    body = b""
    for is_range, recs in sections:
        for start in range(0, len(recs), 65535):
            chunk = recs[start:start + 65535]
            n = chunk[0][0]
            # One code length per block: split where it changes.
            runs, cur = [], []
            for r in chunk:
                if cur and r[0] != cur[0][0]:
                    runs.append(cur)
                    cur = []
                cur.append(r)
            runs.append(cur)
            for run in runs:
                n = run[0][0]
                body += struct.pack(">HB", len(run), n | (0x80 if is_range else 0))
                cmod, next_code, next_cid = 1 << (8 * n), 0, 0
                for _, low, high, cid in run:
                    if n > 2:
                        body += struct.pack(">H", cid) + low.to_bytes(n, "big")
                        if is_range:
                            body += high.to_bytes(n, "big")
                        continue
                    body += struct.pack(">H", (cid - next_cid) & 0xFFFF)
                    body += ((low - next_code) % cmod).to_bytes(n, "big")
                    if is_range:
                        body += ((high - low - 1) % cmod).to_bytes(n, "big")
                        next_code = (high + 1) % cmod
                        next_cid = (cid + high - low) & 0xFFFF
                    else:
                        next_code = (low + 1) % cmod
                        next_cid = (cid + 1) & 0xFFFF
    body += b"\0\0"
    return (b"BINCMAP3" + ordering.encode() + b"\0" + usecmap.encode() + b"\0" +
            zlib.compress(body, 9))


def decode_bincmap3(data):
    assert data[:8] == b"BINCMAP3"
    p = data.index(b"\0", 8)
    ordering = data[8:p].decode()
    q = data.index(b"\0", p + 1)
    usecmap = data[p + 1:q].decode()
    body = zlib.decompress(data[q + 1:])
    sections, at = [], 0
    while True:
        (count,) = struct.unpack_from(">H", body, at)
        at += 2
        if count == 0:
            break
        flags = body[at]
        at += 1
        n, is_range = flags & 7, bool(flags & 0x80)
        cmod, next_code, next_cid, recs = 1 << (8 * n), 0, 0, []
        for _ in range(count):
            (cid,) = struct.unpack_from(">H", body, at)
            at += 2
            low = int.from_bytes(body[at:at + n], "big")
            at += n
            high = low
            if is_range:
                high = int.from_bytes(body[at:at + n], "big")
                at += n
            if n <= 2:
                low = (low + next_code) % cmod
                cid = (cid + next_cid) & 0xFFFF
                if is_range:
                    high = (high + low + 1) % cmod
                    next_code = (high + 1) % cmod
                    next_cid = (cid + high - low) & 0xFFFF
                else:
                    high = low
                    next_code = (low + 1) % cmod
                    next_cid = (cid + 1) & 0xFFFF
            recs.append((n, low, high, cid))
        sections.append((is_range, recs))
    assert at == len(body)
    return ordering, usecmap, sections


def records(sections):
    return [r for _, recs in sections for r in recs]


def is_unified(u):
    """A unified ideograph: not a compatibility ideograph, radical or numeral."""
    return (0x3400 <= u <= 0x4DBF or 0x4E00 <= u <= 0x9FFF or
            (0x20000 <= u <= 0x3FFFF and not 0x2F800 <= u <= 0x2FA1F))


def is_private(u):
    return 0xE000 <= u <= 0xF8FF or 0xF0000 <= u <= 0x10FFFF


def unicode_cmaps(folder, collection):
    """The collection's CMaps from Unicode, the main horizontal one first."""
    main = None
    others = []
    for name in sorted(os.listdir(folder)):
        if not re.fullmatch(r"Uni\w+-(UTF32|UTF16|UCS2)(-HW)?-[HV]", name):
            continue
        with open(os.path.join(folder, name), "rb") as f:
            ordering, _, sections = parse_text_cmap(f.read())
        if ordering != collection:
            continue  # a CMap of another collection kept in the same folder
        if name == MAIN_CMAPS[collection]:
            main = (name, sections)
        else:
            others.append((name, sections))
    assert main, "no %s for %s" % (MAIN_CMAPS[collection], collection)
    return [main] + others


def canonical(u):
    """The code point a character stands for: its canonical equivalent when
    that is one character (U+FA36 is U+559D, U+2329 is U+3008)."""
    text = unicodedata.normalize("NFC", chr(u))
    return ord(text) if len(text) == 1 else u


def code_point(n, code):
    """The code point of a code of a UTF-32, UTF-16 or UCS-2 CMap (-1: none)."""
    if n == 4 and code >> 16 and 0xD800 <= code >> 16 <= 0xDBFF:
        high, low = code >> 16, code & 0xFFFF
        if not 0xDC00 <= low <= 0xDFFF:
            return -1
        return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00)
    if n not in (2, 4) or code > 0x10FFFF or 0xD800 <= code <= 0xDFFF:
        return -1
    return code


def to_unicode(path):
    """Code -> code point of a to-Unicode CMap (bfchar and bfrange), for the
    codes it gives one character (variation selectors dropped)."""
    with open(path, "rb") as f:
        toks = list(tokens(f.read()))
    out = {}

    def one(dst, step):
        units = [int.from_bytes(dst[k:k + 2], "big") for k in range(0, len(dst), 2)]
        units[-1] += step
        if units[-1] > 0xFFFF:
            return 0
        text = b"".join(u.to_bytes(2, "big") for u in units).decode("utf-16-be", "replace")
        text = "".join(ch for ch in text
                       if not 0xFE00 <= ord(ch) <= 0xFE0F and not 0xE0100 <= ord(ch) <= 0xE01EF)
        return canonical(ord(text)) if len(text) == 1 and text != "\uFFFD" else 0

    i = 0
    while i < len(toks):
        if toks[i] == b"beginbfchar":
            i += 1
            while toks[i] != b"endbfchar":
                code = int.from_bytes(hex_code(toks[i]), "big")
                u = one(hex_code(toks[i + 1]), 0)
                if u:
                    out[code] = u
                i += 2
        elif toks[i] == b"beginbfrange":
            i += 1
            while toks[i] != b"endbfrange":
                low = int.from_bytes(hex_code(toks[i]), "big")
                high = int.from_bytes(hex_code(toks[i + 1]), "big")
                if toks[i + 2] == b"[":
                    j = i + 3
                    while toks[j] != b"]":
                        u = one(hex_code(toks[j]), 0)
                        if u:
                            out[low + j - i - 3] = u
                        j += 1
                    i = j + 1
                    continue
                dst = hex_code(toks[i + 2])
                for code in range(low, high + 1):
                    u = one(dst, code - low)
                    if u:
                        out[code] = u
                i += 3
        i += 1
    return out


def collection_text(folder, collection):
    """CID -> code point, read backwards from the collection's CMaps from
    Unicode (UTF-32, UTF-16 and UCS-2, horizontal and vertical).

    Every code point a CMap sends to a CID is a character of that CID, and
    so is its canonical equivalent. Of several, a private-use one loses to
    any other, a unified ideograph wins over everything else (compatibility
    ideographs, radicals), a character that is its own canonical form wins
    over one that is not, then the characters a CMap gives win over the
    canonical equivalents, the main horizontal UTF-32 CMap's over the
    others' (vertical forms, proportional and half-width glyphs and later
    character sets read as the character they are drawn for), and last the
    smallest code point.
    """
    candidates = {}
    for rank, (name, sections) in enumerate(unicode_cmaps(folder, collection)):
        for _, recs in sections:
            for n, low, high, cid in recs:
                for code in range(low, high + 1):
                    c, u = cid + code - low, code_point(n, code)
                    if c == 0 or c > 0xFFFF or u <= 0:
                        continue
                    points = candidates.setdefault(c, set())
                    points.add((min(rank, 1), u))
                    if canonical(u) != u:
                        # After the characters the CMaps give it themselves.
                        points.add((min(rank, 1) + 0.5, canonical(u)))
    table = [0] * (max(candidates) + 1)
    for cid, points in candidates.items():
        _, u = min(points, key=lambda p: (is_private(p[1]), not is_unified(p[1]),
                                          canonical(p[1]) != p[1], p[0], p[1]))
        table[cid] = u
    # A glyph no CMap from Unicode reaches (an older or variant form, a
    # half-width one) reads as the character the collection's own to-Unicode
    # CMap (Adobe-<collection>-UCS2) gives it, when that is one character,
    # variation selectors aside.
    for cid, u in to_unicode(os.path.join(folder, "Adobe-%s-UCS2" % collection)).items():
        if cid >= len(table):
            table.extend([0] * (cid + 1 - len(table)))
        if not table[cid]:
            table[cid] = u
    # Then one a character set's code reaches reads as the character that
    # set's to-Unicode CMap (<set>-UCS2, beside <set>-H) gives the code.
    for name in sorted(os.listdir(folder)):
        if not name.endswith("-UCS2") or name.startswith(("Uni", "Adobe-")):
            continue
        with open(os.path.join(folder, name[:-len("UCS2")] + "H"), "rb") as f:
            ordering, _, sections = parse_text_cmap(f.read())
        assert ordering == collection, name
        text_of = to_unicode(os.path.join(folder, name))
        found = {}
        for _, recs in sections:
            for n, low, high, cid in recs:
                for code in range(low, high + 1):
                    c, u = cid + code - low, text_of.get(code, 0)
                    if u and (c >= len(table) or not table[c]):
                        found.setdefault(c, set()).add(u)
        for c, points in found.items():
            if c >= len(table):
                table.extend([0] * (c + 1 - len(table)))
            table[c] = min(points, key=lambda u: (is_private(u), not is_unified(u), u))
    assert len(table) <= 65535
    return table


def encode_bincmap2(table):
    values, prev = [], None
    for e in table:
        values.append(e if prev is None else (e - prev - 1) & 0xFFFF)
        prev = e
    return (b"BINCMAP2" + struct.pack(">H", len(table)) +
            zlib.compress(struct.pack(">%dH" % len(values), *values), 9))


def decode_bincmap2(data):
    assert data[:8] == b"BINCMAP2"
    (n,) = struct.unpack_from(">H", data, 8)
    raw = zlib.decompress(data[10:])
    assert len(raw) == 2 * n
    out, prev = [], None
    for (v,) in struct.iter_unpack(">H", raw):
        prev = v if prev is None else (v + prev + 1) & 0xFFFF
        out.append(prev)
    return out


def table_name_for(prefix, file):
    """The C name of a file's bytes: the prefix, then the file's name without
    its extension in camel case ("90ms-rksj-h.dat" -> cmap90msRksjH), so each
    table says which CMap it holds."""
    words = [w for w in re.split(r"[^A-Za-z0-9]+", file.rsplit(".", 1)[0]) if w]
    return prefix + "".join(w[:1].upper() + w[1:] for w in words)


def c_array(name, data):
    lines = ["const uint8_t %s[%d] = {" % (name, len(data))]
    for i in range(0, len(data), 16):
        lines.append("    " + " ".join("0x%02x," % b for b in data[i:i + 16]))
    lines.append("};")
    return "\n".join(lines)


def make_collection(key, collection, table_name, files):
    """The collection's built-in files and its CIDs beyond U+FFFF."""
    folder = os.path.join(POPPLER, "cMap", "Adobe-" + collection)
    by_lower = {name.lower(): name for name in os.listdir(folder)}
    unicode_file = "adobe-%s-ucs2.dat" % collection.lower()
    text = collection_text(folder, collection)
    wide = [(cid, u) for cid, u in enumerate(text) if u > 0xFFFF]
    out = []
    parents = set()
    for file in files:
        if file == unicode_file:
            source = [u if u <= 0xFFFF else 0 for u in text]
            data = encode_bincmap2(source)
            assert decode_bincmap2(data) == source, file
        else:
            name = by_lower[file[:-4]]
            with open(os.path.join(folder, name), "rb") as f:
                ordering, usecmap, sections = parse_text_cmap(f.read())
            data = encode_bincmap3(ordering, usecmap, sections)
            d_ordering, d_usecmap, d_sections = decode_bincmap3(data)
            assert (d_ordering, d_usecmap) == (ordering, usecmap), file
            assert records(d_sections) == records(sections), file
            if usecmap:
                parents.add((file, usecmap.lower() + ".dat"))
        out.append((file, data))
    for file, parent in sorted(parents):
        assert parent in files, "%s uses %s, which is not built in" % (file, parent)
    return out, wide


def wide_text_source(wide):
    """pdf/cidtext_data.cpp: per collection the sorted {CID, code point} pairs."""
    out = ["// The characters beyond U+FFFF of the CJK collections' CIDs. Generated by",
           "// tools/gen/gen_bincmaps.py (see there for the source); do not edit.",
           '#include "pdf/font.h"', "", "namespace {", ""]
    for collection, label in WIDE_TABLES:
        pairs = wide[collection]
        out.append("const PdfCidText %s[] = {" % (label if pairs else label + "None"))
        row = []
        for cid, u in pairs or [(0, 0)]:
            row.append("{%d, 0x%X}," % (cid, u))
            if len(row) == 6:
                out.append("    " + " ".join(row))
                row = []
        if row:
            out.append("    " + " ".join(row))
        out.append("};")
        out.append("")
    out.append("} // namespace")
    out.append("")
    out.append("const PdfCidTextTable Pdf_cidTextTables[PdfFont_collectionCount] = {")
    for collection, label in WIDE_TABLES:
        n = len(wide[collection])
        out.append('    {"%s", %s, %d},' % (collection, label if n else label + "None", n))
    out.append("};")
    return "\n".join(out) + "\n"


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "."
    wide = {}
    for key, collection, table_name, files in COLLECTIONS:
        made, wide[collection] = make_collection(key, collection, table_name, files)
        path = os.path.join(root, "fonts", "builtin", "cmaps_%s_data.cpp" % key)
        total = sum(len(d) for _, d in made)
        sys.stderr.write("%s: %d files, %d bytes\n" % (path, len(made), total))
        with open(path, "w") as out:
            out.write("// The binary CMaps of the %s collection. Generated by\n" % collection)
            out.write("// tools/gen/gen_bincmaps.py from the BSD-licensed CMaps of poppler-data (see there\n"
                      "// for the formats);\n")
            out.write("// do not edit.\n")
            out.write('#include "fonts/builtin/builtin.h"\n\nnamespace {\n\n')
            for file, data in made:
                out.write(c_array(table_name_for("cmap", file), data) + "\n\n")
            out.write("} // namespace\n\nconst RomFsEntry %s[%d] = {\n" % (table_name, len(made)))
            for file, data in made:
                out.write('    {"/okala_dir/Fonts/bincmaps/%s", %s, %d},\n' %
                          (file, table_name_for("cmap", file), len(data)))
            out.write("};\n")
    path = os.path.join(root, "pdf", "cidtext_data.cpp")
    sys.stderr.write("%s: %s\n" % (path, ", ".join(
        "%s %d" % (c, len(wide[c])) for c, _ in WIDE_TABLES)))
    with open(path, "w") as out:
        out.write(wide_text_source(wide))


if __name__ == "__main__":
    main()
