// The element table, the element sets and the two close matrices.
//
// The matrices are written as rows "tag: elements it closes" and turned
// into bit tables when the program is compiled.
#include "html/parser.h"

#include <algorithm>
#include <cstring>

extern constexpr const char *const Html_elementNames[Html_elementCount] = {
    "!--[if",       "![cdata",     "![endif",  "![endif]--", "![if",       "![ignore",
    "![include",    "!doctype",    "?xml",     "]]",         "a",          "abbr",
    "acronym",      "address",     "applet",   "area",       "b",          "base",
    "basefont",     "bdo",         "big",      "blink",      "blockquote", "body",
    "br",           "button",      "caption",  "center",     "cite",       "code",
    "col",          "colgroup",    "dd",       "del",        "dfn",        "dir",
    "div",          "dl",          "dt",       "em",         "embed",      "okalafh",
    "okalasection", "okalawidget", "fieldset", "font",       "form",       "frame",
    "frameset",     "h1",          "h2",       "h3",         "h4",         "h5",
    "h6",           "head",        "hr",       "html",       "i",          "iframe",
    "ilayer",       "image",       "img",      "input",      "ins",        "isindex",
    "kbd",          "label",       "layer",    "legend",     "li",         "link",
    "map",          "marquee",     "menu",     "meta",       "multicol",   "nextid",
    "nobr",         "noembed",     "noframes", "nolayer",    "noscript",   "object",
    "ol",           "optgroup",    "option",   "p",          "param",      "plaintext",
    "pre",          "q",           "s",        "samp",       "script",     "select",
    "small",        "span",        "strike",   "strong",     "style",      "sub",
    "sup",          "table",       "tbody",    "td",         "textarea",   "tfoot",
    "th",           "thead",       "title",    "tr",         "tt",         "u",
    "ul",           "var",         "xmp"};

