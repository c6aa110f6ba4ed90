// SPDX-License-Identifier: Apache-2.0

// A model of /data that keeps no more than the file systems Android puts /data on promise, for
// the power-cut test (power_cut_test.cpp).
//
// A traced run's calls on /data are read as operations on the disk's inodes. A file's data (its
// writes, and its mode from fchmod) is durable only once the file is synced; a name's creation,
// rename or removal only once the folder holding it is synced; everything once the file system
// is. What is not durable yet when the power goes may be lost, each operation on its own: so
// after every operation of the run, every subset of those not durable yet is taken away, and
// each distinct disk that leaves is a state a power cut may leave. A call on /data that the
// model cannot follow fails the test that replays it.
#pragma once

#include <stddef.h>
#include <sys/types.h>

#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "tests/traces/strace.h"

inline const std::string DATA = "/data";

// The calls that change /data or make it durable, in every spelling an architecture (or the
// emulator, for a cross build) may use, the close that ends what a descriptor's number stands
// for, and the exit. Those after exit_group change /data in ways the model does not know: they
// are traced so that they fail the test rather than go unseen. '?' lets an architecture lack a
// name.
inline constexpr char TRACED_CALLS[] =
        "?open,?openat,?openat2,?creat,?mkdir,?mkdirat,?rename,?renameat,?renameat2,"
        "?unlink,?unlinkat,?rmdir,?write,?pwrite64,?writev,?pwritev,?pwritev2,?fchmod,"
        "?fchmodat,?chmod,?fsync,?fdatasync,?close,?exit_group,?link,?linkat,?symlink,"
        "?symlinkat,?truncate,?ftruncate,?fallocate,?mknod,?mknodat,?syncfs,?sync";

// What /data holds: its files and folders by device path, /data itself included.
struct Entry {
    bool folder = false;
    mode_t mode = 0;
    std::string content;  // a file's bytes

    bool operator<(const Entry& other) const {
        return std::tie(folder, mode, content) < std::tie(other.folder, other.mode, other.content);
    }
};
using Disk = std::map<std::string, Entry>;

using Outcomes = std::set<std::optional<std::string>>;  // identifiers; none: no file

// Bytes as a C string literal shows them, for messages.
std::string printable(const std::string& bytes);

// The disk as inodes. A name leads to an inode, and an inode outlives its names: a rename whose
// source's creation was lost still gives the target the inode the run had written.
struct Inode {
    bool folder = false;
    mode_t mode = 0;
    std::string content;
    std::map<std::string, int> entries;  // a folder's names
};

constexpr int ROOT = 0;  // /data

struct Tree {
    std::map<int, Inode> inodes;

    // The inode at a device path under /data, or -1.
    int lookup(const std::string& path) const;
    Disk disk() const;

  private:
    void add(int inode, const std::string& path, Disk* disk, std::set<int>* seen) const;
};

// The inodes of a disk, numbered in path order from /data (0), so that the model of the run and
// every replay of it agree on them.
Tree load(const Disk& disk);

// One operation of the run on /data, with the inodes it touched when the run made it.
struct Operation {
    enum Kind { CREATE, MAKE_FOLDER, RENAME, REMOVE, WRITE, CHMOD, SYNC, DATA_SYNC, FS_SYNC };
    Kind kind = SYNC;
    std::string text;      // what it did, for messages
    size_t call = 0;       // the traced call it was
    int inode = -1;        // the inode made, renamed, removed, written, changed or synced
    int folder = -1;       // the folder of the name made, removed or renamed to
    std::string name;      // that name
    int from_folder = -1;  // a rename's source
    std::string from_name;
    mode_t mode = 0;  // a new inode's, or fchmod's
    size_t offset = 0;
    std::string data;
    bool inherited = false;  // made before the run (by init, or an earlier run), never synced

    bool is_sync() const {
        return kind == SYNC || kind == DATA_SYNC || kind == FS_SYNC;
    }
};

// The operations on /data of a traced run (strace -f -y -xx), as the run met them on
// `initial`. A failed call made none, nor did a call whose result strace injected. A call on
// /data that the model cannot follow fails the test, with the call in the message.
std::vector<Operation> disk_operations(const std::vector<TracedCall>& calls, const Disk& initial);

// How many operations the run had made when it made its promise: wrote "write skuid: 1." to
// standard output, or exited. None when it never did.
std::optional<size_t> promise_point(const std::vector<TracedCall>& calls,
                                    const std::vector<Operation>& ops, bool reported);

// The creations of `paths`, which stand on the initial disk but were never made durable, as
// operations that come before the run's own, so that a power cut may still lose them.
std::vector<Operation> unsynced_creations(const Disk& initial,
                                          const std::vector<std::string>& paths);

// The disk as it is durably: the initial one without the names that were never synced.
Tree durable_base(const Disk& initial, const std::vector<Operation>& unsynced);

struct Crash {
    size_t point;              // how many operations the run had made
    std::vector<size_t> lost;  // those of them the disk lost
};

struct CrashState {
    Disk disk;
    Crash first;                         // the first crash that leaves it
    std::optional<Crash> after_promise;  // the first such crash from the promise on
};

// Every distinct disk a power cut may leave, after each operation of the run (or before any),
// losing any subset of the operations not durable yet. `promise`: the number of operations
// made before the road's promise.
std::vector<CrashState> crash_states(const std::vector<Operation>& ops, const Tree& base,
                                     size_t promise);

// What stands at the identifier's path, as messages show it.
std::string found_at_identifier(const Disk& disk);

// Texts, "; " between them.
std::string joined(const std::vector<std::string>& texts);

// A disk as messages show it: what the store's folders hold.
std::string describe(const Disk& disk);

struct Violation {
    size_t crash_point;
    bool after_promise;
    std::vector<std::string> lost;
    std::string found;
};

std::ostream& operator<<(std::ostream& os, const Violation& violation);

// The checker: every state a power cut may leave, whose identifier is not one of `before` (a
// crash before the promise) or `after` (from the promise on). An identifier file holds one of
// them when it is a file of that content and of mode 0755, which every identifier file has.
std::vector<Violation> power_cut_violations(const std::vector<Operation>& ops, const Tree& base,
                                            size_t promise, const Outcomes& before,
                                            const Outcomes& after);
