// Style sets: the defaults, sharing with the parent, the set's keywords,
// the cascade in weight bands with important and origin precedence, the
// fix-ups (ems walked from the last entry, size keywords, the counter of
// property 92), copy on write and the release chain, and the rule index
// (compound keys, ancestors, siblings, states, rules added later).
#include <cstring>
#include <iterator>
#include <vector>

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/text/strtable.h"
#include "document/edr/requests.h"
#include "platform/url/url.h"
#include "tests/document/style_fixture.h"

using namespace styletest;

namespace {

class StyleSetTest : public EdrFixture {};

constexpr uint32_t kRed = 0xFF0000FF, kBlue = 0xFFFF0000, kGreen = 0xFF00FF00;

TEST_F(StyleSetTest, DefaultsFillTheApplicationTable)
{
    const Prop *d = Edr_App_get(ctx())->defaults;
    EXPECT_EQ(d[38].type, PropType_length);
    EXPECT_EQ(int32_t(d[38].payload), 10923);
    EXPECT_EQ(d[29].type, PropType_colour);
    EXPECT_EQ(uint32_t(d[29].payload), 0xFF000000u);
    EXPECT_EQ(d[43].type, 25);
    EXPECT_EQ(d[40].type, 103);
    EXPECT_EQ(d[64].type, PropType_length);
    EXPECT_EQ(int32_t(d[64].payload), 1820);
    EXPECT_EQ(d[128].type, PropType_int);
    EXPECT_EQ(int32_t(d[128].payload), 1);
    ASSERT_EQ(d[75].type, PropType_ustr);
    EXPECT_EQ(
        memcmp(reinterpret_cast<const char16_t *>(d[75].payload), u"\"\"''", 5 * sizeof(char16_t)),
        0);
    ASSERT_EQ(d[37].type, PropType_ustr);
    EXPECT_EQ(d[37].payload2, 10u);
    EXPECT_EQ(d[154].type, 0);
    EXPECT_EQ(d[153].type, 1);
    for (uint32_t id = 0; id < Edr_Style_propCount; id++)
        EXPECT_EQ(d[id].id, id);
}

TEST_F(StyleSetTest, InheritedIdsShareTheParentsValuesOthersTakeDefaults)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *p = group(doc, root), *c = group(doc, p);
        own(doc, p, 2, rule({col(29, kRed), col(2, kBlue), len(12, 5000)}));
        Edr_Style *ps = compute(doc, p);
        Edr_Style *cs = compute(doc, c, ps);
        EXPECT_EQ(cs->slots[29], ps->slots[29]); // shared, not copied
        EXPECT_EQ(wordOf(cs, 29), kRed);
        EXPECT_EQ(lengthOf(cs, 12), 5000); // 12 is inherited
        EXPECT_EQ(cs->slots[2], &cs->context->defaults[2]);
        EXPECT_EQ(cs->ownCount, 0);
        Edr_Style_release(cs);
        Edr_Style_release(ps);
    });
}

TEST_F(StyleSetTest, KeywordsOfTheSetItself)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *p = group(doc, root), *c = group(doc, p);
        own(doc, p, 2, rule({col(2, kBlue), num(92, 7), len(38, 20000)}));
        // 73 on a non-inherited id takes the parent's value; on 92 it is 0;
        // 120 reads the colour; 57 reads the default.
        own(doc, c, 2,
            rule({kw(2, 73), kw(92, 73), kw(8, 120), col(29, kGreen), kw(12, 57), kw(38, 73)}));
        Edr_Style *ps = compute(doc, p);
        Edr_Style *cs = compute(doc, c, ps);
        EXPECT_EQ(Edr_Style_get(cs, 2, nullptr), uint32_t(PropType_colour));
        EXPECT_EQ(wordOf(cs, 2), kBlue);
        EXPECT_EQ(Edr_Style_get(cs, 92, nullptr), uint32_t(PropType_int));
        EXPECT_EQ(int32_t(wordOf(cs, 92)), 7); // 0 + the parent's 7
        EXPECT_EQ(Edr_Style_get(cs, 8, nullptr), uint32_t(PropType_colour));
        EXPECT_EQ(wordOf(cs, 8), kGreen);
        EXPECT_EQ(lengthOf(cs, 12), 0);     // the default of 12
        EXPECT_EQ(lengthOf(cs, 38), 20000); // inherit copies the parent's size
        Prop small = len(38, 5), inherit = kw(38, 73);
        ASSERT_EQ(Edr_Style_setValue(cs, &small), 0);
        EXPECT_EQ(lengthOf(cs, 38), 5);
        ASSERT_EQ(Edr_Style_setValue(cs, &inherit), 0);
        EXPECT_EQ(lengthOf(cs, 38), 20000);
        Edr_Style_release(cs);
        Edr_Style_release(ps);
    });
}

TEST_F(StyleSetTest, ColourKeywordInTheColourSlotReadsTheDefaultInsteadOfLooping)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *g = group(doc, root);
        own(doc, g, 2, rule({kw(29, 120), kw(8, 120)}));
        Edr_Style *s = compute(doc, g);
        EXPECT_EQ(Edr_Style_get(s, 8, nullptr), uint32_t(PropType_colour));
        EXPECT_EQ(wordOf(s, 8), 0xFF000000u);
        Edr_Style_release(s);
    });
}

TEST_F(StyleSetTest, OverrideRuleReplacesTheWholeSet)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *g = group(doc, root);
        own(doc, g, 2, rule({col(29, kRed)}));
        Edr_Style *s = compute(doc, g);
        StyleRule *o = rule({len(38, 777)});
        Edr_Style_setOverrides(s, o);
        EXPECT_EQ(Edr_Style_get(s, 29, nullptr), 0u);
        EXPECT_EQ(lengthOf(s, 38), 777);
        Edr_Style_setOverrides(s, nullptr);
        EXPECT_EQ(wordOf(s, 29), kRed);
        StyleRule_destroy(o);
        Edr_Style_release(s);
    });
}

// One property (29) set by rules of several origins; which one wins.
struct Cascade {
    const char *name;
    uint32_t kindA; // sheet kind of rule A (weight 10), or 9 for the inline list
    bool importantA;
    uint32_t kindB; // the same for rule B (colour blue), added after A
    bool importantB;
    uint32_t expected;
};

TEST_F(StyleSetTest, ImportantAndOriginPrecedence)
{
    const Cascade cases[] = {
        {"later sheet wins at equal weight", 0, false, 0, false, kBlue},
        {"author sheet beats user sheet", 2, false, 1, false, kRed},
        {"important sheet beats a normal inline value", 0, true, 9, false, kRed},
        {"important inline beats important author", 2, true, 9, true, kBlue},
        {"important user beats important author", 1, true, 2, true, kRed},
        {"important author beats important plain sheet", 0, true, 2, true, kBlue},
        {"normal inline beats normal author", 2, false, 9, false, kBlue},
    };
    for (const Cascade &c : cases) {
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            Edr_Node *g = group(doc, root, 0);
            ASSERT_EQ(Edr_Node_addId(doc, g, 5), 0);
            auto add = [&](uint32_t kind, bool imp, uint32_t colour) {
                Prop v = col(29, colour);
                if (imp)
                    v = important(v);
                if (kind == 9)
                    own(doc, g, 2, rule({v}));
                else
                    sheet(ctx(), doc, kind, {rule({v}, {{5, 0}}, 10)});
            };
            add(c.kindA, c.importantA, kRed);
            add(c.kindB, c.importantB, kBlue);
            Edr_Style *s = compute(doc, g);
            EXPECT_EQ(wordOf(s, 29), c.expected) << c.name;
            Edr_Style_release(s);
        });
    }
}

