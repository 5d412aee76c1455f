// Spreadsheet pages, headers and footers (see sheetpage.h).
//
// Header and footer texts carry "&" codes: &L, &C and &R start the left,
// centre and right sections (text before the first of them is centred); &B, &I, &S and &U toggle
// bold, italic, strikethrough and underline; &"family,style" sets a font; &<digits> a size in
// points; &P the page number (the sheet's ordinal, optionally +n or -n); &A the sheet's name; && an
// ampersand. &D, &F, &N and &T (date, file, page count, time) show nothing here, and &E, &X and &Y
// only toggle flags. Any other code letter is shown as itself.
#include "spreadsheet/reader/sheetpage.h"

#include <cmath>
#include <cstring>

#include "core/result.h"
#include "core/style/prop.h"
#include "core/style/propids.h"
#include "core/style/stylerule.h"
#include "core/text/fmt.h"
#include "core/text/strtable.h"
#include "core/text/ustr.h"
#include "document/edr/doc.h"
#include "document/edr/node.h"
#include "platform/api/request.h"
#include "spreadsheet/reader/excel.h"
#include "spreadsheet/reader/workbook.h"
#include "spreadsheet/sheetgrid.h"

namespace {

// The element names in id order (also case-insensitive name order).
constexpr char elementNames[] = "document\0footersection\0headersection\0table\0tablecellcenter\0"
                                "tablecellleft\0tablecellright\0tablerow\0";

// Keywords of the element and page rules and of the formatting nodes.
enum : uint32_t {
    kwBlock = 39,
    kwBold = 40,
    kwCentre = 45,
    kwItalic = 79,
    kwLeft = 86,
    kwLineThrough = 88,
    kwNormal = 103,
    kwRight = 117,
    kwUnderline = 129,
    kwTable = 134,
    kwTableCell = 136,
    kwTableRow = 141,
    kwTop = 147,
};

enum : uint32_t { propUnderline = 95, propPageKey = 113 };

// Excel_Page_margin returns this floor for any margin below it and for NaN, so a page never gets a
// margin thinner than this.
constexpr int32_t minMargin = 7000;     // about 0.107 inch
// 65536 / 1440 is about 45.5, truncated to 45; a font height of 200 twips becomes 200 * 45 = 9000.
constexpr int32_t twipLength = 45;      // 1/1440 inch in 16.16 inches
// 65536 / 72 is about 910.2, truncated to 910; a size code of 12 becomes 12 * 910 = 10920.
constexpr int32_t pointLength = 910;    // 1/72 inch in 16.16 inches
// Passed to readDigits as its saturation limit, so a code such as &999 is read as 409 and gives
// 409 * 910 = 372190.
constexpr uint32_t maxFontPoints = 409; // the largest size a sheet's font takes

// One row of the element table: property 34's keyword, an optional length
// (property, value), then properties 79 and 86 (0: not given).
struct ElementRow {
    uint32_t element;
    uint32_t display;
    uint32_t lengthProp;
    // Any negative length is replaced by a third of the top margin when the rule is built; the
    // table row's length is always replaced by the width argument.
    int32_t length; // -1: T / 3 (the top margin)
    uint32_t textAlign;
    uint32_t verticalAlign;
};

// Excel_Page_buildStyleSheet turns each row into one style rule, in this order, matched on the
// row's element id.
constexpr ElementRow elementRows[] = {
    {ExcelPage_elementDocument, kwBlock, 0, 0, 0, 0},
    {ExcelPage_elementFooter, kwBlock, PropId_marginTop, -1, 0, 0},
    {ExcelPage_elementHeader, kwBlock, PropId_marginTop, -1, 0, 0},
    {ExcelPage_elementTable, kwTable, PropId_width, ExcelPage_tableWidth, 0, 0},
    {ExcelPage_elementRow, kwTableRow, 0, 0, 0, 0},
    {ExcelPage_elementCellLeft, kwTableCell, PropId_width, 262144, kwLeft, kwTop},
    {ExcelPage_elementCellCentre, kwTableCell, PropId_width, 262144, kwCentre, kwTop},
    {ExcelPage_elementCellRight, kwTableCell, PropId_width, 262144, kwRight, kwTop},
};

// Each node is appended as the last child, so the nodes of a cell keep the order in which text and
// formatting changes were read.
int appendData(Edr_Doc *doc, Edr_Node *group, const Prop *value)
{
    return Edr_Node_createData(doc, group, Edr_Insert_lastChild, nullptr, value);
}

int appendText(Edr_Doc *doc, Edr_Node *group, const char16_t *chars, size_t length)
{
    return Edr_Node_createText(doc, group, Edr_Insert_lastChild, nullptr, chars, uint32_t(length));
}

int appendKeywordNode(Edr_Doc *doc, Edr_Node *group, Prop *scratch, uint32_t property,
                      uint32_t keyword)
{
    // The keyword is stored in 16 bits; the scratch Prop is overwritten on every call and can be
    // reused at once.
    Prop_setType(scratch, property, uint16_t(keyword));
    return appendData(doc, group, scratch);
}

// The 1-based position of the current sheet among the workbook's sheets
// (the workbook's own item and the charts drawn on sheets not counted); 1
// when it is not found.
int32_t sheetOrdinal(const ExcelLoad *book)
{
    // While Excel_Page_build runs, the ordinal is cached here so each &P does not walk the item
    // list again.
    if (book->currentOrdinal > 0)
        return book->currentOrdinal;
    const ExcelBookItem *item = book->workbook ? book->workbook->items : nullptr;
    int32_t n = 0;
    for (; item; item = item->next) {
        // Only items that are neither the workbook's own item nor a chart are counted, so a chart
        // between two sheets does not shift their numbers.
        if (item->kind == Excel_itemWorkbook || item->kind == Excel_itemChart)
            continue;
        n++;
        if (item == book->currentSheet)
            return n;
    }
    // Also the result when there is no workbook or the current sheet is not in the list.
    return 1;
}

// Reads decimal digits at p: the value, saturating at limit, and the end.
uint32_t readDigits(const char16_t *p, const char16_t **end, uint32_t limit)
{
    uint32_t v = 0;
    while (*p >= u'0' && *p <= u'9') {
        // The test is v * 10 + digit > limit rearranged so that it cannot overflow; with limit 409
        // and digits "410", v goes 4, 41, then 41 > 409 / 10 = 40 gives 409, and a saturated value
        // stays at the limit.
        v = v > (limit - (*p - u'0')) / 10 ? limit : v * 10 + uint32_t(*p - u'0');
        p++;
    }
    *end = p;
    return v;
}

// &P at p (just after the P): the ordinal, adjusted by +n or -n.
int pageNumber(ExcelLoad *book, Edr_Node *cell, const char16_t **cursor)
{
    const char16_t *p = *cursor;
    int64_t page = sheetOrdinal(book);
    // A sign counts only when a digit follows it, so in "&P+x" the "+" is left in place and shown
    // as text.
    if ((*p == u'+' || *p == u'-') && p[1] >= u'0' && p[1] <= u'9') {
        const char16_t *end;
        // n is at most 0xFFFFFFFF and the ordinal fits 32 bits, so the 64-bit sum or difference
        // cannot overflow.
        int64_t n = readDigits(p + 1, &end, 0xFFFFFFFF);
        page = *p == u'+' ? page + n : page - n;
        p = end;
    }
    *cursor = p;
    // Every 64-bit number fits: the text is as long as its digits.
    char buffer[24];
    // The sign and magnitude are printed separately; with ordinal 3, "&P-5" gives -2 and the text
    // "-2".
    int length = Fmt_snprintf(buffer, sizeof buffer, "%s%u", page < 0 ? "-" : "",
                              unsigned(page < 0 ? -page : page));
    // A magnitude above 32 bits would be cut by the unsigned conversion above, so such a page is
    // written as the 32-bit maximum instead.
    if (page > 0xFFFFFFFFLL || page < -0xFFFFFFFFLL)
        length = Fmt_snprintf(buffer, sizeof buffer, "%s", page < 0 ? "-4294967295" : "4294967295");
    char16_t wide[24];
    // i runs up to and including length, so the NUL written by Fmt_snprintf is copied as well; the
    // characters are ASCII, so widening each byte is enough.
    for (int i = 0; i <= length; i++)
        wide[i] = char16_t(uint8_t(buffer[i]));
    return appendText(book->doc, cell, wide, size_t(length));
}

// &"family,style" at p (just after the quote).
int fontCode(ExcelLoad *book, Edr_Node *cell, Prop *scratch, const char16_t **cursor, bool *bold,
             bool *italic)
{
    const char16_t *start = *cursor, *p = start;
    const char16_t *firstComma = nullptr, *lastComma = nullptr;
    // Scans to the closing quote or, when it is missing, to the end of the text, recording the
    // first and last comma.
    while (*p && *p != u'"') {
        if (*p == u',') {
            if (!firstComma)
                firstComma = p;
            lastComma = p;
        }
        p++;
    }
    const char16_t *close = p;
    *cursor = *p ? p + 1 : p;
    int err = Res_ok;
    // The family is everything before the last comma, so &"A,B,Bold" names the family "A,B"; with
    // no comma, or a comma first, no family node is written.
    if (lastComma && lastComma != start) {
        Prop_setUstr(scratch, PropId_fontFamily, const_cast<char16_t *>(start),
                     uint32_t(lastComma - start));
        err = appendData(book->doc, cell, scratch);
        // The scratch Prop is cleared after holding a string, before it is reused for the bold and
        // italic keywords.
        Prop_zero(scratch);
    }
    *bold = false;
    *italic = false;
    // The style text is searched for the letter pairs "ld" and "li": "Bold Italic" sets both flags
    // and "Regular" neither.
    if (firstComma)
        for (const char16_t *q = firstComma + 1; q + 1 < close; q++) {
            if ((*q == u'l') && q[1] == u'd')
                *bold = true;
            if ((*q == u'l') && q[1] == u'i')
                *italic = true;
        }
    if (err == Res_ok)
        err = Excel_HeaderFooter_setBold(book->doc, cell, scratch, *bold ? kwBold : kwNormal);
    if (err == Res_ok)
        err = Excel_HeaderFooter_setItalic(book->doc, cell, scratch, *italic ? kwItalic : kwNormal);
    return err;
}

} // namespace

