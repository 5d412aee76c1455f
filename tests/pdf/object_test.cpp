// PDF objects: the name table, the record free list, type names, the
// getters and their codes, resolving (free entries, missing numbers,
// cycles), building dictionaries, copies, and name-tree lookups.
#include <cstring>
#include <string>
#include <vector>

#include "core/mem/mem.h"
#include "core/text/cstr.h"
#include "tests/pdf/pdf_fixture.h"
#include "tests/support/heap_fixture.h"

namespace {

class PdfNameTableTest : public LeakCheckedHeapTest<> {};

TEST_F(PdfNameTableTest, NamesAreInternedOnceAndFoundByContent)
{
    // The hash reads only the given length, so "TypeX" cut to 4 bytes hashes like "Type", while a
    // change in the last counted byte gives another hash.
    EXPECT_EQ(Pdf_NameTable_hash("Type", 4), Pdf_NameTable_hash("TypeX", 4));
    EXPECT_NE(Pdf_NameTable_hash("Type", 4), Pdf_NameTable_hash("Typf", 4));

    // The table is given back through an out parameter; Res_ok means t points at a usable table.
    PdfNameTable *t = nullptr;
    ASSERT_EQ(Pdf_NameTable_create(&t), Res_ok);
    char *a = Pdf_NameTable_intern(t, "Type", 4);
    char *b = Pdf_NameTable_intern(t, "TypeX", 4);
    ASSERT_NE(a, nullptr);
    // Interning gives back the table's own copy of the text, so equal names compare equal as
    // pointers.
    EXPECT_EQ(a, b) << "the same name, the same text";
    EXPECT_STREQ(a, "Type");
    // A shorter prefix of an interned name is a different name and gets its own text.
    char *c = Pdf_NameTable_intern(t, "Typ", 3);
    EXPECT_NE(c, a);
    std::string withNul("A\0B", 3);
    char *d = Pdf_NameTable_intern(t, withNul.data(), 3);
    // Four bytes are compared so the check also covers the NUL that ends the stored copy after the
    // three counted bytes.
    EXPECT_EQ(memcmp(d, "A\0B", 4), 0);
    // Names are compared by their whole length, a NUL inside included.
    EXPECT_NE(Pdf_NameTable_intern(t, "A", 1), d);
    // Interning the same three bytes again, inner NUL included, finds the existing entry.
    EXPECT_EQ(Pdf_NameTable_intern(t, withNul.data(), 3), d);
    EXPECT_NE(Pdf_NameTable_intern(t, "A\0BC", 5), d);
    // A null table gives a null name, not a crash.
    EXPECT_EQ(Pdf_NameTable_intern(nullptr, "x", 1), nullptr);
    Pdf_NameTable_destroy(t);
    // Destroying a null table is allowed and does nothing.
    Pdf_NameTable_destroy(nullptr);
}

// Names that a 32-bit multiply-and-add hash puts in one chain (every
// name of 16 pairs "Ez" or "FY" hashes alike under djb2) are interned in a
// few steps each, the chain heads doubling as the names come, and each is
// found again as itself.
TEST_F(PdfNameTableTest, NamesOfCollidingPairsAreInternedInFewSteps)
{
    PdfNameTable *t = nullptr;
    ASSERT_EQ(Pdf_NameTable_create(&t), Res_ok);
    // A new table starts with 1024 chain heads.
    EXPECT_EQ(t->headCount, 1024u);
    // 8192 names: each of the 13 bits of i picks one of two pairs, so every i gives a distinct
    // 26-character name.
    const uint32_t count = 1u << 13;
    auto name = [](uint32_t i) {
        std::string n;
        for (int k = 0; k < 13; k++)
            n += (i >> k) & 1 ? "FY" : "Ez";
        return n;
    };
    std::vector<char *> texts;
    for (uint32_t i = 0; i < count; i++) {
        const std::string n = name(i);
        texts.push_back(Pdf_NameTable_intern(t, n.data(), n.size()));
        ASSERT_NE(texts.back(), nullptr);
    }
    // Every seventh name is looked up again and must give back the pointer from its first
    // interning, with text equal to the name.
    for (uint32_t i = 0; i < count; i += 7) {
        const std::string n = name(i);
        EXPECT_EQ(Pdf_NameTable_intern(t, n.data(), n.size()), texts[i]) << n;
        EXPECT_EQ(std::string(texts[i]), n);
    }
    // count must equal the number of names, so no repeat was stored twice.
    EXPECT_EQ(t->count, count);
    // The heads grew to at least one per name, so chains stay short as names are added.
    EXPECT_GE(t->headCount, count);
    // steps counts the work of all interning done so far; fewer than 8 per name on average means
    // no name walked a long chain.
    EXPECT_LT(t->steps, uint64_t(count) * 8);
    Pdf_NameTable_destroy(t);
}

TEST_F(PdfNameTableTest, TheFreeListHoldsAHundredRecords)
{
    // Mem_calloc zeroes the document, so its free list starts empty with freeCount 0.
    PdfDoc *doc = static_cast<PdfDoc *>(Mem_calloc(1, sizeof(PdfDoc)));
    ASSERT_NE(doc, nullptr);
    PdfObj *records[101];
    // 101 records, one more than the free list holds.
    for (PdfObj *&r : records)
        r = Pdf_Obj_alloc(doc);
    for (PdfObj *r : records)
        Pdf_Obj_recycle(r, doc);
    EXPECT_EQ(doc->freeCount, 100u) << "the 101st went back to the heap";
    PdfObj *again = Pdf_Obj_alloc(doc);
    // The free list gives back the record pushed last: records[0] to records[99] went in and
    // records[100] went to the heap, so records[99] comes out first.
    EXPECT_EQ(again, records[99]);
    EXPECT_EQ(doc->freeCount, 99u);
    // With no document the record has no free list to join.
    Pdf_Obj_recycle(again, nullptr);
    // Records left on the free list belong to the document, so they are freed here before the
    // document itself is freed.
    while (doc->freeCount)
        Mem_free(doc->freeList[--doc->freeCount]);
    Mem_free(doc);
}

TEST_F(PdfNameTableTest, TypeNames)
{
    // Names are listed by type number, 0 to 14; two of the numbers give "BROKEN".
    const char *names[] = {"Null",       "Bool",   "Number_int",  "Number_float", "String",
                           "Name",       "Array",  "Dictionary",  "Stream",       "Indirect",
                           "UnResolved", "BROKEN", "InternalTag", "Unknown",      "BROKEN"};
    for (uint32_t t = 0; t < 15; t++) {
        // A record of type t with an empty value and no owner is enough for typeName, which looks
        // only at the type.
        PdfObj o{t, {}, nullptr};
        EXPECT_STREQ(Pdf_Obj_typeName(&o), names[t]) << t;
    }
    // A null object is named "Null", like a Null record.
    EXPECT_STREQ(Pdf_Obj_typeName(nullptr), "Null");
}

class PdfObjectTest : public PdfDocFixture {
  protected:
    // Runs body on a document of the objects given (with a catalogue).
    void withObjects(std::map<uint32_t, std::string> objects,
                     const std::function<void(PdfDoc *)> &body,
                     const std::string &trailer = " /Root 1 0 R")
    {
        // file is a member, so the text of the last document built stays alive after withObjects
        // returns.
        file = pdfFile(pdfObjects(std::move(objects)), trailer);
        // withDoc gives 0 when opening the file and running body succeeded.
        EXPECT_EQ(withDoc(file, body), 0);
    }
    std::string file;
};

TEST_F(PdfObjectTest, GettersCheckTypesAndPresence)
{
    // Object 3 is an array of 8 elements: 3, 2.5, (s), /N, true, a one-entry dictionary, null and
    // a reference to object 4, which holds 7.
    withObjects({{3, "[3 2.5 (s) /N true << /K 1 >> null 4 0 R]"}, {4, "7"}}, [](PdfDoc *doc) {
        PdfObj *a = object(doc, 3);
        ASSERT_NE(a, nullptr);
        // at(i) fetches element i; every fetch must give Res_ok, so an index past the end gives a
        // null element, not an error.
        auto at = [&](uint32_t i) {
            PdfObj *o = nullptr;
            EXPECT_EQ(Pdf_Obj_arrayGet(doc, i, a, &o), Res_ok);
            return o;
        };
        float f = 0;
        int32_t i = 0;
        PdfString *s = nullptr;
        const char *n = nullptr;
        PdfWord w;
        EXPECT_EQ(Pdf_Obj_getNumber(doc, at(0), &f), Res_ok);
        EXPECT_EQ(f, 3.0f);
        EXPECT_EQ(Pdf_Obj_getNumber(doc, at(1), &f), Res_ok);
        EXPECT_EQ(f, 2.5f);
        // Element 4 is true, a Bool, so getNumber refuses it with the wrong-type code.
        EXPECT_EQ(Pdf_Obj_getNumber(doc, at(4), &f), Res_pdfNotNumber);
        // Each getter answers a null object with its own "No" code, kept apart from the "Not" code
        // for a present object of the wrong type.
        EXPECT_EQ(Pdf_Obj_getNumber(doc, nullptr, &f), Res_pdfNoNumber);
        // 2.5 is a number but not an int, so getInt refuses it.
        EXPECT_EQ(Pdf_Obj_getInt(doc, at(1), &i), Res_pdfNotInt);
        EXPECT_EQ(Pdf_Obj_getInt(doc, at(7), &i), Res_ok) << "through the reference";
        EXPECT_EQ(i, 7);
        EXPECT_EQ(Pdf_Obj_getInt(doc, nullptr, &i), Res_pdfNoInt);
        EXPECT_EQ(Pdf_Obj_getString(doc, at(2), &s), Res_ok);
        EXPECT_EQ(s->length, 1u);
        EXPECT_EQ(Pdf_Obj_getString(doc, at(3), &s), Res_pdfNotString);
        EXPECT_EQ(Pdf_Obj_getString(doc, nullptr, &s), Res_pdfNoString);
        EXPECT_EQ(Pdf_Obj_getName(doc, at(3), &n), Res_ok);
        EXPECT_STREQ(n, "N");
        EXPECT_EQ(Pdf_Obj_getName(doc, at(2), &n), Res_pdfNotName);
        EXPECT_EQ(Pdf_Obj_getName(doc, nullptr, &n), Res_pdfNoName);
        // getBool writes 1 for true into an int32_t.
        EXPECT_EQ(Pdf_Obj_getBool(doc, at(4), &i), Res_ok);
        EXPECT_EQ(i, 1);
        EXPECT_EQ(Pdf_Obj_getBool(doc, at(0), &i), Res_pdfNotBool);
        EXPECT_EQ(Pdf_Obj_getBool(doc, nullptr, &i), Res_pdfNoBool);
        EXPECT_EQ(Pdf_Obj_getTag(doc, at(0), &w), Res_pdfNotTag);
        EXPECT_EQ(Pdf_Obj_getTag(doc, nullptr, &w), Res_pdfNoTag);
        EXPECT_EQ(describe(at(6)), "null") << "a Null element is an element";
        EXPECT_EQ(at(8), nullptr) << "past the end";
        uint32_t count = 0;
        EXPECT_EQ(Pdf_Obj_getCount(doc, a, &count), Res_ok);
        EXPECT_EQ(count, 8u);
        // A dictionary's count is its number of entries: << /K 1 >> has one.
        EXPECT_EQ(Pdf_Obj_getCount(doc, at(5), &count), Res_ok);
        EXPECT_EQ(count, 1u);
        // A plain number has no count, which gets its own code.
        EXPECT_EQ(Pdf_Obj_getCount(doc, at(0), &count), Res_pdfCountType);
        EXPECT_EQ(Pdf_Obj_getCount(doc, nullptr, &count), Res_pdfNoCount);
        PdfObj *o = nullptr;
        EXPECT_EQ(Pdf_Obj_arrayGet(doc, 0, at(5), &o), Res_pdfNotArray);
        EXPECT_EQ(Pdf_Obj_arrayGet(doc, 0, nullptr, &o), Res_pdfNoArray);
        EXPECT_EQ(Pdf_Obj_dictGet(doc, "K", a, &o), Res_pdfNotDict);
        EXPECT_EQ(Pdf_Obj_dictGet(doc, "K", nullptr, &o), Res_pdfNoDict);
        uint32_t type = 99;
        // at(7) is the reference; its type is that of object 4 behind it, an int.
        EXPECT_EQ(Pdf_Obj_getType(doc, at(7), &type), Res_ok);
        EXPECT_EQ(type, PdfObj_int);
        int32_t num = 0, gen = 0;
        // getRefId reports the object and generation numbers of the reference, here 4 and 0.
        EXPECT_EQ(Pdf_Obj_getRefId(doc, at(7), &num, &gen), Res_ok);
        EXPECT_EQ(num, 4);
        EXPECT_EQ(gen, 0);
        // A record made here and not read from the file has no object number, so both come back as
        // -1.
        PdfObj loose{PdfObj_int, {}, nullptr};
        EXPECT_EQ(Pdf_Obj_getRefId(doc, &loose, &num, &gen), Res_ok);
        EXPECT_EQ(num, -1);
        EXPECT_EQ(gen, -1);
    });
}

TEST_F(PdfObjectTest, ArraysOfNumbersAndDictionaryLookups)
{
    // Object 3 holds a repeated key A, a null value, a reference to object 5, a reference to
    // object 9 that the file lacks, and two arrays.
    withObjects({{3, "<< /A 1 /A 2 /N null /R 5 0 R /Gone 9 0 R /Ints [1 2] /Nums [1 2.5 3] >>"},
                 {5, "(five)"}},
                [](PdfDoc *doc) {
                    PdfObj *d = object(doc, 3);
                    PdfObj *o = nullptr;
                    EXPECT_EQ(Pdf_Obj_dictGet(doc, "A", d, &o), Res_ok);
                    EXPECT_EQ(describe(o), "int 1") << "the first equal key wins";
                    EXPECT_EQ(Pdf_Obj_dictGet(doc, "N", d, &o), Res_ok);
                    // A null value and a missing key both give Res_ok with a null result, so
                    // callers cannot tell them apart by the code.
                    EXPECT_EQ(o, nullptr);
                    EXPECT_EQ(Pdf_Obj_dictGet(doc, "Missing", d, &o), Res_ok);
                    EXPECT_EQ(o, nullptr);
                    EXPECT_EQ(Pdf_Obj_dictGet(doc, "Gone", d, &o), Res_ok);
                    EXPECT_EQ(o, nullptr) << "a number in no subsection";
                    // The reference under R is resolved, so the result is object 5's string.
                    EXPECT_EQ(Pdf_Obj_dictGet(doc, "R", d, &o), Res_ok);
                    EXPECT_EQ(describe(o), "string five");
                    PdfObj *ints = nullptr, *nums = nullptr;
                    ASSERT_EQ(Pdf_Obj_dictGet(doc, "Ints", d, &ints), Res_ok);
                    ASSERT_EQ(Pdf_Obj_dictGet(doc, "Nums", d, &nums), Res_ok);
                    int32_t iv[3] = {};
                    float fv[3] = {};
                    // Reading 2 ints of the 2-element array works; asking for 3 is a syntax error.
                    EXPECT_EQ(Pdf_Obj_getIntArray(doc, ints, 2, iv), Res_ok);
                    EXPECT_EQ(iv[1], 2);
                    EXPECT_EQ(Pdf_Obj_getIntArray(doc, ints, 3, iv), Res_pdfSyntax);
                    // Element 1 of Nums is 2.5, which is no int, so the int array read fails
                    // there.
                    EXPECT_EQ(Pdf_Obj_getIntArray(doc, nums, 2, iv), Res_pdfNotInt);
                    EXPECT_EQ(Pdf_Obj_getNumberArray(doc, nums, 3, fv), Res_ok);
                    EXPECT_EQ(fv[1], 2.5f);
                    PdfArray *block = nullptr;
                    // A null object with 0 elements wanted gives Res_ok.
                    EXPECT_EQ(Pdf_Obj_getArray(doc, nullptr, 0, &block), Res_ok);
                    // A dictionary is no array, even when only one element is wanted.
                    EXPECT_EQ(Pdf_Obj_getArray(doc, d, 1, &block), Res_pdfNotArray);
                });
}

TEST_F(PdfObjectTest, ResolvingEndsOnCyclesAndNeedsADocument)
{
    // Object 3 names itself and objects 4, 5 and 6 form a loop, while 7 leads through 8 to a
    // string.
    withObjects(
        {{3, "3 0 R"}, {4, "5 0 R"}, {5, "6 0 R"}, {6, "4 0 R"}, {7, "8 0 R"}, {8, "(end)"}},
        [](PdfDoc *doc) {
            for (uint32_t n : {3u, 4u, 5u, 6u}) {
                int err = 0;
                // Every object on a loop fails with a syntax error and no result, whichever object
                // the walk starts from.
                EXPECT_EQ(object(doc, n, &err), nullptr) << n;
                EXPECT_EQ(err, Res_pdfSyntax) << n;
            }
            EXPECT_EQ(describe(object(doc, 7)), "string end") << "a chain that ends";
            PdfObj ref{PdfObj_indirect, {}, nullptr};
            // A reference record built by hand that points at the entry of object 8.
            ref.value.entry = Pdf_Xref_find(doc, 8, 0);
            PdfObj *eight = object(doc, 8);
            ref.value.entry->cached = nullptr; // dropped from the store (it stays counted)
            // Releasing object 8 after clearing cached leaves the entry with nothing in the store,
            // so resolving must read the object again.
            Pdf_Obj_release(doc, eight);
            PdfObj *p = &ref;
            // Without a document resolve refuses and leaves the pointer as it was.
            EXPECT_EQ(Pdf_Obj_resolve(nullptr, &p), Res_pdfNoDocument);
            EXPECT_EQ(p, &ref);
            PdfObj *none = nullptr;
            // Resolving a null object succeeds and keeps it null.
            EXPECT_EQ(Pdf_Obj_resolve(doc, &none), Res_ok);
            EXPECT_EQ(none, nullptr);
        });
}

TEST_F(PdfObjectTest, BuildingDictionaries)
{
    withObjects({}, [](PdfDoc *doc) {
        PdfObj *d = nullptr;
        ASSERT_EQ(Pdf_Dict_new(&d), Res_ok);
        // Counts how often the tag's release function runs.
        int released = 0;
        PdfWord w;
        w.ptr = &released;
        for (int i = 0; i < 9; i++)
            ASSERT_EQ(Pdf_Dict_addInt(doc, d, ("K" + std::to_string(i)).c_str(), i, 1), Res_ok);
        EXPECT_EQ(d->value.dict->count, 9u);
        EXPECT_EQ(d->value.dict->capacity, 16u) << "4, then doubled";
        // The tag holds a pointer to released, and its release function adds one to that counter.
        ASSERT_EQ(Pdf_Dict_addTag(
                      doc, d, "Tag", w, [](PdfWord v) { ++*static_cast<int *>(v.ptr); }, 1),
                  Res_ok);
        PdfObj *o = nullptr;
        PdfWord got;
        ASSERT_EQ(Pdf_Obj_dictGet(doc, "Tag", d, &o), Res_ok);
        EXPECT_EQ(Pdf_Obj_getTag(doc, o, &got), Res_ok);
        // getTag gives back the same word that was stored.
        EXPECT_EQ(got.ptr, &released);
        ASSERT_EQ(Pdf_Obj_dictGet(doc, "K7", d, &o), Res_ok);
        EXPECT_EQ(describe(o), "int 7");
        // A key must be a Name; a pair moves into the table.
        PdfObj *key = Pdf_Obj_alloc(doc), *value = Pdf_Obj_alloc(doc);
        *key = PdfObj{PdfObj_int, {}, nullptr};
        *value = PdfObj{PdfObj_bool, {}, nullptr};
        // An int key is refused with a syntax error.
        EXPECT_EQ(Pdf_Dict_add(doc, d, key, value), Res_pdfSyntax);
        key->type = PdfObj_name;
        key->value.name = Cstr_dup("Added");
        // Once the key is a Name holding a heap copy of "Added", the pair is taken into the table.
        EXPECT_EQ(Pdf_Dict_add(doc, d, key, value), Res_ok);
        // Trimming shrinks the capacity to exactly the number of entries.
        Pdf_Dict_trim(d);
        EXPECT_EQ(d->value.dict->capacity, d->value.dict->count);
        // Merging copies another dictionary's entries to the end.
        PdfObj *more = nullptr;
        ASSERT_EQ(Pdf_Dict_new(&more), Res_ok);
        ASSERT_EQ(Pdf_Dict_addInt(doc, more, "M", 5, 1), Res_ok);
        // Merging appends the entries of more, so M is found in d afterwards.
        EXPECT_EQ(Pdf_Dict_merge(doc, d, more), Res_ok);
        ASSERT_EQ(Pdf_Obj_dictGet(doc, "M", d, &o), Res_ok);
        EXPECT_EQ(describe(o), "int 5");
        PdfObj notDict{PdfObj_int, {}, nullptr};
        // Only a dictionary can be merged in; any other record is a syntax error.
        EXPECT_EQ(Pdf_Dict_merge(doc, d, &notDict), Res_pdfSyntax);
        // more and d are released one at a time; the count below shows that releasing d ran the
        // tag's release once.
        Pdf_Obj_releaseDeep(doc, more);
        Pdf_Obj_releaseDeep(doc, d);
        EXPECT_EQ(released, 1) << "the tag's release ran once";
        PdfDict *t = nullptr;
        // Reserving allocates a table of exactly the asked capacity, 9, which is freed here with
        // Mem_free.
        EXPECT_EQ(Pdf_Dict_reserve(&t, 9), Res_ok);
        EXPECT_EQ(t->capacity, 9u);
        Mem_free(t);
    });
}

TEST_F(PdfObjectTest, CopiesFollowReferencesAndStopAtCycles)
{
    // Object 3 is a page whose parent, 4, lists 3 again among its Kids; 5 names 6 twice; 7 is a
    // stream of 3 bytes.
    withObjects(
        {{3, "<< /Type /Page /Parent 4 0 R /Box [0 0 612 792] /S (s) >>"},
         {4, "<< /Type /Pages /Kids [3 0 R] >>"},
         {5, "<< /Leaf 6 0 R /Again 6 0 R >>"},
         {6, "[1 (x) /N]"},
         {7, "<< /Length 3 >>\nstream\nabc\nendstream"}},
        [](PdfDoc *doc) {
            PdfObj copy{PdfObj_null, {}, nullptr};
            PdfObj *src = object(doc, 5);
            // Copies into a record on the stack; the last argument 0 leaves stream data out.
            ASSERT_EQ(Pdf_Obj_copy(doc, &copy, &src, 0), Res_ok);
            EXPECT_EQ(describe(&copy),
                      "dict {Leaf: array [int 1, string x, name N], Again: array [int 1, string x, "
                      "name N]}")
                << "shared objects are copied twice, which is no cycle";
            // The copy is not owned by the document.
            EXPECT_EQ(copy.owner, nullptr);
            // The copy's first key is not the source's pointer, so each copy has keys of its own.
            EXPECT_NE(PdfDict_entries(copy.value.dict)[0].key,
                      PdfDict_entries(src->value.dict)[0].key)
                << "private keys";
            Pdf_Obj_freeContents(&copy, 1);

            src = object(doc, 3);
            // Following the parent and its Kids reaches object 3 again, so the copy is refused.
            EXPECT_EQ(Pdf_Obj_copy(doc, &copy, &src, 0), Res_pdfSyntax) << "page -> parent -> page";
            // A refused copy leaves its target Null.
            EXPECT_EQ(copy.type, PdfObj_null);
            // The busy mark on object 3 is cleared even after the failed copy, so later walks
            // through it are not taken for a loop.
            EXPECT_EQ(Pdf_Xref_find(doc, 3, 0)->flags & PdfXref_busy, 0);

            src = object(doc, 7);
            PdfObj *out = nullptr;
            // newCopy allocates the result record; with 0 the stream's dictionary is copied and
            // its data left out.
            ASSERT_EQ(Pdf_Obj_newCopy(doc, &out, src, 0), Res_ok);
            EXPECT_EQ(describe(out), "dict {Length: int 3}") << "a stream becomes a dictionary";
            Pdf_Obj_releaseDeep(doc, out);
            // With 1 the decoded stream data are added to the copy as a string under the key
            // /StreamContents.
            ASSERT_EQ(Pdf_Obj_newCopy(doc, &out, src, 1), Res_ok);
            EXPECT_EQ(describe(out), "dict {Length: int 3, /StreamContents: string abc}")
                << "the decoded data ride along";
            Pdf_Obj_releaseDeep(doc, out);
            // A null source gives Res_ok and a null result.
            EXPECT_EQ(Pdf_Obj_newCopy(doc, &out, nullptr, 0), Res_ok);
            EXPECT_EQ(out, nullptr);
            PdfObj kw{PdfObj_keyword, {}, nullptr};
            PdfObj *k = &kw;
            // A keyword record cannot be copied and gives a syntax error.
            EXPECT_EQ(Pdf_Obj_copy(doc, &copy, &k, 0), Res_pdfSyntax);
        });
}

TEST_F(PdfObjectTest, SharedObjectsCannotMultiplyACopy)
{
    // Each object names the next twice: a full copy would make 2^(levels+1)
    // records. A few levels copy; many are refused quickly.
    auto chain = [](uint32_t levels) {
        std::map<uint32_t, std::string> objects;
        // Object n is an array naming object n+1 twice, and the last object holds 1.
        for (uint32_t n = 3; n < 3 + levels; n++)
            objects[n] = "[" + std::to_string(n + 1) + " 0 R " + std::to_string(n + 1) + " 0 R]";
        objects[3 + levels] = "1";
        return objects;
    };
    // Three levels give 2^3 = 8 ints, each of the 4 inner arrays holding two.
    withObjects(chain(3), [](PdfDoc *doc) {
        PdfObj *out = nullptr;
        ASSERT_EQ(Pdf_Obj_newCopy(doc, &out, object(doc, 3), 0), Res_ok);
        EXPECT_EQ(describe(out), "array [array [array [int 1, int 1], array [int 1, int 1]], "
                                 "array [array [int 1, int 1], array [int 1, int 1]]]");
        Pdf_Obj_releaseDeep(doc, out);
    });
    // 22 levels would give 2^22 ints; the copy is refused with a syntax error and no result.
    withObjects(chain(22), [](PdfDoc *doc) {
        PdfObj *out = nullptr;
        EXPECT_EQ(Pdf_Obj_newCopy(doc, &out, object(doc, 3), 0), Res_pdfSyntax);
        EXPECT_EQ(out, nullptr);
        // After the refusal none of objects 3 to 24 keeps its busy mark.
        for (uint32_t n = 3; n < 25; n++)
            EXPECT_EQ(Pdf_Xref_find(doc, n, 0)->flags & PdfXref_busy, 0) << n;
    });
}

TEST_F(PdfObjectTest, CopiesFailCleanlyWhenMemoryRunsOut)
{
    // Object 3 is a dictionary nested three levels deep, so the copy makes many allocations that
    // can fail.
    withObjects({{3, "<< /A [1 (two) /Three << /Four [4 4.5] >>] /B (b) >>"}}, [](PdfDoc *doc) {
        PdfObj *src = object(doc, 3);
        // Heap bytes in use before any copy; each failed copy must return to this.
        size_t before = TestHeap_usedBytes();
        for (uint64_t n = 1;; n++) {
            // Arms the heap to fail after n, for n = 1, 2, ... until the copy needs no more than
            // that; 0 disarms it right after.
            Mem_failAfter(n);
            PdfObj *out = nullptr;
            int err = Pdf_Obj_newCopy(doc, &out, src, 0);
            Mem_failAfter(0);
            // Once the copy succeeds it must describe the same as its source, and the loop ends.
            if (err == Res_ok) {
                EXPECT_EQ(describe(out), describe(src));
                Pdf_Obj_releaseDeep(doc, out);
                break;
            }
            // Every failed copy reports Res_noMemory and leaves no result behind.
            EXPECT_EQ(err, Res_noMemory);
            EXPECT_EQ(out, nullptr);
            // Records the failed copy gave back sit on the document's free list; they are freed so
            // the byte count can match.
            while (doc->freeCount)
                Mem_free(doc->freeList[--doc->freeCount]);
            ASSERT_EQ(TestHeap_usedBytes(), before) << n;
            // Stops the loop if the copy keeps failing.
            ASSERT_LT(n, 1000u);
        }
    });
}

TEST_F(PdfObjectTest, ClearingDropsTheContentsAndSwappingExchangesRecords)
{
    withObjects({{3, "[1 (two) /three]"}, {4, "<< /K 5 >>"}}, [](PdfDoc *doc) {
        PdfObj *a = nullptr, *b = nullptr;
        ASSERT_EQ(Pdf_Obj_newCopy(doc, &a, object(doc, 3), 0), Res_ok);
        ASSERT_EQ(Pdf_Obj_newCopy(doc, &b, object(doc, 4), 0), Res_ok);
        // Swapping exchanges the two records' contents, so a now describes object 4 and b object
        // 3.
        Pdf_Obj_swap(a, b);
        EXPECT_EQ(describe(a), describe(object(doc, 4)));
        EXPECT_EQ(describe(b), describe(object(doc, 3)));
        // Clearing an element frees its payload; the array keeps a Null.
        PdfObj *s = nullptr;
        // Element 1 of b is the string (two).
        ASSERT_EQ(Pdf_Obj_arrayGet(doc, 1, b, &s), Res_ok);
        ASSERT_EQ(s->type, uint32_t(PdfObj_string));
        Pdf_Obj_clear(s);
        EXPECT_EQ(s->type, uint32_t(PdfObj_null));
        // Clearing leaves a Null record with no payload pointer.
        EXPECT_EQ(s->value.p, nullptr);
        // Clearing a null object does nothing.
        Pdf_Obj_clear(nullptr);
        Pdf_Obj_releaseDeep(doc, a);
        Pdf_Obj_releaseDeep(doc, b);
    });
}

TEST_F(PdfObjectTest, NameTreesAreSearchedAndLoopsEnd)
{
    std::map<uint32_t, std::string> objects = {
        {1, "<< /Type /Catalog /Pages 2 0 R /Names << /Dests 3 0 R >> /Dests << /old [9] >> >>"},
        {3, "<< /Kids [4 0 R 5 0 R] >>"},
        {4, "<< /Limits [(a) (f)] /Names [(a) [1] (c) [3] (f) [6]] >>"},
        {5, "<< /Limits [(m) (z)] /Kids [6 0 R 7 0 R] >>"},
        {6, "<< /Limits [(m) (p)] /Names [(m) [13] (p) [16]] >>"},
        {7, "<< /Limits [(q) (z)] /Kids [7 0 R] >>"},
    };
    std::string f = pdfFile(objects);
    EXPECT_EQ(
        withDoc(f,
                [](PdfDoc *doc) {
                    // Builds a PdfString in a byte block: a zeroed header of sizeof(PdfString)
                    // whose first 4 bytes hold the length, then the text and a NUL.
                    auto find = [&](const char *key) {
                        std::string block(sizeof(PdfString), '\0');
                        uint32_t n = uint32_t(strlen(key));
                        memcpy(block.data(), &n, sizeof n);
                        block += key;
                        block += '\0';
                        PdfObj *out = nullptr;
                        EXPECT_EQ(Pdf_Doc_findNamedDest(
                                      doc, reinterpret_cast<PdfString *>(block.data()), &out),
                                  Res_ok);
                        return describe(out);
                    };
                    EXPECT_EQ(find("a"), "array [int 1]");
                    EXPECT_EQ(find("f"), "array [int 6]");
                    EXPECT_EQ(find("p"), "array [int 16]");
                    // b lies within leaf 4's limits but is not among its names.
                    EXPECT_EQ(find("b"), "none");
                    // h sorts after f and before m, so neither kid covers it.
                    EXPECT_EQ(find("h"), "none") << "between the kids";
                    // r falls in node 7, whose Kids lead only back to 7, and the search still
                    // ends.
                    EXPECT_EQ(find("r"), "none") << "a Kids loop answers not found";
                    // The same searches straight on the root's Kids array.
                    PdfObj *kids = nullptr;
                    ASSERT_EQ(Pdf_Obj_dictGet(doc, "Kids", object(doc, 3), &kids), Res_ok);
                    struct {
                        const char *key;
                        const char *want;
                    } cases[] = {{"c", "array [int 3]"}, {"m", "array [int 13]"}, {"a0", "none"},
                                 {"n", "none"},          {"zz", "none"},          {"q", "none"}};
                    for (const auto &c : cases) {
                        std::string block(sizeof(PdfString), '\0');
                        uint32_t n = uint32_t(strlen(c.key));
                        memcpy(block.data(), &n, sizeof n);
                        block += c.key;
                        block += '\0';
                        // out starts as a pointer to a stack object, not null, so a "none" result
                        // shows the lookup wrote a null itself.
                        PdfObj *out = reinterpret_cast<PdfObj *>(&block);
                        EXPECT_EQ(Pdf_NameTree_lookup(
                                      doc, reinterpret_cast<PdfString *>(block.data()), kids, &out),
                                  Res_ok);
                        EXPECT_EQ(describe(out), c.want) << c.key;
                    }
                    PdfObj *old = nullptr;
                    // findDest reads the Dests dictionary of the catalogue, not the name tree.
                    EXPECT_EQ(Pdf_Doc_findDest(doc, "old", &old), Res_ok);
                    EXPECT_EQ(describe(old), "array [int 9]");
                }),
        0);
    // A small tree keeps its names in the root.
    objects[3] = "<< /Names [(only) [42]] >>";
    // Object 3 now has Names and no Kids.
    f = pdfFile(objects);
    EXPECT_EQ(withDoc(f,
                      [](PdfDoc *doc) {
                          struct {
                              PdfString s;
                              char text[5];
                          } name{{4}, "only"};
                          PdfObj *out = nullptr;
                          EXPECT_EQ(Pdf_Doc_findNamedDest(doc, &name.s, &out), Res_ok);
                          EXPECT_EQ(describe(out), "array [int 42]");
                      }),
              0);
}

// Every link of a page looks its destination up in the same large Names
// array or Dests dictionary: each lookup takes a few steps, not one for
// every key before it, and finds what a search in order finds (the first
// of equal keys, names among the string keys skipped, keys given by
// reference, an entry whose value is null deciding its key, and the error
// of an unreadable key for every key not found before it).
TEST_F(PdfObjectTest, ManyDestinationsAreFoundInFewStepsAsASearchInOrderFindsThem)
{
    // 1000 entries; the key of entry 900 is a reference to an object that cannot be read.
    const int count = 1000, broken = 900;
    auto key = [](int i) {
        char k[8];
        // Keys run k0000 to k0999; key(count) is k1000, found nowhere.
        snprintf(k, sizeof k, "k%04d", i);
        return std::string(k);
    };
    std::string names, dests;
    for (int i = 0; i < count; i++) {
        // Entry 10 repeats k0005, so k0005 finds 5, the first, and k0010 is in neither table.
        const std::string k = i == 10 ? key(5) : key(i); // a second k0005
        // Entry 20 has a name key, entry 30 a reference to object 8 holding (k0030), entry 900 a
        // reference to object 9.
        if (i == 20)
            names += "/" + k + " 20 "; // a name: no key of the tree
        else if (i == 30)
            names += "8 0 R 30 ";
        else if (i == broken)
            names += "9 0 R 900 ";
        else
            names += "(" + k + ") " + std::to_string(i) + " ";
        // In Dests k0050 maps to null and entry 60 repeats k0050, so k0060 is missing there.
        if (i == 50)
            dests += "/" + k + " null ";
        else if (i == 60)
            dests += "/" + key(50) + " 60 "; // after the first k0050, which decides
        else
            dests += "/" + k + " " + std::to_string(i) + " ";
    }
    std::map<uint32_t, std::string> objects = {
        {1, "<< /Type /Catalog /Pages 2 0 R /Names << /Dests 3 0 R >> /Dests 4 0 R >>"},
        {3, "<< /Names [" + names + "] >>"},
        {4, "<< " + dests + ">>"},
        {8, "(" + key(30) + ")"},
        {9, ")"},
    };
    EXPECT_EQ(withDoc(pdfFile(objects),
                      [&](PdfDoc *doc) {
                          PdfObj *brokenKey = nullptr;
                          PdfObj *tree = nullptr;
                          ASSERT_EQ(Pdf_Obj_dictGet(doc, "Names", object(doc, 3), &tree), Res_ok);
                          // Element 1800 of the Names array is the key of pair 900; its read error
                          // is what lookups reaching it must report.
                          const int keyError = Pdf_Obj_arrayGet(doc, 2 * broken, tree, &brokenKey);
                          ASSERT_NE(keyError, Res_ok) << "the key at 900 cannot be read";
                          // Counts only the steps of the lookups below.
                          doc->keySteps = 0;
                          int lookups = 0;
                          for (int i = 0; i <= count; i++) {
                              const std::string k = key(i);
                              std::string block(sizeof(PdfString), '\0');
                              uint32_t n = uint32_t(k.size());
                              memcpy(block.data(), &n, sizeof n);
                              block += k;
                              block += '\0';
                              PdfObj *out = nullptr;
                              int err = Pdf_Doc_findNamedDest(
                                  doc, reinterpret_cast<PdfString *>(block.data()), &out);
                              lookups++;
                              // k0010 and k0020 are not found among the first 900 keys, and
                              // neither is any key from k0900 on, so these lookups reach the
                              // unreadable key.
                              if (i >= broken || i == 10 || i == 20) {
                                  // Not before the unreadable key: its error.
                                  EXPECT_EQ(err, keyError) << k;
                                  EXPECT_EQ(out, nullptr) << k;
                              } else {
                                  EXPECT_EQ(err, Res_ok) << k;
                                  EXPECT_EQ(describe(out), "int " + std::to_string(i)) << k;
                              }
                              out = nullptr;
                              err = Pdf_Doc_findDest(doc, k.c_str(), &out);
                              lookups++;
                              EXPECT_EQ(err, Res_ok) << k;
                              // k0010 and k0060 are absent from Dests, k0050 maps to null and
                              // k1000 is absent, so each gives Res_ok with no result.
                              if (i == 10 || i == 50 || i == 60 || i == count)
                                  EXPECT_EQ(out, nullptr) << k;
                              else
                                  EXPECT_EQ(describe(out), "int " + std::to_string(i)) << k;
                          }
                          // 2002 lookups with fewer than 32 key steps each on average, far fewer
                          // than a search in order would take.
                          EXPECT_LT(doc->keySteps, uint64_t(lookups) * 32);
                          // The sorted keys go with the objects at a flush, and
                          // come again.
                          Pdf_Doc_flushCache(doc, nullptr, 1);
                          // The flush drops the sorted key indexes along with the cached objects.
                          EXPECT_EQ(doc->keyIndexes, nullptr);
                          PdfObj *out = nullptr;
                          // The next lookup builds the index again and finds k0700.
                          EXPECT_EQ(Pdf_Doc_findDest(doc, "k0700", &out), Res_ok);
                          EXPECT_EQ(describe(out), "int 700");
                      }),
              0);
}

} // namespace