TEST_F(StyleSetTest, WeightBandsOrderSheetsAndOwnLists)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *g = group(doc, root);
        ASSERT_EQ(Edr_Node_addId(doc, g, 5), 0);
        // Heavier beats later within a band; the presentational list loses
        // to a kind-2 sheet, the inline list beats it; negative weights are
        // passed over.
        sheet(ctx(), doc, 0,
              {rule({len(51, 1), len(52, 1)}, {{5, 0}}, 20), rule({len(51, 2)}, {{5, 0}}, 10),
               rule({len(53, 9)}, {{5, 0}}, uint32_t(-5))});
        sheet(ctx(), doc, 2, {rule({len(54, 3), len(66, 3)}, {{5, 0}}, 1)});
        own(doc, g, 1, rule({len(54, 4), len(67, 4)}));
        own(doc, g, 2, rule({len(66, 5)}));
        Edr_Style *s = compute(doc, g);
        EXPECT_EQ(lengthOf(s, 51), 1);
        EXPECT_EQ(lengthOf(s, 52), 1);
        EXPECT_EQ(lengthOf(s, 53), 0);
        EXPECT_EQ(lengthOf(s, 54), 3);
        EXPECT_EQ(lengthOf(s, 66), 5);
        EXPECT_EQ(lengthOf(s, 67), 4);
        Edr_Style_release(s);
    });
}

TEST_F(StyleSetTest, TableDisplayIsNotOverriddenAndInheritKeepsTheDeclaredImportance)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *p = group(doc, root), *c = group(doc, p);
        ASSERT_EQ(Edr_Node_addId(doc, c, 5), 0);
        own(doc, p, 2, rule({important(col(2, kRed))}));
        // A normal "inherit" of the parent's important value does not make
        // the child's value important: a later normal value still wins.
        sheet(ctx(), doc, 0,
              {rule({kw(34, 134), kw(2, 73)}, {{5, 0}}, 1),
               rule({kw(34, 39), col(2, kBlue)}, {{5, 0}}, 2)});
        Edr_Style *ps = compute(doc, p);
        Edr_Style *cs = compute(doc, c, ps);
        EXPECT_EQ(Edr_Style_get(cs, 34, nullptr), 134u);
        EXPECT_EQ(wordOf(cs, 2), kBlue);
        Edr_Style_release(cs);
        Edr_Style_release(ps);
    });
}

TEST_F(StyleSetTest, OwnRulesApplyWithoutAnySheet)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *g = group(doc, root, 3);
        own(doc, g, 1, rule({len(51, 11)}));
        own(doc, g, 2, rule({len(53, 12)}));
        Edr_Style *s = compute(doc, g);
        EXPECT_EQ(lengthOf(s, 51), 11);
        EXPECT_EQ(lengthOf(s, 53), 12);
        Edr_Style_release(s);
    });
}

// A field's instruction (property 148) is read from the rule that carries
// it, never from a computed set: a set leaves it at its default and takes
// the field's other values, and the rule keeps its instruction.
TEST_F(StyleSetTest, AFieldInstructionStaysInItsRule)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        static const char16_t code[] = u" HYPERLINK \"x\" ";
        const uint32_t n = uint32_t(std::size(code) - 1);
        char16_t *text = static_cast<char16_t *>(Mem_malloc(sizeof code));
        ASSERT_NE(text, nullptr);
        memcpy(text, code, sizeof code);
        Prop instruction;
        Prop_zero(&instruction);
        Prop_setUstr(&instruction, 148, text, n);
        Edr_Node *g = group(doc, root, 3);
        own(doc, g, 2, rule({instruction, num(149, 88), col(29, kRed)}));
        Prop_free(&instruction);
        Edr_Style *s = compute(doc, g);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(wordOf(s, 29), kRed);
        Edr_StylePayload p{};
        EXPECT_EQ(Edr_Style_get(s, 149, &p), uint32_t(PropType_int));
        EXPECT_EQ(p.word, 88u);
        EXPECT_EQ(Edr_Style_ownsValue(s, 148), 0);
        EXPECT_EQ(s->slots[148], &s->context->defaults[148]);
        StyleRule *kept = nullptr;
        ASSERT_EQ(Edr_Node_getPropList(doc, g, 2, &kept), 0);
        StylePropItem *item = StyleRule_findProp(kept, 148);
        ASSERT_NE(item, nullptr);
        ASSERT_EQ(item->value.type, PropType_ustr);
        ASSERT_EQ(item->value.payload2, n);
        EXPECT_EQ(memcmp(reinterpret_cast<const char16_t *>(item->value.payload), code,
                         n * sizeof(char16_t)),
                  0);
        StyleRule_destroy(kept);
        Edr_Style_release(s);
    });
}

TEST_F(StyleSetTest, EmptyGroupsAreAlikeOnlyWithTheSameElementClassesAndNothingOfTheirOwn)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *base = group(doc, root, 3);
        // Class lists are stored 0-terminated; the count given includes the 0.
        const uint32_t five[] = {5, 0}, six[] = {6, 0}, fiveSeven[] = {5, 7, 0};
        ASSERT_EQ(Edr_Node_setIds(doc, base, five, 2), 0);
        struct Case {
            const char *what;
            uint32_t element;
            const uint32_t *ids;
            uint32_t idCount;
            int extra; // 1 a child, 2 an own rule list
            bool alike;
        };
        const Case cases[] = {
            {"the same element and class", 3, five, 2, 0, true},
            {"another element", 4, five, 2, 0, false},
            {"another class", 3, six, 2, 0, false},
            {"one class more", 3, fiveSeven, 3, 0, false},
            {"no class", 3, nullptr, 0, 0, false},
            {"a child", 3, five, 2, 1, false},
            {"an own rule list", 3, five, 2, 2, false},
        };
        for (const Case &c : cases) {
            Edr_Node *g = group(doc, root, c.element);
            if (c.ids) {
                ASSERT_EQ(Edr_Node_setIds(doc, g, c.ids, c.idCount), 0);
            }
            if (c.extra == 1)
                group(doc, g);
            if (c.extra == 2)
                own(doc, g, 2, rule({len(51, 11)}));
            Edr_Doc_readLock(doc);
            EXPECT_EQ(Edr_Style_sameEmptyGroups(base, g), c.alike) << c.what;
            EXPECT_EQ(Edr_Style_sameEmptyGroups(g, base), c.alike) << c.what << ", turned round";
            Edr_Doc_readUnlock(doc);
        }
        Edr_Node *bare1 = group(doc, root, 3), *bare2 = group(doc, root, 3);
        Edr_Doc_readLock(doc);
        EXPECT_TRUE(Edr_Style_sameEmptyGroups(bare1, bare2)) << "no class on either";
        EXPECT_FALSE(Edr_Style_sameEmptyGroups(root, bare1)) << "a group with children";
        Edr_Doc_readUnlock(doc);
    });
}

