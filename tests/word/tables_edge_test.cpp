// The Word tables on hand-made files: the piece table with and without a
// CLX, CP and FC mapping, damaged pieces and pages, tables outside their
// streams, the style sheet's limits and long base chains, the section and
// header tables, field tables with bytes after their last descriptor,
// bookmark tables that do not agree, and the forms of the bookmark names.
#include <algorithm>

#include "tests/word/word_support.h"
#include "word/reader/build.h"

namespace {

std::string pcdt(const std::vector<uint32_t> &cps, const std::vector<uint32_t> &fcs,
                 uint32_t prm = 0)
{
    std::string plc;
    for (uint32_t c : cps)
        plc += le32(c);
    for (uint32_t fc : fcs)
        plc += le16(0) + le32(fc) + le16(prm);
    return bytes({2}) + le32(uint32_t(plc.size())) + plc;
}

class TablesTest : public WordTest {
  public:
    // A Word 97 file whose table stream holds the CLX at 16.
    int withClx(const std::string &clx, uint32_t docSize = 4096)
    {
        std::string table = std::string(16, '\0') + clx;
        Fib97 fib;
        fib.pair(WordPair_clx, 16, uint32_t(clx.size())).ccp(0, 20);
        return openStreams(placeAt(fib.b, docSize - 1, bytes({0})), table);
    }
};

TEST_F(TablesTest, PieceMappingWithClx)
{
    // An 8-bit piece at byte 0x400 (fc 0x40000800) and a 16-bit one at 0x800.
    ASSERT_EQ(withClx(pcdt({0, 10, 20}, {0x40000800, 0x800})), Res_ok);
    ASSERT_EQ(Word_readPieceTable(reader), Res_ok);
    ASSERT_EQ(reader->pieceCount, 2u);
    uint32_t fc = 0, is16 = 0, cp = 0, start = 0, end = 0;
    ASSERT_EQ(Word_cpToFc(5, &fc, &is16, reader), Res_ok);
    EXPECT_EQ(fc, 0x405u);
    EXPECT_EQ(is16, 0u);
    ASSERT_EQ(Word_cpToFc(15, &fc, &is16, reader), Res_ok);
    EXPECT_EQ(fc, 0x80Au);
    EXPECT_EQ(is16, 1u);
    // The last piece's end: found by the inclusive lookup, not the strict one.
    ASSERT_EQ(Word_cpToFc(20, &fc, &is16, reader), Res_ok);
    EXPECT_EQ(fc, 0x814u);
    EXPECT_EQ(Word_pieceAtCp(20, &start, &end, &is16, reader), Res_wordNoPieceAtCp);
    EXPECT_EQ(Word_cpToFc(21, &fc, &is16, reader), Res_wordNoPieceAtCp);
    ASSERT_EQ(Word_fcToCp(0x405, &cp, reader), Res_ok);
    EXPECT_EQ(cp, 5u);
    ASSERT_EQ(Word_fcToCp(0x80A, &cp, reader), Res_ok);
    EXPECT_EQ(cp, 15u);
    EXPECT_EQ(Word_fcToCp(0x900, &cp, reader), Res_wordNoPieceAtFc);
    uint32_t last = 0;
    ASSERT_EQ(Word_pieceLastCp(3, &last, reader), Res_ok);
    EXPECT_EQ(last, 9u);
    ASSERT_EQ(Word_pieceEndCp(20, &end, reader), Res_ok);
    EXPECT_EQ(end, 20u);
    uint32_t same = 0;
    ASSERT_EQ(Word_samePiece(2, 9, &same, reader), Res_ok);
    EXPECT_EQ(same, 1u);
    ASSERT_EQ(Word_samePiece(9, 10, &same, reader), Res_ok);
    EXPECT_EQ(same, 0u);
}

TEST_F(TablesTest, PrcListsAndDamagedClx)
{
    // Two Prc entries before the pieces.
    std::string prcs = bytes({1}) + le16(3) + le16(0x0835) + bytes({1}) + bytes({1}) + le16(0);
    ASSERT_EQ(withClx(prcs + pcdt({0, 20}, {0x40000800}, 1)), Res_ok);
    ASSERT_EQ(Word_readPieceTable(reader), Res_ok);
    EXPECT_EQ(reader->prcCount, 2u);
    EXPECT_EQ(reader->pieceCount, 1u);
    reader->fib.flags |= 4;
    WordChp chp;
    Word_defaultChp(&chp);
    ASSERT_EQ(Word_applyPrm(1, WordGrpprl_chpList, nullptr, nullptr, &chp, nullptr, reader),
              Res_ok);
    EXPECT_EQ(chp.fBold, 1);
    // The first byte after the Prc list is not 2: no pieces, no error.
    ASSERT_EQ(withClx(prcs + bytes({3, 0, 0, 0, 0})), Res_ok);
    ASSERT_EQ(Word_readPieceTable(reader), Res_ok);
    EXPECT_EQ(reader->pieceCount, 0u);
    uint32_t fc = 0, is16 = 0;
    EXPECT_EQ(Word_cpToFc(0, &fc, &is16, reader), Res_wordNoPieceAtCp);
    // A PlcPcd longer than what is left of the CLX: no pieces.
    std::string clx = pcdt({0, 20}, {0x40000800});
    put32(clx, 1, 4000);
    ASSERT_EQ(withClx(clx), Res_ok);
    ASSERT_EQ(Word_readPieceTable(reader), Res_ok);
    EXPECT_EQ(reader->pieceCount, 0u);
    // A Prc whose size runs past the CLX.
    ASSERT_EQ(withClx(bytes({1}) + le16(900) + bytes({0, 0})), Res_ok);
    ASSERT_EQ(Word_readPieceTable(reader), Res_ok);
    EXPECT_EQ(reader->pieceCount, 0u);
}

TEST_F(TablesTest, SyntheticPiecesWithoutClx)
{
    struct {
        uint32_t fcMin, fcMac, pieces, lastLength;
    } cases[] = {
        {0x400, 0x400 + 70000, 3, 4464}, {0x400, 0x400 + 65536, 2, 32768}, {0x800, 0x400, 0, 0}};
    for (const auto &c : cases) {
        ASSERT_EQ(openStreams(Fib97().fc(c.fcMin, c.fcMac).b, std::string(16, '\0')), Res_ok);
        ASSERT_EQ(Word_readPieceTable(reader), Res_ok);
        ASSERT_EQ(reader->pieceCount, c.pieces);
        if (c.pieces) {
            EXPECT_EQ(reader->pieceCps[1], 32768u);
            EXPECT_EQ(reader->pieceCps[c.pieces] - reader->pieceCps[c.pieces - 1], c.lastLength);
            EXPECT_EQ(reader->pieces[1].fc, c.fcMin + 32768);
        }
        uint32_t fc = 0, is16 = 0, end = 0;
        ASSERT_EQ(Word_cpToFc(40000, &fc, &is16, reader), Res_ok);
        EXPECT_EQ(fc, c.fcMin + 40000);
        // The made pieces hold 8-bit text by every lookup, in a Word 97 file too.
        uint32_t start = 0;
        is16 = 1;
        if (c.pieces) {
            ASSERT_EQ(Word_pieceAtCp(40000, &start, &end, &is16, reader), Res_ok);
            EXPECT_EQ(start, 32768u);
            EXPECT_EQ(is16, 0u);
        }
        // A text that ends before it begins has no end CP, never a negative one.
        EXPECT_EQ(Word_pieceEndCp(0, &end, reader), c.pieces ? Res_ok : Res_wordNotFound);
    }
}

TEST_F(TablesTest, TablesOutsideTheirStreams)
{
    uint8_t *out = nullptr;
    ASSERT_EQ(openStreams(Fib97().b, std::string(100, '\0')), Res_ok);
    EXPECT_EQ(Word_readBlock(reader->tableStream, 101, 1, &out), Res_oleSeekBeyond);
    EXPECT_EQ(Word_readBlock(reader->tableStream, -4, 1, &out), Res_oleSeekBeyond);
    EXPECT_EQ(Word_readBlock(reader->tableStream, 90, 0xFFFFFFF0u, &out), Res_oleStreamEnd);
    EXPECT_EQ(out, nullptr);
    ASSERT_EQ(Word_readBlock(reader->tableStream, 90, 10, &out), Res_ok);
    Mem_free(out);
    // The loaders: a CLX, a section table and a style sheet beyond the
    // stream give its error; headers and bookmarks are then absent.
    Fib97 fib;
    fib.pair(WordPair_clx, 50, 0x7FFFFFFF)
        .pair(WordPair_plcfsed, 0x10000, 20)
        .pair(WordPair_stshf, 99, 40)
        .pair(WordPair_plcfhdd, 8, 0x40000000)
        .pair(WordPair_sttbfbkmk, 0, 0x80000000)
        .pair(WordPair_plcfbkf, 0, 8)
        .pair(WordPair_plcfbkl, 0, 8);
    ASSERT_EQ(openStreams(fib.b, std::string(100, '\0')), Res_ok);
    EXPECT_EQ(Word_readPieceTable(reader), Res_oleStreamEnd);
    EXPECT_EQ(Word_readSections(reader), Res_oleSeekBeyond);
    EXPECT_EQ(Word_readStyleSheet(reader), Res_oleStreamEnd);
    EXPECT_EQ(Word_readHeaderTable(reader), Res_ok);
    EXPECT_EQ(reader->hddLength, 0u);
    EXPECT_EQ(Word_readBookmarks(reader), Res_ok);
    EXPECT_EQ(reader->bookmarks, nullptr);
}

// A page: FCs, run entries and the byte 511.
std::string page(const std::vector<uint32_t> &rgfc, const std::vector<uint8_t> &offsets,
                 uint32_t entry, uint8_t crun)
{
    std::string p(512, '\0');
    for (size_t i = 0; i < rgfc.size(); i++)
        put32(p, 4 * i, rgfc[i]);
    for (size_t k = 0; k < offsets.size(); k++)
        p[4 * rgfc.size() + entry * k] = char(offsets[k]);
    p[511] = char(crun);
    return p;
}

TEST_F(TablesTest, DamagedPages)
{
    // Text at 0x400; CHPX pages at 0x600 and 0x800; bin table of two pages.
    std::string chp1 = page({0x400, 0x404, 0x410}, {0xF0, 0xFE}, 1, 2);
    chp1[0x1E0] = 3;
    chp1[0x1E1] = 0x35;
    chp1[0x1E2] = 0x08;
    chp1[0x1E3] = 1;
    chp1[0x1FC] = 40; // the second run's CHPX would pass the page's end
    std::string chp2 = page({0x410, 0x420}, {0}, 1, 200); // crun overruns the page
    std::string doc = placeAt(
        placeAt(Fib97().fc(0x400, 0x420).ccp(0, 0x20).cpnBte(2, 0).b, 0x600, chp1), 0x800, chp2);
    std::string table =
        std::string(16, '\0') + le32(0x400) + le32(0x410) + le32(0x420) + le32(3) + le32(4);
    Fib97 fib;
    fib.fc(0x400, 0x420).ccp(0, 0x20).cpnBte(2, 0).pair(WordPair_plcfbteChpx, 16, 20);
    doc.replace(0, 898, fib.b);
    ASSERT_EQ(openStreams(doc, table), Res_ok);
    ASSERT_EQ(Word_readPieceTable(reader), Res_ok);
    ASSERT_EQ(Word_readBinTables(reader), Res_ok);
    ASSERT_EQ(reader->chpx.count, 2u);
    const uint8_t *chpx = nullptr;
    ASSERT_EQ(Word_chpxAtCp(1, &chpx, reader), Res_ok);
    ASSERT_NE(chpx, nullptr);
    WordChp chp;
    Word_defaultChp(&chp);
    ASSERT_EQ(Word_applyRunProps(1, &chp, reader), Res_ok);
    EXPECT_EQ(chp.fBold, 1);
    ASSERT_EQ(Word_chpxAtCp(5, &chpx, reader), Res_ok);
    EXPECT_EQ(chpx, nullptr) << "a CHPX past the page is ignored";
    EXPECT_EQ(Word_chpxAtCp(0x18, &chpx, reader), Res_wordNotFound)
        << "a page whose runs overrun it has none";
    EXPECT_EQ(Word_chpxAtCp(0x30, &chpx, reader), Res_wordNotFound);
}

TEST_F(TablesTest, PapxPastItsPageIsIgnored)
{
    // Two paragraph runs: the first PAPX fits (justification 2), the
    // second's cw would carry it past the page's end.
    std::string p = page({0x400, 0x408, 0x410}, {0xF0, 0xFD}, 13, 2);
    p.replace(0x1E0, 7, bytes({3, 0, 0, 0x03, 0x24, 2, 0}));
    p[0x1FA] = char(40);
    put32(p, 4 * 3 + 1 + 8, 12); // the first run's height word
    p[4 * 3 + 1 + 2] = 2;        // over two lines
    Fib97 fib;
    fib.fc(0x400, 0x410).ccp(0, 0x10).cpnBte(0, 1).pair(WordPair_plcfbtePapx, 16, 12);
    std::string doc = placeAt(placeAt(fib.b, 0x600, p), 0x9FF, bytes({0}));
    ASSERT_EQ(openStreams(doc, std::string(16, '\0') + le32(0x400) + le32(0x410) + le32(3)),
              Res_ok);
    ASSERT_EQ(Word_readPieceTable(reader), Res_ok);
    ASSERT_EQ(Word_readBinTables(reader), Res_ok);
    const uint8_t *papx = nullptr;
    uint32_t height = 0;
    ASSERT_EQ(Word_papxAtCp(2, &height, &papx, reader), Res_ok);
    ASSERT_NE(papx, nullptr);
    EXPECT_EQ(height, 24u);
    WordPap pap;
    Word_defaultPap(&pap);
    ASSERT_EQ(Word_applyParaProps(2, &pap, nullptr, reader), Res_ok);
    EXPECT_EQ(pap.jc, 2);
    ASSERT_EQ(Word_papxAtCp(9, &height, &papx, reader), Res_ok);
    EXPECT_EQ(papx, nullptr);
    // The strict test: the end of the last run is no run.
    EXPECT_EQ(Word_papxAtCp(0x10, &height, &papx, reader), Res_wordNotFound);
}

TEST_F(TablesTest, BinTableShorterThanItsPageCount)
{
    // Three consecutive PAPX pages at 0x600, 0x800, 0xA00; the table lists
    // the first only, cpnBte counts three (the stream holds eight pages).
    std::string p1 = page({0x400, 0x408}, {0}, 13, 1);
    std::string p2 = page({0x408, 0x410}, {0}, 13, 1);
    std::string p3 = page({0x410, 0x418, 0x420}, {0, 0}, 13, 2);
    Fib97 fib;
    fib.fc(0x400, 0x420).ccp(0, 0x20).cpnBte(0, 3).pair(WordPair_plcfbtePapx, 16, 12);
    std::string doc = placeAt(placeAt(placeAt(fib.b, 0x600, p1), 0x800, p2), 0xA00, p3);
    doc = placeAt(doc, 0xFFF, bytes({0}));
    std::string table = std::string(16, '\0') + le32(0x400) + le32(0x408) + le32(3);
    ASSERT_EQ(openStreams(doc, table), Res_ok);
    ASSERT_EQ(Word_readPieceTable(reader), Res_ok);
    ASSERT_EQ(Word_readBinTables(reader), Res_ok);
    ASSERT_EQ(reader->papx.count, 3u);
    EXPECT_EQ(reader->papx.fcs[1], 0x408u);
    EXPECT_EQ(reader->papx.fcs[2], 0x410u);
    EXPECT_EQ(reader->papx.fcs[3], 0x420u);
    std::vector<uint32_t> ends;
    for (uint32_t cp = 0, end = 0; cp < 0x20; cp = end) {
        ASSERT_EQ(Word_nextParaEnd(cp, &end, reader), Res_ok);
        ends.push_back(end);
    }
    EXPECT_EQ(ends, (std::vector<uint32_t>{8, 16, 24, 32}));
    uint32_t end = 0;
    EXPECT_EQ(Word_nextParaEnd(0x20, &end, reader), Res_wordSubdocEnd);
    // A page count far beyond the stream sizes nothing beyond its pages.
    fib.cpnBte(0, 0x7FFFFFFF);
    doc.replace(0, 898, fib.b);
    ASSERT_EQ(openStreams(doc, table), Res_ok);
    ASSERT_EQ(Word_readBinTables(reader), Res_ok);
    EXPECT_EQ(reader->papx.count, 3u);
}

TEST_F(TablesTest, ABinTableNamingPagesAgainReadsNoMoreThanTheStreamHolds)
{
    // One CHPX page at 0x600 (bold from 0x400 to 0x500) that a bin table
    // of 100 entries names again and again; the stream holds eight pages.
    // Only as many entries as the stream has pages are read; the text they
    // cover keeps its properties, and the text past them has none.
    std::string chp = page({0x400, 0x500}, {0xF0}, 1, 1);
    chp.replace(0x1E0, 4, bytes({3, 0x35, 0x08, 1}));
    constexpr uint32_t entries = 100;
    std::string table = std::string(16, '\0');
    for (uint32_t k = 0; k <= entries; k++)
        table += le32(0x400 + k);
    for (uint32_t k = 0; k < entries; k++)
        table += le32(3);
    Fib97 fib;
    fib.fc(0x400, 0x480).ccp(0, 0x80).pair(WordPair_plcfbteChpx, 16, 4 + 8 * entries);
    std::string doc = placeAt(placeAt(fib.b, 0x600, chp), 0xFFF, bytes({0}));
    ASSERT_EQ(openStreams(doc, table), Res_ok);
    ASSERT_EQ(Word_readPieceTable(reader), Res_ok);
    ASSERT_EQ(Word_readBinTables(reader), Res_ok);
    EXPECT_EQ(reader->chpx.count, 8u);
    EXPECT_EQ(reader->chpx.fcs[8], 0x408u);
    const uint8_t *chpx = nullptr;
    for (uint32_t cp : {0u, 5u, 7u}) {
        SCOPED_TRACE(cp);
        ASSERT_EQ(Word_chpxAtCp(cp, &chpx, reader), Res_ok);
        WordChp chp2;
        Word_defaultChp(&chp2);
        ASSERT_EQ(Word_applyRunProps(cp, &chp2, reader), Res_ok);
        EXPECT_EQ(chp2.fBold, 1);
    }
    EXPECT_EQ(Word_chpxAtCp(0x20, &chpx, reader), Res_wordNotFound);
}

TEST_F(TablesTest, APieceAtTheEndOfTheLastParagraphRunEndsNoParagraph)
{
    // 8-bit pieces: cp 0-8 at 0x400, cp 8-9 at 0x410 (one character a fast
    // save put just past the page's last run), cp 9-17 at 0x408. The PAPX
    // page holds the runs [0x400, 0x408) and [0x408, 0x410). The lone
    // piece ends no paragraph: the search goes on in the next piece, whose
    // run ends the paragraph, instead of giving up at it.
    std::string p = page({0x400, 0x408, 0x410}, {0, 0}, 13, 2);
    std::string clx = pcdt({0, 8, 9, 17}, {0x40000800, 0x40000820, 0x40000810});
    std::string bin = le32(0x400) + le32(0x410) + le32(3);
    Fib97 fib;
    fib.fc(0x400, 0x420)
        .ccp(0, 17)
        .pair(WordPair_clx, 16, uint32_t(clx.size()))
        .pair(WordPair_plcfbtePapx, 16 + uint32_t(clx.size()), 12);
    std::string doc = placeAt(placeAt(fib.b, 0x600, p), 0x9FF, bytes({0}));
    ASSERT_EQ(openStreams(doc, std::string(16, '\0') + clx + bin), Res_ok);
    ASSERT_EQ(Word_readPieceTable(reader), Res_ok);
    ASSERT_EQ(Word_readBinTables(reader), Res_ok);
    ASSERT_EQ(reader->pieceCount, 3u);
    uint32_t end = 0;
    ASSERT_EQ(Word_nextParaEnd(0, &end, reader), Res_ok);
    EXPECT_EQ(end, 8u);
    ASSERT_EQ(Word_nextParaEnd(8, &end, reader), Res_ok);
    EXPECT_EQ(end, 17u);
    EXPECT_EQ(Word_nextParaEnd(17, &end, reader), Res_wordSubdocEnd);
}

// A Word 97 style sheet: the header, then the STDs.
std::string styleSheet(const std::vector<std::string> &stds, uint32_t cstd = 0)
{
    std::string head = le16(cstd ? cstd : uint32_t(stds.size())) + le16(10) + le16(1) + le16(91) +
                       le16(15) + le16(0) + le16(0) + le16(0) + le16(0) + le16(0);
    std::string out = le16(uint32_t(head.size())) + head;
    for (const std::string &s : stds)
        out += le16(uint32_t(s.size())) + s;
    return out;
}

std::string std97(uint32_t sti, uint32_t sgc, uint32_t base, const std::u16string &name,
                  const std::vector<std::string> &upxs)
{
    std::string s =
        le16(sti) + le16(sgc | (base << 4)) + le16(uint32_t(upxs.size())) + le16(0) + le16(0);
    s += le16(uint32_t(name.size()));
    for (char16_t c : name)
        s += le16(c);
    s += le16(0);
    for (const std::string &u : upxs) {
        if (s.size() & 1)
            s += '\0';
        s += le16(uint32_t(u.size())) + u;
    }
    if (s.size() & 1)
        s += '\0';
    return s;
}

int openStyles(TablesTest *t, const std::string &sheet)
{
    Fib97 fib;
    fib.pair(WordPair_stshf, 16, uint32_t(sheet.size()));
    return t->openStreams(fib.b, std::string(16, '\0') + sheet);
}

TEST_F(TablesTest, LongBaseChainUsesNoRecursion)
{
    // Style i is based on i + 1; the last sets bold. Four thousand deep
    // (a base index has twelve bits).
    const uint32_t n = 4000;
    std::vector<std::string> stds;
    stds.push_back(std97(0, 1, 4095, u"Normal", {le16(0), ""}));
    for (uint32_t i = 1; i < n; i++)
        stds.push_back(std97(100, 1, i + 1 < n ? i + 1 : 4095, u"S",
                             {le16(i), i + 1 < n ? std::string() : le16(0x0835) + bytes({1})}));
    ASSERT_EQ(openStyles(this, styleSheet(stds)), Res_ok);
    ASSERT_EQ(Word_readStyleSheet(reader), Res_ok);
    ASSERT_EQ(reader->styleCount, n);
    EXPECT_EQ(reader->styles[1].chp.fBold, 1);
    EXPECT_EQ(reader->styles[1].pap.istd, 1);
    EXPECT_EQ(reader->styles[n / 2].chp.fBold, 1);
}

TEST_F(TablesTest, BaseLoopsEmptySlotsAndLaterBases)
{
    std::vector<std::string> stds = {
        std97(0, 1, 4095, u"Normal", {le16(0), ""}),
        std97(1, 1, 2, u"A", {le16(1) + le16(0x2403) + bytes({1}), ""}),
        std97(2, 1, 1, u"B", {le16(2), le16(0x0835) + bytes({1})}),
        "",
        std97(4, 1, 5, u"Later", {le16(4), ""}),
        std97(5, 1, 0, u"Base", {le16(5) + le16(0x840F) + le16(720), ""}),
        std97(65, 2, 4095, u"Default Paragraph Font", {""}),
        std97(7, 1, 3, u"On empty", {le16(7), ""}),
        std97(8, 1, 4000, u"Past the end", {le16(8), ""}),
    };
    ASSERT_EQ(openStyles(this, styleSheet(stds)), Res_ok);
    ASSERT_EQ(Word_readStyleSheet(reader), Res_ok);
    // A and B name each other: B started from the defaults (A was in
    // progress), then A took B's records.
    EXPECT_EQ(reader->styles[2].pap.jc, 0);
    EXPECT_EQ(reader->styles[2].chp.fBold, 1);
    EXPECT_EQ(reader->styles[1].pap.jc, 1);
    EXPECT_EQ(reader->styles[1].chp.fBold, 1);
    EXPECT_FALSE(reader->styles[3].defined);
    EXPECT_EQ(reader->styles[4].pap.dxaLeft, 720) << "its base comes later in the sheet";
    EXPECT_EQ(reader->styles[7].pap.dxaLeft, 0) << "based on an empty slot";
    EXPECT_TRUE(reader->styles[8].defined) << "a base past the sheet starts from the defaults";
    EXPECT_EQ(reader->istdDefaultFont, 6u);
    // Every paragraph style takes the default paragraph font as its
    // character style, those before it in the sheet too.
    for (uint32_t istd : {0u, 1u, 2u, 4u, 5u, 7u, 8u})
        EXPECT_EQ(reader->styles[istd].chp.istd, 6) << "paragraph style " << istd;
    const uint8_t *std = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(Word_findStd(3, &std, &size, reader), Res_wordEmptyStyle);
    EXPECT_EQ(Word_findStd(9, &std, &size, reader), Res_wordBadIstd);
}

TEST_F(TablesTest, StyleSheetHeaders)
{
    WordStshi h;
    ASSERT_EQ(openStreams(Fib97().b, std::string(16, '\0')), Res_ok);
    std::string shortHead = le16(12) + std::string(12, '\0');
    const uint8_t *b = reinterpret_cast<const uint8_t *>(shortHead.data());
    EXPECT_EQ(Word_readStshi(b, uint32_t(shortHead.size()), &h, reader), Res_wordShortStshi);
    reader->fib.wIdent = 0x1234;
    EXPECT_EQ(Word_readStshi(b, uint32_t(shortHead.size()), &h, reader), Res_wordNotWord);
    reader->fib.wIdent = Word_identWord97;
    std::string big = le16(30) + std::string(20, '\0');
    b = reinterpret_cast<const uint8_t *>(big.data());
    EXPECT_EQ(Word_readStshi(b, uint32_t(big.size()), &h, reader), Res_wordBigStshi);
    // A 14-byte header: the further fonts stay 0; a first font beyond the
    // font table becomes 0.
    std::string w6 =
        le16(14) + le16(3) + le16(8) + std::string(8, '\0') + le16(9) + le16(7) + le16(7);
    b = reinterpret_cast<const uint8_t *>(w6.data());
    reader->fontCount = 5;
    ASSERT_EQ(Word_readStshi(b, uint32_t(w6.size()), &h, reader), Res_ok);
    EXPECT_EQ(h.cstd, 3);
    EXPECT_EQ(h.ftcStandardChp[0], 0);
    EXPECT_EQ(h.ftcStandardChp[1], 0);
    // A huge style count in a small sheet sizes only the slots it holds.
    ASSERT_EQ(openStyles(this, styleSheet({std97(0, 1, 4095, u"Normal", {le16(0), ""})}, 65535)),
              Res_ok);
    ASSERT_EQ(Word_readStyleSheet(reader), Res_ok);
    EXPECT_LE(reader->styleCount, 64u);
    EXPECT_TRUE(reader->styles[0].defined);
}

// A toggle of 0x80 or 0x81 takes its base from the run's character style,
// whose own list may hold such a toggle again: a character style that
// toggles relative to itself (directly, or as the default character style
// that every paragraph style names) ends after a bounded depth instead of
// recursing until the stack runs out.
TEST_F(TablesTest, StyleTogglingRelativeToItselfEnds)
{
    const std::string invert = le16(0x0835) + bytes({0x81});
    struct Case {
        const char *what;
        std::vector<std::string> stds;
    } cases[] = {
        {"default character style",
         {std97(0, 1, 4095, u"Normal", {le16(0), ""}),
          std97(65, 2, 4095, u"Default Paragraph Font", {invert})}},
        {"character style naming itself",
         {std97(0, 1, 4095, u"Normal", {le16(0), ""}),
          std97(65, 2, 4095, u"Default Paragraph Font", {""}),
          std97(100, 2, 4095, u"Self", {le16(0x4A30) + le16(2) + invert})}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(openStyles(this, styleSheet(c.stds)), Res_ok);
        ASSERT_EQ(Word_readStyleSheet(reader), Res_ok);
        const uint32_t last = uint32_t(c.stds.size()) - 1;
        ASSERT_TRUE(reader->styles[last].defined);
        // A run in that style toggling relative to it.
        WordChp run;
        Word_defaultChp(&run);
        run.istd = uint16_t(last);
        run.istdPara = 0;
        std::string list = le16(uint32_t(invert.size())) + invert;
        EXPECT_EQ(Word_applyGrpprl(nullptr, nullptr, &run, nullptr, nullptr, 8,
                                   reinterpret_cast<const uint8_t *>(list.data()), reader),
                  Res_ok);
    }
}

// A character style whose list names itself many times: each naming
// applies the style's whole list again, down to the depth limit, so the
// work would grow as the fourth power of the count. The styles applied
// from one outermost list are bounded instead, when the sheet is read and
// when a run names the style.
TEST_F(TablesTest, StyleNamingItselfManyTimesIsAppliedBoundedTimes)
{
    const uint32_t k = 40;
    std::string self;
    for (uint32_t i = 0; i < k; i++)
        self += le16(0x4A30) + le16(2);
    self += le16(0x0835) + bytes({0x81});
    ASSERT_EQ(openStyles(this, styleSheet({std97(0, 1, 4095, u"Normal", {le16(0), ""}),
                                           std97(65, 2, 4095, u"Default Paragraph Font", {""}),
                                           std97(100, 2, 4095, u"Self", {self})})),
              Res_ok);
    ASSERT_EQ(Word_readStyleSheet(reader), Res_ok);
    ASSERT_TRUE(reader->styles[2].defined);
    EXPECT_LE(reader->listApplies, 64u) << "while the sheet was read";
    WordChp run;
    Word_defaultChp(&run);
    run.istdPara = 0;
    std::string list = le16(0x4A30) + le16(2) + le16(0x0835) + bytes({0x81});
    list = le16(uint32_t(list.size())) + list;
    EXPECT_EQ(Word_applyGrpprl(nullptr, nullptr, &run, nullptr, nullptr, 8,
                               reinterpret_cast<const uint8_t *>(list.data()), reader),
              Res_ok);
    EXPECT_EQ(run.istd, 2);
    EXPECT_LE(reader->listApplies, 64u) << "for a run";
    EXPECT_GT(reader->listApplies, 0u) << "the run's style was applied";
}

// Every run naming a character style walks that style's whole list again.
// Runs naming a short style have it applied every time; runs naming one of
// some 30 kB have it applied while the bytes earned by the lists walked
// before them pay for it, so that the work stays in proportion to the
// lists walked rather than growing as runs x style size. Each run still
// names its style, and a short style is applied again at once.
TEST_F(TablesTest, RunsNamingALongStylePayForItsBytes)
{
    std::string longList = le16(0x0836) + bytes({1}); // italic
    while (longList.size() < 30000)
        longList += le16(0x4A43) + le16(24);
    ASSERT_EQ(
        openStyles(this, styleSheet({std97(0, 1, 4095, u"Normal", {le16(0), ""}),
                                     std97(65, 2, 4095, u"Default Paragraph Font", {""}),
                                     std97(100, 2, 4095, u"Short", {le16(0x0835) + bytes({1})}),
                                     std97(100, 2, 4095, u"Long", {longList})})),
        Res_ok);
    ASSERT_EQ(Word_readStyleSheet(reader), Res_ok);
    ASSERT_TRUE(reader->styles[2].defined && reader->styles[3].defined);
    auto run = [&](uint32_t istd) {
        WordChp chp;
        Word_defaultChp(&chp);
        chp.istdPara = 0;
        std::string list = le16(0x4A30) + le16(istd);
        list = le16(uint32_t(list.size())) + list;
        EXPECT_EQ(Word_applyGrpprl(nullptr, nullptr, &chp, nullptr, nullptr, 8,
                                   reinterpret_cast<const uint8_t *>(list.data()), reader),
                  Res_ok);
        EXPECT_EQ(chp.istd, istd);
        return chp;
    };
    uint32_t shortApplied = 0, longApplied = 0;
    for (int i = 0; i < 10000; i++)
        shortApplied += run(2).fBold;
    EXPECT_EQ(shortApplied, 10000u);
    for (int i = 0; i < 2000; i++) {
        WordChp chp = run(3);
        longApplied += chp.fItalic;
        if (chp.fItalic) {
            EXPECT_EQ(chp.hps, 24);
        }
    }
    // The reserve pays for some 139 of them, the 2,000 lists some 272 more.
    EXPECT_GT(longApplied, 300u);
    EXPECT_LT(longApplied, 500u);
    EXPECT_EQ(run(2).fBold, 1);
}

TEST_F(TablesTest, StyleNamesBecomeCountedSixteenBitStrings)
{
    // Word 97: cch and 16-bit characters. Word 6: a length byte, 8-bit
    // Latin-1 characters and a NUL; the character list after the name
    // (bold, Word 6 opcode 85) must still be found at the next even offset.
    std::vector<std::string> stds = {std97(0, 1, 4095, u"Normal", {le16(0), ""}),
                                     std97(65, 2, 4095, u"D\u00e9faut", {""})};
    ASSERT_EQ(openStyles(this, styleSheet(stds)), Res_ok);
    ASSERT_EQ(Word_readStyleSheet(reader), Res_ok);
    ASSERT_NE(reader->styles[1].name, nullptr);
    EXPECT_EQ(std::u16string(reader->styles[1].name, 7),
              std::u16string(1, char16_t(6)) + u"D\u00e9faut");

    std::string w6 = le16(65) + le16(2 | (4095 << 4)) + le16(1) + le16(0) + le16(0) +
                     bytes({4, 'C', 0xE9, 'z', 'e', 0});
    w6 += le16(2) + bytes({85, 1});
    ASSERT_EQ(openStyles(this, styleSheet({std97(0, 1, 4095, u"Normal", {le16(0), ""}), w6})),
              Res_ok);
    reader->fib.wIdent = Word_identWord6;
    ASSERT_EQ(Word_readStyleSheet(reader), Res_ok);
    ASSERT_TRUE(reader->styles[1].defined);
    ASSERT_NE(reader->styles[1].name, nullptr);
    EXPECT_EQ(std::u16string(reader->styles[1].name, 5),
              std::u16string(1, char16_t(4)) + u"C\u00e9ze");
    EXPECT_EQ(reader->styles[1].chp.fBold, 1);
    EXPECT_EQ(reader->styles[1].chp.istd, 1);
    EXPECT_EQ(reader->istdDefaultFont, 1u);
}

TEST_F(TablesTest, StylesOnNoBaseStartInTheStandardFonts)
{
    // Standard fonts 3, 4 and 2 of five; Normal sets no font, Heading sets
    // its first font to 1, and a table style starts from Normal.
    std::vector<std::string> stds = {
        std97(0, 1, 4095, u"Normal", {le16(0), ""}),
        std97(1, 1, 0, u"Heading", {le16(1), le16(0x4A4F) + le16(1)}),
        std97(100, 1, 4095, u"Free", {le16(2), ""}),
    };
    std::string sheet = styleSheet(stds);
    struct Case {
        uint16_t standard[3];
        uint16_t normal[3];
    } cases[] = {
        {{3, 4, 2}, {3, 4, 2}},
        {{9, 4, 7}, {0, 4, 0}}, // indexes past the font table stay 0
        {{0, 0, 0}, {0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.standard[0]);
        std::string s = sheet;
        for (int k = 0; k < 3; k++)
            s.replace(size_t(14 + 2 * k), 2, le16(c.standard[k]));
        ASSERT_EQ(openStyles(this, s), Res_ok);
        reader->fontCount = 5; // the reader holds no entries: only the count is read
        ASSERT_EQ(Word_readStyleSheet(reader), Res_ok);
        reader->fontCount = 0;
        for (int k = 0; k < 3; k++) {
            EXPECT_EQ(reader->styles[0].chp.ftc[k], c.normal[k]) << k;
            EXPECT_EQ(reader->styles[2].chp.ftc[k], c.normal[k]) << k;
        }
        EXPECT_EQ(reader->styles[1].chp.ftc[0], 1);
        EXPECT_EQ(reader->styles[1].chp.ftc[1], c.normal[1]);
    }
}

// Sections that name one SEPX share the one copy read for the first of
// them (a table of many entries naming one large SEPX would otherwise copy
// it for each), and each section still has its own properties.
TEST_F(TablesTest, SectionsNamingOneSepxShareItsCopy)
{
    Fib97 fib;
    fib.pair(WordPair_plcfsed, 16, 52);
    const std::string first = le16(4) + bytes({0x0B, 0x30, 1, 0});
    const std::string second = le16(2) + bytes({0x09, 0x30});
    std::string doc = placeAt(fib.b, 1024, first);
    doc = placeAt(doc, 1100, second);
    std::string table = std::string(16, '\0') + le32(0) + le32(10) + le32(20) + le32(30);
    for (uint32_t fc : {1024u, 1100u, 1024u})
        table += le16(0) + le32(fc) + le16(0) + le32(0);
    ASSERT_EQ(openStreams(doc, table), Res_ok);
    ASSERT_EQ(Word_readSections(reader), Res_ok);
    ASSERT_EQ(reader->sectionCount, 3u);
    const WordSection *sec = reader->sections;
    ASSERT_NE(sec[0].sepx, nullptr);
    ASSERT_NE(sec[1].sepx, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(sec[0].sepx), first.size()), first);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(sec[1].sepx), second.size()), second);
    EXPECT_EQ(sec[2].sepx, sec[0].sepx);
    EXPECT_NE(sec[1].sepx, sec[0].sepx);
    EXPECT_EQ(sec[2].start, 20u);
    EXPECT_EQ(sec[2].end, 30u);
}

