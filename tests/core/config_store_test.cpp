// The configuration store: defaults stored on first read, integer text,
// 8-bit and 16-bit keys, setters, the keyed lists under it, and settings
// that keep their value when a replacement cannot be stored.
#include "tests/core/config_fixture.h"

#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/config/keyedlist.h"
#include "core/text/ustr.h"
#include "core/result.h"

namespace {

using ConfigStoreTest = ConfigFixture;

// A read through a null domain stores its default under "default", so the second read returns the
// stored 5 instead of its own 9, and so does a read naming "default" outright. Reads that find the
// setting store nothing more: the dump holds one setting and the change count stays at the single
// first store.
TEST_F(ConfigStoreTest, FirstIntReadStoresItsDefaultInTheDefaultDomain)
{
    EXPECT_EQ(Config_getInt(ctx, store, nullptr, u"k", 5), 5u);
    EXPECT_EQ(stored("default", "k"), "5");
    EXPECT_EQ(Config_getInt(ctx, store, nullptr, u"k", 9), 5u);
    EXPECT_EQ(Config_getInt(ctx, store, u"default", u"k", 9), 5u);
    EXPECT_EQ(ConfigDump(store).size(), 1u);
    EXPECT_EQ(store->changed, 1u);
}

TEST_F(ConfigStoreTest, TextThatIsNotAnUnsignedNumberGivesTheDefaultAndStays)
{
    // Every text is rejected for a different reason: hex prefix, sign, leading or trailing space,
    // nothing at all, plus sign, trailing letter. A rejected text gives whatever default the call
    // passes (3, then 4) and is not overwritten by that default.
    for (const char *text : {"0x10", "-1", " 7", "", "7 ", "+7", "12a"}) {
        SCOPED_TRACE(text);
        Config_setUstr(ctx, store, u"d", u"k", W(text).c_str(), 0);
        EXPECT_EQ(Config_getInt(ctx, store, u"d", u"k", 3), 3u);
        EXPECT_EQ(Config_getInt(ctx, store, u"d", u"k", 4), 4u);
        EXPECT_EQ(stored("d", "k"), text);
    }
    // 4294967297 is 2^32 + 1, so accumulating digits modulo 2^32 gives 1; an overflowing number is
    // wrapped, not rejected.
    Config_setUstr(ctx, store, u"d", u"k", u"4294967297", 0);
    EXPECT_EQ(Config_getInt(ctx, store, u"d", u"k", 3), 1u) << "digits wrap modulo 2^32";
}

TEST_F(ConfigStoreTest, IntegersAreStoredAsUnsignedDecimalText)
{
    // uint32_t(-1) is 4294967295 and 0x808080ff is 2155905279; reading "minus" back and casting to
    // int32_t gives -1, so signed values survive the unsigned text.
    Config_setInt(ctx, store, u"d", u"minus", uint32_t(-1), 0);
    Config_setInt(ctx, store, u"d", u"colour", 0x808080ffu, 0);
    Config_setInt(ctx, store, u"d", u"zero", 0, 0);
    EXPECT_EQ(stored("d", "minus"), "4294967295");
    EXPECT_EQ(stored("d", "colour"), "2155905279");
    EXPECT_EQ(stored("d", "zero"), "0");
    EXPECT_EQ(Config_getInt(ctx, store, u"d", u"colour", 0), 0x808080ffu);
    EXPECT_EQ(static_cast<int32_t>(Config_getInt(ctx, store, u"d", u"minus", 0)), -1);
}

TEST_F(ConfigStoreTest, EightBitAndSixteenBitKeysReachTheSameSetting)
{
    // The 8-bit read stores 7, and the 16-bit read of the same characters finds it, returning 7
    // rather than its own default 1. Setters of either width then overwrite that one setting.
    EXPECT_EQ(Config_getIntA(ctx, store, u"D", "Zoom", 7), 7u);
    EXPECT_EQ(Config_getInt(ctx, store, u"D", u"Zoom", 1), 7u);
    Config_setIntA(ctx, store, u"D", "Zoom", 12, 0);
    EXPECT_EQ(Config_getInt(ctx, store, u"D", u"Zoom", 1), 12u);
    Config_setUstr(ctx, store, u"D", u"Zoom", u"13", 0);
    EXPECT_EQ(Config_getIntA(ctx, store, u"D", "Zoom", 1), 13u);
    EXPECT_EQ(ConfigDump(store).size(), 1u);

    // Keys and domains differ by case.
    EXPECT_EQ(Config_getIntA(ctx, store, u"D", "zoom", 2), 2u);
    // The lower-case key and the lower-case domain each store a separate default, giving three
    // settings: D/Zoom, D/zoom and d/Zoom.
    EXPECT_EQ(Config_getIntA(ctx, store, u"d", "Zoom", 3), 3u);
    EXPECT_EQ(ConfigDump(store).size(), 3u);
}

// An 8-bit key is widened byte for byte when stored, so a lookup with the
// same 8-bit key must find it again rather than storing its default over
// the value.
TEST_F(ConfigStoreTest, LatinOneEightBitKeyFindsWhatItStored)
{
    Config_setUstrA(ctx, store, u"d", "caf\xe9", u"9", 0);
    EXPECT_EQ(stored("d", "caf\xe9"), "9");
    EXPECT_EQ(Config_getIntA(ctx, store, u"d", "caf\xe9", 1), 9u);
    // The 16-bit key with U+00E9 is the same setting, since byte 0xE9 widens to U+00E9.
    EXPECT_EQ(Config_getInt(ctx, store, u"d", u"caf\u00e9", 1), 9u);
    // The string read returns a copy that the caller frees with Mem_free; the single dump entry
    // shows its default "x" was not stored.
    char16_t *v = Config_getUstrA(ctx, store, u"d", "caf\xe9", u"x");
    EXPECT_EQ(N(v), "9");
    Mem_free(v);
    EXPECT_EQ(ConfigDump(store).size(), 1u);
}

TEST_F(ConfigStoreTest, StringReadsCopyAndStoreTheirDefault)
{
    EXPECT_EQ(getUstr(u"d", "name", u"first"), "first");
    // The second default is ignored because the first read stored "first".
    EXPECT_EQ(getUstr(u"d", "name", u"second"), "first");

    // A null default leaves a key without value; an integer read of it then
    // stores its own default.
    EXPECT_EQ(getUstr(u"d", "empty", nullptr), "(null)");
    EXPECT_EQ(stored("d", "empty"), "(null)");
    // A key that exists without a value is not given this later string default.
    EXPECT_EQ(getUstr(u"d", "empty", u"later"), "(null)");
    // An integer read, unlike the string read above, does store its default over the valueless
    // key.
    EXPECT_EQ(Config_getInt(ctx, store, u"d", u"empty", 6), 6u);
    EXPECT_EQ(stored("d", "empty"), "6");
}

// Whether a setting holds a value, asked without storing anything: a null
// copy of a setting that has one means the copy found no memory.
TEST_F(ConfigStoreTest, ASettingHoldsAValueOnlyOnceOneIsStored)
{
    // Asking stores nothing, as the empty dump right after shows.
    EXPECT_FALSE(Config_hasValueA(ctx, store, u"d", "k"));
    EXPECT_TRUE(ConfigDump(store).empty());
    // A key created with a null default exists but still holds no value.
    EXPECT_EQ(getUstr(u"d", "k", nullptr), "(null)");
    EXPECT_FALSE(Config_hasValueA(ctx, store, u"d", "k"));
    Config_setUstrA(ctx, store, u"d", "k", u"v", 0);
    EXPECT_TRUE(Config_hasValueA(ctx, store, u"d", "k"));
    EXPECT_FALSE(Config_hasValueA(ctx, store, u"other", "k"));
    // A null key or a null store answers false, not an error.
    EXPECT_FALSE(Config_hasValueA(ctx, store, u"d", nullptr));
    EXPECT_FALSE(Config_hasValueA(ctx, nullptr, u"d", "k"));
}

TEST_F(ConfigStoreTest, NullStoreOrKeyAnswersTheDefaultAndStoresNothing)
{
    // With a null store or a null key the default comes straight back.
    EXPECT_EQ(Config_getInt(ctx, nullptr, nullptr, u"k", 4), 4u);
    EXPECT_EQ(Config_getIntA(ctx, store, nullptr, nullptr, 4), 4u);
    // Even with no store the string read returns a fresh copy of the default, which must be freed.
    char16_t *v = Config_getUstr(ctx, nullptr, nullptr, u"k", u"dflt");
    EXPECT_EQ(N(v), "dflt");
    Mem_free(v);
    // A null default with a null key gives null.
    EXPECT_EQ(Config_getUstrA(ctx, store, nullptr, nullptr, nullptr), nullptr);
    // Setters with a null store or a null key change nothing, so the change count stays 0.
    Config_setInt(ctx, nullptr, nullptr, u"k", 1, 0);
    Config_setUstr(ctx, store, nullptr, nullptr, u"v", 0);
    EXPECT_TRUE(ConfigDump(store).empty());
    EXPECT_EQ(store->changed, 0u);
    // Freeing a null store is accepted.
    Config_freeStore(ctx, nullptr);
}

TEST_F(ConfigStoreTest, PutsMarkTheDomainOnlyWithMarkOne)
{
    // Config_put answers 1 when it stores and 0 without a key. The domain's mark becomes 1 only
    // when the mark argument is exactly 1; a mark argument of 2 leaves it 0.
    EXPECT_EQ(Config_put(store, u"d", u"a", nullptr, u"1", 0), 1);
    KeyedEntry *e = nullptr;
    // The domain record is reached by looking it up in store->domains and casting the entry it
    // returns.
    ASSERT_EQ(KeyedList_get(store->domains, u"d", KeyedList_keyUstr, &e), 0);
    ConfigDomain *d = reinterpret_cast<ConfigDomain *>(e);
    EXPECT_EQ(d->mark, 0);
    EXPECT_EQ(Config_put(store, u"d", u"b", nullptr, u"1", 2), 1);
    EXPECT_EQ(d->mark, 0);
    EXPECT_EQ(Config_put(store, u"d", u"c", nullptr, u"1", 1), 1);
    EXPECT_EQ(d->mark, 1);
    EXPECT_EQ(Config_put(store, u"d", nullptr, nullptr, u"1", 1), 0) << "a put needs a key";
}

TEST_F(ConfigStoreTest, DatPathIsTheWorkingDirectoryAndTheStoreName)
{
    // The expected directory gets a trailing '/' unless getcwd already ends in one, so the path is
    // cwd + "/" + name + ".dat"; the fixture's store gives "x.dat".
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    std::string dir = cwd;
    if (dir.back() != '/')
        dir += '/';
    ASSERT_NE(store->datPath, nullptr);
    EXPECT_EQ(std::string(store->datPath), dir + "x.dat");

    // The name goes to Latin-1; what it cannot hold becomes '?'.
    ConfigStore *other = Config_createStore(ctx, u"caf\u00e9\u4e2d");
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(std::string(other->datPath), dir + "caf\xe9?.dat");
    Config_freeStore(ctx, other);
    // A null name creates no store.
    EXPECT_EQ(Config_createStore(ctx, nullptr), nullptr);
}

TEST_F(ConfigStoreTest, CreateStoreUnderAllocationFailureLeaksNothing)
{
    // Fails the nth allocation for n = 1, 2, ... until creation runs without hitting the injected
    // failure. Mem_takeOutOfMemory is called first to drop any earlier report and again afterwards
    // to learn whether this attempt hit the failure; injection is switched off before the checks
    // run.
    for (uint64_t n = 1;; n++) {
        size_t before = TestHeap_usedBytes();
        Mem_takeOutOfMemory();
        Mem_failAfter(n);
        ConfigStore *s = Config_createStore(ctx, u"name");
        bool failed = Mem_takeOutOfMemory();
        Mem_failAfter(0);
        // A store may still come back after a failed allocation, but then the only thing missing
        // is datPath.
        if (s) {
            if (failed) {
                EXPECT_EQ(s->datPath, nullptr) << "only datPath may be lost";
            }
            Config_freeStore(ctx, s);
        }
        // Whether or not creation succeeded, the heap must be back to its size from before the
        // attempt.
        EXPECT_EQ(TestHeap_usedBytes(), before);
        if (!failed)
            break;
        // Bounds the loop so creation that keeps failing cannot spin forever.
        ASSERT_LT(n, 50u);
    }
}

// A replacement that cannot be stored must leave the old value in place,
// whichever allocation fails (key copy, value copy or the table node).
TEST_F(ConfigStoreTest, ReplacementThatCannotBeStoredKeepsTheOldValue)
{
    Config_setUstr(ctx, store, u"d", u"k", u"old", 0);
    Config_setInt(ctx, store, u"d", u"n", 1, 0);
    // Measured after both old values are stored; each failed replacement must return the heap to
    // exactly this size.
    size_t used = TestHeap_usedBytes();
    uint64_t n = 1;
    for (;; n++) {
        Mem_takeOutOfMemory();
        Mem_failAfter(n);
        Config_setUstr(ctx, store, u"d", u"k", u"new", 0);
        bool failed = Mem_takeOutOfMemory();
        Mem_failAfter(0);
        if (!failed)
            break;
        EXPECT_EQ(stored("d", "k"), "old") << "allocation " << n;
        EXPECT_EQ(TestHeap_usedBytes(), used);
        ASSERT_LT(n, 50u);
    }
    // The loop stops at the first n beyond the number of allocations the set makes, so n >= 4
    // means at least three separate allocations were each failed and rolled back.
    EXPECT_GE(n, 4u) << "key, value, record and node allocations all tried";
    EXPECT_EQ(stored("d", "k"), "new");

    // The same holds for the integer setter with an 8-bit key: each failed attempt leaves 1
    // readable.
    for (n = 1;; n++) {
        Mem_takeOutOfMemory();
        Mem_failAfter(n);
        Config_setIntA(ctx, store, u"d", "n", 2, 0);
        bool failed = Mem_takeOutOfMemory();
        Mem_failAfter(0);
        if (!failed)
            break;
        EXPECT_EQ(Config_getInt(ctx, store, u"d", u"n", 0), 1u);
        ASSERT_LT(n, 50u);
    }
    EXPECT_EQ(Config_getInt(ctx, store, u"d", u"n", 0), 2u);
}

TEST_F(ConfigStoreTest, DefaultThatCannotBeStoredIsStillReturned)
{
    // Every failed store of the default still returns 77, and the key is then left absent rather
    // than half stored.
    for (uint64_t n = 1;; n++) {
        Mem_takeOutOfMemory();
        Mem_failAfter(n);
        uint32_t v = Config_getInt(ctx, store, u"new", u"k", 77);
        bool failed = Mem_takeOutOfMemory();
        Mem_failAfter(0);
        EXPECT_EQ(v, 77u);
        if (!failed)
            break;
        std::string s = stored("new", "k");
        EXPECT_TRUE(s == "(missing)") << s;
        ASSERT_LT(n, 50u);
    }
    // Once nothing fails, the default is stored as its decimal text.
    EXPECT_EQ(stored("new", "k"), "77");
}

// ------------------------------------------------------------ keyed lists

class KeyedListTest : public ConfigFixture {
  protected:
    // Created by each test; TearDown destroys it only if set.
    KeyedList *list = nullptr;

