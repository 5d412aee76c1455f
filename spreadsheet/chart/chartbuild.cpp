// Chart drawing: a chart record turned into document nodes under the
// chart's group: the chart and plot areas, the value scale with its
// gridlines and labels, the series as lines, bars or pie slices, titles
// and the legend.
//
// Geometry is worked out in chart coordinates (16.16 inches from the
// chart's top-left corner, y downward). The group starts with an offset
// node (property 74) at the chart's position; every further item is placed
// by an offset node of its own at the chart's position plus the item's
// place in the chart, and paths are built with y upward from their offset,
// as the drawing layout reads them.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/geom/fixed.h"
#include "core/geom/matrix.h"
#include "core/geom/rect.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "core/style/prop.h"
#include "core/text/ustr.h"
#include "document/edr/node.h"
#include "document/style/value.h"
#include "graphics/path.h"
#include "spreadsheet/chart/chart.h"
#include "spreadsheet/format/numfmt.h"
#include "spreadsheet/formula/ptg.h"
#include "graphics/gradfill.h"
#include "core/container/gradient.h"
#include "core/container/stoplist.h"

namespace {

constexpr double kEps = 2.220446049250313e-16;
constexpr int32_t kMaxText = 15000;
constexpr int32_t kTickLength = 1600; // as long as a line marker is wide
// The value axis's boundaries when it has many intervals: the closest it
// draws two of them (one pixel of a screen at 96 pixels per inch, at the
// scale the chart is laid out) and the most it draws; an axis of up to
// kAllBoundaries intervals draws them all (boundaryStride).
constexpr int32_t kMinBoundarySpacing = 65536 / 96;
constexpr int32_t kMostBoundaries = 1000;
constexpr int32_t kAllBoundaries = 100;

enum : uint16_t {
    kPaintFillLine = 199,
    kPaintGradientLine = 200,
    kStrokeKeyword = 204,
};

// The values drawn for a stacked chart, series by series, each row one
// series' points: every point sums the series before it, so the sums are
// taken once for a pass (running sums per point) and not again for each
// value asked for. Empty (no values) when the chart is not stacked or the
// table cannot be had; the values are then computed one by one.
struct StackTable {
    double *values;
    uint32_t series, points;
};

struct Build {
    XlsChart *chart;
    ExcelValueCells *cells;
    const StackTable *stack;
    Edr_Doc *doc;
    Edr_Node *group;
    int32_t width, height;  // the chart
    int32_t px, py, pw, ph; // the plot area
};

int32_t sat(double v)
{
    if (!(v == v))
        return 0;
    return v > 2147483647.0 ? INT32_MAX : v < -2147483648.0 ? INT32_MIN : int32_t(v);
}

int addData(Build &b, const Prop *p)
{
    return Edr_Node_createData(b.doc, b.group, Edr_Insert_lastChild, nullptr, p);
}

int keyword(Build &b, uint32_t id, uint16_t kw)
{
    Prop p;
    Prop_zero(&p);
    Prop_setType(&p, id, kw);
    return addData(b, &p);
}

int length(Build &b, uint32_t id, int32_t v)
{
    Prop p;
    Prop_zero(&p);
    Prop_setLength(&p, id, v);
    return addData(b, &p);
}

int colour(Build &b, uint32_t id, const uint8_t rgba[4])
{
    Prop p;
    Prop_zero(&p);
    Prop_setColour(&p, id, rgba);
    return addData(b, &p);
}

// Items after this node are placed at (x, y) from the chart's corner. Flow
// layout reads each offset node as a position in the frame of the block
// holding the chart (the page body), so the chart's own position is added.
int offset(Build &b, int32_t x, int32_t y)
{
    Prop p;
    Prop_zero(&p);
    int64_t ax = int64_t(b.chart->rect[0]) + x, ay = int64_t(b.chart->rect[1]) + y;
    Prop_set(&p, 74, PropType_pointer, uintptr_t(uint32_t(sat(double(ax)))),
             uint32_t(sat(double(ay))));
    return addData(b, &p);
}

int gradient(Build &b, const Gradient *g)
{
    StopList *list = nullptr;
    int err = Gradient_toStopList(g, &list);
    if (err)
        return err;
    Prop p;
    Prop_zero(&p);
    Prop_set109(&p, list);
    err = addData(b, &p);
    Prop_free(&p);
    return err;
}

// A path of chart coordinates (y down) turned into the path node: the
// caller built it with y negated.
int emitPath(Build &b, Path **path)
{
    int err = offset(b, 0, 0);
    if (!err)
        err = Edr_Node_createPath(b.doc, b.group, Edr_Insert_lastChild, nullptr, *path);
    if (!err)
        *path = nullptr;
    Path_destroy(*path);
    *path = nullptr;
    return err;
}

int rectPath(Build &b, int32_t x, int32_t y, int32_t w, int32_t h)
{
    Path *path = nullptr;
    int err = Path_create(&path, 0x10000);
    if (err)
        return err;
    Rect r{x, sat(-double(y) - h), sat(double(x) + w), -y};
    err = Path_addRect(path, &r);
    if (err) {
        Path_destroy(path);
        return err;
    }
    return emitPath(b, &path);
}

// A filled and outlined area: the gradient when there is one, else the
// area colour.
int fillArea(Build &b, const uint8_t fill[4], const uint8_t line[4], const Gradient *g)
{
    int err = keyword(b, 125, g ? kPaintGradientLine : kPaintFillLine);
    if (!err)
        err = g ? gradient(b, g) : colour(b, 29, fill);
    if (!err)
        err = colour(b, 127, line);
    if (!err)
        err = length(b, 128, 655);
    return err;
}

int frame(Build &b, const XlsChartFrame &f, int32_t x, int32_t y, int32_t w, int32_t h,
          bool defaultWhite)
{
    uint8_t fill[4] = {255, 255, 255, 255};
    uint8_t line[4] = {0, 0, 0, 255};
    if (f.hasArea) {
        memcpy(fill, f.area.pattern ? f.area.foreground : f.area.background, 4);
        if (!f.area.pattern)
            fill[3] = 0;
    } else if (!defaultWhite) {
        fill[3] = 0;
    }
    if (f.hasLine || f.line.pattern == 5) {
        memcpy(line, f.line.colour, 4);
        if (f.line.pattern == 5)
            line[3] = 0;
    }
    int err = fillArea(b, fill, line, f.gel.gradient);
    return err ? err : rectPath(b, x, y, w, h);
}

// ------------------------------------------------------------- colours

void paletteColour(const XlsChart *c, uint32_t i, uint8_t out[4], bool second)
{
    if (c->palette) {
        const uint8_t *e = c->palette->entries[(i + 16) % 56];
        out[0] = e[0];
        out[1] = e[1];
        out[2] = e[2];
        out[3] = 255;
        return;
    }
    uint8_t v = second ? 0 : 255;
    out[0] = out[1] = out[2] = v;
    out[3] = 255;
}

// The point index of a data format that applies to the whole series, and
// the point asked for when the series' own colours are wanted.
constexpr uint32_t kSeriesPoint = 0xFFFF;

// The fill and line colours of point p of series s (of point p in a pie;
// p = kSeriesPoint gives the series' own colours) and its gradient.
void pointColours(const XlsChart *c, uint32_t s, uint32_t p, bool pie, uint8_t fill[4],
                  uint8_t line[4], const Gradient **g)
{
    paletteColour(c, pie ? p : s, fill, false);
    line[0] = line[1] = line[2] = 0;
    line[3] = 255;
    *g = nullptr;
    if (c->type == XlsChart_typeLine)
        memcpy(line, fill, 4);
    const XlsChartSeries *se = s < c->seriesCount ? c->series[s] : nullptr;
    for (const XlsChartDataFormat *f = se ? se->formats : nullptr; f; f = f->next) {
        if (f->point != kSeriesPoint && f->point != p)
            continue;
        if (f->hasLine && !(f->line.flags & 1))
            memcpy(line, f->line.colour, 4);
        if (f->hasArea && !(f->area.flags & 1))
            memcpy(fill, f->area.foreground, 4);
        if (f->gel.gradient)
            *g = f->gel.gradient;
        if (f->point == p)
            break;
    }
}

// ------------------------------------------------------------- values

const XlsChartAxis *valueAxis(const XlsChart *c)
{
    return c->axes[1];
}

bool logAxis(const XlsChart *c)
{
    const XlsChartAxis *a = valueAxis(c);
    return a && a->range && (a->range->flags & XlsChart_logScale);
}

bool hasNumbers(const XlsChartSeries *s)
{
    return s && s->lists[XlsChart_linkValues];
}

// A point's number from the value cells when the list refers to cells,
// else from the list.
double rawValue(const XlsChart *c, ExcelValueCells *cells, const XlsChartSeries *s, uint32_t point)
{
    const Excel_RefArray *a = s->lists[XlsChart_linkValues];
    // A point past the list (of a series shorter than others) has no value;
    // an area's cell of its number would lie outside the area.
    if (!a || point >= Excel_RefArray_count(a))
        return 0.0;
    if (cells && (a->kind == Excel_refArea ||
                  (point < a->count && a->items[point].kind == Excel_itemCell))) {
        Excel_RefCell cell = a->kind == Excel_refArea ? Excel_RefArray_areaCell(a, point)
                                                      : *a->items[point].u.ref.cell;
        uint32_t key[2] = {cell.row, cell.column};
        ExcelValueCell *v = ExcelValueCells_find(cells, key, nullptr);
        if (v && v->value) {
            switch (v->value->type) {
            case Edr_valueInt: return Edr_Value_getInt(v->value);
            case Edr_valueNumber: return Edr_Value_getNumber(v->value);
            default: return 0.0; // a text, even one that reads as a number, charts as 0
            }
        }
    }
    return Excel_RefArray_numberAt(a, point, c->workbook);
}

uint32_t pointCount(const XlsChartSeries *s)
{
    uint32_t v = Excel_chartSeriesValueCount(s);
    uint32_t k = Excel_chartSeriesCategoryCount(s);
    return k && k < v ? k : v;
}

void stackTableFree(StackTable *t)
{
    Mem_free(t->values);
    *t = StackTable{};
}

// Fills t for a stacked chart: the same sums Excel_chartValue takes, in the
// same order, so that each value is the same to the last bit.
void stackTableFill(const XlsChart *c, ExcelValueCells *cells, StackTable *t)
{
    *t = StackTable{};
    if (!c || !c->seriesCount || !Excel_chartIsStacked(c))
        return;
    uint32_t points = 0;
    for (uint32_t i = 0; i < c->seriesCount; i++)
        if (hasNumbers(c->series[i]) && Excel_chartSeriesValueCount(c->series[i]) > points)
            points = Excel_chartSeriesValueCount(c->series[i]);
    if (!points || size_t(c->seriesCount) > SIZE_MAX / sizeof(double) / points)
        return;
    double *v = static_cast<double *>(Mem_malloc(size_t(c->seriesCount) * points * sizeof(double)));
    if (!v)
        return;
    bool percent = c->type == XlsChart_typeLine ? (c->groupFlags & 2) : (c->groupFlags & 4);
    for (uint32_t p = 0; p < points; p++) {
        double stacked = 0.0;
        for (uint32_t i = 0; i < c->seriesCount; i++) {
            const XlsChartSeries *s = c->series[i];
            if (hasNumbers(s))
                stacked += rawValue(c, cells, s, p);
            v[size_t(i) * points + p] = stacked;
        }
        double total = stacked;
        if (percent && !(total > -kEps && total < kEps))
            for (uint32_t i = 0; i < c->seriesCount; i++)
                v[size_t(i) * points + p] = v[size_t(i) * points + p] * 100.0 / total;
    }
    t->values = v;
    t->series = c->seriesCount;
    t->points = points;
}

// A series value as Excel_chartValue gives it, from the table when it holds
// the point.
double seriesValue(const XlsChart *c, ExcelValueCells *cells, const StackTable *t, uint32_t series,
                   uint32_t point)
{
    if (t && t->values && series < t->series && point < t->points)
        return t->values[size_t(series) * t->points + point];
    return Excel_chartValue(c, cells, series, 1, point);
}

// ---------------------------------------------------------------- text

int labelBody(Build &b, const char16_t *chars, uint32_t n, int32_t x, int32_t y, int32_t size,
              uint16_t align, int32_t angle, const uint8_t rgba[4]);

// Builds a label in a group of its own: offset to the anchor, style data
// nodes, text. The group keeps the label's style (a turned label's
// transform above all) from the paths and labels drawn after it. align is
// the keyword 45 (centre), 86 (left) or 117 (right).
int Excel_chartText(Build &b, const char16_t *chars, int32_t x, int32_t y, int32_t size,
                    int32_t room, uint16_t align, int32_t angle, const uint8_t rgba[4])
{
    if (!chars || !*chars)
        return Res_ok;
    uint32_t n = uint32_t(Ustr_len(chars));
    // A character is taken as half as wide as the text is high: a label
    // that would not fit its room gets the height at which it does.
    if (room > 0 && n && int64_t(size) * n / 2 > room)
        size = sat(double(room) * 2 / n);
    if (size > kMaxText)
        size = kMaxText;
    if (size < 1)
        return Res_ok;
    if (align != 45 && align != 86 && align != 117)
        align = 86;
    Edr_Node *label = nullptr;
    int err = Edr_Node_createGroup(b.doc, b.group, Edr_Insert_lastChild, 0, &label);
    if (err)
        return err;
    Edr_Node *chartGroup = b.group;
    b.group = label;
    err = labelBody(b, chars, n, x, y, size, align, angle, rgba);
    b.group = chartGroup;
    Edr_Node_release(b.doc, label);
    return err;
}

// The label's nodes in its group (b.group).
int labelBody(Build &b, const char16_t *chars, uint32_t n, int32_t x, int32_t y, int32_t size,
              uint16_t align, int32_t angle, const uint8_t rgba[4])
{
    static const uint8_t black[4] = {0, 0, 0, 255};
    int err = offset(b, x, y);
    if (!err)
        err = length(b, 38, size);
    if (!err)
        err = colour(b, 29, rgba ? rgba : black);
    if (!err)
        err = keyword(b, 79, align);
    if (!err)
        err = keyword(b, 86, 147);
    if (!err && angle) {
        Matrix *m = static_cast<Matrix *>(Mem_malloc(sizeof(Matrix)));
        if (!m)
            return Res_noMemory;
        Matrix_setIdentity(m);
        m->a = Fixed_sinDeg(angle + 90);
        m->b = -Fixed_sinDeg(angle);
        m->c = Fixed_sinDeg(angle);
        m->d = Fixed_sinDeg(angle + 90);
        Prop p;
        Prop_zero(&p);
        Prop_setMatrix(&p, 134, m);
        err = addData(b, &p);
        Prop_free(&p);
    }
    if (!err)
        err = Edr_Node_createText(b.doc, b.group, Edr_Insert_lastChild, nullptr, chars, n);
    return err;
}

// A number formatted by a number format index of the workbook.
char16_t *formatNumber(const XlsChart *c, double v, uint32_t format)
{
    Excel_FmtRequest r{};
    r.formatIndex = uint16_t(format);
    const ExcelWorkbook *wb = c->workbook;
    if (wb && format < wb->formatCount && wb->formats)
        r.code = wb->formats[format];
    r.workbook = wb;
    r.kind = Excel_fmtNumber;
    r.value = &v;
    r.flags = Excel_fmtShowZero | (c->date1904 ? uint32_t(Excel_fmtDate1904) : 0u);
    char16_t *out = nullptr;
    if (Excel_Fmt_formatValue(&r, &out) != Res_ok || !out) {
        char buf[64];
        snprintf(buf, sizeof buf, "%g", v);
        return Ustr_fromCstr(buf);
    }
    return out;
}

uint32_t labelFormat(const XlsChart *c)
{
    const XlsChartAxis *a = valueAxis(c);
    if (a && a->format)
        return a->format;
    if (c->seriesCount && c->series[0]->numberFormat)
        return c->series[0]->numberFormat;
    // General, the format of the default cell format: a built-in date
    // format here would show the axis numbers as dates.
    return 0;
}

// ---------------------------------------------------------------- axes

// Emits a path of thin lines (stroked, not filled) in the colour given,
// unless err already says the path could not be made; the path is freed
// whatever happens.
int emitLines(Build &b, Path **path, int err, const uint8_t lineColour[4])
{
    if (!err)
        err = keyword(b, 125, 198);
    if (!err)
        err = colour(b, 127, lineColour);
    if (!err)
        err = length(b, 128, 655);
    if (!err)
        err = emitPath(b, path);
    Path_destroy(*path);
    *path = nullptr;
    return err;
}

// Every how many interval boundaries the value axis draws a gridline, tick
// and label. An axis of up to kAllBoundaries intervals draws every one,
// whatever its size. Past that, a fixed major unit can give hundreds of
// thousands of intervals over a few inches of plot: their labels would lie
// on one another and cannot be read, and each costs a label's nodes. Such
// an axis draws every k-th boundary, k the smallest multiple of the unit
// that puts the drawn boundaries at least a pixel apart and draws at most
// kMostBoundaries of them. With a zero interval height all boundaries lie
// on the bottom edge, and only the first is drawn.
int32_t boundaryStride(const XlsChartScale &s)
{
    if (s.n <= kAllBoundaries)
        return 1;
    const int64_t a = s.interval < 0 ? -int64_t(s.interval) : s.interval;
    if (a == 0)
        return s.n + 1;
    int64_t k = (kMinBoundarySpacing + a - 1) / a;
    const int64_t fewest = (int64_t(s.n) + kMostBoundaries - 1) / kMostBoundaries;
    return int32_t(k > fewest ? k : fewest);
}

// A horizontal line from x = from to x = to at every drawn interval
// boundary of the value axis that lies in the plot area, as one path in
// the colour given: a lone horizontal line has no height, and the drawing
// drops paths without an area.
int boundaryLines(Build &b, const XlsChartScale &s, int32_t from, int32_t to,
                  const uint8_t lineColour[4])
{
    Path *path = nullptr;
    int err = Path_create(&path, 0x10000);
    const int32_t stride = boundaryStride(s);
    for (int32_t i = 0; i <= s.n && !err; i += stride) {
        int32_t y = sat(double(b.py) + b.ph - double(i) * s.interval);
        if (y < b.py - 1)
            break;
        err = Path_moveTo(path, from, -y);
        if (!err)
            err = Path_lineTo(path, to, -y);
    }
    return emitLines(b, &path, err, lineColour);
}

// The value axis's major tick marks, when its tick record asks for them:
// a short stroke at every interval boundary on the plot's left edge,
// inside the plot (type 1), outside it (2) or across the edge (3), in the
// axis line's colour.
int valueTicks(Build &b, const XlsChartScale &s)
{
    const XlsChartAxis *ax = valueAxis(b.chart);
    if (!ax || !ax->hasTick || ax->majorTick < 1 || ax->majorTick > 3)
        return Res_ok;
    static const uint8_t black[4] = {0, 0, 0, 255};
    const int32_t from = ax->majorTick == 1 ? b.px : b.px - kTickLength;
    const int32_t to = ax->majorTick == 2 ? b.px : sat(double(b.px) + kTickLength);
    return boundaryLines(b, s, from, to, ax->hasLine[0] ? ax->lines[0].colour : black);
}

int valueAxisDrawing(Build &b, const XlsChartScale &s)
{
    const XlsChart *c = b.chart;
    double m =
        valueAxis(c) && valueAxis(c)->multiplier > 1.0 + kEps ? valueAxis(c)->multiplier : 1.0;
    uint32_t format = labelFormat(c);
    bool lg = logAxis(c);
    // The longest label decides the label height, at most the space
    // between two drawn labels.
    const int32_t stride = boundaryStride(s);
    const int64_t spacing = int64_t(stride) * s.interval;
    int32_t h = spacing < kMaxText ? int32_t(spacing) : kMaxText;
    uint32_t longest = 1;
    for (int32_t i = 0; i <= s.n; i += stride) {
        double v = s.minimum / m + i * s.step;
        char16_t *t = formatNumber(c, lg ? pow(10.0, v) : std::fabs(v) < kEps ? 0.0 : v, format);
        if (t && Ustr_len(t) > longest)
            longest = uint32_t(Ustr_len(t));
        Mem_free(t);
    }
    if (longest && int64_t(h) * longest / 2 > b.px)
        h = sat(double(b.px) * 2 / longest);
    static const uint8_t grey[4] = {128, 128, 128, 255};
    // The major gridlines across the plot area.
    int err = boundaryLines(b, s, b.px, b.px + b.pw, grey);
    if (!err)
        err = valueTicks(b, s);
    // Each drawn boundary's label beside the plot area.
    for (int32_t i = 0; i <= s.n && !err; i += stride) {
        int32_t y = sat(double(b.py) + b.ph - double(i) * s.interval);
        if (y < b.py - 1)
            break;
        double v = s.minimum / m + i * s.step;
        if (std::fabs(v) < kEps)
            v = 0.0;
        char16_t *t = formatNumber(c, lg ? pow(10.0, v) : v, format);
        if (!t)
            return Res_noMemory;
        err = Excel_chartText(b, t, b.px - h / 4, y + h / 3, h, 0, 117, 0, nullptr);
        Mem_free(t);
    }
    return err;
}

// The category label text of point i (a new string), or null.
char16_t *categoryText(const XlsChart *c, uint32_t i, bool numbered)
{
    const XlsChartSeries *s = c->seriesCount ? c->series[0] : nullptr;
    const Excel_RefArray *a = s ? s->lists[XlsChart_linkCategories] : nullptr;
    if (a && i < Excel_RefArray_count(a)) {
        char16_t *t = Excel_RefArray_textAt(a, i, c->workbook);
        if (t)
            return t;
        if (a->kind == Excel_refList && a->items[i].kind == Excel_itemNumber)
            return formatNumber(c, a->items[i].u.number, 0);
        // A cell of the kept categories that shows nothing (an empty cell)
        // gives an empty label; the category's number stands in only
        // where the categories cannot be read.
        if (c->workbook && (a->kind == Excel_refArea || a->items[i].kind == Excel_itemCell))
            return Ustr_fromCstr("");
    }
    if (!numbered)
        return nullptr;
    char buf[16];
    snprintf(buf, sizeof buf, "%u", i + 1);
    return Ustr_fromCstr(buf);
}

// The height of the category axis font as a text height (twips to 16.16
// inches, rounded), 0 when the axis names no font.
int32_t axisFontHeight(const XlsChartAxis *ax)
{
    return ax && ax->fontHeight ? int32_t((int64_t(ax->fontHeight) * 65536 + 720) / 1440) : 0;
}

// The category labels under the plot, one per category of width cw from
// the plot's left edge, their tops at baseline. A line chart's labels
// (bars false) are at most cw / (longest label) high; when the axis font
// is taller than that they are drawn at the font's height turned by 45
// degrees, skipping categories until the font's height of width has gone
// by since the last label drawn. A bar chart's text labels take the axis
// font's height and turn by 45 degrees when the widest does not fit its
// category; its number labels shrink to fit instead.
int categoryLabels(Build &b, uint32_t count, int32_t cw, int32_t baseline, bool bars)
{
    const XlsChart *c = b.chart;
    const XlsChartAxis *ax = c->axes[0];
    if (ax && ax->hasTick && ax->labelPosition == 0)
        return Res_ok;
    bool reverse = ax && (ax->category[3] & XlsChart_catReverse);
    uint32_t longest = 0;
    for (uint32_t i = 0; i < count; i++) {
        char16_t *t = categoryText(c, i, true);
        if (!t)
            return Res_noMemory;
        uint32_t n = uint32_t(Ustr_len(t));
        longest = n > longest ? n : longest;
        Mem_free(t);
    }
    int32_t room = b.height - baseline;
    int32_t h = sat(room * 4.0 / 5);
    if (h > kMaxText)
        h = kMaxText;
    const int32_t font = axisFontHeight(ax);
    bool turned = false;
    if (!bars) {
        if (longest && h > cw / int32_t(longest))
            h = cw / int32_t(longest);
        if (font && h < font) {
            h = font;
            turned = true;
        }
    } else {
        bool texts = c->seriesCount && c->series[0]->categoryType == 3;
        if (texts && font)
            h = font;
        if (longest && int64_t(h) * longest > cw) {
            if (texts)
                turned = true;
            else
                h = cw / int32_t(longest);
        }
    }
    int err = Res_ok;
    uint32_t last = 0;
    for (uint32_t i = 0; i < count && !err; i++) {
        if (turned && !bars && i > 0 && int64_t(i - last) * cw < font)
            continue;
        last = i;
        char16_t *t = categoryText(c, reverse ? count - 1 - i : i, true);
        if (!t)
            return Res_noMemory;
        int32_t x = sat(double(b.px) + double(i) * cw + cw / 2.0);
        err = turned ? Excel_chartText(b, t, x, baseline + h, h, 0, 117, 45, nullptr)
                     : Excel_chartText(b, t, x, baseline + h, h, cw, 45, 0, nullptr);
        Mem_free(t);
    }
    return err;
}

// The category tick marks: a short stroke down from the plot's bottom edge
// at every category boundary, in the axis line's colour.
int categoryTicks(Build &b, uint32_t count, int32_t cw)
{
    const XlsChartAxis *ax = b.chart->axes[0];
    static const uint8_t black[4] = {0, 0, 0, 255};
    const int32_t bottom = b.py + b.ph;
    Path *path = nullptr;
    int err = Path_create(&path, 0x10000);
    for (uint32_t i = 0; i <= count && !err; i++) {
        int32_t x = sat(double(b.px) + double(i) * cw);
        err = Path_moveTo(path, x, -bottom);
        if (!err)
            err = Path_lineTo(path, x, -sat(double(bottom) + kTickLength));
    }
    return emitLines(b, &path, err, ax && ax->hasLine[0] ? ax->lines[0].colour : black);
}

// --------------------------------------------------------------- series

int lineSeries(Build &b, const XlsChartScale &s)
{
    const XlsChart *c = b.chart;
    uint32_t count = 0;
    for (uint32_t i = 0; i < c->seriesCount; i++)
        if (pointCount(c->series[i]) > count)
            count = pointCount(c->series[i]);
    if (!count)
        return Res_ok;
    int32_t cw = b.pw / int32_t(count > 0x7FFFFFFF ? 0x7FFFFFFF : count);
    double k = double(s.n) * s.interval / (s.maximum - s.minimum);
    bool lg = logAxis(c);
    const XlsChartAxis *ax = c->axes[0];
    bool reverse = ax && (ax->category[3] & XlsChart_catReverse);
    int err = keyword(b, 129, kStrokeKeyword);
    if (!err)
        err = length(b, 128, 2621);
    int32_t zeroY = b.py + b.ph - s.z * s.interval;
    for (uint32_t si = 0; si < c->seriesCount && !err; si++) {
        const XlsChartSeries *se = c->series[si];
        uint32_t n = pointCount(se);
        if (!n || !hasNumbers(se))
            continue;
        bool markersOnly = se->formats && se->formats->hasLine && se->formats->line.pattern == 5;
        // On a logarithmic axis the line starts at the first point whose
        // logarithm is above zero: the points before it are not drawn.
        uint32_t start = 0;
        while (lg && start < n) {
            double v = seriesValue(c, b.cells, b.stack, si, reverse ? n - 1 - start : start);
            if (v > 0 && log10(v) > kEps)
                break;
            start++;
        }
        if (start == n)
            continue;
        Path *path = nullptr;
        err = Path_create(&path, 0x10000);
        // The series is one path drawn in one colour, the series' own: a
        // format of a single point does not colour the whole line.
        uint8_t fill[4], line[4];
        const Gradient *g;
        pointColours(c, si, kSeriesPoint, false, fill, line, &g);
        if (!err)
            err = keyword(b, 125, 198);
        if (!err)
            err = colour(b, 127, line);
        // A point below the axis minimum breaks the line: no segment runs
        // into it or out of it (it lies outside the plot area), and the
        // line starts again at the next point inside the range. A point
        // above the maximum cuts the line where it crosses the maximum.
        bool above = false, below = false;
        double prev = 0.0;
        for (uint32_t j = start; j < n && !err; j++) {
            double v = seriesValue(c, b.cells, b.stack, si, reverse ? n - 1 - j : j);
            if (lg)
                v = v > 0 ? log10(v) : 0.0;
            int32_t x = sat(b.px + cw / 2.0 + double(j) * cw);
            int32_t y = sat(zeroY - v * k);
            const bool isBelow = v - s.minimum + kEps < kEps;
            if (j == start) {
                err = Path_moveTo(path, x, -y);
                above = v - s.maximum > kEps;
                below = isBelow;
            } else if (isBelow) {
                err = Path_moveTo(path, x, -y);
                above = false;
                below = true;
            } else if (v - s.maximum + kEps > kEps) {
                if (!above && !below && !markersOnly) {
                    double cx = x - (v - s.maximum) / (v - prev) * cw;
                    err = Path_lineTo(path, sat(cx), -sat(zeroY - s.maximum * k));
                }
                above = true;
                below = false;
                if (!err)
                    err = Path_moveTo(path, x, -y);
            } else {
                if (above) {
                    double cx = x - cw + (prev - s.maximum) / (prev - v) * cw;
                    err = Path_moveTo(path, sat(cx), -sat(zeroY - s.maximum * k));
                }
                if (!err)
                    err =
                        markersOnly || below ? Path_moveTo(path, x, -y) : Path_lineTo(path, x, -y);
                above = false;
                below = false;
            }
            // The point's marker: a small square. A point above the
            // axis maximum or below its minimum lies outside the plot
            // area and gets none, so no marker is drawn over the titles
            // or the category labels.
            if (!err && !(v - s.maximum > kEps) && !(v - s.minimum + kEps < kEps)) {
                Rect m{x - 800, -y - 800, x + 800, -y + 800};
                err = Path_addRect(path, &m);
                if (!err)
                    err = Path_moveTo(path, x, -y);
            }
            prev = v;
        }
        if (!err)
            err = emitPath(b, &path);
        Path_destroy(path);
    }
    if (!err)
        err = length(b, 128, 65536);
    // The labels sit under the zero line when the values go below it.
    int32_t raise = 0;
    if (s.minimum + kEps < kEps)
        raise = s.maximum + kEps > kEps ? (s.z - 1) * s.interval : s.z * s.interval;
    if (!err)
        err = categoryLabels(b, count, cw, b.py + b.ph - raise, false);
    const XlsChartAxis *category = c->axes[0];
    if (!err && category && category->hasLine[0])
        err = categoryTicks(b, count, cw);
    return err;
}

int barSeries(Build &b, const XlsChartScale &s)
{
    const XlsChart *c = b.chart;
    uint32_t count = 0, drawable = 0;
    for (uint32_t i = 0; i < c->seriesCount; i++) {
        if (c->series[i]->parent)
            continue;
        drawable++;
        if (pointCount(c->series[i]) > count)
            count = pointCount(c->series[i]);
    }
    if (!count || !drawable)
        return Res_ok;
    bool stacked = Excel_chartIsStacked(c);
    double g = c->holeOrGap;
    double w = b.pw, h = b.ph;
    double unit = w / (double(count) * drawable + double(count) * g / 100);
    double gap = g * count * unit / 100;
    double barWidth = stacked ? (w - gap) / count : (w - gap) / (double(count) * drawable);
    double perGap = gap / count;
    double baseline = b.py + h - double(s.z) * s.interval;
    double scale = h / (s.maximum - s.minimum);
    bool lg = logAxis(c);
    int err = Res_ok;
    double x = b.px + perGap / 2;
    for (uint32_t i = 0; i < count && !err; i++) {
        double bx = x;
        double stackTop = 0.0;
        for (uint32_t si = 0; si < c->seriesCount && !err; si++) {
            const XlsChartSeries *se = c->series[si];
            if (se->parent || i >= pointCount(se) || !hasNumbers(se))
                continue;
            double v = seriesValue(c, b.cells, b.stack, si, i);
            if (lg)
                v = v > 0 ? log10(v) : 0.0;
            double from = stacked ? stackTop : 0.0;
            double lengthTo = v * scale;
            double y0 = baseline - from * scale;
            double y1 = baseline - lengthTo;
            if (stacked)
                stackTop = v;
            // A bar is cut at the plot's edges: above a fixed maximum, and
            // at the bottom when a fixed minimum above zero puts the zero
            // line below the plot (the bar rises from the plot's bottom).
            y0 = std::clamp(y0, double(b.py), double(b.py) + h);
            y1 = std::clamp(y1, double(b.py), double(b.py) + h);
            uint8_t fill[4], line[4];
            const Gradient *gr;
            pointColours(c, si, i, false, fill, line, &gr);
            err = fillArea(b, fill, line, gr);
            int32_t top = sat(y0 < y1 ? y0 : y1);
            int32_t hh = sat(std::fabs(y1 - y0));
            if (!err && hh > 0)
                err = rectPath(b, sat(bx), top, sat(barWidth), hh);
            if (!stacked)
                bx += barWidth;
        }
        x += (stacked ? barWidth : barWidth * drawable) + perGap;
    }
    if (!err) {
        int32_t cw = sat(w / count);
        const XlsChartAxis *category = c->axes[0];
        if (category && category->hasTick && category->majorTick)
            err = categoryTicks(b, count, cw);
        if (!err)
            err = categoryLabels(b, count, cw, sat(b.py + h), true);
    }
    return err;
}

} // namespace

