// SPDX-License-Identifier: Apache-2.0

// Power cuts: every state of /data that a power cut may leave behind a main road.
//
// A road is run once under strace, and its calls on /data are replayed on a model of the disk
// (disk_model.h) that keeps no more than the file systems Android puts /data on promise. Each
// distinct disk a power cut may leave is checked: until the road's promise (a store's
// "write skuid: 1.", a removal's exit) the identifier file holds the old identifier or the new
// one, whole, or is absent if no identifier was stored; from the promise on, the new one. Then
// each disk is laid out on a fresh device, which boots (publication) and stores again: the
// device publishes what is on disk, and no state a power cut leaves blocks a later store or
// leaves anything stray beside it.
#include <sys/stat.h>

#include <algorithm>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/end_to_end/device.h"
#include "tests/traces/disk_model.h"
#include "tests/traces/strace.h"

namespace {

const std::string LATER = "LATER";

struct Road {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> folders = {};   // made before the run
    std::optional<std::string> stored = {};  // stored before the run (in both folders)
    // What init or an earlier run made before this run and never synced: a power cut may still
    // take it away, until this run makes it durable.
    std::vector<std::string> unsynced = {};
    bool forced = false;
    bool promise_reported = false;  // the promise is "write skuid: 1." on standard output; else
                                    // the exit
    Outcomes before_promise = {};
    Outcomes after_promise = {};
};

void PrintTo(const Road& road, std::ostream* os) {
    *os << road.name;
}

const Road ROADS[] = {
        {.name = "first store on an empty /data/misc",
         .args = {"1", NEW},
         .promise_reported = true,
         .before_promise = {std::nullopt, NEW},
         .after_promise = {NEW}},
        {.name = "forced store",
         .args = {"1", NEW},
         .stored = OLD,
         .forced = true,
         .promise_reported = true,
         .before_promise = {OLD, NEW},
         .after_promise = {NEW}},
        {.name = "refused store",
         .args = {"1", NEW},
         .stored = OLD,
         .before_promise = {OLD},
         .after_promise = {OLD}},
        {.name = "publication",
         .args = {"0"},
         .stored = OLD,
         .before_promise = {OLD},
         .after_promise = {OLD}},
        {.name = "removal",
         .args = {"2"},
         .stored = OLD,
         .before_promise = {OLD, std::nullopt},
         .after_promise = {std::nullopt}},
        // On a device init makes the store's root and syncs nothing.
        {.name = "first store in the root init made",
         .args = {"1", NEW},
         .folders = {SKU_ROOT},
         .unsynced = {SKU_ROOT},
         .promise_reported = true,
         .before_promise = {std::nullopt, NEW},
         .after_promise = {NEW}},
        // An earlier run made the folders and died, or failed, before it synced them.
        {.name = "store in folders an earlier run never synced",
         .args = {"1", NEW},
         .folders = {SKU_ROOT, SKUID_DIR_PATH},
         .unsynced = {SKU_ROOT, SKUID_DIR_PATH},
         .promise_reported = true,
         .before_promise = {std::nullopt, NEW},
         .after_promise = {NEW}},
        {.name = "forced store over an identifier never synced",
         .args = {"1", NEW},
         .stored = OLD,
         .unsynced = {SKU_ROOT, SKUID_DIR_PATH, SKUID_FILE_PATH},
         .forced = true,
         .promise_reported = true,
         .before_promise = {std::nullopt, OLD, NEW},
         .after_promise = {NEW}},
};
const Road& FORCED_STORE = ROADS[1];

}  // namespace

class PowerCut : public DeviceTest {
  protected:
    struct Recording {
        Disk initial;
        std::vector<TracedCall> calls;
    };

    // Runs the road once under strace, on a fresh device; with the debug switch on, since a
    // store's promise is its report.
    Recording record(const Road& road) {
        renew();
        enable(true);
        set_prop("ro.vendor.sku.skuid.reset.enable", "yes");
        if (road.forced) set_prop("sys.vendor.sku.force.reset", "yes");
        for (const auto& folder : road.folders) make_dir(folder);
        if (road.stored) store_file(*road.stored);
        Recording recording;
        read_disk(DATA, &recording.initial);
        RunOptions options;
        options.wrapper = traced(TRACED_CALLS);
        Outcome run_outcome = run(road.args, options);
        EXPECT_EQ(run_outcome.status, 0);
        recording.calls = parse_trace(run_outcome.trace);
        return recording;
    }

    void read_disk(const std::string& path, Disk* disk) const {
        struct stat st;
        if (lstat(host_path(path).c_str(), &st) != 0) return;
        if (S_ISDIR(st.st_mode)) {
            (*disk)[path] = {true, st.st_mode & 07777, ""};
            for (const auto& name : list_dir(path)) read_disk(path + "/" + name, disk);
        } else if (S_ISREG(st.st_mode)) {
            (*disk)[path] = {false, st.st_mode & 07777, read_file(path).value_or("")};
        } else {
            ADD_FAILURE() << path << ": the model knows files and folders only";
        }
    }

    // A fresh device whose data partition is `disk`.
    void lay_out(const Disk& disk) {
        renew();
        for (const auto& [path, entry] : disk) {  // folders before what they hold
            if (exists(path)) continue;           // /data and /data/misc, on a fresh device
            if (entry.folder) {
                make_dir(path, 0700);
            } else {
                write_file(path, entry.content, entry.mode);
            }
        }
        // What a folder holds is in place before the folder gets a mode that may forbid it.
        for (auto it = disk.rbegin(); it != disk.rend(); ++it) {
            ASSERT_EQ(chmod(host_path(it->first).c_str(), it->second.mode), 0) << it->first;
        }
    }
};

