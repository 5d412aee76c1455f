// The formula text parser: typed formula text into a BIFF8 token string.
//
// The text is validated as UTF-8, upper-cased outside double quotes and
// scanned as 16-bit text with an operator stack (shunting-yard). Operands
// are written at once; binary operators wait on the stack for operators of
// lower precedence; unary plus and minus are written as soon as their
// operand is complete, so they bind tighter than "^". Functions write the
// tokens a BIFF8 file holds for them: the if and goto attributes of IF, the
// sum attribute of a one-argument SUM, the volatile attribute of NOW, and
// token classes by the argument a token stands in. Spaces and line breaks
// are kept as space attributes in front of the token they precede.
#include "spreadsheet/formula/formulatext.h"

#include <cmath>
#include <cstring>

#include "core/context/context.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "core/text/charset.h"
#include "core/text/ustr.h"
#include "spreadsheet/errortext.h"
#include "spreadsheet/formula/funcnames.h"
#include "spreadsheet/formula/eval.h"
#include "spreadsheet/formula/ptg.h"

// The function id of each name-table index, in the order of FuncNames_defaults: index 0, "NOW", is
// id 74, and index 24, "SUM", is id 4. The 32nd entry is the terminator that Excel_Func_nameIndex
// stops at.
const int32_t Excel_Func_parserIds[32] = {
    74, 57,  62,  58, 11,  59,  56, 60,
    36, 35,  1,   38, 37,  34,  24, 25,
    22, 109, 23,  39, 337, 183, 27, 20,
    4,  345, 197, 5,  346, 7,   6,  static_cast<int32_t>(0x80000000u),
};