TEST_F(StyleSetTest, EmsResolveAgainstTheFontSize)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *p = group(doc, root), *c = group(doc, p);
        own(doc, p, 2, rule({len(38, 20000), pct(47, 150)}));
        own(doc, c, 2, rule({em(38, 0x18000), em(51, 0x20000), em(100, 0x10000), pct(44, 50)}));
        Edr_Style *ps = compute(doc, p);
        Edr_Style *cs = compute(doc, c, ps);
        EXPECT_EQ(lengthOf(ps, 47), 30000);             // 150% of its own 20000
        EXPECT_EQ(lengthOf(cs, 38), 30000);             // 1.5 em of the parent's 20000
        EXPECT_EQ(lengthOf(cs, 51), 60000);             // 2 em of its own 30000
        EXPECT_EQ(Edr_Style_get(cs, 100, nullptr), 0u); // an em outside the table takes the default
        EXPECT_EQ(Edr_Style_get(cs, 44, nullptr),
                  uint32_t(PropType_percent)); // the parent owns no length 44
        EXPECT_EQ(cs->emCount, 0);
        Edr_Style_release(cs);
        Edr_Style_release(ps);
    });
}

TEST_F(StyleSetTest, LargeEmsAndPercentagesSaturateInsteadOfWrapping)
{
    // A parent of a quarter of the 32-bit range: four times it wraps to 0
    // (and a little more to a small length) unless the result saturates.
    constexpr int32_t kHuge = 0x40000000;
    struct Case {
        int32_t parentSize;
        Prop childSize;
        int32_t expected;
    } const cases[] = {
        {kHuge, em(38, 0x40000), INT32_MAX}, {kHuge, pct(38, 400), INT32_MAX},
        {kHuge, pct(38, 401), INT32_MAX},    {-kHuge, em(38, 0x40000), INT32_MIN},
        {kHuge, em(38, 0x20000), INT32_MAX}, // exactly 2^31: one past the range
        {20000, em(38, 0x18000), 30000},     // ordinary sizes are untouched
    };
    for (const Case &c : cases) {
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            Edr_Node *p = group(doc, root), *g = group(doc, p);
            own(doc, p, 2, rule({len(38, c.parentSize)}));
            own(doc, g, 2, rule({c.childSize, em(51, 0x40000), pct(47, 400)}));
            Edr_Style *ps = compute(doc, p);
            Edr_Style *s = compute(doc, g, ps);
            EXPECT_EQ(lengthOf(s, 38), c.expected) << c.parentSize;
            if (c.expected == INT32_MAX) {
                // Ems and line-height percentages of that size saturate too.
                EXPECT_EQ(lengthOf(s, 51), INT32_MAX);
                EXPECT_EQ(lengthOf(s, 47), INT32_MAX);
            }
            Edr_Style_release(s);
            Edr_Style_release(ps);
        });
    }
}

TEST_F(StyleSetTest, EmTableIsWalkedFromItsLastEntryWhileTheCountLasts)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *g = group(doc, root);
        own(doc, g, 2, rule({len(38, 10000)}));
        Edr_Style *s = compute(doc, g);
        // Ids 4 (first entry) and 21 (last entry) hold ems, but the count
        // says one: only the last entry is resolved.
        Prop z4 = len(4, 0), z21 = len(21, 0);
        ASSERT_EQ(Edr_Style_setValue(s, &z4), 0);
        ASSERT_EQ(Edr_Style_setValue(s, &z21), 0);
        Prop *v4 = const_cast<Prop *>(s->slots[4]);
        Prop *v21 = const_cast<Prop *>(s->slots[21]);
        v4->type = v21->type = PropType_em;
        v4->payload = v21->payload = 0x20000;
        s->emCount = 1;
        ASSERT_EQ(Edr_Style_resolveEms(s), 0);
        EXPECT_EQ(lengthOf(s, 21), 20000);
        EXPECT_EQ(Edr_Style_get(s, 4, nullptr), uint32_t(PropType_em));
        EXPECT_EQ(s->emCount, 0);
        Edr_Style_release(s);
    });
}

TEST_F(StyleSetTest, FontSizeKeywords)
{
    struct Case {
        int32_t parentSize;
        uint16_t keyword;
        int32_t expected;
    } const cases[] = {
        {10923, 161, 6372},
        {10923, 160, 21845},
        {10923, 85, 12743},
        {5000, 85, 6372},
        {30000, 85, 30000},
        {10923, 128, 9102},
        {30000, 128, 21845},
        {6000, 128, 6000},
        {12000, 85, 12743},
        {12000, 128, 10923},
        // No size in the value: the parent's size (the default for 57), not
        // a length made of the payload word.
        {12000, 999, 12000},
        {12000, 57, 10923},
    };
    for (const Case &c : cases) {
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            Edr_Node *p = group(doc, root), *g = group(doc, p);
            own(doc, p, 2, rule({len(38, c.parentSize)}));
            own(doc, g, 2, rule({kw(38, c.keyword)}));
            Edr_Style *ps = compute(doc, p);
            Edr_Style *s = compute(doc, g, ps);
            EXPECT_EQ(lengthOf(s, 38), c.expected) << c.parentSize << " keyword " << c.keyword;
            Edr_Style_release(s);
            Edr_Style_release(ps);
        });
    }
}

TEST_F(StyleSetTest, SizeScaleAndEdgeKeywords)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *p = group(doc, root), *c = group(doc, p), *d = group(doc, p);
        own(doc, p, 2, rule({kw(43, 30)}));
        own(doc, c, 2, rule({kw(43, 41), kw(18, 145), kw(64, 146), kw(21, 97)}));
        own(doc, d, 2, rule({kw(43, 87)}));
        Edr_Style *ps = compute(doc, p);
        Edr_Style *cs = compute(doc, c, ps);
        Edr_Style *ds = compute(doc, d, ps);
        EXPECT_EQ(Edr_Style_get(cs, 43, nullptr), 30u); // 30 + 1, at most 30
        EXPECT_EQ(Edr_Style_get(ds, 43, nullptr), 25u); // the parent is 26 or more
        EXPECT_EQ(lengthOf(cs, 18), 3641);
        EXPECT_EQ(lengthOf(cs, 64), 910);
        EXPECT_EQ(lengthOf(cs, 21), 1820);
        Edr_Style_release(ds);
        Edr_Style_release(cs);
        Edr_Style_release(ps);
    });
}

