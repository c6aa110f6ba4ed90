// SPDX-License-Identifier: Apache-2.0

// Replays a dm-log-writes log, to rebuild what a disk may hold after a power cut.
//
//   replay-log list LOG
//   replay-log states LOG START_MARK REPORT_MARK
//   replay-log apply LOG DEVICE FIRST END       entries FIRST up to END (not included)
//   replay-log apply LOG DEVICE --only I,J,...  these entries alone, in the log's order
//
// The log's format is the kernel's (Documentation/admin-guide/device-mapper/log-writes.rst):
// a super block in sector 0 (magic, version, number of entries, sector size), then the entries,
// each a header sector {sector, nr_sectors, flags, data_len} followed by the data it wrote
// (nr_sectors sectors; none for a discard or a mark). A mark's name is in its header sector,
// right after the header. Sectors and lengths count the log's sector size.
//
// The kernel logs a write when a flush makes it durable, not when it completes: the writes a
// flush covers come just before its entry, so a prefix of the log that ends at a flush, a FUA
// write or a mark is a state the disk surely reached. A FUA write is durable once it completes,
// and is logged then. The writes logged between two such points (an epoch) may reach the disk
// in any order and any of them may be lost, so `states` also lists states that add only some of
// an epoch's writes to the prefix before it. A FUA write is never left out of a state that has
// writes logged after it: those may have been issued only once it had completed.
//
// `states` prints one line per crash state from START_MARK on:
//   NAME PREFIX WHEN EXTRA
// where the state is the log's first PREFIX entries with the entries EXTRA (comma-separated
// indices, or `-`) added, and WHEN is `after` when the power cut came after REPORT_MARK (the
// command had reported) and `before` otherwise. Lines come in the order of PREFIX.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr uint64_t LOG_MAGIC = 0x6a736677736872ULL;
constexpr uint64_t LOG_VERSION = 1;
constexpr uint64_t FLUSH = 1;
constexpr uint64_t FUA = 2;
constexpr uint64_t DISCARD = 4;
constexpr uint64_t MARK = 8;

struct Super {
    uint64_t magic;
    uint64_t version;
    uint64_t nr_entries;
    uint32_t sectorsize;
} __attribute__((packed));

struct Header {
    uint64_t sector;
    uint64_t nr_sectors;
    uint64_t flags;
    uint64_t data_len;
} __attribute__((packed));

struct Entry {
    Header header;
    uint64_t data_offset;  // where its data starts in the log, in bytes
    std::string mark;
};

[[noreturn]] void fail(const char* what, const char* detail) {
    fprintf(stderr, "replay-log: %s: %s\n", what, detail);
    exit(1);
}

void read_at(int fd, void* buffer, size_t size, uint64_t offset) {
    if (pread(fd, buffer, size, static_cast<off_t>(offset)) != static_cast<ssize_t>(size)) {
        fail("the log ends early", "a short read");
    }
}

void write_at(int fd, const void* buffer, size_t size, uint64_t offset) {
    if (pwrite(fd, buffer, size, static_cast<off_t>(offset)) != static_cast<ssize_t>(size)) {
        fail("the device refused a write", strerror(errno));
    }
}

// Whether an entry changes the disk: a write of data, or a discard.
bool writes(const Entry& entry) {
    return (entry.header.flags & MARK) == 0 && entry.header.nr_sectors > 0;
}

struct Log {
    int fd;
    uint32_t sectorsize;
    std::vector<Entry> entries;
};