// SEPXs that overlap in the document stream are read once, as one block
// that every section naming a place inside it points into (a table of
// many entries naming places inside one large SEPX would otherwise copy
// up to 64 KiB for each): each section still reads its own size and bytes.
TEST_F(TablesTest, SepxsOverlappingInTheFileShareOneBlock)
{
    Fib97 fib;
    fib.pair(WordPair_plcfsed, 16, 4 + 16 * 4);
    // At 1024 a SEPX of 2 bytes whose second word starts one of 6 bytes at
    // 1026 (which runs on past the first); at 1040 one of its own.
    const std::string block = le16(2) + le16(6) + bytes({1, 2, 3, 4, 5, 6});
    const std::string apart = le16(2) + bytes({0x09, 0x30});
    std::string doc = placeAt(fib.b, 1024, block);
    doc = placeAt(doc, 1040, apart);
    std::string table = std::string(16, '\0') + le32(0) + le32(10) + le32(20) + le32(30) + le32(40);
    for (uint32_t fc : {1026u, 1040u, 1024u, 1024u})
        table += le16(0) + le32(fc) + le16(0) + le32(0);
    ASSERT_EQ(openStreams(doc, table), Res_ok);
    ASSERT_EQ(Word_readSections(reader), Res_ok);
    ASSERT_EQ(reader->sectionCount, 4u);
    const WordSection *sec = reader->sections;
    auto bytesOf = [](const WordSection &s, size_t n) {
        return std::string(reinterpret_cast<const char *>(s.sepx), n);
    };
    for (uint32_t i = 0; i < 4; i++)
        ASSERT_NE(sec[i].sepx, nullptr) << i;
    EXPECT_EQ(bytesOf(sec[0], 8), block.substr(2));
    EXPECT_EQ(bytesOf(sec[1], 4), apart);
    EXPECT_EQ(bytesOf(sec[2], 4), block.substr(0, 4));
    EXPECT_EQ(sec[0].sepx, sec[2].sepx + 2);
    EXPECT_EQ(sec[3].sepx, sec[2].sepx);
    EXPECT_EQ(sec[3].start, 30u);
    EXPECT_EQ(sec[3].end, 40u);
}

