// Formulas rendered as text: a BIFF8 token string back into the infix text
// that the formula parser reads.
//
// The tokens are walked in order with a stack of text fragments: operands
// push their text, operators and functions combine their operands into one
// fragment (the longest, which takes in the others' text). Space attributes leave blanks pending
// for the next piece of text (or for the "(" and ")" of the next parenthesis or call). Numbers are
// written with the fewest digits that read back to the same double, so that a formula opened for
// editing and stored again keeps its constants.
#include "spreadsheet/formula/formulatext.h"

#include <cmath>
#include <cstring>

#include "core/context/context.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "core/text/charset.h"
#include "core/text/fmt.h"
#include "core/stream/bytestream.h"
#include "spreadsheet/errortext.h"
#include "spreadsheet/formula/funcnames.h"
#include "spreadsheet/formula/ptg.h"

// One text fragment: its characters at buf + start, NUL-terminated, with
// room kept before and after them, so that the text put around a fragment
// (a sign, parentheses, an operator and the shorter operand, a function's
// name and its other arguments) costs in proportion to what is added, not
// to the fragment's length.
struct Excel_FormulaTextFragment {
    char *buf; // owned; null for the entry that ends the stack
    size_t start;
    size_t length;
    size_t capacity;
};

// The renderer's state: the token stream and the stack of text fragments.
struct Excel_FormulaTextState {
    const uint8_t *t;
    size_t length;
    size_t pos;
    Excel_FormulaTextFragment *fragments; // the stack, always ending with an empty entry
    size_t count;
    size_t capacity;
    // Blanks pending before the next text, the next "(" and the next ")",
    // each with its length and room, so that a run of space attributes
    // costs in proportion to the blanks it adds.
    struct Blanks {
        char *text;
        size_t length;
        size_t capacity;
    } before, open, close;
    const char *const *names;
};

namespace {

constexpr int syntax = Res_formulaSyntax;

using Fragment = Excel_FormulaTextFragment;

size_t textLength(const char *s)
{
    return s ? strlen(s) : 0;
}

const char *fragmentText(const Fragment &f)
{
    return f.buf + f.start;
}

// Makes room for front characters before the fragment's text and back
// characters after it. A side that has to grow gets its need plus the
// text's length again, so that a fragment wrapped over and over is copied
// a number of times logarithmic in its final length.
int reserve(Fragment &f, size_t front, size_t back)
{
    const size_t backRoom = f.capacity - f.start - f.length - 1;
    if (f.start >= front && backRoom >= back)
        return Res_ok;
    const size_t newFront = f.start >= front ? f.start : front + f.length + 8;
    const size_t newBack = backRoom >= back ? backRoom : back + f.length + 8;
    const size_t capacity = newFront + f.length + 1 + newBack;
    char *buf = static_cast<char *>(Mem_malloc(capacity));
    if (!buf)
        return Res_noMemory;
    memcpy(buf + newFront, f.buf + f.start, f.length + 1);
    Mem_free(f.buf);
    f.buf = buf;
    f.start = newFront;
    f.capacity = capacity;
    return Res_ok;
}

int prependText(Fragment &f, const char *text, size_t k)
{
    if (!k)
        return Res_ok;
    if (int rc = reserve(f, k, 0))
        return rc;
    f.start -= k;
    f.length += k;
    memcpy(f.buf + f.start, text, k);
    return Res_ok;
}

int prependText(Fragment &f, const char *text)
{
    return prependText(f, text, textLength(text));
}

int appendText(Fragment &f, const char *text, size_t k)
{
    if (!k)
        return Res_ok;
    if (int rc = reserve(f, 0, k))
        return rc;
    memcpy(f.buf + f.start + f.length, text, k);
    f.length += k;
    f.buf[f.start + f.length] = 0;
    return Res_ok;
}

int appendText(Fragment &f, const char *text)
{
    return appendText(f, text, textLength(text));
}

// Pushes a new fragment of the parts joined.
int pushParts(Excel_FormulaTextState &st, const char *const *parts, size_t n)
{
    if (st.count + 1 >= st.capacity) {
        // The stack grows by half its size (at least 10 entries), so that a
        // formula of many operands waiting for one call moves its entries a
        // number of times logarithmic in their count.
        size_t cap = st.capacity + (st.capacity / 2 > 10 ? st.capacity / 2 : 10);
        Fragment *grown =
            static_cast<Fragment *>(Mem_realloc(st.fragments, cap * sizeof(Fragment)));
        if (!grown)
            return Res_noMemory;
        st.fragments = grown;
        st.capacity = cap;
    }
    size_t total = 1;
    for (size_t i = 0; i < n; i++)
        total += textLength(parts[i]);
    char *s = static_cast<char *>(Mem_malloc(total));
    if (!s)
        return Res_noMemory;
    size_t at = 0;
    for (size_t i = 0; i < n; i++) {
        size_t k = textLength(parts[i]);
        memcpy(s + at, parts[i] ? parts[i] : "", k);
        at += k;
    }
    s[at] = 0;
    st.fragments[st.count++] = Fragment{s, 0, at, total};
    st.fragments[st.count] = Fragment{};
    return Res_ok;
}

void clearPending(Excel_FormulaTextState::Blanks *pending)
{
    Mem_free(pending->text);
    *pending = Excel_FormulaTextState::Blanks{};
}

// Pushes the pending blanks followed by the text.
int pushText(Excel_FormulaTextState &st, const char *text)
{
    const char *parts[2] = {st.before.text, text};
    int rc = pushParts(st, parts, 2);
    clearPending(&st.before);
    return rc;
}

} // namespace

