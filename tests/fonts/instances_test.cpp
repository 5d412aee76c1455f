// Font instances of the font engine, the substitution table seen as the
// runs' transformer, and the font directories named in the settings.
#include "tests/fonts/font_engine_support.h"

#include "core/config/config.h"
#include "graphics/glyphcache.h"
#include "core/mem/mem.h"
#include "fonts/catalogue.h"
#include "graphics/path.h"
#include "platform/url/url.h"

namespace {

class InstancesTest : public FontEngineTest {
  protected:
    // Creates an empty face through the engine and records it in faces, the fixture's list. EXPECT
    // is used rather than ASSERT because gtest's ASSERT macros only work in functions returning
    // void, so a failed create still returns the pointer it got.
    FontFace *face()
    {
        FontFace *f = nullptr;
        EXPECT_EQ(Font_faceCreate(ctx, 0, 0, nullptr, &f), Res_ok);
        faces.push_back(f);
        return f;
    }
};

TEST_F(InstancesTest, OneInstanceAFaceCountedByItsUsers)
{
    FontEngine *fe = FontEngine_of(ctx);
    FontFace *f = face();
    // The face may already hold references from its creation, so the counts below are checked
    // relative to this value rather than from zero.
    uint32_t before = f->refCount;
    FontInstance *a = nullptr, *b = nullptr;
    // Both gets for the same face must return one shared instance: refs becomes 2, the face gains
    // one reference per get, and the engine lists a single instance.
    ASSERT_EQ(FontEngine_instanceGet(fe, f, &a), Res_ok);
    ASSERT_EQ(FontEngine_instanceGet(fe, f, &b), Res_ok);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->refs, 2u);
    EXPECT_EQ(a->face, f);
    EXPECT_EQ(f->refCount, before + 2);
    EXPECT_EQ(fe->instanceCount, 1u);
    // The first release only lowers refs; the second drops the instance from the list and gives
    // back the face's references.
    FontEngine_instanceRelease(fe, a);
    EXPECT_EQ(fe->instanceCount, 1u);
    EXPECT_EQ(f->refCount, before + 1);
    FontEngine_instanceRelease(fe, a);
    EXPECT_EQ(fe->instanceCount, 0u);
    EXPECT_EQ(f->refCount, before);
}

TEST_F(InstancesTest, TheArrayStartsAtEightAndDoubles)
{
    FontEngine *fe = FontEngine_of(ctx);
    EXPECT_EQ(fe->instanceCapacity, 0u);
    std::vector<FontInstance *> got;
    // Each pass uses a fresh face, so each get adds a new instance. The first eight fit in
    // capacity 8, and the ninth (i == 8) doubles it to 16.
    for (int i = 0; i < 9; i++) {
        FontInstance *in = nullptr;
        ASSERT_EQ(FontEngine_instanceGet(fe, face(), &in), Res_ok);
        got.push_back(in);
        EXPECT_EQ(fe->instanceCapacity, i < 8 ? 8u : 16u) << i;
    }
    // Destroying one from the middle keeps the others in order.
    FontEngine_instanceDestroy(fe, got[3]);
    // The local vector is trimmed the same way, so it can be compared slot by slot with the
    // engine's array.
    got.erase(got.begin() + 3);
    ASSERT_EQ(fe->instanceCount, 8u);
    for (uint32_t i = 0; i < 8; i++)
        EXPECT_EQ(fe->instances[i], got[i]);
    // A null instance must be accepted and do nothing, and so must a null engine when freeing all.
    FontEngine_instanceDestroy(fe, nullptr);
    FontEngine_instancesFreeAll(fe);
    EXPECT_EQ(fe->instanceCount, 0u);
    EXPECT_EQ(fe->instances, nullptr);
    EXPECT_EQ(fe->instanceCapacity, 0u);
    FontEngine_instancesFreeAll(nullptr);
}