// ------------------------------------------------------------ style rules

int StyleRule_appendKeyword(StyleRule *rule, Prop *scratch, uint32_t property, uint32_t keyword)
{
    Prop_setType(scratch, property, uint16_t(keyword));
    return StyleRule_appendProp(rule, scratch);
}

int StyleRule_appendLength(StyleRule *rule, Prop *scratch, uint32_t property, int32_t length)
{
    Prop_setLength(scratch, property, length);
    return StyleRule_appendProp(rule, scratch);
}

// Converts inches to a 16.16 length: 0.75 gives 49152, 0.1 gives 6553.6 and is raised to 7000, and
// values at or above 2^31 are clamped.
int32_t Excel_Page_margin(double inches)
{
    double v = inches * 65536.0;
    if (std::isnan(v) || v < double(minMargin))
        return minMargin;
    if (v >= 2147483647.0)
        return INT32_MAX;
    return int32_t(v);
}

// Installs the element-name string table on the document, then fills a request with one rule per
// elementRows row and adds it to the document; any failure releases the request and leaves
// book->styleSheet unset.
int Excel_Page_buildStyleSheet(ExcelLoad *book, int32_t width, int32_t top)
{
    if (!book || !book->doc)
        return Res_missingArgument;
    StrTable *names = StrTable_create(elementNames);
    if (!names)
        return Res_noMemory;
    int err = Edr_Doc_setStringTable(book->doc, names);
    // The table is destroyed here only when the document refused it.
    if (err != Res_ok) {
        StrTable_destroy(names);
        return err;
    }
    Request *sheet = nullptr;
    err = Request_new(book->context, 2, &sheet);
    Prop scratch{};
    // The loop stops at the first failure; a rule not yet handed to the request is destroyed at
    // the end of its iteration.
    for (size_t i = 0; err == Res_ok && i < sizeof elementRows / sizeof elementRows[0]; i++) {
        const ElementRow &row = elementRows[i];
        StyleRule *rule = nullptr;
        err = StyleRule_create(&rule);
        if (err == Res_ok)
            err = StyleRule_appendKeyword(rule, &scratch, PropId_display, row.display);
        if (err == Res_ok && row.lengthProp) {
            // The header and footer get a third of the top margin, the table the given width, and
            // the cells their fixed row length.
            int32_t length = row.length < 0                          ? top / 3
                             : row.element == ExcelPage_elementTable ? width
                                                                     : row.length;
            err = StyleRule_appendLength(rule, &scratch, row.lengthProp, length);
        }
        if (err == Res_ok && row.textAlign)
            err = StyleRule_appendKeyword(rule, &scratch, PropId_textAlign, row.textAlign);
        if (err == Res_ok && row.verticalAlign)
            err = StyleRule_appendKeyword(rule, &scratch, PropId_verticalAlign, row.verticalAlign);
        if (err == Res_ok)
            err = StyleRule_addMatch10(rule, row.element);
        if (err == Res_ok)
            err = Request_addItem(sheet, &rule);
        StyleRule_destroy(rule); // null once handed over
    }
    if (err == Res_ok)
        err = Edr_Doc_addRequest(book->doc, sheet);
    if (err == Res_ok) {
        book->styleSheet = sheet;
        // Element ids handed out for page rules start again from the first page element once the
        // style sheet exists.
        book->nextElementId = ExcelPage_firstPageElement;
        return Res_ok;
    }
    // Also reached when Request_new failed and sheet is still null.
    Request_release(sheet);
    return err;
}

