// SPDX-License-Identifier: Apache-2.0

// The disk model (disk_model.h) on traces written here as strace -f -y -xx prints them: the
// operation each call a store makes is on /data, what a power cut may take of them, the promise,
// and the calls the model must refuse rather than follow wrongly. The power-cut test trusts the
// model to keep no more than the disk does; a model that kept more would pass a store that loses
// the identifier.
#include <stdio.h>
#include <sys/types.h>

#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "tests/cases/contract.h"
#include "tests/cases/test_name.h"
#include "tests/traces/disk_model.h"
#include "tests/traces/strace.h"
#include "tests/traces/trace_text.h"

namespace {

// A line of the run's (process 41), and of a process it started (42).
std::string line(const std::string& call) {
    // Prefixes the process number 41 and two spaces, as strace -f prints them, and ends the line,
    // so each piece built with it adds exactly one line to a trace.
    return "41  " + call + "\n";
}
// The same line as made by process 42; the inherited-descriptor row uses it, and the model refuses
// with NO_OFFSET a write by 42 through descriptor 4, which process 41 opened.
std::string child_line(const std::string& call) {
    return "42  " + call + "\n";
}

// The expected operations show how these paths relate: TEMP is "skuid.prop.tmp" and FILE_PATH is
// "skuid.prop", both in DIR, and DIR is "skuid" in SKU_ROOT.
const std::string TEMP = SKUID_TEMP_PATH;
const std::string FILE_PATH = SKUID_FILE_PATH;
const std::string DIR = SKUID_DIR_PATH;

// /data as a store may find it: its root alone, both folders, or an identifier in them too. The
// inodes are numbered in path order; a run's new ones come after.
const Disk ROOT_ONLY = {
        {DATA, {true, 0771, ""}}, {"/data/misc", {true, 01771, ""}}, {SKU_ROOT, {true, 0755, ""}}};
// Copies ROOT_ONLY and adds DIR as an empty folder with mode 0755, leaving ROOT_ONLY unchanged for
// the rows that start from it.
Disk with_folder() {
    Disk disk = ROOT_ONLY;
    disk[DIR] = {true, 0755, ""};
    return disk;
}
// Initialised after ROOT_ONLY because it comes later in the same file, so with_folder copies a map
// that is already built.
const Disk FOLDERS = with_folder();
// Adds FILE_PATH as a file holding OLD with mode 0755; OLD_STORED is the start of every Replayed
// row that names no other disk, and of both later tests.
Disk with_identifier() {
    Disk disk = FOLDERS;
    disk[FILE_PATH] = {false, 0755, OLD};
    return disk;
}
const Disk OLD_STORED = with_identifier();
// The inodes the model is expected to give OLD_STORED's paths in path order: the two entries
// before SKU_ROOT take 0 and 1, then SKU_ROOT 2, DIR 3 and FILE_PATH 4. On ROOT_ONLY the first new
// inode is 3, so the mkdir rows there expect DIR_INODE for the folder they make.
constexpr int ROOT_INODE = 2;
constexpr int DIR_INODE = 3;
constexpr int FILE_INODE = 4;
constexpr int NEW_INODE = 5;  // the first a run on OLD_STORED makes

// The store's calls.
const std::string OPEN_ROOT = line("openat(" + cwd() + ", " + str(SKU_ROOT) +
                                   ", O_RDONLY|O_DIRECTORY|O_CLOEXEC) = " + fd(3, SKU_ROOT));
// A lock changes nothing on /data: the forced-store row expects no operation for its call 1.
const std::string LOCK = line("flock(" + fd(3, SKU_ROOT) + ", LOCK_EX|LOCK_NB) = 0");
// Creates TEMP exclusively as descriptor 4 with mode 0600; the model makes it a CREATE in DIR with
// that mode, and the path after the 4 tells it which file later calls on 4 touch.
const std::string MAKE_TEMP =
        line("openat(" + cwd() + ", " + str(TEMP) +
             ", O_WRONLY|O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC, 0600) = " + fd(4, TEMP));
// Two bytes, "ID", which the power-cut rows look for in held()'s output, as in "ID/0600".
const std::string WRITE_ID = line("write(" + fd(4, TEMP) + ", " + str("ID") + ", 2) = 2");
// Changes the temp file's mode to 0755; in the power-cut rows only an fsync of the file, not
// fdatasync, keeps it.
const std::string CHMOD_TEMP = line("fchmod(" + fd(4, TEMP) + ", 0755) = 0");
// A SYNC of the temp file's inode: it keeps the file's bytes and mode, but not its name in DIR.
const std::string SYNC_TEMP = line("fsync(" + fd(4, TEMP) + ") = 0");
// A DATA_SYNC: it keeps the bytes but leaves an unsynced mode change to be lost, so a cut may show
// "ID/0600" or "ID/0755".
const std::string DATA_SYNC_TEMP = line("fdatasync(" + fd(4, TEMP) + ") = 0");
// After this close, number 4 no longer leads to the temp file in the model, which the last
// Replayed row relies on.
const std::string CLOSE_TEMP = line("close(" + fd(4, TEMP) + ") = 0");
// Replaces FILE_PATH with TEMP inside DIR; until DIR is synced a cut may still leave OLD at
// FILE_PATH.
const std::string RENAME_TEMP = line("renameat(" + cwd() + ", " + str(TEMP) + ", " + cwd() + ", " +
                                     str(FILE_PATH) + ") = 0");
// syncfs through the root's descriptor, which is on /data, so the model makes it an FS_SYNC that
// keeps all before it; the same call through /dev/null's descriptor yields nothing.
const std::string SYNC_FS = line("syncfs(" + fd(3, SKU_ROOT) + ") = 0");
// An fsync of SKU_ROOT's folder keeps the names in SKU_ROOT, such as DIR or MOVED, but none inside
// DIR.
const std::string SYNC_ROOT = line("fsync(" + fd(3, SKU_ROOT) + ") = 0");
// Opens DIR as descriptor 5 for SYNC_DIR and the descriptor-relative rows; the open alone yields
// no operation.
const std::string OPEN_DIR = line("openat(" + cwd() + ", " + str(DIR) +
                                  ", O_RDONLY|O_DIRECTORY|O_CLOEXEC) = " + fd(5, DIR));
const std::string SYNC_DIR = line("fsync(" + fd(5, DIR) + ") = 0");
// The exit counts as the promise when a row says nothing is reported.
const std::string EXIT = line("exit_group(0)                     = ?");

// What the model must make of a call: the fields of an Operation that say what it did.
struct Op {
    Operation::Kind kind;
    // The index of the traced call in the row's trace, counting every line, reads and locks
    // included: in the forced store, MAKE_TEMP is call 8 because eight lines come before it.
    size_t call;
    // The file or folder acted on; -1 for an FS_SYNC, which is of the whole file system.
    int inode;
    // The inode of the folder holding name: the destination for a rename, the former folder for a
    // removal; -1 where no name is involved.
    int folder = -1;
    // The entry's name within folder, not a full path.
    std::string name = {};
    // Only a RENAME sets from_folder and from_name, the folder and name the entry left.
    int from_folder = -1;
    std::string from_name = {};
    // The mode given by a CREATE, MAKE_FOLDER or CHMOD; 0 for the other kinds.
    mode_t mode = 0;
    // Where a WRITE's bytes land: the end of the last write through the same descriptor, the
    // file's size under O_APPEND, or pwrite64's own offset.
    size_t offset = 0;
    // As many bytes as the call returned: a write of "abcd" that returned 2 is "ab".
    std::string data = {};