// Thousands of open faces: each face finds its own instance, also after
// instances from the middle were destroyed (the index closes its gaps),
// and a second instance made by hand for a face takes over when the
// shared one goes.
TEST_F(InstancesTest, EveryFaceFindsItsInstanceAmongThousands)
{
    FontEngine *fe = FontEngine_of(ctx);
    std::vector<FontFace *> fs;
    std::vector<FontInstance *> ins;
    for (int i = 0; i < 3000; i++) {
        fs.push_back(face());
        FontInstance *in = nullptr;
        ASSERT_EQ(FontEngine_instanceGet(fe, fs.back(), &in), Res_ok);
        ins.push_back(in);
    }
    // Destroys every seventh instance (0, 7, 14 … 2996, 429 in all). The lookups below must still
    // find each survivor and recreate the missing ones, which brings the count back to 3000.
    for (size_t i = 0; i < fs.size(); i += 7) {
        FontEngine_instanceDestroy(fe, ins[i]);
        ins[i] = nullptr;
    }
    for (size_t i = 0; i < fs.size(); i++) {
        FontInstance *in = nullptr;
        ASSERT_EQ(FontEngine_instanceGet(fe, fs[i], &in), Res_ok);
        if (ins[i]) {
            EXPECT_EQ(in, ins[i]) << i;
            EXPECT_EQ(in->refs, 2u) << i;
        } else {
            EXPECT_EQ(in->refs, 1u) << i; // made anew
            ins[i] = in;
        }
    }
    EXPECT_EQ(fe->instanceCount, 3000u);
    FontInstance *second = nullptr;
    // instanceCreate makes a second instance for fs[5] without making it the shared one. Its refs
    // are set by hand so the later get can be checked to raise it from 1 to 2.
    ASSERT_EQ(FontEngine_instanceCreate(fe, fs[5], &second), Res_ok);
    second->refs = 1;
    FontInstance *again = nullptr;
    ASSERT_EQ(FontEngine_instanceGet(fe, fs[5], &again), Res_ok);
    EXPECT_EQ(again, ins[5]); // the first made is the shared one
    FontEngine_instanceDestroy(fe, ins[5]);
    ASSERT_EQ(FontEngine_instanceGet(fe, fs[5], &again), Res_ok);
    EXPECT_EQ(again, second);
    EXPECT_EQ(second->refs, 2u);
    FontEngine_instancesFreeAll(fe);
    EXPECT_EQ(fe->instanceCount, 0u);
}

TEST_F(InstancesTest, DestroyDropsTheCachedOutlinesOfTheInstance)
{
    FontEngine *fe = FontEngine_of(ctx);
    // Gives the engine a path cache with room for 64 entries, so outlines can be stored under each
    // instance.
    ASSERT_EQ(LruCache_resize(64, &fe->pathCache), Res_ok);
    FontInstance *a = nullptr, *b = nullptr;
    ASSERT_EQ(FontEngine_instanceGet(fe, face(), &a), Res_ok);
    ASSERT_EQ(FontEngine_instanceGet(fe, face(), &b), Res_ok);
    Path *p = nullptr;
    ASSERT_EQ(Path_create(&p, 0x10000), Res_ok);
    ASSERT_EQ(Path_moveTo(p, 1, 2), Res_ok);
    ASSERT_EQ(Path_lineTo(p, 3, 4), Res_ok);
    ASSERT_EQ(Path_pack(p), Res_ok);
    Path *copy = p;
    // Entries are keyed by the instance's address plus a second key of 7; the same path is stored
    // for a and for b.
    ASSERT_EQ(LruCache_insert(fe->pathCache, uintptr_t(a), 7, &copy), 1);
    copy = p;
    ASSERT_EQ(LruCache_insert(fe->pathCache, uintptr_t(b), 7, &copy), 1);
    Path_destroy(p);
    // This release drops a's last reference, so a is destroyed. Only a's entry may leave the
    // cache, and b's must still be found.
    FontEngine_instanceRelease(fe, a);
    Path *found = nullptr;
    EXPECT_EQ(LruCache_find(fe->pathCache, uintptr_t(a), 7, &found), 0);
    EXPECT_EQ(LruCache_find(fe->pathCache, uintptr_t(b), 7, &found), 1);
    FontEngine_instanceRelease(fe, b);
}

TEST_F(InstancesTest, RunningOutOfMemoryLeavesTheListAsItWas)
{
    FontEngine *fe = FontEngine_of(ctx);
    FontFace *f = face();
    uint32_t before = f->refCount;
    // Each pass moves the allocation failure point one step later, and Mem_failAfter(0) clears it
    // before anything is checked. Every failed get must leave no instance, a null result and the
    // face's count unchanged. The first success ends the loop, and n must stay below 10.
    for (int n = 1;; n++) {
        Mem_failAfter(n);
        FontInstance *in = nullptr;
        int r = FontEngine_instanceGet(fe, f, &in);
        Mem_failAfter(0);
        if (r == Res_ok) {
            FontEngine_instanceRelease(fe, in);
            break;
        }
        EXPECT_EQ(r, Res_noMemory);
        EXPECT_EQ(in, nullptr);
        EXPECT_EQ(fe->instanceCount, 0u);
        EXPECT_EQ(f->refCount, before);
        ASSERT_LT(n, 10);
    }
}