// Builds a rule with a white background, a display keyword, the page key and the four margins, and
// gives it to Excel_Book_addElementRule, which supplies the id; *id is cleared first, so a failure
// leaves it 0.
int Excel_Page_addPageRule(ExcelLoad *book, intptr_t pageKey, int32_t top, int32_t left,
                           int32_t bottom, int32_t right, int flag, uint32_t *id)
{
    if (id)
        *id = 0;
    if (!book || !id)
        return Res_missingArgument;
    StyleRule *rule = nullptr;
    int err = StyleRule_create(&rule);
    Prop scratch{};
    if (err == Res_ok) {
        const uint8_t white[4] = {255, 255, 255, 255};
        Prop_setColour(&scratch, PropId_backgroundColor, white);
        err = StyleRule_appendProp(rule, &scratch);
    }
    if (err == Res_ok)
        err =
            StyleRule_appendKeyword(rule, &scratch, PropId_display, flag ? 0u : uint32_t(kwBlock));
    if (err == Res_ok) {
        // The page key is stored as a 32-bit integer.
        Prop_setInt(&scratch, propPageKey, int32_t(pageKey));
        err = StyleRule_appendProp(rule, &scratch);
    }
    if (err == Res_ok)
        err = StyleRule_appendLength(rule, &scratch, PropId_marginTop, top);
    if (err == Res_ok)
        err = StyleRule_appendLength(rule, &scratch, PropId_marginBottom, bottom);
    if (err == Res_ok)
        err = StyleRule_appendLength(rule, &scratch, PropId_marginLeft, left);
    if (err == Res_ok)
        err = StyleRule_appendLength(rule, &scratch, PropId_marginRight, right);
    if (err != Res_ok) {
        StyleRule_destroy(rule);
        return err;
    }
    return Excel_Book_addElementRule(book, &rule, id);
}

