// SPDX-License-Identifier: Apache-2.0

// A store that never syncs, for the crash check's negative control: preloaded, it makes fsync,
// fdatasync and syncfs succeed without writing anything, so that only the kernel's own
// write-back, whenever it comes, puts the new identifier on the disk.
extern "C" int fsync(int) {
    return 0;
}

extern "C" int fdatasync(int) {
    return 0;
}

extern "C" int syncfs(int) {
    return 0;
}
