// The font catalogue: the map's sections, the faces of font files, the
// directory scan and the naming pass.
#include "fonts/catalogue.h"
#include "fonts/glyphnames.h"
#include "fonts/cmap.h"

#include <algorithm>
#include <cstring>

#include "core/context/context.h"
#include "core/stream/bytestream.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "platform/vfs/bufstream.h"
#include "fonts/fontsupport.h"
#include "fonts/fontdata.h"
#include "core/text/cstr.h"
#include "core/text/ustr.h"
#include "fonts/fontengine.h"
#include "fonts/fontface.h"
#include "fonts/fontmap.h"
#include "fonts/embeddedfont.h"
#include "fonts/programs/type1.h"
#include "fonts/truetype.h"
#include "graphics/glyphpath.h"
#include "platform/url/url.h"
#include "platform/vfs/helpers.h"
#include "platform/vfs/vfs.h"
#include "platform/vfs/vfsbytestream.h"

// A font file the map's lines named: the text they give, its URL and its
// faces as opened (one reference each).
struct FontMapFile {
    char *file;
    Url *url;
    FontFace **faces;
    uint32_t count;
};

namespace {

enum : uint32_t {
    maxNameTable = 256 * 1024, // bytes of a 'name' table that are read
    // The Unicode-range bits a symbol or dingbat face sets in the first (low)
    // and second (high) range words of its OS/2 table.
    symbolLowRanges = 0x1000001D,
    symbolHighRanges = 0x6075,
    dingbatLowRanges = 0x10001000,
    dingbatHighRanges = 0x7250,
};

const char unicodeName[] = "unicode";

// Makes room for one more item of size bytes in *items (capacity 4 first,
// then doubled). 0 or 1.
int grow(void **items, uint32_t count, uint32_t *capacity, size_t size)
{
    if (count < *capacity)
        return Res_ok;
    uint32_t next = *capacity ? *capacity * 2 : FontCatalogue_firstCapacity;
    void *p = Mem_realloc(*items, size_t(next) * size);
    if (!p)
        return Res_noMemory;
    *items = p;
    *capacity = next;
    return Res_ok;
}

int addPair(FontAlias **items, uint32_t *count, uint32_t *capacity, const char *key,
            const char *value)
{
    void *p = *items;
    if (grow(&p, *count, capacity, sizeof(FontAlias)) != Res_ok)
        return Res_noMemory;
    *items = static_cast<FontAlias *>(p);
    char *k = Cstr_dup(key);
    char *v = Cstr_dup(value);
    if (!k || !v) {
        Mem_free(k);
        Mem_free(v);
        return Res_noMemory;
    }
    (*items)[(*count)++] = FontAlias{k, v};
    return Res_ok;
}

void freePairs(FontAlias *items, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++) {
        Mem_free(const_cast<char *>(items[i].name));
        Mem_free(const_cast<char *>(items[i].substitutes));
    }
    Mem_free(items);
}

// The font-file errors that skip a file: everything but a lack of memory.
int fileError(int rc)
{
    if (rc == Res_ok || rc == Res_noMemory || rc == Res_fileCannotOpen || rc == Res_fontUnsupported)
        return rc;
    return Res_fontFileUnreadable;
}

// Reads the face's 'name' table into its name list and style word.
int readNames(EngineContext *context, FontFace *face)
{
    const FontTableEntry &t = face->tables->tables[FontTable_name];
    face->styleWord = 3;
    if (t.length == 0)
        return Font_faceSetName("", face);
    uint32_t length = t.length < maxNameTable ? t.length : maxNameTable;
    uint8_t *bytes = static_cast<uint8_t *>(Mem_malloc(length));
    if (!bytes)
        return Res_noMemory;
    int rc = BufStream_setRange(context, face->reader, t.offset, length);
    if (rc == Res_ok)
        rc = BufStream_read(face->reader, bytes, length);
    char *names = nullptr;
    uint32_t style = 3;
    if (rc == Res_ok)
        rc = FontNames_read(bytes, length, &names, &style);
    Mem_free(bytes);
    if (rc != Res_ok)
        return rc;
    Mem_free(face->name);
    face->name = names;
    face->styleWord = style;
    return Res_ok;
}

// One face of kind at the directory offset, its names read when asked.
int openFace(EngineContext *context, const Url *url, uint32_t kind, uint32_t dirOffset,
             uint32_t rank, bool names, FontFace **out)
{
    *out = nullptr;
    FontFace *face = nullptr;
    int rc = Font_faceCreate(context, kind, 0, nullptr, &face);
    if (rc != Res_ok)
        return rc;
    face->destroy = TrueType_close;
    rc = BufStream_open(context, url, nullptr, 0, BufStream_bigEndian, &face->reader);
    if (rc == Res_ok)
        rc = TrueType_open(face, dirOffset, rank);
    if (rc == Res_ok && names)
        rc = readNames(context, face);
    if (rc != Res_ok) {
        Font_faceRelease(face);
        return fileError(rc);
    }
    face->kind = kind;
    // The font file was only read: a failed close loses nothing.
    (void)BufStream_closeFile(face->reader);
    *out = face;
    return Res_ok;
}

// ------------------------------------------------- Type 1 program faces

