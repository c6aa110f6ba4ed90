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

// A service that init starts has /dev/null on standard input, output and error. Run from a
// shell or a factory tool, the command may find one of them closed, and the next file opened
// would then take that descriptor: whatever the command prints (or, on a host, the log library
// writes to standard error) would go into it, into the stored identifier when it is the
// temporary. So a descriptor that lands on one of them is moved above them, and every closed one
// is given /dev/null for the rest of the run, so that no later open lands there either. When the
// three are open, as init leaves them, this costs nothing.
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
    // A folder takes the user of the run that makes it. A run by anyone but the owner of the
    // folder it is made in (a user who may write there, by hand) would leave a folder that the
    // store's own runs could not write in, for good; so it makes none. (A run as root has
    // already become the store's owner: run_as_store_owner.)
    if (folder.st_uid != geteuid()) return false;
    // mkdir takes the umask off the mode, and the caller's may take the owner's own write or
    // search bit (init's services run under 077, a factory tool's under anything): a store folder
    // made so would fail this store and every later one, and nothing would repair it. Only the
    // folder made here gets the cleared umask; one found in place keeps its mode.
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
    // Linux refuses to unlink a folder with EISDIR.
    return unlinkat(AT_FDCWD, path, 0) == 0 ||
           (errno == EISDIR && unlinkat(AT_FDCWD, path, AT_REMOVEDIR) == 0);
}

unique_fd lock_store() {
    unique_fd fd = open_folder(sku_paths.root);
    if (!fd.ok()) return fd;
    if (!lock_within(fd.get(), LOCK_WAIT_MS)) return unique_fd();
    return fd;
}
