// The font catalogue over fonts folders made by
// tests/fixtures/fonts/make_font_folders.py, and font lists over the
// built-in font map with the fonts that the Debian font packages install.
#include "fonts/catalogue.h"

#include "tests/fonts/font_engine_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "graphics/glyphcache.h"
#include "core/config/config.h"
#include "core/context/context.h"
#include "fonts/base14.h"
#include "fonts/cmap.h"
#include "fonts/docfonts.h"
#include "fonts/embeddedfont.h"
#include "fonts/fontlist.h"
#include "fonts/fontmap.h"
#include "fonts/spaces.h"
#include "fonts/synthesis.h"
#include "graphics/bitmap.h"
#include "graphics/drawitem.h"
#include "graphics/glyphpath.h"
#include "graphics/pixelbuf.h"
#include "graphics/path.h"
#include "fonts/textrun.h"

namespace {

std::string nameOf(const FontFace *face)
{
    return face && face->name ? face->name : "";
}

bool hasName(const FontFace *face, const std::string &name)
{
    return Css_fontNameMatches(face->name, name.c_str()) == 0;
}

class CatalogueTest : public FontEngineTest {
  protected:
    // Configures the font engine on a fixture folder. The result.
    int configure(const std::string &folder)
    {
        Url *u =
            url("file://root" + std::string(VEXLAN_FIXTURES) + "/fonts/folders/" + folder + "/");
        int r = FontEngine_configure(ctx, u);
        Url_free(u);
        return r;
    }

    std::vector<FontFace *> catalogue()
    {
        std::vector<FontFace *> out;
        FontCatalogue *c = FontEngine_of(ctx) ? FontEngine_of(ctx)->catalogue : nullptr;
        for (uint32_t i = 0; c && i < c->faceCount; i++)
            out.push_back(c->faces[i]);
        return out;
    }