TEST_F(TablesTest, SectionTables)
{
    // No table: one section over the main text.
    ASSERT_EQ(openStreams(Fib97().ccp(0, 50).b, std::string(16, '\0')), Res_ok);
    ASSERT_EQ(Word_readSections(reader), Res_ok);
    ASSERT_EQ(reader->sectionCount, 1u);
    EXPECT_EQ(reader->sections[0].end, 50u);
    EXPECT_EQ(reader->sections[0].sepx, nullptr);
    uint32_t start = 0, end = 0, flag = 0;
    EXPECT_EQ(Word_sectionAtCp(50, &start, &end, reader), Res_wordNotFound);
    Word_isSectionMark(49, &flag, reader);
    EXPECT_EQ(flag, 0u);
    // A length that does not fit 16-byte entries.
    Fib97 bad;
    bad.pair(WordPair_plcfsed, 16, 21);
    ASSERT_EQ(openStreams(bad.b, std::string(64, '\0')), Res_ok);
    EXPECT_EQ(Word_readSections(reader), Res_wordBadSections);
    // A SEPX beyond the document stream gives the stream's error.
    Fib97 far;
    far.pair(WordPair_plcfsed, 16, 20);
    std::string table =
        std::string(16, '\0') + le32(0) + le32(10) + le16(0) + le32(900000) + le16(0) + le32(0);
    ASSERT_EQ(openStreams(far.b, table), Res_ok);
    EXPECT_EQ(Word_readSections(reader), Res_oleStreamEnd);
    // A sub-document above 7 is refused and leaves no stale position.
    uint32_t rel = 1234;
    EXPECT_EQ(Word_cpInSubdoc(8, 0, &rel, &reader->fib), Res_wordBadSubdoc);
    EXPECT_EQ(rel, 0u);
}

