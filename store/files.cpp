// SPDX-License-Identifier: Apache-2.0

#include "store/files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "store/bounded_lock.h"
#include "store/sku_store.h"

using android::base::unique_fd;

namespace {

constexpr int LOCK_WAIT_MS = 3000;

}  // namespace

// Run with standard input, output or error closed, an open would take that descriptor, and what
// the command prints would go into the file, into the identifier when it is the temporary. So a
// descriptor that lands there moves above them, and /dev/null fills every closed one.
unique_fd open_store_file(const char* path, int flags, mode_t mode, int dir) {
    int fd = openat(dir, path, flags | O_CLOEXEC, mode);
    if (fd < 0 || fd > STDERR_FILENO) return unique_fd(fd);
    unique_fd moved(fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
    close(fd);
    int null_fd;
    while ((null_fd = openat(AT_FDCWD, "/dev/null", O_RDWR)) >= 0 && null_fd <= STDERR_FILENO) {
    }
    if (null_fd >= 0) close(null_fd);
    return moved;
}

unique_fd open_folder(const char* path) {
    return open_store_file(path, O_RDONLY | O_DIRECTORY);
}

unique_fd open_regular_file(const char* path, off_t* size) {
    // Looked at first, so that nothing but a regular file is ever opened: the domain holds no
    // open on anything else in the store. Looked at again once open, in case it was swapped.
    struct stat st;
    if (fstatat(AT_FDCWD, path, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
        return unique_fd();
    }
    unique_fd fd = open_store_file(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
    if (!fd.ok() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return unique_fd();
    *size = st.st_size;
    return fd;
}

bool make_folder(const char* path, const char* parent) {
    unique_fd dir = open_folder(parent);
    struct stat folder;
    if (!dir.ok() || fstat(dir.get(), &folder) != 0) return false;
    // A directory is its maker's: one made by anyone but the parent's owner would be out of the
    // store's own runs' reach for good.
    if (folder.st_uid != geteuid()) return false;
    // A caller's umask could take the owner's own write or search bit, for good; only the
    // directory made here gets the cleared umask.
    mode_t previous = umask(0);
    int made = mkdir(path, SKU_MODE);
    int error = errno;
    umask(previous);
    if (made != 0) {
        struct stat st;
        if (error != EEXIST || fstatat(AT_FDCWD, path, &st, 0) != 0 || !S_ISDIR(st.st_mode)) {
            return false;
        }
    }
    return fsync(dir.get()) == 0;
}

bool sync_folder(const char* path) {
    unique_fd fd = open_folder(path);
    return fd.ok() && fsync(fd.get()) == 0;
}

bool remove_entry(const char* path) {
    // Linux refuses to unlink a directory with EISDIR.
    return unlinkat(AT_FDCWD, path, 0) == 0 ||
           (errno == EISDIR && unlinkat(AT_FDCWD, path, AT_REMOVEDIR) == 0);
}

unique_fd lock_store() {
    unique_fd fd = open_folder(sku_paths.root);
    if (!fd.ok()) return fd;
    if (!lock_within(fd.get(), LOCK_WAIT_MS)) return unique_fd();
    return fd;
}