// A Type 1 font file the map names. Its face answers to the map's names
// from the start, but the program is read only when text first asks the
// face for a glyph: configuration stays cheap and only the faces a
// document uses take memory. The glyphs are keyed by the characters their
// names stand for. Loading reads each glyph's side bearing and advance from
// the head of its charstring; the outline is built when the glyph is first
// drawn, so a page of a few dozen letters interprets a few dozen
// charstrings, not the font's hundreds.
struct ProgramFace {
    EngineContext *context;
    Url *url;            // the program file (owned)
    EmbeddedFont *font;  // the loaded program; null until then
    int failure;         // why the program could not be loaded (0: not tried or loaded)
    Type1Parser program; // the charstrings and subroutines kept for building outlines
    // By glyph index of font: the charstring whose outline is still to be
    // built (null: built, tried, or the font's own glyph 0).
    NameDictEntry **pending;
    uint32_t pendingCount;
};

void programRelease(void *arg)
{
    ProgramFace *p = static_cast<ProgramFace *>(arg);
    if (!p)
        return;
    EmbeddedFont_release(p->font);
    Type1_freeParser(&p->program);
    Mem_free(p->pending);
    Url_free(p->url);
    Mem_free(p);
}

// The outline of one charstring of the program, finished, with its side
// bearing and advance; null when it cannot be built (*rc: 1 out of memory,
// else 0).
GlyphPath *programBuild(const Type1Parser *program, const NameDictEntry *e, int32_t *sb,
                        int32_t *adv, int *rc)
{
    *rc = Res_ok;
    GlyphPath *outline = nullptr;
    if (GlyphPath_create(&outline, GlyphPath_kindCodes) != Res_ok) {
        *rc = Res_noMemory;
        return nullptr;
    }
    // The charstring decrypted for this build only: the entry stays as it
    // is for outlines built on other threads.
    uint8_t *copy = nullptr;
    const uint8_t *bytes = Type1_entryBytes(e, &copy);
    int built = bytes ? Type1_buildGlyph(outline, program->subrs, program->subrCount, bytes,
                                         e->length, sb, adv, program->lenIV)
                      : Res_noMemory;
    Mem_free(copy);
    if (built == Res_ok)
        built = GlyphPath_finish(outline);
    if (built != Res_ok) {
        GlyphPath_destroy(outline);
        *rc = built == Res_noMemory ? built : Res_ok;
        return nullptr;
    }
    return outline;
}

// Enters every glyph of the parsed program into font, keyed by its name's
// character (a name without one is left out: text reaches a face of the
// catalogue only by characters, and a private code made for it here could
// only answer for some other font's private character), with its
// metrics and no outline yet; p->pending remembers each glyph's
// charstring. A charstring that does not open with its metrics is built at
// once, and left out when it cannot be built; the others draw.
int addProgramGlyphs(ProgramFace *p, PdfGlyphNameList *names, EmbeddedFont *font)
{
    Type1Parser *program = &p->program;
    // Glyph 0 is the font's own; each entry adds at most one glyph after it.
    p->pending = static_cast<NameDictEntry **>(
        Mem_calloc(size_t(program->charStrings.count) + 1, sizeof(NameDictEntry *)));
    if (!p->pending)
        return Res_noMemory;
    uint32_t glyphs = 1;
    int rc = Res_ok;
    for (uint32_t i = 0; rc == Res_ok && i < program->charStrings.count; i++) {
        NameDictEntry *e = NameDict_at(&program->charStrings, i);
        uint16_t code = 0;
        rc = Pdf_Font_glyphNameToCode(names, e->name, 0, &code);
        if (rc != Res_ok || code == 0)
            continue;
        int32_t sb = 0, adv = 0;
        GlyphPath *outline = nullptr;
        if (Type1_entryMetrics(e, program->lenIV, &sb, &adv) != Res_ok) {
            outline = programBuild(program, e, &sb, &adv, &rc);
            if (!outline)
                continue;
        } else {
            p->pending[glyphs] = e;
        }
        rc = EmbeddedFont_addGlyph(font, code, outline, sb, adv);
        if (rc == Res_ok)
            glyphs++;
    }
    p->pendingCount = glyphs;
    return rc;
}

// Reads the program of face into its embedded font. The font is made
// without an engine, so that it takes no lock: the face's operations may
// run under the font engine's lock.
int programLoad(FontFace *face, ProgramFace *p)
{
    VfsHandle *h = nullptr;
    ByteStream *bytes = nullptr;
    int rc = Vfs_openForReading(p->context, &h, p->url);
    if (rc == Res_ok) {
        rc = VfsByteStream_create(h, &bytes, 1, 1);
        if (rc != Res_ok)
            // The file was only read: a failed close loses nothing.
            (void)Vfs_close(h);
    }
    PdfGlyphNameList *names = nullptr;
    if (rc == Res_ok)
        rc = Pdf_Font_glyphNamesNew(&names);
    Type1Parser parser;
    bool parsed = false;
    if (rc == Res_ok) {
        // The glyphs are built when first drawn: their charstrings are
        // decrypted then.
        rc = Type1_parseDeferred(p->context, bytes, names, &parser);
        parsed = true;
    }
    if (rc == Res_ok && !parser.haveCharStrings)
        rc = Type1_noCharStrings;
    if (rc == Res_ok) {
        // The charstrings and subroutines stay for the outlines; the rest
        // of the parser goes.
        p->program.charStrings = parser.charStrings;
        p->program.subrs = parser.subrs;
        p->program.subrCount = parser.subrCount;
        p->program.lenIV = parser.lenIV;
        parser.charStrings = NameDict{};
        parser.subrs = nullptr;
        parser.subrCount = 0;
    }
    EmbeddedFont *font = nullptr;
    if (rc == Res_ok)
        rc = EmbeddedFont_create(nullptr, "", parser.unitsPerEm, face->styleWord, &font);
    if (rc == Res_ok)
        rc = addProgramGlyphs(p, names, font);
    if (rc == Res_ok)
        rc = EmbeddedFont_finish(font);
    if (parsed)
        Type1_freeParser(&parser);
    Pdf_Font_glyphNamesFree(names);
    if (bytes)
        // Only read from: a failed close loses nothing.
        (void)ByteStream_close(bytes);
    if (rc != Res_ok) {
        EmbeddedFont_release(font);
        Type1_freeParser(&p->program);
        Mem_free(p->pending);
        p->pending = nullptr;
        p->pendingCount = 0;
        return rc;
    }
    FontFace *inner = font->face;
    face->unitsPerEm = inner->unitsPerEm;
    face->headFlags = inner->headFlags;
    face->glyphCount = inner->glyphCount;
    face->glyphCountCopy = inner->glyphCountCopy;
    p->font = font;
    return Res_ok;
}

