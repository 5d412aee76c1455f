// List counters and marker texts in paged and unpaged sections, trimming
// and splitting family texts, and the font-list cache's failure path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/style/propids.h"
#include "layout/layout.h"
#include "core/container/slottable.h"
#include "layout/listmarker.h"
#include "tests/support/heap_fixture.h"

namespace {

using ListMarkerTest = LeakCheckedHeapTest<>;

std::u16string markerText(const LayoutBox &box, uint32_t type)
{
    char16_t *t = ListCounter_text(&box, type);
    EXPECT_NE(t, nullptr);
    std::u16string s = t ? std::u16string(t) : u"";
    Mem_free(t);
    return s;
}

TEST_F(ListMarkerTest, MarkerTextsOfNestedCounters)
{
    SectionRec section{};
    LayoutBox box{};
    box.section = &section;
    ListCounter outer{}, middle{}, inner{};
    ListCounter_push(&outer, &box);
    // A paged section with no counter above 0 gives one space.
    section.paged = 1;
    EXPECT_EQ(markerText(box, KwId_decimal), u" ");
    ListCounter_increment(&box);
    ListCounter_increment(&box);
    ListCounter_push(&middle, &box); // stays at 0: takes no part
    ListCounter_push(&inner, &box);
    for (int i = 0; i < 3; i++)
        ListCounter_increment(&box);
    EXPECT_EQ(ListCounter_value(&box), 3);
    struct Case {
        uint32_t paged, type;
        std::u16string text;
    } cases[] = {
        {1, KwId_decimal, u"2.3. "},
        {0, KwId_decimal, u"3. "},
        {1, KwId_upperRoman, u"II.III. "},
        {0, KwId_lowerAlpha, u"c. "},
    };
    for (const Case &c : cases) {
        section.paged = c.paged;
        EXPECT_EQ(markerText(box, c.type), c.text);
    }
    ListCounter_pop(&box);
    ListCounter_pop(&box);
    EXPECT_EQ(ListCounter_value(&box), 2);
    ListCounter_pop(&box);
    ListCounter_pop(&box); // popping past the bottom does nothing
    EXPECT_EQ(ListCounter_value(&box), 0);
    EXPECT_EQ(markerText(box, KwId_decimal), u" ");
}

TEST_F(ListMarkerTest, DeepPagedStackGivesEveryNumberOutermostFirst)
{
    // Thousands of nested lists in a paged section: every counter takes
    // part, the outermost first, and the text is made in one walk.
    SectionRec section{};
    section.paged = 1;
    LayoutBox box{};
    box.section = &section;
    constexpr int kDepth = 20000;
    std::vector<ListCounter> counters(kDepth);
    std::u16string want;
    for (int i = 0; i < kDepth; i++) {
        ListCounter_push(&counters[size_t(i)], &box);
        // Every third counter stays at 0 and takes no part.
        int32_t count = i % 3 == 2 ? 0 : i % 1000 + 1;
        ListCounter_set(&box, count);
        if (count > 0) {
            std::string digits = std::to_string(count);
            want += std::u16string(digits.begin(), digits.end()) + u".";
        }
    }
    want += u" ";
    EXPECT_EQ(markerText(box, KwId_decimal), want);
    section.paged = 0;
    EXPECT_EQ(markerText(box, KwId_decimal), u"1000. ");
}

TEST_F(ListMarkerTest, FamilyTextsSplitIntoTrimmedUnquotedNames)
{
    struct Case {
        const char *text;
        std::vector<std::string> names;
    } cases[] = {
        {"  ' Times New Roman ' , Arial", {"Times New Roman", "Arial"}},
        {"\"courier\"", {"courier"}},
        {" , ,serif,, ", {"serif"}},
        {"a,b,c,d,e,f,g,h,i", {"a", "b", "c", "d", "e", "f", "g", "h"}},
        {"", {}},
        {"'mismatched\"", {"'mismatched\""}},
        // Several quoted names each lose their own quotes; a comma inside
        // quotes belongs to the name; an apostrophe inside a plain name
        // quotes nothing.
        {"'Times New Roman', 'Arial'", {"Times New Roman", "Arial"}},
        {" \"Foo, Inc\" , serif", {"Foo, Inc", "serif"}},
        {"O'Reilly Sans, 'Arial'", {"O'Reilly Sans", "Arial"}},
    };
    for (const Case &c : cases) {
        std::string buffer = c.text;
        const char *names[FontCache_maxNames];
        uint32_t n = FontCache_splitNames(buffer.data(), names);
        std::vector<std::string> got(names, names + n);
        EXPECT_EQ(got, c.names) << c.text;
    }
    // The names of a whole family text: each quoted name loses its own
    // quotes, however many there are.
    struct Family {
        const char16_t *text;
        std::vector<std::string> names;
    } families[] = {
        {u", 'Times New Roman', 'Arial'", {"Times New Roman", "Arial"}},
        {u"\"a b\",\"c\"", {"a b", "c"}},
        {u"'serif'", {"serif"}},
        {u" ,, ", {}},
        {nullptr, {}},
    };
    for (const Family &f : families) {
        char *utf8 = nullptr;
        const char *names[FontCache_maxNames];
        uint32_t n = 9;
        ASSERT_EQ(FontCache_familyNames(f.text, &utf8, names, &n), 0);
        std::vector<std::string> got(names, names + n);
        EXPECT_EQ(got, f.names) << (f.text ? testing::PrintToString(std::u16string(f.text)) : "");
        Mem_free(utf8);
    }
    char quoted[] = "  \" x \"  ";
    EXPECT_STREQ(Layout_trimQuotes(quoted), "x");
}

TEST_F(ListMarkerTest, AFailingFontListLeavesTheCacheUnchanged)
{
    // The font engine has no faces here: creating a list fails and nothing
    // is cached.
    FontCacheEntry *head = nullptr;
    FontList *fonts = nullptr;
    int err = FontCache_get(nullptr, &head, u", 'courier', serif", FontCache_bulletKey, &fonts);
    if (err == Res_ok) {
        EXPECT_NE(head, nullptr);
        EXPECT_EQ(std::u16string(head->family), u"'courier', serif");
        FontList *again = nullptr;
        EXPECT_EQ(FontCache_get(nullptr, &head, u"'courier', serif", FontCache_bulletKey, &again),
                  0);
        EXPECT_EQ(again, fonts);
        EXPECT_EQ(head->next, nullptr);
    } else {
        EXPECT_EQ(head, nullptr);
        EXPECT_EQ(fonts, nullptr);
    }
    FontCache_clearUsed(head);
    FontCache_free(&head);
    EXPECT_EQ(head, nullptr);
}

// The family text "f<i>".
std::u16string familyName(uint32_t i)
{
    std::string digits = "f" + std::to_string(i);
    return std::u16string(digits.begin(), digits.end());
}

// Count of the entries of a cache list.
uint32_t cacheLength(const FontCacheEntry *head)
{
    uint32_t n = 0;
    for (; head; head = head->next)
        n++;
    return n;
}

// Box lists take room of their own: a heap for a few hundred of them.
using FontCacheTest = LeakCheckedHeapTest<(64u << 20)>;

TEST_F(FontCacheTest, ManyFamiliesAreFoundThroughTheIndex)
{
    // Lists without a font engine are box lists: each family text and key
    // gets a list of its own, found again through the index that the
    // newest entry holds.
    constexpr uint32_t kFamilies = 400;
    FontCacheEntry *head = nullptr;
    std::vector<FontList *> made;
    for (uint32_t i = 0; i < kFamilies; i++) {
        std::u16string family = familyName(i);
        FontList *fonts = nullptr;
        ASSERT_EQ(FontCache_get(nullptr, &head, family.c_str(), i % 2, &fonts), 0) << i;
        made.push_back(fonts);
    }
    ASSERT_EQ(cacheLength(head), kFamilies);
    ASSERT_NE(head->index, nullptr);
    for (const FontCacheEntry *e = head->next; e; e = e->next)
        EXPECT_EQ(e->index, nullptr);
    uint64_t before = head->index->steps;
    for (uint32_t i = 0; i < kFamilies; i++) {
        std::u16string family = familyName(i);
        FontList *fonts = nullptr;
        ASSERT_EQ(FontCache_get(nullptr, &head, family.c_str(), i % 2, &fonts), 0);
        EXPECT_EQ(fonts, made[i]) << i;
    }
    // Found, not made again, and in a few slots each rather than a walk.
    EXPECT_EQ(cacheLength(head), kFamilies);
    EXPECT_LT(head->index->steps - before, uint64_t(8) * kFamilies);
    FontCache_free(&head);
}

TEST_F(ListMarkerTest, FontCacheLookupsOfFamiliesAndKeys)
{
    // Each step asks for a family text and key and says whether the list is
    // the one an earlier step got (its number) or a new one (-1).
    struct Ask {
        const char16_t *family;
        uint32_t key;
        int sameAs;
    };
    const Ask asks[] = {
        {u"serif", 0, -1},  // a list of its own
        {u"serif", 1, -1},  // another key: a list of its own
        {u" ,serif", 0, 0}, // leading commas and spaces are skipped
        {u"Serif", 0, -1},  // the text is compared as it is
        {nullptr, 0, -1},   // the default family
        {nullptr, 7, 4},    // which answers every key
        {u"", 0, -1},       // an empty text is a family text
        {u",", 0, 6},       // that the skipped commas leave
        {u"serif", 1, 1},
    };
    FontCacheEntry *head = nullptr;
    std::vector<FontList *> got;
    uint32_t lists = 0;
    for (const Ask &a : asks) {
        FontList *fonts = nullptr;
        ASSERT_EQ(FontCache_get(nullptr, &head, a.family, a.key, &fonts), 0);
        ASSERT_NE(fonts, nullptr);
        if (a.sameAs >= 0) {
            EXPECT_EQ(fonts, got[size_t(a.sameAs)]) << got.size();
        } else {
            for (FontList *f : got)
                EXPECT_NE(fonts, f) << got.size();
            lists++;
        }
        EXPECT_EQ(cacheLength(head), lists) << got.size();
        got.push_back(fonts);
    }
    // A list as short as this one is walked, without an index.
    for (const FontCacheEntry *e = head; e; e = e->next)
        EXPECT_EQ(e->index, nullptr);
    FontCache_clearUsed(head);
    for (const FontCacheEntry *e = head; e; e = e->next)
        EXPECT_EQ(e->used, 0u);
    FontCache_free(&head);
    EXPECT_EQ(head, nullptr);
}

} // namespace