TEST_F(StyleSetTest, CounterAddsTheParentsValueOnceOnly)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *p = group(doc, root), *c = group(doc, p), *d = group(doc, p);
        own(doc, p, 2, rule({num(92, 3)}));
        own(doc, c, 2, rule({num(92, 2)}));
        Edr_Style *ps = compute(doc, p);
        Edr_Style *cs = compute(doc, c, ps);
        Edr_Style *ds = compute(doc, d, ps);
        EXPECT_EQ(int32_t(wordOf(cs, 92)), 5);
        EXPECT_EQ(ds->slots[92], ps->slots[92]); // not owned: shares the parent's
        Prop v = len(51, 1);
        ASSERT_EQ(Edr_Style_setValue(cs, &v), 0); // the fix-ups run again
        EXPECT_EQ(int32_t(wordOf(cs, 92)), 5);
        Edr_Style_release(ds);
        Edr_Style_release(cs);
        Edr_Style_release(ps);
    });
}

TEST_F(StyleSetTest, DisplayFixUps)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *p = group(doc, root), *a = group(doc, p), *b = group(doc, p), *c = group(doc, p);
        own(doc, a, 2, rule({kw(34, 75), kw(36, 86)})); // floated: fixed
        own(doc, b, 2, rule({kw(34, 75)}));             // not floated, with a parent: kept
        own(doc, c, 2,
            rule({kw(34, 119), kw(74, 31), kw(36, 86)})); // positioned: float dropped, fixed
        Edr_Style *ps = compute(doc, p);
        Edr_Style *as = compute(doc, a, ps), *bs = compute(doc, b, ps), *cs = compute(doc, c, ps);
        EXPECT_EQ(Edr_Style_get(as, 34, nullptr), 134u);
        EXPECT_EQ(Edr_Style_get(bs, 34, nullptr), 75u);
        EXPECT_EQ(Edr_Style_get(cs, 34, nullptr), 39u);
        EXPECT_EQ(Edr_Style_get(cs, 36, nullptr), 0u);
        for (Edr_Style *s : {as, bs, cs, ps})
            Edr_Style_release(s);
    });
}

// The flag bits are ORed in and tested apart; a computed child starts
// from its parent's flags.
TEST_F(StyleSetTest, FlagsAndTheirInheritance)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *p = group(doc, root), *c = group(doc, p);
        Edr_Style *ps = compute(doc, p);
        ps->flags = 0;
        const struct {
            uint16_t bits;
            int flag1, flag4;
        } steps[] = {{0, 0, 0}, {4, 0, 1}, {1, 1, 1}, {2, 1, 1}};
        for (const auto &st : steps) {
            Edr_Style_setFlags(ps, st.bits);
            EXPECT_EQ(Edr_Style_isFlag1(ps), st.flag1) << st.bits;
            EXPECT_EQ(Edr_Style_isFlag4(ps), st.flag4) << st.bits;
        }
        Edr_Style *cs = compute(doc, c, ps);
        EXPECT_EQ(cs->flags & 7, 7) << "the child starts from its parent's flags";
        Edr_Style_release(cs);
        Edr_Style_release(ps);
        Edr_Node_release(doc, c);
        Edr_Node_release(doc, p);
    });
}

// Computing without a parent: the defaults and the node's own rules; a
// node that is not a group is refused.
TEST_F(StyleSetTest, ComputeDefaultAndInto)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *g = group(doc, root);
        own(doc, g, 2, rule({len(51, 7)}));
        Edr_Node *t = nullptr;
        ASSERT_EQ(Edr_Node_createText(doc, g, Edr_Insert_lastChild, &t, u"x", 1), 0);
        Edr_Style *s = nullptr;
        Edr_Doc_readLock(doc);
        EXPECT_EQ(Edr_Style_computeDefault(doc, &s, t), Res_styleNotGroup);
        EXPECT_EQ(s, nullptr);
        ASSERT_EQ(Edr_Style_computeDefault(doc, &s, g), 0);
        Edr_Doc_readUnlock(doc);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(lengthOf(s, 51), 7);
        Edr_Style *into = nullptr;
        ASSERT_EQ(Edr_Style_createIn(Edr_StyleCtx_get(doc), &into), 0);
        Edr_Doc_readLock(doc);
        EXPECT_EQ(Edr_Style_computeInto(doc, into, s, t), Res_styleNotGroup);
        ASSERT_EQ(Edr_Style_computeInto(doc, into, s, g), 0);
        Edr_Doc_readUnlock(doc);
        EXPECT_EQ(lengthOf(into, 51), 7);
        Edr_Style_release(into);
        Edr_Style_release(s);
        Edr_Node_release(doc, t);
        Edr_Node_release(doc, g);
    });
}

TEST_F(StyleSetTest, RetainThroughAHolder)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *p = group(doc, root);
        Edr_Style *ps = compute(doc, p);
        uint32_t before = ps->refCount;
        Edr_Style *holder = ps;
        EXPECT_EQ(Edr_Style_retainParent(&holder), ps);
        EXPECT_EQ(ps->refCount, before + 1);
        Edr_Style_release(ps);
        Edr_Style *none = nullptr;
        EXPECT_EQ(Edr_Style_retainParent(&none), nullptr);
        EXPECT_EQ(Edr_Style_retainParent(nullptr), nullptr);
        Edr_Style_release(ps);
        Edr_Node_release(doc, p);
    });
}

TEST_F(StyleSetTest, CopyOnWriteLeavesSharedSetsUntouched)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *p = group(doc, root), *c = group(doc, p);
        own(doc, p, 2, rule({col(29, kRed), len(51, 7)}));
        Edr_Style *ps = compute(doc, p);
        Edr_Style *cs = compute(doc, c, ps);
        Edr_Style *w = Edr_Style_retain(ps);
        ASSERT_EQ(Edr_Style_makeWritable(&w, doc), 0);
        ASSERT_NE(w, ps);
        EXPECT_EQ(ps->refCount, 2u); // the child's and ours
        EXPECT_EQ(w->refCount, 1u);
        Prop v = col(29, kBlue);
        ASSERT_EQ(Edr_Style_setValue(w, &v), 0);
        EXPECT_EQ(wordOf(w, 29), kBlue);
        EXPECT_EQ(lengthOf(w, 51), 7);
        EXPECT_EQ(wordOf(ps, 29), kRed);
        EXPECT_EQ(wordOf(cs, 29), kRed);
        Edr_Style *same = w;
        ASSERT_EQ(Edr_Style_makeWritable(&same, doc), 0);
        EXPECT_EQ(same, w); // one reference: unchanged
        Edr_Style_release(w);
        Edr_Style_release(cs);
        Edr_Style_release(ps);
    });
}

// A copy of ps made for writing, with the allocations failing one after
// another first: each failure leaves ps as it was and shared.
Edr_Style *writableCopy(Edr_Doc *doc, Edr_Style *ps)
{
    for (int n = 1;; n++) {
        Edr_Style *w = Edr_Style_retain(ps);
        Mem_failAfter(n);
        int err = Edr_Style_makeWritable(&w, doc);
        Mem_failAfter(0);
        if (!err) {
            EXPECT_NE(w, ps);
            return w;
        }
        EXPECT_EQ(err, Res_noMemory);
        EXPECT_EQ(w, ps);
        Edr_Style_release(w);
    }
}