int Excel_chartPieAngles(const XlsChart *chart, ExcelValueCells *context, double *angles,
                         uint32_t capacity, uint32_t *count);

namespace {

int pieSeries(Build &b)
{
    const XlsChart *c = b.chart;
    if (!c->seriesCount)
        return Res_ok;
    uint32_t n = pointCount(c->series[0]);
    if (!n)
        return Res_ok;
    double *angles = static_cast<double *>(Mem_malloc(n * sizeof(double)));
    if (!angles)
        return Res_noMemory;
    uint32_t got = 0;
    int err = Excel_chartPieAngles(c, b.cells, angles, n, &got);
    int32_t d = b.pw < b.ph ? b.pw : b.ph;
    int32_t cx = b.px + b.pw / 2, cy = b.py + b.ph / 2;
    Rect box{cx - d / 2, -(cy + d / 2), cx + d / 2, -(cy - d / 2)};
    double start = 90.0 - (c->angleOrOverlap % 360);
    for (uint32_t i = 0; i < got && !err; i++) {
        if (angles[i] <= 0)
            continue;
        // Slices run clockwise from the start angle (y up: counter-
        // clockwise is positive).
        double sliceStart = start, sliceEnd = start - angles[i];
        start = sliceEnd;
        Path *path = nullptr;
        err = Path_create(&path, 0x10000);
        const double rad = 3.14159265358979323846 / 180.0;
        int32_t r = d / 2;
        int32_t ex = sat(cx + r * cos(sliceStart * rad)), ey = sat(-cy + r * sin(sliceStart * rad));
        int32_t sx = sat(cx + r * cos(sliceEnd * rad)), sy = sat(-cy + r * sin(sliceEnd * rad));
        if (!err)
            err = Path_moveTo(path, cx, -cy);
        if (!err) {
            if (angles[i] >= 360.0 - 1e-9) {
                err = Path_addArc(path, &box, sx, sy, sx, sy);
            } else {
                err = Path_addArc(path, &box, sx, sy, ex, ey);
            }
        }
        if (!err)
            err = Path_lineTo(path, cx, -cy);
        if (!err)
            err = Path_close(path);
        uint8_t fill[4], line[4];
        const Gradient *g;
        pointColours(c, 0, i, true, fill, line, &g);
        if (!err)
            err = fillArea(b, fill, line, g);
        if (!err)
            err = emitPath(b, &path);
        Path_destroy(path);
    }
    Mem_free(angles);
    return err;
}

// The name of series i as a new string: its own text, else the text its
// name link refers to (a cell); null when it has none.
char16_t *seriesName(const XlsChart *c, uint32_t i)
{
    const XlsChartSeries *s = i < c->seriesCount ? c->series[i] : nullptr;
    if (!s)
        return nullptr;
    if (s->name && *s->name)
        return Ustr_dup(s->name);
    const Excel_RefArray *link = s->lists[XlsChart_linkName];
    if (!link || !Excel_RefArray_count(link))
        return nullptr;
    char16_t *t = Excel_RefArray_textAt(link, 0, c->workbook);
    if (t && !*t) {
        Mem_free(t);
        t = nullptr;
    }
    return t;
}

// A title's rotation as degrees counter-clockwise: the file counts 0 to
// 90 that way and 91 to 180 clockwise from 90 on; 255 (letters stacked one
// above the other) and anything else is drawn upright.
int32_t titleAngle(const XlsChartText *t)
{
    if (t->rotation <= 90)
        return t->rotation;
    if (t->rotation <= 180)
        return 90 - int32_t(t->rotation);
    return 0;
}

int titles(Build &b)
{
    const XlsChart *c = b.chart;
    int err = Res_ok;
    int32_t margin = b.py;
    // A title without text of its own shows the first series' name.
    if (c->title && c->title->text) {
        err = Excel_chartText(b, c->title->text, b.width / 2, margin * 3 / 4, margin / 2, b.width,
                              45, 0, c->title->colour);
    } else if (c->title) {
        char16_t *name = seriesName(c, 0);
        if (name)
            err = Excel_chartText(b, name, b.width / 2, margin * 3 / 4, margin / 2, b.width, 45, 0,
                                  c->title->colour);
        Mem_free(name);
    }
    const XlsChartAxis *cat = c->axes[0];
    const XlsChartAxis *val = c->axes[1];
    int32_t below = b.height - (b.py + b.ph);
    if (!err && cat && cat->title && cat->title->text)
        err = Excel_chartText(b, cat->title->text, b.px + b.pw / 2, b.height - below / 8, below / 2,
                              b.pw, 45, titleAngle(cat->title), nullptr);
    if (!err && val && val->title && val->title->text)
        err = Excel_chartText(b, val->title->text, b.px / 4, b.py + b.ph / 2, b.px / 2, b.ph, 45,
                              titleAngle(val->title), nullptr);
    return err;
}

int legend(Build &b)
{
    const XlsChart *c = b.chart;
    const XlsChartLegend *l = c->legend;
    if (!l || !c->seriesCount)
        return Res_ok;
    bool pie = c->type == XlsChart_typePie;
    uint32_t entries = pie ? pointCount(c->series[0]) : c->seriesCount;
    if (!entries)
        return Res_ok;
    int32_t x = l->x, y = l->y, w = l->width, h = l->height;
    if (w <= 0 || h <= 0) {
        w = b.width / 5;
        h = b.height / 3;
        x = b.width - w - b.width / 40;
        y = (b.height - h) / 2;
    }
    int err = frame(b, l->frame, x, y, w, h, true);
    int32_t row = h / int32_t(entries > 64 ? 64 : entries);
    int32_t size = row * 3 / 4;
    if (size > kMaxText)
        size = kMaxText;
    const Excel_RefArray *cats = pie ? c->series[0]->lists[XlsChart_linkCategories] : nullptr;
    bool textCats = pie && c->series[0]->categoryType == 3;
    for (uint32_t i = 0; i < entries && i < 64 && !err; i++) {
        int32_t ey = y + int32_t(i) * row + (row - size) / 2;
        uint8_t fill[4], line[4];
        const Gradient *g;
        pointColours(c, pie ? 0 : i, pie ? i : kSeriesPoint, pie, fill, line, &g);
        // A line series is drawn in its line colour alone: its box shows
        // that colour, not an area format the line never paints.
        if (c->type == XlsChart_typeLine) {
            memcpy(fill, line, 4);
            g = nullptr;
        }
        err = fillArea(b, fill, line, g);
        if (!err)
            err = rectPath(b, x + size / 2, ey, size, size);
        char16_t *t = nullptr;
        char buf[32];
        if (pie) {
            // The category cells' shown texts name the slices (a file may
            // mark text categories as numbers, so the series' category
            // type does not decide); without one a point is "Series" and
            // its number under text categories, its number alone under
            // number categories.
            if (cats)
                t = Excel_RefArray_textAt(cats, i, c->workbook);
            if (!t) {
                snprintf(buf, sizeof buf, textCats ? "Series%u" : "%u", i + 1);
                t = Ustr_fromCstr(buf);
            }
        } else {
            t = seriesName(c, i);
            if (!t) {
                snprintf(buf, sizeof buf, "Series%u", i + 1);
                t = Ustr_fromCstr(buf);
            }
        }
        if (!t)
            return Res_noMemory;
        if (!err)
            err =
                Excel_chartText(b, t, x + size * 2, ey + size, size, w - size * 2, 86, 0, nullptr);
        Mem_free(t);
    }
    return err;
}

} // namespace