// The loaded program's face, loading it at the first call; null when it
// cannot be loaded (*rc: 1 out of memory, else 0 so that the face maps
// nothing and text falls to the next face of its list).
FontFace *programFace(FontFace *face, int *rc)
{
    *rc = Res_ok;
    ProgramFace *p = static_cast<ProgramFace *>(face->closeArg);
    if (!p)
        return nullptr;
    if (!p->font && !p->failure) {
        int loaded = programLoad(face, p);
        if (loaded == Res_noMemory)
            *rc = loaded; // tried again at the next call
        else
            p->failure = loaded;
    }
    return p->font ? p->font->face : nullptr;
}

// Builds the outline of glyph when it is still to be built, and those of
// the base and accent characters an accented glyph names. A charstring that
// cannot be built leaves its glyph without an outline (it draws nothing).
// 0 or 1 (out of memory; tried again at the next call).
int programEnsureOutline(ProgramFace *p, uint16_t glyph, uint32_t depth)
{
    if (glyph >= p->pendingCount || !p->pending[glyph])
        return Res_ok;
    int rc = Res_ok;
    int32_t sb = 0, adv = 0;
    GlyphPath *outline = programBuild(&p->program, p->pending[glyph], &sb, &adv, &rc);
    if (rc != Res_ok)
        return rc;
    p->pending[glyph] = nullptr;
    if (!outline)
        return Res_ok;
    EmbeddedFont_setOutline(p->font, glyph, outline);
    if (depth > 0 || !outline->bytes || !outline->lastSize ||
        (outline->bytes[0] & 15) != GlyphCode_header)
        return Res_ok;
    const uint8_t *h = outline->bytes + 1;
    uint16_t chars[2] = {Bytes_peekU16Le(h), Bytes_peekU16Le(h + 2)};
    uint16_t glyphs[2] = {0, 0};
    uint8_t tags[2] = {0, 0};
    uint32_t remaining = 2;
    // EmbeddedFont_mapChars cannot fail.
    (void)EmbeddedFont_mapChars(p->font->face, chars, 2, 0, glyphs, tags, &remaining);
    rc = programEnsureOutline(p, glyphs[0], depth + 1);
    if (rc == Res_ok)
        rc = programEnsureOutline(p, glyphs[1], depth + 1);
    return rc;
}

int programMap(FontFace *face, const uint16_t *codes, uint32_t n, uint32_t sourceTag,
               uint16_t *glyphs, uint8_t *tags, uint32_t *remaining)
{
    int rc = Res_ok;
    FontFace *inner = programFace(face, &rc);
    return inner ? inner->map(inner, codes, n, sourceTag, glyphs, tags, remaining) : rc;
}

int programAdvance(FontFace *face, const uint16_t *glyphs, uint32_t n, uint32_t runTag,
                   const uint8_t *tags, uint16_t *zero, uint16_t *advance)
{
    int rc = Res_ok;
    FontFace *inner = programFace(face, &rc);
    return inner ? inner->advance(inner, glyphs, n, runTag, tags, zero, advance) : rc;
}

int programKerning(FontFace *face, const uint16_t *glyphs, uint32_t n, uint32_t runTag,
                   const uint8_t *tags, uint16_t *advance)
{
    int rc = Res_ok;
    FontFace *inner = programFace(face, &rc);
    return inner ? inner->kerning(inner, glyphs, n, runTag, tags, advance) : rc;
}

int programOutline(FontFace *face, uint16_t glyph, GlyphPath **out)
{
    *out = nullptr;
    int rc = Res_ok;
    FontFace *inner = programFace(face, &rc);
    if (!inner)
        return rc ? rc : Res_fontFileUnreadable;
    rc = programEnsureOutline(static_cast<ProgramFace *>(face->closeArg), glyph, 0);
    if (rc != Res_ok)
        return rc;
    return inner->outline(inner, glyph, out);
}

int makeProgramFace(EngineContext *context, const Url *url, FontFace **out);