int Excel_Formula_textPop(Excel_FormulaTextState *st, size_t n)
{
    if (!st || st->count < n)
        return syntax;
    while (n--) {
        Mem_free(st->fragments[--st->count].buf);
        st->fragments[st->count] = Fragment{};
    }
    return Res_ok;
}

namespace {

Fragment &top(Excel_FormulaTextState &st, size_t fromTop)
{
    return st.fragments[st.count - 1 - fromTop];
}

// Keeps the fragment at index keep (which has taken in the text of the
// others) as the only one of the top n.
void collapse(Excel_FormulaTextState &st, size_t n, size_t keep)
{
    const size_t base = st.count - n;
    Fragment kept = st.fragments[keep];
    st.fragments[keep] = Fragment{};
    for (size_t i = base; i < st.count; i++) {
        Mem_free(st.fragments[i].buf);
        st.fragments[i] = Fragment{};
    }
    st.fragments[base] = kept;
    st.count = base + 1;
}

// Adds count copies of c to a pending blank string.
int addBlanks(Excel_FormulaTextState::Blanks *pending, char c, uint32_t count)
{
    const size_t need = pending->length + count + 1;
    if (need > pending->capacity) {
        const size_t room = need > 2 * pending->capacity ? need : 2 * pending->capacity;
        char *s = static_cast<char *>(Mem_realloc(pending->text, room));
        if (!s)
            return Res_noMemory;
        pending->text = s;
        pending->capacity = room;
    }
    memset(pending->text + pending->length, c, count);
    pending->length += count;
    pending->text[pending->length] = 0;
    return Res_ok;
}

// Seventeen significant digits of value as "d.dddddddddddddddE[-]x",
// the digits of m (which holds 17) moved by delta.
void digitsText(bool negative, uint64_t m, int32_t exponent, char *buf)
{
    char digits[17];
    for (int i = 16; i >= 0; i--) {
        digits[i] = char('0' + m % 10);
        m /= 10;
    }
    size_t at = 0;
    if (negative)
        buf[at++] = '-';
    buf[at++] = digits[0];
    buf[at++] = '.';
    for (int i = 1; i < 17; i++)
        buf[at++] = digits[i];
    Fmt_snprintf(buf + at, 16, "E%d", int(exponent));
}

// The fewest significant digits that read back to the same value. The
// formatter's last digits can be off by one for some values; seventeen
// digits of the value's own decimal expansion, with the last digit tried
// one to three steps either way, cover those.
void numberText(double value, char *buf, size_t size)
{
    for (int precision = 1; precision <= 17; precision++) {
        Fmt_snprintf(buf, size, "%.*g", precision, value);
        if (Excel_Formula_readNumber(buf) == value)
            return;
    }
    long double a = fabsl(static_cast<long double>(value));
    if (a == 0)
        return;
    int32_t exponent = int32_t(floorl(log10l(a)));
    long double scaled = a / powl(10.0L, exponent - 16);
    uint64_t m = uint64_t(llroundl(scaled));
    if (m >= 100000000000000000ull) {
        m = (m + 5) / 10;
        exponent++;
    } else if (m < 10000000000000000ull) {
        m *= 10;
        exponent--;
    }
    const int64_t steps[] = {0, -1, 1, -2, 2, -3, 3};
    for (int64_t d : steps) {
        digitsText(value < 0, uint64_t(int64_t(m) + d), exponent, buf);
        if (Excel_Formula_readNumber(buf) == value)
            return;
    }
    digitsText(value < 0, m, exponent, buf);
}

// "$" before the column unless it is relative, the letters, "$" before
// the row unless it is relative, the row + 1.
void cellText(uint32_t row, uint32_t word, char *buf, size_t size)
{
    char letters[3];
    Excel_Formula_colText(word & 0xFF, letters);
    Fmt_snprintf(buf, size, "%s%s%s%u", word & 0x4000 ? "" : "$", letters, word & 0x8000 ? "" : "$",
                 row + 1);
}

int areaText(Excel_FormulaTextState &st, const uint8_t *op)
{
    uint32_t firstRow = Bytes_peekU16Le(op), lastRow = Bytes_peekU16Le(op + 2),
             firstColumnWord = Bytes_peekU16Le(op + 4), lastColumnWord = Bytes_peekU16Le(op + 6);
    char buf[40];
    char a[3], b[3];
    if (firstRow == 0 && lastRow == 65535) {
        Excel_Formula_colText(firstColumnWord & 0xFF, a);
        Excel_Formula_colText(lastColumnWord & 0xFF, b);
        Fmt_snprintf(buf, sizeof buf, "%s%s:%s%s", firstColumnWord & 0x4000 ? "" : "$", a,
                     lastColumnWord & 0x4000 ? "" : "$", b);
    } else if ((firstColumnWord & 0xFF) == 0 && (lastColumnWord & 0xFF) == 255) {
        Fmt_snprintf(buf, sizeof buf, "%s%u:%s%u", firstColumnWord & 0x8000 ? "" : "$",
                     firstRow + 1, lastColumnWord & 0x8000 ? "" : "$", lastRow + 1);
    } else {
        char firstCell[20], lastCell[20];
        cellText(firstRow, firstColumnWord, firstCell, sizeof firstCell);
        cellText(lastRow, lastColumnWord, lastCell, sizeof lastCell);
        Fmt_snprintf(buf, sizeof buf, "%s:%s", firstCell, lastCell);
    }
    return pushText(st, buf);
}

int stringText(Excel_FormulaTextState &st, const uint8_t *tok)
{
    size_t n = tok[1];
    bool wide = tok[2] & 1;
    char16_t wideText[256];
    for (size_t i = 0; i < n; i++)
        wideText[i] = wide ? char16_t(Bytes_peekU16Le(tok + 3 + 2 * i)) : char16_t(tok[3 + i]);
    wideText[n] = 0;
    size_t bytes = 0;
    Ustr_utf8Len(wideText, &bytes, nullptr);
    char *s = static_cast<char *>(Mem_malloc(bytes + 2));
    if (!s)
        return Res_noMemory;
    s[0] = '"';
    Ustr_toUtf8(s + 1, wideText);
    s[bytes] = '"';
    s[bytes + 1] = 0;
    int rc = pushText(st, s);
    Mem_free(s);
    return rc;
}

const char *binaryText(uint8_t id)
{
    static constexpr const char *texts[] = {"+", "-",  "*", "/",  "^", nullptr,
                                            "<", "<=", "=", ">=", ">", "<>"};
    return id >= 0x03 && id <= 0x0E ? texts[id - 0x03] : nullptr;
}

// The fixed argument count of a ptgFunc id; -1 when it has none.
int32_t fixedCount(uint32_t id)
{
    switch (id) {
    case 34:
    case 35:
    case 74: return 0;
    case 20:
    case 22:
    case 23:
    case 24:
    case 25:
    case 38:
    case 197: return 1;
    case 27:
    case 39:
    case 337:
    case 346: return 2;
    default: return -1;
    }
}

// name(args...) over the top count fragments, with the pending blanks. The
// longest argument takes in the others, so each character is copied only
// when its fragment joins one at least as long.
int callText(Excel_FormulaTextState &st, const char *name, size_t count)
{
    if (st.count < count)
        return syntax;
    if (count == 0) {
        const char *parts[5] = {st.before.text, name, "(", st.close.text, ")"};
        int rc = pushParts(st, parts, 5);
        clearPending(&st.before);
        clearPending(&st.open);
        clearPending(&st.close);
        return rc;
    }
    const size_t base = st.count - count;
    size_t longest = base;
    for (size_t i = base + 1; i < st.count; i++)
        if (st.fragments[i].length > st.fragments[longest].length)
            longest = i;
    Fragment &f = st.fragments[longest];
    int rc = Res_ok;
    for (size_t i = longest; rc == Res_ok && i-- > base;) {
        rc = prependText(f, ",", 1);
        if (rc == Res_ok)
            rc = prependText(f, fragmentText(st.fragments[i]), st.fragments[i].length);
    }
    if (rc == Res_ok)
        rc = prependText(f, "(", 1);
    if (rc == Res_ok)
        rc = prependText(f, name);
    if (rc == Res_ok)
        rc = prependText(f, st.before.text, st.before.length);
    for (size_t i = longest + 1; rc == Res_ok && i < st.count; i++) {
        rc = appendText(f, ",", 1);
        if (rc == Res_ok)
            rc = appendText(f, fragmentText(st.fragments[i]), st.fragments[i].length);
    }
    if (rc == Res_ok)
        rc = appendText(f, st.close.text, st.close.length);
    if (rc == Res_ok)
        rc = appendText(f, ")", 1);
    clearPending(&st.before);
    clearPending(&st.open);
    clearPending(&st.close);
    if (rc == Res_ok)
        collapse(st, count, longest);
    return rc;
}

int function(Excel_FormulaTextState &st, uint32_t id, size_t count)
{
    if (id & 0x8000)
        return syntax;
    int32_t index = Excel_Func_nameIndex(int32_t(id));
    if (index < 0)
        return Res_formulaUnknownFunction;
    return callText(st, st.names[index], count);
}

int attribute(Excel_FormulaTextState &st, const uint8_t *tok)
{
    switch (tok[1]) {
    case Excel_attrSum:
        return st.count < 1 ? syntax : callText(st, st.names[Excel_Func_nameIndex(4)], 1);
    case Excel_attrSpace: {
        uint8_t type = tok[2], count = tok[3];
        char c = type & 1 ? '\n' : ' ';
        Excel_FormulaTextState::Blanks *pending = type <= 1   ? &st.before
                                                  : type <= 3 ? &st.open
                                                  : type <= 5 ? &st.close
                                                              : nullptr;
        return pending ? addBlanks(pending, c, count) : Res_ok;
    }
    case Excel_attrIf:
    case Excel_attrGoto:
    case Excel_attrVolatile:
    case Excel_attrChoose: return Res_ok;
    default: return syntax;
    }
}

int token(Excel_FormulaTextState &st, uint8_t id, const uint8_t *tok)
{
    char buf[64];
    if (const char *op = binaryText(id)) {
        if (st.count < 2)
            return syntax;
        // a op b: the longer operand takes in the shorter one.
        Fragment &a = top(st, 1), &b = top(st, 0);
        const bool intoA = a.length >= b.length;
        int rc;
        if (intoA) {
            rc = appendText(a, st.before.text, st.before.length);
            if (rc == Res_ok)
                rc = appendText(a, op);
            if (rc == Res_ok)
                rc = appendText(a, fragmentText(b), b.length);
        } else {
            rc = prependText(b, op);
            if (rc == Res_ok)
                rc = prependText(b, st.before.text, st.before.length);
            if (rc == Res_ok)
                rc = prependText(b, fragmentText(a), a.length);
        }
        clearPending(&st.before);
        if (rc == Res_ok)
            collapse(st, 2, intoA ? st.count - 2 : st.count - 1);
        return rc;
    }
    switch (id) {
    case 0x12:
    case 0x13:
    case 0x14: {
        if (st.count < 1)
            return syntax;
        Fragment &f = top(st, 0);
        int rc;
        if (id == 0x14) {
            rc = appendText(f, st.before.text, st.before.length);
            if (rc == Res_ok)
                rc = appendText(f, "%", 1);
        } else {
            rc = prependText(f, id == 0x12 ? "+" : "-", 1);
            if (rc == Res_ok)
                rc = prependText(f, st.before.text, st.before.length);
        }
        clearPending(&st.before);
        return rc;
    }
    case 0x15: {
        if (st.count < 1)
            return syntax;
        Fragment &f = top(st, 0);
        int rc = prependText(f, "(", 1);
        if (rc == Res_ok)
            rc = prependText(f, st.open.text, st.open.length);
        if (rc == Res_ok)
            rc = prependText(f, st.before.text, st.before.length);
        if (rc == Res_ok)
            rc = appendText(f, st.close.text, st.close.length);
        if (rc == Res_ok)
            rc = appendText(f, ")", 1);
        clearPending(&st.before);
        clearPending(&st.open);
        clearPending(&st.close);
        return rc;
    }
    case 0x16: return pushText(st, "");
    case Excel_ptgStr: return stringText(st, tok);
    case Excel_ptgAttr: return attribute(st, tok);
    case Excel_ptgBool:
        return pushText(st, st.names[tok[1] ? FuncNames_trueIndex : FuncNames_falseIndex]);
    case Excel_ptgInt:
        Fmt_snprintf(buf, sizeof buf, "%u", uint32_t(Bytes_peekU16Le(tok + 1)));
        return pushText(st, buf);
    case Excel_ptgNum: {
        uint64_t bits = 0;
        for (int i = 0; i < 8; i++)
            bits |= uint64_t(tok[1 + i]) << (8 * i);
        double value;
        memcpy(&value, &bits, sizeof value);
        if (!std::isfinite(value))
            return syntax;
        numberText(value, buf, sizeof buf);
        return pushText(st, buf);
    }
    case Excel_ptgFunc: {
        uint32_t fid = Bytes_peekU16Le(tok + 1);
        if (fid & 0x8000)
            return syntax;
        if (Excel_Func_nameIndex(int32_t(fid)) < 0)
            return Res_formulaUnknownFunction;
        int32_t count = fixedCount(fid);
        return count < 0 ? syntax : function(st, fid, size_t(count));
    }
    case Excel_ptgFuncVar: return function(st, Bytes_peekU16Le(tok + 2), tok[1] & 0x7F);
    case Excel_ptgRef:
        cellText(Bytes_peekU16Le(tok + 1), Bytes_peekU16Le(tok + 3), buf, sizeof buf);
        return pushText(st, buf);
    case Excel_ptgArea: return areaText(st, tok + 1);
    case Excel_ptgRefErr:
    case Excel_ptgAreaErr: return pushText(st, Excel_errorText(23));
    default: return syntax;
    }
}

} // namespace

