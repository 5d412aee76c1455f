// List counters, the text of numbered list markers, and the per-document
// cache of font lists keyed by family text.
#pragma once

#include <cstdint>

struct EngineContext;
struct Edr_Style;
struct FontList;
struct LayoutBox;
struct SlotTable;
struct ObjHeader;

// One list counter; the stack's top is the box's counters field. Records
// belong to whoever pushed them: popping never frees.
struct ListCounter {
    int32_t count;
    ListCounter *next; // the enclosing counter
};

// Sets counter to 0 and makes it the box's top counter.
void ListCounter_push(ListCounter *counter, LayoutBox *box);
// The enclosing counter becomes the top (nothing without a counter).
void ListCounter_pop(LayoutBox *box);
void ListCounter_increment(LayoutBox *box);
// Sets the top counter's count (nothing without a counter).
void ListCounter_set(LayoutBox *box, int32_t count);
// The top counter's count, 0 without one.
int32_t ListCounter_value(const LayoutBox *box);
// A new NUL-terminated marker text in the list style type (a keyword): in
// a paged section every counter above 0, outermost first, otherwise only
// the innermost above 0, each formatted and followed by a full stop; then
// a space. Null when out of memory; the caller frees it.
char16_t *ListCounter_text(const LayoutBox *box, uint32_t listStyleType);

// The marker item of a list item with style: the list picture when the
// style names one, else a text item with the counter text (numbered types)
// or a bullet. *item null when there is none. 0, 1 or another error
// (nothing is left behind).
[[nodiscard]] int Layout_makeListMarker(LayoutBox *box, Edr_Style *style, ObjHeader **item);
// 1 when item is a bullet that Layout_makeListMarker made (a character of
// the fixed bullet font), 0 for a number, a picture or anything else.
int Layout_isBulletMarker(const ObjHeader *item);

// One cached font list, newest first.
struct FontCacheEntry {
    FontList *fonts;  // one reference
    uint32_t key;     // the caller's style key (bullets use 3)
    char16_t *family; // copy of the family text, or null for the default family
    uint32_t used;    // handed out since the last clearing
    FontCacheEntry *next;
    // The index of every entry of the list by family text and key, so that
    // a look-up does not walk a long list: held by the newest entry (the
    // list's head) only, null on the others, and on every entry of a list
    // shorter than FontCache_indexFrom.
    SlotTable *index;
};

enum : uint32_t {
    FontCache_maxNames = 8, // family names passed to the font engine
    FontCache_bulletKey = 3,
    FontCache_indexFrom = 16, // entries from which a list is indexed
};

// The font list of the family text (null: the default family) and key:
// from the cache, or made and cached. The cache keeps the reference. 0,
// 1 when out of memory (the cache unchanged), or the font engine's error.
[[nodiscard]] int FontCache_get(EngineContext *context, FontCacheEntry **head,
                                const char16_t *family, uint32_t key, FontList **out);
void FontCache_clearUsed(FontCacheEntry *head);
// Releases every font list and frees the entries; *head becomes null.
void FontCache_free(FontCacheEntry **head);
// Splits an 8-bit family text in place at commas into at most eight
// names, each trimmed and unquoted, empty ones dropped; returns the count.
// A comma inside a quoted name does not split it.
uint32_t FontCache_splitNames(char *text, const char *names[FontCache_maxNames]);
// The names the font engine is asked for a 16-bit family text: leading
// commas and white space skipped, the rest in UTF-8 (*utf8, the caller
// frees it; the names point into it) split by FontCache_splitNames. 0 with
// *count 0 for a null or empty text (the default family); 1 when memory
// runs out.
[[nodiscard]] int FontCache_familyNames(const char16_t *family, char **utf8,
                                        const char *names[FontCache_maxNames], uint32_t *count);
// Trims white space at both ends of text in place and, when the rest is
// quoted with " or ', the quotes and the white space just inside them;
// returns the new start.
char *Layout_trimQuotes(char *text);
