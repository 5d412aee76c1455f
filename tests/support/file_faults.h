// File-system faults for tests: the current host's services are replaced
// by a copy whose file-change service (Host_fileChange) fails writes as a
// full disk does, every change as a read-only folder does, or renames. The copy is
// installed on first use for a host and answers as the host's own table
// otherwise; the settings are the test program's, for one host at a time.
#pragma once

#include <cstdint>

#include "core/host/hostservices.h"

namespace file_faults {

struct State {
    HostContext *host = nullptr;
    HostServices table{};
    int64_t room = -1; // bytes writes may still take; -1: no limit
    bool readOnly = false;
    int64_t renames = -1; // renames that still succeed; -1: no limit
    int64_t syncs = 0;    // files' data forced out to the disk
    bool failSyncs = false;
};

inline State &state()
{
    static State s;
    return s;
}

inline int fileChange(HostContext *, uint32_t kind, uint64_t *bytes)
{
    State &s = state();
    if (kind == Host_fileSync) {
        s.syncs++;
        return s.failSyncs ? -1 : 0;
    }
    if (s.readOnly)
        return -1;
    if (kind == Host_fileRename && s.renames >= 0)
        return s.renames == 0 ? -1 : (s.renames--, 0);
    if (kind != Host_fileWrite || s.room < 0)
        return 0;
    if (*bytes > uint64_t(s.room)) {
        *bytes = uint64_t(s.room);
        s.room = 0;
        return -1;
    }
    s.room -= int64_t(*bytes);
    return 0;
}

// The current host with the faulting table installed (null: no host).
inline State *install()
{
    HostContext *host = Host_current();
    if (!host)
        return nullptr;
    State &s = state();
    if (s.host != host || host->services != &s.table) {
        s.table = host->services ? *host->services : HostServices{};
        s.table.fileChange = fileChange;
        s.host = host;
        s.room = -1;
        s.readOnly = false;
        s.renames = -1;
        s.syncs = 0;
        s.failSyncs = false;
        host->services = &s.table;
    }
    return &s;
}

} // namespace file_faults

// A full disk: the current host's files take room more bytes in all; the
// write that reaches past them stores what fits and fails, as does every
// later one. A negative room turns the fault off.
inline void FileFaults_fullDisk(int64_t room)
{
    if (file_faults::State *s = file_faults::install())
        s->room = room < 0 ? -1 : room;
}

// A read-only folder (on): the current host's files cannot be opened for
// writing, made, removed or renamed, and no folder is made; reading goes
// on. false turns the fault off.
inline void FileFaults_readOnly(bool on)
{
    if (file_faults::State *s = file_faults::install())
        s->readOnly = on;
}

// The bytes the current host's files may still take under a full disk
// (-1: no limit).
inline int64_t FileFaults_room()
{
    file_faults::State *s = file_faults::install();
    return s ? s->room : -1;
}

// Renames fail once n more have succeeded (a negative n: none fails).
inline void FileFaults_failRenamesAfter(int64_t n)
{
    if (file_faults::State *s = file_faults::install())
        s->renames = n < 0 ? -1 : n;
}

// The times the current host's files had their data forced out to the
// disk since the faults were installed for it.
inline int64_t FileFaults_syncs()
{
    file_faults::State *s = file_faults::install();
    return s ? s->syncs : 0;
}

// Forcing data out to the disk fails (on), as a disk that fails at the
// last step does; false turns the fault off.
inline void FileFaults_failSyncs(bool on)
{
    if (file_faults::State *s = file_faults::install())
        s->failSyncs = on;
}