// In a complex file a section takes the modifier of the piece that holds
// its last CP; an empty piece starting at the same CP holds nothing, and
// its modifier must not be taken instead.
TEST_F(TablesTest, SectionsTakeTheModifierOfThePieceHoldingTheirLastCp)
{
    // Prc 0 sets the section start to 1, Prc 1 to 3.
    std::string prcs = bytes({1}) + le16(3) + le16(0x3009) + bytes({1}) + bytes({1}) + le16(3) +
                       le16(0x3009) + bytes({3});
    struct Case {
        std::vector<uint32_t> cps;
        std::vector<uint16_t> prms;
        uint8_t bkc;
    };
    const Case cases[] = {
        {{0, 20}, {3}, 3},
        {{0, 0, 20}, {1, 3}, 3},  // an empty piece first
        {{0, 10, 20}, {3, 1}, 1}, // the last CP lies in the second piece
        {{0, 20, 20}, {3, 1}, 3}, // an empty piece after the end
    };
    for (const Case &c : cases) {
        std::string plc;
        for (uint32_t cp : c.cps)
            plc += le32(cp);
        for (uint16_t prm : c.prms)
            plc += le16(0) + le32(0x40000800) + le16(prm);
        ASSERT_EQ(withClx(prcs + bytes({2}) + le32(uint32_t(plc.size())) + plc), Res_ok);
        ASSERT_EQ(Word_readPieceTable(reader), Res_ok);
        ASSERT_EQ(reader->pieceCount, uint32_t(c.prms.size()));
        ASSERT_EQ(Word_readSections(reader), Res_ok);
        reader->fib.flags |= 4;
        WordSep sep;
        Word_defaultSep(&sep);
        ASSERT_EQ(Word_readSectionProps(5, &sep, reader), Res_ok);
        EXPECT_EQ(sep.bkc, c.bkc) << c.cps.size() << " pieces, second CP " << c.cps[1];
    }
}