    // Memberwise equality lets EXPECT_EQ compare whole vectors of Op.
    bool operator==(const Op&) const = default;
};

// gtest prints an Op through this overload when a comparison fails, each on its own line.
void PrintTo(const Op& op, std::ostream* os) {
    // Indexed by op.kind's value, so the names must stand in the order of Operation::Kind.
    static const char* const KINDS[] = {"CREATE", "MAKE_FOLDER", "RENAME",    "REMOVE", "WRITE",
                                        "CHMOD",  "SYNC",        "DATA_SYNC", "FS_SYNC"};
    // Eight bytes hold four octal digits and the terminator; snprintf cuts a wider mode short
    // rather than write past them.
    char mode[8];
    snprintf(mode, sizeof mode, "%04o", op.mode);
    *os << "\n  " << KINDS[op.kind] << " call " << op.call << " inode " << op.inode << " folder "
        << op.folder << " name " << op.name << " from " << op.from_folder << " " << op.from_name
        << " mode " << mode << " offset " << op.offset << " data " << printable(op.data);
}

// Copies from each Operation only the fields Op has, in order, so the comparison ignores anything
// else the model records.
std::vector<Op> seen(const std::vector<Operation>& ops) {
    std::vector<Op> found;
    for (const auto& op : ops) {
        found.push_back({op.kind, op.call, op.inode, op.folder, op.name, op.from_folder,
                         op.from_name, op.mode, op.offset, op.data});
    }
    return found;
}

// These helpers fill Op in field order; the fields after the last one given keep their defaults,
// such as -1 for from_folder and 0 for offset.
Op created(size_t call, int inode, int folder, const std::string& name, mode_t mode) {
    return {Operation::CREATE, call, inode, folder, name, -1, "", mode};
}
Op made_folder(size_t call, int inode, int folder, const std::string& name, mode_t mode) {
    return {Operation::MAKE_FOLDER, call, inode, folder, name, -1, "", mode};
}
// The source folder and name come first in the arguments, but Op keeps the destination in folder
// and name and the source in from_folder and from_name.
Op renamed(size_t call, int inode, int from_folder, const std::string& from_name, int folder,
           const std::string& name) {
    return {Operation::RENAME, call, inode, folder, name, from_folder, from_name};
}
// folder and name are where the removed entry stood.
Op removed(size_t call, int inode, int folder, const std::string& name) {
    return {Operation::REMOVE, call, inode, folder, name};
}
// A write names no folder; inode, offset and data identify it.
Op written(size_t call, int inode, size_t offset, const std::string& data) {
    return {Operation::WRITE, call, inode, -1, "", -1, "", 0, offset, data};
}
Op chmodded(size_t call, int inode, mode_t mode) {
    return {Operation::CHMOD, call, inode, -1, "", -1, "", mode};
}
// A SYNC comes from fsync, a DATA_SYNC from fdatasync; both name the file's inode.
Op synced(size_t call, int inode) {
    return {Operation::SYNC, call, inode};
}
Op data_synced(size_t call, int inode) {
    return {Operation::DATA_SYNC, call, inode};
}
// An FS_SYNC has no inode, so -1.
Op fs_synced(size_t call) {
    return {Operation::FS_SYNC, call, -1};
}

// The calls of a trace, every line of which must be a call: a line the reader skipped would
// leave a row that expects nothing passing on nothing.
std::vector<TracedCall> calls_of(const std::string& trace) {
    // parse_trace yields one TracedCall for each line it read as a call.
    std::vector<TracedCall> calls = parse_trace(trace);
    size_t lines = 0;
    // Counting newlines works because each trace piece ends in exactly one; a row such as "calls
    // off /data", which expects no operations, would otherwise pass even if its lines were
    // dropped.
    for (char c : trace) lines += c == '\n';
    // EXPECT rather than ASSERT, so the model still runs on what was read and its own mismatch is
    // reported as well.
    EXPECT_EQ(calls.size(), lines) << "a line of the row's trace is no call:\n" << trace;
    return calls;
}

// A replay row: a trace, the operations the model must make of it, and the disk it starts on.
struct Replayed {
    const char* name;
    std::string trace;
    // Refused rows list operations too: what the model yields, such as the create before a
    // cut-short write.
    std::vector<Op> ops;
    std::string refused = {};  // what the failure that refuses the trace says, if it must fail
    // The disk against which the model resolves paths and inodes.
    Disk initial = OLD_STORED;
};

// gtest prints a row parameter by its name alone.
void PrintTo(const Replayed& row, std::ostream* os) {
    *os << row.name;
}

// Failure text is matched as a substring, so a prefix and the start of the call are enough.
const std::string UNKNOWN = "a change of /data that the model does not know: ";
// The refusal for a write at a position the model cannot know, such as through a number reused
// after a close or a descriptor another process opened.
const std::string NO_OFFSET = "a write at an offset the model does not know: ";

// A row with empty ops and no refused must pass with no failure: failed calls, injected results,
// calls off /data and a rename onto its own name leave nothing. A refused row passes only if the
// model raises a failure with that text; a write cut short still yields the bytes shown, padded
// with zeros to the count returned, so "AB" returning 4 is "AB\0\0".
const Replayed REPLAYED[] = {
        // What a forced store does, as the command does it, reads and all.
        {.name = "a forced store",
         .trace = OPEN_ROOT + LOCK +
                  line("newfstatat(" + cwd() + ", " + str(DIR) +
                       ", {st_mode=S_IFDIR|0755, st_size=4096, ...}, 0) = 0") +
                  line("openat(" + cwd() + ", " + str(FILE_PATH) +
                       ", O_RDONLY|O_NONBLOCK|O_NOFOLLOW|O_CLOEXEC) = " + fd(6, FILE_PATH)) +
                  line("newfstatat(" + fd(6, FILE_PATH) +
                       ", \"\", {st_mode=S_IFREG|0755, st_size=14, ...}, AT_EMPTY_PATH) = 0") +
                  line("read(" + fd(6, FILE_PATH) + ", " + str(OLD) + ", 14) = 14") +
                  line("close(" + fd(6, FILE_PATH) + ") = 0") +
                  line("unlinkat(" + cwd() + ", " + str(TEMP) +
                       ", 0) = -1 ENOENT (No such file or directory)") +
                  MAKE_TEMP + line("write(" + fd(4, TEMP) + ", " + str(NEW) + ", 14) = 14") +
                  line("write(" + fd(1, "/dev/null") + ", " + str("open skuid fp: 4.\n") +
                       ", 18) = 18") +
                  CHMOD_TEMP + SYNC_TEMP + CLOSE_TEMP + RENAME_TEMP + SYNC_FS +
                  line("write(" + fd(1, "/dev/null") + ", " + str(STORED) + ", 16) = 16") +
                  line("close(" + fd(3, SKU_ROOT) + ") = 0") + EXIT,
         .ops = {created(8, NEW_INODE, DIR_INODE, "skuid.prop.tmp", 0600),
                 written(9, NEW_INODE, 0, NEW), chmodded(11, NEW_INODE, 0755),
                 synced(12, NEW_INODE),
                 renamed(14, NEW_INODE, DIR_INODE, "skuid.prop.tmp", DIR_INODE, "skuid.prop"),
                 fs_synced(15)}},
        {.name = "a removal",
         .trace = OPEN_ROOT + LOCK +
                  line("unlinkat(" + cwd() + ", " + str(FILE_PATH) + ", 0) = 0") +
                  line("unlinkat(" + cwd() + ", " + str(TEMP) +
                       ", 0) = -1 ENOENT (No such file or directory)") +
                  line("unlinkat(" + cwd() + ", " + str(DIR) + ", AT_REMOVEDIR) = 0") + SYNC_ROOT +
                  EXIT,
         .ops = {removed(2, FILE_INODE, DIR_INODE, "skuid.prop"),
                 removed(4, DIR_INODE, ROOT_INODE, "skuid"), synced(5, ROOT_INODE)}},
        {.name = "the identifier's folder made",
         .trace = OPEN_ROOT + line("mkdir(" + str(DIR) + ", 0755) = 0") + SYNC_ROOT,
         .ops = {made_folder(1, DIR_INODE, ROOT_INODE, "skuid", 0755), synced(2, ROOT_INODE)},
         .initial = ROOT_ONLY},
        {.name = "mkdirat relative to a folder's descriptor",
         .trace = OPEN_ROOT +
                  line("mkdirat(" + fd(3, SKU_ROOT) + ", " + str("skuid") + ", 0700) = 0"),
         .ops = {made_folder(1, DIR_INODE, ROOT_INODE, "skuid", 0700)},
         .initial = ROOT_ONLY},
        {.name = "open with O_CREAT",
         .trace = line("open(" + str(DIR + "/x") +
                       ", O_WRONLY|O_CREAT|O_CLOEXEC, 0640) = " + fd(4, DIR + "/x")),
         .ops = {created(0, NEW_INODE, DIR_INODE, "x", 0640)}},
        {.name = "creat",
         .trace = line("creat(" + str(DIR + "/x") + ", 0640) = " + fd(4, DIR + "/x")),
         .ops = {created(0, NEW_INODE, DIR_INODE, "x", 0640)}},
        {.name = "openat2, its flags and mode in a structure",
         .trace = line(
                 "openat2(" + cwd() + ", " + str(TEMP) +
                 ", {flags=O_WRONLY|O_CREAT|O_EXCL, mode=0600, resolve=0}, 24) = " + fd(4, TEMP)),
         .ops = {created(0, NEW_INODE, DIR_INODE, "skuid.prop.tmp", 0600)}},
        {.name = "writes, each from where the last ended",
         .trace = MAKE_TEMP + WRITE_ID +
                  line("write(" + fd(4, TEMP) + ", " + str("cd") + ", 2) = 2"),
         .ops = {created(0, NEW_INODE, DIR_INODE, "skuid.prop.tmp", 0600),
                 written(1, NEW_INODE, 0, "ID"), written(2, NEW_INODE, 2, "cd")}},
        {.name = "a short write, as much as it wrote",
         .trace = MAKE_TEMP + line("write(" + fd(4, TEMP) + ", " + str("abcd") + ", 4) = 2"),
         .ops = {created(0, NEW_INODE, DIR_INODE, "skuid.prop.tmp", 0600),
                 written(1, NEW_INODE, 0, "ab")}},
        {.name = "pwrite64 at its own offset",
         .trace = MAKE_TEMP + line("pwrite64(" + fd(4, TEMP) + ", " + str("xy") + ", 2, 7) = 2"),
         .ops = {created(0, NEW_INODE, DIR_INODE, "skuid.prop.tmp", 0600),
                 written(1, NEW_INODE, 7, "xy")}},
        {.name = "writev, its pieces one write",
         .trace =
                 MAKE_TEMP + line("writev(" + fd(4, TEMP) + ", [{iov_base=" + str("ab") +
                                  ", iov_len=2}, {iov_base=" + str("cd") + ", iov_len=2}], 2) = 4"),
         .ops = {created(0, NEW_INODE, DIR_INODE, "skuid.prop.tmp", 0600),
                 written(1, NEW_INODE, 0, "abcd")}},
        {.name = "a file opened again, written from its start",
         .trace = line("openat(" + cwd() + ", " + str(FILE_PATH) +
                       ", O_WRONLY) = " + fd(4, FILE_PATH)) +
                  line("write(" + fd(4, FILE_PATH) + ", " + str("N") + ", 1) = 1"),
         .ops = {written(1, FILE_INODE, 0, "N")}},
        {.name = "O_APPEND, written at the end",
         .trace = line("openat(" + cwd() + ", " + str(FILE_PATH) +
                       ", O_WRONLY|O_APPEND) = " + fd(4, FILE_PATH)) +
                  line("write(" + fd(4, FILE_PATH) + ", " + str("N") + ", 1) = 1"),
         .ops = {written(1, FILE_INODE, OLD.size(), "N")}},
        {.name = "fchmodat",
         .trace = line("fchmodat(" + cwd() + ", " + str(FILE_PATH) + ", 0600) = 0"),
         .ops = {chmodded(0, FILE_INODE, 0600)}},
        {.name = "chmod",
         .trace = line("chmod(" + str(FILE_PATH) + ", 0600) = 0"),
         .ops = {chmodded(0, FILE_INODE, 0600)}},
        {.name = "fdatasync",
         .trace = MAKE_TEMP + DATA_SYNC_TEMP,
         .ops = {created(0, NEW_INODE, DIR_INODE, "skuid.prop.tmp", 0600),
                 data_synced(1, NEW_INODE)}},
        {.name = "fsync of a folder", .trace = OPEN_DIR + SYNC_DIR, .ops = {synced(1, DIR_INODE)}},
        {.name = "renameat2 that must not replace",
         .trace = line("renameat2(" + cwd() + ", " + str(FILE_PATH) + ", " + cwd() + ", " +
                       str(DIR + "/moved") + ", RENAME_NOREPLACE) = 0"),
         .ops = {renamed(0, FILE_INODE, DIR_INODE, "skuid.prop", DIR_INODE, "moved")}},
        {.name = "a rename between folders, each relative to its descriptor",
         .trace = OPEN_ROOT + OPEN_DIR +
                  line("renameat(" + fd(5, DIR) + ", " + str("skuid.prop") + ", " +
                       fd(3, SKU_ROOT) + ", " + str("moved") + ") = 0"),
         .ops = {renamed(2, FILE_INODE, DIR_INODE, "skuid.prop", ROOT_INODE, "moved")}},
        {.name = "a rename onto the name it has",
         .trace = line("renameat(" + cwd() + ", " + str(FILE_PATH) + ", " + cwd() + ", " +
                       str(FILE_PATH) + ") = 0"),
         .ops = {}},
        {.name = "unlink and rmdir",
         .trace = line("unlink(" + str(FILE_PATH) + ") = 0") + line("rmdir(" + str(DIR) + ") = 0"),
         .ops = {removed(0, FILE_INODE, DIR_INODE, "skuid.prop"),
                 removed(1, DIR_INODE, ROOT_INODE, "skuid")}},
        {.name = "sync", .trace = line("sync() = 0"), .ops = {fs_synced(0)}},
        {.name = "failed calls",
         .trace = line("openat(" + cwd() + ", " + str(TEMP) +
                       ", O_WRONLY|O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC, 0600) = -1 EEXIST (File "
                       "exists)") +
                  line("unlinkat(" + cwd() + ", " + str(FILE_PATH) +
                       ", 0) = -1 EACCES (Permission denied)") +
                  line("mkdir(" + str(DIR) + ", 0755) = -1 EEXIST (File exists)") +
                  line("fchmod(" + fd(6, FILE_PATH) +
                       ", 0600) = -1 EPERM (Operation not "
                       "permitted)"),
         .ops = {}},
        {.name = "calls off /data",
         .trace = line("openat(" + cwd() + ", " + str("/tmp/x") +
                       ", O_WRONLY|O_CREAT, 0600) = " + fd(4, "/tmp/x")) +
                  line("write(" + fd(4, "/tmp/x") + ", " + str("ab") + ", 2) = 2") +
                  line("fsync(" + fd(4, "/tmp/x") + ") = 0") +
                  line("mkdir(" + str("/database/x") + ", 0755) = 0") +
                  line("link(" + str("/tmp/x") + ", " + str("/tmp/y") + ") = 0") +
                  line("fallocate(" + fd(4, "/tmp/x") + ", 0, 0, 4096) = 0") +
                  line("write(" + fd(1, "/dev/null") + ", " + str(STORED) + ", 16) = 16"),
         .ops = {}},
        // strace injected the result: the call never reached the kernel.
        {.name = "an injected result, never made",
         .trace = MAKE_TEMP + WRITE_ID + line("fsync(" + fd(4, TEMP) + ") = 0 (INJECTED)") +
                  line("write(" + fd(4, TEMP) + ", " + str("cd") + ", 2) = 2 (INJECTED)"),
         .ops = {created(0, NEW_INODE, DIR_INODE, "skuid.prop.tmp", 0600),
                 written(1, NEW_INODE, 0, "ID")}},
        {.name = "a delayed call, made",
         .trace = MAKE_TEMP + line("fsync(" + fd(4, TEMP) + ") = 0 (DELAYED)"),
         .ops = {created(0, NEW_INODE, DIR_INODE, "skuid.prop.tmp", 0600), synced(1, NEW_INODE)}},
        {.name = "syncfs of another file system",
         .trace = line("syncfs(" + fd(1, "/dev/null") + ") = 0"),
         .ops = {}},
        // Whole flag names: a flag whose name holds another's is not that one.
        {.name = "O_CREAT_X is no O_CREAT",
         .trace = line("openat(" + cwd() + ", " + str(DIR + "/new") +
                       ", O_WRONLY|O_CREAT_X, 0600) = " + fd(4, DIR + "/new")),
         .ops = {},
         .refused = "opened a name the model has not got: openat("},
        {.name = "openat2's O_CREAT_X is no O_CREAT",
         .trace = line("openat2(" + cwd() + ", " + str(DIR + "/new") +
                       ", {flags=O_WRONLY|O_CREAT_X, mode=0600, resolve=0}, 24) = " +
                       fd(4, DIR + "/new")),
         .ops = {},
         .refused = "opened a name the model has not got: openat2("},
        {.name = "XO_TRUNC is no O_TRUNC",
         .trace = line("openat(" + cwd() + ", " + str(FILE_PATH) +
                       ", O_WRONLY|XO_TRUNC) = " + fd(4, FILE_PATH)),
         .ops = {}},
        {.name = "O_TRUNC of a file with bytes",
         .trace = line("openat(" + cwd() + ", " + str(FILE_PATH) +
                       ", O_WRONLY|O_TRUNC) = " + fd(4, FILE_PATH)),
         .ops = {},
         .refused = "a truncation, which the model does not know: openat("},
        {.name = "O_TRUNC of an empty file",
         .trace = MAKE_TEMP + line("openat(" + cwd() + ", " + str(TEMP) +
                                   ", O_WRONLY|O_TRUNC) = " + fd(6, TEMP)),
         .ops = {created(0, NEW_INODE, DIR_INODE, "skuid.prop.tmp", 0600)}},
        {.name = "O_APPENDX is no O_APPEND",
         .trace = line("openat(" + cwd() + ", " + str(FILE_PATH) +
                       ", O_WRONLY|O_APPENDX) = " + fd(4, FILE_PATH)) +
                  line("write(" + fd(4, FILE_PATH) + ", " + str("N") + ", 1) = 1"),
         .ops = {written(1, FILE_INODE, 0, "N")}},
        {.name = "RENAME_EXCHANGE",
         .trace = line("renameat2(" + cwd() + ", " + str(FILE_PATH) + ", " + cwd() + ", " +
                       str(TEMP) + ", RENAME_EXCHANGE) = 0"),
         .ops = {},
         .refused = "a rename the model does not know: renameat2("},
        {.name = "RENAME_NOREPLACE with another flag",
         .trace = line("renameat2(" + cwd() + ", " + str(FILE_PATH) + ", " + cwd() + ", " +
                       str(TEMP) + ", RENAME_NOREPLACE|RENAME_WHITEOUT) = 0"),
         .ops = {},
         .refused = "a rename the model does not know: renameat2("},
        // Calls on /data that the model cannot follow.
        {.name = "link",
         .trace = line("link(" + str(FILE_PATH) + ", " + str(DIR + "/copy") + ") = 0"),
         .ops = {},
         .refused = UNKNOWN + "link(\"" + FILE_PATH + "\""},
        {.name = "linkat",
         .trace = OPEN_DIR + line("linkat(" + cwd() + ", " + str(FILE_PATH) + ", " + fd(5, DIR) +
                                  ", " + str("copy") + ", 0) = 0"),
         .ops = {},
         .refused = UNKNOWN + "linkat("},
        {.name = "symlinkat",
         .trace = OPEN_DIR + line("symlinkat(" + str("skuid.prop") + ", " + fd(5, DIR) + ", " +
                                  str("link") + ") = 0"),
         .ops = {},
         .refused = UNKNOWN + "symlinkat("},
        {.name = "fallocate",
         .trace = line("fallocate(" + fd(4, FILE_PATH) + ", 0, 0, 4096) = 0"),
         .ops = {},
         .refused = UNKNOWN + "fallocate(4<" + FILE_PATH + ">"},
        {.name = "ftruncate",
         .trace = line("ftruncate(" + fd(4, FILE_PATH) + ", 0) = 0"),
         .ops = {},
         .refused = UNKNOWN + "ftruncate("},
        {.name = "truncate",
         .trace = line("truncate(" + str(FILE_PATH) + ", 0) = 0"),
         .ops = {},
         .refused = UNKNOWN + "truncate("},
        {.name = "mknodat",
         .trace = line("mknodat(" + cwd() + ", " + str(DIR + "/fifo") + ", S_IFIFO|0600) = 0"),
         .ops = {},
         .refused = UNKNOWN + "mknodat("},
        // A seek moves the offset the model keeps for the descriptor's next write.
        {.name = "lseek",
         .trace = line("lseek(" + fd(4, FILE_PATH) + ", 2, SEEK_SET) = 2"),
         .ops = {},
         .refused = UNKNOWN + "lseek("},
        {.name = "a rename from outside /data",
         .trace = line("renameat(" + cwd() + ", " + str("/tmp/x") + ", " + cwd() + ", " +
                       str(FILE_PATH) + ") = 0"),
         .ops = {},
         .refused = "a rename from or to a name the model has not got: renameat("},
        {.name = "an open of a name the model has not got",
         .trace = line("openat(" + cwd() + ", " + str(DIR + "/ghost") +
                       ", O_RDONLY) = " + fd(4, DIR + "/ghost")),
         .ops = {},
         .refused = "opened a name the model has not got: openat("},
        {.name = "a sync of a file the model has not got",
         .trace = line("fsync(" + fd(4, DIR + "/ghost") + ") = 0"),
         .ops = {},
         .refused = "a descriptor of an unknown file: fsync("},
        {.name = "a mode changed on a name the model has not got",
         .trace = line("fchmodat(" + cwd() + ", " + str(DIR + "/ghost") + ", 0600) = 0"),
         .ops = {},
         .refused = "a mode changed on a name the model has not got: fchmodat("},
        {.name = "a folder made in a folder the model has not got",
         .trace = line("mkdir(" + str(SKU_ROOT + "/ghost/x") + ", 0755) = 0"),
         .ops = {},
         .refused = "a folder made in a folder the model has not got: mkdir("},
        {.name = "a removal of a name the model has not got",
         .trace = line("unlinkat(" + cwd() + ", " + str(DIR + "/ghost") + ", 0) = 0"),
         .ops = {},
         .refused = "a removal of a name the model has not got: unlinkat("},
        // Without -y no descriptor says where it leads.
        {.name = "a trace without descriptors' paths",
         .trace = line("write(4, " + str("ab") + ", 2) = 2"),
         .ops = {},
         .refused = "a descriptor without its path (strace -y): write("},
        {.name = "a write the trace cut short",
         .trace = MAKE_TEMP + line("write(" + fd(4, TEMP) + ", " + str("AB") + "..., 4) = 4"),
         .ops = {created(0, NEW_INODE, DIR_INODE, "skuid.prop.tmp", 0600),
                 written(1, NEW_INODE, 0, std::string("AB\0\0", 4))},
         .refused = "the trace cut the written bytes short: write("},
        // The offset of a descriptor is the process's: a child's write through one it inherited
        // is at an offset the model does not follow.
        {.name = "a child's write through a descriptor it inherited",
         .trace = MAKE_TEMP + child_line("write(" + fd(4, TEMP) + ", " + str("AB") + ", 2) = 2"),
         .ops = {created(0, NEW_INODE, DIR_INODE, "skuid.prop.tmp", 0600),
                 written(1, NEW_INODE, 0, "AB")},
         .refused = NO_OFFSET + "write("},
        // Once closed, the number may stand for another file, opened by a call the trace does
        // not show (a dup): a write through it is not the closed file's.
        {.name = "a descriptor's number after its close",
         .trace = MAKE_TEMP + WRITE_ID + CLOSE_TEMP +
                  line("write(" + fd(4, FILE_PATH) + ", " + str("N") + ", 1) = 1"),
         .ops = {created(0, NEW_INODE, DIR_INODE, "skuid.prop.tmp", 0600),
                 written(1, NEW_INODE, 0, "ID"), written(3, FILE_INODE, 0, "N")},
         .refused = NO_OFFSET + "write(4<" + FILE_PATH + ">"},
};

}  // namespace

