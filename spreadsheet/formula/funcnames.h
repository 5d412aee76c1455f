// The spreadsheet function names that the engine keeps for formula text.
//
// One table per engine, in the spreadsheet layer's record (SheetState at
// EngineContext::spreadsheetState): 31 function
// names as 8-bit text and the names of the truth values as 16-bit text.
// English names are installed at start-up; the host may install its
// translated names through Engine_setFunctionNames.
#pragma once

#include <cstdint>

struct EngineContext;
struct EngineInstance;

enum : int {
    FuncNames_count = 31,
    FuncNames_falseIndex = 9, // the FALSE name's entry
    FuncNames_trueIndex = 13, // the TRUE name's entry
};

// The table: every string owned by it.
struct FuncNames {
    char *names[FuncNames_count];
    char16_t *trueName;
    char16_t *falseName;
};

// The spreadsheet layer's words of the engine context: one record per
// engine, made by the first of the layer's start steps (FuncNames_init,
// Excel_createSettingWord) and freed by its stop step (FuncNames_free),
// from the engine heap.
struct SheetState {
    FuncNames *functionNames; // the function-name table (null: none)
    uint32_t setting;         // the spreadsheet setting word, 0 at start
};

// The context's spreadsheet record, or null (no context, or the layer has
// not started).
SheetState *Sheet_state(EngineContext *context);
// The context's spreadsheet record, made empty when there is none; null for
// a null context or without memory.
SheetState *Sheet_makeState(EngineContext *context);
// Frees the context's spreadsheet record when it holds nothing any more.
void Sheet_dropEmptyState(EngineContext *context);

// The default (English) names, in table order.
extern const char *const FuncNames_defaults[FuncNames_count];

// The spreadsheet layer's start step: creates its record in the context
// (when there is none) and the table with the defaults in it (a table
// already there stays). 0, 16 without a context, or 1 without memory (a
// record it made is freed again: nothing left behind).
[[nodiscard]] int FuncNames_init(EngineContext *context);

// Replaces the table with copies of names (31 entries; the TRUE and FALSE
// names are also converted from UTF-8 to 16-bit text). 8 when an entry is
// missing or empty, 1 without memory, 16 without a context (before the
// layer's start step the layer's record is made here); in every
// failure the old table stays. 0 otherwise, the old table freed.
[[nodiscard]] int FuncNames_set(EngineContext *context, const char *const *names);

// The spreadsheet layer's stop step: frees the table and the layer's record
// and clears the context's pointer. Nothing when there is none.
void FuncNames_free(EngineContext *context);

// The 16-bit name of the truth value (TRUE for a non-zero flag), lent
// while the table stays; null without a table.
const char16_t *FuncNames_boolName(EngineContext *context, int flag);

// Whether text starts with the FALSE name (*which 0) or the TRUE name
// (*which 1): the matched length, 0 when neither matches (*which then 0).
int FuncNames_matchBool(EngineContext *context, int *which, const char16_t *text);

// The same over a pair of names {FALSE, TRUE}.
int Locale_matchWordPair(int *which, const char16_t *const pair[2], const char16_t *text);

// The host's entry: FuncNames_set on the instance's context. 1 when it
// succeeded; 0 when it failed or an argument is null.
int Engine_setFunctionNames(EngineInstance *instance, const char *const *names);