// The face of a Type 1 program file: the file must open and start as a
// font program does ("%!"); its glyphs are read at the first use.
int openProgramFace(EngineContext *context, const Url *url, FontFace **out)
{
    *out = nullptr;
    VfsHandle *h = nullptr;
    int rc = Vfs_openForReading(context, &h, url);
    if (rc != Res_ok)
        return rc == Res_noMemory ? rc : Res_fileCannotOpen;
    uint8_t head[2] = {};
    size_t got = 0;
    rc = Vfs_readBytes(h, head, sizeof head, &got);
    // The file was only read: a failed close loses nothing.
    (void)Vfs_close(h);
    if (rc == Res_noMemory)
        return rc;
    if (rc != Res_ok || got != sizeof head || head[0] != '%' || head[1] != '!')
        return Res_fontFileUnreadable;
    return makeProgramFace(context, url, out);
}

// The face of a Type 1 program file url, its program not read yet. 0 or 1.
int makeProgramFace(EngineContext *context, const Url *url, FontFace **out)
{
    *out = nullptr;
    ProgramFace *p = static_cast<ProgramFace *>(Mem_calloc(1, sizeof(ProgramFace)));
    FontFace *face = nullptr;
    if (p)
        p->url = Url_copy(url);
    if (!p || !p->url || Font_faceCreate(context, FontFile_program, 0, nullptr, &face) != Res_ok) {
        programRelease(p);
        return Res_noMemory;
    }
    p->context = context;
    face->closeArg = p;
    face->close = programRelease;
    face->unitsPerEm = 1000;
    face->styleWord = 3;
    face->map = programMap;
    face->advance = programAdvance;
    face->kerning = programKerning;
    face->outline = programOutline;
    Font_faceFillDefaults(face);
    int rc = Font_faceSetName("", face);
    if (rc != Res_ok) {
        Font_faceRelease(face);
        return rc;
    }
    *out = face;
    return Res_ok;
}

// The directory offsets of a collection's faces.
int readCollection(EngineContext *context, const Url *url, uint32_t *offsets, uint32_t *count)
{
    *count = 0;
    BufStream *reader = nullptr;
    int rc = BufStream_open(context, url, nullptr, 0, BufStream_bigEndian, &reader);
    uint8_t head[12 + 4 * FontCollection_maxFaces];
    uint32_t have = 12;
    if (rc == Res_ok)
        rc = BufStream_setRange(context, reader, 0, have);
    if (rc == Res_ok)
        rc = BufStream_read(reader, head, have);
    if (rc == Res_ok) {
        uint32_t faces = FontFile_getU32BE(head + 8);
        uint32_t want =
            12 + 4 * (faces < FontCollection_maxFaces ? faces : FontCollection_maxFaces);
        if (want > have) {
            rc = BufStream_setRange(context, reader, 0, want);
            if (rc == Res_ok)
                rc = BufStream_read(reader, head, want);
            have = want;
        }
    }
    if (rc == Res_ok)
        rc = FontCollection_readHeader(head, have, offsets, count);
    BufStream_close(reader);
    return fileError(rc);
}

// The file name of a URL's path: after the last "/".
const char16_t *baseName(const Url *url)
{
    const char16_t *path = url && url->path ? url->path : u"";
    const char16_t *name = path;
    for (const char16_t *p = path; *p; p++)
        if (*p == '/')
            name = p + 1;
    return name;
}

// The supplement of a file name (the first 31 characters, any case).
const char *supplementOf(const FontCatalogue *catalogue, const char16_t *file)
{
    char name[FontCatalogue_supplementKey + 1];
    uint32_t n = 0;
    while (file[n] && n < FontCatalogue_supplementKey) {
        name[n] = file[n] < 128 ? char(file[n]) : '?';
        n++;
    }
    name[n] = 0;
    for (uint32_t i = 0; i < catalogue->supplementCount; i++)
        if (Cstr_icmp(catalogue->supplements[i].name, name) == 0)
            return catalogue->supplements[i].substitutes;
    return nullptr;
}

// Adds the faces of a file to the catalogue: the first with url, the
// later ones with copies. The faces not added are released.
int addFaces(FontCatalogue *catalogue, Url *url, FontFace **faces, uint32_t count)
{
    int rc = Res_ok;
    for (uint32_t i = 0; i < count; i++) {
        // After a failure the URL may already be let go (the first face's
        // own): the faces left are only released.
        Url *own = i == 0 ? url : rc == Res_ok ? Url_copy(url) : nullptr;
        if (rc == Res_ok && own)
            rc = FontCatalogue_addFace(catalogue, own, faces[i]);
        else if (rc == Res_ok)
            rc = Res_noMemory;
        if (rc != Res_ok) {
            if (own)
                Url_free(own);
            Font_faceRelease(faces[i]);
        }
    }
    if (count == 0)
        Url_free(url);
    return rc;
}

struct MapReading {
    EngineContext *context;
    FontCatalogue *catalogue;
    const Url *fontsDir;
};

// Whether one of the colon-separated names is "Symbol".
bool namesSymbol(const char *names)
{
    for (const char *p = names; p && *p;) {
        const char *end = std::strchr(p, ':');
        size_t n = end ? size_t(end - p) : std::strlen(p);
        if (n == 6 && std::strncmp(p, "Symbol", 6) == 0)
            return true;
        p = end ? end + 1 : nullptr;
    }
    return false;
}