Log read_log(const char* path) {
    Log log;
    log.fd = open(path, O_RDONLY | O_CLOEXEC);
    if (log.fd < 0) fail(path, strerror(errno));
    Super super;
    read_at(log.fd, &super, sizeof(super), 0);
    if (super.magic != LOG_MAGIC) fail(path, "not a dm-log-writes log (bad magic)");
    if (super.version != LOG_VERSION) fail(path, "a log version this replayer does not know");
    if (super.sectorsize < sizeof(Header) || super.sectorsize % 512 != 0) {
        fail(path, "an impossible sector size");
    }
    log.sectorsize = super.sectorsize;
    std::vector<char> sector(super.sectorsize);
    uint64_t offset = super.sectorsize;  // the first entry follows the super block's sector
    for (uint64_t i = 0; i < super.nr_entries; i++) {
        Entry entry;
        read_at(log.fd, sector.data(), sector.size(), offset);
        memcpy(&entry.header, sector.data(), sizeof(Header));
        offset += super.sectorsize;
        entry.data_offset = offset;
        if (entry.header.flags & MARK) {
            size_t length = entry.header.data_len;
            if (length > super.sectorsize - sizeof(Header)) fail(path, "a mark's name too long");
            entry.mark.assign(sector.data() + sizeof(Header), length);
        } else if ((entry.header.flags & DISCARD) == 0) {
            offset += entry.header.nr_sectors * super.sectorsize;
        }
        log.entries.push_back(entry);
    }
    return log;
}

void apply(const Log& log, int device, const Entry& entry) {
    if (!writes(entry)) return;
    uint64_t size = entry.header.nr_sectors * log.sectorsize;
    uint64_t target = entry.header.sector * log.sectorsize;
    std::vector<char> data(size, 0);
    // A discarded range reads back as zeros here: what the disk held there is gone for the
    // file system, and zeros are what a file system that wrongly relied on it would find.
    if ((entry.header.flags & DISCARD) == 0) read_at(log.fd, data.data(), size, entry.data_offset);
    write_at(device, data.data(), size, target);
}

std::string kind(const Entry& entry) {
    uint64_t flags = entry.header.flags;
    if (flags & MARK) return "mark";
    if (flags & DISCARD) return "discard";
    std::string name = entry.header.nr_sectors > 0 ? "write" : "";
    if (flags & FLUSH) name += name.empty() ? "flush" : "+flush";
    if (flags & FUA) name += "+fua";
    return name.empty() ? "empty" : name;
}

void list(const Log& log) {
    for (size_t i = 0; i < log.entries.size(); i++) {
        const Entry& entry = log.entries[i];
        printf("%zu %s %llu %llu %s\n", i, kind(entry).c_str(),
               static_cast<unsigned long long>(entry.header.sector),
               static_cast<unsigned long long>(entry.header.nr_sectors), entry.mark.c_str());
    }
}

size_t find_mark(const Log& log, const char* name) {
    for (size_t i = 0; i < log.entries.size(); i++) {
        if ((log.entries[i].header.flags & MARK) && log.entries[i].mark == name) return i;
    }
    fail("no such mark in the log", name);
}

std::string joined(const std::vector<size_t>& indices) {
    if (indices.empty()) return "-";
    std::string text;
    for (size_t index : indices) text += (text.empty() ? "" : ",") + std::to_string(index);
    return text;
}