namespace {

// The signature classes, and which class each function id has.
constexpr Excel_FuncSignature signatures[13] = {
    {2, 3, 0x65},  // 0 IF
    {1, 30, 0x95}, // 1 SUM AVERAGE MIN MAX AND OR PRODUCT
    {2, 30, 0xA5}, // 2 NPV
    {1, 1, 0xA0},  // 3 SQRT LN LOG10 ABS INT NOT
    {2, 2, 0xA8},  // 4 ROUND POWER
    {0, 0, 0x80},  // 5 TRUE FALSE NOW
    {2, 2, 0xA8},  // 6 MOD
    {3, 5, 0xAA},  // 7 PV FV NPER PMT
    {3, 6, 0xAA},  // 8 RATE
    {1, 2, 0x98},  // 9 IRR
    {1, 2, 0xA8},  // 10 LOG TRUNC
    {2, 3, 0x99},  // 11 SUMIF
    {2, 2, 0x98},  // 12 COUNTIF
};

// Links a function id to its row of signatures; Excel_Func_signature searches the list in order.
struct SignatureOf {
    int32_t id;
    uint8_t signature;
};

// Covers the same 31 ids as Excel_Func_parserIds, so every name the parser matches has a
// signature.
constexpr SignatureOf signatureOf[31] = {
    {1, 0},  {4, 1},    {5, 1},   {6, 1},    {7, 1},   {11, 2},   {20, 3},   {22, 3},
    {23, 3}, {24, 3},   {25, 3},  {27, 4},   {34, 5},  {35, 5},   {36, 1},   {37, 1},
    {38, 3}, {39, 6},   {56, 7},  {57, 7},   {58, 7},  {59, 7},   {60, 8},   {62, 9},
    {74, 5}, {109, 10}, {183, 1}, {197, 10}, {337, 4}, {345, 11}, {346, 12},
};

constexpr int32_t idIf = 1, idSum = 4, idNow = 74;

// Operator entries wait on the stack to be written; function, parenthesis and IF entries are
// markers that operator popping stops at.
enum : uint8_t {
    kindOperator = 0,
    kindFunction = 1,
    kindParen = 2,
    kindIf = 3,
};

// Both lie below every binary precedence (5 to 9), so a binary operator never pops a unary
// operator or a marker.
enum : int32_t {
    precUnary = -2,
    precMarker = -1,
};

// Spaces and line breaks counted before a token.
struct Blanks {
    uint32_t spaces;
    uint32_t breaks;
};

// One stack entry; commas and the pending attribute matter for function and IF entries, and token
// matters for operators.
struct Entry {
    uint8_t kind;
    uint8_t token; // operator token id
    int32_t functionId;
    uint32_t commas; // arguments so far minus one
    int32_t precedence;
    Blanks before;    // before the operator, the function name or "("
    size_t pendingAt; // the if or goto attribute whose offset is open
    uint8_t pending;  // 0 none, 1 if attribute, 2 goto attribute
    uint8_t ownClass; // IF: the class of its own token
};

// The state of one parse: names point into the block that loadNames allocates, and out is the
// caller's token buffer.
struct Parser {
    const char16_t *s = nullptr;
    size_t pos = 0;
    const char16_t *names[FuncNames_count] = {};
    // The character count of each name without its terminator; 0 for a missing name, which
    // matchName never matches.
    size_t nameLength[FuncNames_count] = {};
    Entry *stack = nullptr;
    size_t depth = 0;
    size_t capacity = 0;
    Excel_FormulaTokens *out = nullptr;
    // Decides what a character means: after an operand "+" is binary and "%" a postfix; before
    // one, "+" and "-" are unary.
    bool afterOperand = false; // an operand is complete
    // Lets "," and ")" accept an empty argument, as in "IF(A1,,2)"; only a function start or a
    // comma sets it.
    bool argEmpty = false;     // nothing yet in the current function argument
    // Set only by the step that pushed a unary minus and cleared by every other step, so only a
    // number directly after the "-" can absorb it.
    bool minusJustPushed = false;
};

constexpr int syntax = Res_formulaSyntax;

bool isDigit(char16_t c)
{
    return c >= '0' && c <= '9';
}

bool isLetter(char16_t c)
{
    return c >= 'A' && c <= 'Z';
}

// -------------------------------------------------------------- output

int put(Parser &p, const uint8_t *bytes, size_t n)
{
    // Grows the buffer to the needed length plus 20 bytes of slack; on failure the buffer and
    // length stay unchanged.
    Excel_FormulaTokens *o = p.out;
    if (o->length + n > o->capacity) {
        size_t cap = o->length + n + 20;
        uint8_t *grown = static_cast<uint8_t *>(Mem_realloc(o->tokens, cap));
        if (!grown)
            return Res_noMemory;
        o->tokens = grown;
        o->capacity = cap;
    }
    // The offset of the last write's first byte, which binary reads to retype a reference that was
    // just written.
    o->lastToken = o->length;
    memcpy(o->tokens + o->length, bytes, n);
    o->length += n;
    return Res_ok;
}

int putByte(Parser &p, uint8_t id)
{
    return put(p, &id, 1);
}

int putAttr(Parser &p, uint8_t attr, uint8_t low, uint8_t high)
{
    // The attribute token is its id, the attribute kind, then a two-byte little-endian value.
    const uint8_t t[4] = {Excel_ptgAttr, attr, low, high};
    return put(p, t, 4);
}

// Space attributes for blanks before a token: type base (0 an operand or
// operator, 2 "(", 4 ")") for spaces, base + 1 for line breaks.
int putBlanks(Parser &p, const Blanks &b, uint8_t base)
{
    // Line breaks are written first, then spaces; each count fits one byte because scanBlanks caps
    // it at 255.
    int rc = Res_ok;
    if (b.breaks)
        rc = putAttr(p, Excel_attrSpace, uint8_t(base + 1), uint8_t(b.breaks));
    if (rc == Res_ok && b.spaces)
        rc = putAttr(p, Excel_attrSpace, base, uint8_t(b.spaces));
    return rc;
}

// Patches a little-endian 16-bit word in tokens already written; used to fill in IF's jump
// offsets.
void setU16(Parser &p, size_t at, uint32_t value)
{
    p.out->tokens[at] = uint8_t(value & 0xFF);
    p.out->tokens[at + 1] = uint8_t((value >> 8) & 0xFF);
}

// -------------------------------------------------------------- the stack

int push(Parser &p, const Entry &e)
{
    // The stack grows by 20 entries at a time; a failed grow keeps the old stack, which parseText
    // still frees.
    if (p.depth == p.capacity) {
        size_t cap = p.capacity + 20;
        Entry *grown = static_cast<Entry *>(Mem_realloc(p.stack, cap * sizeof(Entry)));
        if (!grown)
            return Res_noMemory;
        p.stack = grown;
        p.capacity = cap;
    }
    p.stack[p.depth++] = e;
    return Res_ok;
}

Entry *top(Parser &p)
{
    return p.depth ? &p.stack[p.depth - 1] : nullptr;
}

// The innermost function entry, or null at the top level.
const Entry *enclosingFunction(const Parser &p)
{
    // Walks from the top down, past operators and parentheses, so in "SUM((A1))" SUM is still
    // found.
    for (size_t i = p.depth; i-- > 0;)
        if (p.stack[i].kind == kindFunction || p.stack[i].kind == kindIf)
            return &p.stack[i];
    return nullptr;
}

// The class offset for a reference in the current argument.
uint8_t currentClass(const Parser &p)
{
    const Entry *f = enclosingFunction(p);
    // Zero at the top level; inside a function, the class of the argument numbered by its comma
    // count.
    return f ? uint8_t(Excel_Formula_argClass(f->functionId, f->commas)) : 0;
}

int writeOperator(Parser &p, const Entry &e)
{
    int rc = putBlanks(p, e.before, 0);
    return rc ? rc : putByte(p, e.token);
}

// Writes stacked operators down to the nearest marker (or every one).
int popOperators(Parser &p, int32_t atLeast)
{
    // Pops while the top is an operator of precedence at least atLeast. A binary operator passes
    // its own precedence, so equal ones are written first and "2-3-4" and "2^3^2" group from the
    // left.
    for (Entry *t = top(p); t && t->kind == kindOperator && t->precedence >= atLeast; t = top(p)) {
        Entry e = *t;
        p.depth--;
        int rc = writeOperator(p, e);
        if (rc)
            return rc;
    }
    return Res_ok;
}

// An operand is complete: the unary operators waiting for it are written.
int operandDone(Parser &p)
{
    // Only unary operators directly on top are written, so in "-A1^2" the minus is written after
    // A1 and before "^" is pushed, giving (-A1)^2.
    for (Entry *t = top(p); t && t->kind == kindOperator && t->precedence == precUnary;
         t = top(p)) {
        Entry e = *t;
        p.depth--;
        int rc = writeOperator(p, e);
        if (rc)
            return rc;
    }
    p.afterOperand = true;
    p.argEmpty = false;
    return Res_ok;
}

// ------------------------------------------------------------ scanning

Blanks scanBlanks(Parser &p)
{
    // Stops at the first character that is neither a space nor a line break, leaving pos on it;
    // the terminator also stops it.
    Blanks b{};
    for (;;) {
        char16_t c = p.s[p.pos];
        if (c == ' ') {
            if (b.spaces < 255)
                b.spaces++;
        } else if (c == '\r' || c == '\n') {
            // "\r\n" counts as one line break; a lone "\r" or "\n" counts as one each.
            if (c == '\r' && p.s[p.pos + 1] == '\n')
                p.pos++;
            if (b.breaks < 255)
                b.breaks++;
        } else {
            return b;
        }
        p.pos++;
    }
}

bool startsWith(const char16_t *s, const char *ascii)
{
    for (; *ascii; ascii++, s++)
        if (*s != char16_t(static_cast<unsigned char>(*ascii)))
            return false;
    return true;
}

// The name-table index of a name at pos followed by "(" (a function), or
// not followed by it (a truth word); -1 when none matches.
int32_t matchName(const Parser &p, bool function)
{
    // Tries names in table order and takes the first whose full text matches and whose next
    // character agrees with function. For "LOG10(", index 17, "LOG", matches three characters but
    // is followed by "1", so index 18 is taken.
    for (int32_t i = 0; i < FuncNames_count; i++) {
        size_t n = p.nameLength[i];
        size_t k = 0;
        while (k < n && p.s[p.pos + k] == p.names[i][k])
            k++;
        if (!n || k < n)
            continue;
        // The "(" must follow at once, so "SUM (1)" is not a call; it falls through to the
        // reference reader and fails on three letters.
        if ((p.s[p.pos + n] == '(') == function)
            return i;
    }
    return -1;
}

int number(Parser &p, const Blanks &blanks)
{
    // Digits with at most one ".", then an optional "E" exponent; a second "." ends the number and
    // the next step fails on it.
    size_t start = p.pos;
    uint32_t digits = 0;
    bool dot = false;
    for (;; p.pos++) {
        char16_t c = p.s[p.pos];
        if (isDigit(c))
            digits++;
        else if (c == '.' && !dot)
            dot = true;
        else
            break;
    }
    // "." alone has no digits and is a syntax error; ".5" and "5." are accepted.
    if (!digits)
        return syntax;
    if (p.s[p.pos] == 'E') {
        p.pos++;
        if (p.s[p.pos] == '+' || p.s[p.pos] == '-')
            p.pos++;
        if (!isDigit(p.s[p.pos]))
            return syntax;
        while (isDigit(p.s[p.pos]))
            p.pos++;
    }
    char text[Excel_formulaMaxText + 1];
    size_t n = p.pos - start;
    // Excel_formulaMaxText bounds the local buffer; parseText limits the whole text to the same
    // length.
    if (n > Excel_formulaMaxText)
        return syntax;
    for (size_t i = 0; i < n; i++)
        text[i] = char(p.s[start + i]);
    text[n] = 0;
    double value = Excel_Formula_readNumber(text);
    int rc = Res_ok;
    // A minus sign right in front of the number becomes part of its value;
    // not in front of zero, whose stored form has no sign (the minus would
    // vanish from the formula's text at its next edit).
    Entry *t = top(p);
    // Only the unary minus (0x13, pushed by the previous step) with no blanks before the digits is
    // merged, its own blanks written in its place: "-5" becomes one number token of -5, while "-
    // 5" stays 5 followed by a minus token.
    if (p.minusJustPushed && !blanks.spaces && !blanks.breaks && t && t->kind == kindOperator &&
        t->token == 0x13 && value != 0.0) {
        Blanks before = t->before;
        p.depth--;
        value = -value;
        rc = putBlanks(p, before, 0);
    }
    if (rc == Res_ok)
        rc = putBlanks(p, blanks, 0);
    if (rc)
        return rc;
    if (!std::isfinite(value))
        return syntax;
    // Checked before the conversion: out of range it would be undefined.
    if (value >= 0.0 && value <= 65535.0 && value == std::floor(value)) {
        uint32_t v = static_cast<uint32_t>(value);
        const uint8_t intToken[3] = {Excel_ptgInt, uint8_t(v & 0xFF), uint8_t(v >> 8)};
        rc = put(p, intToken, 3);
    } else {
        uint64_t bits;
        memcpy(&bits, &value, sizeof bits);
        uint8_t numberToken[9] = {Excel_ptgNum};
        for (int i = 0; i < 8; i++)
            numberToken[1 + i] = uint8_t(bits >> (8 * i));
        rc = put(p, numberToken, 9);
    }
    return rc ? rc : operandDone(p);
}

int string(Parser &p, const Blanks &blanks)
{
    // pos moves past the opening quote, and the body runs to the next quote.
    size_t start = ++p.pos;
    while (p.s[p.pos] && p.s[p.pos] != '"')
        p.pos++;
    // Text that ends before a closing quote is a syntax error.
    if (p.s[p.pos] != '"')
        return syntax;
    size_t n = p.pos - start;
    p.pos++;
    // The count byte holds at most 255 characters.
    if (n > Excel_formulaMaxString)
        return syntax;
    // One character above 0xFF stores every character in two bytes; otherwise each takes one, so
    // "AB" becomes {Excel_ptgStr, 2, 0, 'A', 'B'}.
    bool wide = false;
    for (size_t i = 0; i < n; i++)
        if (p.s[start + i] > 0xFF)
            wide = true;
    uint8_t body[3 + 2 * Excel_formulaMaxString];
    body[0] = Excel_ptgStr;
    body[1] = uint8_t(n);
    body[2] = wide ? 1 : 0;
    size_t k = 3;
    for (size_t i = 0; i < n; i++) {
        char16_t c = p.s[start + i];
        body[k++] = uint8_t(c & 0xFF);
        if (wide)
            body[k++] = uint8_t(c >> 8);
    }
    int rc = putBlanks(p, blanks, 0);
    if (rc == Res_ok)
        rc = put(p, body, k);
    return rc ? rc : operandDone(p);
}

// One end of a reference: "$"? letters{0,2} "$"? digits*.
struct RefEnd {
    bool hasColumn, hasRow;
    bool columnAbsolute, rowAbsolute;
    uint32_t column, row; // row 0-based
};

// A "$" before the letters marks the column absolute and one after them the row; with no letters a
// leading "$" marks the row.
int refEnd(Parser &p, RefEnd *e)
{
    *e = RefEnd{};
    bool dollar = false;
    if (p.s[p.pos] == '$') {
        dollar = true;
        p.pos++;
    }
    uint32_t letters = 0;
    char16_t first = 0, second = 0;
    // A third letter fails, so a word such as "SUM" not followed by "(" is refused here.
    while (isLetter(p.s[p.pos])) {
        if (++letters > 2)
            return syntax;
        (letters == 1 ? first : second) = p.s[p.pos++];
    }
    if (letters) {
        e->hasColumn = true;
        e->columnAbsolute = dollar;
        if (letters == 1) {
            // With one letter, "A" is column 0 and "Z" column 25.
            e->column = uint32_t(first - 'A');
        } else {
            // Two letters stop at "IV": "IV" gives 9*26 + 21 = 255, while "IW" or "JA" fails.
            if (first > 'I' || (first == 'I' && second > 'V'))
                return syntax;
            e->column = uint32_t(first - 'A' + 1) * 26 + uint32_t(second - 'A');
        }
        if (p.s[p.pos] == '$') {
            e->rowAbsolute = true;
            p.pos++;
        }
    } else {
        e->rowAbsolute = dollar;
    }
    if (isDigit(p.s[p.pos])) {
        uint32_t row = 0;
        while (isDigit(p.s[p.pos])) {
            row = row * 10 + uint32_t(p.s[p.pos++] - '0');
            // Checked after each digit, so the value cannot grow large; row 65536 is the largest,
            // stored 0-based as 65535.
            if (row > 65536)
                return syntax;
        }
        // Row 0, as in "A0", is refused.
        if (row < 1)
            return syntax;
        e->hasRow = true;
        e->row = row - 1;
    } else if (e->rowAbsolute) {
        return syntax; // a "$" without a row
    }
    // A lone "$" or an empty end is refused; a column without a row, or a row without a column,
    // passes for use in ranges.
    return e->hasColumn || e->hasRow ? Res_ok : syntax;
}

uint16_t columnWord(uint32_t column, bool columnAbsolute, bool rowAbsolute)
{
    // The relative flags are the high bits, 0x4000 for a relative column and 0x8000 for a relative
    // row, so "$A1" gives 0x8000 and "A$1" gives 0x4000.
    return uint16_t(column | (columnAbsolute ? 0 : 0x4000) | (rowAbsolute ? 0 : 0x8000));
}

int reference(Parser &p, const Blanks &blanks)
{
    RefEnd a, b;
    int rc = refEnd(p, &a);
    if (rc)
        return rc;
    // The token class is that of the enclosing function's current argument, added to the base
    // reference or area id.
    uint8_t cls = currentClass(p);
    if (p.s[p.pos] != ':') {
        // A single cell needs both a column and a row; "A" or "5" alone is refused.
        if (!a.hasColumn || !a.hasRow)
            return syntax;
        const uint8_t t[5] = {uint8_t(Excel_ptgRef + cls), uint8_t(a.row & 0xFF),
                              uint8_t(a.row >> 8),
                              uint8_t(columnWord(a.column, a.columnAbsolute, a.rowAbsolute) & 0xFF),
                              uint8_t(columnWord(a.column, a.columnAbsolute, a.rowAbsolute) >> 8)};
        rc = putBlanks(p, blanks, 0);
        if (rc == Res_ok)
            rc = put(p, t, 5);
        return rc ? rc : operandDone(p);
    }
    p.pos++;
    rc = refEnd(p, &b);
    if (rc)
        return rc;
    // Both ends must have the same shape, so "A1:B" or "A:3" fails.
    if (a.hasColumn != b.hasColumn || a.hasRow != b.hasRow)
        return syntax;
    // "A:C" covers rows 0 to 65535 and "1:3" covers columns 0 to 255.
    if (!a.hasRow) { // whole columns
        a.row = 0;
        b.row = 65535;
    }
    if (!a.hasColumn) { // whole rows
        a.column = 0;
        b.column = 255;
    }
    // Ends are swapped so the first is the smaller, each taking its "$" flag along, so "B3:A1" is
    // stored as "A1:B3".
    if (a.row > b.row) {
        uint32_t r = a.row;
        a.row = b.row;
        b.row = r;
        bool f = a.rowAbsolute;
        a.rowAbsolute = b.rowAbsolute;
        b.rowAbsolute = f;
    }
    if (a.column > b.column) {
        uint32_t c = a.column;
        a.column = b.column;
        b.column = c;
        bool f = a.columnAbsolute;
        a.columnAbsolute = b.columnAbsolute;
        b.columnAbsolute = f;
    }
    uint16_t firstColumnWord = columnWord(a.column, a.columnAbsolute, a.rowAbsolute);
    uint16_t lastColumnWord = columnWord(b.column, b.columnAbsolute, b.rowAbsolute);
    const uint8_t t[9] = {uint8_t(Excel_ptgArea + cls),  uint8_t(a.row & 0xFF),
                          uint8_t(a.row >> 8),           uint8_t(b.row & 0xFF),
                          uint8_t(b.row >> 8),           uint8_t(firstColumnWord & 0xFF),
                          uint8_t(firstColumnWord >> 8), uint8_t(lastColumnWord & 0xFF),
                          uint8_t(lastColumnWord >> 8)};
    rc = putBlanks(p, blanks, 0);
    if (rc == Res_ok)
        rc = put(p, t, 9);
    return rc ? rc : operandDone(p);
}

// Only the error text from Excel_errorText(23) is accepted after "#"; it becomes a reference-error
// token with four zero bytes.
int refError(Parser &p, const Blanks &blanks)
{
    const char *text = Excel_errorText(23);
    if (!startsWith(p.s + p.pos, text))
        return syntax;
    p.pos += strlen(text);
    const uint8_t t[5] = {Excel_ptgRefErr, 0, 0, 0, 0};
    int rc = putBlanks(p, blanks, 0);
    if (rc == Res_ok)
        rc = put(p, t, 5);
    return rc ? rc : operandDone(p);
}

// Pushes a marker for the call; the function's own tokens are written only when ")" closes it.
int functionStart(Parser &p, int32_t index, const Blanks &blanks)
{
    int32_t id = Excel_Func_idAt(index);
    Entry e{};
    // IF gets its own kind so that comma and ")" write and patch its jump attributes.
    e.kind = id == idIf ? kindIf : kindFunction;
    e.functionId = id;
    e.precedence = precMarker;
    e.before = blanks;
    if (id == idIf) {
        const Entry *f = enclosingFunction(p);
        // IF's token class is 0x22 plus the class of the argument it stands in, with 0x20 at the
        // top level: 0x42 there, 0x22 in an argument of class 0, and 0x62 in one of class 0x40.
        e.ownClass = uint8_t(0x22 + (f ? Excel_Formula_argClass(f->functionId, f->commas) : 0x20));
    }
    int32_t format = Excel_Func_resultFormat(uint32_t(id));
    // A later function with a format replaces an earlier one's, so the last such function started
    // decides the format.
    if (format != -1)
        p.out->format = format;
    // Skips the name and the "(" that matchName found right after it.
    p.pos += p.nameLength[index] + 1;
    int rc = push(p, e);
    p.afterOperand = false;
    p.argEmpty = true;
    return rc;
}

// Writes the tokens of a completed function call of count arguments.
int functionEnd(Parser &p, const Entry &f, uint32_t count, const Blanks &closing)
{
    // The argument count is checked against the signature only here, so too few arguments fail at
    // ")".
    const Excel_FuncSignature *sig = Excel_Func_signature(f.functionId);
    if (!sig || int32_t(count) < sig->minArgs || int32_t(count) > sig->maxArgs)
        return syntax;
    // The blanks before the function name and before ")" are written after the arguments, just in
    // front of the function token.
    int rc = putBlanks(p, f.before, 0);
    if (rc == Res_ok)
        rc = putBlanks(p, closing, 4);
    if (rc)
        return rc;
    uint32_t id = uint32_t(f.functionId);
    // An open if attribute (two arguments) gets the distance from itself to here; an open goto
    // attribute (three arguments) gets that distance plus 3, e.g. a goto at offset 20 with the end
    // at 30 stores 13.
    if (f.kind == kindIf) {
        size_t end = p.out->length;
        if (f.pending == 1)
            setU16(p, f.pendingAt + 2, uint32_t(end - f.pendingAt));
        else if (f.pending == 2)
            setU16(p, f.pendingAt + 2, uint32_t(end - f.pendingAt + 3));
        // The closing goto attribute carries 3, then comes IF's 4-byte token with its own class
        // and the argument count.
        rc = putAttr(p, Excel_attrGoto, 3, 0);
        const uint8_t t[4] = {f.ownClass, uint8_t(count), uint8_t(id & 0xFF), uint8_t(id >> 8)};
        return rc ? rc : put(p, t, 4);
    }
    // A one-argument SUM is written as the sum attribute alone, with no function token.
    if (f.functionId == idSum && count == 1)
        return putAttr(p, Excel_attrSum, 0, 0);
    // NOW marks the output volatile as well as writing its attribute token.
    if (f.functionId == idNow) {
        rc = putAttr(p, Excel_attrVolatile, 0, 0);
        p.out->isVolatile = 1;
        if (rc)
            return rc;
    }
    // A function with a fixed count gets a 3-byte token without the count; one with a range gets a
    // 4-byte token that holds count.
    if (sig->minArgs == sig->maxArgs) {
        const uint8_t t[3] = {0x41, uint8_t(id & 0xFF), uint8_t(id >> 8)};
        return put(p, t, 3);
    }
    const uint8_t t[4] = {0x42, uint8_t(count), uint8_t(id & 0xFF), uint8_t(id >> 8)};
    return put(p, t, 4);
}

int closeParen(Parser &p, const Blanks &blanks)
{
    // Writes every operator back to the innermost marker, e.g. the "+" of "(1+2)".
    int rc = popOperators(p, precMarker + 1);
    if (rc)
        return rc;
    Entry *t = top(p);
    // A ")" with no open parenthesis or function is a syntax error.
    if (!t || t->kind == kindOperator)
        return syntax;
    Entry e = *t;
    if (e.kind == kindParen) {
        // An empty group such as "()" or "(1+)" is refused.
        if (!p.afterOperand)
            return syntax;
        p.depth--;
        rc = putBlanks(p, e.before, 2);
        if (rc == Res_ok)
            rc = putBlanks(p, blanks, 4);
        // The group keeps its own parenthesis token, written after its contents together with the
        // blanks of both parentheses.
        if (rc == Res_ok)
            rc = putByte(p, 0x15);
    } else {
        // An argument may be incomplete only if nothing was written for it, so "SUM(1+)" fails.
        if (!p.afterOperand && !p.argEmpty)
            return syntax;
        uint32_t count = 0;
        // "NOW()" has no arguments; otherwise the count is commas plus one, and an empty last
        // argument, as in "SUM(1,)", gets the same byte as an empty argument at a comma and
        // counts.
        if (!(p.argEmpty && e.commas == 0)) {
            if (p.argEmpty)
                rc = putByte(p, 0x16);
            count = e.commas + 1;
        }
        p.depth--;
        if (rc == Res_ok)
            rc = functionEnd(p, e, count, blanks);
    }
    p.pos++;
    return rc ? rc : operandDone(p);
}

// Closes one argument of the innermost function; a comma outside any function is a syntax error.
int comma(Parser &p)
{
    int rc = popOperators(p, precMarker + 1);
    if (rc)
        return rc;
    Entry *f = top(p);
    if (!f || (f->kind != kindFunction && f->kind != kindIf))
        return syntax;
    const Excel_FuncSignature *sig = Excel_Func_signature(f->functionId);
    // One more argument must fit the maximum: ROUND's first comma passes (0 + 2 is at most 2), a
    // second fails (1 + 2 exceeds 2).
    if (!sig || int32_t(f->commas) + 2 > sig->maxArgs)
        return syntax;
    // An empty argument before the comma, as in "IF(A1,,2)", is written as one byte.
    if (p.argEmpty && (rc = putByte(p, 0x16)) != Res_ok)
        return rc;
    if (f->kind == kindIf) {
        // At IF's second comma the if attribute gets the distance from itself to here and a goto
        // attribute opens; at its first comma the if attribute opens.
        if (f->commas == 1) {
            setU16(p, f->pendingAt + 2, uint32_t(p.out->length - f->pendingAt));
            f->pendingAt = p.out->length;
            f->pending = 2;
            rc = putAttr(p, Excel_attrGoto, 0, 0);
        } else {
            f->pendingAt = p.out->length;
            f->pending = 1;
            rc = putAttr(p, Excel_attrIf, 0, 0);
        }
    }
    // commas counts the arguments begun so far minus one, and currentClass reads it for references
    // in the new argument.
    f->commas++;
    p.pos++;
    p.afterOperand = false;
    p.argEmpty = true;
    return rc;
}

struct Operator {
    const char *text;
    uint8_t token;
    int32_t precedence;
};

// Two-character operators come first so that "<=" is not read as "<" then "="; precedence is 5 for
// comparisons, 6 for "+" and "-", 8 for "*" and "/", 9 for "^".
constexpr Operator binaryOperators[] = {
    {"<=", 0x0A, 5}, {"<>", 0x0E, 5}, {">=", 0x0C, 5}, {"+", 0x03, 6},
    {"-", 0x04, 6},  {"*", 0x05, 8},  {"/", 0x06, 8},  {"^", 0x07, 9},
    {"<", 0x09, 5},  {"=", 0x0B, 5},  {">", 0x0D, 5},
};

int binary(Parser &p, const Blanks &blanks)
{
    const Operator *op = nullptr;
    for (const Operator &o : binaryOperators)
        if (startsWith(p.s + p.pos, o.text)) {
            op = &o;
            break;
        }
    if (!op)
        return syntax;
    p.pos += strlen(op->text);
    // A reference that an operator works on is read as a value.
    Excel_FormulaTokens *o = p.out;
    // A base-class reference or area just written becomes the value class by adding 0x20, so in
    // "A1+1" A1 is read as a value.
    if (o->length &&
        (o->tokens[o->lastToken] == Excel_ptgRef || o->tokens[o->lastToken] == Excel_ptgArea))
        o->tokens[o->lastToken] = uint8_t(o->tokens[o->lastToken] + 0x20);
    // Operators of equal or higher precedence are written before this one is pushed.
    int rc = popOperators(p, op->precedence);
    if (rc)
        return rc;
    Entry e{};
    e.kind = kindOperator;
    e.token = op->token;
    e.precedence = op->precedence;
    e.before = blanks;
    p.afterOperand = false;
    p.argEmpty = false;
    return push(p, e);
}

// One step of the scan at a non-blank character.
int step(Parser &p, const Blanks &blanks)
{
    // minus is recorded for the next step only; every step overwrites minusJustPushed at its end.
    char16_t c = p.s[p.pos];
    bool minus = false;
    int rc = syntax;
    if (c == ')') {
        rc = closeParen(p, blanks);
    } else if (c == ',') {
        // A comma is taken after an operand or in an empty argument; after an operator, as in
        // "SUM(1+,2)", it is a syntax error.
        rc = p.afterOperand || p.argEmpty ? comma(p) : syntax;
    } else if (p.afterOperand) {
        // "%" is written at once after its operand, so it applies to that operand alone;
        // afterOperand stays true, so "50%%" is accepted.
        if (c == '%') {
            p.pos++;
            rc = putBlanks(p, blanks, 0);
            if (rc == Res_ok)
                rc = putByte(p, 0x14);
        } else {
            rc = binary(p, blanks);
        }
    } else if (c == '+' || c == '-') {
        Entry e{};
        e.kind = kindOperator;
        e.token = c == '+' ? 0x12 : 0x13;
        e.precedence = precUnary;
        e.before = blanks;
        p.pos++;
        p.argEmpty = false;
        minus = c == '-';
        rc = push(p, e);
    } else if (c == '(') {
        Entry e{};
        e.kind = kindParen;
        e.precedence = precMarker;
        e.before = blanks;
        p.pos++;
        p.argEmpty = false;
        rc = push(p, e);
    } else if (c == '"') {
        rc = string(p, blanks);
    } else if (c == '#') {
        rc = refError(p, blanks);
    } else if (isDigit(c) || c == '.') {
        // Digits then ":" start a range of whole rows.
        size_t q = p.pos;
        while (isDigit(p.s[q]))
            q++;
        // Digits then ":" start a whole-row range, as in "1:3"; ".5" or "12" go to number.
        rc = p.s[q] == ':' && q > p.pos ? reference(p, blanks) : number(p, blanks);
    } else {
        // Function names are tried first; then TRUE or FALSE without "(" become boolean tokens;
        // any other letters or "$" are read as a reference.
        int32_t index = matchName(p, true);
        if (index >= 0) {
            rc = functionStart(p, index, blanks);
        } else if ((index = matchName(p, false)) == FuncNames_trueIndex ||
                   index == FuncNames_falseIndex) {
            // "TRUE" becomes {Excel_ptgBool, 1} and "FALSE" {Excel_ptgBool, 0}, in the host's
            // names when set; "TRUE(" was already taken as the function.
            p.pos += p.nameLength[index];
            const uint8_t t[2] = {Excel_ptgBool, uint8_t(index == FuncNames_trueIndex ? 1 : 0)};
            rc = putBlanks(p, blanks, 0);
            if (rc == Res_ok)
                rc = put(p, t, 2);
            if (rc == Res_ok)
                rc = operandDone(p);
        } else if (c == '$' || isLetter(c)) {
            rc = reference(p, blanks);
        }
    }
    p.minusJustPushed = minus;
    return rc;
}

// The text must end after an operand, so "1+" fails; an open parenthesis or function left on the
// stack fails below.
int finish(Parser &p)
{
    if (!p.afterOperand)
        return syntax;
    // precUnary is the lowest operator precedence, so every waiting operator is written; markers
    // stay and are caught by the depth test.
    int rc = popOperators(p, precUnary);
    if (rc)
        return rc;
    return p.depth ? syntax : Res_ok;
}

// A new 16-bit copy of UTF-8 text; null when out of memory. *valid says
// whether the text was sound UTF-8 (it encodes back to the same bytes).
char16_t *decode(const char *text, bool *valid)
{
    // The text is decoded and encoded back; it counts as valid only when the round trip gives the
    // same bytes, so malformed UTF-8 fails as a syntax error.
    size_t units = Utf8_charCount(text);
    char16_t *wide = static_cast<char16_t *>(Mem_malloc(units * sizeof(char16_t)));
    if (!wide)
        return nullptr;
    Utf8_toUstr(wide, text);
    size_t bytes = 0;
    Ustr_utf8Len(wide, &bytes, nullptr);
    *valid = false;
    // A length mismatch already proves the round trip differs, so the comparison copy is made only
    // when the lengths agree.
    if (bytes == strlen(text) + 1) {
        char *back = static_cast<char *>(Mem_malloc(bytes));
        if (!back) {
            Mem_free(wide);
            return nullptr;
        }
        Ustr_toUtf8(back, wide);
        *valid = strcmp(back, text) == 0;
        Mem_free(back);
    }
    return wide;
}

// Upper-cases the text outside double quotes.
void upperOutsideQuotes(char16_t *s, bool respectQuotes)
{
    // With respectQuotes false every character is upper-cased; names use that, while formula text
    // keeps string contents as typed.
    bool inside = false;
    for (; *s; s++) {
        if (*s == '"' && respectQuotes)
            inside = !inside;
        else if (!inside)
            *s = char16_t(Ustr_upperChar(*s));
    }
}

// The names as upper-cased 16-bit text, all in one block (*block).
int loadNames(Parser &p, EngineContext *context, char16_t **block)
{
    // Without a spreadsheet record or table the English defaults are used, so parsing works before
    // FuncNames_init.
    const FuncNames *table = Sheet_state(context) ? Sheet_state(context)->functionNames : nullptr;
    const char *const *names = table ? table->names : FuncNames_defaults;
    size_t total = 0;
    for (int i = 0; i < FuncNames_count; i++)
        total += names[i] ? Utf8_charCount(names[i]) : 1;
    char16_t *all = static_cast<char16_t *>(Mem_malloc(total * sizeof(char16_t)));
    if (!all)
        return Res_noMemory;
    char16_t *at = all;
    for (int i = 0; i < FuncNames_count; i++) {
        p.names[i] = at;
        if (names[i]) {
            char16_t *end = Utf8_toUstr(at, names[i]);
            upperOutsideQuotes(at, false);
            // end points past the terminator Utf8_toUstr writes, so the length excludes it and the
            // next name starts at end.
            p.nameLength[i] = size_t(end - at) - 1;
            at = end;
        } else {
            *at++ = 0;
        }
    }
    *block = all;
    return Res_ok;
}

} // namespace