// ------------------------------------------------------------ interfaces

int Excel_chartIsStacked(const XlsChart *chart)
{
    if (!chart)
        return 0;
    if (chart->type == XlsChart_typeLine)
        return chart->groupFlags & 1;
    if (chart->type == XlsChart_typeBar)
        return (chart->groupFlags >> 1) & 1;
    return 0;
}

double Excel_chartValue(const XlsChart *chart, ExcelValueCells *context, uint32_t series,
                        uint32_t which, uint32_t point)
{
    if (!chart || which != 1 || series >= chart->seriesCount)
        return 0.0;
    if (!Excel_chartIsStacked(chart))
        return rawValue(chart, context, chart->series[series], point);
    double stacked = 0.0, total = 0.0;
    for (uint32_t i = 0; i < chart->seriesCount; i++) {
        const XlsChartSeries *s = chart->series[i];
        if (!hasNumbers(s))
            continue;
        double v = rawValue(chart, context, s, point);
        if (i <= series)
            stacked += v;
        total += v;
    }
    bool percent =
        chart->type == XlsChart_typeLine ? (chart->groupFlags & 2) : (chart->groupFlags & 4);
    if (percent && !(total > -kEps && total < kEps))
        return stacked * 100.0 / total;
    return stacked;
}

double Excel_chartDecade(double x, double s)
{
    // Iterative form of: s while x / s - 10 <= eps, else decade(x, 10 s).
    for (int i = 0; i < 400 && x / s - 10 > kEps; i++)
        s *= 10;
    return s;
}