TEST_F(TablesTest, HeaderRanges)
{
    // Word 97: a table that ends before the second section's stories.
    std::string hdd;
    for (uint32_t i = 0; i < 14; i++)
        hdd += le32(10 * i);
    Fib97 fib;
    fib.ccp(0, 100).ccp(1, 5).pair(WordPair_plcfhdd, 16, uint32_t(hdd.size()));
    ASSERT_EQ(openStreams(fib.b, std::string(16, '\0') + hdd), Res_ok);
    ASSERT_EQ(Word_readHeaderTable(reader), Res_ok);
    uint32_t start = 0, end = 0;
    ASSERT_EQ(Word_headerRange(0, 1, &start, &end, reader), Res_ok);
    EXPECT_EQ(start, 70u + 105u);
    EXPECT_EQ(end, 80u + 105u);
    ASSERT_EQ(Word_headerRange(1, 1, &start, &end, reader), Res_ok);
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(end, 0u);
    // Word 6: story flags 0x05 after one separator story: the even header
    // (kind 0) is story 1, the odd header (kind 1) is absent, the even
    // footer (kind 2) is story 2.
    reader->fib.wIdent = Word_identWord6;
    reader->hddStoryCounter = 1;
    reader->sectGrpfIhdt = 0x05;
    ASSERT_EQ(Word_headerRange(0, 0, &start, &end, reader), Res_ok);
    EXPECT_EQ(start, 10u + 105u);
    EXPECT_EQ(end, 20u + 105u);
    ASSERT_EQ(Word_headerRange(0, 1, &start, &end, reader), Res_ok);
    EXPECT_EQ(end, 0u);
    ASSERT_EQ(Word_headerRange(0, 2, &start, &end, reader), Res_ok);
    EXPECT_EQ(start, 20u + 105u);
    // The last entry of the table: an empty range without the offset.
    reader->hddStoryCounter = 13;
    reader->sectGrpfIhdt = 0x01;
    ASSERT_EQ(Word_headerRange(0, 0, &start, &end, reader), Res_ok);
    EXPECT_EQ(start, 130u);
    EXPECT_EQ(end, 130u);
    reader->fib.wIdent = 0x1234;
    EXPECT_EQ(Word_headerRange(0, 0, &start, &end, reader), Res_wordNotWord);
}