// ------------------------------------------------------------ functions

const Excel_FuncSignature *Excel_Func_signature(int32_t functionId)
{
    // Linear search; an id not in signatureOf has no signature, and the parser refuses its calls.
    for (const SignatureOf &s : signatureOf)
        if (s.id == functionId)
            return &signatures[s.signature];
    return nullptr;
}

int32_t Excel_Func_nameIndex(int32_t functionId)
{
    // Stops at the terminator; e.g. id 4 returns 24 and an unknown id returns -1.
    for (int32_t i = 0; Excel_Func_parserIds[i] != static_cast<int32_t>(0x80000000u); i++)
        if (Excel_Func_parserIds[i] == functionId)
            return i;
    return -1;
}

int32_t Excel_Func_idAt(int32_t index)
{
    // Index 31 reads the terminator, so that a walk over the list ends there.
    return index >= 0 && index <= FuncNames_count ? Excel_Func_parserIds[index] : -1;
}

// Each signature holds two bits per argument: bits 4-5 for the first, 2-3 for the second, 0-1 for
// all later ones; 2 gives 0x20, 3 gives 0x40, others 0. ROUND's 0xA8 gives 0x20, 0x20, then 0.
uint32_t Excel_Formula_argClass(int32_t functionId, uint32_t argument)
{
    const Excel_FuncSignature *sig = Excel_Func_signature(functionId);
    if (!sig)
        return 0x00;
    uint32_t shift = argument == 0 ? 4 : argument == 1 ? 2 : 0;
    uint32_t cls = (sig->classBits >> shift) & 3;
    return cls == 2 ? 0x20 : cls == 3 ? 0x40 : 0x00;
}

