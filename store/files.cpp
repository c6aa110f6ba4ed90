// SPDX-License-Identifier: Apache-2.0

#include "store/files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "store/bounded_lock.h"
#include "store/sku_store.h"

using android::base::unique_fd;

namespace {

constexpr int LOCK_WAIT_MS = 3000;

}  // namespace

// init, or a shell, may start the command with standard input, output or error closed. The next
// file opened would then take that descriptor, and whatever the command prints (or, on a host,
// the log library writes to standard error) would go into it: into the stored identifier, when
// it is the temporary. So a descriptor that lands on one of them is moved above them, and every
// closed one is given /dev/null for the rest of the run, so that no later open lands there
// either. On a normal start the three are open and this costs nothing.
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
    unique_fd fd = open_store_file(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
    struct stat st;
    if (!fd.ok() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return unique_fd();
    *size = st.st_size;
    return fd;
}

// On a device init makes SKU_ROOT_DIR for the user system, which the command runs as. Run by
// hand as root (adb root on a userdebug build), the command would otherwise leave a folder or a
// file of root's in the store, which the command run by init could then neither store in nor
// remove, for good. So what a run makes takes the owner and group of the folder it is made in.
// Run by its own user, as init runs it, the two already match and nothing is changed.
bool take_folders_owner(int dir, const char* name, const struct stat& folder) {
    struct stat made;
    if (fstatat(dir, name, &made, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (made.st_uid == folder.st_uid && made.st_gid == folder.st_gid) return true;
    return fchownat(dir, name, folder.st_uid, folder.st_gid, AT_SYMLINK_NOFOLLOW) == 0;
}

bool make_folder(const char* path, const char* parent) {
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
    unique_fd dir = open_folder(parent);
    struct stat folder;
    if (!dir.ok()) return false;
    const char* name = path + strlen(parent) + 1;  // `path` is `parent` and a name
    if (made == 0 &&
        (fstat(dir.get(), &folder) != 0 || !take_folders_owner(dir.get(), name, folder))) {
        // A folder its user's own runs could not use is worse than none.
        unlinkat(dir.get(), name, AT_REMOVEDIR);
        return false;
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

namespace {

// Removes the entry `name` of the folder `dir` if it can go at once: anything but a folder with
// something in it. `nonempty` is set when it is such a folder.
bool remove_at(int dir, const char* name, bool* nonempty) {
    if (unlinkat(dir, name, 0) == 0 || errno == ENOENT) return true;
    if (errno == EISDIR && (unlinkat(dir, name, AT_REMOVEDIR) == 0 || errno == ENOENT)) {
        return true;
    }
    *nonempty = errno == ENOTEMPTY || errno == EEXIST;
    return false;
}

// One pass down the folder at `path`: in each folder on the way, whatever can go at once goes,
// and the pass goes on down into a folder with something in it only when nothing else could go.
// So each pass removes at least one entry, with at most two descriptors open whatever the depth,
// and never follows a link. Returns how many entries it removed; 0 when it is stuck.
int remove_one_layer(const char* path) {
    unique_fd dir = open_store_file(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    while (dir.ok()) {
        DIR* listing = fdopendir(fcntl(dir.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
        if (listing == nullptr) return 0;
        int removed = 0;
        char deeper[NAME_MAX + 1] = "";
        while (const dirent* entry = readdir(listing)) {
            if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
            bool nonempty = false;
            if (remove_at(dir.get(), entry->d_name, &nonempty)) {
                removed++;
            } else if (nonempty && deeper[0] == '\0') {
                snprintf(deeper, sizeof(deeper), "%s", entry->d_name);
            } else if (!nonempty) {
                removed = -1;  // something that cannot go: a pass would never end
                break;
            }
        }
        closedir(listing);
        if (removed != 0 || deeper[0] == '\0') return removed < 0 ? 0 : removed;
        dir = open_store_file(deeper, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0, dir.get());
    }
    return 0;
}

}  // namespace

bool remove_tree(const char* path) {
    for (;;) {
        bool nonempty = false;
        if (remove_at(AT_FDCWD, path, &nonempty)) return true;
        if (!nonempty || remove_one_layer(path) == 0) return false;
    }
}

unique_fd lock_store() {
    unique_fd fd = open_folder(SKU_ROOT_DIR);
    if (!fd.ok()) return fd;
    if (!lock_within(fd.get(), LOCK_WAIT_MS)) return unique_fd();
    return fd;
}