    // Destroy must answer 0, so a test that changes the list's state has to restore it before it
    // ends.
    void TearDown() override
    {
        if (list) {
            EXPECT_EQ(KeyedList_destroy(list), 0);
        }
        ConfigFixture::TearDown();
    }

    // Builds a zeroed heap entry holding copies of the key and value; a null value stays null.
    KeyedEntry *entry(const char16_t *key, const char16_t *value)
    {
        KeyedEntry *e = static_cast<KeyedEntry *>(Mem_calloc(1, sizeof(KeyedEntry)));
        e->key = Ustr_dup(key);
        e->value = value ? Ustr_dup(value) : nullptr;
        return e;
    }

    // Walks from the newest entry by starting next with a null entry and stopping when it yields
    // null.
    std::string order()
    {
        std::string s;
        KeyedEntry *e = nullptr;
        for (KeyedList_next(list, nullptr, &e); e; KeyedList_next(list, e, &e))
            s += N(static_cast<char16_t *>(e->key)) + "=" + N(static_cast<char16_t *>(e->value)) +
                 " ";
        return s;
    }
};

// Re-putting key b replaces its entry and moves it to the front: "b=4 c=3 a=1".
TEST_F(KeyedListTest, NewestFirstAndOneEntryPerKey)
{
    ASSERT_EQ(KeyedList_create(ctx, &list, KeyedList_keyUstr), 0);
    ASSERT_EQ(KeyedList_put(list, entry(u"a", u"1")), 0);
    ASSERT_EQ(KeyedList_put(list, entry(u"b", u"2")), 0);
    ASSERT_EQ(KeyedList_put(list, entry(u"c", u"3")), 0);
    EXPECT_EQ(order(), "c=3 b=2 a=1 ");
    ASSERT_EQ(KeyedList_put(list, entry(u"b", u"4")), 0);
    EXPECT_EQ(order(), "b=4 c=3 a=1 ");

    int removed = -1;
    // Removing reports through removed whether an entry went, 1 then 0, while the call itself
    // answers 0 both times.
    EXPECT_EQ(KeyedList_remove(list, u"c", &removed), 0);
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(KeyedList_remove(list, u"c", &removed), 0);
    EXPECT_EQ(removed, 0);
    EXPECT_EQ(order(), "b=4 a=1 ");

    KeyedEntry *e = nullptr;
    // An 8-bit probe finds a 16-bit key; case matters, and a key4 probe does not match string
    // keys.
    EXPECT_EQ(KeyedList_get(list, "a", KeyedList_keyCstr, &e), 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(N(static_cast<char16_t *>(e->value)), "1");
    EXPECT_EQ(KeyedList_get(list, u"A", KeyedList_keyUstr, &e), Res_notFound);
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(KeyedList_get(list, "a", KeyedList_key4, &e), Res_notFound) << "mixed types";

    // Stepping from an entry not on the list yields null with result 0.
    KeyedEntry stranger{};
    EXPECT_EQ(KeyedList_next(list, &stranger, &e), 0);
    EXPECT_EQ(e, nullptr);
}

// Thousands of keys, with the list's index grown many times over: every
// lookup (by a 16-bit or an 8-bit probe), replacement, removal and step
// gives what a plain newest-first list of one entry per key gives.
TEST_F(KeyedListTest, ManyKeysKeepOneEntryEachInNewestFirstOrder)
{
    ASSERT_EQ(KeyedList_create(ctx, &list, KeyedList_keyUstr), 0);
    // Reference model with the same rules: replacing a key moves it to the front.
    std::vector<std::pair<std::string, std::string>> model; // newest first
    auto put = [&](const std::string &key, const std::string &value) {
        ASSERT_EQ(KeyedList_put(list, entry(W(key).c_str(), W(value).c_str())), 0);
        for (auto it = model.begin(); it != model.end(); ++it)
            if (it->first == key) {
                model.erase(it);
                break;
            }
        model.insert(model.begin(), {key, value});
    };
    constexpr int keys = 3000;
    for (int i = 0; i < keys; i++)
        put("k" + std::to_string(i), std::to_string(i));
    // Every third key is replaced, then every fifth removed; k0 is both, so it is replaced and
    // then removed.
    for (int i = 0; i < keys; i += 3)
        put("k" + std::to_string(i), "again" + std::to_string(i));
    for (int i = 0; i < keys; i += 5) {
        int removed = -1;
        EXPECT_EQ(KeyedList_remove(list, W("k" + std::to_string(i)).c_str(), &removed), 0);
        EXPECT_EQ(removed, 1);
        for (auto it = model.begin(); it != model.end(); ++it)
            if (it->first == "k" + std::to_string(i)) {
                model.erase(it);
                break;
            }
    }
    // k5 was removed as a multiple of five and now comes back as the newest entry.
    put("k5", "back");

    std::string expected;
    for (const auto &[key, value] : model)
        expected += key + "=" + value + " ";
    EXPECT_EQ(order(), expected);

    for (int i = 0; i < keys; i++) {
        const std::string key = "k" + std::to_string(i);
        SCOPED_TRACE(key);
        std::string want = "(missing)";
        for (const auto &[k, v] : model)
            if (k == key)
                want = v;
        KeyedEntry *wide = nullptr;
        KeyedEntry *narrow = nullptr;
        // Both probe widths must agree on the result and on the very entry found.
        int r = KeyedList_get(list, W(key).c_str(), KeyedList_keyUstr, &wide);
        EXPECT_EQ(KeyedList_get(list, key.c_str(), KeyedList_keyCstr, &narrow), r);
        EXPECT_EQ(wide, narrow);
        EXPECT_EQ(wide ? N(static_cast<char16_t *>(wide->value)) : "(missing)", want);
    }
    KeyedEntry *e = nullptr;
    // A key differing only in case, and one with an extra byte, are not found.
    EXPECT_EQ(KeyedList_get(list, u"K1", KeyedList_keyUstr, &e), Res_notFound);
    EXPECT_EQ(KeyedList_get(list, "k1\xff", KeyedList_keyCstr, &e), Res_notFound);
}

// A list of 8-bit keys is found by 16-bit probes too, also for bytes
// above 127 (each compared zero-extended).
TEST_F(KeyedListTest, EightBitKeysAreFoundBySixteenBitProbes)
{
    // The list holds 8-bit keys copied byte for byte into Mem_malloc blocks.
    ASSERT_EQ(KeyedList_create(ctx, &list, KeyedList_keyCstr), 0);
    for (const char *key : {"a", "\xe9t\xe9", "z"}) {
        auto *e = static_cast<KeyedEntry *>(Mem_calloc(1, sizeof(KeyedEntry)));
        e->key = Mem_malloc(strlen(key) + 1);
        memcpy(e->key, key, strlen(key) + 1);
        ASSERT_EQ(KeyedList_put(list, e), 0);
    }
    KeyedEntry *e = nullptr;
    // The 16-bit probe U+00E9 matches stored byte 0xE9.
    EXPECT_EQ(KeyedList_get(list, u"\u00e9t\u00e9", KeyedList_keyUstr, &e), 0);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(static_cast<char *>(e->key), "\xe9t\xe9");
    EXPECT_EQ(KeyedList_get(list, "z", KeyedList_keyCstr, &e), 0);
    EXPECT_EQ(KeyedList_get(list, u"Z", KeyedList_keyUstr, &e), Res_notFound);
}

TEST_F(KeyedListTest, ArgumentChecksAndDeadLists)
{
    // A null out-pointer is rejected before anything is created.
    EXPECT_EQ(KeyedList_create(ctx, nullptr, 1), Res_missingArgument);
    ASSERT_EQ(KeyedList_create(ctx, &list, KeyedList_keyUstr), 0);
    KeyedEntry *e = nullptr;
    // A zeroed entry has a null key, so put rejects it.
    KeyedEntry noKey{};
    EXPECT_EQ(KeyedList_put(list, nullptr), Res_missingArgument);
    EXPECT_EQ(KeyedList_put(list, &noKey), Res_missingArgument);
    EXPECT_EQ(KeyedList_get(nullptr, u"a", 1, &e), Res_missingArgument);
    EXPECT_EQ(KeyedList_get(list, nullptr, 1, &e), Res_missingArgument);
    EXPECT_EQ(KeyedList_next(list, nullptr, nullptr), Res_missingArgument);
    int removed;
    EXPECT_EQ(KeyedList_remove(list, u"a", nullptr), Res_missingArgument);
    EXPECT_EQ(KeyedList_remove(nullptr, u"a", &removed), Res_missingArgument);
    EXPECT_EQ(KeyedList_destroy(nullptr), Res_missingArgument);

    // A list marked dying refuses put and destroy; the mark is restored so TearDown's destroy
    // succeeds.
    list->magic = KeyedList_dying;
    EXPECT_EQ(KeyedList_put(list, &noKey), Res_missingArgument);
    EXPECT_EQ(KeyedList_destroy(list), Res_missingArgument);
    list->magic = KeyedList_alive;
}

// Key type 0 is 8-bit text and 1 is 16-bit text, and the two compare across widths. a8 and b8
// differ only in their last byte: equal under key4 but not under key8. Mixed key4/key8, type 7
// even on one pointer, and a null key all compare unequal.
TEST_F(KeyedListTest, KeyEquality)
{
    uint8_t a8[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t b8[8] = {1, 2, 3, 4, 5, 6, 7, 9};
    EXPECT_TRUE(KeyedList_keysEqual("ab", 0, "ab", 0));
    EXPECT_FALSE(KeyedList_keysEqual("ab", 0, "abc", 0));
    EXPECT_TRUE(KeyedList_keysEqual(u"ab", 1, u"ab", 1));
    EXPECT_FALSE(KeyedList_keysEqual(u"ab", 1, u"aB", 1));
    EXPECT_TRUE(KeyedList_keysEqual(u"ab", 1, "ab", 0));
    EXPECT_TRUE(KeyedList_keysEqual("ab", 0, u"ab", 1));
    EXPECT_FALSE(KeyedList_keysEqual(u"ab", 1, "a", 0));
    EXPECT_TRUE(KeyedList_keysEqual(u"\u00ff", 1, "\xff", 0));
    EXPECT_TRUE(KeyedList_keysEqual(a8, KeyedList_key4, b8, KeyedList_key4));
    EXPECT_FALSE(KeyedList_keysEqual(a8, KeyedList_key8, b8, KeyedList_key8));
    EXPECT_FALSE(KeyedList_keysEqual(a8, KeyedList_key8, a8, KeyedList_key4));
    EXPECT_FALSE(KeyedList_keysEqual(a8, 7, a8, 7));
    EXPECT_FALSE(KeyedList_keysEqual(nullptr, 1, u"a", 1));
}

} // namespace
