// Runs one of the command-line tools as a whole process, for the benchmarks
// that measure a tool from the outside: its wall time, its CPU time, its peak
// resident memory as the kernel reports it, and whether it exited with 0.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>

extern char **environ;

struct ToolRun {
    bool ok = false; // spawned, waited for, and exited with 0
    double seconds = 0;
    double cpuSeconds = 0;
    double peakMiB = 0;
};

// Spawns argv (null-terminated; argv[0] the tool's path) with its standard
// output going to /dev/null and its standard error to errPath (null:
// /dev/null, a file is made or emptied), and waits for it. A tool that
// cannot be spawned or waited for gives a run that is not ok, with zeros.
inline ToolRun Bench_runTool(const char *const *argv, const char *errPath)
{
    ToolRun r;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errPath ? errPath : "/dev/null",
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char **>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return r;
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid)
        return r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.peakMiB = double(usage.ru_maxrss) / 1024.0;
    r.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}