TEST_F(TablesTest, FieldTablesCountWholeDescriptors)
{
    // The main text's field table at 16 of the table stream: fields at CPs
    // 3 and 8, the closing CP 12, then the descriptors {19, 37} and
    // {21, 0}. Bytes after the last whole descriptor do not drop the
    // table; a length short of one descriptor reads none.
    const std::string plc = le32(3) + le32(8) + le32(12) + bytes({19, 37, 21, 0});
    struct Case {
        uint32_t lcb;
        const char *why;
        bool found;
    } cases[] = {
        {16, "exact length", true},
        {18, "two bytes past the last descriptor", true},
        {21, "five bytes past the last descriptor", true},
        {9, "shorter than one descriptor", false},
        {0, "no table", false},
    };
    for (const Case &c : cases) {
        Fib97 fib;
        fib.ccp(0, 20).pair(16, 16, c.lcb);
        ASSERT_EQ(openStreams(fib.b, std::string(16, '\0') + plc + std::string(8, '\x7F')), Res_ok)
            << c.why;
        reader->load = static_cast<WordLoad *>(Mem_calloc(1, sizeof(WordLoad)));
        ASSERT_NE(reader->load, nullptr);
        ASSERT_EQ(Word_readFieldTables(reader), Res_ok) << c.why;
        uint8_t fld[2] = {};
        EXPECT_EQ(Word_fieldAt(3, 0, fld, reader), c.found ? int(Res_ok) : int(Res_wordNoFieldAtCp))
            << c.why;
        if (c.found) {
            EXPECT_EQ(reader->load->fieldCounts[0], 2u) << c.why;
            EXPECT_EQ(fld[0], 19) << c.why;
            EXPECT_EQ(fld[1], 37) << c.why;
            ASSERT_EQ(Word_fieldAt(8, 0, fld, reader), Res_ok) << c.why;
            EXPECT_EQ(fld[0], 21) << c.why;
        }
        EXPECT_EQ(Word_fieldAt(12, 0, fld, reader), Res_wordNoFieldAtCp) << c.why;
        Word_freeFieldTables(reader);
        Mem_free(reader->load);
        reader->load = nullptr;
    }
}

TEST_F(TablesTest, BookmarkTablesThatDoNotAgree)
{
    std::string sttb = le16(0xFFFF) + le16(3) + le16(0);
    for (const char16_t *n : {u"a", u"bb", u"ccc"}) {
        std::u16string s(n);
        sttb += le16(uint32_t(s.size()));
        for (char16_t c : s)
            sttb += le16(c);
    }
    auto plc = [](std::vector<uint32_t> cps, std::string data) {
        std::string s;
        for (uint32_t c : cps)
            s += le32(c);
        return s + data;
    };
    struct {
        std::string bkf, bkl;
        uint32_t count;
    } cases[] = {
        {plc({1, 2, 3, 9}, le32(0) + le32(1) + le32(2)), plc({5, 6, 7, 9}, ""), 3},
        {plc({1, 2, 3, 9}, le32(0) + le32(1) + le32(2)).substr(0, 27), plc({5, 6, 7, 9}, ""), 0},
        {plc({1, 2, 3, 9}, le32(0) + le32(1) + le32(2)), plc({5, 6, 7}, ""), 0},
        {plc({1, 2, 3, 9}, le32(0) + le32(9) + le32(2)), plc({5, 6, 7, 9}, ""), 0},
    };
    for (const auto &c : cases) {
        std::string table = std::string(16, '\0') + sttb;
        Fib97 fib;
        fib.pair(WordPair_sttbfbkmk, 16, uint32_t(sttb.size()));
        fib.pair(WordPair_plcfbkf, uint32_t(table.size()), uint32_t(c.bkf.size()));
        table += c.bkf;
        fib.pair(WordPair_plcfbkl, uint32_t(table.size()), uint32_t(c.bkl.size()));
        table += c.bkl;
        ASSERT_EQ(openStreams(fib.b, table), Res_ok);
        ASSERT_EQ(Word_readBookmarks(reader), Res_ok);
        EXPECT_EQ(reader->bookmarks ? reader->bookmarks->count : 0u, c.count);
    }
}