    FontFace *named(const std::string &name)
    {
        for (FontFace *f : catalogue())
            if (hasName(f, name))
                return f;
        return nullptr;
    }
};

TEST_F(CatalogueTest, ALibraryLineWithFiveCommasStopsTheMapAndLeavesNoEngine)
{
    EXPECT_EQ(configure("badlibrary"), Res_fontMapLine);
    EXPECT_EQ(FontEngine_of(ctx), nullptr);
}

TEST_F(CatalogueTest, AScannedFileTakesItsSupplementWhateverItsCase)
{
    ASSERT_EQ(configure("supplement"), Res_ok);
    std::vector<FontFace *> faces = catalogue();
    ASSERT_EQ(faces.size(), 1u);
    EXPECT_EQ(nameOf(faces[0]), "Tahoma Test:sans-serif: language:unicode");
    EXPECT_EQ(faces[0]->kind, FontFile_trueType);
    EXPECT_EQ(faces[0]->styleWord, 3u);
}

TEST_F(CatalogueTest, OnlyAnEf1FileThatALibraryLineNamesIsAdded)
{
    ASSERT_EQ(configure("ef1"), Res_ok);
    std::vector<FontFace *> faces = catalogue();
    ASSERT_EQ(faces.size(), 1u);
    // An ".ef1" face answers to the map's names only, with the map's style.
    EXPECT_EQ(nameOf(faces[0]), "Named Face:named-family:unicode");
    EXPECT_EQ(faces[0]->styleWord, 6u);
    EXPECT_EQ(faces[0]->kind, FontFile_libraryTrueType);
}

TEST_F(CatalogueTest, EveryFaceWithTheLargestGlyphCountBecomesUnicode)
{
    ASSERT_EQ(configure("unicode"), Res_ok);
    ASSERT_EQ(catalogue().size(), 3u);
    for (const char *big : {"Big A", "Big B"}) {
        FontFace *f = named(big);
        ASSERT_NE(f, nullptr) << big;
        EXPECT_TRUE(hasName(f, "unicode")) << nameOf(f);
    }
    ASSERT_NE(named("Small"), nullptr);
    EXPECT_FALSE(hasName(named("Small"), "unicode"));
    // A second naming pass cuts the old "unicode" before adding it again.
    ASSERT_EQ(FontCatalogue_nameFaces(FontEngine_of(ctx)->catalogue), Res_ok);
    EXPECT_EQ(nameOf(named("Big A")), "Big A:unicode");
}

// A Type 1 program that a [Library] line names answers to the line's names
// at once and reads its glyphs, keyed by their names' characters, at the
// first use; a missing program or a file that is no program skips its
// line, and a program cut short maps nothing instead of failing the text.
TEST_F(CatalogueTest, ATypeOneProgramOfTheMapDrawsItsNamedGlyphs)
{
    ASSERT_EQ(configure("type1"), Res_ok);
    std::vector<FontFace *> faces = catalogue();
    ASSERT_EQ(faces.size(), 2u); // tiny.t1 and cut.t1; unnamed.t1 is not scanned
    FontFace *tiny = named("Tiny Type");
    ASSERT_NE(tiny, nullptr);
    EXPECT_TRUE(hasName(tiny, "tiny-family"));
    EXPECT_EQ(tiny->kind, FontFile_program);
    EXPECT_EQ(tiny->styleWord, 0x106u);
    EXPECT_EQ(named("Missing Type"), nullptr);
    EXPECT_EQ(named("Text Type"), nullptr);

    const uint16_t codes[] = {u'A', u' ', 0xFB01, u'Z'};
    uint16_t glyphs[4] = {};
    uint8_t tags[4] = {};
    uint32_t remaining = 4;
    ASSERT_EQ(tiny->map(tiny, codes, 4, 1, glyphs, tags, &remaining), Res_ok);
    EXPECT_NE(glyphs[0], 0);
    EXPECT_NE(glyphs[1], 0);
    EXPECT_NE(glyphs[2], 0);
    EXPECT_EQ(glyphs[3], 0) << "a character the program has no glyph for";
    EXPECT_EQ(remaining, 1u);
    EXPECT_EQ(tiny->unitsPerEm, 1000);
    uint16_t zero[4] = {}, advance[4] = {};
    ASSERT_EQ(tiny->advance(tiny, glyphs, 3, 1, tags, zero, advance), Res_ok);
    EXPECT_EQ(advance[0], 600 * 16384 / 1000);
    EXPECT_EQ(advance[1], 250 * 16384 / 1000);
    EXPECT_EQ(advance[2], 550 * 16384 / 1000);
    GlyphPath *outline = nullptr;
    ASSERT_EQ(tiny->outline(tiny, glyphs[0], &outline), Res_ok);
    ASSERT_NE(outline, nullptr);
    GlyphPathMeasure drawn{};
    GlyphPath_measure(outline, &drawn);
    EXPECT_GT(drawn.count, 0u) << "the box's outline";
    GlyphPath_destroy(outline);

    FontFace *cut = named("Cut Type");
    ASSERT_NE(cut, nullptr);
    for (int attempt = 0; attempt < 2; attempt++) {
        uint16_t none[1] = {};
        uint8_t noneTags[1] = {};
        uint32_t left = 1;
        EXPECT_EQ(cut->map(cut, codes, 1, 1, none, noneTags, &left), Res_ok);
        EXPECT_EQ(none[0], 0);
        EXPECT_EQ(left, 1u);
    }
}

// A program face reads its glyphs' metrics at the first use and builds
// each outline when it is first asked for: an accented glyph asked for
// before its base and accent draws both, a glyph opening with sbw or moving
// before its hsbw measures as the interpreter reads it, and one without
// metrics is left out as before.
TEST_F(CatalogueTest, ATypeOneProgramBuildsItsOutlinesWhenFirstAskedFor)
{
    ASSERT_EQ(configure("type1"), Res_ok);
    FontFace *tiny = named("Tiny Type");
    ASSERT_NE(tiny, nullptr);
    const uint16_t codes[] = {0xC1, u'A', 0xB4, u'C', u'B', u'D'};
    constexpr uint32_t n = 6;
    uint16_t glyphs[n] = {};
    uint8_t tags[n] = {};
    uint32_t remaining = n;
    ASSERT_EQ(tiny->map(tiny, codes, n, 1, glyphs, tags, &remaining), Res_ok);
    for (uint32_t i = 0; i + 1 < n; i++)
        EXPECT_NE(glyphs[i], 0) << "code " << codes[i];
    EXPECT_EQ(glyphs[5], 0) << "a glyph without metrics is left out";
    // A glyph whose name stands for no character ("Tiny.alt") is left out
    // too: no private character reaches it.
    for (uint16_t privateCode : {uint16_t(0xFD00), uint16_t(0xFD01), uint16_t(0xF000)}) {
        uint16_t glyph = 0;
        uint8_t tag = 0;
        uint32_t left = 1;
        ASSERT_EQ(tiny->map(tiny, &privateCode, 1, 1, &glyph, &tag, &left), Res_ok);
        EXPECT_EQ(glyph, 0) << std::hex << privateCode;
    }
    uint16_t zero[n] = {}, advance[n] = {};
    ASSERT_EQ(tiny->advance(tiny, glyphs, 5, 1, tags, zero, advance), Res_ok);
    const uint16_t want[] = {600, 600, 333, 700, 500};
    for (uint32_t i = 0; i < 5; i++)
        EXPECT_EQ(advance[i], want[i] * 16384 / 1000) << "code " << codes[i];

    auto elements = [&](uint16_t glyph) {
        GlyphPath *outline = nullptr;
        EXPECT_EQ(tiny->outline(tiny, glyph, &outline), Res_ok);
        GlyphPathMeasure m{};
        if (outline)
            GlyphPath_measure(outline, &m);
        GlyphPath_destroy(outline);
        return m.count;
    };
    // The accented glyph first, then its parts, each asked for twice.
    const uint32_t accented = elements(glyphs[0]);
    const uint32_t base = elements(glyphs[1]), accent = elements(glyphs[2]);
    EXPECT_GT(base, 0u);
    EXPECT_GT(accent, 0u);
    EXPECT_EQ(accented, base + accent);
    EXPECT_EQ(elements(glyphs[0]), accented);
    EXPECT_EQ(elements(glyphs[1]), base);
    EXPECT_GT(elements(glyphs[3]), 0u) << "the glyph opening with sbw";
    EXPECT_GT(elements(glyphs[4]), 0u) << "the glyph built at the first use";
}

TEST_F(CatalogueTest, BothFacesOfACollectionArrive)
{
    ASSERT_EQ(configure("collection"), Res_ok);
    std::vector<FontFace *> faces = catalogue();
    ASSERT_EQ(faces.size(), 2u);
    EXPECT_EQ(nameOf(faces[0]), "First");
    EXPECT_EQ(nameOf(faces[1]), "Second:unicode");
    EXPECT_EQ(faces[0]->kind, FontFile_collection);
    EXPECT_EQ(faces[1]->glyphCount, 70u);
    // Each face reads its own tables: 'A' maps in both.
    for (FontFace *f : faces) {
        uint16_t code = 'A', glyph = 0;
        uint8_t tag = 0;
        uint32_t left = 1;
        ASSERT_EQ(f->map(f, &code, 1, 0, &glyph, &tag, &left), Res_ok);
        EXPECT_NE(glyph, 0) << nameOf(f);
    }
}

// A map naming each of its files on two lines (with other names and styles)
// opens each file once: every line gets faces of its own, which draw, and
// the catalogue holds what it held when every line opened its file. A
// catalogue that takes the opened files over reads the map again without
// reading them: the same faces arrive after the files stopped being fonts.
TEST_F(CatalogueTest, FilesTheMapNamesTwiceAreOpenedOnceAndAgainNever)
{
    writeFile("big.ttf", fontFixture("folders/unicode/big-a.ttf"));
    writeFile("pair.ttc", fontFixture("folders/collection/pair.ttc"));
    writeFile("tiny.t1", fontFixture("folders/type1/tiny.t1"));
    writeFile("map", "[Library]\n"
                     "One Big,,,Regular,,,big.ttf\n"
                     "Pair One,,,Regular,,,pair.ttc\n"
                     "Tiny One,,,Regular,,,tiny.t1\n"
                     "Two Big,Italic,,Bold,,,big.ttf\n"
                     "Pair Two,Oblique,,Black,,,pair.ttc\n"
                     "Tiny Two,Italic,,Bold,,,tiny.t1\n");
    struct Want {
        const char *name;
        uint32_t style;
        uint32_t kind;
    };
    const Want want[] = {
        {"Big A:One Big", 3, FontFile_trueType},     {"First:Pair One", 3, FontFile_collection},
        {"Second", 3, FontFile_collection},          {"Tiny One", 3, FontFile_program},
        {"Big A:Two Big", 0x106, FontFile_trueType}, {"First:Pair Two", 0x208, FontFile_collection},
        {"Second", 3, FontFile_collection},          {"Tiny Two", 0x106, FontFile_program},
    };
    Url *dir = fileUrl("");
    auto check = [&](FontCatalogue *c, const char *reading) {
        ASSERT_EQ(c->faceCount, std::size(want)) << reading;
        for (uint32_t i = 0; i < c->faceCount; i++) {
            FontFace *f = c->faces[i];
            SCOPED_TRACE(std::string(reading) + ": " + want[i].name);
            EXPECT_EQ(nameOf(f), want[i].name);
            EXPECT_EQ(f->styleWord, want[i].style);
            EXPECT_EQ(f->kind, want[i].kind);
            for (uint32_t j = 0; j < i; j++)
                EXPECT_NE(f, c->faces[j]) << "each line has faces of its own";
            uint16_t code = 'A', glyph = 0;
            uint8_t tag = 0;
            uint32_t left = 1;
            ASSERT_EQ(f->map(f, &code, 1, 1, &glyph, &tag, &left), Res_ok);
            ASSERT_NE(glyph, 0);
            GlyphPath *outline = nullptr;
            EXPECT_EQ(f->outline(f, glyph, &outline), Res_ok);
            EXPECT_NE(outline, nullptr);
            GlyphPath_destroy(outline);
        }
    };
    FontCatalogue *first = nullptr, *second = nullptr;
    ASSERT_EQ(FontCatalogue_create(ctx, &first), Res_ok);
    ASSERT_EQ(FontCatalogue_readMap(ctx, first, dir), Res_ok);
    check(first, "first reading");
    EXPECT_EQ(first->mapFileCount, 3u);
    ASSERT_EQ(FontCatalogue_create(ctx, &second), Res_ok);
    FontCatalogue_takeMapFiles(second, first);
    EXPECT_EQ(first->mapFileCount, 0u);
    FontCatalogue_free(first);
    // Only the map is read again: its files are no fonts now, yet their
    // lines get the faces read before.
    writeFile("big.ttf", "not a font");
    writeFile("pair.ttc", "not a font");
    writeFile("tiny.t1", "not a font");
    ASSERT_EQ(FontCatalogue_readMap(ctx, second, dir), Res_ok);
    ASSERT_EQ(second->faceCount, std::size(want));
    for (uint32_t i = 0; i < second->faceCount; i++) {
        EXPECT_EQ(nameOf(second->faces[i]), want[i].name);
        EXPECT_EQ(second->faces[i]->styleWord, want[i].style);
    }
    // Another fonts directory resolves the names anew, where no file is.
    ASSERT_EQ(mkdir(path("other").c_str(), 0700), 0);
    writeFile("other/map", "[Library]\nOne Big,,,Regular,,,big.ttf\n");
    Url *other = fileUrl("other/");
    EXPECT_EQ(FontCatalogue_readMap(ctx, second, other), Res_ok);
    EXPECT_EQ(second->faceCount, std::size(want));
    EXPECT_EQ(second->mapFileCount, 0u);
    FontCatalogue_free(second);
    Url_free(other);
    Url_free(dir);
}

TEST_F(CatalogueTest, ABadFileInTheMiddleIsSkippedAndTheNamingPassRuns)
{
    ASSERT_EQ(configure("badmiddle"), Res_ok);
    std::vector<FontFace *> faces = catalogue();
    ASSERT_EQ(faces.size(), 2u);
    EXPECT_EQ(nameOf(faces[0]), "Alpha");
    EXPECT_EQ(nameOf(faces[1]), "Gamma:unicode");
}

// Dropping the caches frees what each face loaded; the faces load their
// tables again on the next use and map as before.
TEST_F(CatalogueTest, DroppedCachesReloadOnTheNextUse)
{
    ASSERT_EQ(configure("collection"), Res_ok);
    std::vector<FontFace *> faces = catalogue();
    ASSERT_EQ(faces.size(), 2u);
    auto mapA = [](FontFace *f) {
        uint16_t code = 'A', glyph = 0;
        uint8_t tag = 0;
        uint32_t left = 1;
        EXPECT_EQ(f->map(f, &code, 1, 0, &glyph, &tag, &left), Res_ok);
        return glyph;
    };
    std::vector<uint16_t> before;
    for (FontFace *f : faces) {
        before.push_back(mapA(f));
        EXPECT_NE(f->mapData, nullptr);
    }
    FontCatalogue_dropCaches(FontEngine_of(ctx)->catalogue);
    FontCatalogue_dropCaches(nullptr);
    for (size_t i = 0; i < faces.size(); i++) {
        EXPECT_EQ(faces[i]->mapData, nullptr) << i;
        EXPECT_EQ(mapA(faces[i]), before[i]) << i;
    }
}

// A face that shares its parent's file (a synthetic style registered
// after its parent) also shares what either of them loaded: dropping the
// caches frees each table once, and neither face keeps a freed one.
TEST_F(CatalogueTest, DroppedCachesOfAFaceSharingItsParentAreFreedOnce)
{
    ASSERT_EQ(configure("collection"), Res_ok);
    FontCatalogue *c = FontEngine_of(ctx)->catalogue;
    FontFace *parent = catalogue()[0];
    FontFace *child = nullptr;
    ASSERT_EQ(Font_faceCreate(ctx, parent->kind, 0, parent, &child), Res_ok);
    child->reader = parent->reader;
    child->tables = parent->tables;
    child->flags |= FontFace_sharesParent;
    child->map = Cmap_lazyMap;
    child->destroy = TrueType_close;
    ASSERT_EQ(FontCatalogue_addFace(c, nullptr, child), Res_ok);
    const uint16_t glyph = map1(child, 'A');
    ASSERT_NE(glyph, 0);
    ASSERT_NE(child->mapData, nullptr);
    ASSERT_EQ(child->mapData, parent->mapData);
    for (int round = 0; round < 2; round++) {
        FontCatalogue_dropCaches(c);
        EXPECT_EQ(parent->mapData, nullptr) << round;
        EXPECT_EQ(child->mapData, nullptr) << round;
        EXPECT_EQ(map1(child, 'A'), glyph) << round;
        EXPECT_EQ(map1(parent, 'A'), glyph) << round;
    }
}

TEST_F(CatalogueTest, AMissingFolderGivesAnEmptyCatalogue)
{
    ASSERT_EQ(configure("no-such-folder"), Res_ok);
    EXPECT_EQ(FontCatalogue_isEmpty(FontEngine_of(ctx)->catalogue), Res_fontCatalogueEmpty);
}

TEST_F(CatalogueTest, OpeningFacesOfFilesThatAreNoFonts)
{
    writeFile("plain.txt", "text");
    writeFile("version.ttf", std::string(64, 'x'));
    writeFile("broken.ttf", fontFixture("tt-macwin.ttf").substr(0, 200));
    writeFile("pack.ffs", fontFixture("pack.ffs"));
    struct Case {
        const char *file;
        int result;
    } cases[] = {
        {"plain.txt", Res_fontUnsupported},
        {"pack.ffs", Res_fontUnsupported}, // no font-pack operations installed
        {"version.ttf", Res_fontUnsupported},
        {"broken.ttf", Res_fontFileUnreadable}, // cut short: any read error reads as this
        {"missing.ttf", Res_fileCannotOpen},
    };
    for (const Case &c : cases) {
        Url *u = fileUrl(c.file);
        FontFace *faces[FontCollection_maxFaces];
        uint32_t count = 9;
        EXPECT_EQ(FontFile_openFaces(ctx, u, faces, &count), c.result) << c.file;
        EXPECT_EQ(count, 0u) << c.file;
        Url_free(u);
    }
}

TEST_F(CatalogueTest, MapSectionsFillDefaultsSupplementsAndBuffered)
{
    writeFile("map", "[Buffered]\nbig.ttf\n[Defaults]\nArial: Helvetica,sans-serif \n"
                     "[Supplements]\nx.ttf:mono\n[Other]\nignored line\n");
    Url *dir = url("file://root" + this->dir + "/");
    FontCatalogue *c = FontEngine_of(ctx)->catalogue;
    ASSERT_EQ(FontCatalogue_readMap(ctx, c, dir), Res_ok);
    Url_free(dir);
    ASSERT_EQ(c->defaultCount, 1u);
    EXPECT_STREQ(c->defaults[0].name, "Arial");
    EXPECT_STREQ(c->defaults[0].substitutes, "Helvetica,sans-serif");
    ASSERT_EQ(c->supplementCount, 1u);
    EXPECT_STREQ(c->supplements[0].substitutes, "mono");
    const char *const *names = nullptr;
    uint32_t count = 0;
    FontEngine_getMemoryList(ctx, &names, &count);
    ASSERT_EQ(count, 1u);
    EXPECT_STREQ(names[0], "big.ttf");
}

TEST_F(CatalogueTest, RunningOutOfMemoryFailsTheScanCleanly)
{
    Url *u = url("file://root" + std::string(VEXLAN_FIXTURES) + "/fonts/folders/badmiddle/");
    for (int n = 1;; n++) {
        FontCatalogue *c = nullptr;
        ASSERT_EQ(FontCatalogue_create(ctx, &c), Res_ok);
        Mem_failAfter(n);
        int r = FontCatalogue_scanDirectory(ctx, c, u);
        Mem_failAfter(0);
        uint32_t faces = c->faceCount;
        FontCatalogue_free(c);
        if (r == Res_ok) {
            EXPECT_EQ(faces, 2u);
            break;
        }
        ASSERT_EQ(r, Res_noMemory) << "allocation " << n;
        ASSERT_LT(n, 400);
    }
    Url_free(u);
}

// A collection's faces share one file: a failure while they are added must
// neither read the file's name after it was let go nor keep anything.
TEST_F(CatalogueTest, RunningOutOfMemoryWhileAddingACollectionKeepsNothing)
{
    Url *u = url("file://root" + std::string(VEXLAN_FIXTURES) + "/fonts/folders/collection/");
    for (int n = 1;; n++) {
        MemStats before{}, after{};
        ASSERT_EQ(Mem_getStats(&before), 0);
        FontCatalogue *c = nullptr;
        ASSERT_EQ(FontCatalogue_create(ctx, &c), Res_ok);
        Mem_failAfter(n);
        int r = FontCatalogue_scanDirectory(ctx, c, u);
        Mem_failAfter(0);
        uint32_t faces = c->faceCount;
        for (uint32_t i = 0; i < faces; i++)
            EXPECT_NE(c->urls[i], nullptr) << "allocation " << n;
        FontCatalogue_free(c);
        ASSERT_EQ(Mem_check(), 0) << "allocation " << n;
        ASSERT_EQ(Mem_getStats(&after), 0);
        EXPECT_EQ(after.usedBlocks, before.usedBlocks) << "allocation " << n;
        if (r == Res_ok) {
            EXPECT_EQ(faces, 2u);
            break;
        }
        ASSERT_EQ(r, Res_noMemory) << "allocation " << n;
        ASSERT_LT(n, 400);
    }
    Url_free(u);
}

// ------------------------------------------- font lists, built-in map

bool installed(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0;
}

const char liberation[] = "/usr/share/fonts/truetype/liberation2/";
const char droid[] = "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf";
const char urw[] = "/usr/share/fonts/type1/urw-base35/";

// The file the map gives a PostScript family: its URW Type 1 program where
// fonts-urw-base35 is installed, else the Liberation face the later line
// gives it.
std::string postscriptFile(const char *program, const char *fallback)
{
    std::string file = std::string(urw) + program;
    return installed(file.c_str()) ? file : std::string(liberation) + fallback;
}

class FontListTest : public FontEngineTest {
  protected:
    EngineInstance instance{};

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(FontEngineTest::SetUp());
        if (!installed((std::string(liberation) + "LiberationSans-Regular.ttf").c_str()) ||
            !installed(droid))
            GTEST_SKIP() << "the Liberation and Droid fonts are not installed";
        FontEngine_registerBuiltins(ctx);
        Url *u = url("file://root/okala_dir/Fonts/");
        ASSERT_EQ(FontEngine_configure(ctx, u), Res_ok);
        Url_free(u);
        instance.context = ctx;
    }

