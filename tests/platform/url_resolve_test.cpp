// URL resolution, dot-segment removal, copies and the packed form.
#include "tests/platform/file_fixture.h"

#include <cstring>

#include "core/text/cstr.h"
#include "core/text/ustr.h"

namespace {

using UrlResolveTest = HeapFixture;

// One resolution case: the base URL text, the reference resolved against it, and the exact text
// the result must print as.
struct Pair {
    const char *base;
    const char *rel;
    const char *result;
};

const Pair pairs[] = {
    {"http://h/a/b/d", "../c", "http://h/a/c"},
    {"http://h/a/b/d?q#f", "", "http://h/a/b/d?q#f"},
    {"http://h/a/b/d?q", "#x", "http://h/a/b/d?q#x"},
    {"http://h/a/b/d?q#f", "?r", "http://h/a/b/d?r"},
    {"http://h/a/b/d", "//other/p/../q", "http://other/p/../q"},
    {"http://h/a/b/d", "/x/./y/../z", "http://h/x/z"},
    {"http://h/a/b/", "c", "http://h/a/b/c"},
    {"http://h/a/b/", ".", "http://h/a/b/"},
    {"http://h/a/b/", "..", "http://h/a/"},
    {"http://h/a/b/", "../../../../x", "http://h/x"},
    {"http://h", "x", "http://h/x"},
    {"http://h/a", "https://k/z", "https://k/z"},
    {"http://h/a/b", "HTTP:c", "http://h/a/c"},
    {"http://h/a", "mailto:me", "mailto:me"},
    {"mailto:me", "other", "mailto:other"},
    {"foo:a/b", "c?d#e", "foo:c?d#e"},
    {"file://root/tmp/d/", "%2e%2e/x", "file://root/tmp/d/%2e%2e/x"},
    {"file://localhost/a/b", "file:///c", "file://localhost/c"},
    {"rel/base", "x", "rel/x"},
    {"http://h/a/b", "./", "http://h/a/"},
    {"http://h/a/b", "g;x=1/../y", "http://h/a/y"},
};

// Each row is resolved, printed, and checked twice: against the expected text, and by hash against
// a fresh parse of that text.
TEST_F(UrlResolveTest, ResolutionPairs)
{
    for (const Pair &p : pairs) {
        Url *base = url(p.base);
        std::u16string rel = U(p.rel);
        // The reference is UTF-16 and the result is a new Url that the test frees; base stays the
        // test's and is freed after each row.
        Url *out = Url_resolveText(ctx, rel.c_str(), base);
        ASSERT_NE(out, nullptr) << p.base << " + " << p.rel;
        EXPECT_EQ(Take(Url_toString(out, 31)), p.result) << p.base << " + " << p.rel;
        Url *reparsed = url(p.result);
        // A resolve that changes parts must leave the same hash a parse of the printed result
        // gives, so the hash cannot be carried over from the base.
        EXPECT_EQ(out->hash, reparsed->hash) << "resolve rehashes: " << p.result;
        Url_free(reparsed);
        Url_free(out);
        Url_free(base);
    }
}

// The class number set on the base must reach results both from a real reference and from an empty
// one.
TEST_F(UrlResolveTest, ResultTakesBaseClassAndHandler)
{
    Url *base = url("http://h/a/");
    Url_setClass(base, 7);
    Url *out = Url_resolveText(ctx, u"b", base);
    EXPECT_EQ(Url_getClass(out), 7u);
    Url_free(out);
    // An empty reference yields the base's own text, and the class must still follow it.
    out = Url_resolveText(ctx, u"", base);
    EXPECT_EQ(Url_getClass(out), 7u);
    Url_free(out);
    Url_free(base);
}

// Each input is rewritten in place. "/a//../b" shows ".." removing the empty segment between the
// two slashes, giving "/a/b". "/../c" shows that nothing climbs above the root. "..b" and "..."
// are ordinary names.
TEST_F(UrlResolveTest, DotSegmentTable)
{
    const char *cases[][2] = {
        {"/a/.", "/a/"},
        {"/a/..", "/"},
        {"/..", "/"},
        {"/a/b/../c", "/a/c"},
        {"/a/../c", "/c"},
        {"/../c", "/c"},
        {"/a/./b/./c", "/a/b/c"},
        {"/a/b/..", "/a/"},
        {"/./", "/"},
        {"/a//../b", "/a/b"},
        {"/../../x", "/x"},
        {"/a/..b/c", "/a/..b/c"},
        {"/a/b/.../c", "/a/b/.../c"},
        {".", "."},
        {"/", "/"},
        {"", ""},
        {"/a/b/c/../../../../d", "/d"},
    };
    for (auto &c : cases) {
        std::u16string p = U(c[0]);
        // p keeps its old size after the call, so the result is read from the raw buffer up to the
        // terminator the function writes.
        Url_removeDotSegments(p.data());
        EXPECT_EQ(S(p.c_str()), c[1]) << c[0];
    }
}

// Builds 6 + 36 + 216 + 1296 = 1554 paths and checks each result keeps its leading "/" and has no
// ".." segment left.
TEST_F(UrlResolveTest, NoRootedPathClimbsAboveItsRoot)
{
    // Every combination of short segments: after removal no ".." segment
    // is left in a path that began with "/".
    const char *segs[] = {"a", ".", "..", "", "b.", "..."};
    for (int n = 1; n <= 4; n++) {
        // total is 6 to the power n, e.g. 36 for n = 2.
        int total = 1;
        for (int i = 0; i < n; i++)
            total *= 6;
        for (int k = 0; k < total; k++) {
            std::string path;
            // k is read as base-6 digits, one segment per digit: for n = 2 and k = 13, the digits
            // 1 and 2 give "/./..".
            for (int i = 0, v = k; i < n; i++, v /= 6)
                path += std::string("/") + segs[v % 6];
            std::u16string w = U(path);
            Url_removeDotSegments(w.data());
            std::string out = S(w.c_str());
            // An empty result fails here too, since out[0] of an empty std::string is the NUL
            // character.
            EXPECT_EQ(out[0], '/') << path;
            // The appended "/" lets a trailing "/.." show up as "/../" as well.
            EXPECT_EQ((out + "/").find("/../"), std::string::npos) << path << " -> " << out;
        }
    }
}

// The removal rules applied literally: the leftmost occurrence each time,
// searched again from the start.
std::u16string removeDotsByRule(std::u16string p)
{
    // Returns the index of the last '/' before at, scanning at-1 down to 1; index 0 is never
    // examined, so a segment right after the leading slash has no slash before it and the result
    // is -1.
    auto slashBefore = [&](size_t at) -> ptrdiff_t {
        for (size_t i = at; i-- > 1;)
            if (p[i] == u'/')
                return ptrdiff_t(i);
        return -1;
    };
    // Each "/./" becomes "/" by erasing the "./" after the slash, and the search restarts from the
    // front after every erase.
    for (size_t hit; (hit = p.find(u"/./")) != std::u16string::npos;)
        p.erase(hit + 1, 2);
    // A trailing "/." loses its dot and keeps the slash.
    if (p.size() >= 2 && p.compare(p.size() - 2, 2, u"/.") == 0)
        p.pop_back();
    // "/a/b/../c": the hit is at 4 and the slash before it is at 2, so erase(3, 5) removes "b/../"
    // and leaves "/a/c". With no slash before, the text up to the hit's closing slash goes:
    // "/../c" becomes "/c".
    for (size_t hit; (hit = p.find(u"/../")) != std::u16string::npos;) {
        ptrdiff_t s = slashBefore(hit);
        if (s >= 0)
            p.erase(size_t(s) + 1, hit + 3 - size_t(s));
        else
            p.erase(0, hit + 3);
    }
    // A trailing "/.." keeps everything up to and including the slash before the last segment:
    // "/a/b/.." becomes "/a/". With no such slash, the result is "/".
    if (p.size() >= 3 && p.compare(p.size() - 3, 3, u"/..") == 0) {
        ptrdiff_t s = slashBefore(p.size() - 3);
        p = s >= 0 ? p.substr(0, size_t(s) + 1) : std::u16string(u"/");
    }
    return p;
}

// Every path of up to nine units drawn from "/", "." and "a" comes out as
// the rules applied one occurrence at a time give it.
TEST_F(UrlResolveTest, DotSegmentsAsTheRulesGiveThem)
{
    // These three units are enough to form empty, ".", "..", "..." and named segments, as well as
    // paths without a leading slash.
    const char16_t units[3] = {u'/', u'.', u'a'};
    // Lengths 0 to 9 give 29524 paths in all, the longest 19683 of them.
    for (int n = 0; n <= 9; n++) {
        int total = 1;
        for (int i = 0; i < n; i++)
            total *= 3;
        for (int k = 0; k < total; k++) {
            std::u16string path;
            // Same digit scheme as above, in base 3.
            for (int i = 0, v = k; i < n; i++, v /= 3)
                path += units[v % 3];
            std::u16string w = path;
            Url_removeDotSegments(w.data());
            // ASSERT stops at the first mismatch and prints the input that caused it.
            ASSERT_EQ(S(w.c_str()), S(removeDotsByRule(path).c_str())) << S(path.c_str());
        }
    }
}

// A path of a few million units made of dot segments (a page's link can
// be that long) is cleaned in one pass: removing one segment at a time and
// searching again from the start took hours.
TEST_F(UrlResolveTest, LongDotSegmentPathsInOnePass)
{
    // A million repeats make paths of two to five million units.
    const size_t repeats = 1000000;
    struct Case {
        const char16_t *unit;
        const char16_t *tail;
        const char *result;
    };
    const Case cases[] = {
        {u"/.", u"/x", "/x"},     // "/./" over and over
        {u"/a/..", u"/x", "/x"},  // each ".." takes the segment before it
        {u"/a", u"/..", nullptr}, // a million segments, then one ".."
        {u"/..", u"/x", "/x"},    // climbing above the root
    };
    for (const Case &c : cases) {
        std::u16string path;
        for (size_t i = 0; i < repeats; i++)
            path += c.unit;
        path += c.tail;
        // The path is cleaned in place, as in the tests above.
        Url_removeDotSegments(path.data());
        // got is cut at the written terminator, since path keeps its old length.
        std::u16string got(path.c_str());
        if (c.result) {
            EXPECT_EQ(S(got.c_str()), c.result);
        } else {
            // Every segment but the last one and a closing "/".
            ASSERT_EQ(got.size(), 2 * (repeats - 1) + 1);
            EXPECT_EQ(got.substr(got.size() - 3), u"/a/");
        }
    }
}

// A copy of a Url with class, 16-bit flag, data part and Cstr text set must compare equal while
// owning its own path and data memory.
TEST_F(UrlResolveTest, CopiesAreDeepAndEqual)
{
    Url *u = url("http://user@h/p?q#f");
    Url_setClass(u, 3);
    Url_setFlag16(u, Url_memoryMark);
    // The test never frees data or the Cstr_dup result itself; both are handed to u.
    uint8_t *data = static_cast<uint8_t *>(Mem_malloc(3));
    std::memcpy(data, "abc", 3);
    Url_setDataPart(ctx, u, "t", data, 3);
    Url_setCstr(u, Cstr_dup("text form"));
    Url *c = Url_copy(u);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(Url_equals(u, c));
    // Different pointers with the same contents show a deep copy of the path and data.
    EXPECT_NE(c->path, u->path);
    EXPECT_NE(c->data, u->data);
    EXPECT_EQ(std::memcmp(c->data, "abc", 3), 0);
    EXPECT_EQ(Url_getClass(c), 3u);
    EXPECT_EQ(Url_getFlag16(c), Url_memoryMark);
    EXPECT_STREQ(Url_getCstr(c), "text form");
    Url_free(c);
    Url_free(u);
}

// Builds a list of zero-filled nodes in the order given, with names converted by Ustr_fromCstr. An
// empty list returns null.
UrlNameValue *makeList(std::initializer_list<std::pair<const char *, uint16_t>> items)
{
    // tail always points at the link to fill next, first head and then the last node's next, so
    // appending keeps the order without walking the list.
    UrlNameValue *head = nullptr, **tail = &head;
    for (auto &it : items) {
        // calloc leaves next null, which ends the list at its last node.
        UrlNameValue *n = static_cast<UrlNameValue *>(Mem_calloc(1, sizeof(UrlNameValue)));
        n->name = Ustr_fromCstr(it.first);
        n->value = it.second;
        *tail = n;
        tail = &n->next;
    }
    return head;
}

// Non-ASCII UTF-8 texts, an empty text and scheme-only forms, each with every optional part set,
// must survive pack and copy-back intact.
TEST_F(UrlResolveTest, PackedUrlsCopyBackEqual)
{
    const char *texts[] = {"http://h\xc3\xa9/\xe4\xb8\xad\xe6\x96\x87/a?q=1#frag",
                           "mailto:x",
                           "foo:bar",
                           "file:///",
                           "",
                           "x?\xf0\x9f\x98\x80"};
    for (const char *t : texts) {
        Url *u = url(t);
        Url_setClass(u, 5);
        uint8_t *data = static_cast<uint8_t *>(Mem_malloc(5));
        std::memcpy(data, "12345", 5);
        Url_setDataPart(ctx, u, "type/x", data, 5);
        Url_setNameValues(u, makeList({{"one", 1}, {"two", 2}}));
        Url_setCstr(u, Cstr_dup(t));
        // The packed block is used through reinterpret_cast wherever a Url goes: copy, pack,
        // equals and free.
        UrlPacked *p = Url_pack(u);
        ASSERT_NE(p, nullptr);
        // Url_copy of a packed block must restore every part, including the data bytes and the
        // name-value list in its original order.
        Url *back = Url_copy(reinterpret_cast<Url *>(p));
        ASSERT_NE(back, nullptr);
        EXPECT_TRUE(Url_equals(u, back)) << t;
        EXPECT_EQ(Take(Url_toString(back, 31)), t);
        EXPECT_EQ(Url_getClass(back), 5u);
        EXPECT_STREQ(back->dataType, "type/x");
        ASSERT_EQ(back->dataLength, 5u);
        EXPECT_EQ(std::memcmp(back->data, "12345", 5), 0);
        EXPECT_STREQ(Url_getCstr(back), t);
        ASSERT_NE(back->nameValues, nullptr);
        EXPECT_EQ(S(back->nameValues->name), "one");
        EXPECT_EQ(back->nameValues->value, 1);
        ASSERT_NE(back->nameValues->next, nullptr);
        EXPECT_EQ(S(back->nameValues->next->name), "two");
        EXPECT_EQ(back->nameValues->next->next, nullptr);
        // A packed block packs again into an independent block.
        UrlPacked *again = Url_pack(reinterpret_cast<Url *>(p));
        Url_free(reinterpret_cast<Url *>(p));
        Url *third = Url_unpack(again);
        EXPECT_TRUE(Url_equals(u, third)) << t;
        Url_free(third);
        Url_free(reinterpret_cast<Url *>(again));
        Url_free(back);
        Url_free(u);
    }
}

// The path is "/", the unpaired 0xD800 unit, then "a"; pack and unpack must return that unit
// unchanged.
TEST_F(UrlResolveTest, PackKeepsLoneSurrogatesExactly)
{
    const char16_t text[] = {u'h', u't', u't', u'p', u':', u'/', u'/', u'h', u'/', 0xD800, u'a', 0};
    Url *u = Url_new(text);
    UrlPacked *p = Url_pack(u);
    Url *back = Url_unpack(p);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->path[1], 0xD800);
    EXPECT_TRUE(Url_equals(u, back));
    Url_free(back);
    Url_free(reinterpret_cast<Url *>(p));
    Url_free(u);
}