// Reads an optional sign, digits with an optional ".", and an optional exponent, stopping at the
// first other character; null text reads 0.
double Excel_Formula_readNumber(const char *text)
{
    if (!text)
        return 0.0;
    const char *p = text;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        p++;
    // Up to 19 significant digits are exact in 64 bits; further ones only
    // move the decimal exponent.
    uint64_t mantissa = 0;
    int32_t digits = 0, exponent = 0;
    bool dot = false;
    for (;; p++) {
        if (*p == '.' && !dot) {
            dot = true;
            continue;
        }
        if (*p < '0' || *p > '9')
            break;
        uint32_t d = uint32_t(*p - '0');
        // Leading zeros are not counted, so "0.05" keeps mantissa 5 with exponent -2, one step for
        // each fractional digit read.
        if (digits < 19) {
            if (mantissa || d) {
                mantissa = mantissa * 10 + d;
                digits++;
            }
            if (dot)
                exponent--;
        } else if (!dot) {
            // Past 19 significant digits, whole-number digits raise the exponent and fractional
            // ones are dropped.
            exponent++;
        }
    }
    if (*p == 'e' || *p == 'E') {
        p++;
        bool minus = *p == '-';
        if (*p == '-' || *p == '+')
            p++;
        int32_t e = 0;
        // The exponent stops growing once it reaches 100000, far beyond the double range, so long
        // digit runs cannot overflow it.
        for (; *p >= '0' && *p <= '9'; p++)
            if (e < 100000)
                e = e * 10 + (*p - '0');
        exponent += minus ? -e : e;
    }
    // Zero keeps its sign, so "-0" reads as -0.0.
    if (!mantissa)
        return negative ? -0.0 : 0.0;
    // Powers of ten up to 10^27 are exact in the wider type, so most
    // conversions round once.
    long double v = static_cast<long double>(mantissa);
    if (exponent > 0)
        v *= powl(10.0L, exponent);
    else if (exponent < 0)
        v /= powl(10.0L, -exponent);
    double result = static_cast<double>(v);
    return negative ? -result : result;
}

