// Presentation text boxes: the box of a shape's client text (its anchor
// turned by quarter turns and flips, shrunk by the insets, anchored
// vertically), the parsing of the client-text-box records with the
// slide-number, date and footer fields, and the building of paragraphs,
// line groups and runs from the text and its run chains.
//
// The records come straight from the file: every header and body is checked
// against the bytes that hold it, and indexes into the stored outline texts
// and field positions into the text are checked before use.
#include <algorithm>
#include <cstring>

#include "core/geom/matrix.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "core/style/prop.h"
#include "core/style/propids.h"
#include "core/style/stylerule.h"
#include "core/text/fmt.h"
#include "core/text/ustr.h"
#include "core/time/date.h"
#include "document/edr/node.h"
#include "core/time/httpdate.h"
#include "core/stream/bytestream.h"
#include "office/officeart/escher.h"
#include "office/powerpoint/ppttext.h"

namespace {

// Record types of client text.
enum : uint32_t {
    PptRec_outlineTextRef = 0x0F9E,
    PptRec_textHeader = 0x0F9F,
    PptRec_textChars = 0x0FA0,
    PptRec_styleTextProp = 0x0FA1,
    PptRec_textRuler = 0x0FA6,
    PptRec_textBytes = 0x0FA8,
    PptRec_slideNumber = 0x0FD8,
    PptRec_dateField = 0x0FF8,
    PptRec_dateTimeField = 0x0FF7, // a date or time field with its own format index
    PptRec_footerField = 0x0FFA,
    PptRec_textInteractiveInfo = 0x0FDF, // the text range of the click action before it
};

// Drawing properties of text boxes.
enum : uint32_t {
    EscherPropId_insetLeft = 129, // then top 130, right 131, bottom 132
    EscherPropId_wrapText = 133,
    EscherPropId_anchorText = 135,
    EscherPropId_textFlow = 136,
    EscherPropId_quarterTurns = 137,
};

constexpr uint32_t headerSize = 8;
constexpr int32_t quarterTurn = 90 * 65536;
constexpr uint32_t unlimited = UINT32_MAX;

int32_t clamp32(int64_t v)
{
    return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// A property value of the set, or fallback when absent.
int64_t propValue(const EscherProp *prop, int64_t fallback)
{
    return prop ? int64_t(int32_t(prop->value)) : fallback;
}

const HeaderFooterRec *activeHeaderFooter(const PptContext *ppt)
{
    return ppt->headerFooterB.first == 0 ? &ppt->headerFooterB : &ppt->headerFooterA;
}

// ------------------------------------------------------------- building

// The walk over the text: the current runs and what is left of them.
struct RunCursor {
    PptParaRun *para;
    uint32_t paraLeft;
    uint32_t paraIndex; // the position of para in its chain
    PptCharRun *chr;
    uint32_t chrLeft; // unlimited once the last character run is used up
};

// A used-up character run gives way to the next; the last one stays
// current for the rest of the text.
void nextCharRun(RunCursor *c)
{
    while (c->chrLeft == 0) {
        if (!c->chr->next) {
            c->chrLeft = unlimited;
            break;
        }
        c->chr = c->chr->next;
        c->chrLeft = c->chr->count;
    }
}

void nextParaRun(RunCursor *c)
{
    while (c->paraLeft == 0 && c->para->next) {
        c->para = c->para->next;
        c->paraLeft = c->para->count;
        c->paraIndex++;
    }
}

void consume(RunCursor *c, uint32_t n)
{
    if (c->chrLeft != unlimited)
        c->chrLeft -= std::min(n, c->chrLeft);
    c->paraLeft -= std::min(n, c->paraLeft);
}

// Whether a hyperlink of the text starts or ends at character i.
bool linkEdge(const PptContext *ppt, uint32_t i)
{
    for (uint32_t k = 0; k < ppt->linkCount; k++)
        if (ppt->links[k].begin == i || ppt->links[k].end == i)
            return true;
    return false;
}

bool inLink(const PptContext *ppt, uint32_t i)
{
    for (uint32_t k = 0; k < ppt->linkCount; k++)
        if (ppt->links[k].begin <= i && i < ppt->links[k].end)
            return true;
    return false;
}

// A hyperlink's characters: underlined, in the scheme's hyperlink colour.
PptCharRun linkRun(const PptCharRun *run)
{
    PptCharRun linked = *run;
    linked.next = nullptr;
    linked.props.mask |= PptChar_flags | PptChar_colour;
    linked.props.flags |= PptCharFlag_underline;
    linked.props.colour = uint32_t(PptText_linkSchemeIndex) << 24;
    return linked;
}

// One paragraph being built.
struct ParaState {
    Edr_Node *para;
    Edr_Node *line;      // the current line group, or null
    Edr_Node *container; // para or line
    bool lineEmpty;
};

// The paragraph run a paragraph starts with. The box's first paragraph
// takes no space before it: the box's top inset is where its text starts,
// and a space before the first line would push the whole text down.
PptParaRun paragraphRun(const RunCursor *c, bool first)
{
    PptParaRun run = *c->para;
    run.next = nullptr;
    if (first) {
        run.props.spaceBefore = 0;
        run.props.mask |= PptPara_spaceBefore;
    }
    return run;
}

int ensureParagraph(PptContext *ppt, Edr_Node *group, uint32_t textType, const RunCursor *c,
                    ParaState *s, bool *first)
{
    if (s->para)
        return Res_ok;
    PptParaRun run = paragraphRun(c, *first);
    *first = false;
    int err = Ppt_startParagraph(ppt, &run, c->chr, group, &s->para, textType);
    s->container = s->para;
    return err;
}

void endParagraph(PptContext *ppt, ParaState *s)
{
    Edr_Node_release(ppt->doc, s->line);
    Edr_Node_release(ppt->doc, s->para);
    *s = ParaState{nullptr, nullptr, nullptr, true};
}

// An empty paragraph without a bullet holding U+00A0.
int emptyParagraph(PptContext *ppt, Edr_Node *group, uint32_t textType, const RunCursor *c,
                   bool *first)
{
    PptParaRun run = paragraphRun(c, *first);
    *first = false;
    run.props.mask |= PptPara_bulletFlags;
    run.props.bulletFlags = 0;
    run.props.bulletOpen = 0;
    Edr_Node *node = nullptr;
    int err = Ppt_startParagraph(ppt, &run, c->chr, group, &node, textType);
    if (!err)
        err = PptText_addNbsp(ppt, c->chr, node);
    Edr_Node_release(ppt->doc, node);
    return err;
}

// VT: the line ends; lines alternate between a line group in the paragraph
// and the paragraph itself.
int lineBreak(PptContext *ppt, ParaState *s, const RunCursor *c, uint32_t element)
{
    int err = Res_ok;
    if (s->lineEmpty)
        err = PptText_addNbsp(ppt, c->chr, s->container);
    if (err)
        return err;
    if (s->container == s->para) {
        err = Edr_Node_createGroup(ppt->doc, s->para, Edr_Insert_lastChild, element, &s->line);
        if (!err)
            s->container = s->line;
    } else {
        Edr_Node_release(ppt->doc, s->line);
        s->line = nullptr;
        s->container = s->para;
    }
    s->lineEmpty = true;
    return err;
}

// ------------------------------------------------------------- parsing

// What the record walk collects.
struct Parsed {
    uint32_t textType;
    char16_t *text;
    size_t textLength; // of text, up to its first 0 character
    PptParaRun *paraRuns;
    PptCharRun *charRuns;
    bool owned; // text and runs read here (not an outline text)
    char16_t *fieldText;
    bool fieldOwned;
    bool hasField;
    uint32_t fieldIndex;
    const PptLinkRange *links;
    uint32_t linkCount;
    PptLinkRange ownLinks[PptText_maxLinks];
    // The rulers met since the paragraph runs were read, applied to them
    // once the walk is over: applying each ruler record to every run as it
    // comes would take time of the runs times the rulers.
    PptRuler ruler;
    bool ruled;
};

void freeParsed(Parsed *p)
{
    if (p->fieldOwned)
        Mem_free(p->fieldText);
    if (p->owned) {
        Mem_free(p->text);
        Ppt_freeRuns(p->paraRuns, p->charRuns);
    }
}

// The text of a field record; acted on only while no field text exists.
int readField(PptContext *ppt, Parsed *p, uint32_t type, const uint8_t *body, uint32_t length)
{
    if (p->fieldText || !p->text || length < 4)
        return Res_ok;
    const HeaderFooterRec *hf = activeHeaderFooter(ppt);
    if (type == PptRec_slideNumber) {
        char buffer[16]; // "-2147483648" and its NUL
        Fmt_snprintf(buffer, sizeof buffer, "%d", ppt->slideNumber);
        p->fieldText = Ustr_fromCstr(buffer);
        p->fieldOwned = p->fieldText != nullptr;
    } else if (type == PptRec_footerField) {
        p->fieldText = hf->footerText;
        p->fieldOwned = false;
    } else if (type == PptRec_dateTimeField) {
        // The field names its format (the byte after the position); it
        // shows the current date or time whatever the slide's settings.
        BrokenTime parts{};
        Date_toLocalParts(&parts, Date_now(nullptr));
        char buffer[PptText_dateSize];
        PptText_formatDate(&parts, length > 4 ? body[4] : 0u, buffer);
        p->fieldText = Ustr_fromCstr(buffer);
        p->fieldOwned = p->fieldText != nullptr;
    } else {
        BrokenTime parts{};
        Date_toLocalParts(&parts, Date_now(nullptr));
        if (hf->userDate) {
            p->fieldText = hf->userDateText;
            p->fieldOwned = false;
        } else {
            char buffer[PptText_dateSize];
            PptText_formatDate(&parts, hf->formatId, buffer);
            p->fieldText = Ustr_fromCstr(buffer);
            p->fieldOwned = p->fieldText != nullptr;
        }
    }
    p->hasField = true;
    p->fieldIndex = Bytes_peekU32Le(body);
    return Res_ok;
}

// A new text of count characters, two bytes each (wide) or one.
int readText(Parsed *p, const uint8_t *body, uint32_t count, bool wide)
{
    char16_t *text = static_cast<char16_t *>(Mem_malloc((size_t(count) + 1) * sizeof(char16_t)));
    if (!text)
        return Res_noMemory;
    for (uint32_t i = 0; i < count; i++)
        text[i] = wide ? char16_t(Bytes_peekU16Le(body + 2 * i)) : char16_t(body[i]);
    text[count] = 0;
    // A second text record replaces the first; a field read for the first
    // pointed into a text that is gone.
    Mem_free(p->text);
    p->text = text;
    // Kept for the style-run records that follow: measuring the text for
    // each of them would take time of the text times the records.
    p->textLength = Ustr_len(text);
    return Res_ok;
}

// Acts on one record. 1 in *stop ends the walk without building.
int readRecord(PptContext *ppt, Parsed *p, const EscherRecordHeader *h, const uint8_t *body,
               bool *stop)
{
    switch (h->type) {
    case PptRec_textHeader:
        if (h->length >= 4)
            p->textType = Bytes_peekU32Le(body);
        return Res_ok;
    case PptRec_textChars: return readText(p, body, h->length / 2, true);
    case PptRec_textBytes: return readText(p, body, h->length, false);
    case PptRec_styleTextProp: {
        if (!p->text) {
            *stop = true;
            return Res_ok;
        }
        Ppt_freeRuns(p->paraRuns, p->charRuns);
        p->paraRuns = nullptr;
        p->charRuns = nullptr;
        // Rulers met before belonged to the runs just freed.
        p->ruler = PptRuler{};
        p->ruled = false;
        return Ppt_parseRuns(body, h->length, uint32_t(std::min<size_t>(p->textLength, UINT32_MAX)),
                             &p->paraRuns, &p->charRuns);
    }
    case PptRec_textRuler:
        if (p->paraRuns) {
            Ppt_readRuler(body, h->length, &p->ruler);
            p->ruled = true;
        }
        return Res_ok;
    case PptRec_textInteractiveInfo:
        PptText_addLink(p->ownLinks, &p->linkCount, body, h->length);
        p->links = p->ownLinks;
        return Res_ok;
    case PptRec_slideNumber:
    case PptRec_dateField:
    case PptRec_dateTimeField:
    case PptRec_footerField: return readField(ppt, p, h->type, body, h->length);
    default: return Res_ok;
    }
}

// The records after the first: walked from the start of the data.
int walkRecords(PptContext *ppt, Parsed *p, const uint8_t *data, uint32_t length, bool *stop)
{
    uint32_t pos = 0;
    while (pos < length && !*stop) {
        uint32_t left = length - pos;
        if (left < headerSize)
            return PptText_errRecord;
        EscherRecordHeader h{};
        Escher_parseRecordHeader(data + pos, &h);
        if (h.length > left - headerSize)
            return PptText_errRecord;
        int err = readRecord(ppt, p, &h, data + pos + headerSize, stop);
        if (err)
            return err;
        pos += headerSize + h.length;
    }
    return Res_ok;
}

} // namespace

void PptText_formatDate(const BrokenTime *t, uint32_t formatId, char *out)
{
    int32_t day = t->mday;
    int32_t month = t->mon + 1;
    int32_t year = int32_t(std::clamp<int64_t>(int64_t(t->year) + 1900, INT32_MIN, INT32_MAX));
    int32_t year2 = year % 100;
    if (year2 < 0)
        year2 += 100;
    const char *monthName = Date_monthName(t->mon);
    const char *weekday = Date_weekdayName(t->wday);
    if (!monthName)
        monthName = "";
    if (!weekday)
        weekday = "";
    const size_t n = PptText_dateSize;
    switch (formatId) {
    case 1: Fmt_snprintf(out, n, "%s, %02d %s %4d", weekday, day, monthName, year); break;
    case 2: Fmt_snprintf(out, n, "%2d %s, %4d", day, monthName, year); break;
    case 3: Fmt_snprintf(out, n, "%02d %s %4d", day, monthName, year); break;
    case 4: Fmt_snprintf(out, n, "%2d-%.3s-%02d", day, monthName, year2); break;
    case 5: Fmt_snprintf(out, n, "%s %02d", monthName, year2); break;
    case 6: Fmt_snprintf(out, n, "%.3s-%02d", monthName, year2); break;
    case 7:
        Fmt_snprintf(out, n, "%02d/%02d/%04d %02d:%02d", day, month, year, t->hour, t->min);
        break;
    case 8:
        Fmt_snprintf(out, n, "%02d/%02d/%04d %02d:%02d:%02d", day, month, year, t->hour, t->min,
                     t->sec);
        break;
    case 9: Fmt_snprintf(out, n, "%02d:%02d", t->hour, t->min); break;
    case 10: Fmt_snprintf(out, n, "%02d:%02d:%02d", t->hour, t->min, t->sec); break;
    // The 12-hour clock shows 12 for noon and midnight.
    case 11:
        Fmt_snprintf(out, n, "%2d:%02d %s", (t->hour + 11) % 12 + 1, t->min,
                     t->hour >= 12 ? "PM" : "AM");
        break;
    case 12:
        Fmt_snprintf(out, n, "%2d:%02d:%02d %s", (t->hour + 11) % 12 + 1, t->min, t->sec,
                     t->hour >= 12 ? "PM" : "AM");
        break;
    default: Fmt_snprintf(out, n, "%02d/%02d/%04d", day, month, year); break;
    }
}

namespace {

// Record types of the extended properties in a shape's client data.
enum : uint32_t {
    PptRec_progTags = 0x1388,
    PptRec_progBinaryTag = 0x138A,
    PptRec_binaryTagData = 0x138B,
    PptRec_cString = 0x0FBA,
    PptRec_extendedTextProps = 0x0FAC,
};

// The next record of data at *at: false when no whole header is left or
// the body runs past the data.
bool nextRecord(const uint8_t *data, uint32_t length, uint32_t *at, EscherRecordHeader *h,
                const uint8_t **body)
{
    if (length - *at < headerSize)
        return false;
    Escher_parseRecordHeader(data + *at, h);
    if (h->length > length - *at - headerSize)
        return false;
    *body = data + *at + headerSize;
    *at += headerSize + h->length;
    return true;
}

// The first child of type in data, or false.
bool findChild(const uint8_t *data, uint32_t length, uint32_t type, const uint8_t **body,
               uint32_t *bodyLength)
{
    uint32_t at = 0;
    EscherRecordHeader h{};
    const uint8_t *b = nullptr;
    while (data && nextRecord(data, length, &at, &h, &b)) {
        if (h.type == type) {
            *body = b;
            *bodyLength = h.length;
            return true;
        }
    }
    return false;
}

// A binary tag's name: "___PPT9" in UTF-16.
bool isExtendedTagName(const uint8_t *b, uint32_t length)
{
    static constexpr char name[] = "___PPT9";
    const uint32_t n = sizeof name - 1;
    if (length != 2 * n)
        return false;
    for (uint32_t i = 0; i < n; i++)
        if (Bytes_peekU16Le(b + 2 * i) != uint8_t(name[i]))
            return false;
    return true;
}

// Skips the optional fields masks names: each bit with its field width in
// bytes (in file order); false when a field does not fit or an unknown
// bit carries a field this reader cannot size.
struct MaskField {
    uint8_t bit;
    uint8_t width;
};

bool skipFields(ByteCursor *c, uint32_t mask, const MaskField *fields, size_t count, uint32_t known)
{
    if (mask & ~known)
        return false;
    for (size_t i = 0; i < count; i++) {
        if (!(mask & (1u << fields[i].bit)))
            continue;
        if (ByteCursor_left(c) < fields[i].width)
            return false;
        c->at += fields[i].width;
    }
    return true;
}

// The next field of width bytes (2 or 4) into *value; false when it does
// not fit.
bool takeField(ByteCursor *c, uint32_t width, uint32_t *value)
{
    if (ByteCursor_left(c) < width)
        return false;
    *value = width == 4 ? ByteCursor_u32(c) : ByteCursor_u16(c);
    return true;
}

// One entry (paragraph, character and spelling exceptions) of a
// StyleTextProp9 body; false when it cannot be read whole.
bool readNumberEntry(ByteCursor *c, PptAutoNumber *out)
{
    *out = PptAutoNumber{false, PptNumber_arabicPeriod, 1};
    // Paragraph: bit 23 a picture bullet, bit 25 whether the bullet is a
    // number, bit 24 the scheme and first number.
    uint32_t mask = 0, v = 0;
    if (!takeField(c, 4, &mask) || (mask & ~((1u << 23) | (1u << 24) | (1u << 25))))
        return false;
    if ((mask & (1u << 23)) && !takeField(c, 2, &v))
        return false;
    if (mask & (1u << 25)) {
        if (!takeField(c, 2, &v))
            return false;
        out->numbered = v != 0;
    }
    if (mask & (1u << 24)) {
        if (!takeField(c, 4, &v))
            return false;
        out->scheme = uint16_t(v);
        out->start = uint16_t(v >> 16) ? uint16_t(v >> 16) : uint16_t(1);
    }
    // Character: the style flags carry no fields; bit 20 a run id word.
    static constexpr MaskField charFields[] = {{20, 4}};
    if (!takeField(c, 4, &mask) || !skipFields(c, mask, charFields, 1, 0xFFFFu | (1u << 20)))
        return false;
    // Spelling and language: bits 0-2 and 6 a word each, 5 a run id word,
    // 9 a count of smart tags and their ids.
    static constexpr MaskField siFields[] = {{0, 2}, {1, 2}, {2, 2}, {6, 2}, {5, 4}};
    if (!takeField(c, 4, &mask) || !skipFields(c, mask & ~(1u << 9), siFields, 5, 0x67u))
        return false;
    if (mask & (1u << 9)) {
        uint32_t tags = 0;
        if (!takeField(c, 4, &tags) || ByteCursor_left(c) / 4 < tags)
            return false;
        c->at += 4 * size_t(tags);
    }
    return true;
}

uint32_t putAscii(char16_t *out, uint32_t at, const char *s)
{
    while (*s && at + 1 < PptText_numberSize)
        out[at++] = char16_t(*s++);
    return at;
}

// n as letters: a..z, then aa..zz and so on (the letter repeated).
uint32_t putLetters(char16_t *out, uint32_t at, uint32_t n, bool upper)
{
    uint32_t times = (n - 1) / 26 + 1;
    char16_t letter = char16_t((upper ? u'A' : u'a') + (n - 1) % 26);
    for (uint32_t i = 0; i < times && at + 1 < PptText_numberSize; i++)
        out[at++] = letter;
    return at;
}

uint32_t putRoman(char16_t *out, uint32_t at, uint32_t n, bool upper)
{
    static constexpr struct {
        uint32_t value;
        const char *digits;
    } table[] = {{1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"},
                 {90, "xc"},  {50, "l"},   {40, "xl"}, {10, "x"},   {9, "ix"},
                 {5, "v"},    {4, "iv"},   {1, "i"}};
    for (const auto &t : table) {
        while (n >= t.value) {
            for (const char *d = t.digits; *d && at + 1 < PptText_numberSize; d++)
                out[at++] = char16_t(upper ? *d - 'a' + 'A' : *d);
            n -= t.value;
        }
    }
    return at;
}

} // namespace

bool PptText_findNumbering(const uint8_t *clientData, uint32_t length, const uint8_t **body,
                           uint32_t *bodyLength)
{
    *body = nullptr;
    *bodyLength = 0;
    const uint8_t *tags = nullptr;
    uint32_t tagsLength = 0;
    if (!findChild(clientData, length, PptRec_progTags, &tags, &tagsLength))
        return false;
    // Each binary tag: its name, then its data.
    uint32_t at = 0;
    EscherRecordHeader h{};
    const uint8_t *tag = nullptr;
    while (nextRecord(tags, tagsLength, &at, &h, &tag)) {
        if (h.type != PptRec_progBinaryTag)
            continue;
        const uint32_t tagLength = h.length;
        uint32_t inner = 0;
        EscherRecordHeader name{};
        const uint8_t *nameBody = nullptr;
        if (!nextRecord(tag, tagLength, &inner, &name, &nameBody) || name.type != PptRec_cString ||
            !isExtendedTagName(nameBody, name.length))
            continue;
        const uint8_t *data = nullptr;
        uint32_t dataLength = 0;
        if (findChild(tag + inner, tagLength - inner, PptRec_binaryTagData, &data, &dataLength) &&
            findChild(data, dataLength, PptRec_extendedTextProps, body, bodyLength))
            return true;
    }
    return false;
}

PptNumberWalk PptText_numberWalk(const uint8_t *body, uint32_t length)
{
    PptNumberWalk walk{};
    walk.body = body;
    walk.length = body ? length : 0;
    walk.failed = body == nullptr;
    walk.entry = PptAutoNumber{false, PptNumber_arabicPeriod, 1};
    return walk;
}

PptAutoNumber PptText_numberAt(PptNumberWalk *walk, uint32_t index)
{
    const PptAutoNumber none{false, PptNumber_arabicPeriod, 1};
    // Behind the walk: from the start again (a failed entry also spoilt
    // the last one kept).
    if (index + 1 < walk->read || (walk->failed && index < walk->read))
        *walk = PptText_numberWalk(walk->body, walk->length);
    if (walk->failed)
        return none;
    ByteCursor c = ByteCursor_make(walk->body, walk->length, 0);
    c.at += walk->at;
    while (walk->read <= index) {
        if (!readNumberEntry(&c, &walk->entry)) {
            walk->failed = true;
            return none;
        }
        walk->read++;
    }
    walk->at = uint32_t(c.at - c.start);
    return walk->entry;
}

uint32_t PptText_formatNumber(uint16_t scheme, uint32_t n, char16_t out[PptText_numberSize])
{
    if (n == 0)
        n = 1;
    const char *before = "";
    const char *after = ".";
    enum { arabic, alpha, roman } kind = arabic;
    bool upper = false;
    switch (scheme) {
    case PptNumber_alphaLowerPeriod: kind = alpha; break;
    case PptNumber_alphaUpperPeriod: kind = alpha, upper = true; break;
    case PptNumber_arabicParenRight: after = ")"; break;
    case PptNumber_romanLowerParens: kind = roman, before = "(", after = ")"; break;
    case PptNumber_romanLowerParenRight: kind = roman, after = ")"; break;
    case PptNumber_romanLowerPeriod: kind = roman; break;
    case PptNumber_romanUpperPeriod: kind = roman, upper = true; break;
    case PptNumber_alphaLowerParens: kind = alpha, before = "(", after = ")"; break;
    case PptNumber_alphaLowerParenRight: kind = alpha, after = ")"; break;
    case PptNumber_alphaUpperParens: kind = alpha, upper = true, before = "(", after = ")"; break;
    case PptNumber_alphaUpperParenRight: kind = alpha, upper = true, after = ")"; break;
    case PptNumber_arabicParens: before = "(", after = ")"; break;
    case PptNumber_arabicPlain: after = ""; break;
    case PptNumber_romanUpperParens: kind = roman, upper = true, before = "(", after = ")"; break;
    case PptNumber_romanUpperParenRight: kind = roman, upper = true, after = ")"; break;
    default: break;
    }
    if (kind == roman && n > 3999)
        kind = arabic;
    // Letters repeat once per 26: keep the run within the buffer.
    if (kind == alpha && n > 26 * 8)
        kind = arabic;
    uint32_t at = putAscii(out, 0, before);
    if (kind == alpha) {
        at = putLetters(out, at, n, upper);
    } else if (kind == roman) {
        at = putRoman(out, at, n, upper);
    } else {
        char digits[12];
        Fmt_snprintf(digits, sizeof digits, "%u", unsigned(n));
        at = putAscii(out, at, digits);
    }
    at = putAscii(out, at, after);
    out[at] = 0;
    return at;
}

void PptText_addLink(PptLinkRange *links, uint32_t *count, const uint8_t *body, uint32_t length)
{
    if (length < 8 || *count >= PptText_maxLinks)
        return;
    PptLinkRange range{Bytes_peekU32Le(body), Bytes_peekU32Le(body + 4)};
    if (range.begin < range.end)
        links[(*count)++] = range;
}

void Ppt_freeRuns(PptParaRun *paraRuns, PptCharRun *charRuns)
{
    while (paraRuns) {
        PptParaRun *next = paraRuns->next;
        Mem_free(paraRuns);
        paraRuns = next;
    }
    while (charRuns) {
        PptCharRun *next = charRuns->next;
        Mem_free(charRuns);
        charRuns = next;
    }
}

int PptText_addNbsp(PptContext *ppt, const PptCharRun *run, Edr_Node *container)
{
    PptCharRun copy = *run;
    copy.next = nullptr;
    if (copy.props.mask & PptChar_flags)
        copy.props.flags &= uint8_t(~PptCharFlag_underline);
    static constexpr char16_t nbsp[1] = {0xA0};
    return Ppt_addTextRun(ppt, &copy, container, nbsp, 1);
}

int PptText_buildRuns(PptContext *ppt, Edr_Node *group, char16_t *text, uint32_t textType,
                      PptParaRun *paraRuns, PptCharRun *charRuns, const char16_t *fieldText,
                      const char16_t *fieldPos)
{
    if (!text)
        return Res_ok;
    size_t length = Ustr_len(text);
    uint32_t cover = uint32_t(std::min<size_t>(length + 1, UINT32_MAX));
    PptParaRun wholePara{cover, 0, PptParaProps{}, nullptr};
    PptCharRun wholeChars{cover, PptCharProps{}, nullptr};
    if (!paraRuns) {
        paraRuns = &wholePara;
        charRuns = &wholeChars;
    } else if (!charRuns) {
        charRuns = &wholeChars;
    }
    Ppt_applyCharMax(paraRuns, charRuns);

    RunCursor c{paraRuns, paraRuns->count, 0, charRuns, charRuns->count};
    PptNumberWalk numbers = PptText_numberWalk(ppt->numbering, ppt->numberingLength);
    ParaState s{nullptr, nullptr, nullptr, true};
    bool first = true;
    // A field without a text (a footer or a fixed date that the header
    // and footer record leaves empty) shows nothing in place of its
    // placeholder character.
    const char16_t *field = fieldPos;
    size_t fieldLength = fieldText ? Ustr_len(fieldText) : 0;
    char16_t *p = text;
    int err = Res_ok;
    bool done = false;
    // Numbered lists start afresh in every box.
    memset(ppt->numberState, 0, sizeof ppt->numberState);
    while (!err && !done) {
        nextParaRun(&c);
        ppt->paragraphNumber = PptText_numberAt(&numbers, c.paraIndex);
        bool paragraphEnds = false;
        while (!err && !paragraphEnds) {
            nextCharRun(&c);
            // A segment: up to a stop character, the field or the end of
            // the character run.
            char16_t *start = p;
            uint32_t n = 0;
            while (*p && *p != 13 && *p != 11 && p != field && n < c.chrLeft &&
                   (n == 0 || !linkEdge(ppt, uint32_t(p - text)))) {
                p++;
                n++;
            }
            if (n > 0) {
                err = ensureParagraph(ppt, group, textType, &c, &s, &first);
                if (err)
                    break;
                if (s.lineEmpty && *start == ' ')
                    *start = 0xA0;
                PptCharRun linked{};
                const PptCharRun *run = c.chr;
                if (inLink(ppt, uint32_t(start - text))) {
                    linked = linkRun(c.chr);
                    run = &linked;
                }
                err = Ppt_addTextRun(ppt, run, s.container, start, n);
                s.lineEmpty = false;
                consume(&c, n);
                continue;
            }
            if (p == field) {
                // Only a field with a text opens a paragraph: the
                // placeholder of one without leaves the line as it was, so
                // that a paragraph holding nothing else stays an empty one
                // without a bullet.
                if (fieldText)
                    err = ensureParagraph(ppt, group, textType, &c, &s, &first);
                if (!err && fieldLength > 0) {
                    err = Ppt_addTextRun(ppt, c.chr, s.container, fieldText, uint32_t(fieldLength));
                    s.lineEmpty = false;
                }
                field = nullptr;
                if (*p == 0) {
                    done = true;
                    paragraphEnds = true;
                } else {
                    p++;
                    consume(&c, 1);
                }
            } else if (*p == 0) {
                done = true;
                paragraphEnds = true;
            } else if (*p == 11) {
                err = ensureParagraph(ppt, group, textType, &c, &s, &first);
                if (!err)
                    err = lineBreak(ppt, &s, &c, ppt->textBoxElement);
                p++;
                consume(&c, 1);
            } else {
                // CR ends the paragraph.
                p++;
                consume(&c, 1);
                paragraphEnds = true;
            }
        }
        if (!err && s.lineEmpty) {
            if (s.para)
                err = PptText_addNbsp(ppt, c.chr, s.container);
            else
                err = emptyParagraph(ppt, group, textType, &c, &first);
        }
        endParagraph(ppt, &s);
        // A CR that ends the text leaves one empty paragraph after it
        // (unless a field at the end follows, which makes that paragraph).
        if (!err && !done && *p == 0 && p != field) {
            nextParaRun(&c);
            nextCharRun(&c);
            err = emptyParagraph(ppt, group, textType, &c, &first);
            done = true;
        }
    }
    endParagraph(ppt, &s);
    ppt->paragraphNumber = PptAutoNumber{};
    return err;
}

int PptText_parseRecords(PptContext *ppt, Edr_Node *group, const uint8_t *data, uint32_t length)
{
    if (!data || length < headerSize)
        return PptText_errRecord;
    EscherRecordHeader first{};
    Escher_parseRecordHeader(data, &first);
    if (first.length > length - headerSize)
        return PptText_errRecord;

    Parsed p{};
    p.textType = 4;
    int err = Res_ok;
    if (first.type == PptRec_outlineTextRef) {
        if (first.length < 4)
            return PptText_errRecord;
        uint32_t index = Bytes_peekU32Le(data + headerSize);
        if (!ppt->outlineTexts || index >= ppt->outlineTextCount)
            return PptText_errOutlineIndex;
        const PptOutlineText *entry = &ppt->outlineTexts[index];
        p.textType = entry->textType;
        p.text = entry->text;
        p.paraRuns = entry->paraRuns;
        p.charRuns = entry->charRuns;
        p.links = entry->links;
        p.linkCount = std::min<uint32_t>(entry->linkCount, PptText_maxLinks);
    } else {
        p.owned = true;
        bool stop = false;
        err = walkRecords(ppt, &p, data, length, &stop);
        if (stop) {
            freeParsed(&p);
            return err;
        }
        if (p.ruled)
            Ppt_applyRulerFields(&p.ruler, p.paraRuns);
    }
    if (!err && p.text) {
        size_t textLength = Ustr_len(p.text);
        const char16_t *fieldPos = nullptr;
        if (p.hasField && p.fieldIndex <= textLength)
            fieldPos = p.text + p.fieldIndex;
        if (textLength > 0 || (fieldPos == p.text && p.fieldText)) {
            ppt->links = p.links;
            ppt->linkCount = p.linkCount;
            err = PptText_buildRuns(ppt, group, p.text, p.textType, p.paraRuns, p.charRuns,
                                    p.fieldText, fieldPos);
            ppt->links = nullptr;
            ppt->linkCount = 0;
        }
    }
    freeParsed(&p);
    return err;
}

int PptText_buildTextBox(PptContext *ppt, Edr_Node *parent, const EscherShape *shape,
                         const int32_t anchor[4], int32_t rotation)
{
    if (!shape->textbox.bytes || shape->textbox.length == 0 ||
        !(shape->flags & EscherFsp_haveAnchor))
        return Res_ok;
    int64_t x = anchor[0];
    int64_t y = anchor[1];
    int64_t w = anchor[2];
    int64_t h = anchor[3];
    if (w < 0) {
        x += w;
        w = -w;
    }
    if (h < 0) {
        y += h;
        h = -h;
    }
    const EscherPropSet *props = shape->props;
    uint32_t q = uint32_t(propValue(Escher_propFind(EscherPropId_quarterTurns, props), 0)) & 3;
    if (((q & 1) && (shape->flags & EscherFsp_flipH)) ||
        (!(q & 1) && (shape->flags & EscherFsp_flipV)))
        q = (q + 2) & 3;
    int64_t flow = propValue(Escher_propFind(EscherPropId_textFlow, props), 0);
    if (flow == 1 || flow == 3 || flow == 5)
        q = (q + 3) & 3;
    else if (flow == 2)
        q = (q + 1) & 3;
    if (q & 1) {
        int64_t d = (w - h) / 2;
        std::swap(w, h);
        x += d;
        y -= d;
    }
    rotation = int32_t(uint32_t(rotation) - q * uint32_t(quarterTurn));

    int64_t insets[4] = {6553, 3276, 6553, 3276};
    for (uint32_t i = 0; i < 4; i++) {
        const EscherProp *prop = Escher_propFind(EscherPropId_insetLeft + i, props);
        if (prop)
            insets[i] = int64_t(int32_t(prop->value)) * 65536 / 914400;
    }
    int64_t a = insets[q], b = insets[(q + 1) & 3], c = insets[(q + 2) & 3],
            e = insets[(q + 3) & 3];
    if (a + c < w) {
        x += a;
        w -= a + c;
    }
    if (b + e < h) {
        y += b;
        h -= b + e;
    }

    int64_t anchorText =
        propValue(Escher_propFindInherited(EscherPropId_anchorText, props, ppt->masterDrawing), -1);
    uint32_t vertical = KwId_top;
    if (anchorText == 1 || anchorText == 4) {
        y += h / 2;
        vertical = KwId_middle;
    } else if (anchorText == 2 || anchorText == 5 || anchorText == 7 || anchorText == 9) {
        y += h;
        vertical = KwId_bottom;
    }

    Prop p{};
    Prop_set(&p, PropId_position, PropType_pointer, uintptr_t(uint32_t(clamp32(x))),
             uint32_t(clamp32(y)));
    int err = Edr_Node_createData(ppt->doc, parent, Edr_Insert_lastChild, nullptr, &p);
    if (err)
        return err;
    Edr_Node *group = nullptr;
    err = Edr_Node_createGroup(ppt->doc, parent, Edr_Insert_lastChild, ppt->textBoxElement, &group);
    if (err)
        return err;
    // A text that cannot be parsed keeps what was built; the box then gets
    // no style.
    // The shape's client data may number its paragraphs.
    (void)PptText_findNumbering(shape->clientData.bytes, shape->clientData.length, &ppt->numbering,
                                &ppt->numberingLength);
    err = PptText_parseRecords(ppt, group, shape->textbox.bytes, shape->textbox.length);
    ppt->numbering = nullptr;
    ppt->numberingLength = 0;
    if (err || w <= 0) {
        Edr_Node_release(ppt->doc, group);
        return Res_ok;
    }

    StyleRule *rule = nullptr;
    err = StyleRule_create(&rule);
    if (!err) {
        Prop_setType(&p, PropId_verticalAnchor, uint16_t(vertical));
        err = StyleRule_appendProp(rule, &p);
    }
    if (!err && rotation != 0) {
        Matrix m;
        Matrix_setIdentity(&m);
        Matrix_rotation(&m, int32_t(0u - uint32_t(rotation)));
        Prop_set(&p, PropId_transform, PropType_matrix, reinterpret_cast<uintptr_t>(&m), 0);
        err = StyleRule_appendProp(rule, &p);
        if (!err) {
            Prop_setLength(&p, PropId_height, clamp32(h));
            err = StyleRule_appendProp(rule, &p);
        }
    }
    if (!err) {
        Prop_setLength(&p, PropId_width, clamp32(w));
        err = StyleRule_appendProp(rule, &p);
    }
    // Tab stops of the paragraphs count from the box's left edge.
    if (!err) {
        Prop_setLength(&p, PropId_tabOrigin, clamp32(x));
        err = StyleRule_appendProp(rule, &p);
    }
    // The box is one block at its position: its paragraphs stack inside it
    // instead of each being placed at the position on its own.
    if (!err) {
        Prop_setType(&p, PropId_display, KwId_block);
        err = StyleRule_appendProp(rule, &p);
    }
    if (!err) {
        const EscherProp *wrap =
            Escher_propFindInherited(EscherPropId_wrapText, props, ppt->masterDrawing);
        const EscherProp *flowProp =
            Escher_propFindInherited(EscherPropId_textFlow, props, ppt->masterDrawing);
        if (wrap && wrap->value != 0 && (!flowProp || flowProp->value == 0)) {
            Prop_setType(&p, PropId_whiteSpace, KwId_pre);
            err = StyleRule_appendProp(rule, &p);
        }
    }
    uint32_t serial = 0;
    if (!err)
        err = Ppt_addItemWithSerial(ppt, rule, &serial);
    if (err) {
        StyleRule_destroy(rule);
    } else {
        // The style sheet owns the rule now; a box whose id cannot be added
        // keeps its text without the style.
        (void)Edr_Node_addId(ppt->doc, group, serial);
    }
    Edr_Node_release(ppt->doc, group);
    return Res_ok;
}
