#include "imagedecoder/worker/WorkerSandbox.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/sched.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sorvanto::ImageDecoder::WorkerSandbox {

namespace {

int statm = -1;
rlim_t ceiling = RLIM_INFINITY;

// The account nobody.
constexpr uid_t kNobody = 65534;

}  // namespace

bool shed(int socket) {
    if (::geteuid() == 0 || ::getuid() == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) return false;
        if (::setuid(0) == 0) return false;
    }
    // Every descriptor but standard input, output, error and the socket.
    for (int fd = 3; fd < 4096; ++fd) {
        if (fd != socket) ::close(fd);
    }
    ::close_range(4096, ~0U, 0);
    ::clearenv();
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    const rlimit noCore{0, 0};
    if (::setrlimit(RLIMIT_CORE, &noCore) != 0) return false;
    statm = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    return statm >= 0;
}

std::size_t addressSpace() {
    char text[128] = {};
    const ssize_t got = ::pread(statm, text, sizeof text - 1, 0);
    if (got <= 0) return 0;
    return static_cast<std::size_t>(std::strtoull(text, nullptr, 10)) *
           static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

bool setCeiling(std::size_t bytes) {
    ceiling = static_cast<rlim_t>(addressSpace() + bytes);
    const rlimit limit{ceiling, ceiling};
    return ::setrlimit(RLIMIT_AS, &limit) == 0;
}

void limitTo(std::size_t bytes) {
    rlim_t soft = static_cast<rlim_t>(addressSpace() + bytes);
    if (soft > ceiling) soft = ceiling;
    const rlimit limit{soft, ceiling};
    ::setrlimit(RLIMIT_AS, &limit);
}

bool installFilter() {
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ERRNO(EPERM));
    if (!filter) return false;
    bool ok = true;
    const auto allow = [&](int call) { ok = ok && seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 0) == 0; };
    for (const int call :
         {SCMP_SYS(read), SCMP_SYS(write), SCMP_SYS(readv), SCMP_SYS(writev), SCMP_SYS(pread64), SCMP_SYS(preadv),
          SCMP_SYS(lseek), SCMP_SYS(fstat), SCMP_SYS(newfstatat), SCMP_SYS(statx), SCMP_SYS(close), SCMP_SYS(munmap),
          SCMP_SYS(mremap), SCMP_SYS(brk), SCMP_SYS(madvise), SCMP_SYS(futex), SCMP_SYS(clock_gettime),
          SCMP_SYS(clock_getres), SCMP_SYS(gettimeofday), SCMP_SYS(nanosleep), SCMP_SYS(clock_nanosleep),
          SCMP_SYS(getpid), SCMP_SYS(gettid), SCMP_SYS(getppid), SCMP_SYS(getuid), SCMP_SYS(geteuid), SCMP_SYS(getgid),
          SCMP_SYS(getegid), SCMP_SYS(exit), SCMP_SYS(exit_group), SCMP_SYS(rt_sigreturn), SCMP_SYS(rt_sigprocmask),
          SCMP_SYS(rt_sigaction), SCMP_SYS(sigaltstack), SCMP_SYS(recvmsg), SCMP_SYS(sendmsg), SCMP_SYS(recvfrom),
          SCMP_SYS(sendto), SCMP_SYS(poll), SCMP_SYS(ppoll), SCMP_SYS(set_robust_list), SCMP_SYS(rseq),
          SCMP_SYS(sched_yield), SCMP_SYS(sched_getaffinity), SCMP_SYS(getrandom), SCMP_SYS(membarrier),
          SCMP_SYS(getrusage), SCMP_SYS(getrlimit), SCMP_SYS(setrlimit), SCMP_SYS(fcntl), SCMP_SYS(restart_syscall),
          // Qt's event loop (an SVG reader starts one) wakes itself through a
          // pipe or an event counter of its own.
          SCMP_SYS(eventfd2), SCMP_SYS(pipe2)}) {
        allow(call);
    }
    // Memory it maps is never executable: no code arrives after the libraries are loaded.
    ok = ok &&
         seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(mmap), 1, SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0)) == 0;
    ok = ok && seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(mprotect), 1,
                                SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0)) == 0;
    // Its own limits only (lowering the soft one per picture); threads, never a new process
    // (clone3 answers that it is missing, and the C library falls back to clone).
    ok = ok && seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(prlimit64), 1, SCMP_A0(SCMP_CMP_EQ, 0)) == 0;
    ok = ok && seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(clone), 1,
                                SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD)) == 0;
    ok = ok && seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0) == 0;
    // A signal to itself only (abort()).
    ok = ok && seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(tgkill), 1,
                                SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(::getpid()))) == 0;
    // What only an attack would try ends the worker at once.
    for (const int call : {SCMP_SYS(execve), SCMP_SYS(execveat), SCMP_SYS(ptrace), SCMP_SYS(socket), SCMP_SYS(connect),
                           SCMP_SYS(process_vm_writev), SCMP_SYS(process_vm_readv)}) {
        ok = ok && seccomp_rule_add(filter, SCMP_ACT_KILL_PROCESS, call, 0) == 0;
    }
    ok = ok && seccomp_load(filter) == 0;
    seccomp_release(filter);
    return ok;
}

}  // namespace sorvanto::ImageDecoder::WorkerSandbox