// ------------------------------------------------------------ the parser

void Excel_FormulaTokens_free(Excel_FormulaTokens *tokens)
{
    // Leaves an empty token string with format -1, the same state parseText starts from.
    if (!tokens)
        return;
    Mem_free(tokens->tokens);
    *tokens = Excel_FormulaTokens{};
    tokens->format = -1;
}

// On any failure out is left empty with format -1; on success it holds the tokens, released with
// Excel_FormulaTokens_free.
int Excel_Formula_parseText(const Excel_FormulaSource *source, Excel_FormulaTokens *out)
{
    if (!out)
        return Res_missingArgument;
    *out = Excel_FormulaTokens{};
    out->format = -1;
    if (!source || !source->text)
        return Res_missingArgument;
    // The byte length is limited before decoding, which also keeps every number within the buffer
    // in number.
    if (strlen(source->text) > Excel_formulaMaxText)
        return syntax;
    bool valid = false;
    char16_t *text = decode(source->text, &valid);
    if (!text)
        return Res_noMemory;
    Parser p;
    p.out = out;
    char16_t *names = nullptr;
    // Text that is not sound UTF-8 is a syntax error.
    int rc = valid ? loadNames(p, source->context, &names) : syntax;
    if (rc == Res_ok) {
        // Formula text is upper-cased outside quotes, so names and column letters match in any
        // case.
        upperOutsideQuotes(text, true);
        p.s = text;
        for (;;) {
            Blanks blanks = scanBlanks(p);
            if (!p.s[p.pos]) {
                rc = finish(p);
                break;
            }
            rc = step(p, blanks);
            if (rc)
                break;
        }
    }
    // Scratch memory is freed on every path; the output buffer is kept only on success.
    Mem_free(p.stack);
    Mem_free(names);
    Mem_free(text);
    if (rc != Res_ok)
        Excel_FormulaTokens_free(out);
    return rc;
}
