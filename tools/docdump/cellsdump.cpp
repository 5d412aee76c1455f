// docdump's --cells (see cellsdump.h).
#include "tools/docdump/cellsdump.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/context/context.h"
#include "core/mem/mem.h"
#include "office/ole2/oleprobe.h"
#include "office/ole2/ole.h"
#include "platform/api/engine.h"
#include "platform/url/url.h"
#include "platform/vfs/vfs.h"
#include "spreadsheet/reader/biff.h"
#include "spreadsheet/reader/excel.h"

namespace {

// Converts a null-terminated UTF-16 string to UTF-8, and a null pointer gives "". A high surrogate
// followed by a low one becomes one four-byte character: D83D DE00 gives 0x10000 + (0x3D << 10) +
// 0x200 = 0x1F600. A lone surrogate is written as a three-byte sequence of its own value.
std::string utf8(const char16_t *s)
{
    std::string out;
    for (; s && *s; s++) {
        uint32_t c = *s;
        // Reading s[1] stays within the string: s[0] is not the terminator, and a terminator in
        // s[1] fails the low-surrogate test.
        if (c >= 0xD800 && c < 0xDC00 && s[1] >= 0xDC00 && s[1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(s[1]) - 0xDC00);
            s++;
        }
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Writes tab, newline, carriage return and backslash as two-character escapes, so a sheet name or
// cell text never splits the tab-separated fields or the one-line-per-cell layout.
std::string escape(const std::string &s)
{
    std::string out;
    for (char c : s) {
        switch (c) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\\': out += "\\\\"; break;
        default: out += c;
        }
    }
    return out;
}

// Integers and floating numbers share the name "number"; any kind not listed here reads "blank".
const char *kindName(uint32_t kind)
{
    switch (kind) {
    case Excel_valBoolean: return "bool";
    case Excel_valInteger:
    case Excel_valNumber: return "number";
    case Excel_valError: return "error";
    case Excel_valString: return "text";
    default: return "blank";
    }
}

// The cell's stored value before any formatting: a boolean as 1 or 0, a number through
// CellsDump_number, an error by its string (empty when there is none), and text escaped.
std::string rawValue(const ExcelCellValue *v)
{
    switch (v->kind) {
    case Excel_valBoolean: return v->value.boolean ? "1" : "0";
    case Excel_valInteger: return CellsDump_number(double(v->value.integer));
    case Excel_valNumber: return CellsDump_number(v->value.number);
    case Excel_valError: return v->value.error ? v->value.error : "";
    case Excel_valString: return escape(utf8(v->value.text.text));
    default: return "";
    }
}

} // namespace

// Prints the shortest decimal that reads back as the same double, in a fixed layout. It tries 1 to
// 17 significant digits with "%e" until strtod returns the value. The sign is then taken off and
// put back, and the digits are laid out in positional form, or in scientific form when the
// exponent is below -4 or 16 and above.
std::string CellsDump_number(double value)
{
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    char buf[64];
    int precision = 1;
    for (; precision <= 17; precision++) {
        snprintf(buf, sizeof buf, "%.*e", precision - 1, value);
        if (strtod(buf, nullptr) == value)
            break;
    }
    // buf: [-]d[.ddd]e[+-]xx
    std::string s = buf;
    size_t e = s.find('e');
    int exponent = atoi(s.c_str() + e + 1);
    std::string mantissa = s.substr(0, e);
    bool negative = mantissa[0] == '-';
    if (negative)
        mantissa.erase(0, 1);
    std::string digits;
    for (char c : mantissa)
        if (c != '.')
            digits += c;
    std::string out = negative ? "-" : "";
    // 1e20 gives "1e+20", and 1.25e-7 ("1.25e-07") gives "1.25e-07", with the exponent padded to
    // two digits.
    if (exponent < -4 || exponent >= 16) {
        out += digits.substr(0, 1);
        if (digits.size() > 1)
            out += "." + digits.substr(1);
        snprintf(buf, sizeof buf, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        return out + buf;
    }
    // 0.001 is "1e-03": exponent -3 gives "0.", then two zeros, then "1".
    if (exponent < 0)
        return out + "0." + std::string(size_t(-exponent - 1), '0') + digits;
    // A whole number is padded and ends in ".0": 100 is "1e+02", with digits "1", giving "100.0",
    // and 0 gives "0.0". Otherwise 1.5 ("1.5e+00") splits after exponent + 1 digits into "1.5".
    if (digits.size() <= size_t(exponent) + 1)
        return out + digits + std::string(size_t(exponent) + 1 - digits.size(), '0') + ".0";
    return out + digits.substr(0, size_t(exponent) + 1) + "." + digits.substr(size_t(exponent) + 1);
}

// Reads the workbook stream of an OLE file on the application thread and fills result->output: a
// "#sheet" line for each loaded sheet, then one line per cell, then the "#tokens" lines. Each step
// runs only when the one before returned 0, and result->error keeps the first failing code.
void CellsDump_run(EngineInstance *instance, const std::string &url, CellsDumpResult *result)
{
    EngineContext *ctx = instance->context;
    // The file URL is made as the engine makes the one it opens: a "%" in
    // the file's name is part of the name, not an escape.
    Url *u = nullptr;
    int err = Url_newFromUserString(url.c_str(), &u, 1);
    OleHandle *ole = nullptr;
    if (err == 0)
        err = DocType_openOleUrl(ctx, u, &ole, Vfs_modeRead | Vfs_modeSeekable);
    Url_free(u);
    ExcelLoad load{};
    load.context = ctx;
    if (err == 0)
        err = Excel_readWorkbookStream(&load, ole);
    if (err == 0) {
        uint32_t index = 0;
        // Cell lines gather apart so that every "#sheet" line comes before the first cell line.
        std::string cells;
        for (ExcelSheetEntry *e = load.sheets; e; e = e->next) {
            // An entry without a loaded sheet takes no index, so the indices stay dense and agree
            // with those of the token pass below.
            if (!e->sheet)
                continue;
            char line[64];
            result->output += "#sheet\t" + std::to_string(index) + "\t" + escape(utf8(e->name)) +
                              "\t" + std::to_string(e->visibility) + "\n";
            const ExcelLoadSheet *s = e->sheet;
            for (uint32_t r = 0; r < s->rowCount; r++) {
                const ExcelRow *row = s->rows[r];
                for (uint32_t c = 0; c < row->slots; c++) {
                    const ExcelCellValue *v = &row->cells[c];
                    // Filler slots get no line; the column printed is the slot index c.
                    if (v->kind == Excel_valFiller)
                        continue;
                    char16_t *shown = nullptr;
                    // When this fails, the display field reads "?error N" with the code returned.
                    int rc =
                        Excel_cellDisplayText(&load, s, v, Excel_cellWidth(s, row->row, c), &shown);
                    std::string display =
                        rc == 0 ? escape(utf8(shown)) : "?error " + std::to_string(rc);
                    Mem_free(shown);
                    snprintf(line, sizeof line, "%u\t%u\t%u\t", index, uint32_t(row->row), c);
                    cells += line;
                    cells += std::string(v->formula ? "formula-" : "") + kindName(v->kind) + "\t" +
                             rawValue(v) + "\t" + std::to_string(v->xf) + "\t" + display + "\n";
                }
            }
            index++;
        }
        result->output += cells;
        // The token strings of shared-formula cells, re-based to each cell.
        index = 0;
        for (ExcelSheetEntry *e = load.sheets; e; e = e->next) {
            if (!e->sheet)
                continue;
            std::vector<const ExcelLoadFormula *> shared;
            for (const ExcelLoadFormula *f = e->sheet->formulas; f; f = f->next)
                if ((f->options & 0x0008) && f->tokens)
                    shared.push_back(f);
            // Ordering by row, then column, makes the token lines independent of the order in
            // which the loader listed the formulas.
            std::sort(shared.begin(), shared.end(),
                      [](const ExcelLoadFormula *a, const ExcelLoadFormula *b) {
                          return a->row != b->row ? a->row < b->row : a->column < b->column;
                      });
            for (const ExcelLoadFormula *f : shared) {
                std::string hex;
                char byte[3];
                for (uint32_t i = 0; i < f->length; i++) {
                    snprintf(byte, sizeof byte, "%02x", f->tokens[i]);
                    hex += byte;
                }
                result->output += "#tokens\t" + std::to_string(index) + "\t" +
                                  std::to_string(f->row) + "\t" + std::to_string(f->column) + "\t" +
                                  hex + "\n";
            }
            index++;
        }
    }
    // Both releases run on every path, including when the open or the read failed.
    Excel_loadFree(&load);
    Ole_close(&ole);
    // done is set last: the caller waits on it and then reads output and error, so both must be
    // complete before it.
    result->error = err;
    result->done = 1;
}