// For n = 1, 2, ... a failure is armed with Mem_failAfter(n) and cleared with 0, until the
// operation succeeds. Every failed try must leave the heap as it was.
TEST_F(UrlResolveTest, ResolveAndPackSurviveAllocationFailures)
{
    Url *base = url("http://h/a/b/c?q#f");
    Url_setNameValues(base, makeList({{"n", 1}}));
    for (uint64_t n = 1;; n++) {
        size_t before = TestHeap_usedBytes();
        Mem_failAfter(n);
        // A succeeding try must print the same text an unfailing resolve gives; the loop stops at
        // the first success.
        Url *r = Url_resolveText(ctx, u"../x/./y?z#w", base);
        Mem_failAfter(0);
        if (r) {
            EXPECT_EQ(Take(Url_toString(r, 31)), "http://h/a/x/y?z#w");
            Url_free(r);
            break;
        }
        // Partial allocations from a failed resolve must all be freed.
        EXPECT_EQ(TestHeap_usedBytes(), before) << n;
        // Stops the loop if no try has succeeded after 100.
        ASSERT_LT(n, 100u);
    }
    for (uint64_t n = 1;; n++) {
        size_t before = TestHeap_usedBytes();
        Mem_failAfter(n);
        UrlPacked *p = Url_pack(base);
        // Pack and unpack run under the same armed count, so the failure may hit either one.
        Url *back = p ? Url_unpack(p) : nullptr;
        Mem_failAfter(0);
        // p is freed on every path, including when pack returned null.
        Url_free(reinterpret_cast<Url *>(p));
        if (back) {
            EXPECT_TRUE(Url_equals(back, base));
            Url_free(back);
            break;
        }
        EXPECT_EQ(TestHeap_usedBytes(), before) << n;
        ASSERT_LT(n, 100u);
    }
    Url_free(base);
}

} // namespace
