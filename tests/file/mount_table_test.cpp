// A mount table read for a file mounted alone, from a table made here: what
// its lines name is looked at, never opened where it is not what the line
// says (the tree under another process's root may have changed since).
#include "file/mount_table.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "base/fd.hpp"
#include "pty_run.hpp"

namespace quillet {
namespace {

using testing::ScratchDir;

// A table holding `text`, as a descriptor to read it from.
Fd table_of(const std::string& text) {
    Fd fd(::memfd_create("mountinfo", MFD_CLOEXEC));
    EXPECT_TRUE(fd.valid());
    EXPECT_EQ(::write(fd.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::lseek(fd.get(), 0, SEEK_SET);
    return fd;
}

// An nsfs line whose mount point is now a FIFO (or a device, or a link to
// one): a namespace kept there is not known, and nothing is opened that could
// wait for a writer or act on its open. Read in a child with an alarm, so a
// table that waits fails the case instead of the suite.
TEST(MountTable, AKeptNamespaceThatIsNoLongerOneIsNotOpened) {
    ScratchDir scratch;
    const std::string fifo = scratch.path() + "/ns";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::symlink(fifo.c_str(), (scratch.path() + "/lnk").c_str()), 0);
    struct stat st {};
    ASSERT_EQ(::stat(scratch.path().c_str(), &st), 0);
    for (const std::string& point : {fifo, scratch.path() + "/lnk"}) {
        const Fd info = table_of("40 25 0:4 mnt:[4026532999] " + point +
                                 " rw shared:1 - nsfs nsfs rw\n");
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::alarm(5);
            const MountTable t = read_mount_table(info.get(), AT_FDCWD, st);
            ::_exit(t.readable && !t.mounted && t.kept_namespaces.size() == 1 &&
                            !t.kept_namespaces[0].file.valid()
                        ? 0
                        : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << point << ": " << (WIFSIGNALED(status) ? "waited on its open" : "not as told");
    }
}

}  // namespace
}  // namespace quillet
