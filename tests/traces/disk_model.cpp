// SPDX-License-Identifier: Apache-2.0

#include "tests/traces/disk_model.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <sstream>
#include <utility>

#include <gtest/gtest.h>

#include "tests/end_to_end/device.h"

namespace {

// A created inode exists from its creation on, whether or not its name survives. An inherited
// one is on the disk already, with what it holds.
void seed(Tree* tree, const Operation& op) {
    // Inherited operations are skipped because their inodes already stand in the base tree, loaded
    // with their content and mode; seeding them again would replace that content with an empty
    // string.
    if (op.inherited) return;
    if (op.kind == Operation::CREATE || op.kind == Operation::MAKE_FOLDER) {
        // The inode starts empty, with no entries. Seeding apart from apply lets a later write,
        // chmod or rename still find the folder flag and mode of an inode whose creation a crash
        // lost.
        tree->inodes[op.inode] = {op.kind == Operation::MAKE_FOLDER, op.mode, "", {}};
    }
}

// Every case reaches inodes through operator[], so an inode missing from the map is made empty
// rather than failing.
void apply(Tree* tree, const Operation& op) {
    switch (op.kind) {
        case Operation::CREATE:
        case Operation::MAKE_FOLDER:
            tree->inodes[op.folder].entries[op.name] = op.inode;
            break;
        case Operation::RENAME: {
            auto& from = tree->inodes[op.from_folder].entries;
            auto source = from.find(op.from_name);
            // The source name is dropped only while it still leads to this inode. If the source's
            // creation was lost, nothing is erased, and the target still gets the run's inode.
            if (source != from.end() && source->second == op.inode) from.erase(source);
            tree->inodes[op.folder].entries[op.name] = op.inode;
            break;
        }
        case Operation::REMOVE:
            // Only the name goes; the inode stays in the map, but disk() reaches inodes only
            // through names, so an unnamed inode is not listed.
            tree->inodes[op.folder].entries.erase(op.name);
            break;
        case Operation::WRITE: {
            // Bytes no kept write covered stay absent: zeros, if a kept write lies past them.
            std::string& content = tree->inodes[op.inode].content;
            // Worked example: content "abc" and a write of "xy" at offset 5 grow the content to 7
            // bytes, giving "abc", two zeros, then "xy".
            if (content.size() < op.offset + op.data.size()) {
                content.resize(op.offset + op.data.size(), '\0');
            }
            content.replace(op.offset, op.data.size(), op.data);
            break;
        }
        case Operation::CHMOD:
            tree->inodes[op.inode].mode = op.mode;
            break;
        // Syncs change no bytes or names; only durable() looks at them.
        case Operation::SYNC:
        case Operation::DATA_SYNC:
        case Operation::FS_SYNC:
            break;
    }
}

// "/data/a/b" gives "/data/a". A path without '/' gives itself back, since rfind returns npos.
std::string parent_of(const std::string& path) {
    return path.substr(0, path.rfind('/'));
}

// "/data/a/b" gives "b". Without '/', npos + 1 wraps to 0 and the whole path is returned.
std::string base_name(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

// Whether operation `i` is durable once the run has made its first `crash_point` operations:
// a sync after it, and before the crash, covers it. A name needs its folder's fsync (both
// folders', for a rename); a write its file's fsync or fdatasync; a mode its file's fsync. A
// sync of the whole file system (syncfs) covers everything before it.
bool durable(const std::vector<Operation>& ops, size_t i, size_t crash_point) {
    // Each entry of needs is one inode that a later sync must name; a rename needs both folders.
    const Operation& op = ops[i];
    std::vector<std::pair<int, bool>> needs;  // inode, and whether fdatasync is not enough
    switch (op.kind) {
        case Operation::WRITE:
            needs = {{op.inode, false}};
            break;
        case Operation::CHMOD:
            needs = {{op.inode, true}};
            break;
        case Operation::RENAME:
            needs = {{op.folder, true}, {op.from_folder, true}};
            break;
        default:
            // This covers CREATE, MAKE_FOLDER and REMOVE, all of which need the folder that holds
            // the name.
            needs = {{op.folder, true}};
    }
    for (const auto& [inode, full] : needs) {
        bool covered = false;
        // Only syncs strictly after i and strictly before crash_point count. Example: a write to
        // inode 5 at index 0 and an fdatasync of 5 at index 1 make the write durable at crash
        // point 2, but not at point 1.
        for (size_t j = i + 1; j < crash_point && !covered; j++) {
            // An FS_SYNC covers any inode. Otherwise the sync must name the inode, and a DATA_SYNC
            // counts only when full is false, that is, only for writes.
            covered = ops[j].kind == Operation::FS_SYNC ||
                      (ops[j].is_sync() && ops[j].inode == inode &&
                       (ops[j].kind == Operation::SYNC || !full));
        }
        if (!covered) return false;
    }
    return true;
}

// The calls that write a descriptor's file: at its offset, or (the p* calls) at their own.
const std::set<std::string> WRITES = {"write", "writev", "pwrite64", "pwritev", "pwritev2"};

// Calls that change nothing on a disk: they read or lock what is there.
const std::set<std::string> LOOKS = {"read",       "pread64",   "readv", "preadv", "fstat",
                                     "newfstatat", "fstatat64", "statx", "flock"};

// The names in a flags argument: "O_WRONLY|O_CREAT|O_EXCL" holds O_CREAT, "O_WRONLY|O_CREAT_X"
// does not.
std::set<std::string> flag_names(const std::string& text) {
    std::set<std::string> names;
    std::istringstream words(text);
    // The text is split on '|' and kept as exact names, so a flag is found only when it is spelled
    // whole. Text such as "0" yields the single name "0".
    for (std::string name; std::getline(words, name, '|');) names.insert(name);
    return names;
}

// The fields of a structure as strace shows it: "{flags=O_RDWR|O_CREAT, mode=0600, resolve=0}"
// has flags, mode and resolve.
std::map<std::string, std::string> fields(const std::string& text) {
    std::map<std::string, std::string> found;
    // rfind('{', 0) == 0 tests whether the text starts with '{'.
    size_t begin = text.rfind('{', 0) == 0 ? 1 : 0;
    size_t end = !text.empty() && text.back() == '}' ? text.size() - 1 : text.size();
    std::istringstream pieces(text.substr(begin, end - begin));
    for (std::string piece; std::getline(pieces, piece, ',');) {
        // The spaces after each comma are stripped so that keys compare cleanly, e.g. " mode=0600"
        // becomes key "mode".
        piece.erase(0, piece.find_first_not_of(' '));
        size_t equals = piece.find('=');
        // Pieces without '=' are skipped. When a key repeats, the later piece wins.
        if (equals != std::string::npos) found[piece.substr(0, equals)] = piece.substr(equals + 1);
    }
    return found;
}

// More operations than this not durable at once would be a road the test cannot enumerate.
constexpr size_t MAX_PENDING = 16;

// Whether the identifier's path holds one of `allowed`: nothing, or a file of that content and of
// mode 0755, which every identifier file has.
bool holds(const Disk& disk, const Outcomes& allowed) {
    auto entry = disk.find(SKUID_FILE_PATH);
    // A missing identifier file passes only when "no file" (nullopt) is among the allowed
    // outcomes.
    if (entry == disk.end()) return allowed.count(std::nullopt) == 1;
    return !entry->second.folder && entry->second.mode == 0755 &&
           allowed.count(entry->second.content) == 1;
}

}  // namespace

std::string printable(const std::string& bytes) {
    return quoted(bytes, "\\x%02x");
}

int Tree::lookup(const std::string& path) const {
    if (!is_within(path, DATA)) return -1;
    int inode = ROOT;
    // The "/data" prefix is cut off and the rest is split on '/': "/data/a/b" walks "", "a" and
    // "b" from ROOT.
    std::istringstream names(path.substr(DATA.size()));
    for (std::string name; std::getline(names, name, '/');) {
        // Empty names, from the leading slash or from doubled slashes, are skipped, so "/data"
        // itself gives ROOT.
        if (name.empty()) continue;
        // at() throws if a name leads to an inode the map lacks. A file's entries are empty, so
        // walking through a file returns -1.
        const auto& entries = inodes.at(inode).entries;
        auto entry = entries.find(name);
        if (entry == entries.end()) return -1;
        inode = entry->second;
    }
    return inode;
}

Disk Tree::disk() const {
    Disk disk;
    std::set<int> seen;
    // The walk starts at ROOT under the path "/data", so every listed path is a device path.
    add(ROOT, DATA, &disk, &seen);
    return disk;
}

void Tree::add(int inode, const std::string& path, Disk* disk, std::set<int>* seen) const {
    const Inode& node = inodes.at(inode);
    // The seen set guards folders only, so a cycle left by lost operations ends. A folder reached
    // twice is listed under the first path only, while a file may appear under several paths.
    if (node.folder && !seen->insert(inode).second) return;  // a folder moved into itself
    (*disk)[path] = {node.folder, node.mode, node.folder ? "" : node.content};
    for (const auto& [name, child] : node.entries) add(child, path + "/" + name, disk, seen);
}

Tree load(const Disk& disk) {
    Tree tree;
    std::map<std::string, int> numbers;
    for (const auto& [path, entry] : disk) {
        // Disk is a std::map, so paths come in sorted order, and a parent, being a prefix, always
        // precedes its children. "/data" therefore gets number 0, which is ROOT.
        int number = static_cast<int>(numbers.size());
        numbers[path] = number;
        tree.inodes[number] = {entry.folder, entry.mode, entry.content, {}};
        if (path == DATA) continue;
        size_t slash = path.rfind('/');
        // numbers.at throws when a path's parent folder is not on the disk.
        tree.inodes[numbers.at(path.substr(0, slash))].entries[path.substr(slash + 1)] = number;
    }
    return tree;
}

std::vector<Operation> disk_operations(const std::vector<TracedCall>& calls, const Disk& initial) {
    Tree now = load(initial);
    // New inodes are numbered after those of the initial disk, so they never collide with loaded
    // ones.
    int next_inode = static_cast<int>(now.inodes.size());
    struct Open {
        int inode;
        size_t offset;
        bool append;
    };
    // A descriptor's number is keyed by process, since the same number in two processes names
    // different files.
    std::map<std::pair<pid_t, long>, Open> open_files;
    std::vector<Operation> ops;

    for (size_t k = 0; k < calls.size(); k++) {
        const TracedCall& call = calls[k];
        const std::string& name = call.name;
        // A failed call changes nothing, and neither does one whose result strace injected: the
        // kernel never saw it, whatever result it shows.
        if (!call.succeeded() || call.injected) continue;
        auto operation = [&](Operation::Kind kind, const std::string& text, int inode) {
            Operation op;
            op.kind = kind;
            op.text = text;
            op.call = k;
            op.inode = inode;
            return op;
        };
        // Seeding and applying into now keeps the model in step with the run, so later lookups
        // resolve names the run made earlier.
        auto record = [&](const Operation& op) {
            seed(&now, op);
            apply(&now, op);
            ops.push_back(op);
        };
        auto fail = [&](const std::string& why) { ADD_FAILURE() << why << ": " << call.line; };
        // The file a descriptor argument names, when it is on /data.
        auto file_of = [&](Open** open) -> int {
            const TraceArgument& fd = call.arguments.at(0);
            if (fd.descriptor_path.empty()) {
                // Without -y every descriptor's call would pass unseen, /data's as well.
                fail("a descriptor without its path (strace -y)");
                return -1;
            }
            // Descriptors outside /data give -1 without failing, so callers skip them.
            if (!is_within(fd.descriptor_path, DATA)) return -1;
            // A tracked descriptor keeps the inode it opened, even after its name was renamed or
            // removed. Only otherwise is its path looked up.
            auto found = open_files.find({call.pid, fd.number().value_or(-1)});
            if (found != open_files.end()) {
                // open is filled only for tracked descriptors; a write through any other
                // descriptor has no known offset.
                if (open) *open = &found->second;
                return found->second.inode;
            }
            int inode = now.lookup(fd.descriptor_path);
            if (inode < 0) fail("a descriptor of an unknown file");
            return inode;
        };

        if (name == "open" || name == "openat" || name == "openat2" || name == "creat") {
            // openat and openat2 take a folder descriptor first, so their path is argument 1.
            size_t at = name == "open" || name == "creat" ? 0 : 1;
            // The returned descriptor's path, shown under -y, is preferred to the named path when
            // the trace has it.
            std::string path = call.result_path.empty() ? named_path(call, at) : call.result_path;
            if (!is_within(path, DATA)) continue;
            // creat(path, mode) is open(path, O_CREAT|O_WRONLY|O_TRUNC, mode); openat2 holds its
            // flags and mode in a structure ("{flags=O_RDWR|O_CREAT, mode=0600, resolve=0}").
            std::set<std::string> flags;
            mode_t mode = 0;
            if (name == "creat") {
                flags = {"O_CREAT", "O_WRONLY", "O_TRUNC"};
                mode = static_cast<mode_t>(call.arguments.at(1).number().value_or(0));
            } else if (name == "openat2") {
                std::map<std::string, std::string> how = fields(call.arguments.at(at + 1).text);
                flags = flag_names(how["flags"]);
                // The mode field is read as octal: "0600" gives 384.
                mode = static_cast<mode_t>(strtol(how["mode"].c_str(), nullptr, 8));
            } else {
                flags = flag_names(call.arguments.at(at + 1).text);
                // The mode argument is used only when the call shows one.
                if (call.arguments.size() > at + 2) {
                    mode = static_cast<mode_t>(call.arguments[at + 2].number().value_or(0));
                }
            }
            int inode = now.lookup(path);
            if (inode < 0) {
                int folder = now.lookup(parent_of(path));
                // A name the model has not got is followed only when O_CREAT makes it in a folder
                // the model knows.
                if (flags.count("O_CREAT") == 0 || folder < 0) {
                    fail("opened a name the model has not got");
                    continue;
                }
                inode = next_inode++;
                Operation op = operation(Operation::CREATE, "create " + path, inode);
                op.folder = folder;
                op.name = base_name(path);
                // The mask keeps the permission, setuid, setgid and sticky bits and drops any
                // file-type bits.
                op.mode = mode & 07777;
                record(op);
            } else if (flags.count("O_TRUNC") == 1 && !now.inodes[inode].content.empty()) {
                fail("a truncation, which the model does not know");
            }
            // Every open on /data, new file or not, starts a tracked descriptor at offset 0 under
            // the number the call returned.
            open_files[{call.pid, *call.result}] = {inode, 0, flags.count("O_APPEND") == 1};
        } else if (name == "mkdir" || name == "mkdirat") {
            size_t at = name == "mkdir" ? 0 : 1;
            std::string path = named_path(call, at);
            if (!is_within(path, DATA)) continue;
            int folder = now.lookup(parent_of(path));
            if (folder < 0) {
                fail("a folder made in a folder the model has not got");
                continue;
            }
            // mkdirat takes its folder descriptor first, so the mode is the argument after the
            // path.
            mode_t mode = static_cast<mode_t>(call.arguments.at(at + 1).number().value_or(0));
            Operation op = operation(Operation::MAKE_FOLDER, "mkdir " + path, next_inode++);
            op.folder = folder;
            op.name = base_name(path);
            op.mode = mode & 07777;
            record(op);
        } else if (name == "rename" || name == "renameat" || name == "renameat2") {
            // renameat and renameat2 take a descriptor before each path, so the paths are
            // arguments 1 and 3 and the flags are argument 4.
            bool plain = name == "rename";
            std::string from = named_path(call, plain ? 0 : 1);
            std::string to = named_path(call, plain ? 1 : 3);
            // A rename with both names outside /data is ignored; one with only one side on /data
            // fails below.
            if (!is_within(from, DATA) && !is_within(to, DATA)) continue;
            int inode = now.lookup(from);
            int folder = now.lookup(parent_of(to));
            std::string flags = call.arguments.size() > 4 ? call.arguments[4].text : "0";
            // RENAME_NOREPLACE passes because a successful call acts as a plain rename.
            if (flags != "0" && flags != "RENAME_NOREPLACE") {
                fail("a rename the model does not know");
            } else if (inode < 0 || folder < 0 || !is_within(from, DATA) || !is_within(to, DATA)) {
                fail("a rename from or to a name the model has not got");
            } else if (now.lookup(to) != inode) {
                Operation op = operation(Operation::RENAME, "rename " + from + " to " + to, inode);
                op.folder = folder;
                op.name = base_name(to);
                op.from_folder = now.lookup(parent_of(from));
                op.from_name = base_name(from);
                record(op);
            }
        } else if (name == "unlink" || name == "unlinkat" || name == "rmdir") {
            // unlinkat takes a folder descriptor first; rmdir removes a folder name the same way
            // unlink removes a file's.
            std::string path = named_path(call, name == "unlinkat" ? 1 : 0);
            if (!is_within(path, DATA)) continue;
            int inode = now.lookup(path);
            if (inode < 0) {
                fail("a removal of a name the model has not got");
                continue;
            }
            Operation op = operation(Operation::REMOVE, "remove " + path, inode);
            op.folder = now.lookup(parent_of(path));
            op.name = base_name(path);
            record(op);
        } else if (WRITES.count(name) == 1) {
            Open* open = nullptr;
            int inode = file_of(&open);
            if (inode < 0) continue;
            std::string data;
            // writev and pwritev show several buffers; their pieces are joined in order.
            for (const auto& piece : call.arguments.at(1).strings) data += piece;
            // The result is the number of bytes the kernel wrote. A short write keeps only that
            // many bytes, and shown data shorter than the result is padded with zeros.
            size_t written = static_cast<size_t>(*call.result);
            if (data.size() < written) fail("the trace cut the written bytes short");
            data.resize(written);
            size_t offset = 0;
            // The p* calls take their offset as argument 3, after the descriptor, the buffer and
            // the count.
            if (name[0] == 'p') {
                offset = static_cast<size_t>(call.arguments.at(3).number().value_or(0));
            } else if (open != nullptr) {
                // For O_APPEND, the offset jumps to the model's current end of the file before
                // each write.
                if (open->append) open->offset = now.inodes[inode].content.size();
                offset = open->offset;
                open->offset += written;
            } else {
                // The write is still recorded, at offset 0, after the failure.
                fail("a write at an offset the model does not know");
            }
            Operation op = operation(Operation::WRITE,
                                     "write " + printable(data) + " at " + std::to_string(offset) +
                                             " to " + call.arguments[0].descriptor_path,
                                     inode);
            op.offset = offset;
            op.data = data;
            record(op);
        } else if (name == "fchmod" || name == "fchmodat" || name == "chmod") {
            int inode;
            std::string path;
            size_t mode_at = 1;
            if (name == "fchmod") {
                inode = file_of(nullptr);
                path = call.arguments.at(0).descriptor_path;
            } else {
                // chmod's mode is argument 1 after its path; fchmodat's is argument 2, after a
                // folder descriptor and the path.
                mode_at = name == "chmod" ? 1 : 2;
                path = named_path(call, mode_at - 1);
                if (!is_within(path, DATA)) continue;
                inode = now.lookup(path);
                if (inode < 0) fail("a mode changed on a name the model has not got");
            }
            if (inode < 0) continue;
            mode_t mode = static_cast<mode_t>(call.arguments.at(mode_at).number().value_or(0));
            char octal[16];
            // The message shows the mode as four octal digits, e.g. 0644.
            snprintf(octal, sizeof octal, "%04o", mode & 07777);
            Operation op =
                    operation(Operation::CHMOD, std::string("chmod ") + octal + " " + path, inode);
            op.mode = mode & 07777;
            record(op);
        } else if (name == "fsync" || name == "fdatasync") {
            int inode = file_of(nullptr);
            if (inode < 0) continue;
            // fsync becomes SYNC and fdatasync becomes DATA_SYNC, which durable() lets cover
            // writes but not modes or names.
            record(operation(name == "fsync" ? Operation::SYNC : Operation::DATA_SYNC,
                             name + " " + call.arguments[0].descriptor_path, inode));
        } else if (name == "syncfs" || name == "sync") {
            // syncfs makes durable the file system its descriptor is on: /data only when the
            // descriptor is on /data. sync makes every file system durable.
            bool of_data = name == "sync" || is_within(call.arguments.at(0).descriptor_path, DATA);
            if (!of_data) continue;
            // Inode -1 names no file; durable() treats any FS_SYNC as covering every inode.
            record(operation(Operation::FS_SYNC, name + " /data", -1));
        } else if (name == "close") {
            // The number may stand for another file from now on, opened by a call the trace does
            // not show (a dup): a write through it must not go to this one.
            open_files.erase({call.pid, call.arguments.at(0).number().value_or(-1)});
        } else if (name != "exit_group" && LOOKS.count(name) == 0) {
            // Any other call that names /data through a descriptor or a path fails once, at its
            // first such argument.
            for (size_t i = 0; i < call.arguments.size(); i++) {
                if (is_within(call.arguments[i].descriptor_path, DATA) ||
                    is_within(named_path(call, i), DATA)) {
                    fail("a change of /data that the model does not know");
                    break;
                }
            }
        }
    }
    return ops;
}

std::optional<size_t> promise_point(const std::vector<TracedCall>& calls,
                                    const std::vector<Operation>& ops, bool reported) {
    for (size_t k = 0; k < calls.size(); k++) {
        const TracedCall& call = calls[k];
        // Without a report, the promise is the exit.
        bool promised = call.name == "exit_group";
        if (reported) {
            std::string data;
            // Only a write to descriptor 1, standard output, can carry the report; its buffer
            // pieces are joined like a writev's.
            if (!call.arguments.empty() && call.arguments[0].number() == 1 &&
                WRITES.count(call.name) == 1) {
                for (const auto& piece : call.arguments.at(1).strings) data += piece;
            }
            // When reported, only the output equal to STORED counts, and exit_group no longer
            // does.
            promised = data == STORED;
        }
        if (promised) {
            // The promise point counts the operations whose calls came before call k. Operations
            // of calls 2, 5 and 9 with the promise at call 6 give 2.
            return static_cast<size_t>(std::count_if(
                    ops.begin(), ops.end(), [k](const Operation& op) { return op.call < k; }));
        }
    }
    return std::nullopt;
}

std::vector<Operation> unsynced_creations(const Disk& initial,
                                          const std::vector<std::string>& paths) {
    Tree tree = load(initial);
    std::vector<Operation> ops;
    for (const auto& path : paths) {
        Operation op;
        // at() throws when a path is not on the initial disk.
        op.kind = initial.at(path).folder ? Operation::MAKE_FOLDER : Operation::CREATE;
        op.text = "an earlier creation of " + path;
        // Both this and durable_base load the same initial disk, so the inode numbers agree.
        op.inode = tree.lookup(path);
        op.folder = tree.lookup(path.substr(0, path.rfind('/')));
        op.name = path.substr(path.rfind('/') + 1);
        op.mode = initial.at(path).mode;
        // Being inherited, seed leaves the loaded inode and its content alone; apply only restores
        // the name.
        op.inherited = true;
        ops.push_back(op);
    }
    return ops;
}

Tree durable_base(const Disk& initial, const std::vector<Operation>& unsynced) {
    Tree tree = load(initial);
    // Only the names go; their inodes keep content and mode, so applying the inherited creation
    // brings the entry back whole.
    for (const auto& op : unsynced) tree.inodes[op.folder].entries.erase(op.name);
    return tree;
}

std::vector<CrashState> crash_states(const std::vector<Operation>& ops, const Tree& base,
                                     size_t promise) {
    std::vector<CrashState> states;
    std::map<Disk, size_t> index;
    // Point 0 is a crash before any operation; point ops.size() is a crash after all of them.
    for (size_t point = 0; point <= ops.size(); point++) {
        std::vector<size_t> pending;
        for (size_t i = 0; i < point; i++) {
            // Syncs are never pending: losing one is not modelled, and durable() already reads
            // them.
            if (!ops[i].is_sync() && !durable(ops, i, point)) pending.push_back(i);
        }
        // The cap keeps the enumeration of one point at no more than 2^16 = 65536 subsets.
        if (pending.size() > MAX_PENDING) {
            ADD_FAILURE() << pending.size() << " operations not durable at once";
            return states;
        }
        // Each bit of subset picks one pending operation to lose: with pending {3, 7}, subset 2
        // (binary 10) loses operation 7 only.
        for (unsigned long subset = 0; subset < (1UL << pending.size()); subset++) {
            Crash crash{point, {}};
            for (size_t bit = 0; bit < pending.size(); bit++) {
                if (subset & (1UL << bit)) crash.lost.push_back(pending[bit]);
            }
            Tree tree = base;
            // Every operation up to the point is seeded, lost ones included, before any is
            // applied, so a surviving write to an inode whose creation was lost still lands on a
            // seeded inode.
            for (size_t i = 0; i < point; i++) seed(&tree, ops[i]);
            for (size_t i = 0; i < point; i++) {
                // The rest are applied in run order, skipping each lost index.
                if (!std::count(crash.lost.begin(), crash.lost.end(), i)) apply(&tree, ops[i]);
            }
            Disk disk = tree.disk();
            // States are keyed by the whole disk, using Entry's ordering. Points and subsets rise,
            // so first is the earliest point and the lowest subset that leave this disk.
            auto [found, added] = index.emplace(disk, states.size());
            if (added) states.push_back({disk, crash, std::nullopt});
            CrashState& state = states[found->second];
            // after_promise is set once, by the first crash at or after the promise that leaves
            // this disk.
            if (point >= promise && !state.after_promise) state.after_promise = crash;
        }
    }
    return states;
}

std::string found_at_identifier(const Disk& disk) {
    auto entry = disk.find(SKUID_FILE_PATH);
    // A disk without the identifier's path reads as having no identifier file.
    if (entry == disk.end()) return "no identifier file";
    if (entry->second.folder) return "a folder at the identifier's path";
    char mode[8];
    // The mode is shown as four octal digits, e.g. 0755.
    snprintf(mode, sizeof mode, "%04o", entry->second.mode);
    return printable(entry->second.content) + " of mode " + mode;
}

std::string joined(const std::vector<std::string>& texts) {
    std::string text;
    // A "; " goes only between texts, never before the first.
    for (const auto& piece : texts) text += (text.empty() ? "" : "; ") + piece;
    return text;
}

std::string describe(const Disk& disk) {
    std::string text;
    for (const auto& [path, entry] : disk) {
        // Only paths within SKU_ROOT are shown.
        if (!is_within(path, SKU_ROOT)) continue;
        char mode[8];
        snprintf(mode, sizeof mode, "%04o", entry.mode);
        text += "\n    " + path + " " + mode + (entry.folder ? "" : " " + printable(entry.content));
    }
    // A disk with nothing under SKU_ROOT reads as " no " followed by SKU_ROOT.
    return text.empty() ? " no " + SKU_ROOT : text;
}

std::ostream& operator<<(std::ostream& os, const Violation& violation) {
    // The message gives the crash point, its side of the promise, the lost operations' texts and
    // what stood at the identifier's path.
    return os << "a power cut after operation " << violation.crash_point
              << (violation.after_promise ? " (after the promise)" : " (before the promise)")
              << ", losing {" << joined(violation.lost) << "}, leaves " << violation.found;
}

std::vector<Violation> power_cut_violations(const std::vector<Operation>& ops, const Tree& base,
                                            size_t promise, const Outcomes& before,
                                            const Outcomes& after) {
    std::vector<Violation> violations;
    auto add = [&](const Disk& disk, const Crash& crash) {
        std::vector<std::string> lost;
        // Lost operations are shown by their texts, in run order.
        for (size_t i : crash.lost) lost.push_back(ops[i].text);
        violations.push_back(
                {crash.point, crash.point >= promise, lost, found_at_identifier(disk)});
    };
    for (const auto& state : crash_states(ops, base, promise)) {
        // first is the earliest crash that leaves this disk, so if any crash before the promise
        // leaves it, first is before the promise and is judged against before.
        if (state.first.point < promise && !holds(state.disk, before)) add(state.disk, state.first);
        // A disk reachable on both sides of the promise is judged against both sets, and may give
        // two violations.
        if (state.after_promise && !holds(state.disk, after)) add(state.disk, *state.after_promise);
    }
    return violations;
}