double Excel_chartNiceStep(double minimum, double maximum, double step, int32_t low, int32_t high,
                           int32_t *n, int margin)
{
    double target = maximum - minimum;
    if (margin)
        target *= 1.05;
    if (n)
        *n = 0;
    if (!(step > 0) || !(target == target) || std::isinf(target) || std::isinf(step))
        return step;
    for (int guard = 0; guard < 2000; guard++) {
        for (int32_t k = low; k <= high; k++) {
            if (k * step >= target) {
                if (n)
                    *n = k;
                return step;
            }
        }
        step = double(high) * 2 * step > target ? 2 * step : 5 * step;
    }
    return step;
}

namespace {

// The data extremes of the scale: the maximum starts at the smallest
// positive double and the minimum at 0, so that the range holds zero.
void dataExtremes(const XlsChart *chart, ExcelValueCells *context, const StackTable *stack,
                  double *maxOut, double *minOut)
{
    double maximum = 2.2250738585072014e-308, minimum = 0.0;
    bool lg = logAxis(chart);
    for (uint32_t i = 0; i < chart->seriesCount; i++) {
        const XlsChartSeries *s = chart->series[i];
        if (!hasNumbers(s))
            continue;
        uint32_t n = Excel_chartSeriesValueCount(s);
        for (uint32_t p = 0; p < n; p++) {
            double v = seriesValue(chart, context, stack, i, p);
            if (lg) {
                v = v > 0 ? log10(v) : 0.0;
                if (v < kEps)
                    v = 0.0;
            }
            if (!(v == v))
                continue;
            if (v > maximum - kEps)
                maximum = v;
            if (v < minimum - kEps)
                minimum = v;
        }
    }
    *maxOut = maximum;
    *minOut = minimum;
}

// The scale, with the stacked values taken from stack when it holds them.
void scaleFrom(const XlsChart *chart, ExcelValueCells *context, const StackTable *stack,
               int32_t plotHeight, int32_t plotLeft, XlsChartScale *out)
{
    *out = XlsChartScale{};
    if (!chart)
        return;
    double maximum, minimum;
    dataExtremes(chart, context, stack, &maximum, &minimum);
    const XlsChartAxis *axis = valueAxis(chart);
    double m = axis ? axis->multiplier : 1.0;
    if (m < 1.0 + kEps)
        m = 1.0;
    maximum /= m;
    minimum /= m;
    const XlsChartValueRange *r = axis ? axis->range : nullptr;
    uint16_t flags =
        r ? r->flags : uint16_t(XlsChart_autoMin | XlsChart_autoMax | XlsChart_autoMajor);
    bool autoMin = flags & XlsChart_autoMin, autoMax = flags & XlsChart_autoMax;
    int32_t n = 0;
    double step;
    if (autoMin && autoMax) {
        step = Excel_chartNiceStep(minimum, maximum, Excel_chartDecade(maximum - minimum, 1.0) / 10,
                                   4, 10, &n, 1);
    } else if (!autoMin && autoMax) {
        minimum = r->numMin / m;
        step = Excel_chartNiceStep(minimum, maximum, Excel_chartDecade(maximum - minimum, 1.0) / 10,
                                   4, 10, &n, 1);
        maximum = minimum + n * step;
    } else if (autoMin && !autoMax) {
        maximum = r->numMax / m;
        step = Excel_chartNiceStep(minimum, maximum, Excel_chartDecade(maximum - minimum, 1.0) / 10,
                                   4, 10, &n, 1);
        if (!(minimum < -kEps)) {
            minimum = 0.0;
            maximum = n * step;
        } else {
            minimum = r->numMax / m - n * step;
        }
    } else if (!(flags & XlsChart_autoMajor)) {
        minimum = r->numMin / m;
        maximum = r->numMax / m;
        step = r->numMajor;
        double q = step != 0 ? (r->numMax - r->numMin) / (m * step) : 0.0;
        n = q > 0 && q < 1e6 ? int32_t(q) : 0;
    } else {
        minimum = r->numMin / m;
        maximum = r->numMax / m;
        step = Excel_chartNiceStep(minimum, maximum, Excel_chartDecade(maximum - minimum, 1.0) / 10,
                                   4, 10, &n, 0);
        if (minimum < -kEps)
            n--;
    }
    int32_t z = 0;
    if (minimum < -kEps && step > kEps) {
        double q = 1 - minimum / step;
        z = q < 1e6 ? int32_t(q) : 0;
    }
    if (autoMin && autoMax) {
        maximum = (n - z) * step;
        minimum = -z * step;
    }
    if (!(minimum < -kEps)) {
        double q = step > kEps ? -minimum / step : 0.0;
        z = q > -1e6 && q < 1e6 ? int32_t(q) : 0;
    }
    out->n = n;
    out->z = z;
    out->interval = n > 0 ? plotHeight / n : 0;
    out->step = step;
    out->leftTwentieth = plotLeft / 20;
    out->minimum = minimum * m;
    out->maximum = maximum * m;
}

} // namespace