// Builds one page: page rule, body group, header, the grid record, footer, then the grid itself.
// grid is freed here on any failure before it is attached to the body, and belongs to the tree
// afterwards.
int Excel_Page_build(ExcelLoad *book, const ExcelPageSetup *setup, SheetGrid *grid,
                     intptr_t pageKey, int flag)
{
    if (!book || !setup || !book->doc || !book->root) {
        Excel_gridLayoutFree(grid);
        return Res_missingArgument;
    }
    Edr_Doc *doc = book->doc;
    int32_t top = Excel_Page_margin(setup->topMargin);
    int32_t left = Excel_Page_margin(setup->leftMargin);
    int32_t bottom = Excel_Page_margin(setup->bottomMargin);
    int32_t right = Excel_Page_margin(setup->rightMargin);
    Edr_Node *body = nullptr, *header = nullptr, *footer = nullptr;
    uint32_t pageElement = 0;
    int err = Res_ok;
    // The sheets do not change while the page is built.
    book->currentOrdinal = 0;
    book->currentOrdinal = sheetOrdinal(book);
    // The style sheet is built once, by the first page, so every later page keeps that first
    // page's top margin / 3 for its header and footer.
    if (!book->styleSheet)
        err = Excel_Page_buildStyleSheet(book, ExcelPage_tableWidth, top);
    if (err == Res_ok)
        err = Excel_Page_addPageRule(book, pageKey, top, left, bottom, right, flag, &pageElement);
    if (err == Res_ok)
        err = Edr_Node_addId(doc, book->root, ExcelPage_elementDocument);
    if (err == Res_ok)
        err = Edr_Node_createGroup(doc, book->root, Edr_Insert_lastChild, 0, &body);
    if (err == Res_ok)
        err = Edr_Node_addId(doc, body, pageElement);
    // Keyed group 0 of the page key holds the header and group 1 the footer.
    if (err == Res_ok)
        err = Edr_Doc_getKeyedGroup(doc, pageKey, 0, &header);
    if (err == Res_ok)
        err = Edr_Node_addId(doc, header, ExcelPage_elementHeader);
    if (err == Res_ok && setup->header)
        err = Excel_HeaderFooter_build(book, header, setup->header);
    if (err != Res_ok) {
        Excel_gridLayoutFree(grid);
    } else {
        // From here the grid record belongs to the tree.
        err = Edr_Node_createRecordRef(doc, body, Edr_Insert_lastChild, nullptr, grid,
                                       Excel_gridRecordFree);
        if (err == Res_ok)
            err = Edr_Doc_getKeyedGroup(doc, pageKey, 1, &footer);
        if (err == Res_ok)
            err = Edr_Node_addId(doc, footer, ExcelPage_elementFooter);
        if (err == Res_ok && setup->footer)
            err = Excel_HeaderFooter_build(book, footer, setup->footer);
        if (err == Res_ok)
            err = Excel_Sheet_buildGrid(book, grid, body);
    }
    Edr_Node_release(doc, body);
    Edr_Node_release(doc, header);
    Edr_Node_release(doc, footer);
    // The cache is cleared on every exit so no later call reads a stale ordinal.
    book->currentOrdinal = 0;
    return err;
}