TEST_F(StyleSetTest, CopyOnWriteFailsCleanlyWithoutMemory)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *p = group(doc, root);
        own(doc, p, 2, rule({col(29, kRed), len(51, 7)}));
        Edr_Style *ps = compute(doc, p);
        Edr_Style_release(writableCopy(doc, ps));
        EXPECT_EQ(ps->refCount, 1u);
        Edr_Style_release(ps);
    });
}

// A set keeps its first own values in itself and moves them to an array
// when it needs more: whatever the count, every value reads back, and a
// copy made for writing (also when memory runs out on the way) holds the
// same values and changes apart from the original.
TEST_F(StyleSetTest, SetsKeepTheirValuesInsideAndOutsideTheirOwnRoom)
{
    const uint32_t ids[] = {12, 13, 18, 19, 20, 21, 51, 52, 53, 54, 59, 60, 66, 67, 68, 69};
    for (uint32_t count : {2u, 6u, 7u, 16u}) {
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            Edr_Node *p = group(doc, root);
            StyleRule *r = rule({});
            for (uint32_t i = 0; i < count; i++) {
                Prop v = len(ids[i], int32_t(i + 1));
                ASSERT_EQ(StyleRule_appendProp(r, &v), 0);
            }
            own(doc, p, 2, r);
            Edr_Style *ps = compute(doc, p);
            for (uint32_t i = 0; i < count; i++)
                EXPECT_EQ(lengthOf(ps, ids[i]), int32_t(i + 1))
                    << count << " values, id " << ids[i];
            Edr_Style *w = writableCopy(doc, ps);
            Prop v = len(ids[0], 99);
            EXPECT_EQ(Edr_Style_setValue(w, &v), 0);
            EXPECT_EQ(lengthOf(w, ids[0]), 99);
            EXPECT_EQ(lengthOf(ps, ids[0]), 1);
            for (uint32_t i = 1; i < count; i++)
                EXPECT_EQ(lengthOf(w, ids[i]), int32_t(i + 1)) << count << " values, copy";
            Edr_Style_release(w);
            Edr_Style_release(ps);
        });
    }
}

TEST_F(StyleSetTest, ReleasingTheLastChildReleasesTheChain)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *a = group(doc, root), *b = group(doc, a), *c = group(doc, b);
        ASSERT_NE(Edr_StyleCtx_get(doc), nullptr);
        size_t before = TestHeap_usedBytes();
        Edr_Style *as = compute(doc, a);
        Edr_Style *bs = compute(doc, b, as);
        Edr_Style *cs = compute(doc, c, bs);
        Edr_Style_release(as);
        Edr_Style_release(bs);
        EXPECT_EQ(as->refCount, 1u);
        Edr_Style_release(cs);
        EXPECT_EQ(TestHeap_usedBytes(), before);
    });
}

TEST_F(StyleSetTest, NonGroupIsRefused)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *t = nullptr;
        ASSERT_EQ(Edr_Node_createText(doc, root, Edr_Insert_lastChild, &t, u"x", 1), 0);
        Edr_Style *s = reinterpret_cast<Edr_Style *>(1);
        Edr_Doc_readLock(doc);
        EXPECT_EQ(Edr_Style_computeForNode(doc, &s, nullptr, t), Res_styleNotGroup);
        Edr_Doc_readUnlock(doc);
        EXPECT_EQ(s, nullptr);
    });
}

TEST_F(StyleSetTest, ComputeFailsCleanlyWithoutMemory)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *g = group(doc, root);
        ASSERT_EQ(Edr_Node_addId(doc, g, 5), 0);
        sheet(ctx(), doc, 2, {rule({len(51, 1), col(29, kRed)}, {{5, 0}}, 1)});
        own(doc, g, 2, rule({len(52, 2)}));
        ASSERT_NE(Edr_StyleCtx_get(doc), nullptr);
        for (int n = 1;; n++) {
            Edr_StyleCtx_dropIndex(doc->styleCtx);
            Edr_Style *s = nullptr;
            Edr_Doc_readLock(doc);
            Mem_failAfter(n);
            int err = Edr_Style_computeForNode(doc, &s, nullptr, g);
            Mem_failAfter(0);
            Edr_Doc_readUnlock(doc);
            if (err) {
                EXPECT_EQ(err, Res_noMemory);
                EXPECT_EQ(s, nullptr);
                continue;
            }
            EXPECT_EQ(wordOf(s, 29), kRed);
            Edr_Style_release(s);
            break;
        }
    });
}

// ------------------------------------------------------------ rule index

struct Names {
    uint32_t p, div, a, b, x, pa, pax, pb, star, span;
};

Names names(Edr_Doc *doc)
{
    EXPECT_EQ(Edr_Doc_setStringTable(doc, StrTable_create(nullptr)), 0);
    Names n{};
    auto in = [&](const char16_t *s) {
        uint32_t id = 0;
        EXPECT_EQ(Edr_Doc_internStringZ(doc, s, &id), 0);
        return id;
    };
    n.p = in(u"p");
    n.div = in(u"div");
    n.span = in(u"span");
    n.a = in(u".a");
    n.b = in(u".b");
    n.x = in(u"#x");
    n.pa = in(u"p.a");
    n.pax = in(u"p.a#x");
    n.pb = in(u"p.b");
    n.star = in(u"*");
    return n;
}

TEST_F(StyleSetTest, IndexMatchesCompoundKeysAncestorsSiblingsAndStates)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Names n = names(doc);
        Edr_Node *div = group(doc, root, n.div);
        Edr_Node *span = group(doc, div, n.span);
        Edr_Node *p = group(doc, div, n.p);
        ASSERT_EQ(Edr_Node_addId(doc, p, n.a), 0);
        ASSERT_EQ(Edr_Node_setIdName(doc, p, n.x), 0);
        sheet(ctx(), doc, 0,
              {rule({len(51, 1)}, {{n.pax, 0}}, 1),                         // compound: matches
               rule({len(52, 2)}, {{n.pb, 0}}, 1),                          // lacks .b
               rule({len(53, 3)}, {{n.div, 0}, {n.pa, 0}}, 1),              // descendant of div
               rule({len(54, 4)}, {{n.span, 0}, {n.p, 0}}, 1),              // span is no ancestor
               rule({len(66, 5)}, {{n.span, 0}, {100001, 0}, {n.p, 0}}, 1), // right after a span
               rule({len(67, 6)}, {{n.star, 0}}, 0),                        // universal
               rule({len(68, 7)}, {{n.p, 8}}, 1)});                         // a link state
        Edr_Style *ds = compute(doc, div);
        Edr_Style *ps = compute(doc, p, ds);
        EXPECT_EQ(lengthOf(ps, 51), 1);
        EXPECT_EQ(lengthOf(ps, 52), 0);
        EXPECT_EQ(lengthOf(ps, 53), 3);
        EXPECT_EQ(lengthOf(ps, 54), 0);
        EXPECT_EQ(lengthOf(ps, 66), 5);
        EXPECT_EQ(lengthOf(ps, 67), 6);
        EXPECT_EQ(lengthOf(ps, 68), 0);
        EXPECT_EQ(lengthOf(ds, 67), 6);
        Edr_Style_release(ps);
        (void)span;
        // Without a parent set, only rules of one step apply.
        Edr_Style *alone = compute(doc, p);
        EXPECT_EQ(lengthOf(alone, 51), 1);
        EXPECT_EQ(lengthOf(alone, 53), 0);
        Edr_Style_release(alone);
        Edr_Style_release(ds);
    });
}