    FontList *list(std::vector<const char *> families, uint32_t flags = 3)
    {
        FontList *l = nullptr;
        EXPECT_EQ(Font_listCreate(&instance, families.data(), uint32_t(families.size()), flags,
                                  nullptr, &l),
                  Res_ok);
        return l;
    }

    static FontFace *faceAt(FontList *l, uint32_t i)
    {
        uint32_t n = 0;
        FontInstance *const *h = Font_listHandles(l, &n);
        return i < n ? h[i]->face : nullptr;
    }

    // The file of a list's first face.
    static std::string fileOf(FontList *l)
    {
        FontFace *f = faceAt(l, 0);
        if (f && f->kind == FontFace_kindSynthesis)
            f = f->parent;
        if (!f)
            return "none";
        FontCatalogue *c = FontEngine_of(f->source)->catalogue;
        for (uint32_t i = 0; i < c->faceCount; i++)
            if (c->faces[i] == f && c->urls[i])
                return S(c->urls[i]->path);
        return "none";
    }

    // The glyphs, fonts and advances of text in the list.
    struct Measured {
        std::vector<uint16_t> glyphs, advances;
        std::vector<uint8_t> fonts;
    };
    static Measured measure(FontList *l, const std::u16string &text)
    {
        const uint8_t *fonts = nullptr;
        const uint16_t *glyphs = nullptr, *first = nullptr, *advances = nullptr;
        uint32_t mask = 0, count = 0;
        Measured m;
        EXPECT_EQ(TextRun_buildCharTable(l, 0, text.data(), uint32_t(text.size()), &fonts, &glyphs,
                                         &first, &advances, nullptr, &mask, &count),
                  Res_ok);
        for (uint32_t i = 0; i < count; i++) {
            m.glyphs.push_back(glyphs[i]);
            m.fonts.push_back(fonts[i] & 7);
            m.advances.push_back(advances[i]);
        }
        return m;
    }
};