// Runs AreWhatTheCallsDid once for each REPLAYED row.
class DiskOperations : public ::testing::TestWithParam<Replayed> {};

TEST_P(DiskOperations, AreWhatTheCallsDid) {
    const Replayed& row = GetParam();
    // A line the parser dropped fails here, before the model sees the calls.
    std::vector<TracedCall> calls = calls_of(row.trace);
    std::vector<Operation> ops;
    // An empty refused means the model must raise no failure at all.
    if (row.refused.empty()) {
        ops = disk_operations(calls, row.initial);
    } else {
        // This passes only if the statement raises exactly one nonfatal failure whose message
        // holds row.refused; the assignment still keeps what the model returned, so the next line
        // checks that too.
        EXPECT_NONFATAL_FAILURE(ops = disk_operations(calls, row.initial), row.refused);
    }
    // seen keeps only the fields Op has, so rows state kind, call, inode, names, mode, offset and
    // data, and nothing more.
    EXPECT_EQ(seen(ops), row.ops);
}

// case_name builds each test's name from its row.
INSTANTIATE_TEST_SUITE_P(DiskModel, DiskOperations, ::testing::ValuesIn(REPLAYED),
                         case_name<Replayed>);

namespace {

// What a path holds: "none", a file's bytes and mode ("ID/0600"), or "folder/0755".
std::string held(const Disk& disk, const std::string& path) {
    // Looks up the exact path string; neither a parent nor a child is consulted.
    auto entry = disk.find(path);
    // A path absent after the cut reads "none": a name never kept, or a removal that was kept.
    if (entry == disk.end()) return "none";
    char mode[8];
    snprintf(mode, sizeof mode, "%04o", entry->second.mode);
    // A folder shows "folder" whatever its content; a file shows its bytes, so an empty file made
    // with 0600 reads "/0600" and the stored identifier reads OLD followed by "/0755".
    return (entry->second.folder ? "folder" : entry->second.content) + "/" + mode;
}

// A run, and what a path may hold after a power cut at its end.
struct Durable {
    const char* name;
    std::string trace;
    std::string path;
    // Exactly the outcomes allowed: the test fails if the model allows one more or one fewer.
    std::set<std::string> may_hold;
};

void PrintTo(const Durable& row, std::ostream* os) {
    *os << row.name;
}

// A temp file made, given "ID" and mode 0755, fsynced, and with its name fsynced in DIR; "fsync
// keeps the mode" shows it then survives only as "ID/0755", so the rename rows start from a fully
// kept file.
const std::string MADE_SYNCED = MAKE_TEMP + WRITE_ID + CHMOD_TEMP + SYNC_TEMP + OPEN_DIR + SYNC_DIR;
// A name in SKU_ROOT, not in TEMP's folder, so a rename to it leaves one folder and enters
// another.
const std::string MOVED = SKU_ROOT + "/moved";
// Moves TEMP out of DIR into SKU_ROOT as MOVED.
const std::string MOVE =
        line("renameat(" + cwd() + ", " + str(TEMP) + ", " + cwd() + ", " + str(MOVED) + ") = 0");

// After MAKE_TEMP and WRITE_ID with nothing synced, TEMP may be missing, empty or hold "ID", each
// at 0600. A move across folders needs both folders synced: SYNC_ROOT alone still allows "none" at
// MOVED, since DIR may keep the old name.
const Durable DURABLE[] = {
        {"nothing synced: any of it may be lost",
         MAKE_TEMP + WRITE_ID,
         TEMP,
         {"none", "/0600", "ID/0600"}},
        {"the file's fsync keeps its bytes, not its name",
         MAKE_TEMP + WRITE_ID + SYNC_TEMP,
         TEMP,
         {"none", "ID/0600"}},
        {"the folder's fsync keeps the name, not the bytes",
         MAKE_TEMP + WRITE_ID + OPEN_DIR + SYNC_DIR,
         TEMP,
         {"/0600", "ID/0600"}},
        {"both fsyncs keep it all",
         MAKE_TEMP + WRITE_ID + SYNC_TEMP + OPEN_DIR + SYNC_DIR,
         TEMP,
         {"ID/0600"}},
        {"an fsync before the write does not keep it",
         MAKE_TEMP + SYNC_TEMP + OPEN_DIR + SYNC_DIR + WRITE_ID,
         TEMP,
         {"/0600", "ID/0600"}},
        {"fdatasync keeps the bytes, not the mode",
         MAKE_TEMP + WRITE_ID + CHMOD_TEMP + DATA_SYNC_TEMP + OPEN_DIR + SYNC_DIR,
         TEMP,
         {"ID/0600", "ID/0755"}},
        {"fsync keeps the mode", MADE_SYNCED, TEMP, {"ID/0755"}},
        {"another file's fsync keeps nothing of this one",
         MAKE_TEMP + WRITE_ID +
                 line("openat(" + cwd() + ", " + str(FILE_PATH) +
                      ", O_WRONLY) = " + fd(6, FILE_PATH)) +
                 line("fsync(" + fd(6, FILE_PATH) + ") = 0") + OPEN_DIR + SYNC_DIR,
         TEMP,
         {"/0600", "ID/0600"}},
        {"another folder's fsync keeps no name in this one",
         MAKE_TEMP + WRITE_ID + SYNC_TEMP + OPEN_ROOT + SYNC_ROOT,
         TEMP,
         {"none", "ID/0600"}},
        {"syncfs keeps all before it",
         MAKE_TEMP + WRITE_ID + CHMOD_TEMP + OPEN_ROOT + SYNC_FS,
         TEMP,
         {"ID/0755"}},
        {"syncfs on another file system keeps nothing on /data",
         MAKE_TEMP + WRITE_ID + line("syncfs(" + fd(1, "/dev/null") + ") = 0"),
         TEMP,
         {"none", "/0600", "ID/0600"}},
        {"an injected fsync keeps nothing",
         MAKE_TEMP + WRITE_ID + line("fsync(" + fd(4, TEMP) + ") = 0 (INJECTED)") + OPEN_DIR +
                 SYNC_DIR,
         TEMP,
         {"/0600", "ID/0600"}},
        {"a rename not synced may leave the old identifier",
         MADE_SYNCED + RENAME_TEMP,
         FILE_PATH,
         {OLD + "/0755", "ID/0755"}},
        {"a rename synced leaves the new one",
         MADE_SYNCED + RENAME_TEMP + SYNC_DIR,
         FILE_PATH,
         {"ID/0755"}},
        {"a rename between folders kept by the target's fsync alone may be lost",
         MADE_SYNCED + MOVE + OPEN_ROOT + SYNC_ROOT,
         MOVED,
         {"none", "ID/0755"}},
        {"a rename between folders kept by both folders' fsyncs",
         MADE_SYNCED + MOVE + OPEN_ROOT + SYNC_ROOT + SYNC_DIR,
         MOVED,
         {"ID/0755"}},
        {"a removal not synced may come back",
         line("unlinkat(" + cwd() + ", " + str(FILE_PATH) + ", 0) = 0"),
         FILE_PATH,
         {"none", OLD + "/0755"}},
        {"a removal synced stays",
         line("unlinkat(" + cwd() + ", " + str(FILE_PATH) + ", 0) = 0") + OPEN_DIR + SYNC_DIR,
         FILE_PATH,
         {"none"}},
        {"a folder made and not synced",
         line("mkdir(" + str(MOVED) + ", 0700) = 0"),
         MOVED,
         {"none", "folder/0700"}},
        {"a folder made and synced",
         line("mkdir(" + str(MOVED) + ", 0700) = 0") + OPEN_ROOT + SYNC_ROOT,
         MOVED,
         {"folder/0700"}},
};

}  // namespace

