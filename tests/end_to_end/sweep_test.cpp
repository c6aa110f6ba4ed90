// SPDX-License-Identifier: Apache-2.0

// Every file-system call of each main road, failed in turn.
//
// A road is run once under strace to record the calls it makes on /data and on the property
// store. Then it is run again once per recorded call, with that call's k-th occurrence failed
// (EIO; ENOSPC too for writes, and EFBIG with SIGXFSZ for writes on /data, as a file-size limit
// fails them) and, separately, with the run killed there. After each run:
// the exit status is 0 unless the run was killed; the identifier on disk is the old one or the
// new one, whole; "write skuid: 1." is reported only when the new one is on disk and no sync it
// relies on failed; nothing but the identifier (and, after a kill, the temporary) is left in its
// folder; and an ordinary store afterwards succeeds and leaves nothing stray. The cases come
// from the trace, so they grow with the code.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/end_to_end/device.h"
#include "tests/traces/strace.h"

namespace {

struct Road {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> before = {};  // stored before the run
    bool forced = false;
    std::set<std::optional<std::string>> outcomes;  // what may be on disk afterwards
};

void PrintTo(const Road& road, std::ostream* os) {
    *os << road.name;
}

// One recorded call: its name, the path it names that the fault is aimed at, which occurrence
// of that name on that path it is, and whether a sync relies on it.
struct Call {
    std::string name;
    std::string path;
    int occurrence;
    bool durability;
};

// The property store is the host's stand-in, the same code on every architecture (a device's
// is the platform's own), so a cross build, whose runs are emulated and slow, sweeps /data
// alone.
bool watched(const std::string& path) {
    if (is_within(path, "/data")) return true;
    return *COMMAND_EMULATOR == '\0' && is_within(path, "/dev/__properties__");
}

// A killed run cannot report what AddressSanitizer finds, so a sanitized build sweeps the
// failed calls alone.
#ifdef __SANITIZE_ADDRESS__
constexpr bool SWEEP_KILLS = false;
#else
constexpr bool SWEEP_KILLS = true;
#endif

// The watched paths a trace's calls name, as strings or as descriptors' paths.
std::set<std::string> watched_paths(const std::vector<TracedCall>& calls) {
    std::set<std::string> paths;
    for (const auto& call : calls) {
        for (const auto& argument : call.arguments) {
            for (const auto& path : argument.paths()) {
                if (watched(path)) paths.insert(path);
            }
        }
    }
    return paths;
}

// The calls that strace -P PATH sees (its own trace of the run), each as the occurrence of its
// name that a fault can be aimed at. An open whose descriptor is synced before it is closed is
// part of that sync.
std::vector<Call> calls_on(const std::string& path, const std::string& trace) {
    std::vector<TracedCall> traced = parse_trace(trace);
    std::vector<Call> calls;
    std::map<std::string, int> seen;
    for (size_t i = 0; i < traced.size(); i++) {
        const std::string& name = traced[i].name;
        bool durability = name == "fsync" || name == "fdatasync" || name == "syncfs";
        if (name == "openat" && traced[i].succeeded()) {
            for (size_t j = i + 1; j < traced.size(); j++) {
                const auto& later = traced[j];
                if (later.arguments.empty() || later.arguments[0].descriptor_path.empty() ||
                    later.arguments[0].number() != traced[i].result) {
                    continue;
                }
                if (later.name == "close") break;
                if (later.name == "fsync") durability = true;
            }
        }
        calls.push_back({name, path, ++seen[name], durability});
    }
    return calls;
}

// The descriptors on /data that a run opened and never closed before it exited: a probe or a
// lock that leaks one.
std::vector<std::string> unclosed_on_data(const std::vector<TracedCall>& calls) {
    std::map<std::pair<pid_t, long>, std::string> open;
    for (const auto& call : calls) {
        if (call.succeeded() && is_within(call.result_path, "/data")) {
            open[{call.pid, *call.result}] = call.line;
        }
        if (call.name == "close" && !call.arguments.empty() && call.arguments[0].number()) {
            open.erase({call.pid, *call.arguments[0].number()});
        }
    }
    std::vector<std::string> leaked;
    for (const auto& [fd, line] : open) leaked.push_back(line);
    return leaked;
}

bool is_write(const std::string& name) {
    return name == "write" || name == "pwrite64" || name == "writev";
}

const Road ROADS[] = {
        {.name = "first store on an empty /data/misc",
         .args = {"1", NEW},
         .outcomes = {std::nullopt, NEW}},
        {.name = "forced store",
         .args = {"1", NEW},
         .before = OLD,
         .forced = true,
         .outcomes = {OLD, NEW}},
        {.name = "refused store", .args = {"1", NEW}, .before = OLD, .outcomes = {OLD}},
        {.name = "publication", .args = {"0"}, .before = OLD, .outcomes = {OLD}},
        {.name = "removal", .args = {"2"}, .before = OLD, .outcomes = {OLD, std::nullopt}},
};

}  // namespace