// ------------------------------------------------------ headers and footers

int Excel_HeaderFooter_build(ExcelLoad *book, Edr_Node *section, const char16_t *text)
{
    // Builds a table of one row and three cells (left, centre, right), parses the text into them,
    // and only then tags each node with its element id.
    if (!book || !book->doc || !section || !text)
        return Res_missingArgument;
    Edr_Doc *doc = book->doc;
    Edr_Node *table = nullptr, *row = nullptr, *cells[3] = {};
    int err = Edr_Node_createGroup(doc, section, Edr_Insert_lastChild, 0, &table);
    if (err == Res_ok)
        err = Edr_Node_createGroup(doc, table, Edr_Insert_lastChild, 0, &row);
    for (int i = 0; err == Res_ok && i < 3; i++)
        err = Edr_Node_createGroup(doc, row, Edr_Insert_lastChild, 0, &cells[i]);
    const char16_t *p = text;
    // Text before the first section code stands in the centre section, as
    // a header written without codes is centred.
    if (err == Res_ok && *p && !(p[0] == u'&' && (p[1] == u'L' || p[1] == u'C' || p[1] == u'R')))
        err = Excel_HeaderFooter_parseSegment(book, cells[1], &p);
    // parseSegment stops in front of the next &L, &C or &R, so each pass starts on a section code;
    // a repeated code such as "&La&Lb" appends both segments to the same cell.
    while (err == Res_ok && *p) {
        int which = -1;
        if (*p == u'&')
            which = p[1] == u'L' ? 0 : p[1] == u'C' ? 1 : p[1] == u'R' ? 2 : -1;
        if (which < 0) {
            p++;
            continue;
        }
        p += 2;
        err = Excel_HeaderFooter_parseSegment(book, cells[which], &p);
    }
    if (err == Res_ok)
        err = Edr_Node_addId(doc, table, ExcelPage_elementTable);
    if (err == Res_ok)
        err = Edr_Node_addId(doc, row, ExcelPage_elementRow);
    if (err == Res_ok)
        err = Edr_Node_addId(doc, cells[0], ExcelPage_elementCellLeft);
    if (err == Res_ok)
        err = Edr_Node_addId(doc, cells[1], ExcelPage_elementCellCentre);
    if (err == Res_ok)
        err = Edr_Node_addId(doc, cells[2], ExcelPage_elementCellRight);
    Edr_Node_release(doc, table);
    Edr_Node_release(doc, row);
    for (Edr_Node *cell : cells)
        Edr_Node_release(doc, cell);
    return err;
}

// Writes the default XF's font family (when its name is not empty) and size into the cell; a
// workbook without that XF or font adds nothing and still succeeds.
int Excel_HeaderFooter_setDefaultFont(ExcelLoad *book, Edr_Node *cell, Prop *scratch)
{
    const ExcelWorkbook *wb = book->workbook;
    if (!wb || !wb->xfs || wb->xfCount <= Excel_defaultXf)
        return Res_ok;
    const ExcelFont *font = wb->xfs[Excel_defaultXf].font;
    if (!font)
        return Res_ok;
    int err = Res_ok;
    size_t n = font->name ? Ustr_len(font->name) : 0;
    if (n) {
        Prop_setUstr(scratch, PropId_fontFamily, font->name, uint32_t(n));
        err = appendData(book->doc, cell, scratch);
        Prop_zero(scratch);
    }
    if (err == Res_ok) {
        // The height is taken as twips: 240 gives 240 * 45 = 10800.
        Prop_setLength(scratch, PropId_fontSize, twipLength * int32_t(font->height));
        err = appendData(book->doc, cell, scratch);
    }
    return err;
}