// Whether a face just opened can be copied without its file: it holds
// nothing loaded and nothing of its parent's or its creator's, and its
// table record nothing beyond the directory and the fixed tables.
bool copyable(const FontFace *f)
{
    if (f->kind == FontFile_program)
        return f->closeArg != nullptr;
    if (f->parent || f->flags || !f->reader || !BufStream_getUrl(f->reader) || !f->tables ||
        f->mapData || f->metricsData || f->locationData || f->kerningData || f->glyphOffsets ||
        f->widths || f->closeArg || f->close || f->codeHook || f->tables->fontData)
        return false;
    for (const void *object : f->tables->layoutObjects)
        if (object)
            return false;
    return true;
}

// *out = a copy of a face copyable() accepts: a Type 1 program's face made
// again over its file, or a TrueType face with the same table directory,
// metrics, names, style and operations over a reader of its own (its file
// not opened). 0 or 1.
int copyFace(const FontFace *from, FontFace **out)
{
    *out = nullptr;
    if (from->kind == FontFile_program) {
        const ProgramFace *p = static_cast<const ProgramFace *>(from->closeArg);
        return makeProgramFace(p->context, p->url, out);
    }
    FontFace *f = static_cast<FontFace *>(Mem_malloc(sizeof(FontFace)));
    if (!f)
        return Res_noMemory;
    *f = *from;
    f->refCount = 1;
    f->registrations = 0;
    f->reader = nullptr;
    f->name = nullptr;
    f->tables = static_cast<FontTableDir *>(Mem_malloc(sizeof(FontTableDir)));
    int rc = f->tables ? Res_ok : Res_noMemory;
    if (rc == Res_ok) {
        *f->tables = *from->tables;
        rc = BufStream_openLike(from->reader, &f->reader);
    }
    if (rc == Res_ok && from->name && !(f->name = Cstr_dup(from->name)))
        rc = Res_noMemory;
    if (rc != Res_ok) {
        // Everything the copy holds is its own: the face's destroy frees it.
        Font_faceRelease(f);
        return rc;
    }
    *out = f;
    return Res_ok;
}

FontMapFile *findMapFile(const FontCatalogue *c, const char *file)
{
    for (uint32_t i = 0; i < c->mapFileCount; i++)
        if (std::strcmp(c->mapFiles[i].file, file) == 0)
            return &c->mapFiles[i];
    return nullptr;
}

// Keeps a file's opened faces and URL for the lines that name it again
// (all taken over on success). 0; 1 (the caller keeps them); 8 when a face
// cannot be copied or the catalogue knows no fonts directory for its files.
int keepMapFile(FontCatalogue *c, const char *file, Url *url, FontFace **faces, uint32_t count)
{
    bool all = c->mapFilesDir != nullptr;
    for (uint32_t i = 0; all && i < count; i++)
        all = copyable(faces[i]);
    if (!all)
        return Res_nullInput;
    void *p = c->mapFiles;
    if (grow(&p, c->mapFileCount, &c->mapFileCapacity, sizeof(FontMapFile)) != Res_ok)
        return Res_noMemory;
    c->mapFiles = static_cast<FontMapFile *>(p);
    FontMapFile kept = {Cstr_dup(file), url,
                        static_cast<FontFace **>(Mem_malloc(count * sizeof(FontFace *))), count};
    if (!kept.file || !kept.faces) {
        Mem_free(kept.file);
        Mem_free(kept.faces);
        return Res_noMemory;
    }
    memcpy(kept.faces, faces, count * sizeof(FontFace *));
    c->mapFiles[c->mapFileCount++] = kept;
    return Res_ok;
}

void freeMapFiles(FontCatalogue *c)
{
    for (uint32_t i = 0; i < c->mapFileCount; i++) {
        FontMapFile &f = c->mapFiles[i];
        for (uint32_t j = 0; j < f.count; j++)
            Font_faceRelease(f.faces[j]);
        Mem_free(f.faces);
        Mem_free(f.file);
        Url_free(f.url);
    }
    Mem_free(c->mapFiles);
    Url_free(c->mapFilesDir);
    c->mapFiles = nullptr;
    c->mapFileCount = 0;
    c->mapFileCapacity = 0;
    c->mapFilesDir = nullptr;
}

// The faces of the file a [Library] line names (each with one reference)
// and its URL: copies of the kept faces when a line named the file
// before, else the file's own, kept (and copied) for the lines to come.
// 0 or FontFile_openFaces's error; on failure nothing is held.
int lineFaces(MapReading *m, const char *file, Url **url, FontFace **faces, uint32_t *count)
{
    *url = nullptr;
    *count = 0;
    FontCatalogue *c = m->catalogue;
    const FontMapFile *known = findMapFile(c, file);
    if (!known) {
        Url *opened = nullptr;
        int rc = FontMap_fileUrl(m->context, m->fontsDir, file, &opened);
        if (rc != Res_ok)
            return rc;
        rc = FontFile_openFaces(m->context, opened, faces, count);
        if (rc != Res_ok) {
            Url_free(opened);
            return rc;
        }
        if (keepMapFile(c, file, opened, faces, *count) != Res_ok) {
            // Not kept: the line takes the file's own faces.
            *url = opened;
            return Res_ok;
        }
        known = &c->mapFiles[c->mapFileCount - 1];
        // The faces are the kept file's now: the line gets copies.
        *count = 0;
    }
    *url = Url_copy(known->url);
    int rc = *url ? Res_ok : Res_noMemory;
    for (uint32_t i = 0; rc == Res_ok && i < known->count; i++) {
        rc = copyFace(known->faces[i], &faces[i]);
        if (rc == Res_ok)
            *count = i + 1;
    }
    if (rc != Res_ok) {
        for (uint32_t i = 0; i < *count; i++)
            Font_faceRelease(faces[i]);
        *count = 0;
        Url_free(*url);
        *url = nullptr;
    }
    return rc;
}