// --------------------------------------------------- substitution table

int upperTest(const CharFilter *, const char16_t *codes, int32_t n)
{
    // Reports that the filter applies when the run holds any ASCII lowercase letter.
    for (int32_t i = 0; i < n; i++)
        if (codes[i] >= u'a' && codes[i] <= u'z')
            return 1;
    return 0;
}

int32_t upperMap(const char16_t *src, char16_t *dst, int32_t n)
{
    for (int32_t i = 0; i < n; i++)
        dst[i] = src[i] >= u'a' && src[i] <= u'z' ? char16_t(src[i] - 32) : src[i];
    // One output unit per input unit, so the mapped length equals n.
    return n;
}

int neverTest(const CharFilter *, const char16_t *, int32_t)
{
    return 0;
}

TEST_F(InstancesTest, TheTableFindsTheFirstEntryThatAppliesAndRewritesRuns)
{
    CharFilterList *table = nullptr;
    // A null out-pointer is refused with 0. Calling again on an existing table returns 1 and keeps
    // the same table.
    EXPECT_EQ(FontEngine_createSubstTable(nullptr), 0);
    ASSERT_EQ(FontEngine_createSubstTable(&table), 1);
    CharFilterList *same = table;
    EXPECT_EQ(FontEngine_createSubstTable(&same), 1);
    EXPECT_EQ(same, table);
    CharFilter never{sizeof(CharFilter), 1, 0x20, 0x7F, neverTest, upperMap, 0};
    CharFilter upper{sizeof(CharFilter), 2, 0x61, 0x7A, upperTest, upperMap, 0};
    ASSERT_EQ(FontCache_addCharMapping(table, &upper), 1);
    // never starts at 0x20 and upper at 0x61, so never lands first even though it is added second.
    ASSERT_EQ(FontCache_addCharMapping(table, &never), 1);
    EXPECT_EQ(table->entries[0].kind, 1u); // ordered by first code
    // "ABC" has no lowercase letter: never's test always fails and upper's finds nothing, so no
    // entry applies.
    EXPECT_EQ(SubstTable_find(table, u"ABC", 3), nullptr);
    EXPECT_EQ(SubstTable_find(table, u"AbC", 3), &table->entries[1]);
    EXPECT_EQ(SubstTable_find(nullptr, u"a", 1), nullptr);
    // A later entry for the same first code goes before the earlier one:
    // it is the one found.
    CharFilter later{sizeof(CharFilter), 3, 0x61, 0x7A, upperTest, upperMap, 0};
    ASSERT_EQ(FontCache_addCharMapping(table, &later), 1);
    ASSERT_EQ(table->count, 3);
    EXPECT_EQ(table->entries[0].kind, 1u);
    EXPECT_EQ(table->entries[1].kind, 3u);
    EXPECT_EQ(table->entries[2].kind, 2u);
    EXPECT_EQ(SubstTable_find(table, u"AbC", 3)->kind, 3u);
    // Drops the third entry and puts upper back in the second slot, so the transformer sees never
    // followed by upper.
    table->count = 2;
    table->entries[1] = upper;

    SubstTransformer tx;
    SubstTable_initTransformer(&tx, table);
    void *run = nullptr;
    // No entry applies: no run, the characters stay as they are.
    ASSERT_EQ(tx.base.begin(&tx.base, u"XYZ", 3, &run), Res_ok);
    EXPECT_EQ(run, nullptr);
    // The run holds three units: 'a', a backslash and 'b'. Only the letters change, which gives
    // "A\B".
    ASSERT_EQ(tx.base.begin(&tx.base, u"a\\b", 3, &run), Res_ok);
    ASSERT_NE(run, nullptr);
    char16_t chars[4] = {};
    uint16_t glyphs[4] = {9, 9, 9, 9};
    uint8_t fonts[4] = {9, 9, 9, 9};
    uint32_t count = 0;
    // Too little room: the count asked for, nothing written.
    ASSERT_EQ(tx.base.convert(run, chars, glyphs, fonts, 2, &count), Res_ok);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(chars[0], 0);
    ASSERT_EQ(tx.base.convert(run, chars, glyphs, fonts, 4, &count), Res_ok);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(std::u16string(chars, 3), u"A\\B");
    // The transformer writes zero glyphs for the mapped characters, replacing the 9s placed there.
    EXPECT_EQ(glyphs[0] | glyphs[2], 0);
    tx.base.end(run);
    FontEngine_freeSubstTable(&table);
    EXPECT_EQ(table, nullptr);
    FontEngine_freeSubstTable(nullptr);
}