// The forms of the name table: 16-bit or 8-bit strings, a count given or
// found by walking the strings (a count of 0, and every Word 6/95 table),
// extra bytes after each string, and tables that run short.
TEST_F(TablesTest, BookmarkNameTablesOfEachForm)
{
    auto names = [](bool wide, uint32_t extra) {
        std::string s;
        for (const char *n : {"a", "bb", "ccc"}) {
            uint32_t length = uint32_t(strlen(n));
            s += wide ? le16(length) : std::string(1, char(length));
            for (const char *c = n; *c; c++)
                s += wide ? le16(uint8_t(*c)) : std::string(1, *c);
            s += std::string(extra, '\x55');
        }
        return s;
    };
    const std::string bkf = le32(1) + le32(2) + le32(3) + le32(9) + le32(2) + le32(1) + le32(0);
    const std::string bkl = le32(5) + le32(6) + le32(7) + le32(9);
    struct Case {
        const char *why;
        uint32_t ident;
        std::string sttb;
        int result;
        uint32_t count;
    } cases[] = {
        {"16-bit, count given", Word_identWord97, le16(0xFFFF) + le16(3) + le16(0) + names(true, 0),
         Res_ok, 3},
        {"16-bit, count 0: walked", Word_identWord97,
         le16(0xFFFF) + le16(0) + le16(0) + names(true, 0), Res_ok, 3},
        {"8-bit with 2 extra bytes each", Word_identWord97, le16(3) + le16(2) + names(false, 2),
         Res_ok, 3},
        {"count 0 walked over extra bytes", Word_identWord97, le16(0) + le16(2) + names(false, 2),
         Res_ok, 3},
        {"Word 6/95: size word, walked", Word_identWord6, le16(13) + names(false, 0), Res_ok, 3},
        {"Word 6/95, 16-bit", Word_identWord6, le16(0xFFFF) + le16(20) + names(true, 0), Res_ok, 3},
        {"last name cut short", Word_identWord97,
         le16(0xFFFF) + le16(3) + le16(0) + names(true, 0).substr(0, 16), Res_ok, 0},
        {"walk that runs short", Word_identWord6, le16(13) + names(false, 0).substr(0, 8), Res_ok,
         0},
        {"count 2 against tables of 3", Word_identWord97,
         le16(0xFFFF) + le16(2) + le16(0) + names(true, 0), Res_ok, 0},
        {"too short for a count", Word_identWord97, le16(0xFFFF) + le16(3), Res_ok, 0},
        {"unknown wIdent", 0x1234, le16(0xFFFF) + le16(3) + le16(0) + names(true, 0),
         Res_wordNotWord, 0},
    };
    for (const Case &c : cases) {
        std::string table = std::string(16, '\0') + c.sttb;
        Fib97 fib;
        fib.pair(WordPair_sttbfbkmk, 16, uint32_t(c.sttb.size()));
        fib.pair(WordPair_plcfbkf, uint32_t(table.size()), uint32_t(bkf.size()));
        table += bkf;
        fib.pair(WordPair_plcfbkl, uint32_t(table.size()), uint32_t(bkl.size()));
        table += bkl;
        ASSERT_EQ(openStreams(fib.b, table), Res_ok) << c.why;
        reader->fib.wIdent = c.ident;
        ASSERT_EQ(Word_readBookmarks(reader), c.result) << c.why;
        const WordBookmarks *b = reader->bookmarks;
        ASSERT_EQ(b ? b->count : 0u, c.count) << c.why;
        if (!b)
            continue;
        const char16_t *want[3] = {u"a", u"bb", u"ccc"};
        for (uint32_t i = 0; i < 3; i++)
            EXPECT_EQ(std::u16string(Word_bookmarkName(reader, i)), want[i]) << c.why;
        // The ends follow each bookmark's end index: the first bookmark
        // ends last.
        EXPECT_EQ(b->entries[0].end, 7u) << c.why;
        EXPECT_EQ(b->entries[2].end, 5u) << c.why;
        EXPECT_EQ(b->ends[0].index, 2u) << c.why;
    }
}

// End CPs far apart (a damaged or hostile table) still sort into one
// order, that of the CPs taken as signed numbers; their differences
// overflow, so an order made from them would go round in a circle.
TEST_F(TablesTest, BookmarkEndsFarApartSortAsSignedCps)
{
    const uint32_t spread[] = {0, 0x60000000, 0xC0000000, 5, 0x7FFFFFF0, 0x80000010};
    const uint32_t count = 48;
    std::string sttb = le16(0xFFFF) + le16(count) + le16(0);
    std::string bkf, bklData, bkfData;
    for (uint32_t i = 0; i < count; i++) {
        sttb += le16(1) + le16(u'a' + i % 26);
        bkf += le32(i);
        bkfData += le32(i);
        bklData += le32(spread[(i * 7) % 6] + i);
    }
    bkf += le32(count) + bkfData;
    std::string bkl = bklData + le32(0xFFFFFFFF);
    std::string table = std::string(16, '\0') + sttb;
    Fib97 fib;
    fib.pair(WordPair_sttbfbkmk, 16, uint32_t(sttb.size()));
    fib.pair(WordPair_plcfbkf, uint32_t(table.size()), uint32_t(bkf.size()));
    table += bkf;
    fib.pair(WordPair_plcfbkl, uint32_t(table.size()), uint32_t(bkl.size()));
    table += bkl;
    ASSERT_EQ(openStreams(fib.b, table), Res_ok);
    ASSERT_EQ(Word_readBookmarks(reader), Res_ok);
    const WordBookmarks *b = reader->bookmarks;
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->count, count);
    std::vector<bool> seen(count);
    for (uint32_t i = 0; i < count; i++) {
        ASSERT_LT(b->ends[i].index, count);
        seen[b->ends[i].index] = true;
        EXPECT_EQ(b->ends[i].end, b->entries[b->ends[i].index].end);
        if (i) {
            EXPECT_LT(int32_t(b->ends[i - 1].end), int32_t(b->ends[i].end)) << i;
        }
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), int(count));
}

// A range's cursors are found by binary searches; they must be the first
// runs that a scan of the table finds. The starts of a damaged table come
// in no order (they are put in order, equal starts keeping file order),
// and its ends lie on both sides of 0x80000000.
TEST_F(TablesTest, BookmarkRangesFindTheFirstRunsOfTheTable)
{
    const uint32_t cps[] = {3, 9, 0x7FFFFFFE, 0x80000001, 0xFFFFFFF0, 20, 3, 15, 9, 0};
    const uint32_t count = 40;
    std::string sttb = le16(0xFFFF) + le16(count) + le16(0);
    std::string bkf, bkfData, bkl;
    for (uint32_t i = 0; i < count; i++) {
        sttb += le16(1) + le16(u'a' + i % 26);
        bkf += le32(cps[(i * 3) % 10] + i % 4);
        bkfData += le32((i * 7) % count);
        bkl += le32(cps[(i * 7) % 10] + i % 5);
    }
    bkf += le32(0) + bkfData;
    bkl += le32(0);
    std::string table = std::string(16, '\0') + sttb;
    Fib97 fib;
    fib.pair(WordPair_sttbfbkmk, 16, uint32_t(sttb.size()));
    fib.pair(WordPair_plcfbkf, uint32_t(table.size()), uint32_t(bkf.size()));
    table += bkf;
    fib.pair(WordPair_plcfbkl, uint32_t(table.size()), uint32_t(bkl.size()));
    table += bkl;
    ASSERT_EQ(openStreams(fib.b, table), Res_ok);
    ASSERT_EQ(Word_readBookmarks(reader), Res_ok);
    WordBookmarks *b = reader->bookmarks;
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->count, count);
    // In start order, equal starts keeping file order (the names tell the
    // file index apart modulo 26).
    std::vector<uint32_t> order(count);
    for (uint32_t i = 0; i < count; i++)
        order[i] = i;
    auto startOf = [&](uint32_t i) { return cps[(i * 3) % 10] + i % 4; };
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t x, uint32_t y) { return startOf(x) < startOf(y); });
    for (uint32_t i = 0; i < count; i++) {
        EXPECT_EQ(b->entries[i].start, startOf(order[i])) << i;
        EXPECT_EQ(b->entries[i].name[0], char16_t(u'a' + order[i] % 26)) << i;
        EXPECT_EQ(b->entries[i].nodeId, 0u) << i;
        EXPECT_EQ(b->entries[b->ends[i].index].end, b->ends[i].end) << i;
    }
    // The first run of indexes whose item is in the range, as a scan finds it.
    auto scan = [&](auto in, uint32_t *first, uint32_t *last) {
        *first = *last = Word_noBookmark;
        for (uint32_t i = 0; i < count; i++) {
            if (in(i) && *first == Word_noBookmark)
                *first = i;
            if (*first != Word_noBookmark) {
                if (!in(i))
                    break;
                *last = i;
            }
        }
    };
    std::vector<uint32_t> edges = {0,          1,          3,          4,          9,
                                   10,         12,         20,         0x7FFFFFFE, 0x7FFFFFFF,
                                   0x80000000, 0x80000002, 0xFFFFFFF0, 0xFFFFFFFF};
    for (uint32_t start : edges) {
        for (uint32_t end : edges) {
            Word_bookmarksForRange(reader, start, end);
            uint32_t first = 0, last = 0;
            scan(
                [&](uint32_t i) {
                    return b->entries[i].start >= start && b->entries[i].start < end;
                },
                &first, &last);
            EXPECT_EQ(b->firstStart, first) << start << " " << end;
            EXPECT_EQ(b->lastStart, last) << start << " " << end;
            scan([&](uint32_t i) { return b->ends[i].end > start && b->ends[i].end <= end; },
                 &first, &last);
            EXPECT_EQ(b->firstEnd, first) << start << " " << end;
            EXPECT_EQ(b->lastEnd, last) << start << " " << end;
        }
    }
}