class Sweep : public DeviceTest, public ::testing::WithParamInterface<Road> {
  protected:
    void prepare(const Road& road) {
        renew();
        enable();
        set_prop("ro.vendor.sku.skuid.reset.enable", "yes");
        if (road.forced) set_prop("sys.vendor.sku.force.reset", "yes");
        if (road.before) store_file(*road.before);
    }
};

TEST_P(Sweep, EveryCallFailedInTurn) {
    const Road& road = GetParam();
    prepare(road);
    // The paths the road names, then, for each, the calls that a fault aimed at it can reach.
    RunOptions recording;
    recording.wrapper = traced();
    Outcome recorded = run(road.args, recording);
    ASSERT_EQ(recorded.status, 0);
    EXPECT_EQ(unclosed_on_data(parse_trace(recorded.trace)), std::vector<std::string>{})
            << "descriptors on /data left open at exit";
    std::vector<Call> calls;
    for (const auto& path : watched_paths(parse_trace(recorded.trace))) {
        prepare(road);
        recording.wrapper = traced("", path);
        for (const auto& call : calls_on(path, run(road.args, recording).trace)) {
            calls.push_back(call);
        }
    }
    ASSERT_GT(calls.size(), 5u) << "nothing recorded:\n" << recorded.trace;

    int runs = 0;
    for (const auto& call : calls) {
        std::vector<std::string> actions = {"error=EIO"};
        if (is_write(call.name)) actions.push_back("error=ENOSPC");
        // A write past a file-size limit fails with EFBIG and raises SIGXFSZ, which kills a run
        // that does not ignore it. The property store's writes are the host's own: a device's
        // property service writes in init.
        if (is_write(call.name) && is_within(call.path, "/data")) {
            actions.push_back("error=EFBIG:signal=XFSZ");
        }
        if (SWEEP_KILLS) actions.push_back("signal=KILL");
        for (const auto& action : actions) {
            std::string fault = call.name + " #" + std::to_string(call.occurrence) + " on " +
                                call.path + ": " + action;
            SCOPED_TRACE(fault);
            prepare(road);
            // A run that reports has already set SIGXFSZ aside for its own output; the boot's
            // run is silent, and must survive a file-size limit all the same.
            if (action.find("XFSZ") != std::string::npos) {
                clear_prop("sys.vendor.sku.debug");
            }
            RunOptions faulted;
            faulted.wrapper = inject(call.name, action, call.path, call.occurrence);
            Outcome r = run(road.args, faulted);
            runs++;
            bool killed = action == "signal=KILL";
            if (killed) {
                ASSERT_EQ(r.status, 128 + 9) << "the kill did not strike";
            } else {
                std::vector<TracedCall> traced_calls = parse_trace(r.trace);
                ASSERT_TRUE(std::any_of(traced_calls.begin(), traced_calls.end(),
                                        [](const TracedCall& c) { return c.injected; }))
                        << "the fault did not strike";
                EXPECT_EQ(r.status, 0);
            }

            std::optional<std::string> on_disk = read_file(SKUID_FILE_PATH);
            EXPECT_TRUE(road.outcomes.count(on_disk) == 1)
                    << "on disk: " << on_disk.value_or("(nothing)");
            EXPECT_TRUE(on_disk || !exists(SKUID_FILE_PATH)) << "not a file at the path";
            bool reported_stored = !r.log.empty() && r.log.back().text == STORED;
            if (reported_stored) {
                EXPECT_EQ(on_disk, NEW) << "reported stored, but it is not on disk";
                EXPECT_FALSE(call.durability) << "reported stored after a failed sync";
            }
            // Straight after the run, before a later store tidies anything up.
            for (const auto& name : list_dir(SKUID_DIR_PATH)) {
                EXPECT_TRUE(name == "skuid.prop" || (killed && name == "skuid.prop.tmp"))
                        << "left in the folder: " << name;
            }

            expect_later_store_succeeds(*this);
            if (HasFailure()) return;  // one broken case is enough to read
        }
    }
    std::cout << road.name << ": " << calls.size() << " calls, " << runs << " faulted runs\n";
}

INSTANTIATE_TEST_SUITE_P(MainRoads, Sweep, ::testing::ValuesIn(ROADS), case_name<Road>);