// Ancestor steps are matched far up a deep tree and through sibling
// relations: a key an ancestor carries anywhere up the chain lets the rule
// match, a key none carries (or one carried by an ancestor that is not the
// parent, for a child step) does not.
TEST_F(StyleSetTest, IndexMatchesAncestorStepsFarUpADeepTree)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Names n = names(doc);
        Edr_Node *outer = group(doc, root, n.div);
        ASSERT_EQ(Edr_Node_addId(doc, outer, n.a), 0);
        Edr_Node *at = outer;
        for (int i = 0; i < 40; i++)
            at = group(doc, at, n.span);
        Edr_Node *inner = group(doc, at, n.div);
        group(doc, inner, n.p); // the sibling right before p: no ancestor is a p
        Edr_Node *p = group(doc, inner, n.p);
        sheet(ctx(), doc, 0,
              {rule({len(51, 1)}, {{n.a, 0}, {n.p, 0}}, 1),                // .a far up
               rule({len(52, 2)}, {{n.b, 0}, {n.p, 0}}, 1),                // no .b above
               rule({len(53, 3)}, {{n.div, 0}, {100000, 0}, {n.p, 0}}, 1), // child of div
               rule({len(54, 4)}, {{n.span, 0}, {100000, 0}, {n.p, 0}}, 1),
               rule({len(66, 5)}, {{n.p, 0}, {100001, 0}, {n.p, 0}}, 1),
               rule({len(67, 6)}, {{n.b, 0}, {n.p, 0}, {100001, 0}, {n.p, 0}}, 1),
               rule({len(68, 7)}, {{n.a, 0}, {n.div, 0}, {n.p, 0}, {100001, 0}, {n.p, 0}}, 1),
               rule({len(69, 9)}, {{n.div, 0}, {n.a, 0}, {n.p, 0}}, 1)}); // no div above .a
        Edr_Style *os = compute(doc, outer);
        Edr_Style *ps = compute(doc, p, os);
        const struct {
            uint32_t id;
            int32_t want;
        } cases[] = {{51, 1}, {52, 0}, {53, 3}, {54, 0}, {66, 5}, {67, 0}, {68, 7}, {69, 0}};
        for (const auto &c : cases)
            EXPECT_EQ(lengthOf(ps, c.id), c.want) << "property " << c.id;
        Edr_Style_release(ps);
        Edr_Style_release(os);
    });
}

// A rule of many ancestor steps over a deep tree: every way of choosing
// ancestors for the steps is never tried (that count grows as the depth to
// the power of the steps), yet a rule whose child step only a far ancestor
// satisfies still matches, and one whose outermost step no ancestor above
// the others carries does not.
TEST_F(StyleSetTest, ManyAncestorStepsOverADeepTreeMatchWithoutTryingEveryChoice)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Names n = names(doc);
        Edr_Node *at = group(doc, root, n.div);
        ASSERT_EQ(Edr_Node_addId(doc, at, n.a), 0);
        Edr_Node *top = at;
        for (int i = 0; i < 60; i++)
            at = group(doc, at, n.div);
        Edr_Node *span = group(doc, at, n.span);
        Edr_Node *p = group(doc, span, n.p);
        // Steps outermost first; 100000 makes the next step a child.
        auto steps = [&](uint32_t id, std::initializer_list<uint32_t> before, int divs,
                         std::initializer_list<uint32_t> after) {
            StyleRule *r = rule({len(id, int32_t(id))});
            for (uint32_t k : before)
                EXPECT_EQ(StyleRule_addMatch(r, k, 0, 0), 0);
            for (int i = 0; i < divs; i++)
                EXPECT_EQ(StyleRule_addMatch(r, n.div, 0, 0), 0);
            for (uint32_t k : after)
                EXPECT_EQ(StyleRule_addMatch(r, k, 0, 0), 0);
            StyleRule_setWeight(r, 1);
            return r;
        };
        sheet(ctx(), doc, 0,
              {steps(51, {n.span}, 15, {n.p}),                 // the span is below the divs
               steps(52, {n.span, 100000}, 12, {n.span, n.p}), // no div is a span's child
               steps(53, {}, 15, {n.span, n.p}),
               steps(54, {n.a, 100000}, 1, {n.span, n.p}), // only the outermost div fits
               steps(66, {n.a, 100000}, 2, {n.span, 100000, n.p}),
               steps(67, {n.a}, 20, {100000, n.span, 100000, n.p}),
               steps(68, {n.div, n.a}, 1, {n.p})}); // no div above .a
        Edr_Style *ts = compute(doc, top);
        Edr_Style *ps = compute(doc, p, ts);
        const struct {
            uint32_t id;
            int32_t want;
        } cases[] = {{51, 0}, {52, 0}, {53, 53}, {54, 54}, {66, 66}, {67, 67}, {68, 0}};
        for (const auto &c : cases) {
            Edr_StylePayload v{};
            uint32_t type = Edr_Style_get(ps, c.id, &v);
            EXPECT_EQ(type == PropType_length ? int32_t(uint32_t(v.word)) : 0, c.want)
                << "property " << c.id;
        }
        Edr_Style_release(ps);
        Edr_Style_release(ts);
    });
}