TEST_F(FontListTest, FamiliesResolveToTheirPackagedFiles)
{
    const std::string lib = liberation;
    const std::string droidFile = droid;
    struct Case {
        const char *family;
        std::string file;
    } cases[] = {
        {"Arial", lib + "LiberationSans-Regular.ttf"},
        {"Helvetica", postscriptFile("NimbusSans-Regular.t1", "LiberationSans-Regular.ttf")},
        {"Times New Roman", lib + "LiberationSerif-Regular.ttf"},
        {"Times", postscriptFile("NimbusRoman-Regular.t1", "LiberationSerif-Regular.ttf")},
        {"Courier", postscriptFile("NimbusMonoPS-Regular.t1", "LiberationMono-Regular.ttf")},
        {"Courier New", lib + "LiberationMono-Regular.ttf"},
        {"Symbol", "/okala_dir/Fonts/msyrr.ef1"},
        {"ZapfDingbats", "/okala_dir/Fonts/dbtrr.ef1"},
        {"MS Mincho", droidFile},
        {"SimSun", droidFile},
        {"sans-serif", lib + "LiberationSans-Regular.ttf"},
        {"serif", lib + "LiberationSerif-Regular.ttf"},
        {"monospace", lib + "LiberationMono-Regular.ttf"},
    };
    for (const Case &c : cases) {
        FontList *l = list({c.family});
        ASSERT_NE(l, nullptr) << c.family;
        EXPECT_EQ(fileOf(l), c.file) << c.family;
        Font_listRelease(l);
    }
    // Office families the system lacks, each style on the face fontconfig
    // gives them on this system.
    const std::string dejavu = "/usr/share/fonts/truetype/dejavu/";
    const std::string narrow = "/usr/share/fonts/truetype/liberation/LiberationSansNarrow-";
    struct Styled {
        const char *family;
        uint32_t style;
        std::string file;
    } styled[] = {
        {"Verdana", 3, dejavu + "DejaVuSans.ttf"},
        {"Verdana", 0x103, dejavu + "DejaVuSans-Oblique.ttf"},
        {"Tahoma", 6, dejavu + "DejaVuSans-Bold.ttf"},
        {"Calibri", 3, dejavu + "DejaVuSans.ttf"},
        {"Calibri", 0x106, dejavu + "DejaVuSans-BoldOblique.ttf"},
        {"Trebuchet MS", 3, dejavu + "DejaVuSans.ttf"},
        {"Segoe UI", 6, dejavu + "DejaVuSans-Bold.ttf"},
        {"No Such Family", 3, dejavu + "DejaVuSans.ttf"}, // the "*" default
        {"Arial Narrow", 3, narrow + "Regular.ttf"},
        {"Arial Narrow", 0x106, narrow + "BoldItalic.ttf"},
        {"Cambria", 3, dejavu + "DejaVuSerif.ttf"},
        {"Georgia", 0x103, dejavu + "DejaVuSerif-Italic.ttf"},
        {"Garamond", 6, dejavu + "DejaVuSerif-Bold.ttf"},
        {"Consolas", 3, dejavu + "DejaVuSansMono.ttf"},
        {"Palatino Linotype", 3, postscriptFile("P052-Roman.t1", "LiberationSerif-Regular.ttf")},
        {"Helvetica", 0x106,
         postscriptFile("NimbusSans-BoldItalic.t1", "LiberationSans-BoldItalic.ttf")},
        {"Times", 6, postscriptFile("NimbusRoman-Bold.t1", "LiberationSerif-Bold.ttf")},
        {"Comic Sans MS", 3, narrow + "Regular.ttf"},
        {"Times New Roman Cyr", 0x103, lib + "LiberationSerif-Italic.ttf"},
    };
    for (const Styled &c : styled) {
        // The oblique faces and the narrow family come with packages of
        // their own (fonts-dejavu-extra, fonts-liberation): without them the
        // map's lines for them are skipped.
        if (access(c.file.c_str(), R_OK) != 0)
            continue;
        FontList *l = list({c.family}, c.style);
        ASSERT_NE(l, nullptr) << c.family;
        EXPECT_EQ(fileOf(l), c.file) << c.family << " " << c.style;
        Font_listRelease(l);
    }
    FontList *bold = list({"Arial"}, 6);
    EXPECT_EQ(fileOf(bold), lib + "LiberationSans-Bold.ttf");
    Font_listRelease(bold);
}