// Runs KeepsWhatWasSynced once for each DURABLE row.
class PowerCutAtTheEnd : public ::testing::TestWithParam<Durable> {};

// What each state a power cut at the run's end may leave holds at the row's path: the promise
// put at the end makes after_promise mark the states a cut there leaves.
TEST_P(PowerCutAtTheEnd, KeepsWhatWasSynced) {
    const Durable& row = GetParam();
    // The model and the crash states both start from OLD_STORED, so the inodes in ops match the
    // loaded disk.
    std::vector<Operation> ops = disk_operations(calls_of(row.trace), OLD_STORED);
    std::set<std::string> may_hold;
    // Giving ops.size() as the promise puts it after the last operation, so every operation is
    // before it.
    for (const auto& state : crash_states(ops, load(OLD_STORED), ops.size())) {
        // States not marked after_promise are skipped; after an unsynced rename onto FILE_PATH,
        // the rest hold either OLD or "ID".
        if (state.after_promise) may_hold.insert(held(state.disk, row.path));
    }
    EXPECT_EQ(may_hold, row.may_hold);
}

INSTANTIATE_TEST_SUITE_P(DiskModel, PowerCutAtTheEnd, ::testing::ValuesIn(DURABLE),
                         case_name<Durable>);

namespace {

// A run and how many of its operations on /data came before its promise.
struct Promised {
    const char* name;
    std::string trace;
    bool reported;  // the promise is STORED on standard output; else the exit
    // The number of /data operations made before the promise, or nullopt when the trace makes
    // none.
    std::optional<size_t> point;
};

void PrintTo(const Promised& row, std::ostream* os) {
    *os << row.name;
}

// STORED written to descriptor 1; the model goes by the number, not the path, since the same text
// to descriptor 2, also /dev/null, makes no promise.
const std::string REPORT = line("write(" + fd(1, "/dev/null") + ", " + str(STORED) + ", 16) = 16");

// Points count operations, not calls. In the first row the report is call 7, but only six
// operations come before it: create, write, chmod, two fsyncs and the rename, while OPEN_DIR
// yields none and the syncfs after the report does not count. When reported is false the report
// line is passed over and the exit counts, after two operations.
const Promised PROMISED[] = {
        {"the report after the rename", MADE_SYNCED + RENAME_TEMP + REPORT + SYNC_FS, true, 6},
        {"the report in writev's pieces",
         MAKE_TEMP + line("writev(" + fd(1, "/dev/null") + ", [{iov_base=" + str("write skuid: ") +
                          ", iov_len=13}, {iov_base=" + str("1.\n") + ", iov_len=3}], 2) = 16"),
         true, 1},
        {"the report on standard error is none",
         MAKE_TEMP + line("write(" + fd(2, "/dev/null") + ", " + str(STORED) + ", 16) = 16"), true,
         std::nullopt},
        {"a refusal is none",
         MAKE_TEMP + line("write(" + fd(1, "/dev/null") + ", " + str(REFUSED) + ", 16) = 16"), true,
         std::nullopt},
        // Its first argument is a process, 1 here, whose memory it writes: no output at all.
        {"process_vm_writev is no write",
         MAKE_TEMP + line("process_vm_writev(1, [{iov_base=" + str(STORED) +
                          ", iov_len=16}], 1, [{iov_base=0x7f0000000000, iov_len=16}], 1, 0) = 16"),
         true, std::nullopt},
        {"the exit, when nothing is reported", MAKE_TEMP + WRITE_ID + REPORT + EXIT, false, 2},
        {"no exit", MAKE_TEMP + WRITE_ID, false, std::nullopt},
};

}  // namespace

// Runs CountsTheOperationsBeforeIt once for each PROMISED row.
class PromisePoint : public ::testing::TestWithParam<Promised> {};

TEST_P(PromisePoint, CountsTheOperationsBeforeIt) {
    const Promised& row = GetParam();
    std::vector<TracedCall> calls = calls_of(row.trace);
    // The operations come from OLD_STORED, as in the power-cut test; promise_point gets both the
    // calls and the operations, as its answer counts operations while the promise is a call.
    std::vector<Operation> ops = disk_operations(calls, OLD_STORED);
    // reported chooses whether the promise is the report on standard output or the exit.
    EXPECT_EQ(promise_point(calls, ops, row.reported), row.point);
}

INSTANTIATE_TEST_SUITE_P(DiskModel, PromisePoint, ::testing::ValuesIn(PROMISED),
                         case_name<Promised>);
