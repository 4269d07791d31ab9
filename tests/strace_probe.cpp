// Tells whether strace can see the paths of a process that is not dumpable,
// as the program makes itself before it reads a password: a tracer without
// root (CAP_SYS_PTRACE) cannot read the links in /proc/PID/fd of such a
// process, so that its "-P path" filters never match the process's calls.
//
// Usage: quillet_strace_probe FILE, under strace -P FILE with an injected
// EIO for fsync. It makes itself not dumpable, opens FILE and syncs it; the
// status is 0 when the sync failed with EIO (the injection met the call on
// FILE), 1 otherwise, 2 when FILE does not open.
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>

int main(int argc, char* argv[]) {
    if (argc != 2) {
        return 2;
    }
    (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 2;
    }
    return ::fsync(fd) != 0 && errno == EIO ? 0 : 1;
}
