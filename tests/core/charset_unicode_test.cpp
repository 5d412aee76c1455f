// Unicode converters: UTF-8 and UTF-16 decoding (valid text against
// Python's codecs, fed whole, byte by byte and in chunks; malformed and
// truncated input case by case), Latin-1 and UTF-8 encoding, and the
// whole-string UTF-8 helpers with their round trip above U+FFFF.
#include <cstring>

#include "core/text/charset_internal.h"
#include "tests/core/charset_support.h"

namespace {

using CharsetUnicode = CharsetEngine;

// One row of a single-call decode table: the input bytes, the UTF-16 units expected, the return
// status and how many input bytes the call must report as consumed.
struct DecodeCase {
    const char *name;
    Bytes in;
    Units out;
    int status;
    size_t consumed;
};

// Calls the converter once with a null context and a zeroed state record, so the final flag is
// clear; with a clear flag a sequence cut at the end comes back as Res_charsetIncomplete with its
// bytes left unconsumed, not as a replacement.
int decodeOnce(CharsetConverter fn, const Bytes &in, Units *out, size_t *consumed,
               size_t capUnits = 64)
{
    // The destination is sized in bytes, two per unit: capUnits of 1 gives two bytes, room for a
    // single BMP unit but not a surrogate pair.
    std::vector<uint8_t> dst(2 * capUnits);
    size_t produced = 0;
    CharsetState st = {0, 0};
    int r = fn(nullptr, in.data(), in.size(), dst.data(), dst.size(), consumed, &produced, &st);
    *out = unitsOf(Bytes(dst.begin(), dst.begin() + produced));
    return r;
}

TEST_F(CharsetUnicode, Utf8DecodesMalformedAndTruncatedInputCaseByCase)
{
    // Replacement is per broken sequence. For example, E2 28 A1 gives three outputs: E2 promises
    // two continuations, 28 is not one, so E2 alone becomes U+FFFD, '(' is kept, and A1 is a lone
    // continuation and becomes a second U+FFFD. The five-byte form F8..80 is consumed whole as one
    // U+FFFD.
    const DecodeCase cases[] = {
        {"overlong two-byte", {0xC0, 0x80}, u"\uFFFD", 0, 2},
        {"overlong three-byte", {0xE0, 0x80, 0xAF}, u"\uFFFD", 0, 3},
        {"cut three-byte", {0xE2, 0x82}, u"", Res_charsetIncomplete, 0},
        {"bad continuation", {0xE2, 0x28, 0xA1}, u"\uFFFD(\uFFFD", 0, 3},
        {"bad continuation at the end", {'a', 0xE2, 0x28}, u"a\uFFFD(", 0, 3},
        {"four-byte", {0xF0, 0x9F, 0x98, 0x80}, u"\U0001F600", 0, 4},
        {"surrogate", {0xED, 0xA0, 0x80}, u"\uFFFD", 0, 3},
        {"above U+10FFFF", {0xF4, 0x90, 0x80, 0x80}, u"\uFFFD", 0, 4},
        {"five-byte form", {0xF8, 0x88, 0x80, 0x80, 0x80, 'x'}, u"\uFFFDx", 0, 6},
        {"lone continuation", {0x80, 'a'}, u"\uFFFDa", 0, 2},
        {"FE and FF", {0xFE, 0xFF}, u"\uFFFD\uFFFD", 0, 2},
        {"cut after valid text", {'o', 'k', 0xF0, 0x9F, 0x98}, u"ok", Res_charsetIncomplete, 2},
    };
    for (const DecodeCase &c : cases) {
        Units out;
        size_t consumed = 0;
        // Each row is decoded from a fresh state, so no case depends on bytes held back by the one
        // before it.
        int r = decodeOnce(Charset_utf8ToUtf16, c.in, &out, &consumed);
        EXPECT_EQ(r, c.status) << c.name;
        EXPECT_EQ(out, c.out) << c.name << ": " << hexUnits(out);
        EXPECT_EQ(consumed, c.consumed) << c.name;
    }
}

TEST_F(CharsetUnicode, Utf16DecodesSurrogatesAndByteOrderMarksCaseByCase)
{
    // Each row names its own converter, since the byte order of the input is fixed by the
    // converter and not read from the data, apart from a leading mark.
    struct Case {
        const char *name;
        CharsetConverter fn;
        Bytes in;
        Units out;
        int status;
        size_t consumed;
    } cases[] = {
        {"LE mark skipped", Charset_utf16leToUtf16, {0xFF, 0xFE, 0x41, 0x00}, u"A", 0, 4},
        {"LE mark in the middle kept",
         Charset_utf16leToUtf16,
         {0x41, 0x00, 0xFF, 0xFE},
         u"A\uFEFF",
         0,
         4},
        {"BE pair", Charset_utf16beToUtf16, {0xD8, 0x3D, 0xDE, 0x00}, u"\U0001F600", 0, 4},
        // A high surrogate without its partner is one U+FFFD; what follows
        // it is kept.
        {"BE broken pair", Charset_utf16beToUtf16, {0xD8, 0x3D, 0x00, 0x41}, u"\uFFFDA", 0, 4},
        {"LE broken pair", Charset_utf16leToUtf16, {0x3D, 0xD8, 0x42, 0x00}, u"\uFFFDB", 0, 4},
        {"BE high before a pair",
         Charset_utf16beToUtf16,
         {0xD8, 0x3D, 0xD8, 0x3D, 0xDE, 0x00},
         u"\uFFFD\U0001F600",
         0,
         6},
        {"BE two highs at the end",
         Charset_utf16beToUtf16,
         {0xD8, 0x3D, 0xD8, 0x3D},
         u"\uFFFD",
         Res_charsetIncomplete,
         2},
        {"BE cut pair",
         Charset_utf16beToUtf16,
         {0x00, 0x41, 0xD8, 0x3D},
         u"A",
         Res_charsetIncomplete,
         2},
        {"BE lone low", Charset_utf16beToUtf16, {0xDC, 0x00, 0x00, 0x42}, u"\uFFFDB", 0, 4},
        {"odd byte left", Charset_utf16leToUtf16, {0x41, 0x00, 0x42}, u"A", 0, 2},
    };
    for (const Case &c : cases) {
        Units out;
        size_t consumed = 0;
        int r = decodeOnce(c.fn, c.in, &out, &consumed);
        EXPECT_EQ(r, c.status) << c.name;
        EXPECT_EQ(out, c.out) << c.name << ": " << hexUnits(out);
        EXPECT_EQ(consumed, c.consumed) << c.name;
    }
}

TEST_F(CharsetUnicode, DecodersStopBeforeACharacterThatDoesNotFit)
{
    Units out;
    size_t consumed = 0;
    // Room for one unit: a surrogate pair waits, nothing of it taken.
    EXPECT_EQ(decodeOnce(Charset_utf8ToUtf16, {'a', 0xF0, 0x9F, 0x98, 0x80}, &out, &consumed, 1),
              Res_charsetDestFull);
    EXPECT_EQ(out, u"a");
    EXPECT_EQ(consumed, 1u);
    // An ASCII run stops where the room ends, before the next byte.
    EXPECT_EQ(decodeOnce(Charset_utf8ToUtf16, {'a', 'b', 'c'}, &out, &consumed, 2),
              Res_charsetDestFull);
    EXPECT_EQ(out, u"ab");
    EXPECT_EQ(consumed, 2u);
    // A valid pair with room for one unit is refused whole: consumed stays 0, so the caller feeds
    // all four bytes again after emptying the destination.
    EXPECT_EQ(decodeOnce(Charset_utf16beToUtf16, {0xD8, 0x3D, 0xDE, 0x00}, &out, &consumed, 1),
              Res_charsetDestFull);
    EXPECT_EQ(consumed, 0u);
    EXPECT_EQ(decodeOnce(Charset_latin1ToUtf16, {'a', 'b', 'c'}, &out, &consumed, 2),
              Res_charsetDestFull);
    EXPECT_EQ(out, u"ab");
}

// Valid text against Python's codecs, fed whole, byte by byte, in chunks of
// seven bytes and through a destination of three units.
TEST_F(CharsetUnicode, DecodersMatchPythonInEveryFeedingPattern)
{
    // Each code has a dec_<code>.in and dec_<code>.out fixture pair; the .out file holds UTF-16LE
    // bytes, and unitsOf turns them into units.
    for (uint32_t code : {1u, 3u, 4u}) {
        Bytes in = readFixture("dec_" + std::to_string(code) + ".in");
        Units want = unitsOf(readFixture("dec_" + std::to_string(code) + ".out"));
        CharsetConverter fn = Charset_findConverter(code, CharsetCode_utf16, nullptr, nullptr);
        ASSERT_NE(fn, nullptr);
        for (size_t chunk : {size_t(0), size_t(1), size_t(7)}) {
            // A cap of 2 * in.size() + 4 bytes is one unit per input byte plus two spare units. A
            // cap of 6 bytes holds three units, so runStream must empty the destination and call
            // again repeatedly.
            for (size_t cap : {2 * in.size() + 4, size_t(6)}) {
                StreamResult r = runStream(bindConverter(fn, ctx), in, chunk, cap);
                Units got = unitsOf(r.out);
                // Zero status and nothing left hold because runStream sets the final flag on the
                // call that holds the end of the input.
                EXPECT_EQ(r.status, 0) << code;
                EXPECT_EQ(r.left, 0u) << code;
                // The index of the first mismatch lets the message print the twelve units from
                // that point on in both outputs.
                size_t at = firstDiff(got, want);
                EXPECT_EQ(got, want)
                    << "code " << code << " chunk " << chunk << " cap " << cap << " at " << at
                    << ": " << hexUnits(got, at) << "/ " << hexUnits(want, at);
            }
        }
        char16_t *s = nullptr;
        // Charset_toUstrN allocates the result on the engine heap; the fixture checks for leaks,
        // so the Mem_free below is required. Units(s) stops at the first zero unit.
        ASSERT_EQ(Charset_toUstrN(ctx, in.data(), in.size(), &s, code), 0);
        EXPECT_EQ(Units(s), want) << code;
        Mem_free(s);
    }
}

TEST_F(CharsetUnicode, EncodersMatchPythonInEveryFeedingPattern)
{
    for (uint32_t code : {0u, 1u}) {
        Bytes in = readFixture("enc_" + std::to_string(code) + ".in");
        Bytes want = readFixture("enc_" + std::to_string(code) + ".out");
        CharsetConverter fn = Charset_findConverter(CharsetCode_utf16, code, nullptr, nullptr);
        ASSERT_NE(fn, nullptr);
        for (size_t chunk : {size_t(0), size_t(1), size_t(7)}) {
            // A 5-byte destination can split multibyte output between calls and makes the refill
            // loop run many times.
            for (size_t cap : {2 * in.size() + 4, size_t(5)}) {
                StreamResult r = runStream(bindConverter(fn, ctx), in, chunk, cap);
                EXPECT_EQ(r.status, 0);
                EXPECT_EQ(r.out, want)
                    << "code " << code << " chunk " << chunk << " at " << firstDiff(r.out, want);
            }
        }
        Units text = unitsOf(in);
        char *s = nullptr;
        // The result is read up to its first zero byte with strlen, so the expected bytes must
        // contain no zero.
        ASSERT_EQ(Charset_fromUstrN(ctx, text.data(), text.size(), &s, code), 0);
        EXPECT_EQ(Bytes(s, s + strlen(s)), want) << code;
        Mem_free(s);
    }
}

TEST_F(CharsetUnicode, EncodersReadCodePointsPairAware)
{
    // Makes one call with a null state record. The destination has one byte more than the cap
    // reported to the converter, as in runStream.
    auto encode = [](CharsetConverter fn, const Units &u, size_t cap, size_t *consumed,
                     int *status) {
        Bytes src = bytesOf(u);
        std::vector<uint8_t> dst(cap + 1);
        size_t produced = 0;
        *status =
            fn(nullptr, src.data(), src.size(), dst.data(), cap, consumed, &produced, nullptr);
        return Bytes(dst.begin(), dst.begin() + produced);
    };
    size_t consumed;
    int status;
    // U+0100 is outside Latin-1 and is written as '?'.
    EXPECT_EQ(encode(Charset_utf16ToLatin1, u"\u00FF\u0100", 8, &consumed, &status),
              (Bytes{0xFF, '?'}));
    // The surrogate pair is read as one code point, so it gives a single '?', not two.
    EXPECT_EQ(encode(Charset_utf16ToLatin1, u"\U0001F600", 8, &consumed, &status), (Bytes{'?'}));
    // A high surrogate at the end waits for its partner.
    EXPECT_EQ(encode(Charset_utf16ToUtf8, u"a\xD83D", 8, &consumed, &status), (Bytes{'a'}));
    EXPECT_EQ(status, Res_charsetIncomplete);
    // Only the two bytes of 'a' are consumed; the trailing high surrogate stays for the next call.
    EXPECT_EQ(consumed, 2u);
    // Unpaired surrogates read as U+FFFD.
    EXPECT_EQ(encode(Charset_utf16ToUtf8,
                     u"\xDE00"
                     "a"
                     u"\xD83D"
                     "b",
                     16, &consumed, &status),
              (Bytes{0xEF, 0xBF, 0xBD, 'a', 0xEF, 0xBF, 0xBD, 'b'}));
    // The whole sequence must fit.
    EXPECT_EQ(encode(Charset_utf16ToUtf8, u"\u20AC", 2, &consumed, &status), Bytes());
    EXPECT_EQ(status, Res_charsetDestFull);
    EXPECT_EQ(consumed, 0u);
}

// With a state record the byte-order mark is skipped only at the start of
// the text, not at the start of every chunk.
TEST_F(CharsetUnicode, Utf16KeepsAByteOrderMarkThatStartsALaterChunk)
{
    // The second FF FE sits at byte 4. With chunk 4 it starts the second chunk, and with chunk 2
    // it is a chunk of its own; the state record shows that the start has passed, so it is kept as
    // U+FEFF.
    Bytes in = {0xFF, 0xFE, 'A', 0, 0xFF, 0xFE, 'B', 0};
    for (size_t chunk : {size_t(0), size_t(2), size_t(4)}) {
        StreamResult r = runStream(bindConverter(Charset_utf16leToUtf16, ctx), in, chunk, 64);
        EXPECT_EQ(unitsOf(r.out), u"A\uFEFFB") << chunk;
    }
}

// ------------------------------------------------- whole-string helpers

TEST_F(CharsetUnicode, CharactersAboveFFFFSurviveTheUtf8RoundTrip)
{
    // The text is eight units long, because each character above U+FFFF takes a surrogate pair.
    const Units text = u"a\u00E9\u20AC\U0001F600\U0010FFFFz";
    size_t size8 = 0, size16 = 0;
    Ustr_utf8Len(text.c_str(), &size8, &size16);
    // The UTF-8 size counts the terminator: 1+2+3+4+4+1 bytes of text plus one byte for the
    // terminator, 16 in total.
    EXPECT_EQ(size8, 1 + 2 + 3 + 4 + 4 + 1 + 1u);
    // The UTF-16 size is in bytes and counts the terminator: (8 + 1) × 2 = 18.
    EXPECT_EQ(size16, 2 * (text.size() + 1));
    std::vector<char> utf8(size8);
    // Ustr_toUtf8 returns a pointer just past the terminator it wrote, so the end equals the start
    // plus size8.
    EXPECT_EQ(Ustr_toUtf8(utf8.data(), text.c_str()), utf8.data() + size8);
    EXPECT_STREQ(utf8.data(), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBFz");
    // Utf8_charCount counts UTF-16 units including the terminator, with each four-byte sequence
    // counted as two units: 9 here.
    size_t units = Utf8_charCount(utf8.data());
    EXPECT_EQ(units, text.size() + 1);
    std::vector<char16_t> back(units);
    EXPECT_EQ(Utf8_toUstr(back.data(), utf8.data()), back.data() + units);
    EXPECT_EQ(Units(back.data()), text);
}

TEST_F(CharsetUnicode, UstrToUtf8WritesUnpairedSurrogatesAsReplacement)
{
    const Units text = u"\xDC00"
                       "x"
                       u"\xD800";
    size_t size8 = 0;
    Ustr_utf8Len(text.c_str(), &size8, nullptr);
    // Each unpaired surrogate takes three bytes as EF BF BD, so the size is 3 + 1 + 3 plus the
    // terminator.
    EXPECT_EQ(size8, 3 + 1 + 3 + 1u);
    std::vector<char> utf8(size8);
    Ustr_toUtf8(utf8.data(), text.c_str());
    EXPECT_STREQ(utf8.data(), "\xEF\xBF\xBDx\xEF\xBF\xBD");
}

// Each text is copied to a block of exactly its size, so the sanitizer
// build reports any read past the terminator.
TEST_F(CharsetUnicode, Utf8ToUstrValidatesAndNeverReadsPastTheEnd)
{
    // Unlike the streaming decoder, the whole-string decoder turns a sequence cut by the
    // terminator into one U+FFFD, as "ab\xF0" shows, instead of reporting it as incomplete.
    struct Case {
        const char *in;
        Units out;
    } cases[] = {
        {"\xE2\x82", u"\uFFFD"},
        {"ab\xF0", u"ab\uFFFD"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        {"\xC0\x80x", u"\uFFFDx"},
        {"\xE2(\xA1", u"\uFFFD(\uFFFD"},
        {"\xED\xA0\x80", u"\uFFFD"},
        {"", u""},
    };
    for (const Case &c : cases) {
        size_t n = strlen(c.in) + 1;
        // The copy comes from malloc rather than the engine heap and is exactly strlen + 1 bytes.
        char *copy = static_cast<char *>(malloc(n));
        memcpy(copy, c.in, n);
        size_t units = Utf8_charCount(copy);
        EXPECT_EQ(units, c.out.size() + 1) << c.in;
        // Four spare units filled with 0x7777 give any write past the counted units room to land,
        // and the end-pointer check below then catches it.
        std::vector<char16_t> out(units + 4, 0x7777);
        char16_t *end = Utf8_toUstr(out.data(), copy);
        EXPECT_EQ(size_t(end - out.data()), units) << c.in;
        EXPECT_EQ(Units(out.data()), c.out) << c.in;
        free(copy);
    }
}

} // namespace
