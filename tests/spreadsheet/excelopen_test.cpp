// What an opened workbook leaves on its document for the viewer: a BIFF8
// workbook can be edited (every node passes its node test) and saved; a
// BIFF5 one, which is not written back, is shown only.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "core/mem/mem.h"
#include "document/edr/doc.h"
#include "platform/vfs/vfs.h"
#include "spreadsheet/reader/excelopen.h"
#include "tests/document/edr_fixture.h"

namespace excelopen {

std::string workbookBytes(const char *name)
{
    std::ifstream in(std::string(VEXLAN_FIXTURES) + "/spreadsheet/" + name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

class ExcelOpenTest : public EdrFixture {};

TEST_F(ExcelOpenTest, Biff8WorkbooksOpenForEditingAndSaving)
{
    const struct {
        const char *file;
        bool editable;
    } cases[] = {
        {"lo_book.xls", true},
        {"xlwt_book5.xls", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        std::string file = workbookBytes(c.file);
        ASSERT_FALSE(file.empty());
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            uint8_t *copy = static_cast<uint8_t *>(Mem_malloc(file.size()));
            ASSERT_NE(copy, nullptr);
            memcpy(copy, file.data(), file.size());
            VfsHandle *stream = nullptr;
            uint32_t accepted = 0;
            ASSERT_EQ(Vfs_openMemory(ctx(), copy, file.size(), 1, Vfs_modeRead | Vfs_modeSeekable,
                                     &stream, &accepted),
                      0);
            ASSERT_EQ(Excel_open(ctx(), nullptr, nullptr, stream, doc, root), 0);
            EXPECT_EQ(Edr_Doc_hasNodeTest(doc) != 0, c.editable);
            EXPECT_EQ(Edr_Doc_hasCallbackA(doc) != 0, c.editable);
            if (c.editable) {
                intptr_t ok = 0;
                Edr_Doc_readLock(doc);
                EXPECT_EQ(Edr_Doc_testNode(doc, intptr_t(root), &ok), 0);
                Edr_Doc_readUnlock(doc);
                EXPECT_EQ(ok, 1);
            }
        });
    }
}

} // namespace excelopen
