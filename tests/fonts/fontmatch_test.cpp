// Font family matching over a small set of fake faces.
#include "fonts/fontmatch.h"
#include "fonts/fontsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/geom/matrix.h"
#include "core/mem/mem.h"
#include "fonts/fontface.h"
#include "platform/vfs/romfs.h"
#include "tests/support/heap_fixture.h"

namespace {

struct FakeEngine {
    std::vector<FontFace *> known;
    std::vector<FontFace *> embedded;
    std::vector<FontFace *> registered; // copies handed to the engine
    std::vector<FontFace *> released;
    std::vector<FontAlias> aliases;
    int prepareCalls = 0;
    int registerResult = 0;
    FontFace *derived = nullptr; // what derive answers
    std::string derivedFor;
    FontMatchContext context{};
};

FakeEngine *engineOf(FontMatchContext *c)
{
    return static_cast<FakeEngine *>(c->owner);
}

int fakePrepare(FontMatchContext *c)
{
    FakeEngine *e = engineOf(c);
    e->prepareCalls++;
    c->known = e->known.data();
    c->knownCount = uint32_t(e->known.size());
    return 0;
}

int fakeRegister(FontMatchContext *c, FontFace *copy)
{
    FakeEngine *e = engineOf(c);
    if (e->registerResult)
        return e->registerResult;
    e->registered.push_back(copy);
    return 0;
}

int fakeDerive(FontMatchContext *c, const char *name, FontFace *, FontFace **out)
{
    FakeEngine *e = engineOf(c);
    e->derivedFor = name;
    *out = e->derived;
    return 0;
}

void fakeRelease(FontMatchContext *c, FontFace *face)
{
    engineOf(c)->released.push_back(face);
}

const FontMatchOps fakeOps = {fakePrepare, fakeRegister, fakeDerive, fakeRelease};

class FontMatchTest : public LeakCheckedHeapTest<> {
  protected:
    std::vector<FontFace *> owned;
    std::vector<char *> names;
    FakeEngine e;

