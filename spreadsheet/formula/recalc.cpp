// The order in which the formulas of a sheet recalculate: every formula
// after the formulas it refers to, found by a depth-first walk over the
// references of each token string. The walk keeps its own stack of frames
// (one per formula on the current path), so a long chain of formulas
// cannot exhaust the machine stack; meeting a formula that is still on
// the path is a circular reference.
//
// A SUMIF with a sum range reads the cells of the sum range resized to the
// shape of its criteria range, whatever the formula wrote: SUMIF(A1:A10,
// "x", B1) reads B1:B10. Those resized areas are found before the walk (by
// following the operands of each token string) and walked after the
// formula's own references.
#include <algorithm>
#include <cstring>

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/stream/bytestream.h"
#include "spreadsheet/formula/eval.h"
#include "spreadsheet/formula/ptg.h"

namespace {

// The last row and column of a sheet.
constexpr uint32_t kLastRow = 65535;
constexpr uint32_t kLastColumn = 255;

enum : uint8_t {
    nodeVisited = 1,
    nodePlaced = 2,
    nodeOnPath = 4,
};

// One walk frame: the formula and where its scan stands. Inside an area
// the frame walks the formulas of the sorted index that lie in it.
struct Frame {
    uint32_t node;
    size_t pos; // the next token to scan
    bool inArea;
    uint16_t firstRow, lastRow, firstColumn, lastColumn;
    uint32_t cursor; // the next entry of the sorted index
    uint32_t extra;  // the next of the node's extra areas
    uint32_t misses; // formulas beside the area's columns passed in a row
};

// An area a formula reads beyond its written references.
struct ExtraArea {
    uint16_t firstRow, lastRow;
    uint8_t firstColumn, lastColumn;
};

struct Walk {
    const Excel_RecalcCell *cells;
    uint32_t count;
    uint8_t *flags;
    uint32_t *sorted;   // node indexes by (row, column)
    uint32_t *byColumn; // node indexes by (column, row)
    uint32_t *order;
    uint32_t placed;
    Frame *frames;
    uint32_t depth;
    uint8_t *looped; // null: a circular reference ends the walk; else 1 for each formula on one
    uint32_t circular;
    // Null when no formula reads an extra area; else node i reads
    // extras[extraStart[i]] up to extras[extraStart[i + 1]].
    uint32_t *extraStart;
    ExtraArea *extras;
};

bool cellBefore(const Excel_RecalcCell &a, uint32_t row, uint32_t column)
{
    return a.row < row || (a.row == row && a.column < column);
}

// The first position of the sorted index at or after (row, column).
uint32_t lowerBound(const Walk *w, uint32_t row, uint32_t column)
{
    uint32_t lo = 0, hi = w->count;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (cellBefore(w->cells[w->sorted[mid]], row, column))
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// The first position of the column index at or after (column, row).
uint32_t lowerBoundByColumn(const Walk *w, uint32_t column, uint32_t row)
{
    uint32_t lo = 0, hi = w->count;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        const Excel_RecalcCell &c = w->cells[w->byColumn[mid]];
        if (c.column < column || (c.column == column && c.row < row))
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// The first row at or after fromRow that holds a formula in the frame's
// area columns, or UINT32_MAX when none does. Costs two searches of the
// column index for each column of the area that holds a formula.
uint32_t nextRowInColumns(const Walk *w, const Frame *f, uint32_t fromRow)
{
    uint32_t best = UINT32_MAX;
    uint32_t column = f->firstColumn;
    while (column <= f->lastColumn && best > fromRow) {
        uint32_t p = lowerBoundByColumn(w, column, fromRow);
        if (p >= w->count)
            break;
        const Excel_RecalcCell &c = w->cells[w->byColumn[p]];
        if (c.column > f->lastColumn)
            break;
        if (c.column != column) {
            column = c.column; // the columns between hold nothing from fromRow on
            continue;
        }
        best = std::min(best, c.row);
        column++;
    }
    return best;
}

// The formula at (row, column), or count when there is none.
uint32_t nodeAt(const Walk *w, uint32_t row, uint32_t column)
{
    uint32_t i = lowerBound(w, row, column);
    if (i < w->count) {
        const Excel_RecalcCell &c = w->cells[w->sorted[i]];
        if (c.row == row && c.column == column)
            return w->sorted[i];
    }
    return w->count;
}

// The next formula the frame's node refers to, or count when its tokens
// are exhausted. A token string that cannot be scanned ends at the bad
// token: its evaluation reports it.
uint32_t nextReference(Walk *w, Frame *f)
{
    const Excel_RecalcCell &cell = w->cells[f->node];
    for (;;) {
        if (f->inArea) {
            // The formulas of the area's rows in sheet order. Formulas
            // beside the area's columns are passed one by one while they
            // are few; a long run of them (a narrow area beside a column of
            // formulas) is jumped over to the next row that holds one in
            // the area's columns, so that an area costs about the formulas
            // it holds and not every formula of its rows.
            const uint32_t runLimit = 16 * (uint32_t(f->lastColumn) - f->firstColumn + 1);
            while (f->cursor < w->count) {
                uint32_t node = w->sorted[f->cursor];
                const Excel_RecalcCell &c = w->cells[node];
                if (c.row > f->lastRow)
                    break;
                if (c.column >= f->firstColumn && c.column <= f->lastColumn) {
                    f->cursor++;
                    f->misses = 0;
                    return node;
                }
                if (++f->misses < runLimit) {
                    f->cursor++;
                    continue;
                }
                f->misses = 0;
                uint32_t row =
                    nextRowInColumns(w, f, c.column < f->firstColumn ? c.row : c.row + 1);
                if (row > f->lastRow) {
                    f->cursor = w->count;
                    break;
                }
                f->cursor = std::max(f->cursor + 1, lowerBound(w, row, f->firstColumn));
            }
            f->inArea = false;
        }
        if (!cell.tokens || f->pos >= cell.length) {
            if (!w->extraStart || f->extra >= w->extraStart[f->node + 1])
                return w->count;
            const ExtraArea &a = w->extras[f->extra++];
            f->firstRow = a.firstRow;
            f->lastRow = a.lastRow;
            f->firstColumn = a.firstColumn;
            f->lastColumn = a.lastColumn;
            f->cursor = lowerBound(w, f->firstRow, 0);
            f->misses = 0;
            f->inArea = true;
            continue;
        }
        uint8_t id;
        if (Excel_Ptg_nextRef(cell.tokens, cell.length, &f->pos, &id) != Res_ok || id == 0) {
            f->pos = cell.length;
            continue;
        }
        const uint8_t *t = cell.tokens + f->pos;
        size_t size = Excel_Ptg_size[id];
        f->pos += size;
        if (id == Excel_ptgRef) {
            uint32_t node = nodeAt(w, Bytes_peekU16Le(t + 1), t[3]);
            if (node < w->count)
                return node;
        } else if (id == Excel_ptgArea) {
            uint16_t startRow = Bytes_peekU16Le(t + 1), endRow = Bytes_peekU16Le(t + 3);
            uint8_t startColumn = t[5], endColumn = t[7];
            f->firstRow = std::min(startRow, endRow);
            f->lastRow = std::max(startRow, endRow);
            f->firstColumn = std::min(startColumn, endColumn);
            f->lastColumn = std::max(startColumn, endColumn);
            f->cursor = lowerBound(w, f->firstRow, 0);
            f->misses = 0;
            f->inArea = true;
        }
        // ptgRefN and ptgAreaN hold offsets from a cell that a cell
        // formula never has: they name no cell here.
    }
}

void pushFrame(Walk *w, uint32_t node)
{
    w->flags[node] |= nodeVisited | nodeOnPath;
    Frame &f = w->frames[w->depth++];
    f = Frame{};
    f.node = node;
    f.extra = w->extraStart ? w->extraStart[node] : 0;
}

int walkFrom(Walk *w, uint32_t start)
{
    pushFrame(w, start);
    while (w->depth > 0) {
        Frame *f = &w->frames[w->depth - 1];
        uint32_t next = nextReference(w, f);
        if (next < w->count) {
            if (w->flags[next] & nodeOnPath) {
                if (!w->looped)
                    return Res_formulaCircular;
                // The formulas of the circle (the path back to next) are
                // marked; the reference that closes it is passed over.
                w->circular = 1;
                for (uint32_t d = w->depth; d-- > 0;) {
                    w->looped[w->frames[d].node] = 1;
                    if (w->frames[d].node == next)
                        break;
                }
                continue;
            }
            if (!(w->flags[next] & nodeVisited))
                pushFrame(w, next);
            continue;
        }
        uint32_t node = f->node;
        if (!(w->flags[node] & nodePlaced)) {
            w->flags[node] |= nodePlaced;
            w->order[w->placed++] = node;
        }
        w->flags[node] &= uint8_t(~nodeOnPath);
        w->depth--;
    }
    return Res_ok;
}

// One operand of a token string as the walk of its operands sees it:
// whether it is a single cell or area reference of this sheet, and which.
struct Operand {
    bool cells;
    ExtraArea area;
};

// True when the token string calls SUMIF with three arguments: only such
// formulas read beyond their written references.
bool callsSumIfWithSumRange(const uint8_t *tokens, size_t length)
{
    size_t pos = 0;
    while (tokens && pos < length) {
        size_t size = 0;
        if (Excel_Ptg_tokenSize(tokens, length, pos, &size) != Res_ok)
            return false;
        if (Excel_Ptg_fold(tokens[pos]) == Excel_ptgFuncVar && (tokens[pos + 1] & 0x7F) == 3 &&
            Bytes_peekU16Le(tokens + pos + 2) == Excel_funcSumIf)
            return true;
        pos += size;
    }
    return false;
}

// The operands a token takes off the stack and whether it leaves one,
// false for a token whose effect is not known here.
bool stackEffect(const uint8_t *t, int32_t id, uint32_t *pops, bool *pushes)
{
    *pops = 0;
    *pushes = true;
    if (id >= 0x03 && id <= 0x11) { // binary operators
        *pops = 2;
        return true;
    }
    switch (id) {
    case 0x12:
    case 0x13:
    case 0x14: // unary operators
        *pops = 1;
        return true;
    case 0x15: // parentheses leave their operand as it is
    case 0x26:
    case 0x27:
    case 0x28:
    case 0x29:
    case 0x2E:
    case 0x2F: // a memory token comes before the tokens that make its operand
        *pushes = false;
        return true;
    case Excel_ptgAttr:
        // A SUM of one argument takes and leaves one operand; the other
        // attributes (jumps, spaces, volatile) leave the stack alone.
        *pops = t[1] == Excel_attrSum ? 1 : 0;
        *pushes = t[1] == Excel_attrSum;
        return true;
    case Excel_ptgFunc: {
        uint32_t func = Bytes_peekU16Le(t + 1);
        if (func == Excel_funcSumIf || func == Excel_funcCountIf) {
            *pops = 2;
            return true;
        }
        return Excel_Func_fixedArgCount(func, pops) == Res_ok;
    }
    case Excel_ptgFuncVar: *pops = t[1] & 0x7F; return true;
    case Excel_ptgExp:
    case Excel_ptgTbl:
    case 0x16: // missing argument
    case Excel_ptgStr:
    case Excel_ptgErr:
    case Excel_ptgBool:
    case Excel_ptgInt:
    case Excel_ptgNum:
    case 0x20: // array
    case 0x23: // name
    case Excel_ptgRef:
    case Excel_ptgArea:
    case Excel_ptgRefErr:
    case Excel_ptgAreaErr:
    case Excel_ptgRefN:
    case Excel_ptgAreaN:
    case Excel_ptgNameX:
    case Excel_ptgRef3d:
    case Excel_ptgArea3d:
    case Excel_ptgRefErr3d:
    case Excel_ptgAreaErr3d: return true;
    default: return false;
    }
}

// The areas the SUMIFs of a token string read through their sum ranges:
// the sum range's top-left cell with the criteria range's rows and
// columns, cut at the sheet's last row and column. Written into out when
// it is given; *found counts them. stack holds length operands (a token
// string of length bytes has no more). Only a criteria range and a sum
// range that are each one reference of this sheet give an area; a token
// the walk does not know ends it with the areas met before.
void sumRangeAreas(const uint8_t *tokens, size_t length, Operand *stack, ExtraArea *out,
                   uint32_t *found)
{
    *found = 0;
    size_t depth = 0;
    size_t pos = 0;
    while (pos < length) {
        size_t size = 0;
        if (Excel_Ptg_tokenSize(tokens, length, pos, &size) != Res_ok)
            return;
        const uint8_t *t = tokens + pos;
        int32_t id = Excel_Ptg_fold(t[0]);
        uint32_t pops;
        bool pushes;
        if (!stackEffect(t, id, &pops, &pushes) || pops > depth)
            return;
        if (id == Excel_ptgFuncVar && pops == 3 && Bytes_peekU16Le(t + 2) == Excel_funcSumIf) {
            const Operand &range = stack[depth - 3];
            const Operand &sum = stack[depth - 1];
            if (range.cells && sum.cells) {
                uint32_t rows = uint32_t(range.area.lastRow - range.area.firstRow);
                uint32_t columns = uint32_t(range.area.lastColumn - range.area.firstColumn);
                ExtraArea a{};
                a.firstRow = sum.area.firstRow;
                a.firstColumn = sum.area.firstColumn;
                a.lastRow = uint16_t(std::min<uint32_t>(a.firstRow + rows, kLastRow));
                a.lastColumn = uint8_t(std::min<uint32_t>(a.firstColumn + columns, kLastColumn));
                if (out)
                    out[*found] = a;
                ++*found;
            }
        }
        depth -= pops;
        if (pushes) {
            Operand &o = stack[depth++];
            o = Operand{};
            if (id == Excel_ptgRef) {
                o.cells = true;
                o.area.firstRow = o.area.lastRow = Bytes_peekU16Le(t + 1);
                o.area.firstColumn = o.area.lastColumn = t[3];
            } else if (id == Excel_ptgArea) {
                uint16_t startRow = Bytes_peekU16Le(t + 1), endRow = Bytes_peekU16Le(t + 3);
                o.cells = true;
                o.area.firstRow = std::min(startRow, endRow);
                o.area.lastRow = std::max(startRow, endRow);
                o.area.firstColumn = std::min(t[5], t[7]);
                o.area.lastColumn = std::max(t[5], t[7]);
            }
        }
        pos += size;
    }
}

// Finds the extra areas of every formula into w->extraStart and
// w->extras; both stay null when no formula has one.
int findExtraAreas(Walk *w)
{
    size_t longest = 0;
    for (uint32_t i = 0; i < w->count; i++)
        if (callsSumIfWithSumRange(w->cells[i].tokens, w->cells[i].length))
            longest = std::max(longest, w->cells[i].length);
    if (longest == 0)
        return Res_ok;
    Operand *stack = static_cast<Operand *>(Mem_malloc(longest * sizeof(Operand)));
    w->extraStart = static_cast<uint32_t *>(Mem_malloc((size_t(w->count) + 1) * sizeof(uint32_t)));
    if (!stack || !w->extraStart) {
        Mem_free(stack);
        return Res_noMemory;
    }
    // Counted first, then written.
    uint32_t total = 0;
    for (uint32_t i = 0; i < w->count; i++) {
        const Excel_RecalcCell &c = w->cells[i];
        w->extraStart[i] = total;
        uint32_t found = 0;
        if (callsSumIfWithSumRange(c.tokens, c.length))
            sumRangeAreas(c.tokens, c.length, stack, nullptr, &found);
        total += found;
    }
    w->extraStart[w->count] = total;
    int err = Res_ok;
    if (total) {
        w->extras = static_cast<ExtraArea *>(Mem_malloc(size_t(total) * sizeof(ExtraArea)));
        if (!w->extras)
            err = Res_noMemory;
        for (uint32_t i = 0; i < w->count && err == Res_ok; i++) {
            const Excel_RecalcCell &c = w->cells[i];
            uint32_t found = 0;
            if (w->extraStart[i + 1] > w->extraStart[i])
                sumRangeAreas(c.tokens, c.length, stack, w->extras + w->extraStart[i], &found);
        }
    }
    Mem_free(stack);
    return err;
}

} // namespace

namespace {

int recalcOrderWalk(const Excel_RecalcCell *cells, uint32_t count, uint32_t **order,
                    uint8_t *looped, uint32_t *circular)
{
    if (!order)
        return Res_missingArgument;
    *order = nullptr;
    if (circular)
        *circular = 0;
    if (count == 0)
        return Res_ok;
    if (!cells)
        return Res_missingArgument;
    Walk w{};
    w.looped = looped;
    w.cells = cells;
    w.count = count;
    w.flags = static_cast<uint8_t *>(Mem_calloc(count, 1));
    w.sorted = static_cast<uint32_t *>(Mem_malloc(size_t(count) * sizeof(uint32_t)));
    w.byColumn = static_cast<uint32_t *>(Mem_malloc(size_t(count) * sizeof(uint32_t)));
    w.order = static_cast<uint32_t *>(Mem_malloc(size_t(count) * sizeof(uint32_t)));
    w.frames = static_cast<Frame *>(Mem_malloc(size_t(count) * sizeof(Frame)));
    int err = Res_ok;
    if (!w.flags || !w.sorted || !w.byColumn || !w.order || !w.frames) {
        err = Res_noMemory;
        goto cleanup;
    }
    for (uint32_t i = 0; i < count; i++)
        w.sorted[i] = i;
    // Of two formulas for one cell the first in the list is found.
    std::sort(w.sorted, w.sorted + count, [&](uint32_t a, uint32_t b) {
        if (cells[a].row != cells[b].row || cells[a].column != cells[b].column)
            return cellBefore(cells[a], cells[b].row, cells[b].column);
        return a < b;
    });
    memcpy(w.byColumn, w.sorted, size_t(count) * sizeof(uint32_t));
    std::sort(w.byColumn, w.byColumn + count, [&](uint32_t a, uint32_t b) {
        if (cells[a].column != cells[b].column)
            return cells[a].column < cells[b].column;
        return cells[a].row < cells[b].row;
    });
    err = findExtraAreas(&w);
    for (uint32_t i = 0; i < count && err == Res_ok; i++)
        if (!(w.flags[i] & nodeVisited))
            err = walkFrom(&w, i);
cleanup:
    Mem_free(w.extraStart);
    Mem_free(w.extras);
    Mem_free(w.flags);
    Mem_free(w.sorted);
    Mem_free(w.byColumn);
    Mem_free(w.frames);
    if (err != Res_ok) {
        Mem_free(w.order);
        return err;
    }
    *order = w.order;
    if (circular)
        *circular = w.circular;
    return Res_ok;
}

} // namespace

int Excel_Formula_recalcOrder(const Excel_RecalcCell *cells, uint32_t count, uint32_t **order)
{
    return recalcOrderWalk(cells, count, order, nullptr, nullptr);
}

int Excel_Formula_recalcOrderAll(const Excel_RecalcCell *cells, uint32_t count, uint32_t **order,
                                 uint8_t *looped, uint32_t *circular)
{
    if (!looped || !circular) {
        if (order)
            *order = nullptr;
        return Res_missingArgument;
    }
    memset(looped, 0, count);
    return recalcOrderWalk(cells, count, order, looped, circular);
}