TEST_F(FontListTest, ACjkCharacterInAnArialListFallsThroughToDroid)
{
    FontList *l = list({"Arial"});
    ASSERT_NE(l, nullptr);
    Measured m = measure(l, u"A\u4E2D\u2003");
    ASSERT_EQ(m.glyphs.size(), 3u);
    EXPECT_EQ(m.fonts[0], 0);
    FontFace *cjk = faceAt(l, m.fonts[1]);
    ASSERT_NE(cjk, nullptr);
    EXPECT_NE(m.fonts[1], 0);
    EXPECT_TRUE(hasName(cjk, "unicode")) << nameOf(cjk);
    EXPECT_NE(m.glyphs[1], 0);
    // The em space measures one em, whichever face gives it.
    EXPECT_EQ(m.advances[2], 16384);
    Font_listRelease(l);
}

TEST_F(FontListTest, StandardMetricsHelveticaMeasuresBase14AndDrawsItsMappedFace)
{
    FontList *l = list({"Helvetica"}, 3 | FontMatch_symbolVariant);
    ASSERT_NE(l, nullptr);
    FontFace *f = faceAt(l, 0);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->kind, FontFace_kindSynthesis);
    EXPECT_EQ(nameOf(f), "SynthesisMetrics:Helvetica");
    EXPECT_EQ(fileOf(l), postscriptFile("NimbusSans-Regular.t1", "LiberationSans-Regular.ttf"));
    Measured m = measure(l, u"A");
    EXPECT_EQ(m.glyphs[0], 'A'); // glyph ids are the codes
    EXPECT_EQ(m.advances[0], 10928);
    // Its outline of 'A' is the real face's.
    GlyphPath *mine = nullptr, *real = nullptr;
    ASSERT_EQ(l->fonts[0].ops->outline(l, 0, 'A', &mine), Res_ok);
    FontFace *p = f->parent;
    uint16_t code = 'A', glyph = 0;
    uint8_t tag = 0;
    uint32_t left = 1;
    ASSERT_EQ(p->map(p, &code, 1, 0, &glyph, &tag, &left), Res_ok);
    ASSERT_EQ(p->outline(p, glyph, &real), Res_ok);
    ASSERT_GT(real->lastSize, 0u);
    ASSERT_EQ(mine->lastStart + mine->lastSize, real->lastStart + real->lastSize);
    EXPECT_EQ(memcmp(mine->bytes, real->bytes, real->lastStart + real->lastSize), 0);
    GlyphPath_destroy(mine);
    GlyphPath_destroy(real);
    Font_listRelease(l);
}

// Characters the character table hides (a collapsed space, direction marks,
// a joiner at the end) stay hidden when a standard-metrics face comes
// first: only the glyphs its real face gives become codes.
TEST_F(FontListTest, StandardMetricsFirstFaceKeepsHiddenCharactersHidden)
{
    FontList *l = list({"Helvetica"}, 3 | FontMatch_symbolVariant);
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(faceAt(l, 0)->kind, FontFace_kindSynthesis);
    const std::u16string text = u"A  B\u200EC\u200F\u200D";
    const uint16_t *glyphs = nullptr, *advances = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(TextRun_buildCharTable(l, CharTable_collapseSpace, text.data(), uint32_t(text.size()),
                                     nullptr, &glyphs, nullptr, &advances, nullptr, nullptr,
                                     &count),
              Res_ok);
    ASSERT_EQ(count, text.size());
    struct Want {
        uint32_t at;
        uint16_t glyph, advance;
    };
    const Want wants[] = {
        {0, 'A', 667 * 16384 / 1000},
        {1, ' ', 278 * 16384 / 1000},
        {2, 0xFFFF, 0},
        {3, 'B', 667 * 16384 / 1000},
        {4, 0xFFFF, 0},
        {5, 'C', 722 * 16384 / 1000},
        {6, 0xFFFF, 0},
        {7, 0xFFFF, 0},
    };
    for (const Want &w : wants) {
        EXPECT_EQ(glyphs[w.at], w.glyph) << w.at;
        EXPECT_EQ(advances[w.at], w.advance) << w.at;
    }
    Font_listRelease(l);
}

// The standard-metrics Symbol face measures and draws characters by the
// font's own codes: alpha as "a" (631 thousandths), multiply as code B4
// (549), not as the dot operator that code D7 is.
TEST_F(FontListTest, StandardMetricsSymbolTakesCharactersAsItsCodes)
{
    FontEngine_registerBuiltins(ctx);
    FontList *l = list({"Symbol"}, 3 | FontMatch_symbolVariant);
    ASSERT_NE(l, nullptr);
    FontFace *f = faceAt(l, 0);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->kind, FontFace_kindSynthesis);
    Measured m = measure(l, u"\u03B1\u00D7\u00B5");
    EXPECT_EQ(m.glyphs[0], 0x61);
    EXPECT_EQ(m.glyphs[1], 0xB4);
    EXPECT_EQ(m.glyphs[2], 0x6D);
    EXPECT_EQ(m.advances[0], 631 * 16384 / 1000);
    EXPECT_EQ(m.advances[1], 549 * 16384 / 1000);
    EXPECT_EQ(m.advances[2], 576 * 16384 / 1000);
    Font_listRelease(l);
}

