// Host directory listings: listing every name of a directory of range(0)
// files. The time per name should stay flat however many files the
// directory holds (a listing reads the directory once, then steps along
// its sorted names).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <ftw.h>
#include <unistd.h>

#include "platform/host/hostfile.h"
#include "tests/support/test_engine.h"

namespace {

void BM_ListDirectory(benchmark::State &state)
{
    TestHeap heap;
    TestHeap_open(&heap, 64 << 20, 0);
    char tmpl[] = "/tmp/vexlan-listing-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    const int64_t files = state.range(0);
    for (int64_t i = 0; i < files; i++) {
        char name[64];
        snprintf(name, sizeof name, "/f%07lld.doc", static_cast<long long>((i * 7919) % files));
        int fd = open((dir + name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0)
            close(fd);
    }
    std::string pattern = dir + "/*.doc";
    for (auto _ : state) {
        HostListing l;
        const char *name = nullptr;
        int64_t seen = 0;
        for (int r = HostFile_lsFirst(nullptr, pattern.c_str(), &l, &name); r == HostFile_lsFound;
             r = HostFile_lsNext(nullptr, pattern.c_str(), &l, &name))
            seen++;
        HostFile_lsClose(nullptr, &l);
        benchmark::DoNotOptimize(seen);
    }
    state.SetItemsProcessed(state.iterations() * files);
    nftw(
        dir.c_str(),
        [](const char *p, const struct stat *, int, struct FTW *) { return remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
    TestHeap_close(&heap);
}

} // namespace

BENCHMARK(BM_ListDirectory)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);