int libraryLine(MapReading *m, char *line)
{
    FontMapLibraryLine lib;
    int rc = FontMap_parseLibrary(line, &lib);
    if (rc != Res_ok)
        return rc;
    Url *url = nullptr;
    FontFace *faces[FontCollection_maxFaces];
    uint32_t count = 0;
    rc = lineFaces(m, lib.file, &url, faces, &count);
    if (rc != Res_ok)
        return rc;
    faces[0]->styleWord = lib.style;
    if (lib.names[0])
        rc = FontNames_add(&faces[0]->name, lib.names);
    // A font the map names "Symbol" is keyed by the symbol codes: it also
    // takes the characters they stand for, as documents give its text.
    if (rc == Res_ok && namesSymbol(lib.names))
        rc = Cmap_buildSymbolUnicodePairs(faces[0], Pdf_baseEncodings[4]);
    if (rc != Res_ok) {
        for (uint32_t i = 0; i < count; i++)
            Font_faceRelease(faces[i]);
        Url_free(url);
        return rc;
    }
    return addFaces(m->catalogue, url, faces, count);
}

int mapLine(void *arg, uint32_t section, char *line)
{
    MapReading *m = static_cast<MapReading *>(arg);
    FontCatalogue *c = m->catalogue;
    char *key = nullptr;
    char *value = nullptr;
    int rc = Res_ok;
    switch (section) {
    case FontMap_buffered: {
        void *p = c->buffered;
        rc = grow(&p, c->bufferedCount, &c->bufferedCapacity, sizeof(char *));
        if (rc != Res_ok)
            return rc;
        c->buffered = static_cast<char **>(p);
        char *copy = Cstr_dup(line);
        if (!copy)
            return Res_noMemory;
        c->buffered[c->bufferedCount++] = copy;
        return Res_ok;
    }
    case FontMap_defaults:
        rc = FontMap_splitPair(line, &key, &value);
        return rc ? rc : addPair(&c->defaults, &c->defaultCount, &c->defaultCapacity, key, value);
    case FontMap_supplements:
        rc = FontMap_splitPair(line, &key, &value);
        return rc ? rc
                  : addPair(&c->supplements, &c->supplementCount, &c->supplementCapacity, key,
                            value);
    case FontMap_library:
        rc = libraryLine(m, line);
        if (rc != Res_ok)
            c->incomplete = 1;
        return rc;
    default: return Res_ok;
    }
}

// The name list cut at its first "unicode" entry.
void cutUnicode(char *names)
{
    char *p = names;
    for (;;) {
        char *end = strchr(p, ':');
        size_t n = end ? size_t(end - p) : strlen(p);
        if (n == sizeof unicodeName - 1 && strncmp(p, unicodeName, n) == 0) {
            if (p == names)
                *p = 0;
            else
                p[-1] = 0;
            return;
        }
        if (!end)
            return;
        p = end + 1;
    }
}

// Sorts the listed file URLs by path so that the catalogue's order does
// not depend on the order the directory lists its files in.
void sortUrls(Url **urls, uint32_t count)
{
    for (uint32_t i = 1; i < count; i++) {
        Url *u = urls[i];
        uint32_t j = i;
        while (j > 0 && Ustr_cmp(urls[j - 1]->path, u->path) > 0) {
            urls[j] = urls[j - 1];
            j--;
        }
        urls[j] = u;
    }
}

// The font files of the directory as URLs resolved against it. *leftOut
// is set when files registered later could add to the list: the directory
// is missing, or a font pack was passed over for want of pack operations.
int listFiles(EngineContext *context, const FontEngine *fe, const Url *fontsDir, Url ***out,
              uint32_t *count, bool *leftOut)
{
    *out = nullptr;
    *count = 0;
    // A directory on disk is listed through the pattern "*"; the built-in
    // files' folders are listed by their own path.
    bool builtIn = fontsDir->path && Ustr_ncmpCstr(fontsDir->path, "/okala_dir/", 11) == 0;
    Url *listing = builtIn ? Url_copy(fontsDir) : Url_resolveText(context, u"*", fontsDir);
    if (!listing)
        return Res_noMemory;
    VfsHandle *h = nullptr;
    uint32_t accepted = 0;
    int rc = Vfs_open(context, listing, Vfs_modeList, &h, &accepted);
    Url_free(listing);
    if (rc == Res_fileCannotOpen) {
        *leftOut = true; // no fonts directory: no files, until one is made
        return Res_ok;
    }
    if (rc != Res_ok)
        return rc;
    Url **urls = nullptr;
    uint32_t n = 0, capacity = 0;
    for (;;) {
        const char16_t *name = nullptr;
        rc = Vfs_readDir(h, &name);
        if (rc != Res_ok || !name)
            break;
        uint32_t kind = FontFile_kind(name);
        if (kind == FontFile_fontPack && !(fe && fe->packOps)) {
            *leftOut = true;
            continue;
        }
        if (kind == FontFile_notFont || kind == FontFile_libraryTrueType ||
            kind == FontFile_program)
            continue;
        if (n == capacity) {
            uint32_t next = capacity ? capacity * 2 : FontCatalogue_scanFirst;
            void *p = Mem_realloc(urls, size_t(next) * sizeof(Url *));
            if (!p) {
                rc = Res_noMemory;
                break;
            }
            urls = static_cast<Url **>(p);
            capacity = next;
        }
        Url *u = Url_resolveText(context, name, fontsDir);
        if (!u) {
            rc = Res_noMemory;
            break;
        }
        urls[n++] = u;
    }
    // The stream was only read or probed: a failed close loses nothing.
    (void)Vfs_close(h);
    if (rc != Res_ok) {
        for (uint32_t i = 0; i < n; i++)
            Url_free(urls[i]);
        Mem_free(urls);
        return rc;
    }
    sortUrls(urls, n);
    *out = urls;
    *count = n;
    return Res_ok;
}

