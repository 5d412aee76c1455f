// The language modules: the built-in fonts, binary CMaps and character-set
// tables, registered in their fixed order by the hosts' configuration.
#include "fonts/fontengine.h"

#include <cstring>

#include "core/context/context.h"
#include "core/result.h"
#include "fonts/fontsupport.h"
#include "core/text/charset_cjk.h"
#include "fonts/builtin/builtin.h"
#include "fonts/catalogue.h"
#include "fonts/cmap.h"
#include "fonts/fontmap.h"
#include "platform/vfs/romfs.h"

namespace {

void registerFiles(EngineContext *context, const RomFsEntry *files, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++)
        RomFs_addFile(context, files[i].path, files[i].data, files[i].length);
}

// A charset module: a table that cannot be installed leaves that
// module's charsets without conversion; the next module still runs.
void installCharset(EngineContext *context, int (*install)(CharsetHooks *))
{
    if (context->charsetHooks) // a table that fails is left, as said above
        (void)install(context->charsetHooks);
}

// The font modules of the CJK languages: the font packs' map format and
// operations (no pack ships, so they only make packs readable).
void installPackSupport(EngineContext *context)
{
    FontEngine *fe = FontEngine_of(context);
    // Without a font engine there is nothing to install into.
    (void)Cmap_installBitmapFormat(fe);
    if (fe)
        // Best effort: without memory for the table, packs stay unreadable.
        (void)FontPack_installOps(&fe->packOps);
}

// Whether the built-in files from entry `from` on hold one that a reading
// of a fonts directory would take in: a font map, or a file its scan
// would list.
bool registeredReadable(EngineContext *context, int32_t from)
{
    const RomFsEntry *entries = RomFs_entries(context);
    for (int32_t i = from; entries && i < RomFs_count(context); i++) {
        const char *path = entries[i].path;
        const char *slash = path ? std::strrchr(path, '/') : nullptr;
        if (path && std::strcmp(slash ? slash + 1 : path, "map") == 0)
            return true;
        // The kind is told by what follows the last dot.
        const char *dot = path ? std::strrchr(path, '.') : nullptr;
        if (!dot)
            continue;
        char16_t wide[FontCatalogue_pathUnits];
        size_t n = 0;
        while (dot[n] && n + 1 < FontCatalogue_pathUnits) {
            wide[n] = char16_t(uint8_t(dot[n]));
            n++;
        }
        wide[n] = 0;
        if (dot[n])
            return true; // too long to tell: taken as a font file
        uint32_t kind = FontFile_kind(wide);
        if (kind == FontFile_trueType || kind == FontFile_collection || kind == FontFile_fontPack)
            return true;
    }
    return false;
}

// Reads the catalogue again once the built-in files from entry `from` on
// are there, so that map lines naming them find them. A catalogue whose
// reading left nothing out, when no new file is one a scan would list,
// would be read the same: it stays, and only the files kept for the map's
// readings go. A failure keeps the catalogue read before.
void reloadCatalogue(EngineContext *context, int32_t from)
{
    FontEngine *fe = FontEngine_of(context);
    if (!fe || !fe->fontsDir)
        return;
    Lock_acquire(&fe->lock);
    if (fe->catalogue && !fe->catalogue->incomplete && !registeredReadable(context, from)) {
        // Read again, the catalogue would come out the same.
        FontCatalogue_dropMapFiles(fe->catalogue);
        Lock_release(&fe->lock);
        return;
    }
    FontCatalogue *fresh = nullptr;
    int r = FontCatalogue_create(context, &fresh);
    // The files the first reading opened are not read again.
    if (r == Res_ok)
        FontCatalogue_takeMapFiles(fresh, fe->catalogue);
    if (r == Res_ok)
        r = FontCatalogue_readMap(context, fresh, fe->fontsDir);
    if (r == Res_ok)
        r = FontCatalogue_scanDirectory(context, fresh, fe->fontsDir);
    // The map is read no more: the files kept for its readings go.
    FontCatalogue_dropMapFiles(fresh);
    if (r == Res_ok) {
        FontCatalogue_free(fe->catalogue);
        fe->catalogue = fresh;
        fe->match.knownReady = 0;
    } else {
        FontCatalogue_free(fresh);
    }
    Lock_release(&fe->lock);
}

} // namespace

void FontEngine_registerSymbolFonts(EngineContext *context)
{
    if (context)
        registerFiles(context, Builtin_symbolFonts, 2);
}

void FontEngine_registerBuiltins(EngineContext *context)
{
    if (!context)
        return;
    const int32_t before = RomFs_count(context);
    // 1-2: the Latin font groups (only the symbol fonts have a free source).
    registerFiles(context, Builtin_symbolFonts, 2);
    // 3-5: Japanese.
    installCharset(context, Charset_installJapanese);
    registerFiles(context, Builtin_japanCmaps, 22);
    installPackSupport(context);
    // 6-8: Korean.
    installCharset(context, Charset_initBuiltin);
    registerFiles(context, Builtin_koreanCmaps, 13);
    installPackSupport(context);
    // 9-11: Simplified Chinese (its font has no free source).
    installCharset(context, Charset_installChinese);
    registerFiles(context, Builtin_simplifiedChineseCmaps, 18);
    // 12-14: Traditional Chinese.
    installCharset(context, Charset_installBig5);
    registerFiles(context, Builtin_traditionalChineseCmaps, 28);
    installPackSupport(context);
    reloadCatalogue(context, before);
}
