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

// Whether an identifier is stored: any entry at SKUID_FILE, even an empty file, one we may not
// read, or something that is not a file at all. The new file is renamed into place, which needs
// no right to the old entry, so whatever stands there counts; so does an entry we cannot even
// look at.
bool is_identifier_stored() {
    bool stored = false;
    char* buffer = static_cast<char*>(calloc(1, PROPERTY_VALUE_MAX));
    if (buffer == nullptr) {
        // The file cannot be read without the buffer, but the entry check below still protects
        // a stored identifier: without it, a store would replace one without the forced reset.
        sku_print_line("malloc error");
    } else {
        stored = g_sku_id(buffer);
        free(buffer);
    }
    struct stat st;
    return stored || fstatat(AT_FDCWD, sku_paths.file, &st, AT_SYMLINK_NOFOLLOW) == 0 ||
           errno != ENOENT;
}

// Replaces SKUID_FILE with a file holding `identifier`, the way init persists its properties:
// the new identifier goes to a temporary file beside it, is made durable, and is renamed over
// it. Until the rename the old file is untouched; after it the new one is whole. On any failure
// the old file (or none) stays, and the temporary goes. `store_root` is SKU_ROOT_DIR, open.
bool write_identifier_file(int store_root, const char* identifier) {
    // A removal may have taken SKUID_DIR away while this store waited for the lock.
    struct stat folder;
    bool present = fstatat(AT_FDCWD, sku_paths.dir, &folder, 0) == 0 && S_ISDIR(folder.st_mode);
    if (!present && !make_folder(sku_paths.dir, sku_paths.root)) return false;
    // The temporary's name is the store's own: whatever stands there was left by a run that
    // died mid-store, or put there by hand, and would make O_EXCL fail for ever. So whatever can
    // go at once goes: a file of any kind, a link (not what it points to), an empty folder. A
    // folder with something in it can only have been made by hand, and is left to the hand that
    // made it: the open below then fails, and so does the store, at once, however much it holds.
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
    // The rename is an update of the folder, not of the file, and the folders on the way to it
    // may be no more durable: init makes SKU_ROOT_DIR and syncs nothing, and an earlier run may
    // have made SKUID_DIR and died, or failed, before its sync. Until every entry from /data/misc
    // down is on disk, a power cut can take the identifier away after we reported success. One
    // sync of the file system holding the store makes them all durable, whoever made them and
    // whenever, and needs no right to /data/misc itself, which only init may read. It flushes
    // the whole partition, which only a store pays, once in a device's life.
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