int Excel_HeaderFooter_setItalic(Edr_Doc *doc, Edr_Node *group, Prop *scratch, uint32_t keyword)
{
    return appendKeywordNode(doc, group, scratch, PropId_fontStyle, keyword);
}

int Excel_HeaderFooter_setBold(Edr_Doc *doc, Edr_Node *group, Prop *scratch, uint32_t keyword)
{
    return appendKeywordNode(doc, group, scratch, PropId_fontWeight, keyword);
}

// Starts the cell with the default font, then appends text runs and formatting nodes in reading
// order until the end of the text or the next section code, where it stops with the cursor on that
// "&".
int Excel_HeaderFooter_parseSegment(ExcelLoad *book, Edr_Node *cell, const char16_t **cursor)
{
    if (!book || !book->doc || !cell || !cursor || !*cursor)
        return Res_missingArgument;
    Edr_Doc *doc = book->doc;
    Prop scratch{};
    bool bold = false, italic = false, strike = false, underline = false;
    bool flagE = false, flagX = false, flagY = false; // kept, but they change nothing shown
    const char16_t *name = book->currentSheet ? book->currentSheet->name : nullptr;
    const char16_t *p = *cursor;
    int err = Excel_HeaderFooter_setDefaultFont(book, cell, &scratch);
    while (err == Res_ok && *p) {
        if (*p != u'&') {
            const char16_t *start = p;
            while (*p && *p != u'&')
                p++;
            // Plain text runs up to the next "&" or the end and becomes one text node.
            err = appendText(doc, cell, start, size_t(p - start));
            continue;
        }
        char16_t code = p[1];
        // The cursor is left on the "&", so Excel_HeaderFooter_build sees the section code.
        if (code == u'L' || code == u'C' || code == u'R')
            break;
        // Both the "&" and the code are passed; a trailing "&" takes the default branch, which
        // steps back onto the NUL.
        p += 2;
        switch (code) {
        case u'D':
        case u'F':
        case u'N':
        case u'T': break;
        case u'E': flagE = !flagE; break;
        case u'X': flagX = !flagX; break;
        case u'Y': flagY = !flagY; break;
        case u'B':
            bold = !bold;
            err = Excel_HeaderFooter_setBold(doc, cell, &scratch, bold ? kwBold : kwNormal);
            break;
        case u'I':
            italic = !italic;
            err = Excel_HeaderFooter_setItalic(doc, cell, &scratch, italic ? kwItalic : kwNormal);
            break;
        case u'S':
            strike = !strike;
            // Keyword 0 marks the decoration as switched off.
            err = appendKeywordNode(doc, cell, &scratch, PropId_textDecoration,
                                    strike ? uint32_t(kwLineThrough) : 0u);
            break;
        case u'U':
            underline = !underline;
            err = appendKeywordNode(doc, cell, &scratch, propUnderline,
                                    underline ? uint32_t(kwUnderline) : 0u);
            break;
        case u'&': err = appendText(doc, cell, u"&", 1); break;
        case u'A':
            // &A shows nothing when there is no current sheet or its name is empty.
            if (name && *name)
                err = appendText(doc, cell, name, Ustr_len(name));
            break;
        case u'P': err = pageNumber(book, cell, &p); break;
        case u'"': err = fontCode(book, cell, &scratch, &p, &bold, &italic); break;
        default:
            if (code >= u'0' && code <= u'9') {
                // The first digit was already passed, so reading restarts at p - 1: "&12" gives 12
                // points, "&500" is capped at 409.
                uint32_t points = readDigits(p - 1, &p, maxFontPoints);
                Prop_setLength(&scratch, PropId_fontSize, pointLength * int32_t(points));
                err = appendData(doc, cell, &scratch);
            } else {
                // The "&" is dropped; the character after it starts text.
                p--;
            }
            break;
        }
    }
    (void)flagE;
    (void)flagX;
    (void)flagY;
    *cursor = p;
    return err;
}