// Rules about a group's previous sibling (adjacent steps) and about the
// first group of a parent (state bit 0) give the same answers whether the
// sheets are locked for a pass (where where each group stands among its
// siblings is remembered) or not, whatever order the groups are asked in,
// with text between them, and after groups are added or taken out between
// passes or during one.
TEST_F(StyleSetTest, SiblingRulesMatchAlikeInAnyOrderInsideAndOutsideAPass)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Names n = names(doc);
        Edr_Node *div = group(doc, root, n.div);
        ASSERT_EQ(Edr_Node_createText(doc, div, Edr_Insert_lastChild, nullptr, u"x", 1), 0);
        // p span p p (text) p (text) (text) span p p
        const bool isP[] = {true, false, true, true, true, false, true, true};
        std::vector<Edr_Node *> kids;
        const int textsAfter[] = {0, 0, 0, 1, 2, 0, 0, 0};
        for (size_t i = 0; i < std::size(isP); i++) {
            kids.push_back(group(doc, div, isP[i] ? n.p : n.span));
            for (int t = 0; t < textsAfter[i]; t++)
                ASSERT_EQ(Edr_Node_createText(doc, div, Edr_Insert_lastChild, nullptr, u"y", 1), 0);
        }
        sheet(ctx(), doc, 0,
              {rule({len(51, 1)}, {{n.p, 0}, {100001, 0}, {n.p, 0}}, 1),      // p + p
               rule({len(52, 2)}, {{n.span, 0}, {100001, 0}, {n.p, 0}}, 1),   // span + p
               rule({len(53, 3)}, {{n.p, 1}}, 1),                             // p:first-child
               rule({len(54, 4)}, {{n.p, 0}, {100001, 0}, {n.span, 0}}, 1)}); // p + span
        Edr_Style *ds = compute(doc, div);
        // What each rule gives a child, from a plain walk of the children.
        auto expected = [&](Edr_Node *k, uint32_t id) {
            Edr_Node *prev = nullptr, *firstGroup = nullptr;
            for (Edr_Node *c = Edr_Node_firstChild(div); c && c != k; c = Edr_Node_nextSibling(c))
                if (Edr_Node_type(c) == Edr_NodeType_group) {
                    prev = c;
                    firstGroup = firstGroup ? firstGroup : c;
                }
            auto elementOf = [](Edr_Node *g) { return Edr_Node_group(g)->element; };
            bool p = elementOf(k) == n.p;
            uint32_t before = prev ? elementOf(prev) : 0;
            switch (id) {
            case 51: return p && before == n.p ? 1 : 0;
            case 52: return p && before == n.span ? 2 : 0;
            case 53: return p && !firstGroup ? 3 : 0;
            default: return !p && before == n.p ? 4 : 0;
            }
        };
        auto check = [&](const std::vector<size_t> &order, bool locked, const char *what) {
            if (locked) {
                ASSERT_EQ(Edr_Sect_lockAll(doc, nullptr), 0);
            }
            for (size_t i : order) {
                Edr_Style *ks = compute(doc, kids[i], ds);
                for (uint32_t id : {51u, 52u, 53u, 54u}) {
                    Edr_StylePayload v{};
                    uint32_t type = Edr_Style_get(ks, id, &v);
                    EXPECT_EQ(type == PropType_length ? int32_t(uint32_t(v.word)) : 0,
                              expected(kids[i], id))
                        << what << (locked ? " locked" : "") << ", child " << i << ", property "
                        << id;
                }
                Edr_Style_release(ks);
            }
            if (locked)
                Edr_Sect_unlockAll(doc);
        };
        const std::vector<std::vector<size_t>> orders = {
            {0, 1, 2, 3, 4, 5, 6, 7}, {7, 6, 5, 4, 3, 2, 1, 0}, {3, 3, 0, 7, 1, 4, 4, 2, 6, 5, 0}};
        for (bool locked : {false, true})
            for (const auto &order : orders)
                check(order, locked, "as built");
        // A p put first between passes: the old first loses its state.
        Edr_Node *added = nullptr;
        ASSERT_EQ(Edr_Node_createGroup(doc, div, Edr_Insert_firstChild, n.p, &added), 0);
        kids.insert(kids.begin(), added);
        for (const auto &order : orders) {
            std::vector<size_t> shifted;
            for (size_t i : order)
                shifted.push_back(i + 1);
            shifted.push_back(0);
            check(shifted, true, "with a p put first");
        }
        // A group taken out during a pass (passes hold the document's read
        // lock, so only a caller without it can do this) is seen at once:
        // the document's stamp moved.
        ASSERT_EQ(Edr_Sect_lockAll(doc, nullptr), 0);
        Edr_Style *before = compute(doc, kids[3], ds);
        EXPECT_EQ(lengthOf(before, 52), 2);
        Edr_Style_release(before);
        ASSERT_EQ(Edr_Node_remove(doc, kids[2]), 0); // the span before kids[3]
        Edr_Style *after = compute(doc, kids[3], ds);
        EXPECT_EQ(lengthOf(after, 51), 1); // now right after a p
        Edr_StylePayload v{};
        EXPECT_EQ(Edr_Style_get(after, 52, &v) == PropType_length ? int32_t(uint32_t(v.word)) : 0,
                  0);
        Edr_Style_release(after);
        Edr_Sect_unlockAll(doc);
        Edr_Node_release(doc, added);
        Edr_Style_release(ds);
    });
}

// Rules of the form "K p" (an importer's table key over its cells) are
// answered from the set of the ancestors' keys: by looking each ancestor key
// up when the node's key has more such rules than there are ancestor keys,
// by going through the rules otherwise, and by walking the ancestors in a
// chain carrying more distinct keys than the set holds. Every way, a key
// anywhere above matches, a key nowhere above (or only on the node itself,
// or below it) does not, and a state asked of the ancestor step still
// decides.
TEST_F(StyleSetTest, AncestorKeyRulesMatchAlikeInShortAndOverlongChains)
{
    for (int depth : {2, 12, 300}) {
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            Names n = names(doc);
            Edr_Node *top = group(doc, root, n.div);
            Edr_Node *at = top;
            for (int i = 0; i < depth; i++) {
                at = group(doc, at, n.span);
                ASSERT_EQ(Edr_Node_addId(doc, at, uint32_t(70000 + i)), 0);
            }
            Edr_Node *p = group(doc, at, n.p);
            ASSERT_EQ(Edr_Node_addId(doc, p, 69000), 0);
            Edr_Node *below = group(doc, p, n.span);
            ASSERT_EQ(Edr_Node_addId(doc, below, 69001), 0);
            uint32_t last = uint32_t(70000 + depth - 1);
            sheet(ctx(), doc, 0,
                  {rule({len(51, 1)}, {{70000, 0}, {n.p, 0}}, 1), // far up
                   rule({len(52, 2)}, {{last, 0}, {n.p, 0}}, 1),  // the parent
                   rule({len(53, 3)}, {{69999, 0}, {n.p, 0}}, 1), // nowhere
                   rule({len(54, 4)}, {{69000, 0}, {n.p, 0}}, 1), // the node itself
                   rule({len(66, 5)}, {{69001, 0}, {n.p, 0}}, 1), // below it
                   rule({len(67, 6)}, {{70001, 8}, {n.p, 0}}, 1), // a link state nobody has
                   rule({len(68, 7)}, {{n.div, 0}, {n.p, 0}}, 1),
                   rule({len(69, 8)}, {{70000, 0}, {69000, 0}}, 1),    // the node's other key
                   rule({len(59, 9)}, {{70000, 0}, {n.span, 0}}, 1)}); // another subject
            // Many rules under p whose keys no ancestor carries.
            Request *q = nullptr;
            ASSERT_EQ(Request_new(ctx(), 0, &q), 0);
            for (uint32_t k = 0; k < 40; k++) {
                StyleRule *r = rule({len(60, 10)}, {{80000 + k, 0}, {n.p, 0}}, 1);
                ASSERT_EQ(Request_addItem(q, &r), 0);
            }
            ASSERT_EQ(Edr_Doc_addRequest(doc, q), 0);
            Request_release(q);
            Edr_Style *ts = compute(doc, top);
            Edr_Style *ps = compute(doc, p, ts);
            const struct {
                uint32_t id;
                int32_t want;
            } cases[] = {{51, 1}, {52, 2}, {53, 0}, {54, 0}, {66, 0},
                         {67, 0}, {68, 7}, {69, 8}, {59, 0}, {60, 0}};
            for (const auto &c : cases)
                EXPECT_EQ(lengthOf(ps, c.id), c.want) << "depth " << depth << " property " << c.id;
            Edr_Style_release(ps);
            Edr_Style_release(ts);
        });
    }
}