TEST_F(FontListTest, HandlesAreSharedAndPurgedOnTheLastRelease)
{
    FontEngine *fe = FontEngine_of(ctx);
    FontList *a = list({"Arial"});
    FontList *b = list({"Arial"});
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    uint32_t na = 0, nb = 0;
    FontInstance *h = Font_listHandles(a, &na)[0];
    EXPECT_EQ(Font_listHandles(b, &nb)[0], h);
    EXPECT_EQ(h->refs, 2u);
    uint32_t open = fe->instanceCount;
    // An outline cached for the handle goes with it.
    Path *path = nullptr;
    ASSERT_EQ(Path_create(&path, 0x10000), Res_ok);
    Path *kept = path;
    ASSERT_EQ(LruCache_insert(fe->pathCache, reinterpret_cast<uintptr_t>(h), 36, &kept), 1);
    Font_listRelease(a);
    EXPECT_EQ(h->refs, 1u);
    EXPECT_EQ(fe->instanceCount, open);
    Path *found = nullptr;
    EXPECT_EQ(LruCache_find(fe->pathCache, reinterpret_cast<uintptr_t>(h), 36, &found), 1);
    Font_listRelease(b);
    EXPECT_EQ(fe->instanceCount, 0u);
    EXPECT_EQ(LruCache_find(fe->pathCache, reinterpret_cast<uintptr_t>(h), 36, &found), 0);
    Path_destroy(path);
    // A retained list needs two releases.
    FontList *c = list({"Times"});
    FontList *same = nullptr;
    Font_listRetain(&instance, &same, c);
    EXPECT_EQ(same, c);
    Font_listRelease(c);
    EXPECT_GT(fe->instanceCount, 0u);
    Font_listRelease(same);
    EXPECT_EQ(fe->instanceCount, 0u);
}

// A list made before the caches are resized, turned off or made again
// uses the engine's caches as they stand, never a copy of the old ones,
// and draws with or without them.
TEST_F(FontListTest, ListsFollowTheCachesThroughResizes)
{
    FontEngine *fe = FontEngine_of(ctx);
    ConfigStore *store = Config_createStore(ctx, u"x");
    ASSERT_NE(store, nullptr);
    ctx->config = store;
    FontList *l = list({"Arial"});
    ASSERT_NE(l, nullptr);
    std::vector<uint8_t> pixels(size_t(200) * 40 * 2, 0xFF);
    Bitmap *bitmap = nullptr;
    ASSERT_EQ(Bitmap_create(ctx, &bitmap, 200, 40, Pixel_format565, 0x10000, pixels.data(), 0),
              Res_ok);
    DrawTarget target{bitmap, nullptr, 0, 0};
    Matrix m = {72, 0, 0, 72, 4, 10};
    const char *sizes[][2] = {
        {"64", "128"}, {"300", "400"}, {"0", "0"}, {"16", "0"}, {"64", "128"}};
    for (const auto &size : sizes) {
        SCOPED_TRACE(size[0]);
        Config_setUstrA(ctx, store, u"Font Engine", "cache.path.size", U(size[0]).c_str(), 0);
        Config_setUstrA(ctx, store, u"Font Engine", "cache.clipmask.size", U(size[1]).c_str(), 0);
        ASSERT_EQ(FontEngine_setCacheSizes(ctx), Res_ok);
        EXPECT_EQ(fe->pathCache == nullptr, std::strcmp(size[0], "0") == 0);
        EXPECT_EQ(fe->maskCache == nullptr, std::strcmp(size[1], "0") == 0);
        EXPECT_EQ(l->caches->paths, fe->pathCache);
        EXPECT_EQ(l->caches->masks, fe->maskCache);
        std::fill(pixels.begin(), pixels.end(), 0xFF);
        ASSERT_EQ(TextRun_outline(l, 20 << 16, 0, nullptr, u"Caches", 6, 0, 0, &m, nullptr, &target,
                                  0xFF000000),
                  Res_ok);
        EXPECT_NE(std::count(pixels.begin(), pixels.end(), uint8_t(0xFF)),
                  std::ptrdiff_t(pixels.size()));
    }
    Bitmap_destroy(bitmap);
    Font_listRelease(l);
    Config_freeStore(ctx, store);
    ctx->config = nullptr;
}

TEST_F(FontListTest, RunningOutOfMemoryLeavesNoHandleOpen)
{
    FontEngine *fe = FontEngine_of(ctx);
    for (uint32_t flags : {3u, 3u | FontMatch_symbolVariant, 6u}) {
        for (int n = 1;; n++) {
            const char *families[] = {"Helvetica", "SimSun"};
            FontList *l = reinterpret_cast<FontList *>(1);
            Mem_failAfter(n);
            int r = Font_listCreate(&instance, families, 2, flags, nullptr, &l);
            Mem_failAfter(0);
            if (r == Res_ok) {
                ASSERT_NE(l, nullptr);
                EXPECT_GE(l->fontCount, 2u);
                Font_listRelease(l);
                EXPECT_EQ(fe->instanceCount, 0u);
                break;
            }
            ASSERT_EQ(r, Res_noMemory) << "allocation " << n;
            EXPECT_EQ(l, nullptr);
            EXPECT_EQ(fe->instanceCount, 0u) << "allocation " << n;
            ASSERT_LT(n, 200);
        }
    }
}

TEST_F(FontListTest, CaptionsMeasureInTheDefaultFamily)
{
    Rect r{1, 2, 3, 4};
    ASSERT_EQ(Font_measureCaption(&instance, u"", &r), Res_ok);
    EXPECT_EQ(r.x0, 0);
    EXPECT_EQ(r.x1, 0);
    ASSERT_EQ(Font_measureCaption(&instance, u"Caption", &r), Res_ok);
    EXPECT_GT(r.x1, r.x0);
    EXPECT_EQ(FontEngine_of(ctx)->instanceCount, 0u);
}

// A width-override face made from family names sits over the root of the
// face the names match first, and is the caller's until registered.
TEST_F(FontListTest, WidthFacesFromFamilyNamesSitOverTheMatchedRoot)
{
    for (const char *family : {"arial", "droid sans fallback"}) {
        SCOPED_TRACE(family);
        FontList *l = list({family}, 0);
        ASSERT_NE(l, nullptr);
        FontFace *root = faceAt(l, 0);
        ASSERT_NE(root, nullptr);
        while (root->parent)
            root = root->parent;
        Font_listRelease(l);
        const char *names[1] = {family};
        FontFace *w = nullptr;
        ASSERT_EQ(FontEngine_createWidthFace(ctx, names, 1, 0, &w), Res_ok);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->kind, FontFace_kindWidthOverride);
        EXPECT_EQ(w->parent, root);
        EXPECT_EQ(w->styleWord, root->styleWord);
        ASSERT_EQ(WidthFace_setDefault(w, {0, WidthFace_fromThousandths(600), 0}), Res_ok);
        ASSERT_EQ(FontEngine_finishWidthFace(ctx, w), Res_ok);
        Font_unregister(ctx, w);
        Font_faceRelease(w);
    }
    FontFace *w = reinterpret_cast<FontFace *>(1);
    EXPECT_EQ(FontEngine_createWidthFace(ctx, nullptr, 0, 0, &w), Res_notFound);
    EXPECT_EQ(w, nullptr);
    const char *names[1] = {"arial"};
    EXPECT_EQ(FontEngine_createWidthFace(nullptr, names, 1, 0, &w), Res_nullInput);
    EXPECT_EQ(FontEngine_of(ctx)->instanceCount, 0u);
}