namespace {

// A road run as root (adb root, and the command run by hand), from what init and the owner's own
// runs leave.
struct RootRoad {
    const char* name;
    std::vector<std::string> args;
    bool root_made_by_init = true;           // else /data/misc is empty
    std::optional<std::string> before = {};  // stored by the owner before the run
};

void PrintTo(const RootRoad& road, std::ostream* os) {
    *os << road.name;
}

const RootRoad ROOT_ROADS[] = {
        {.name = "first store", .args = {"1", NEW}},
        {.name = "first store on an empty /data/misc",
         .args = {"1", NEW},
         .root_made_by_init = false},
        {.name = "forced store", .args = {"1", NEW}, .before = OLD},
        {.name = "removal", .args = {"2"}, .before = OLD},
};

}  // namespace

class RootSweep : public DeviceTest, public ::testing::WithParamInterface<RootRoad> {
  protected:
    void prepare(const RootRoad& road) {
        renew();
        enable();
        set_prop("ro.vendor.sku.skuid.reset.enable", "yes");
        set_prop("sys.vendor.sku.force.reset", "yes");
        if (road.before) {
            store_file(*road.before);
        } else if (road.root_made_by_init) {
            make_dir(SKU_ROOT);
        }
        as_owner();  // /data/misc and all in it are the owner's, as on a device
    }

    // Whatever the run left in the store is the owner's, in the group of the directory the owner
    // was taken from: the store's root when init made it, else /data/misc.
    void expect_all_the_owners(const RootRoad& road) {
        gid_t group = road.root_made_by_init || road.before ? OWNER_UID : MISC_GID;
        std::vector<std::string> paths = {SKU_ROOT};
        for (const auto& name : list_dir(SKU_ROOT)) paths.push_back(SKU_ROOT + "/" + name);
        for (const auto& name : list_dir(SKUID_DIR_PATH)) {
            paths.push_back(SKUID_DIR_PATH + "/" + name);
        }
        for (const auto& path : paths) {
            struct stat st;
            if (lstat(host_path(path).c_str(), &st) != 0) continue;
            EXPECT_EQ(st.st_uid, OWNER_UID) << path;
            EXPECT_EQ(st.st_gid, group) << path;
        }
    }
};

// A run as root killed at each of its calls in turn, the calls taken from its own trace: those
// that change its user, and every call on /data. A kill anywhere else leaves /data as a kill at
// the next of these does. Whatever the run made before it died is the store owner's, so that the
// owner's runs (init's) still replace and remove it: a forced store, then a removal, both
// succeed.
TEST_P(RootSweep, KilledAtEveryCallItLeavesAStoreItsOwnerCanUse) {
    if (geteuid() != 0) GTEST_SKIP() << "runs as root and as the store's owner need a root bench";
    if (!SWEEP_KILLS) GTEST_SKIP() << "a killed run cannot report what the sanitizers find";
    const RootRoad& road = GetParam();
    prepare(road);
    RunOptions recording = as_root();
    recording.wrapper = traced();
    Outcome recorded = run(road.args, recording);
    ASSERT_EQ(recorded.status, 0);

    // Each call as the occurrence of its name in its process that a kill can be aimed at.
    std::vector<TracedCall> calls = parse_trace(recorded.trace);
    std::vector<std::pair<std::string, int>> kills;
    std::map<std::pair<pid_t, std::string>, int> seen;
    for (const auto& call : calls) {
        int occurrence = ++seen[{call.pid, call.name}];
        bool aimed = IDENTITY_CALLS.find(call.name) != std::string::npos;
        for (const auto& argument : call.arguments) {
            for (const auto& path : argument.paths()) aimed = aimed || is_within(path, "/data");
        }
        if (aimed) kills.push_back({call.name, occurrence});
    }
    ASSERT_GT(kills.size(), 10u) << "nothing recorded:\n" << recorded.trace;

    for (const auto& [name, occurrence] : kills) {
        SCOPED_TRACE("killed at " + name + " #" + std::to_string(occurrence));
        prepare(road);
        RunOptions killing = as_root();
        killing.wrapper = inject(name, "signal=KILL", "", occurrence);
        ASSERT_EQ(run(road.args, killing).status, 128 + 9) << "the kill did not strike";
        expect_all_the_owners(road);

        Outcome later = run({"1", "LATER"}, as_user(OWNER_UID));
        ASSERT_FALSE(later.log.empty()) << later.stray_err;
        EXPECT_EQ(later.log.back().text, STORED);
        EXPECT_EQ(read_file(SKUID_FILE_PATH), "LATER");
        run({"2"}, as_user(OWNER_UID));
        EXPECT_FALSE(exists(SKUID_DIR_PATH)) << "the owner's removal failed";
        if (HasFailure()) return;  // one broken case is enough to read
    }
    std::cout << road.name << ": " << kills.size() << " calls, each killed in turn\n";
}

INSTANTIATE_TEST_SUITE_P(AsRoot, RootSweep, ::testing::ValuesIn(ROOT_ROADS), case_name<RootRoad>);
