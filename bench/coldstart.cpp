// Times whole processes from outside, as a person starting a program waits for them: each
// command is started afresh, round after round, the commands interleaved so that a noisy
// machine weighs on all of them alike. A first round only warms the page cache and is dropped.
//
//   bench_coldstart ROUNDS LABEL COMMAND [ARGS...] -- LABEL COMMAND [ARGS...] -- ...
//
// Prints per label: "LABEL wall_median_ms W min MIN max MAX cpu_median_ms C peak_rss_kb K".
// Their output is dropped; a command that fails ends the bench (run it by hand to see why).

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

extern char **environ;

namespace {

struct Command {
    std::string label;
    std::vector<char *> argv; // null-terminated
    std::vector<double> wall, cpu;
    long peakKb = 0;
};

double nowMs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Runs one fresh process to its end; false when it could not start or did not exit with 0.
bool runOnce(Command &c, bool keep)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const double t0 = nowMs();
    const int err = posix_spawn(&pid, c.argv[0], &actions, nullptr, c.argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) {
        std::fprintf(stderr, "%s: cannot start %s\n", c.label.c_str(), c.argv[0]);
        return false;
    }
    int status = 0;
    rusage ru{};
    if (wait4(pid, &status, 0, &ru) != pid)
        return false;
    const double wall = nowMs() - t0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s: %s failed (status %d)\n", c.label.c_str(), c.argv[0], status);
        return false;
    }
    if (keep) {
        c.wall.push_back(wall);
        c.cpu.push_back(double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3
                        + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3);
        c.peakKb = std::max(c.peakKb, long(ru.ru_maxrss));
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: bench_coldstart ROUNDS LABEL COMMAND [ARGS...] [-- LABEL COMMAND ...]\n");
        return 2;
    }
    const int rounds = std::max(1, std::atoi(argv[1]));
    std::vector<Command> commands;
    for (int i = 2; i < argc;) {
        Command c;
        c.label = argv[i++];
        while (i < argc && std::string(argv[i]) != "--")
            c.argv.push_back(argv[i++]);
        ++i; // the separator
        if (c.argv.empty()) {
            std::fprintf(stderr, "%s: no command\n", c.label.c_str());
            return 2;
        }
        c.argv.push_back(nullptr);
        commands.push_back(std::move(c));
    }
    for (int r = 0; r <= rounds; ++r)
        for (Command &c : commands)
            if (!runOnce(c, r > 0))
                return 1;
    for (const Command &c : commands)
        std::printf("%s wall_median_ms %.1f min %.1f max %.1f cpu_median_ms %.1f peak_rss_kb %ld\n",
                    c.label.c_str(), median(c.wall), *std::min_element(c.wall.begin(), c.wall.end()),
                    *std::max_element(c.wall.begin(), c.wall.end()), median(c.cpu), c.peakKb);
    return 0;
}
