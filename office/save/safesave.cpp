// The safe save: a fresh temporary file beside the target and the one
// rename.
#include "office/save/safesave.h"

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/text/ustr.h"
#include "platform/url/file.h"
#include "platform/url/url.h"
#include "platform/vfs/vfs.h"

namespace {

// The folder of a file URL's file as a file URL ("file://root" and the
// local folder), where the temporary file goes; null without memory or for
// a URL that maps to no local path (*failure says which).
char16_t *folderOf(EngineContext *context, const Url *url, int *failure)
{
    char16_t *path = nullptr;
    *failure = File_urlToPath(context, url, &path);
    if (*failure != Res_ok)
        return nullptr;
    char16_t *slash = Ustr_rchr(path, u'/');
    if (slash)
        *slash = 0;
    // A prefix that cannot be grown is freed here: a failed append leaves
    // it with the caller.
    char16_t *prefix = Ustr_dup(u"file://root");
    char16_t *folder = prefix ? Ustr_appendDup(prefix, slash ? path : u"/.") : nullptr;
    if (!folder) {
        Mem_free(prefix);
        *failure = Res_noMemory;
    }
    Mem_free(path);
    return folder;
}

} // namespace

int SafeSave_run(EngineContext *context, const Url *target, SafeSave_WriteFn write, void *argument)
{
    if (!target || !write)
        return Res_nullInput;
    // A target that is a symbolic link is written through: the file it
    // leads to is replaced (its temporary file beside it), the link stays.
    Url *real = nullptr;
    int err = File_followLinks(context, target, &real);
    if (err != Res_ok)
        return err;
    // The temporary file is made afresh under a name nobody can foretell,
    // exclusively and never through a link, so that nothing planted beside
    // the target is followed or overwritten; it is written through the
    // descriptor it was made with, never opened again by its name. It is
    // the save's own, and goes again whenever the save fails.
    char16_t *folder = folderOf(context, real, &err);
    Url *temp = nullptr;
    VfsHandle *output = nullptr;
    if (folder)
        err = File_createTempStream(context, folder, u".save-", &temp, &output);
    Mem_free(folder);
    if (err == Res_ok) {
        err = write(argument, output);
        // Only a complete file (its last bytes on the disk) replaces the
        // target, by one rename, and takes the target's permission bits.
        if (!err) {
            err = File_replaceWith(context, output, temp, real);
        } else {
            (void)Vfs_close(output); // the writer's error is the save's
        }
        if (err)
            (void)Vfs_urlOp15(context, temp); // tidying up: the save's own error is reported
    }
    Url_free(temp);
    Url_free(real);
    return err;
}
