// SPDX-License-Identifier: Apache-2.0

// Removal of the stored identifier. It reports nothing, whatever the debug switch says.
#include <unistd.h>

#include <android-base/unique_fd.h>

#include "store/files.h"
#include "store/sku_store.h"

bool d_skuid_dir() {
    // Under the store's lock, so that a store running at the same time is never half undone.
    android::base::unique_fd lock = lock_store();
    if (!lock.ok()) return false;
    // Whatever stands at SKUID_FILE blocks a store as an identifier would (see the writer), so
    // whatever stands there goes: a file we may not read, a FIFO, a socket, a link (not what it
    // points to), an empty folder. It is never opened, so nothing there can hold the run up. A
    // folder with something in it stays: a removal deletes no tree.
    bool removed = remove_entry(sku_paths.file);
    if (removed) {
        // So does whatever stands at the temporary's name (the store's own) and can go at once,
        // which would otherwise keep the folder; a folder with something in it stays, and keeps
        // it.
        remove_entry(sku_paths.temp);
        // The folder goes when nothing else is in it. Either way the removal is synced: a
        // factory reset followed by a power cut must not bring the identifier back.
        if (unlinkat(AT_FDCWD, sku_paths.dir, AT_REMOVEDIR) == 0) {
            fsync(lock.get());  // the lock is held on SKU_ROOT_DIR, the folder that changed
        } else {
            sync_folder(sku_paths.dir);
        }
    }
    return removed;
}