// Scans one listed file into the catalogue (url taken over). A file that
// is not a readable font is skipped: 0.
int scanFile(EngineContext *context, FontCatalogue *catalogue, Url *url)
{
    FontFace *faces[FontCollection_maxFaces];
    uint32_t count = 0;
    int rc = FontFile_openFaces(context, url, faces, &count);
    if (rc != Res_ok) {
        Url_free(url);
        return rc == Res_noMemory ? rc : Res_ok;
    }
    if (const char *extra = supplementOf(catalogue, baseName(url)))
        for (uint32_t i = 0; i < count && rc == Res_ok; i++)
            rc = FontNames_add(&faces[i]->name, extra);
    if (rc != Res_ok) {
        for (uint32_t i = 0; i < count; i++)
            Font_faceRelease(faces[i]);
        Url_free(url);
        return rc;
    }
    return addFaces(catalogue, url, faces, count);
}

} // namespace

int FontCatalogue_create(EngineContext *, FontCatalogue **out)
{
    *out = static_cast<FontCatalogue *>(Mem_calloc(1, sizeof(FontCatalogue)));
    return *out ? Res_ok : Res_noMemory;
}

void FontCatalogue_free(FontCatalogue *catalogue)
{
    if (!catalogue)
        return;
    for (uint32_t i = 0; i < catalogue->faceCount; i++) {
        if (catalogue->urls)
            Url_free(catalogue->urls[i]);
        Font_faceRelease(catalogue->faces[i]);
    }
    Mem_free(catalogue->faces);
    Mem_free(catalogue->urls);
    freePairs(catalogue->defaults, catalogue->defaultCount);
    freePairs(catalogue->supplements, catalogue->supplementCount);
    freeMapFiles(catalogue);
    for (uint32_t i = 0; i < catalogue->bufferedCount; i++)
        Mem_free(catalogue->buffered[i]);
    Mem_free(catalogue->buffered);
    Mem_free(catalogue);
}

int FontCatalogue_addFace(FontCatalogue *catalogue, Url *url, FontFace *face)
{
    if (catalogue->faceCount == catalogue->faceCapacity) {
        uint32_t next =
            catalogue->faceCapacity ? catalogue->faceCapacity * 2 : FontCatalogue_firstCapacity;
        FontFace **faces = static_cast<FontFace **>(Mem_malloc(size_t(next) * sizeof(FontFace *)));
        Url **urls = static_cast<Url **>(Mem_calloc(next, sizeof(Url *)));
        if (!faces || !urls) {
            Mem_free(faces);
            Mem_free(urls);
            return Res_noMemory;
        }
        if (catalogue->faceCount) {
            memcpy(faces, catalogue->faces, catalogue->faceCount * sizeof(FontFace *));
            memcpy(urls, catalogue->urls, catalogue->faceCount * sizeof(Url *));
        }
        Mem_free(catalogue->faces);
        Mem_free(catalogue->urls);
        catalogue->faces = faces;
        catalogue->urls = urls;
        catalogue->faceCapacity = next;
    }
    catalogue->faces[catalogue->faceCount] = face;
    catalogue->urls[catalogue->faceCount] = url;
    catalogue->faceCount++;
    return Res_ok;
}

int FontCatalogue_isEmpty(const FontCatalogue *catalogue)
{
    return catalogue && catalogue->faceCount ? Res_ok : Res_fontCatalogueEmpty;
}

namespace {

// The longest chain of faces sharing tables that is followed.
constexpr uint32_t kMaxSharingDepth = 64;

// How many faces of shared data stand above face (0 for a face that reads
// its own file).
uint32_t sharingDepth(const FontFace *face)
{
    uint32_t depth = 0;
    for (const FontFace *f = face;
         f && (f->flags & FontFace_sharesParent) && f->parent && depth < kMaxSharingDepth;
         f = f->parent)
        depth++;
    return depth;
}

} // namespace

void FontCatalogue_dropCaches(FontCatalogue *catalogue)
{
    if (!catalogue)
        return;
    // A face that shares its parent's tables lets go of them before the
    // parent frees them: the other way round the face would free them a
    // second time (the parent's no longer match its own), so the deepest
    // faces go first.
    uint32_t deepest = 0;
    for (uint32_t i = 0; i < catalogue->faceCount; i++)
        if (catalogue->faces[i])
            deepest = std::max(deepest, sharingDepth(catalogue->faces[i]));
    for (uint32_t depth = deepest + 1; depth-- > 0;)
        for (uint32_t i = 0; i < catalogue->faceCount; i++) {
            FontFace *face = catalogue->faces[i];
            if (face && face->tables && sharingDepth(face) == depth)
                TrueType_dropCaches(face);
        }
}