// The crash states from the start mark on: every prefix that ends at a flush, a FUA write or a
// mark, and the end of the log; and from the start mark, the report mark, each flush and each
// FUA write, the epoch's writes that follow added in part: in the order logged (each length),
// and all but one (each one left out). These are the orders in which a lost write leaves a hole
// the file system must survive: a journal or checkpoint written only in part, or one of its
// blocks missing. States that write the same entries are the same disk: each is listed once,
// as `after` when any of them comes after the report, since that judgement is the stricter.
void states(const Log& log, const char* start_name, const char* report_name) {
    size_t start = find_mark(log, start_name);
    size_t report = find_mark(log, report_name);
    if (report < start) fail("the report mark comes before the start mark", report_name);
    const std::vector<Entry>& entries = log.entries;
    struct State {
        std::string name;
        size_t prefix;
        bool after;
        std::vector<size_t> extra;
    };
    std::vector<State> found;
    std::map<std::pair<size_t, std::vector<size_t>>, size_t> seen;  // the disk: its state's index
    // The next write at or after an entry.
    auto next_write = [&](size_t index) {
        while (index < entries.size() && !writes(entries[index])) index++;
        return index;
    };
    auto add = [&](const std::string& name, size_t prefix, std::vector<size_t> extra) {
        // A prefix holds the report mark when it ends past it: the power cut came after it.
        bool after = prefix > report;
        // One form for each disk: extra writes that continue the prefix join it, and a prefix
        // ends at its last write.
        while (!extra.empty() && extra.front() == next_write(prefix)) {
            prefix = extra.front() + 1;
            extra.erase(extra.begin());
        }
        while (prefix > 0 && !writes(entries[prefix - 1])) prefix--;
        auto [place, added] = seen.emplace(std::make_pair(prefix, extra), found.size());
        if (added) {
            found.push_back({name, prefix, after, extra});
        } else if (after && !found[place->second].after) {
            found[place->second].name = name;
            found[place->second].after = true;
        }
    };
    for (size_t i = start; i < entries.size(); i++) {
        const Entry& entry = entries[i];
        bool checkpoint = (entry.header.flags & (FLUSH | FUA | MARK)) || i + 1 == entries.size();
        if (!checkpoint) continue;
        std::string name = kind(entry) + "@" + std::to_string(i);
        add(name, i + 1, {});
        bool epoch_start = i == start || i == report || (entry.header.flags & (FLUSH | FUA));
        if (!epoch_start) continue;
        // The epoch: the writes after this point up to the next flush or FUA write.
        std::vector<size_t> epoch;
        for (size_t j = i + 1; j < entries.size() && !(entries[j].header.flags & (FLUSH | FUA));
             j++) {
            if (writes(entries[j])) epoch.push_back(j);
        }
        for (size_t length = 1; length <= epoch.size(); length++) {
            std::vector<size_t> part(epoch.begin(), epoch.begin() + length);
            add(name + "+first" + std::to_string(length), i + 1, part);
        }
        for (size_t left_out = 0; epoch.size() >= 2 && left_out < epoch.size(); left_out++) {
            std::vector<size_t> part = epoch;
            part.erase(part.begin() + left_out);
            add(name + "+without" + std::to_string(epoch[left_out]), i + 1, part);
        }
    }
    // In the order of their prefixes, which the replay lays down one after the other.
    std::stable_sort(found.begin(), found.end(),
                     [](const State& a, const State& b) { return a.prefix < b.prefix; });
    for (const State& state : found) {
        printf("%s %zu %s %s\n", state.name.c_str(), state.prefix, state.after ? "after" : "before",
               joined(state.extra).c_str());
    }
}

std::vector<size_t> parse_indices(const char* text, size_t count) {
    std::vector<size_t> indices;
    std::string list = text;
    size_t position = 0;
    while (position <= list.size()) {
        size_t comma = list.find(',', position);
        if (comma == std::string::npos) comma = list.size();
        std::string word = list.substr(position, comma - position);
        char* end = nullptr;
        unsigned long long index = strtoull(word.c_str(), &end, 10);
        if (word.empty() || *end != '\0' || index >= count) fail("a bad entry index", text);
        indices.push_back(static_cast<size_t>(index));
        position = comma + 1;
    }
    return indices;
}

int usage() {
    fprintf(stderr,
            "usage: replay-log list LOG\n"
            "       replay-log states LOG START_MARK REPORT_MARK\n"
            "       replay-log apply LOG DEVICE FIRST END\n"
            "       replay-log apply LOG DEVICE --only I,J,...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    std::string command = argv[1];
    if (command == "list" && argc == 3) {
        list(read_log(argv[2]));
    } else if (command == "states" && argc == 5) {
        states(read_log(argv[2]), argv[3], argv[4]);
    } else if (command == "apply" && argc == 6) {
        Log log = read_log(argv[2]);
        int device = open(argv[3], O_WRONLY | O_CLOEXEC);
        if (device < 0) fail(argv[3], strerror(errno));
        std::vector<size_t> indices;
        if (strcmp(argv[4], "--only") == 0) {
            indices = parse_indices(argv[5], log.entries.size());
        } else {
            size_t first = parse_indices(argv[4], log.entries.size() + 1)[0];
            size_t end = parse_indices(argv[5], log.entries.size() + 1)[0];
            for (size_t i = first; i < end; i++) indices.push_back(i);
        }
        for (size_t index : indices) apply(log, device, log.entries[index]);
        if (fsync(device) != 0 || close(device) != 0) fail(argv[3], strerror(errno));
    } else {
        return usage();
    }
    return 0;
}
