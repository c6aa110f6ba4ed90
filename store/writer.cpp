// SPDX-License-Identifier: Apache-2.0

// The identifier file's writer.
//
// The stored identifier must never be lost or torn, whatever happens during a store: a full
// partition, an I/O error, a crash or a power cut.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <android-base/file.h>
#include <android-base/unique_fd.h>
#include <cutils/properties.h>

#include "diag/diag.h"
#include "store/files.h"
#include "store/sku_store.h"

using android::base::unique_fd;

namespace {

constexpr char FORCE_RESET_KEY[] = "sys.vendor.sku.force.reset";

// Whether an identifier is stored: any entry at SKUID_FILE counts, even one that cannot be read
// or looked at, since the rename that replaces it needs no right to it.
bool is_identifier_stored() {
    bool stored = false;
    char* buffer = static_cast<char*>(calloc(1, PROPERTY_VALUE_MAX));
    if (buffer == nullptr) {
        // The entry check below still keeps a stored identifier from being replaced.
        sku_print_line("malloc error");
    } else {
        stored = g_sku_id(buffer);
        free(buffer);
    }
    struct stat st;
    return stored || fstatat(AT_FDCWD, sku_paths.file, &st, AT_SYMLINK_NOFOLLOW) == 0 ||
           errno != ENOENT;
}

// Replaces SKUID_FILE as init persists its properties: a temporary beside it is written, synced
// and renamed over it, so that the old file or the new one is whole at every moment. On failure
// the temporary goes. `store_root` is SKU_ROOT_DIR, open.
bool write_identifier_file(int store_root, const char* identifier) {
    // A removal may have taken SKUID_DIR away while this store waited for the lock.
    struct stat folder;
    bool present = fstatat(AT_FDCWD, sku_paths.dir, &folder, 0) == 0 && S_ISDIR(folder.st_mode);
    if (!present && !make_folder(sku_paths.dir, sku_paths.root)) return false;
    // Whatever a dead run left at the temporary's name would make O_EXCL fail for ever, so what
    // can go at once goes. A directory with something in it was made by hand, and is left.
    remove_entry(sku_paths.temp);
    // A write past a file-size limit must fail like any other, not kill the run mid-store.
    survive_failed_writes();
    unique_fd fd = open_store_file(sku_paths.temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    set_step("14");
    if (!fd.ok()) {
        sku_report(ANDROID_LOG_DEBUG, "write skuid: %s to %s failed.\n", identifier,
                   sku_paths.file);
        return false;
    }
    bool written = android::base::WriteFully(fd, identifier, strlen(identifier));
    if (written) sku_report(ANDROID_LOG_DEBUG, "open skuid fp: %d.\n", fd.get());
    // fchmod ignores the umask, so the mode is exactly SKU_MODE.
    written = written && fchmod(fd.get(), SKU_MODE) == 0 && fsync(fd.get()) == 0;
    // Some file systems report a failed write-back only at close, so its result counts.
    written = close(fd.release()) == 0 && written;
    if (!written || renameat(AT_FDCWD, sku_paths.temp, AT_FDCWD, sku_paths.file) != 0) {
        unlinkat(AT_FDCWD, sku_paths.temp, 0);
        return false;
    }
    // The rename, and the directories init or a dead run made on the way, are durable only once
    // their directories are synced. One sync of the file system covers them all, and needs no
    // right to /data/misc; only a store pays it, once in a device's life.
    return syncfs(store_root) == 0;
}

}  // namespace

bool w_sku_id(const char* identifier) {
    bool result = false;
    if (init_sku_skuid_dir()) {
        // Under the store's lock, so that of two stores at once the second sees what the first
        // stored and is refused, rather than both finding nothing stored and one identifier
        // being silently lost.
        unique_fd lock = lock_store();
        result = lock.ok() && (!is_identifier_stored() || is_switch_on(FORCE_RESET_KEY)) &&
                 write_identifier_file(lock.get(), identifier);
    }
    sku_report(ANDROID_LOG_DEBUG, "write skuid: %d.\n", result ? 1 : 0);
    return result;
}