TEST_F(TablesTest, OutOfMemoryWhileLoadingFailsCleanly)
{
    std::string file = wordFixture("pieces.doc");
    for (int n = 1; n < 400; n++) {
        ASSERT_EQ(openDoc(file), Res_ok);
        Mem_failAfter(n);
        int err = loadTables(reader);
        Mem_failAfter(0);
        closeDoc();
        if (err == Res_ok)
            return;
        ASSERT_EQ(err, Res_noMemory) << n;
    }
    FAIL() << "never succeeded";
}

} // namespace

TEST_F(TablesTest, EndSearchesStepThroughEachPieceAboutOnce)
{
    // n one-character 8-bit pieces. Searching the ends paragraph after
    // paragraph (run after run) must not walk the rest of the pieces again
    // for each one: without pages, and with one PAPX run and one CHPX run
    // that end only at the last piece.
    const uint32_t n = 1500;
    std::vector<uint32_t> cps, fcs;
    for (uint32_t k = 0; k <= n; k++)
        cps.push_back(k);
    for (uint32_t k = 0; k < n; k++)
        fcs.push_back(0x40000000u | ((0x1000 + k) * 2));
    std::string clx = pcdt(cps, fcs);
    std::string bin = le32(0x1000) + le32(0x1000 + n) + le32(0x800 / 512);
    for (bool pages : {false, true}) {
        SCOPED_TRACE(pages ? "pages" : "no pages");
        Fib97 fib;
        fib.fc(0x1000, 0x1000 + n).ccp(0, n).pair(WordPair_clx, 16, uint32_t(clx.size()));
        if (pages)
            fib.pair(WordPair_plcfbtePapx, 16 + uint32_t(clx.size()), uint32_t(bin.size()))
                .pair(WordPair_plcfbteChpx, 16 + uint32_t(clx.size()), uint32_t(bin.size()));
        std::string doc = placeAt(fib.b, 0x800, page({0x1000, 0x1000 + n}, {0}, 13, 1));
        doc = placeAt(doc, 0x1000 + n + 512, bytes({0}));
        ASSERT_EQ(openStreams(doc, std::string(16, '\0') + clx + bin), Res_ok);
        ASSERT_EQ(Word_readPieceTable(reader), Res_ok);
        ASSERT_EQ(Word_readBinTables(reader), Res_ok);
        ASSERT_EQ(reader->pieceCount, n);
        reader->walkSteps = 0;
        for (uint32_t cp = 0; cp < n; cp++) {
            uint32_t end = 0;
            int err = Word_nextParaEnd(cp, &end, reader);
            if (pages) {
                ASSERT_EQ(err, Res_ok) << cp;
                EXPECT_EQ(end, n) << cp;
            } else {
                ASSERT_EQ(err, Res_wordSubdocEnd) << cp;
            }
            ASSERT_EQ(Word_nextRunEnd(cp, &end, reader), Res_ok);
            EXPECT_EQ(end, n) << cp;
        }
        EXPECT_LT(reader->walkSteps, uint64_t(8 * n));
    }
}

TEST_F(TablesTest, EndSearchesEndAsFreshWalksDo)
{
    // Random piece tables (with empty pieces, 8-bit and 16-bit pieces over
    // one stretch of text) and one PAPX and one CHPX page over part of it:
    // searching the ends start after start, with the last walks kept,
    // gives what a walk made afresh for each start gives. In a table whose
    // CPs are out of order (every other one here) a kept walk may answer
    // for a piece start it did not pass; its end still lies beyond the
    // start.
    uint32_t seed = 12345;
    auto rnd = [&](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    auto randomPage = [&](uint32_t entry) {
        std::vector<uint32_t> rgfc{0x400 + rnd(8)};
        uint32_t runs = 1 + rnd(6);
        for (uint32_t i = 0; i < runs; i++)
            rgfc.push_back(rgfc.back() + 1 + rnd(12));
        std::string bin = le32(rgfc.front()) + le32(rgfc.back());
        return std::make_pair(page(rgfc, std::vector<uint8_t>(runs, 0), entry, uint8_t(runs)), bin);
    };
    uint32_t walksSaved = 0;
    for (int iter = 0; iter < 200; iter++) {
        bool ordered = iter % 2 == 0;
        uint32_t n = 2 + rnd(12);
        std::vector<uint32_t> cps{0}, fcs;
        for (uint32_t k = 0; k < n; k++)
            cps.push_back(ordered ? cps.back() + rnd(4) : rnd(40));
        uint32_t total = ordered ? cps.back() : 40;
        for (uint32_t k = 0; k < n; k++)
            fcs.push_back(rnd(2) ? (0x40000000u | ((0x400 + rnd(48)) * 2)) : 0x400 + 2 * rnd(24));
        std::string clx = pcdt(cps, fcs);
        auto papx = randomPage(13), chpx = randomPage(1);
        Fib97 fib;
        fib.fc(0x400, 0x440)
            .ccp(0, total)
            .pair(WordPair_clx, 16, uint32_t(clx.size()))
            .pair(WordPair_plcfbtePapx, 16 + uint32_t(clx.size()), 12)
            .pair(WordPair_plcfbteChpx, 16 + uint32_t(clx.size()) + 12, 12);
        std::string doc = placeAt(placeAt(fib.b, 0x600, papx.first), 0xA00, chpx.first);
        doc = placeAt(doc, 0xFFF, bytes({0}));
        std::string table =
            std::string(16, '\0') + clx + papx.second + le32(3) + chpx.second + le32(5);
        ASSERT_EQ(openStreams(doc, table), Res_ok);
        ASSERT_EQ(Word_readPieceTable(reader), Res_ok);
        ASSERT_EQ(Word_readBinTables(reader), Res_ok);
        std::vector<uint32_t> starts;
        for (uint32_t c = 0; c < total; c++)
            starts.push_back(c);
        for (int k = 0; k < 20; k++)
            starts.push_back(rnd(total + 1));
        for (bool runs : {false, true}) {
            auto search = [&](uint32_t cp) {
                uint32_t end = 0;
                int err =
                    runs ? Word_nextRunEnd(cp, &end, reader) : Word_nextParaEnd(cp, &end, reader);
                return std::make_pair(err, err ? 0u : end);
            };
            std::vector<std::pair<int, uint32_t>> kept, fresh;
            reader->paraWalk.valid = reader->runWalk.valid = 0;
            uint64_t before = reader->walkSteps;
            for (uint32_t cp : starts)
                kept.push_back(search(cp));
            uint64_t keptSteps = reader->walkSteps - before;
            before = reader->walkSteps;
            for (uint32_t cp : starts) {
                reader->paraWalk.valid = reader->runWalk.valid = 0;
                fresh.push_back(search(cp));
            }
            walksSaved += reader->walkSteps - before > keptSteps;
            if (ordered) {
                EXPECT_EQ(kept, fresh) << "table " << iter << (runs ? " runs" : " paragraphs");
            }
            for (size_t k = 0; k < starts.size(); k++) {
                if (kept[k].first == Res_ok) {
                    EXPECT_GT(kept[k].second, starts[k]) << "table " << iter;
                }
            }
        }
    }
    EXPECT_GT(walksSaved, 100u);
}