size_t Excel_Formula_colText(uint32_t column, char *out)
{
    column &= 0xFF;
    size_t n = 0;
    if (column >= 26)
        out[n++] = char('A' + column / 26 - 1);
    out[n++] = char('A' + column % 26);
    out[n] = 0;
    return n;
}

int Excel_Formula_toText(EngineContext *context, const uint8_t *tokens, size_t length, char **text)
{
    if (!text)
        return Res_missingArgument;
    *text = nullptr;
    if (!tokens && length)
        return Res_missingArgument;
    const FuncNames *table = Sheet_state(context) ? Sheet_state(context)->functionNames : nullptr;
    Excel_FormulaTextState st{};
    st.t = tokens;
    st.length = length;
    st.names = table ? table->names : FuncNames_defaults;
    int rc = Res_ok;
    while (rc == Res_ok && st.pos < length) {
        size_t size = 0;
        int32_t id = Excel_Ptg_fold(tokens[st.pos]);
        if (id < 0 || Excel_Ptg_tokenSize(tokens, length, st.pos, &size) != Res_ok) {
            rc = syntax;
            break;
        }
        rc = token(st, uint8_t(id), tokens + st.pos);
        st.pos += size;
    }
    if (rc == Res_ok && st.count != 1)
        rc = syntax;
    if (rc == Res_ok) {
        Fragment &f = st.fragments[0];
        memmove(f.buf, f.buf + f.start, f.length + 1);
        *text = f.buf;
        f = Fragment{};
        st.count = 0;
    }
    // Popping exactly the fragments held cannot fail.
    (void)Excel_Formula_textPop(&st, st.count);
    Mem_free(st.fragments);
    clearPending(&st.before);
    clearPending(&st.open);
    clearPending(&st.close);
    return rc;
}