// A document's own face, found by its "vexlanEmbedded" name, belongs to the
// document: a list or a width face made from that name holds references of
// its own and gives back exactly those, whatever the face's kind.
TEST_F(FontListTest, ListsAndWidthFacesNamingADocumentFaceGiveBackWhatTheyTook)
{
    std::string symbol = fontFixture("tt-symbol.ttf");
    uint8_t *data = static_cast<uint8_t *>(Mem_malloc(symbol.size()));
    ASSERT_NE(data, nullptr);
    memcpy(data, symbol.data(), symbol.size());
    FontFace *trueType = nullptr;
    ASSERT_EQ(FontEngine_openEmbeddedTrueType(ctx, data, symbol.size(), &trueType, 0, 0), Res_ok);
    EmbeddedFont *built = nullptr;
    ASSERT_EQ(EmbeddedFont_create(ctx, "F", 1000, 1, &built), Res_ok);
    ASSERT_EQ(FontEngine_registerEmbedded(ctx, built), Res_ok);
    for (FontFace *face : {trueType, built->face}) {
        SCOPED_TRACE(face->kind);
        uint32_t before = face->refCount;
        FontList *l = list({face->name});
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(faceAt(l, 0), face);
        Font_listRelease(l);
        EXPECT_EQ(face->refCount, before);
        const char *names[1] = {face->name};
        FontFace *w = nullptr;
        ASSERT_EQ(FontEngine_createWidthFace(ctx, names, 1, 0, &w), Res_ok);
        EXPECT_EQ(w->parent, face);
        Font_faceRelease(w);
        EXPECT_EQ(face->refCount, before);
    }
    EXPECT_EQ(FontEngine_of(ctx)->instanceCount, 0u);
    Font_unregister(ctx, trueType);
    Font_faceRelease(trueType);
    Font_unregister(ctx, built->face);
    EmbeddedFont_release(built);
}

// A caption draws in the default family, at its measured place, and
// leaves no font instance behind; no text draws nothing.
TEST_F(FontListTest, CaptionsDrawInTheDefaultFamily)
{
    const int32_t w = 120, h = 30;
    PixelBuf *buf = nullptr;
    ASSERT_EQ(PixelBuf_create(&buf, w, h, Pixel_format565, 0x10000), Res_ok);
    memset(buf->pixels, 0xFF, size_t(buf->stride) * h);
    Bitmap *b = nullptr;
    ASSERT_EQ(Bitmap_createLike(ctx, &b, buf), Res_ok);
    DrawTarget target{b, nullptr, 0, 0};
    auto inked = [&] {
        int n = 0;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                uint16_t v;
                memcpy(&v, Bitmap_firstRow(b) + y * b->stride + x * 2, 2);
                n += v != 0xFFFF;
            }
        return n;
    };
    // Document units to pixels at 72 dpi, the baseline 10 pixels up.
    Matrix m = {72, 0, 0, 72, 2, 10};
    ASSERT_EQ(Font_drawCaption(&instance, u"Caption", 0, 0xFF000000, &m, &target), Res_ok);
    ASSERT_EQ(Font_drawCaption(&instance, nullptr, 7, 0xFF000000, &m, &target), Res_ok);
    EXPECT_EQ(inked(), 0);
    ASSERT_EQ(Font_drawCaption(&instance, u"Caption", 7, 0xFF000000, &m, &target), Res_ok);
    EXPECT_GT(inked(), 20);
    EXPECT_EQ(FontEngine_of(ctx)->instanceCount, 0u);
    Rect r{};
    ASSERT_EQ(Font_measureCaption(&instance, u"Caption", &r), Res_ok);
    // 8 points: nothing inked right of the measured width (plus a pixel).
    int right = 2 + int((int64_t(r.x1) * 72 + 65535) / 65536) + 1;
    for (int y = 0; y < h; y++)
        for (int x = right; x < w; x++) {
            uint16_t v;
            memcpy(&v, Bitmap_firstRow(b) + y * b->stride + x * 2, 2);
            EXPECT_EQ(v, 0xFFFF) << x << "," << y;
        }
    Bitmap_destroy(b);
    PixelBuf_destroy(buf);
}

TEST_F(CatalogueTest, LanguageModulesRegisterTheirFilesAndPackSupportOnce)
{
    FontEngine *fe = FontEngine_of(ctx);
    EXPECT_EQ(fe->packOps, nullptr);
    FontEngine_registerBuiltins(ctx);
    int32_t count = RomFs_count(ctx);
    std::vector<std::string> paths;
    for (int32_t i = 0; i < count; i++)
        if (RomFs_entries(ctx)[i].path)
            paths.push_back(RomFs_entries(ctx)[i].path);
    for (const char *want : {"/okala_dir/Fonts/msyrr.ef1", "/okala_dir/Fonts/dbtrr.ef1",
                             "/okala_dir/Fonts/bincmaps/adobe-japan1-ucs2.dat",
                             "/okala_dir/Fonts/bincmaps/hkm314-b5-h.dat"})
        EXPECT_NE(std::find(paths.begin(), paths.end(), want), paths.end()) << want;
    ASSERT_NE(fe->packOps, nullptr);
    EXPECT_NE(fe->cmapFormats->entries[CmapFormat_bitmap].map, nullptr);
    FontPackOps *ops = fe->packOps;
    FontEngine_registerBuiltins(ctx); // a second time changes nothing
    EXPECT_EQ(RomFs_count(ctx), count);
    EXPECT_EQ(fe->packOps, ops);
    // With pack support a font pack opens.
    writeFile("pack.ffs", fontFixture("pack.ffs"));
    Url *u = fileUrl("pack.ffs");
    FontFace *faces[FontCollection_maxFaces];
    uint32_t n = 0;
    EXPECT_EQ(FontFile_openFaces(ctx, u, faces, &n), Res_ok);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(faces[0]->kind, FontFile_fontPack);
    Font_faceRelease(faces[0]);
    Url_free(u);
}

// Hosts register the built-in files after the font engine is configured:
// the catalogue is read again so that the map's lines naming them count.
TEST_F(CatalogueTest, BuiltInFilesRegisteredAfterConfigurationJoinTheCatalogue)
{
    Url *u = url("file://root/okala_dir/Fonts/");
    ASSERT_EQ(FontEngine_configure(ctx, u), Res_ok);
    Url_free(u);
    EXPECT_EQ(named("Symbol PS"), nullptr);
    const std::vector<FontFace *> before = catalogue();
    FontEngine_registerBuiltins(ctx);
    FontFace *symbol = named("Symbol PS");
    ASSERT_NE(symbol, nullptr);
    EXPECT_EQ(symbol->kind, FontFile_libraryTrueType);
    EXPECT_NE(named("ZapfDingbats"), nullptr);
    // Only the lines naming the two built-in files add faces, and the files
    // kept for the map's readings are let go once it is read no more.
    EXPECT_EQ(catalogue().size(), before.size() + 2);
    EXPECT_EQ(FontEngine_of(ctx)->catalogue->mapFileCount, 0u);
}