namespace {

// Ids run from 1 to Html_elementCount, and 0 means an unknown name, so every per-id table has one
// extra slot. A 15-byte row holds 120 bits, so every id below kIds must stay under 120.
constexpr uint32_t kIds = Html_elementCount + 1;

// Not constexpr: a misspelt name in a table stops the compilation.
inline void unknownName() {}

// Runs during compilation to map a name's first n characters to its id: the index in
// Html_elementNames plus 1, or 0 when nothing matches. The comparison is exact and case-sensitive.
constexpr uint32_t idOf(const char *s, size_t n)
{
    for (uint32_t i = 0; i < Html_elementCount; i++) {
        const char *name = Html_elementNames[i];
        size_t k = 0;
        while (k < n && name[k] && name[k] == s[k])
            k++;
        // A match needs all n characters equal and the table name to end there. So "h" does not
        // match "h1": k stops at 1, but name[1] is '1', not the end.
        if (k == n && !name[k])
            return i + 1;
    }
    return 0;
}

// A bit set over element ids: bit id%8 of byte id/8. For example, id 10 is bit 2 of byte 1.
struct Bits {
    uint8_t b[15];
    constexpr void set(uint32_t id)
    {
        b[id / 8] = uint8_t(b[id / 8] | (1u << (id % 8)));
    }
    constexpr bool has(uint32_t id) const
    {
        // An id past the table reads as absent instead of indexing past the 15 bytes.
        return id < kIds && (b[id / 8] >> (id % 8)) & 1;
    }
};

// Names separated by ", " or spaces.
constexpr Bits parseList(const char *s)
{
    // Any run of spaces and commas separates names, so "dd, li, p" and "dd li p" give the same
    // three ids.
    Bits bits{};
    while (*s) {
        while (*s == ' ' || *s == ',')
            s++;
        const char *start = s;
        while (*s && *s != ' ' && *s != ',')
            s++;
        // The test skips empty tokens left by leading or trailing separators.
        if (s > start) {
            uint32_t id = idOf(start, size_t(s - start));
            if (!id)
                unknownName();
            bits.set(id);
        }
    }
    return bits;
}

// One row per id, id 0 included. A tag that has no row in the text keeps an all-zero row, so it
// closes nothing.
struct Matrix {
    Bits rows[kIds];
};

// The name before the first ':' of each row is the tag, and the rest is its list. Every row must
// contain a colon. A tag written twice keeps only its later row, because the assignment replaces
// the earlier one.
template <size_t N> constexpr Matrix parseMatrix(const char *const (&rows)[N])
{
    Matrix m{};
    for (const char *row : rows) {
        const char *colon = row;
        while (*colon != ':')
            colon++;
        uint32_t id = idOf(row, size_t(colon - row));
        if (!id)
            unknownName();
        m.rows[id] = parseList(colon + 1);
    }
    return m;
}

// Start-tag rows, which Html_closes reads when end is 0. For example, "li: li, p" means an li
// start tag closes an open li or p.
constexpr const char *kStartRows[] = {
    "a: a",
    "address: p",
    "applet: object",
    "blockquote: p",
    "body: head, meta",
    "center: p",
    "colgroup: colgroup",
    "dd: dd, li, p",
    "dir: p",
    "div: p",
    "dl: p",
    "dt: dd, dt, li, p",
    "fieldset: p",
    "frameset: head",
    "h1: p",
    "h2: p",
    "h3: p",
    "h4: p",
    "h5: p",
    "h6: p",
    "hr: p",
    "isindex: p",
    "li: li, p",
    "menu: p",
    "object: object",
    "ol: p",
    "option: option",
    "p: p",
    "pre: p",
    "select: option",
    "table: a, table, tr",
    "tbody: col, colgroup, dir, div, menu, ol, span, tbody, tfoot, thead, ul",
    "td: b, bdo, big, blink, blockquote, center, dir, div, font, i, map, menu, nobr, ol, p, small, "
    "span, strike, strong, sub, sup, td, th, tt, u, ul",
    "tfoot: dir, div, menu, ol, span, tbody, td, tfoot, th, thead, tr, ul",
    "th: b, bdo, big, blink, blockquote, center, dir, div, font, i, menu, nobr, ol, p, small, "
    "span, strike, strong, sub, sup, th, tt, u, ul",
    "thead: colgroup, dir, div, menu, ol, span, tbody, td, tfoot, th, thead, tr, ul",
    "tr: b, bdo, big, blink, blockquote, center, col, colgroup, dir, div, font, i, menu, nobr, ol, "
    "p, small, span, strike, strong, sub, sup, td, th, tr, tt, u, ul",
    "ul: p",
};

// End-tag rows, which Html_closes reads when end is nonzero: an end tag of the row's tag closes
// the listed open elements. For example, "map: map" means a map end tag closes an open map.
constexpr const char *kEndRows[] = {
    "![endif: ![if",
    "![endif]--: !--[if",
    "]]: ![cdata, ![ignore, ![include",
    "a: div, p, span",
    "address: dir, menu, ol, ul",
    "b: li",
    "bdo: li",
    "big: li",
    "blink: li",
    "blockquote: dir, li, menu, ol, p, ul",
    "body: button, object, p",
    "button: button, dir, menu, ol, p, ul",
    "center: a, li, p",
    "colgroup: colgroup, tbody, td, tfoot, thead, tr",
    "dd: a, dt, li, p",
    "dir: dd, li, menu, ol, p, ul",
    "div: a, dd, dir, dl, dt, form, menu, ol, p, ul",
    "dl: dd, dir, dt, li, menu, ol, p, ul",
    "dt: a, dd, dt, p",
    "fieldset: p",
    "font: li",
    "form: button",
    "frameset: okalafh",
    "h1: h2, h3, h4, h5, h6, p, span",
    "h2: h1, h3, h4, h5, h6, p, span",
    "h3: h1, h2, h4, h5, h6, p, span",
    "h4: h1, h2, h3, h5, h6, p, span",
    "h5: h1, h2, h3, h4, h6, p, span",
    "h6: h1, h2, h3, h4, h5, p, span",
    "head: meta",
    "hr: p",
    "html: button, object",
    "i: li",
    "iframe: iframe, p",
    "input: button, option",
    "isindex: option, p",
    "li: a, li, p",
    "map: map",
    "marquee: a, dir, menu, ol, ul",
    "menu: dd, dir, li, ol, p, ul",
    "nobr: li",
    "noembed: noembed",
    "noframes: noframes",
    "noscript: noscript",
    "object: param",
    "ol: dd, dir, li, menu, p, ul",
    "option: button, option",
    "p: li, p",
    "plaintext: plaintext",
    "pre: dir, menu, ol, p, ul",
    "script: script",
    "select: button, option, select",
    "small: li, small",
    "span: dd, dt, form, li, p",
    "strike: li",
    "strong: li",
    "style: style",
    "sub: li",
    "sup: li",
    "table: b, bdo, big, blink, blockquote, center, colgroup, dd, dl, dt, font, form, h1, h2, h3, "
    "h4, h5, h6, i, li, nobr, option, p, pre, small, span, strike, strong, sub, sup, tbody, td, "
    "tfoot, th, thead, tr, tt, u",
    "tbody: a, b, bdo, big, blink, blockquote, center, cite, colgroup, dd, dir, div, dl, dt, font, "
    "form, i, menu, nobr, ol, option, small, span, strike, strong, sub, sup, td, tfoot, thead, tr, "
    "tt, u, ul",
    "td: a, b, bdo, big, blink, blockquote, center, cite, dd, dir, div, dl, dt, font, form, h1, "
    "h2, h3, h4, h5, h6, i, li, map, menu, nobr, ol, option, p, pre, select, small, span, strike, "
    "strong, sub, sup, tbody, tfoot, thead, tt, u, ul",
    "textarea: option, textarea",
    "tfoot: a, b, bdo, big, blink, blockquote, center, cite, colgroup, dd, dir, div, dl, dt, font, "
    "form, i, menu, nobr, ol, option, small, span, strike, strong, sub, sup, tbody, td, th, thead, "
    "tr, tt, u, ul",
    "th: a, b, bdo, big, blink, blockquote, center, cite, dd, dir, div, dl, dt, font, form, h1, "
    "h2, h3, h4, h5, h6, i, li, menu, nobr, ol, option, small, span, strike, strong, sub, sup, "
    "tbody, td, tfoot, thead, tt, u, ul",
    "thead: a, b, bdo, big, blink, blockquote, center, cite, colgroup, dd, dir, div, dl, dt, font, "
    "form, i, menu, nobr, ol, option, small, span, strike, strong, sub, sup, tbody, td, tfoot, th, "
    "tr, tt, u, ul",
    "title: title",
    "tr: a, b, bdo, big, blink, blockquote, center, cite, dd, dir, div, dl, dt, font, form, h1, "
    "h2, h3, h4, h5, h6, i, li, menu, nobr, ol, option, p, pre, small, span, strike, strong, sub, "
    "sup, tbody, td, tfoot, th, thead, tt, u, ul",
    "tt: li",
    "u: li",
    "ul: dd, dir, li, menu, ol, p",
    "xmp: xmp",
};

// The implied-close matrix as bytes: bit n of byte n / 8 of a tag's row.
constexpr HtmlCloseMatrix closeMatrix()
{
    // Both matrices are parsed during compilation, because kCloseMatrix is a constexpr built from
    // this function. A misspelt name therefore fails the build here.
    const Matrix start = parseMatrix(kStartRows), end = parseMatrix(kEndRows);
    HtmlCloseMatrix out{};
    // The copy is byte for byte, so each row of HtmlCloseMatrix's start and end tables has the
    // same bit layout as Bits.
    for (uint32_t tag = 0; tag < kIds; tag++)
        for (uint32_t i = 0; i < 15; i++) {
            out.start[tag][i] = start.rows[tag].b[i];
            out.end[tag][i] = end.rows[tag].b[i];
        }
    return out;
}

constexpr HtmlCloseMatrix kCloseMatrix = closeMatrix();

// The i-th list becomes set i. The order of these seven lists therefore fixes which HtmlSet index
// each one answers to.
constexpr Bits kSets[HtmlSet_count] = {
    parseList("!--[if ![cdata ![endif ![endif]-- ![if ![ignore ![include ]] iframe noembed "
              "noframes noscript "
              "plaintext script style textarea title xmp"),
    parseList("!doctype ?xml area base basefont br col embed frame hr image img input isindex link "
              "meta param"),
    parseList(
        "?xml a area base basefont br col frame hr ilayer img input isindex link meta nobr param"),
    parseList("b bdo big blink font i nobr small span strike strong sub sup tt u"),
    parseList("dd dir div dl dt iframe ol p pre ul"),
    parseList("!doctype ?xml body head html"),
    parseList("button input optgroup option select textarea"),
};

// Element ids in the order of their names, for the binary search.
struct Sorted {
    // Every id fits in a byte, since kIds stays under 120.
    uint8_t ids[Html_elementCount];
};

// Compares characters as unsigned bytes. A name that is a prefix of another sorts first, because
// its terminating 0 is lower: "a" comes before "abbr", and "h1" before "h2".
constexpr bool nameLess(const char *a, const char *b)
{
    while (*a && *a == *b) {
        a++;
        b++;
    }
    return uint8_t(*a) < uint8_t(*b);
}

constexpr Sorted sortNames()
{
    // Starts from the ids in table order, 1 to Html_elementCount. An insertion sort then orders
    // them by name during compilation.
    Sorted s{};
    for (uint32_t i = 0; i < Html_elementCount; i++)
        s.ids[i] = uint8_t(i + 1);
    for (uint32_t i = 1; i < Html_elementCount; i++)
        for (uint32_t j = i; j > 0 && nameLess(Html_elementNames[s.ids[j] - 1],
                                               Html_elementNames[s.ids[j - 1] - 1]);
             j--) {
            uint8_t t = s.ids[j];
            s.ids[j] = s.ids[j - 1];
            s.ids[j - 1] = t;
        }
    return s;
}

constexpr Sorted kSorted = sortNames();

// For each first character (below 128) the range of kSorted whose names
// begin with it.
struct FirstRanges {
    // Half-open ranges [lo, hi) into kSorted. A character that begins no name keeps lo and hi at
    // 0, which is an empty range.
    uint8_t lo[128];
    uint8_t hi[128];
};

constexpr FirstRanges firstRanges()
{
    FirstRanges r{};
    for (uint32_t i = 0; i < Html_elementCount; i++) {
        // Every table name begins with an ASCII character, so c stays inside the 128-entry arrays.
        uint8_t c = uint8_t(Html_elementNames[kSorted.ids[i] - 1][0]);
        // Names that share a first character are adjacent after the sort. The first one seen sets
        // lo, and each later one moves hi past itself. hi is at least 1 once set, so 0 can mean
        // "unseen".
        if (r.hi[c] == 0)
            r.lo[c] = uint8_t(i);
        r.hi[c] = uint8_t(i + 1);
    }
    return r;
}

constexpr FirstRanges kFirst = firstRanges();

// Compares a 16-bit name (ASCII case ignored) with a table name.
int compareName(const char16_t *name, size_t n, const char *entry)
{
    // Works like a strcmp of the lowered name against the entry. Only A–Z are folded, since the
    // entries are lower case. Other code units are compared as they are, so non-ASCII input never
    // matches. The order agrees with nameLess: byte values, with a prefix sorting first. This
    // agreement is what the binary search in Html_elementId relies on.
    for (size_t i = 0;; i++) {
        if (i == n)
            return entry[i] ? -1 : 0;
        if (!entry[i])
            return 1;
        char16_t c = name[i];
        // For example, with "TD" against "td", 'T' becomes 't' and 'D' becomes 'd'. At i == 2 both
        // strings end, and the result is 0.
        uint32_t a = c >= u'A' && c <= u'Z' ? uint32_t(c + 32) : uint32_t(c);
        uint32_t b = uint8_t(entry[i]);
        if (a != b)
            return a < b ? -1 : 1;
    }
}

} // namespace

