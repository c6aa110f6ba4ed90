// SPDX-License-Identifier: Apache-2.0

// Host property store's sets: one file per property in PROPERTY_DIR, written by the caller.
//
// It keeps the rules of the device's property service (host/property_rules.h), so that what
// runs on a host would not fail on a device: names are checked before they become paths, long
// values are for "ro." properties only, values are UTF-8, an "ro." property is set once, and a
// reader sees a value whole or not at all (host/property_get.cpp reads them). Whatever it
// finds in the directory, it never hangs, and it changes nothing in its caller but the values.
#include <cutils/properties.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string_view>

#include <android-base/unique_fd.h>

#include "host/property_rules.h"
#include "store/bounded_lock.h"

using android::base::unique_fd;

namespace {

// Where a set writes the new value before renaming it into place. Sets hold the directory's lock,
// so one name serves them all, and a set killed part-way leaves only this, for the next set to
// reuse. No property has this name: names never start with a dot.
constexpr char TEMPORARY_NAME[] = ".set";

// How long a set waits for another run's set to end: a run stopped while it held the directory's
// lock, or a user's own flock on the directory, must not hold up every later run for ever.
constexpr int LOCK_WAIT_MS = 1000;

// A device's property service writes its values in init, out of reach of the caller's
// file-size limit, and changes nothing in its caller. Here the caller writes them: a value past
// its limit (ulimit -f, init's "rlimit fsize") would raise SIGXFSZ, which kills, and ignoring the
// signal for it would hide whether the caller itself survives its own writes. So the caller's
// signals are left alone, and a set whose value the limit would cut is refused before it writes,
// as a refused set. The limit cannot change during a run: it is read once.
bool within_file_size_limit(size_t size) {
    static rlim_t limit = 0;
    static bool known = false;
    if (!known) {
        struct rlimit rl;
        limit = getrlimit(RLIMIT_FSIZE, &rl) == 0 ? rl.rlim_cur : RLIM_INFINITY;
        known = true;
    }
    return limit == RLIM_INFINITY || size <= limit;
}

}  // namespace

int property_set(const char* key, const char* value) {
    std::string_view name(key);
    std::string_view text(value);
    bool read_only = is_read_only_name(name);
    if (!is_settable(name, text) || !within_file_size_limit(text.size())) return -1;
    char path[256];
    char temporary[256];
    if (!property_path(path, sizeof(path), key) ||
        !property_path(temporary, sizeof(temporary), TEMPORARY_NAME)) {
        return -1;
    }

    // One set at a time, even from runs at once: the lock guards the shared temporary.
    unique_fd folder(openat(AT_FDCWD, PROPERTY_DIR, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.ok() || !lock_within(folder.get(), LOCK_WAIT_MS)) return -1;
    // The value is written to the temporary whole (a short write, on a full disk or past a
    // file-size limit, fails the set) and renamed into place, so that a reader sees the old
    // value or the new one. Readable by all, as a device's properties are.
    unique_fd fd(openat(AT_FDCWD, temporary,
                        O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
    bool written = fd.ok() && fchmod(fd.get(), 0644) == 0 &&
                   write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
    fd.reset();
    // An "ro." property already set keeps its value: RENAME_NOREPLACE refuses to replace it.
    unsigned int once = read_only ? RENAME_NOREPLACE : 0;
    bool placed = written && renameat2(AT_FDCWD, temporary, AT_FDCWD, path, once) == 0;
    if (!placed) unlinkat(AT_FDCWD, temporary, 0);
    // Released before the directory is closed, so that if either call fails the other still frees
    // the lock: a lock left held would stop every later set of the run.
    flock(folder.get(), LOCK_UN);
    return placed ? 0 : -1;
}
