#include "support/TestBoundProcess.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <string_view>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

// Everything below that runs in a child (the watchdog, and a bound program before it executes) keeps
// to async-signal-safe calls: the test process has other threads, whose locks a fork copies held. A
// bound program does as little as it can besides: QProcess starts it with vfork on a small stack kept
// inside the test's own, and a child that runs past its end overwrites the test's frames.
namespace kestrelune::test {
namespace {

// A bound program's process group, and when its leader (the program itself) started, which tells the
// leader from a later process given the same id.
struct Group {
    pid_t id = 0;
    std::uint64_t started = 0;
};

// "/proc/<pid>/stat", written without the formatting functions, which may allocate.
std::array<char, 32> statPathOf(pid_t pid)
{
    constexpr std::string_view prefix = "/proc/";
    constexpr std::string_view suffix = "/stat";
    std::array<char, 32> path {};
    std::size_t length = prefix.copy(path.data(), prefix.size());
    std::array<char, 16> reversed {};
    std::size_t digits = 0;
    for (auto rest = static_cast<std::uint64_t>(pid); digits == 0 || rest > 0; rest /= 10) {
        reversed[digits++] = static_cast<char>('0' + rest % 10);
    }
    while (digits > 0) {
        path[length++] = reversed[--digits];
    }
    suffix.copy(path.data() + length, suffix.size());
    return path;
}

// The start time of a process in clock ticks since boot, field 22 of its stat; 0 once it has gone.
std::uint64_t startTimeOf(pid_t pid)
{
    const int file = ::open(statPathOf(pid).data(), O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        return 0;
    }
    std::array<char, 2048> stat {};
    const ssize_t size = ::read(file, stat.data(), stat.size() - 1);
    ::close(file);
    if (size <= 0) {
        return 0;
    }
    const std::string_view fields(stat.data(), static_cast<std::size_t>(size));
    // The name in parentheses may hold spaces and parentheses itself: the fields count from its last ')'.
    std::size_t at = fields.rfind(')');
    constexpr int spacesBeforeStartTime = 20;
    for (int spaces = 0; at != std::string_view::npos && spaces < spacesBeforeStartTime; ++spaces) {
        at = fields.find(' ', at + 1);
    }
    if (at == std::string_view::npos) {
        return 0;
    }
    std::uint64_t started = 0;
    for (++at; at < fields.size() && fields[at] >= '0' && fields[at] <= '9'; ++at) {
        started = started * 10 + static_cast<std::uint64_t>(fields[at] - '0');
    }
    return started;
}

// Collects the groups of the bound programs, each of which sends its id as it starts, until the pipe
// ends, which it does when the test process has gone (only it holds the write end, closed on exec for
// its children); then kills them.
[[noreturn]] void watch(int input)
{
    constexpr std::size_t capacity = 4096;
    std::array<Group, capacity> groups {};
    std::size_t count = 0;
    pid_t group = 0;
    for (;;) {
        const ssize_t got = ::read(input, &group, sizeof group);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got != sizeof group) {
            break;
        }
        // A program that has gone already never ran: its start failed.
        const std::uint64_t started = startTimeOf(group);
        if (started != 0 && count < capacity) {
            groups[count++] = { group, started };
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t now = startTimeOf(groups[i].id);
        // A leader whose id now names a younger process left no group of ours behind: it ended with
        // its group, or the id would not have been given again. A leader that has gone may have left
        // members, and their group keeps its id while any of them lives.
        if (now == 0 || now == groups[i].started) {
            ::kill(-groups[i].id, SIGKILL);
        }
    }
    ::_exit(0);
}

// Starts the watchdog; the write end of its pipe, or -1 when none could be started.
int startWatchdog()
{
    std::array<int, 2> ends {};
    if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
        return -1;
    }
    const pid_t middle = ::fork();
    if (middle == 0) {
        // A session of its own and a parent that is not the test: neither a terminal's interrupt nor
        // ctest, which ends a test that times out with everything below it, ends the watchdog first.
        ::setsid();
        if (::fork() != 0) {
            ::_exit(0);
        }
        constexpr int input = STDERR_FILENO + 1;
        ::dup2(ends[0], input);
        // It holds nothing of the test's, least of all the output that ctest reads to its end.
        const int nothing = ::open("/dev/null", O_RDWR);
        for (const int output : { STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO }) {
            ::dup2(nothing, output);
        }
        ::close_range(input + 1, ~0U, 0);
        watch(input);
    }
    ::close(ends[0]);
    if (middle < 0) {
        ::close(ends[1]);
        return -1;
    }
    while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) { }
    return ends[1];
}

} // namespace

void bindToTest(QProcess &process)
{
    static const int watchdog = startWatchdog();
    const pid_t test = ::getpid();
    const bool onMainThread = ::gettid() == test;
    process.setChildProcessModifier([test, onMainThread] {
        ::setpgid(0, 0);
        if (onMainThread) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        }
        // The test may have died before the signal was asked for.
        if (::getppid() != test) {
            ::_exit(127);
        }
        const pid_t self = ::getpid();
        // Without a watchdog (none could be started) the death signal alone ends the program.
        [[maybe_unused]] const ssize_t sent = ::write(watchdog, &self, sizeof self);
        ::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC);
    });
}

} // namespace kestrelune::test