void Excel_chartScale(const XlsChart *chart, ExcelValueCells *context, int32_t plotHeight,
                      int32_t plotLeft, XlsChartScale *out)
{
    StackTable stack;
    stackTableFill(chart, context, &stack);
    scaleFrom(chart, context, &stack, plotHeight, plotLeft, out);
    stackTableFree(&stack);
}

// The pie's slice angles in degrees: |value| / total x 360 for the points
// of the first series. 0; 16.
int Excel_chartPieAngles(const XlsChart *chart, ExcelValueCells *context, double *angles,
                         uint32_t capacity, uint32_t *count)
{
    if (!chart || !angles || !count)
        return Res_missingArgument;
    *count = 0;
    if (!chart->seriesCount)
        return Res_ok;
    const XlsChartSeries *s = chart->series[0];
    uint32_t n = pointCount(s);
    if (n > capacity)
        n = capacity;
    // A value that is no number (an infinite or undefined cached value)
    // takes no room: it would make every angle undefined.
    auto size = [&](uint32_t i) {
        double v = std::fabs(rawValue(chart, context, s, i));
        return std::isfinite(v) ? v : 0.0;
    };
    double total = 0.0;
    for (uint32_t i = 0; i < n; i++)
        total += size(i);
    if (!(total > 0) || !std::isfinite(total))
        return Res_ok;
    for (uint32_t i = 0; i < n; i++)
        angles[i] = size(i) / total * 360.0;
    *count = n;
    return Res_ok;
}