const uint32_t Html_reopenOrder[12] = {HtmlEl_B,     HtmlEl_Big,    HtmlEl_Font, HtmlEl_I,
                                       HtmlEl_U,     HtmlEl_Sub,    HtmlEl_Sup,  HtmlEl_Strike,
                                       HtmlEl_Small, HtmlEl_Strong, HtmlEl_Nobr, HtmlEl_Bdo};

// Case-insensitive lookup of a 16-bit tag name. It returns 0 for an empty name, a first character
// of 128 or above, or a name not in the table.
uint32_t Html_elementId(const char16_t *name, size_t length)
{
    if (!length)
        return 0;
    // Lowering the first character here only picks the range. compareName lowers every character
    // again.
    char16_t first = name[0] >= u'A' && name[0] <= u'Z' ? char16_t(name[0] + 32) : name[0];
    // A first character of 128 or above would index past kFirst's 128-entry arrays.
    if (first >= 128)
        return 0;
    // For example, "Td" narrows the search to the sorted names beginning with 't'. Binary search
    // then runs only inside that slice. An unused first character gives lo == hi, so the loop does
    // not run.
    size_t lo = kFirst.lo[first], hi = kFirst.hi[first];
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        uint32_t id = kSorted.ids[mid];
        int c = compareName(name, length, Html_elementNames[id - 1]);
        if (c == 0)
            return id;
        if (c < 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    return 0;
}

// Copies the parsed sets into the exported layout during compilation.
constexpr HtmlSetBits setBits()
{
    HtmlSetBits out{};
    for (uint32_t set = 0; set < HtmlSet_count; set++)
        for (uint32_t i = 0; i < 15; i++)
            out.rows[set][i] = kSets[set].b[i];
    return out;
}

constexpr HtmlSetBits Html_setBits = setBits();

// Returns 1 when the start row (end 0) or end row (end nonzero) of tag has current's bit. For
// example, Html_closes(0, id of "p", id of "p") is 1 because of the row "p: p". Ids out of range
// give 0. Tag 0 has an empty row, so it also gives 0.
int Html_closes(int end, uint32_t tag, uint32_t current)
{
    if (tag >= kIds || current >= kIds)
        return 0;
    const uint8_t *row = end ? kCloseMatrix.end[tag] : kCloseMatrix.start[tag];
    return (row[current / 8] >> (current % 8)) & 1;
}

// Returns the address of the table built during compilation. It is never null and lasts as long as
// the program.
const HtmlCloseMatrix *Html_closeMatrix(void)
{
    return &kCloseMatrix;
}
