// The safe save of office documents: a writer makes the whole file under a
// temporary name in the target's folder, and that file replaces the target
// by one rename only when the writer succeeded (its flush and close
// included). The temporary name is fresh and unpredictable (".save-" and
// 16 random hexadecimal digits) and the file is created exclusively, never
// through a symbolic link, so nothing planted beside the target is
// followed or overwritten. The rename replaces the target in one step, so
// the user is never left with neither file; a failed save removes the
// temporary file and leaves the target, and the document's own file when
// that is the target, as they were. A target that is a symbolic link
// keeps its link: the file it leads to is replaced, in its own folder.
#pragma once

#include <cstdint>

struct EngineContext;
struct Url;
struct VfsHandle;

// Writes the document into output, a stream open for writing (and random
// access) on the new temporary file; the writer writes all it has into it
// but does not close it. 0 or an error.
typedef int (*SafeSave_WriteFn)(void *argument, VfsHandle *output);

// Makes the temporary file, runs write on the stream the file was created
// with (the file is never opened again by its name, which in a shared
// folder could by then lead elsewhere), closes it and renames the result
// over target; the temporary file is removed on every failure. 0, 1, the
// temporary file's creation error (Res_fileCannotOpen), the writer's
// errors, the close's or the rename's.
[[nodiscard]] int SafeSave_run(EngineContext *context, const Url *target, SafeSave_WriteFn write,
                               void *argument);