class PowerCutRoad : public PowerCut, public ::testing::WithParamInterface<Road> {};

TEST_P(PowerCutRoad, EveryStateKeepsAWholeIdentifier) {
    const Road& road = GetParam();
    Recording recording = record(road);
    std::vector<Operation> ops = unsynced_creations(recording.initial, road.unsynced);
    Tree base = durable_base(recording.initial, ops);
    std::vector<Operation> run_ops = disk_operations(recording.calls, recording.initial);
    ops.insert(ops.end(), run_ops.begin(), run_ops.end());
    std::optional<size_t> promise = promise_point(recording.calls, ops, road.promise_reported);
    ASSERT_TRUE(promise) << "the run made no promise";
    std::vector<CrashState> states = crash_states(ops, base, *promise);
    std::cout << road.name << ": " << ops.size() << " operations on /data, " << states.size()
              << " crash states\n";
    for (const auto& violation :
         power_cut_violations(ops, base, *promise, road.before_promise, road.after_promise)) {
        ADD_FAILURE() << violation;
    }

    for (const auto& state : states) {
        std::ostringstream where;
        std::vector<std::string> lost;
        for (size_t i : state.first.lost) lost.push_back(ops[i].text);
        where << "a power cut after operation " << state.first.point << ", losing {" << joined(lost)
              << "}, leaves" << describe(state.disk);
        SCOPED_TRACE(where.str());
        // A state left both before and after the promise must satisfy both.
        Outcomes allowed;
        for (const auto& outcome :
             state.first.point < *promise ? road.before_promise : road.after_promise) {
            if (!state.after_promise || road.after_promise.count(outcome)) allowed.insert(outcome);
        }

        lay_out(state.disk);
        enable(true);
        Outcome boot = run({"0"});
        EXPECT_EQ(boot.status, 0);
        std::optional<std::string> on_disk = read_file(SKUID_FILE_PATH);
        EXPECT_TRUE(allowed.count(on_disk) == 1 && (on_disk || !exists(SKUID_FILE_PATH)))
                << "on disk: " << found_at_identifier(state.disk);
        EXPECT_EQ(prop("ro.vendor.sku.skuid"), on_disk) << "published other than what is on disk";

        set_prop("sys.vendor.sku.force.reset", "yes");
        Outcome later = run({"1", LATER});
        ASSERT_FALSE(later.log.empty());
        EXPECT_EQ(later.log.back().text, STORED);
        EXPECT_EQ(read_file(SKUID_FILE_PATH), LATER);
        EXPECT_EQ(list_dir(SKUID_DIR_PATH), std::vector<std::string>{"skuid.prop"});
        if (HasFailure()) return;  // one broken state is enough to read
    }
}

INSTANTIATE_TEST_SUITE_P(PowerCut, PowerCutRoad, ::testing::ValuesIn(ROADS), case_name<Road>);

namespace {

// The syncs a store cannot do without, each taken out of a forced store's trace in turn.
struct MissingSync {
    const char* name;
    std::string call;    // the sync taken out of the trace
    std::string synced;  // the path of its descriptor
    bool after_promise;  // the loss shows after "write skuid: 1." was reported
    std::string found;   // what a state the checker reports holds at the identifier's path
};

void PrintTo(const MissingSync& sync, std::ostream* os) {
    *os << sync.name;
}

const MissingSync MISSING_SYNCS[] = {
        {"the file system's sync", "syncfs", SKU_ROOT, true, printable(OLD)},
        {"the temporary's fsync", "fsync", SKUID_TEMP_PATH, false, printable("")},
};

}  // namespace

class PowerCutChecker : public PowerCut, public ::testing::WithParamInterface<MissingSync> {};

// The checker finds what a store would lose without one of its syncs: without the file
// system's, the rename may be lost after "write skuid: 1." was reported, and the old identifier
// come back; without the temporary's, the renamed file may have lost its bytes.
TEST_P(PowerCutChecker, FindsWhatAStoreLosesWithoutOneOfItsSyncs) {
    const MissingSync& c = GetParam();
    Recording recording = record(FORCED_STORE);
    SCOPED_TRACE("without the " + c.call + " of " + c.synced);
    std::vector<TracedCall> calls;
    for (const auto& call : recording.calls) {
        if (call.name != c.call || call.arguments.at(0).descriptor_path != c.synced) {
            calls.push_back(call);
        }
    }
    ASSERT_EQ(calls.size() + 1, recording.calls.size()) << "not one such sync";
    std::vector<Operation> ops = disk_operations(calls, recording.initial);
    std::optional<size_t> promise = promise_point(calls, ops, true);
    ASSERT_TRUE(promise);
    std::vector<Violation> violations =
            power_cut_violations(ops, load(recording.initial), *promise,
                                 FORCED_STORE.before_promise, FORCED_STORE.after_promise);
    bool reported = std::any_of(violations.begin(), violations.end(), [&](const auto& v) {
        return v.found.rfind(c.found + " of mode", 0) == 0 && (v.after_promise || !c.after_promise);
    });
    EXPECT_TRUE(reported) << "no state left " << c.found << "; found "
                          << testing::PrintToString(violations.size()) << " others";
}

INSTANTIATE_TEST_SUITE_P(PowerCut, PowerCutChecker, ::testing::ValuesIn(MISSING_SYNCS),
                         case_name<MissingSync>);