int Excel_chartClear(Edr_Doc *document, Edr_Node *group)
{
    if (!document || !group)
        return Res_missingArgument;
    for (;;) {
        Edr_Node *child = nullptr;
        int err = Edr_Node_getFirstChildAny(document, group, &child);
        if (err)
            return err;
        if (!child)
            return Res_ok;
        // The remove drops the tree's reference, the release the one the
        // lookup gave.
        err = Edr_Node_remove(document, child);
        Edr_Node_release(document, child);
        if (err)
            return err;
    }
}

int Excel_chartBuild(XlsChart *chart, ExcelValueCells *context, Edr_Doc *document, Edr_Node *group)
{
    int err = Excel_chartClear(document, group);
    if (err)
        return err;
    if (!chart)
        return Res_missingArgument;
    Build b{};
    b.chart = chart;
    b.cells = context;
    b.doc = document;
    b.group = group;
    // The file's sizes are bounded so that the placement arithmetic below
    // (thirds, quarters, sums of a few edges) stays within 32 bits: 1024
    // inches each way is far beyond any chart a sheet shows.
    static constexpr int32_t limit = 1024 * 65536;
    auto bounded = [](int32_t v) { return std::clamp(v, -limit, limit); };
    b.width = chart->rect[2] > 0 ? bounded(chart->rect[2]) : 5 * 65536;
    b.height = chart->rect[3] > 0 ? bounded(chart->rect[3]) : 3 * 65536;
    if (chart->hasPlot) {
        b.px = bounded(chart->plot[0]);
        b.py = bounded(chart->plot[1]);
        b.pw = bounded(chart->plot[2]);
        b.ph = bounded(chart->plot[3]);
    } else {
        b.px = b.width / 8;
        b.py = b.height / 8;
        b.pw = b.width * 3 / 4;
        b.ph = b.height * 3 / 4;
    }
    // The chart's own position: items below are placed from it.
    Prop p;
    Prop_zero(&p);
    Prop_set(&p, 74, PropType_pointer, uintptr_t(uint32_t(chart->rect[0])),
             uint32_t(chart->rect[1]));
    err = addData(b, &p);
    if (!err)
        err = frame(b, chart->chartFrame, 0, 0, b.width, b.height, true);
    if (!err)
        err = frame(b, chart->plotFrame, b.px, b.py, b.pw, b.ph, false);
    if (err)
        return err;
    uint32_t type = chart->type;
    if (type == XlsChart_typeLine || type == XlsChart_typeBar) {
        // The stacked sums are taken once and serve the scale, the test
        // for an all-zero chart and the series drawn.
        StackTable stack;
        stackTableFill(chart, context, &stack);
        b.stack = &stack;
        XlsChartScale s;
        scaleFrom(chart, context, &stack, b.ph, b.px, &s);
        // Nothing but the two areas when every value is zero.
        double dataMax, dataMin;
        dataExtremes(chart, context, &stack, &dataMax, &dataMin);
        bool drawable = (std::fabs(dataMax) > kEps || std::fabs(dataMin) > kEps) &&
                        std::fabs(s.maximum - s.minimum) > kEps && std::fabs(s.step) > kEps &&
                        s.z <= s.n && s.n > 0;
        if (drawable) {
            err = valueAxisDrawing(b, s);
            if (!err)
                err = titles(b);
            if (!err && chart->seriesCount)
                err = type == XlsChart_typeLine ? lineSeries(b, s) : barSeries(b, s);
        }
        b.stack = nullptr;
        stackTableFree(&stack);
        if (!drawable)
            return Res_ok;
    } else {
        err = titles(b);
        if (!err && type == XlsChart_typePie)
            err = pieSeries(b);
    }
    if (!err && (type == XlsChart_typeLine || type == XlsChart_typeBar || type == XlsChart_typePie))
        err = legend(b);
    return err;
}