// ------------------------------------------------------- directories

class DirectoriesTest : public FontEngineTest {
  protected:
    ConfigStore *store = nullptr;

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(FontEngineTest::SetUp());
        // The store is installed as the context's configuration, so the engine reads the font
        // directory setting from it.
        store = Config_createStore(ctx, u"x");
        ASSERT_NE(store, nullptr);
        ctx->config = store;
    }

    void TearDown() override
    {
        // The engine is destroyed while its configuration is still installed. Only then is the
        // store freed and the pointer cleared, so the base teardown never sees a freed store.
        closeAll();
        FontEngine_destroy(ctx);
        Config_freeStore(ctx, store);
        ctx->config = nullptr;
        FontEngineTest::TearDown();
    }

    static std::string folder(const std::string &name)
    {
        return "file://root" + std::string(VEXLAN_FIXTURES) + "/fonts/folders/" + name + "/";
    }

    // The file URLs of the catalogue's faces after scanning value.
    std::vector<std::string> scan(const std::u16string &value)
    {
        // The catalogue keeps faces from earlier scans, so the list returned covers every face
        // held, not only the ones this call added.
        Config_setUstr(ctx, store, nullptr, u"Vexlan_fontsDirectory", value.c_str(), 0);
        FontCatalogue *c = FontEngine_of(ctx)->catalogue;
        FontEngine_addConfiguredDirectories(ctx);
        std::vector<std::string> files;
        for (uint32_t i = 0; i < c->faceCount; i++) {
            char16_t *s = c->urls[i] ? Url_toString(c->urls[i], 0xFFFFFFFF) : nullptr;
            std::string narrow;
            // Each UTF-16 unit is cast to char, which keeps the ASCII fixture paths intact. Faces
            // without a URL are left out of the list.
            for (const char16_t *q = s; q && *q; q++)
                narrow += char(*q);
            if (s)
                files.push_back(narrow);
            Mem_free(s);
        }
        return files;
    }

    static std::u16string u16(const std::string &s)
    {
        // Widens each byte to one UTF-16 unit, which is exact for ASCII.
        return std::u16string(s.begin(), s.end());
    }
};

TEST_F(DirectoriesTest, TwoNamesJoinedByACommaAreScannedInOrder)
{
    auto both = scan(u16(folder("collection") + "," + folder("badmiddle")));
    ASSERT_GE(both.size(), 3u);
    // The collection's faces first, then the folder's good files.
    EXPECT_NE(both.front().find("/collection/"), std::string::npos) << both.front();
    EXPECT_NE(both.back().find("/badmiddle/"), std::string::npos) << both.back();
    size_t firstOfSecond = 0;
    // Skips the leading run of collection faces; every face after it must come from the second
    // folder.
    while (firstOfSecond < both.size() &&
           both[firstOfSecond].find("/collection/") != std::string::npos)
        firstOfSecond++;
    for (size_t i = firstOfSecond; i < both.size(); i++)
        EXPECT_NE(both[i].find("/badmiddle/"), std::string::npos) << both[i];
}

TEST_F(DirectoriesTest, OneNameScansOneFolderAndNoSettingNothing)
{
    // Without the setting, scanning adds no faces.
    FontEngine_addConfiguredDirectories(ctx);
    EXPECT_EQ(FontEngine_of(ctx)->catalogue->faceCount, 0u);
    auto one = scan(u16(folder("badmiddle")));
    EXPECT_EQ(one.size(), 2u);
    // An empty piece and a folder that does not exist change nothing more.
    FontCatalogue *c = FontEngine_of(ctx)->catalogue;
    uint32_t n = c->faceCount;
    // A leading empty piece and a folder that does not exist add no faces to the count already
    // held.
    scan(u16("," + folder("nothing-here")));
    EXPECT_EQ(c->faceCount, n);
}

} // namespace