// The language modules' files cannot change a catalogue whose reading
// found every file its map named and passed over no font file: it stays as
// read, and the files kept for the map's readings go. When something was
// left out it is read again: a map line whose file was missing, a font
// pack the scan passed over before the modules brought pack support.
TEST_F(CatalogueTest, OnlyACatalogueThatLeftSomethingOutIsReadAgainForTheModules)
{
    struct Case {
        const char *folder;
        std::vector<std::pair<std::string, std::string>> files; // name, fixture
        const char *map;
        bool readAgain;
    } cases[] = {
        {"found",
         {{"big.ttf", "folders/unicode/big-a.ttf"}},
         "[Library]\nOne Big,,,Regular,,,big.ttf\n",
         false},
        {"missing",
         {{"big.ttf", "folders/unicode/big-a.ttf"}},
         "[Library]\nOne Big,,,Regular,,,big.ttf\nGone,,,Regular,,,gone.ttf\n",
         true},
        {"pack", {{"pack.ffs", "pack.ffs"}}, "[Library]\n", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.folder);
        // A new font engine each time: pack support comes with the modules.
        FontEngine_destroy(ctx);
        ASSERT_EQ(FontEngine_create(ctx), Res_ok);
        ASSERT_EQ(mkdir(path(c.folder).c_str(), 0700), 0);
        const std::string folder = std::string(c.folder) + "/";
        for (const auto &f : c.files)
            writeFile(folder + f.first, fontFixture(f.second));
        writeFile(folder + "map", c.map);
        Url *dir = fileUrl(folder);
        ASSERT_EQ(FontEngine_configure(ctx, dir), Res_ok);
        Url_free(dir);
        FontEngine *fe = FontEngine_of(ctx);
        FontCatalogue *before = fe->catalogue;
        const std::vector<FontFace *> faces = catalogue();
        FontEngine_registerBuiltins(ctx);
        EXPECT_EQ(fe->catalogue != before, c.readAgain);
        if (!c.readAgain)
            EXPECT_EQ(catalogue(), faces);
        else
            EXPECT_GE(catalogue().size(), faces.size());
        EXPECT_EQ(fe->catalogue->mapFileCount, 0u);
    }
    // Read again with pack support, the pack joins the catalogue.
    EXPECT_EQ(catalogue().size(), 1u);
}

// The engine's start makes the built-in symbol fonts known before the map
// is first read: the map's lines find them at once.
TEST_F(CatalogueTest, SymbolFontsRegisteredFirstAreFoundAtTheFirstReading)
{
    FontEngine_registerSymbolFonts(ctx);
    Url *u = url("file://root/okala_dir/Fonts/");
    ASSERT_EQ(FontEngine_configure(ctx, u), Res_ok);
    Url_free(u);
    FontFace *symbol = named("Symbol PS");
    ASSERT_NE(symbol, nullptr);
    EXPECT_EQ(symbol->kind, FontFile_libraryTrueType);
    EXPECT_NE(named("ZapfDingbats"), nullptr);
}

// The built-in Symbol font is keyed by its own codes; documents give its
// text as characters. Both reach the same glyphs, and where a character's
// value is also a code (U+00D7 multiply, code D7 dotmath) the character
// wins; the micro sign draws as the Greek mu.
TEST_F(CatalogueTest, TheSymbolFontTakesCharactersAndItsOwnCodes)
{
    Url *u = url("file://root/okala_dir/Fonts/");
    ASSERT_EQ(FontEngine_configure(ctx, u), Res_ok);
    Url_free(u);
    FontEngine_registerBuiltins(ctx);
    FontFace *f = named("Symbol PS");
    ASSERT_NE(f, nullptr);
    auto glyph = [&](uint16_t code) {
        uint16_t g = 0;
        uint8_t tag = 0;
        uint32_t left = 1;
        EXPECT_EQ(f->map(f, &code, 1, 0, &g, &tag, &left), Res_ok);
        return g;
    };
    const struct {
        uint16_t character, code;
    } cases[] = {{0x3B1, 0x61}, {0x391, 0x41},  {0xD7, 0xB4},   {0xF7, 0xB8},
                 {0xB5, 0x6D},  {0x3BC, 0x6D},  {0x3A9, 0x57},  {0x2126, 0x57},
                 {0x394, 0x44}, {0x2211, 0xE5}, {0xF061, 0x61}, {0x2665, 0xA9}};
    for (const auto &c : cases) {
        EXPECT_NE(glyph(c.code), 0) << std::hex << c.code;
        EXPECT_EQ(glyph(c.character), glyph(c.code)) << std::hex << c.character;
    }
    EXPECT_NE(glyph(0xD7), glyph(0xF0D7)) << "multiply is not the dot operator";
}

TEST_F(CatalogueTest, TheEnginesSpacesFace)
{
    FontFace *f = FontEngine_of(ctx)->spacesFont;
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->kind, FontFace_kindSpaces);
    EXPECT_EQ(nameOf(f), "%VexlanFont{Spaces}%");
    EXPECT_EQ(f->styleWord, 3u);
    EXPECT_EQ(f->mapRank, 62u);
    const uint16_t codes[] = {0x2003, 0xFEFF, 'A', 0x205F};
    uint16_t glyphs[4] = {}, first[4] = {}, advances[4] = {9, 9, 9, 9};
    uint8_t tags[4] = {};
    uint32_t left = 4;
    ASSERT_EQ(f->map(f, codes, 4, 2, glyphs, tags, &left), Res_ok);
    EXPECT_EQ(left, 1u);
    EXPECT_EQ(glyphs[0], 4);
    EXPECT_EQ(glyphs[1], 11);
    EXPECT_EQ(glyphs[2], 0);
    ASSERT_EQ(f->advance(f, glyphs, 4, 2, tags, first, advances), Res_ok);
    EXPECT_EQ(advances[0], 16384);
    EXPECT_EQ(advances[1], 0);
    EXPECT_EQ(advances[2], 9); // not this face's
    EXPECT_EQ(advances[3], 3640);
    GlyphPath *o = nullptr;
    ASSERT_EQ(f->outline(f, 4, &o), Res_ok);
    EXPECT_EQ(o->lastSize, 0u);
    GlyphPath_destroy(o);
    FontFace *out = reinterpret_cast<FontFace *>(1);
    EXPECT_EQ(SynthesisFace_create(f, nullptr, &out), Res_nullInput);
    EXPECT_EQ(out, nullptr);
}

TEST_F(CatalogueTest, WithoutAnEngineInstanceAListIsTheBoxFont)
{
    FontList *l = nullptr;
    ASSERT_EQ(Font_listCreate(nullptr, nullptr, 0, 0, nullptr, &l), Res_ok);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->fontCount, 1u);
    EXPECT_EQ(l->averageAdvance, BoxFont_advance);
    uint32_t n = 5;
    EXPECT_EQ(Font_listHandles(l, &n), nullptr);
    EXPECT_EQ(n, 0u);
    Font_listRelease(l);
}

} // namespace