    FontFace *face(const char *name, uint32_t style = 3, uint32_t kind = 46)
    {
        auto *f = new FontFace{};
        names.push_back(strdup(name));
        f->name = names.back();
        f->refCount = 1; // the test's own reference
        f->styleWord = style;
        f->kind = kind;
        owned.push_back(f);
        return f;
    }
    FontFace *known(const char *name, uint32_t style = 3, uint32_t kind = 46)
    {
        FontFace *f = face(name, style, kind);
        e.known.push_back(f);
        return f;
    }
    void ready()
    {
        e.context.knownReady = 0; // the fake's lists may have grown
        e.context.ops = &fakeOps;
        e.context.owner = &e;
        e.context.embedded = e.embedded.data();
        e.context.embeddedCount = uint32_t(e.embedded.size());
        e.context.aliases = e.aliases.data();
        e.context.aliasCount = uint32_t(e.aliases.size());
    }
    std::vector<FontFace *> match(std::vector<const char *> families, uint32_t style = 3,
                                  Matrix *matrix = nullptr, FontFace **extraOut = nullptr)
    {
        ready();
        FontFace *c[FontMatch_maxCandidates];
        uint32_t n = 99;
        FontFace *extra = nullptr;
        EXPECT_EQ(0,
                  Css_fontMatchFamilies(nullptr, &e.context, families.data(),
                                        uint32_t(families.size()), style, c, &n, matrix, &extra));
        if (extraOut)
            *extraOut = extra;
        return std::vector<FontFace *>(c, c + n);
    }
    void TearDown() override
    {
        FontMatch_freeIndex(&e.context);
        for (FontFace *f : e.registered)
            Font_faceRelease(f);
        for (FontFace *f : owned)
            delete f;
        for (char *n : names)
            free(n);
        LeakCheckedHeapTest<>::TearDown();
    }
};

TEST(FontNameMatches, WholeAliasesWithoutRegardToCase)
{
    struct Case {
        const char *names, *name;
        uint32_t expected;
    } cases[] = {
        {"Arial:Helvetica:sans-serif", "helvetica", 0},
        {"Arial:Helvetica:sans-serif", "SANS-SERIF", 0},
        {"Arial:Helvetica:sans-serif", "Arial", 0},
        {"Arial:Helvetica:sans-serif", "Helv", FontMatch_noMatch},
        {"Arial:Helvetica:sans-serif", "Helvetica:sans", FontMatch_noMatch},
        {"Arial Black", "Arial", FontMatch_noMatch},
        {"", "", 0},
        {"Arial", "", FontMatch_noMatch},
        {nullptr, "Arial", FontMatch_noMatch},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.expected, Css_fontNameMatches(c.names, c.name))
            << (c.names ? c.names : "null") << " / " << c.name;
}

TEST_F(FontMatchTest, ExactLookupScoresStyleDistance)
{
    FontFace *regular = known("Arial:Helvetica", 3);
    FontFace *bold = known("Arial:Helvetica", 6);
    FontFace *italic = known("Arial:Helvetica", 0x103);
    known("Times", 6);
    ready();
    struct Case {
        const char *name;
        uint32_t style;
        FontFace *face;
        uint32_t score;
    } cases[] = {
        {"arial", 3, regular, 0},
        {"Helvetica", 6, bold, 0},
        {"Arial", 7, bold, 1},
        {"Arial", 0x106, bold,
         1}, // bold upright and regular italic tie at distance 1 + 3: first wins
        {"Arial", 0x103, italic, 0},
        {"Courier", 3, nullptr, FontMatch_noMatch},
    };
    for (const Case &c : cases) {
        FontFace *out = nullptr;
        uint32_t score = 0;
        ASSERT_EQ(0, Css_fontFindByName(&e.context, c.name, c.style, &out, &score));
        EXPECT_EQ(c.face, out) << c.name << " " << c.style;
        EXPECT_EQ(c.score, score) << c.name << " " << c.style;
    }
    for (const Case &c : cases) {
        FontFace *out = nullptr;
        uint32_t score = 0;
        ASSERT_EQ(0, Css_fontFindByName(&e.context, c.name, c.style, &out, &score));
    }
    EXPECT_EQ(1, e.prepareCalls); // made ready once
}

TEST_F(FontMatchTest, EmbeddedNamesAreLookedUpExactlyInTheirOwnList)
{
    FontFace *catalogued = known("vexlanEmbedded1");
    FontFace *doc = face("vexlanEmbedded1", 3, 50);
    e.embedded.push_back(doc);
    ready();
    FontFace *out = nullptr;
    uint32_t score = 1;
    ASSERT_EQ(0, Css_fontFindByName(&e.context, "vexlanEmbedded1", 3, &out, &score));
    EXPECT_EQ(doc, out);
    EXPECT_EQ(0u, score);
    EXPECT_EQ(0, e.prepareCalls);
    // Another spelling of the prefix is an ordinary name.
    ASSERT_EQ(0, Css_fontFindByName(&e.context, "VEXLANEMBEDDED1", 3, &out, &score));
    EXPECT_EQ(catalogued, out);
    EXPECT_EQ(1, e.prepareCalls);
}

// A document's list of faces of its own, long enough to be indexed, is
// searched by name (the first face of a name) and by face as a walk from
// the front would, while faces are appended, removed and the list moves.
TEST_F(FontMatchTest, LongEmbeddedListsAnswerAsAWalkWouldThroughEveryChange)
{
    std::vector<FontFace *> pool;
    for (int i = 0; i < 80; i++) {
        char name[32];
        snprintf(name, sizeof name, "vexlanEmbedded%d", i % 60); // 60..79 repeat names
        pool.push_back(face(name, 3, FontFace_kindEmbedded));
    }
    FontFace *outsider = face("vexlanEmbedded1", 3, FontFace_kindSynthesis);
    auto walk = [&](const char *name) -> FontFace * {
        for (FontFace *f : e.embedded)
            if (strcmp(f->name, name) == 0)
                return f;
        return nullptr;
    };
    auto check = [&](const char *step) {
        SCOPED_TRACE(step);
        ready();
        for (int i = 0; i < 62; i++) {
            char name[32];
            snprintf(name, sizeof name, "vexlanEmbedded%d", i);
            FontFace *out = nullptr;
            uint32_t score = 7;
            ASSERT_EQ(0, Css_fontFindByName(&e.context, name, 3, &out, &score));
            EXPECT_EQ(walk(name), out) << name;
            EXPECT_EQ(out ? 0u : uint32_t(FontMatch_noAlias), score) << name;
        }
        // Only the faces the list does not hold are the candidate list's
        // to release.
        e.released.clear();
        FontFace *c[FontMatch_maxCandidates] = {};
        uint32_t n = 0;
        for (FontFace *f : pool)
            if (n < FontMatch_maxCandidates)
                c[n++] = f;
        Css_fontListRelease(&e.context, c, n, outsider);
        std::vector<FontFace *> expected;
        for (uint32_t i = 0; i < FontMatch_maxCandidates; i++)
            if (std::find(e.embedded.begin(), e.embedded.end(), pool[i]) == e.embedded.end())
                expected.push_back(pool[i]);
        expected.push_back(outsider);
        EXPECT_EQ(expected, e.released);
    };
    struct Step {
        const char *what;
        std::function<void()> change;
    };
    const Step steps[] = {
        {"forty faces",
         [&] {
             e.embedded.reserve(200); // the storage stays put until the list moves below
             e.embedded.assign(pool.begin(), pool.begin() + 40);
         }},
        {"appended, repeated names among them",
         [&] { e.embedded.insert(e.embedded.end(), pool.begin() + 40, pool.end()); }},
        {"the first faces removed",
         [&] {
             e.embedded.erase(e.embedded.begin(), e.embedded.begin() + 3);
             e.context.embeddedRemovals++;
         }},
        {"the last face freed and a new one made in its memory appended",
         [&] {
             FontFace *last = e.embedded.back();
             e.embedded.pop_back();
             e.context.embeddedRemovals++;
             names.push_back(strdup("vexlanEmbedded61"));
             last->name = names.back();
             e.embedded.push_back(last);
         }},
        {"the last face replaced", [&] { e.embedded.back() = pool[1]; }},
        {"the list moved", [&] { e.embedded = std::vector<FontFace *>(e.embedded); }},
        {"shortened below the indexed count", [&] { e.embedded.resize(e.embedded.size() - 30); }},
        {"short list", [&] { e.embedded.resize(5); }},
        {"long again", [&] { e.embedded.assign(pool.rbegin(), pool.rend()); }},
    };
    for (const Step &step : steps) {
        step.change();
        check(step.what);
    }
}

TEST_F(FontMatchTest, PassesFallBackToAliasesThenTheDefault)
{
    FontFace *sans = known("DejaVu Sans:sans-serif");
    FontFace *serif = known("Liberation Serif:Times New Roman");
    FontFace *mono = known("Liberation Mono:Courier New");
    e.aliases = {{"Times", "Nothing, Times New Roman"}, {"Courier", "Courier New,monospace"}};
    // Exact names win and the alias pass is skipped.
    EXPECT_EQ((std::vector<FontFace *>{serif, mono}),
              match({"Times New Roman", "Courier New", "Times"}));
    // No exact name: the alias rows, each up to its first match.
    EXPECT_EQ((std::vector<FontFace *>{serif, mono}), match({"Unknown", "times", "Courier"}));
    // Nothing at all: "sans-serif" without a "*" row...
    EXPECT_EQ((std::vector<FontFace *>{sans}), match({"Unknown"}));
    // ...or the "*" row's substitutes.
    e.aliases.push_back({"*", "Courier New"});
    EXPECT_EQ((std::vector<FontFace *>{mono}), match({"Unknown", "Other"}));
}

TEST_F(FontMatchTest, CollectsSevenThenLanguageDefaultsWithoutDuplicates)
{
    std::vector<FontFace *> eight;
    std::vector<const char *> families;
    static const char *const fam[] = {"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8"};
    for (const char *n : fam) {
        eight.push_back(known(n));
        families.push_back(n);
    }
    FontFace *uni = known("Droid:unicode");
    ready();
    ASSERT_EQ(0, Css_fontLanguageDefaults(&e.context));
    ASSERT_EQ(1u, e.context.languageDefaultCount);
    EXPECT_EQ(uni, e.context.languageDefaults[0]);
    std::vector<FontFace *> got = match(families);
    EXPECT_EQ(std::vector<FontFace *>(eight.begin(), eight.begin() + 7), got);
    got = match({"F1", "f1", "Droid"});
    EXPECT_EQ((std::vector<FontFace *>{eight[0], uni}), got);
}

TEST_F(FontMatchTest, LanguageDefaultsAreSkippedAfterADocumentFont)
{
    FontFace *doc = face("vexlanEmbedded7", 3, FontFace_kindEmbedded);
    e.embedded.push_back(doc);
    FontFace *uni = known("Droid:unicode");
    ready();
    ASSERT_EQ(0, Css_fontLanguageDefaults(&e.context));
    EXPECT_EQ((std::vector<FontFace *>{doc}), match({"vexlanEmbedded7"}));
    EXPECT_EQ((std::vector<FontFace *>{uni}), match({"Droid"}));
}

int prepareWithDefaults(FontMatchContext *c)
{
    fakePrepare(c);
    c->knownReady = 1; // the language defaults search the known faces
    return Css_fontLanguageDefaults(c);
}

const FontMatchOps defaultsOps = {prepareWithDefaults, fakeRegister, fakeDerive, fakeRelease};

// An engine that finds its language defaults when its known faces are made
// ready: a first match that names only a document face gets them behind an
// embedded TrueType face that maps characters, but not behind a face built
// from a document's program, nor behind one that maps the document's own
// codes (a face of characters would draw another glyph for such a code).
TEST_F(FontMatchTest, FirstMatchOfADocumentFaceGetsTheDefaultsOnlyBehindAFaceOfCharacters)
{
    struct Case {
        uint32_t kind;
        uint32_t flags;
        bool defaults;
    } cases[] = {
        {FontFace_kindEmbeddedTrueType, 0, true},
        {FontFace_kindEmbeddedTrueType, FontFace_drawsCodes, false},
        {FontFace_kindEmbedded, 0, false},
    };
    FontFace *uni = known("Droid:unicode");
    for (const Case &c : cases) {
        e.embedded.clear();
        FontFace *doc = face("vexlanEmbedded3:TrueType", 3, c.kind);
        doc->flags = c.flags;
        e.embedded.push_back(doc);
        e.prepareCalls = 0;
        ready();
        e.context.languageDefaultCount = 0;
        e.context.ops = &defaultsOps;
        const char *fam[] = {"vexlanEmbedded3:TrueType"};
        FontFace *got[FontMatch_maxCandidates];
        uint32_t n = 0;
        FontFace *extra = nullptr;
        ASSERT_EQ(0,
                  Css_fontMatchFamilies(nullptr, &e.context, fam, 1, 3, got, &n, nullptr, &extra));
        std::vector<FontFace *> want{doc};
        if (c.defaults)
            want.push_back(uni);
        EXPECT_EQ(want, std::vector<FontFace *>(got, got + n)) << c.kind << " " << c.flags;
        EXPECT_EQ(1, e.prepareCalls);
    }
}

TEST_F(FontMatchTest, OverrideFaceGoesFirstAndGivesItsLineExtentToTheDisplacedFace)
{
    FontFace *gothic = known("MS Gothic:Gothic");
    gothic->metrics[3] = 14000;
    gothic->metrics[4] = -3000;
    FontFace *other = known("Other");
    FontFace *over = known("Vixlan SJIS:MS Gothic:override");
    over->metrics[3] = 15000;
    over->metrics[4] = -2500;
    EXPECT_EQ((std::vector<FontFace *>{over, gothic, other}), match({"MS Gothic", "Other"}));
    EXPECT_EQ(15000, gothic->metrics[3]);
    EXPECT_EQ(-2500, gothic->metrics[4]);
    EXPECT_EQ(15000, over->metrics[3]);
    EXPECT_EQ(-2500, over->metrics[4]);
    // Already a candidate: moved to the front.
    EXPECT_EQ((std::vector<FontFace *>{over, gothic}), match({"Gothic", "override"}));
}

TEST_F(FontMatchTest, SyntheticBoldCopiesRegularFontPacksOnly)
{
    FontFace *pack = known("Pack", 3, FontFace_kindFontPack);
    FontFace *boldPack = known("BoldPack", 6, FontFace_kindFontPack);
    FontFace *ttf = known("Plain", 3, 46);
    std::vector<FontFace *> got = match({"Pack", "BoldPack", "Plain"}, 6);
    ASSERT_EQ(3u, got.size());
    ASSERT_EQ(1u, e.registered.size());
    FontFace *copy = e.registered[0];
    EXPECT_EQ(copy, got[0]);
    EXPECT_EQ(pack, copy->parent);
    EXPECT_EQ(6u, copy->styleWord);
    EXPECT_TRUE(copy->flags & FontFace_sharesParent);
    EXPECT_STREQ(pack->name, copy->name);
    EXPECT_EQ(2u, pack->refCount); // the copy holds its parent
    EXPECT_EQ(boldPack, got[1]);
    EXPECT_EQ(ttf, got[2]);
    // Not bold: no copies.
    match({"Pack"}, 3);
    EXPECT_EQ(1u, e.registered.size());
}

// The engine keeps the copies it registers among its known faces: a later
// bold request takes them again instead of registering more, and a copy
// that a pass found is not held a second time for its regular face.
TEST_F(FontMatchTest, SyntheticBoldReusesTheCopiesRegisteredBefore)
{
    FontFace *pack = known("Pack", 3, FontFace_kindFontPack);
    FontFace *uni = known("Uni:unicode", 3, FontFace_kindFontPack);
    ready();
    ASSERT_EQ(0, Css_fontLanguageDefaults(&e.context));
    ASSERT_EQ(1u, e.context.languageDefaultCount);
    std::vector<FontFace *> got = match({"Pack"}, 6);
    ASSERT_EQ(2u, e.registered.size());
    FontFace *boldPack = e.registered[0], *boldUni = e.registered[1];
    EXPECT_EQ(pack, boldPack->parent);
    EXPECT_EQ(uni, boldUni->parent);
    EXPECT_EQ((std::vector<FontFace *>{boldPack, boldUni}), got);
    e.known.push_back(boldPack);
    e.known.push_back(boldUni);
    struct Case {
        const char *family;
        std::vector<FontFace *> want;
    } cases[] = {
        {"Pack", {boldPack, boldUni}},
        {"Uni", {boldUni}},
        {"None", {boldUni}},
    };
    for (const Case &c : cases) {
        for (int round = 0; round < 3; round++)
            EXPECT_EQ(c.want, match({c.family}, 6)) << c.family;
    }
    EXPECT_EQ(2u, e.registered.size());
    EXPECT_EQ(2u, pack->refCount);
    EXPECT_EQ(2u, uni->refCount);
}

TEST_F(FontMatchTest, FailedRegistrationOfACopyFailsTheMatch)
{
    known("Pack", 3, FontFace_kindFontPack);
    e.registerResult = 1;
    ready();
    const char *fam[] = {"Pack"};
    FontFace *c[FontMatch_maxCandidates];
    uint32_t n = 5;
    FontFace *extra = nullptr;
    EXPECT_EQ(1, Css_fontMatchFamilies(nullptr, &e.context, fam, 1, 6, c, &n, nullptr, &extra));
    EXPECT_EQ(0u, n);
    // Out of memory for the copy itself.
    e.registerResult = 0;
    Mem_failAfter(1);
    EXPECT_EQ(1, Css_fontMatchFamilies(nullptr, &e.context, fam, 1, 6, c, &n, nullptr, &extra));
    Mem_failAfter(0);
    EXPECT_EQ(0u, n);
    EXPECT_TRUE(e.registered.empty());
}

// A failed match hands nothing out and drops no reference it did not take:
// the document faces among the candidates stay their owners'.
TEST_F(FontMatchTest, FailedMatchReleasesNoFaceItDidNotTake)
{
    FontFace *doc = face("vexlanEmbedded9", 3, FontFace_kindEmbedded);
    FontFace *real = known("Real");
    FontFace *widths = face("vexlanEmbedded2", 3, FontFace_kindWidthOverride);
    widths->parent = real;
    e.embedded = {doc, widths};
    known("Pack", 3, FontFace_kindFontPack);
    e.registerResult = 1;
    ready();
    const char *fam[] = {"vexlanEmbedded9", "vexlanEmbedded2", "Pack"};
    FontFace *c[FontMatch_maxCandidates];
    uint32_t n = 5;
    FontFace *extra = widths;
    EXPECT_EQ(1, Css_fontMatchFamilies(nullptr, &e.context, fam, 3, 6, c, &n, nullptr, &extra));
    EXPECT_EQ(0u, n);
    EXPECT_EQ(nullptr, extra);
    for (FontFace *slot : c)
        EXPECT_EQ(nullptr, slot);
    EXPECT_TRUE(e.released.empty());
}

// The derived face takes the place of a document face without dropping
// the document's reference on it.
TEST_F(FontMatchTest, DerivedFaceReplacesADocumentFaceWithoutReleasingIt)
{
    FontFace *doc = face("vexlanEmbedded4", 3, FontFace_kindEmbedded);
    e.embedded.push_back(doc);
    FontFace *derived = face("SynthesisMetrics:Helvetica", 3, FontFace_kindSynthesis);
    e.derived = derived;
    EXPECT_EQ((std::vector<FontFace *>{derived}),
              match({"Helvetica", "vexlanEmbedded4"}, 3 | FontMatch_symbolVariant));
    EXPECT_EQ("Helvetica", e.derivedFor);
    EXPECT_TRUE(e.released.empty());
}

TEST_F(FontMatchTest, DerivedFaceTakesTheFirstPlaceOrTheOneAfterAnOverride)
{
    FontFace *helv = known("Helvetica:Arial");
    FontFace *derived = face("SynthesisMetrics:Helvetica", 3, FontFace_kindSynthesis);
    e.derived = derived;
    std::vector<FontFace *> got = match({"Helvetica"}, 3 | FontMatch_symbolVariant);
    EXPECT_EQ((std::vector<FontFace *>{derived}), got);
    EXPECT_EQ("Helvetica", e.derivedFor);
    // Without the request bit the real face stays.
    EXPECT_EQ((std::vector<FontFace *>{helv}), match({"Helvetica"}, 3));
    FontFace *over = known("Override Helv:Helvetica:override");
    got = match({"Helvetica"}, 3 | FontMatch_symbolVariant);
    EXPECT_EQ((std::vector<FontFace *>{over, derived}), got);
    // Releasing the list drops the derived face only.
    FontFace *c[FontMatch_maxCandidates] = {got[0], got[1]};
    Css_fontListRelease(&e.context, c, 2, nullptr);
    EXPECT_EQ((std::vector<FontFace *>{derived}), e.released);
    EXPECT_EQ(nullptr, c[0]);
    EXPECT_EQ(nullptr, c[1]);
}

TEST_F(FontMatchTest, WidthOverrideFaceStandsForItsParent)
{
    FontFace *real = known("Real");
    FontFace *widths = face("vexlanEmbedded2", 3, FontFace_kindWidthOverride);
    widths->parent = real;
    e.embedded.push_back(widths);
    FontFace *extra = nullptr;
    EXPECT_EQ((std::vector<FontFace *>{real}), match({"vexlanEmbedded2"}, 3, nullptr, &extra));
    EXPECT_EQ(widths, extra);
    // The width face is the document's: releasing the list leaves it alone.
    // One the matcher's caller made itself is released with the list.
    FontFace *c[FontMatch_maxCandidates] = {real};
    Css_fontListRelease(&e.context, c, 1, extra);
    EXPECT_TRUE(e.released.empty());
    FontFace *own = face("Own", 3, FontFace_kindWidthOverride);
    own->parent = real;
    c[0] = real;
    Css_fontListRelease(&e.context, c, 1, own);
    EXPECT_EQ((std::vector<FontFace *>{own}), e.released);
}

TEST_F(FontMatchTest, SyntheticItalicShearsTheMatrix)
{
    known("Upright", 3);
    known("Sloped", 0x103);
    known("Pack", 3, FontFace_kindFontPack);
    known("SlopedPack", 0x103, FontFace_kindFontPack);
    struct Case {
        const char *name;
        uint32_t style;
        bool sheared;
    } cases[] = {
        {"Upright", 0x103, true},
        {"Upright", 0x203, true},
        {"Upright", 3, false},
        {"Sloped", 0x103, false},
        // The synthetic bold copy of an upright font pack carries the
        // requested slant but draws upright: bold italic is still sheared,
        // also when a later match finds the copy itself.
        {"Pack", 0x106, true},
        {"Pack", 0x106, true},
        {"Pack", 6, false},
        {"SlopedPack", 0x106, false},
    };
    for (const Case &c : cases) {
        Matrix m = {0x20000, 0, 0, 0x20000, 100, 200};
        match({c.name}, c.style, &m);
        Matrix expected = {0x20000, 0, c.sheared ? 2 * 0x366a : 0, 0x20000, 100, 200};
        EXPECT_EQ(0, memcmp(&expected, &m, sizeof m)) << c.name << " " << c.style << " c=" << m.c;
        // The engine keeps the copies among its known faces.
        for (FontFace *copy : e.registered)
            if (std::find(e.known.begin(), e.known.end(), copy) == e.known.end())
                e.known.push_back(copy);
    }
    EXPECT_EQ(2u, e.registered.size()); // Pack and SlopedPack in 0x106
}

// The built-in font map read the way the catalogue reads it: each
// [Library] line one face named by its names field with its style, the
// [Defaults] lines the alias table. The faces of the largest font (Droid
// Sans Fallback) take the name "unicode" as the naming pass gives it.
TEST_F(FontMatchTest, BuiltInMapSendsTheFamiliesDocumentsNameToTheirFiles)
{
    std::string map;
    for (const RomFsEntry &e : RomFs_builtins)
        if (std::string(e.path) == "/okala_dir/Fonts/map")
            map.assign(reinterpret_cast<const char *>(e.data), e.length);
    ASSERT_FALSE(map.empty());
    std::istringstream in(map);
    std::string line, section;
    std::vector<std::string> files;
    std::vector<std::string> keys, values;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '[') {
            section = line;
            continue;
        }
        if (section == "[Library]") {
            std::vector<std::string> f;
            std::stringstream fields(line);
            std::string field;
            while (std::getline(fields, field, ','))
                f.push_back(field);
            ASSERT_EQ(7u, f.size()) << line;
            uint32_t style = (f[1] == "Italic" ? 0x100 : 0) | (f[3] == "Bold" ? 6 : 3);
            bool droid = f[6].find("DroidSansFallbackFull") != std::string::npos;
            FontFace *face = known((f[0] + (droid ? ":unicode" : "")).c_str(), style);
            files.push_back(f[6]);
            face->creatorTag = uint32_t(files.size() - 1);
        } else if (section == "[Defaults]") {
            size_t colon = line.find(':');
            ASSERT_NE(std::string::npos, colon) << line;
            keys.push_back(line.substr(0, colon));
            values.push_back(line.substr(colon + 1));
        }
    }
    for (size_t i = 0; i < keys.size(); i++)
        e.aliases.push_back({keys[i].c_str(), values[i].c_str()});
    ready();
    ASSERT_EQ(0, Css_fontLanguageDefaults(&e.context));
    auto fileOf = [&](std::vector<const char *> families, uint32_t style = 3) {
        std::vector<FontFace *> got = match(families, style);
        return got.empty() ? std::string("none") : files[got[0]->creatorTag];
    };
    const std::string lib = "file://root/usr/share/fonts/truetype/liberation2/";
    const std::string dejavu = "file://root/usr/share/fonts/truetype/dejavu/";
    const std::string narrow = "file://root/usr/share/fonts/truetype/liberation/";
    const std::string urw = "file://root/usr/share/fonts/type1/urw-base35/";
    const std::string droid =
        "file://root/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf";
    struct Case {
        const char *family;
        uint32_t style;
        std::string file;
    } cases[] = {
        {"Arial", 3, lib + "LiberationSans-Regular.ttf"},
        // The PostScript families are drawn with the URW programs of their
        // metrics.
        {"Helvetica", 3, urw + "NimbusSans-Regular.t1"},
        {"Helvetica", 6, urw + "NimbusSans-Bold.t1"},
        {"Arial", 0x106, lib + "LiberationSans-BoldItalic.ttf"},
        {"Times New Roman", 3, lib + "LiberationSerif-Regular.ttf"},
        {"Times", 0x103, urw + "NimbusRoman-Italic.t1"},
        {"Courier", 3, urw + "NimbusMonoPS-Regular.t1"},
        {"Courier New", 6, lib + "LiberationMono-Bold.ttf"},
        {"Symbol", 3, "msyrr.ef1"},
        {"ZapfDingbats", 3, "dbtrr.ef1"},
        {"MS Mincho", 3, droid},
        {"SimSun", 3, droid},
        {"Batang", 3, droid},
        {"Bookman", 3, urw + "URWBookman-Light.t1"},
        {"AvantGarde", 0x106, urw + "URWGothic-DemiOblique.t1"},
        // Office families land where fontconfig sends them, each style on
        // its own face: a face of their own name, an alias row, or the
        // "*" default for every family nothing names.
        {"Verdana", 3, dejavu + "DejaVuSans.ttf"},
        {"Verdana", 0x103, dejavu + "DejaVuSans-Oblique.ttf"},
        {"Tahoma", 6, dejavu + "DejaVuSans-Bold.ttf"},
        {"Trebuchet", 0x106, dejavu + "DejaVuSans-BoldOblique.ttf"},
        {"Arial Narrow", 3, narrow + "LiberationSansNarrow-Regular.ttf"},
        {"Arial Narrow", 0x106, narrow + "LiberationSansNarrow-BoldItalic.ttf"},
        {"Cambria", 3, dejavu + "DejaVuSerif.ttf"},
        {"Georgia", 0x103, dejavu + "DejaVuSerif-Italic.ttf"},
        {"Garamond", 6, dejavu + "DejaVuSerif-Bold.ttf"},
        {"Consolas", 3, dejavu + "DejaVuSansMono.ttf"},
        {"Consolas", 0x103, dejavu + "DejaVuSansMono-Oblique.ttf"},
        {"Palatino Linotype", 3, urw + "P052-Roman.t1"}, // through its alias row
        {"Calibri", 3, dejavu + "DejaVuSans.ttf"},
        {"Segoe UI", 6, dejavu + "DejaVuSans-Bold.ttf"},
        {"Century Gothic", 0x103, dejavu + "DejaVuSans-Oblique.ttf"},
        {"No Such Family", 3, dejavu + "DejaVuSans.ttf"},
        {"Comic Sans MS", 3, narrow + "LiberationSansNarrow-Regular.ttf"},
        // A family named with its script is the family; an unknown one with
        // a script word still takes the default.
        {"Times New Roman Cyr", 3, lib + "LiberationSerif-Regular.ttf"},
        {"Arial CE", 6, lib + "LiberationSans-Bold.ttf"},
        {"Cambria Greek", 3, dejavu + "DejaVuSerif.ttf"},
        {"No Such Family Cyr", 3, dejavu + "DejaVuSans.ttf"},
        {"Cyr", 3, dejavu + "DejaVuSans.ttf"},
        // A derived face (a PDF font drawn with the file's widths) of an
        // unknown name keeps the face of the standard sans metrics.
        {"ArialMT", 0x1003, lib + "LiberationSans-Regular.ttf"},
        {"No Such Family", 0x1006, lib + "LiberationSans-Bold.ttf"},
        // The generic names stay on Liberation, and a known name ahead of an
        // office family wins over its row.
        {"sans-serif", 3, lib + "LiberationSans-Regular.ttf"},
        {"serif", 0x103, lib + "LiberationSerif-Italic.ttf"},
        {"monospace", 3, lib + "LiberationMono-Regular.ttf"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.file, fileOf({c.family}, c.style)) << c.family << " " << c.style;
    // A character Liberation lacks falls through to the last resort.
    std::vector<FontFace *> arial = match({"Arial"});
    bool hasDroid = false;
    for (FontFace *f : arial)
        hasDroid = hasDroid || files[f->creatorTag] == droid;
    EXPECT_TRUE(hasDroid);
}

} // namespace