TEST_F(StyleSetTest, LinkStatesFollowTheUrlAndItsFlag)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *g = group(doc, root);
        ASSERT_EQ(Edr_Node_addId(doc, g, 2), 0);
        sheet(ctx(), doc, 2,
              {rule({col(29, kRed)}, {{2, 8}}, 11), rule({col(29, kBlue)}, {{2, 16}}, 11)});
        Edr_Style *s = compute(doc, g);
        EXPECT_EQ(wordOf(s, 29), 0xFF000000u); // no URL: neither state
        Edr_Style_release(s);
        Url *link = Url_new(u"http://example.test/a");
        ASSERT_NE(link, nullptr);
        ASSERT_EQ(Edr_Node_setUrl(doc, g, link), 0);
        Url_free(link);
        Edr_Group *gr = Edr_Node_group(g);
        s = compute(doc, g);
        EXPECT_EQ(wordOf(s, 29), kRed);
        Edr_Style_release(s);
        gr->ext->urlFlag = 1;
        s = compute(doc, g);
        EXPECT_EQ(wordOf(s, 29), kBlue);
        Edr_Style_release(s);
    });
}

TEST_F(StyleSetTest, RulesAddedAfterCompilingAreFound)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *g = group(doc, root);
        ASSERT_EQ(Edr_Node_addId(doc, g, 1), 0);
        sheet(ctx(), doc, 2, {rule({len(51, 1)}, {{1, 0}}, 10)});
        Edr_Style *s = compute(doc, g);
        EXPECT_EQ(lengthOf(s, 51), 1);
        Edr_Style_release(s);
        // A rule added to the same sheet, then a new sheet.
        Request *q = nullptr;
        ASSERT_EQ(Edr_Doc_getRequest(doc, nullptr, &q), 0);
        StyleRule *r = rule({len(52, 2)}, {{1, 0}}, 10);
        ASSERT_EQ(Request_addItem(q, &r), 0);
        Request_release(q);
        s = compute(doc, g);
        EXPECT_EQ(lengthOf(s, 52), 2);
        Edr_Style_release(s);
        sheet(ctx(), doc, 2, {rule({len(53, 3)}, {{1, 0}}, 10)});
        s = compute(doc, g);
        EXPECT_EQ(lengthOf(s, 53), 3);
        Edr_Style_release(s);
    });
}

// In a pass (the sheets locked) the index is checked in full once; a rule
// added to a sheet between passes and a sheet added between them are
// still found, and the sheets are all unlocked again, whatever their
// number.
TEST_F(StyleSetTest, RulesAddedBetweenPassesAndOutsideThemAreFound)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *g = group(doc, root);
        ASSERT_EQ(Edr_Node_addId(doc, g, 1), 0);
        for (int i = 0; i < 40; i++)
            sheet(ctx(), doc, 2, {rule({len(60, i)}, {{1, 0}}, 10)});
        ASSERT_EQ(Edr_Sect_lockAll(doc, nullptr), 0);
        Edr_Style *s = compute(doc, g);
        EXPECT_EQ(lengthOf(s, 60), 39);
        Edr_Style_release(s);
        Edr_Sect_unlockAll(doc);
        sheet(ctx(), doc, 2, {rule({len(51, 1)}, {{1, 0}}, 10)});
        ASSERT_EQ(Edr_Sect_lockAll(doc, nullptr), 0);
        s = compute(doc, g);
        EXPECT_EQ(lengthOf(s, 51), 1);
        Edr_Style_release(s);
        Edr_Sect_unlockAll(doc);
        Request *q = nullptr;
        ASSERT_EQ(Edr_Doc_getRequest(doc, nullptr, &q), 0);
        StyleRule *r = rule({len(52, 2)}, {{1, 0}}, 10);
        ASSERT_EQ(Request_addItem(q, &r), 0);
        Request_release(q);
        int changed = 0;
        ASSERT_EQ(Edr_Sect_lockAll(doc, &changed), 0);
        EXPECT_EQ(changed, 1);
        s = compute(doc, g);
        EXPECT_EQ(lengthOf(s, 52), 2);
        Edr_Style_release(s);
        Edr_Sect_unlockAll(doc);
        // Every sheet is free again: a rule can be added to each.
        for (uint32_t i = 0; Request *sheetAt = DocRequests_lentAt(doc->requests, i); i++) {
            StyleRule *more = rule({len(53, 3)}, {{1, 0}}, 10);
            ASSERT_EQ(Request_addItem(sheetAt, &more), 0);
        }
        // Outside a pass every sheet is looked at again.
        s = compute(doc, g);
        EXPECT_EQ(lengthOf(s, 53), 3);
        Edr_Style_release(s);
    });
}

// A sheet added while the sheets are locked (a caller without the
// document's read lock can add one) was not taken by the lock and is not
// let go with the others; letting go of a lock not held stops the engine.
TEST_F(StyleSetTest, UnlockingLetsGoOnlyOfTheSheetsTheLockTook)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *g = group(doc, root);
        ASSERT_EQ(Edr_Node_addId(doc, g, 1), 0);
        for (int i = 0; i < 3; i++)
            sheet(ctx(), doc, 2, {rule({len(60, i)}, {{1, 0}}, 10)});
        ASSERT_EQ(Edr_Sect_lockAll(doc, nullptr), 0);
        sheet(ctx(), doc, 2, {rule({len(51, 1)}, {{1, 0}}, 10)});
        Edr_Sect_unlockAll(doc);
        // A second unlock has nothing left to let go of.
        Edr_Sect_unlockAll(doc);
        // Every sheet, the added one too, is free: a rule can be added to each.
        uint32_t sheets = 0;
        for (; Request *sheetAt = DocRequests_lentAt(doc->requests, sheets); sheets++) {
            StyleRule *more = rule({len(53, 3)}, {{1, 0}}, 10);
            ASSERT_EQ(Request_addItem(sheetAt, &more), 0);
        }
        EXPECT_GE(sheets, 4u);
        // The next pass takes and lets go of all of them.
        ASSERT_EQ(Edr_Sect_lockAll(doc, nullptr), 0);
        Edr_Style *s = compute(doc, g);
        EXPECT_EQ(lengthOf(s, 51), 1);
        EXPECT_EQ(lengthOf(s, 53), 3);
        Edr_Style_release(s);
        Edr_Sect_unlockAll(doc);
    });
}

TEST_F(StyleSetTest, LockingTheSheetsReportsAndClearsChanges)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Names n = names(doc);
        (void)root;
        sheet(ctx(), doc, 1, {rule({len(51, 1)}, {{n.p, 0}}, 1)});
        int changed = -1;
        ASSERT_EQ(Edr_Sect_lockAll(doc, &changed), 0);
        EXPECT_EQ(changed, 1);
        EXPECT_EQ(doc->styleCtx->starId, n.star);
        EXPECT_EQ(doc->styleCtx->bodyId, 0u);
        Edr_Sect_unlockAll(doc);
        ASSERT_EQ(Edr_Sect_lockAll(doc, &changed), 0);
        EXPECT_EQ(changed, 0);
        Edr_Sect_unlockAll(doc);
    });
}

} // namespace