int FontFile_openFaces(EngineContext *context, const Url *url, FontFace **faces, uint32_t *count)
{
    *count = 0;
    uint32_t kind = FontFile_kind(url && url->path ? url->path : u"");
    FontEngine *fe = context ? FontEngine_of(context) : nullptr;
    if (kind == FontFile_notFont || (kind == FontFile_fontPack && !(fe && fe->packOps)))
        return Res_fontUnsupported;
    if (kind == FontFile_program) {
        int rc = openProgramFace(context, url, &faces[0]);
        if (rc == Res_ok)
            *count = 1;
        return rc;
    }
    if (kind != FontFile_collection) {
        int rc = openFace(context, url, kind, 0, FontCatalogue_unicodeRank,
                          kind != FontFile_libraryTrueType, &faces[0]);
        if (rc == Res_ok)
            *count = 1;
        return rc;
    }
    uint32_t offsets[FontCollection_maxFaces];
    uint32_t n = 0;
    int rc = readCollection(context, url, offsets, &n);
    for (uint32_t i = 0; i < n && rc == Res_ok; i++) {
        rc =
            openFace(context, url, kind, offsets[i], FontCatalogue_collectionRank, true, &faces[i]);
        if (rc == Res_ok)
            *count = i + 1;
    }
    if (rc != Res_ok) {
        for (uint32_t i = 0; i < *count; i++)
            Font_faceRelease(faces[i]);
        *count = 0;
    }
    return rc;
}

void FontCatalogue_takeMapFiles(FontCatalogue *to, FontCatalogue *from)
{
    if (!to || !from || to == from)
        return;
    freeMapFiles(to);
    to->mapFiles = from->mapFiles;
    to->mapFileCount = from->mapFileCount;
    to->mapFileCapacity = from->mapFileCapacity;
    to->mapFilesDir = from->mapFilesDir;
    from->mapFiles = nullptr;
    from->mapFileCount = 0;
    from->mapFileCapacity = 0;
    from->mapFilesDir = nullptr;
}

void FontCatalogue_dropMapFiles(FontCatalogue *catalogue)
{
    if (catalogue)
        freeMapFiles(catalogue);
}

int FontCatalogue_readMap(EngineContext *context, FontCatalogue *catalogue, const Url *fontsDir)
{
    // The kept files' names were resolved against one fonts directory:
    // another one opens its files anew. Without memory for the directory's
    // copy the files are only not kept.
    if (catalogue->mapFilesDir && !Url_equals(catalogue->mapFilesDir, fontsDir))
        freeMapFiles(catalogue);
    if (!catalogue->mapFilesDir)
        catalogue->mapFilesDir = Url_copy(fontsDir);
    MapReading m = {context, catalogue, fontsDir};
    int rc = FontMap_readFile(context, fontsDir, mapLine, &m);
    if (rc != Res_ok)
        catalogue->incomplete = 1;
    return rc;
}

int FontCatalogue_nameFaces(FontCatalogue *catalogue)
{
    uint32_t largest = 0;
    bool any = false;
    for (uint32_t i = 0; i < catalogue->faceCount; i++) {
        FontFace *face = catalogue->faces[i];
        size_t before = face->name ? strlen(face->name) : 0;
        if (face->name)
            cutUnicode(face->name);
        if (before <= FontCatalogue_unicodeLimit && (!any || face->glyphCount > largest)) {
            largest = face->glyphCount;
            any = true;
        }
    }
    int rc = Res_ok;
    bool symbol = false, dingbats = false;
    for (uint32_t i = 0; i < catalogue->faceCount; i++) {
        FontFace *face = catalogue->faces[i];
        if (!face->name) {
            face->name = Cstr_dup("");
            if (!face->name)
                return Res_noMemory;
        }
        if (any && face->glyphCount == largest && rc == Res_ok)
            rc = FontNames_add(&face->name, unicodeName);
        uint32_t lowRanges = face->unicodeRanges[0], highRanges = face->unicodeRanges[1];
        if (!symbol && (lowRanges & symbolLowRanges) == symbolLowRanges &&
            (highRanges & symbolHighRanges) == symbolHighRanges) {
            symbol = true;
            if (rc == Res_ok)
                rc = FontNames_add(&face->name, "Symbol");
        }
        if (!dingbats && (lowRanges & dingbatLowRanges) == dingbatLowRanges &&
            (highRanges & dingbatHighRanges) == dingbatHighRanges) {
            dingbats = true;
            if (rc == Res_ok)
                rc = FontNames_add(&face->name, "Wingdings");
        }
    }
    return rc;
}

int FontCatalogue_scanDirectory(EngineContext *context, FontCatalogue *catalogue,
                                const Url *fontsDir)
{
    if (!catalogue || !fontsDir)
        return Res_nullInput;
    Url **urls = nullptr;
    uint32_t count = 0;
    bool leftOut = false;
    int rc = listFiles(context, context ? FontEngine_of(context) : nullptr, fontsDir, &urls, &count,
                       &leftOut);
    for (uint32_t i = 0; i < count; i++) {
        if (rc == Res_ok)
            rc = scanFile(context, catalogue, urls[i]);
        else
            Url_free(urls[i]);
    }
    Mem_free(urls);
    if (rc != Res_ok || leftOut)
        catalogue->incomplete = 1;
    int named = FontCatalogue_nameFaces(catalogue);
    return rc ? rc : named;
}
