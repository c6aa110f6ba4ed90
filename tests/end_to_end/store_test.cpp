// SPDX-License-Identifier: Apache-2.0

// The store's directories, the identifier file's reader (seen through publication), removal,
// and the identifier's life across runs.
#include <grp.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/cases/entries.h"
#include "tests/cases/file_forms.h"
#include "tests/cases/identifier_file.h"
#include "tests/end_to_end/device.h"
#include "tests/traces/strace.h"

class Store : public DeviceTest {
  public:
    // The debug switch on, resetting enabled and both store folders.
    void prepare_for_removal() {
        enable();
        set_prop("ro.vendor.sku.skuid.reset.enable", "yes");
        make_store_dirs();
    }
};

namespace {

const std::string ROOT_FAILED = folder_not_made(SKU_ROOT);
const std::string DIR_FAILED = folder_not_made(SKUID_DIR_PATH);
const LogRecord DIR_ERROR = {'E', FOLDERS_NOT_MADE};
const LogRecord OPTION_5 = {'E', option_type("5")};
const std::vector<LogRecord> MISSING_MADE = {{'D', ROOT_MISSING}, {'D', DIR_MISSING}, OPTION_5};
const std::vector<LogRecord> ROOT_NOT_MADE = {{'D', ROOT_MISSING}, {'D', ROOT_FAILED}, DIR_ERROR};
const std::vector<LogRecord> DIR_NOT_MADE = {
        {'D', ROOT_EXISTS}, {'D', DIR_MISSING}, {'D', DIR_FAILED}, DIR_ERROR};

// What stands where the store's folders go, and what preparing them reports.
struct Folders {
    const char* name;
    std::vector<std::string> folders = {};  // made first, in order
    std::string file = {};                  // a plain file here
    std::string link = {};                  // a link here, to link_target
    std::string link_target = {};
    bool no_data_misc = false;
    std::vector<LogRecord> log = {};
    bool prepared = false;
};

void PrintTo(const Folders& folders, std::ostream* os) {
    *os << folders.name;
}

const Folders FOLDERS[] = {
        {.name = "both present",
         .folders = {SKU_ROOT, SKUID_DIR_PATH},
         .log = {{'D', ROOT_EXISTS}, {'D', DIR_EXISTS}, OPTION_5},
         .prepared = true},
        {.name = "neither present", .log = MISSING_MADE, .prepared = true},
        {.name = "root is a plain file", .file = SKU_ROOT, .log = ROOT_NOT_MADE},
        {.name = "identifier folder is a plain file",
         .folders = {SKU_ROOT},
         .file = SKUID_DIR_PATH,
         .log = DIR_NOT_MADE},
        // /data is not ready: the store's root cannot be made.
        {.name = "no /data/misc", .no_data_misc = true, .log = ROOT_NOT_MADE},
        {.name = "root is a link to a folder",
         .folders = {"/data/misc/elsewhere"},
         .link = SKU_ROOT,
         .link_target = "elsewhere",
         .log = {{'D', ROOT_EXISTS}, {'D', DIR_MISSING}, OPTION_5},
         .prepared = true},
        {.name = "identifier folder is a link to a folder",
         .folders = {SKU_ROOT, "/data/misc/elsewhere"},
         .link = SKUID_DIR_PATH,
         .link_target = "../elsewhere",
         .log = {{'D', ROOT_EXISTS}, {'D', DIR_EXISTS}, OPTION_5},
         .prepared = true},
        {.name = "identifier folder is a dangling link",
         .folders = {SKU_ROOT},
         .link = SKUID_DIR_PATH,
         .link_target = "nowhere",
         .log = DIR_NOT_MADE},
        {.name = "root is a dangling link",
         .link = SKU_ROOT,
         .link_target = "nowhere",
         .log = ROOT_NOT_MADE},
};

}  // namespace

class StoreFolders : public Store, public ::testing::WithParamInterface<Folders> {};

// Preparing the directories (option 5 does nothing else).
TEST_P(StoreFolders, Directories) {
    const Folders& c = GetParam();
    enable();
    for (const auto& folder : c.folders) make_dir(folder);
    if (!c.file.empty()) write_file(c.file, "x");
    if (!c.link.empty()) symlink_at(c.link_target, c.link);
    if (c.no_data_misc) rmdir(host_path("/data/misc").c_str());
    Outcome r = run({"5"});
    EXPECT_EQ(r.log, c.log);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(is_dir(SKUID_DIR_PATH), c.prepared);
}

INSTANTIATE_TEST_SUITE_P(Store, StoreFolders, ::testing::ValuesIn(FOLDERS), case_name<Folders>);

namespace {

// A umask the command may be run under.
struct Umask {
    const char* name;
    const char* mask;
};

void PrintTo(const Umask& umask, std::ostream* os) {
    *os << umask.name;
}

const Umask UMASKS[] = {
        {"umask 022", "022"},   {"umask 077", "077"}, {"umask 0277", "0277"},
        {"umask 0222", "0222"}, {"umask 000", "000"},
};

}  // namespace

class StoreUmask : public Store, public ::testing::WithParamInterface<Umask> {};

// The command runs under whatever umask its caller has (init's services run under 077, a
// shell under 022). The folders it makes and the file it stores get exactly 0755 all the same:
// a folder made without its owner's write or search bit would fail this store and every later
// one, and no option could repair it. Run as the store's owner, with no capabilities to
// override a folder's mode, as on a device.
TEST_P(StoreUmask, ModesUnderAnyUmask) {
    const char* umask = GetParam().mask;
    enable(false);
    RunOptions options = as_owner();
    options.wrapper = {"sh", "-c", std::string("umask ") + umask + " && exec \"$@\"", "sh"};
    run({"1", "12345"}, options);
    EXPECT_EQ(mode_of(SKU_ROOT), 0755u);
    EXPECT_EQ(mode_of(SKUID_DIR_PATH), 0755u);
    EXPECT_EQ(read_file(SKUID_FILE_PATH), "12345");
    EXPECT_EQ(mode_of(SKUID_FILE_PATH), 0755u);

    // Later runs under the same umask find the store usable.
    set_prop("sys.vendor.sku.force.reset", "yes");
    run({"1", "67890"}, options);
    EXPECT_EQ(read_file(SKUID_FILE_PATH), "67890");
}

INSTANTIATE_TEST_SUITE_P(Store, StoreUmask, ::testing::ValuesIn(UMASKS), case_name<Umask>);

// A folder the command finds keeps the mode it has: only what it made is given 0755.
TEST_F(Store, FoundFoldersKeepTheirMode) {
    enable(false);
    make_dir(SKU_ROOT, 0750);
    make_dir(SKUID_DIR_PATH, 0700);
    run({"1", "12345"}, as_owner());
    EXPECT_EQ(read_file(SKUID_FILE_PATH), "12345");
    EXPECT_EQ(mode_of(SKU_ROOT), 0750u);
    EXPECT_EQ(mode_of(SKUID_DIR_PATH), 0700u);
}

namespace {

constexpr uid_t OTHER_UID = 2000;

// Runs by users other than the store's owner, in turn.
struct OtherUsers {
    struct Run {
        std::optional<uid_t> user;  // none: root
        std::vector<std::string> args;
    };
    const char* name;
    std::optional<mode_t> root_by_init = 0755;  // SKU_ROOT made as init makes it, this mode
    std::optional<std::string> stored = {};     // by the owner, before the runs
    std::vector<Run> runs;
    std::optional<std::string> holds = "ROOT";  // the identifier file, after the runs
};

void PrintTo(const OtherUsers& users, std::ostream* os) {
    *os << users.name;
}

const OtherUsers OTHER_USERS[] = {
        {.name = "a store as root after a removal", .runs = {{{}, {"1", "ROOT"}}}},
        {.name = "a forced store as root over the owner's",
         .stored = "OWNERS",
         .runs = {{{}, {"1", "ROOT"}}}},
        {.name = "a publication as root, which makes the identifier's folder",
         .runs = {{{}, {"0"}}},
         .holds = std::nullopt},
        {.name = "a store as root on an empty /data/misc",
         .root_by_init = std::nullopt,
         .runs = {{{}, {"1", "ROOT"}}}},
        {.name = "root and the owner in turn",
         .runs = {{{}, {"1", "ROOT"}}, {OWNER_UID, {"2"}}, {{}, {"0"}}, {{}, {"1", "ROOT"}}}},
        {.name = "another user, in a root anyone may write",
         .root_by_init = 0777,
         .runs = {{OTHER_UID, {"1", "OTHER"}}},
         .holds = std::nullopt},
};

}  // namespace

class StoreOtherUsers : public Store, public ::testing::WithParamInterface<OtherUsers> {};

// On a device init makes /data/misc/sku for the user system and runs the command as system. A
// run by hand as root (adb root, on a userdebug build), or as any other user, must leave a store
// that the command run by init can still store over and remove: what a run makes takes the
// owner and group of the folder it is made in, and a run that cannot give it them leaves
// nothing.
TEST_P(StoreOtherUsers, RunsAsOtherUsersLeaveAStoreItsOwnerCanUse) {
    if (geteuid() != 0) GTEST_SKIP() << "runs as root and as the store's owner need a root bench";
    const OtherUsers& c = GetParam();
    enable(false);
    set_prop("ro.vendor.sku.skuid.reset.enable", "yes");
    set_prop("sys.vendor.sku.force.reset", "yes");
    as_owner();  // /data/misc is the owner's, as on a device
    if (c.root_by_init) {
        make_dir(SKU_ROOT, *c.root_by_init);
        ASSERT_EQ(lchown(host_path(SKU_ROOT).c_str(), OWNER_UID, OWNER_UID), 0);
    }
    if (c.stored) run({"1", *c.stored}, as_user(OWNER_UID));
    for (const auto& step : c.runs) {
        EXPECT_EQ(run(step.args, step.user ? as_user(*step.user) : as_root()).status, 0);
    }

    // Everything in the store is the owner's, and the owner's runs can replace and remove it.
    for (const auto& path : {SKU_ROOT, SKUID_DIR_PATH, SKUID_FILE_PATH}) {
        struct stat st;
        if (lstat(host_path(path).c_str(), &st) != 0) continue;
        EXPECT_EQ(st.st_uid, OWNER_UID) << path;
        // The group of the directory the owner was taken from: the store's root, else /data/misc.
        EXPECT_EQ(st.st_gid, c.root_by_init ? OWNER_UID : MISC_GID) << path;
    }
    EXPECT_EQ(read_file(SKUID_FILE_PATH), c.holds);
    if (exists(SKUID_FILE_PATH)) {
        EXPECT_EQ(mode_of(SKUID_FILE_PATH), 0755u);
    }
    EXPECT_EQ(list_dir(SKUID_DIR_PATH).size(), exists(SKUID_FILE_PATH) ? 1u : 0u);
    run({"1", "LATER"}, as_user(OWNER_UID));
    EXPECT_EQ(read_file(SKUID_FILE_PATH), "LATER") << "the owner's forced store failed";
    run({"2"}, as_user(OWNER_UID));
    EXPECT_FALSE(exists(SKUID_DIR_PATH)) << "the owner's removal failed";
}

INSTANTIATE_TEST_SUITE_P(Store, StoreOtherUsers, ::testing::ValuesIn(OTHER_USERS),
                         case_name<OtherUsers>);

namespace {

// A run as root, on a device's /data/misc (system:misc 01771).
struct RootRun {
    const char* name;
    // The owner of the store's directories, made before the run, if any: a run that went on as
    // root could store in them.
    std::optional<uid_t> root_by = OWNER_UID;
    bool misc_of_root = false;              // /data/misc is root's own
    std::vector<std::string> wrapper = {};  // a fault in the change of user
    // Who the run was at its end, when it became the store's owner; none: it refused.
    std::optional<std::string> became = {};
};

void PrintTo(const RootRun& run, std::ostream* os) {
    *os << run.name;
}

const std::string NO_CAPABILITIES = "caps 0000000000000000 0000000000000000 root out of reach";

const RootRun ROOT_RUNS[] = {
        {.name = "the store's root init made, system:system",
         .became = "uid 1000 1000 1000 gid 1000 1000 1000 groups 0 " + NO_CAPABILITIES},
        {.name = "no store root yet: /data/misc's user and group",
         .root_by = std::nullopt,
         .became = "uid 1000 1000 1000 gid 9998 9998 9998 groups 0 " + NO_CAPABILITIES},
        {.name = "a /data/misc of root's: no one to become",
         .root_by = std::nullopt,
         .misc_of_root = true},
        {.name = "a store root of another user than /data/misc's", .root_by = 2000},
        {.name = "a failed setgroups", .wrapper = inject("setgroups", "error=EPERM", "")},
        {.name = "a failed setresgid", .wrapper = inject("setresgid", "error=EPERM", "")},
        {.name = "a failed setresuid", .wrapper = inject("setresuid", "error=EPERM", "")},
        {.name = "a setresuid that changes nothing",
         .wrapper = inject("setresuid", "retval=0", "")},
};

}  // namespace

class StoreRootRun : public Store, public ::testing::WithParamInterface<RootRun> {};

// A run as root stores only as the store's owner, for good: its real, effective and saved user
// and group are the owner's, it has no supplementary group and no capability, and it cannot get
// root back. When it cannot become that, it refuses at once and makes nothing: it never goes on
// as root.
TEST_P(StoreRootRun, BecomesTheStoresOwnerOrMakesNothing) {
    if (geteuid() != 0) GTEST_SKIP() << "runs as root and as the store's owner need a root bench";
    const RootRun& c = GetParam();
    enable();
    if (c.root_by) {
        make_store_dirs();
        ASSERT_EQ(lchown(host_path(SKU_ROOT).c_str(), *c.root_by, *c.root_by), 0);
        ASSERT_EQ(lchown(host_path(SKUID_DIR_PATH).c_str(), *c.root_by, *c.root_by), 0);
    }
    if (c.misc_of_root) {
        ASSERT_EQ(lchown(host_path("/data/misc").c_str(), 0, 0), 0);
    }
    RunOptions options = as_root();
    options.wrapper = c.wrapper;
    options.preload = CREDENTIALS_PROBE;
    Outcome r = run({"1", "ROOT"}, options);
    EXPECT_EQ(r.status, 0);
    ASSERT_FALSE(r.log.empty()) << r.stray_err;
    if (c.became) {
        EXPECT_NE(r.stray_err.find("credentials: " + *c.became), std::string::npos) << r.stray_err;
        EXPECT_EQ(r.log.back().text, STORED);
        EXPECT_EQ(read_file(SKUID_FILE_PATH), "ROOT");
        struct stat file;
        ASSERT_EQ(lstat(host_path(SKUID_FILE_PATH).c_str(), &file), 0);
        EXPECT_EQ(file.st_uid, OWNER_UID);
        EXPECT_EQ(file.st_gid, c.root_by ? OWNER_UID : MISC_GID);
    } else {
        EXPECT_EQ(r.log.back().text, FOLDERS_NOT_MADE);
        EXPECT_EQ(list_dir("/data/misc"),
                  c.root_by ? std::vector<std::string>{"sku"} : std::vector<std::string>{});
        if (c.root_by) {
            EXPECT_EQ(list_dir(SKU_ROOT), std::vector<std::string>{"skuid"});
            EXPECT_EQ(list_dir(SKUID_DIR_PATH), std::vector<std::string>{});
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Store, StoreRootRun, ::testing::ValuesIn(ROOT_RUNS), case_name<RootRun>);

namespace {

// Another user's file and folder, beside the store.
const std::string OTHERS_FILE = "/data/misc/others";
const std::string OTHERS_FOLDER = "/data/misc/others.d";

// A name a root run makes, which the store's owner swaps, as fast as it can, for a link to
// another user's file or folder.
struct Swap {
    const char* name;
    std::string path;    // the name swapped
    std::string target;  // what the link leads to
    bool hard;           // a hard link, else a symbolic one
};

void PrintTo(const Swap& swap, std::ostream* os) {
    *os << swap.name;
}

const Swap SWAPS[] = {
        {"the temporary, for a hard link to another user's file", SKUID_TEMP_PATH, OTHERS_FILE,
         true},
        {"the temporary, for a symbolic link to another user's file", SKUID_TEMP_PATH, OTHERS_FILE,
         false},
        {"the identifier's folder, for a hard link to another user's file", SKUID_DIR_PATH,
         OTHERS_FILE, true},
        {"the identifier's folder, for a symbolic link to another user's folder", SKUID_DIR_PATH,
         OTHERS_FOLDER, false},
};

// A device path as seen from the store's root folder, for a process that cannot reach the
// device's folder but from there.
std::string from_the_store(const std::string& device_path) {
    if (is_within(device_path, SKU_ROOT)) return device_path.substr(SKU_ROOT.size() + 1);
    return ".." + device_path.substr(device_path.rfind('/'));  // beside it, in /data/misc
}

// A count that a forked process adds to, for the test to read once it has stopped that process;
// nullptr when it cannot be had.
long* shared_count() {
    void* count =
            mmap(nullptr, sizeof(long), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (count == MAP_FAILED) return nullptr;
    *static_cast<long*>(count) = 0;
    return static_cast<long*>(count);
}

// Kills the forked process `child` and gives back what it counted.
long stop_and_count(pid_t child, long* count) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    long counted = *count;
    munmap(count, sizeof(long));
    return counted;
}

// The owner's process, in the store's root folder `store`: until it is killed, watches `path`
// (as from_the_store gives it) for what a run makes there, a file or a folder, and swaps it at
// once for a link to `target`, moving it aside; counts its swaps in `swaps`.
[[noreturn]] void swap_for_ever(const std::string& store, const std::string& path,
                                const std::string& target, bool hard, long* swaps) {
    const std::string staging = "staging";
    struct stat others;
    if (chdir(store.c_str()) != 0 || stat(target.c_str(), &others) != 0 ||
        setgroups(0, nullptr) != 0 || setresgid(OWNER_UID, OWNER_UID, OWNER_UID) != 0 ||
        setresuid(OWNER_UID, OWNER_UID, OWNER_UID) != 0) {
        _exit(1);
    }
    for (long aside = 0;; aside++) {
        struct stat st;
        bool made = lstat(path.c_str(), &st) == 0 && st.st_ino != others.st_ino &&
                    (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
        if (!made) {
            usleep(500);  // the runs' calls on the name are slowed far more than this
            continue;
        }
        unlink(staging.c_str());
        if ((hard ? link(target.c_str(), staging.c_str())
                  : symlink(target.c_str(), staging.c_str())) != 0) {
            continue;
        }
        // A folder cannot be renamed over: what stands there is moved aside first.
        rename(path.c_str(), (staging + "." + std::to_string(aside)).c_str());
        if (rename(staging.c_str(), path.c_str()) == 0) {
            __atomic_add_fetch(swaps, 1, __ATOMIC_RELAXED);
        }
    }
}

}  // namespace

class StoreSwap : public Store, public ::testing::WithParamInterface<Swap> {};

// A root run cannot be made to change what the store's owner could not. The owner (the user
// system, on a device) swaps a name the run makes for a link to another user's file (mode 0666,
// which the kernel lets it link to) or folder, again and again, while root runs store, each of
// their calls on that name slowed so that the window between making it and using it is wide.
// Whatever the runs stored, the other user's file keeps its owner, its mode and its bytes, and
// the other user's folder its owner, its mode and its emptiness.
TEST_P(StoreSwap, RootRunsChangeNothingOfAnotherUsersBesideTheStore) {
    if (geteuid() != 0) GTEST_SKIP() << "runs as root and as the store's owner need a root bench";
    const Swap& c = GetParam();
    enable(false);
    set_prop("sys.vendor.sku.force.reset", "yes");
    make_store_dirs();
    as_owner();
    write_file(OTHERS_FILE, "OTHER", 0666);
    make_dir(OTHERS_FOLDER, 0755);
    for (const auto& path : {OTHERS_FILE, OTHERS_FOLDER}) {
        ASSERT_EQ(lchown(host_path(path).c_str(), OTHER_UID, OTHER_UID), 0);
    }

    long* swaps = shared_count();
    ASSERT_NE(swaps, nullptr);
    pid_t owner = fork();
    ASSERT_GE(owner, 0);
    if (owner == 0) {
        swap_for_ever(host_path(SKU_ROOT), from_the_store(c.path), from_the_store(c.target), c.hard,
                      swaps);
    }
    RunOptions root = as_root();
    root.wrapper = inject("%file,%desc", "delay_enter=20000", c.path);
    for (int i = 0; i < 20; i++) {
        // Each run finds the name free, and makes it anew.
        std::filesystem::remove_all(host_path(c.path));
        EXPECT_EQ(run({"1", "ROOT" + std::to_string(i)}, root).status, 0);
    }
    long swapped = stop_and_count(owner, swaps);
    EXPECT_GT(swapped, 0) << "the owner never swapped the name: the race was not run";

    struct stat st;
    ASSERT_EQ(lstat(host_path(OTHERS_FILE).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, OTHER_UID);
    EXPECT_EQ(st.st_gid, OTHER_UID);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    EXPECT_EQ(read_file(OTHERS_FILE), "OTHER");
    ASSERT_EQ(lstat(host_path(OTHERS_FOLDER).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, OTHER_UID);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(list_dir(OTHERS_FOLDER), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Store, StoreSwap, ::testing::ValuesIn(SWAPS), case_name<Swap>);

// A run as root keeps none of root's supplementary groups: a file that the store's owner may not
// read, and a group of root's may, is not read, and so not published.
TEST_F(Store, ARunAsRootKeepsNoGroupOfRoots) {
    if (geteuid() != 0) GTEST_SKIP() << "runs as root and as the store's owner need a root bench";
    enable(false);
    store_file("GROUPS");
    as_owner();
    ASSERT_EQ(lchown(host_path(SKUID_FILE_PATH).c_str(), OTHER_UID, OTHER_UID), 0);
    ASSERT_EQ(chmod(host_path(SKUID_FILE_PATH).c_str(), 0040), 0);
    RunOptions root = as_root();
    root.wrapper = {"setpriv", "--groups", std::to_string(OTHER_UID), "--"};
    EXPECT_EQ(run({"0"}, root).status, 0);
    EXPECT_EQ(prop("ro.vendor.sku.skuid"), std::nullopt);
}

namespace {

// What may stand at the store's root that a run as root must not become the owner of, and the
// folder it leads to, which must stay empty.
struct AtTheStoresRoot {
    const char* name;
    void (*plant)(Store&);
    std::string folder;
};

void PrintTo(const AtTheStoresRoot& entry, std::ostream* os) {
    *os << entry.name;
}

const AtTheStoresRoot AT_THE_STORES_ROOT[] = {
        // A link is its maker's: a run as root becomes the link's owner, not the owner of what it
        // leads to.
        {"the owner's link to a folder of root's",
         [](Store& s) {
             s.symlink_at("/data/misc/roots", SKU_ROOT);
             ASSERT_EQ(lchown(s.host_path(SKU_ROOT).c_str(), OWNER_UID, OWNER_UID), 0);
             s.make_dir("/data/misc/roots");
         },
         "/data/misc/roots"},
        // Whoever may write /data/misc may move another user's folder to the store's name.
        {"another user's folder",
         [](Store& s) {
             s.make_dir(SKU_ROOT);
             ASSERT_EQ(lchown(s.host_path(SKU_ROOT).c_str(), OTHER_UID, OTHER_UID), 0);
         },
         SKU_ROOT},
};

}  // namespace

class StoreRootOfAnother : public Store, public ::testing::WithParamInterface<AtTheStoresRoot> {};

// A run as root becomes no one whose rights the store's owner lacks: it makes nothing there.
TEST_P(StoreRootOfAnother, ARunAsRootBecomesNoOneElse) {
    if (geteuid() != 0) GTEST_SKIP() << "runs as root and as the store's owner need a root bench";
    enable();
    as_owner();
    GetParam().plant(*this);
    Outcome r = run({"1", "ROOT"}, as_root());
    ASSERT_FALSE(r.log.empty());
    EXPECT_EQ(r.log.back(), (LogRecord{'E', FOLDERS_NOT_MADE}));
    EXPECT_EQ(list_dir(GetParam().folder), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Store, StoreRootOfAnother, ::testing::ValuesIn(AT_THE_STORES_ROOT),
                         case_name<AtTheStoresRoot>);

// A run as root that finds no /data/misc has no one to become, and makes nothing: /data's owner
// may put a link to a folder of root's at /data/misc the moment after the run looked. Here the
// owner puts it there and takes it away again and again, while root runs store, each of them
// slowed after that look.
TEST_F(Store, ARunAsRootWithNoOneToBecomeMakesNothing) {
    if (geteuid() != 0) GTEST_SKIP() << "runs as root and as the store's owner need a root bench";
    enable(false);
    ASSERT_EQ(rmdir(host_path("/data/misc").c_str()), 0);
    make_dir("/data/roots");
    ASSERT_EQ(lchown(host_path("/data").c_str(), OWNER_UID, OWNER_UID), 0);

    long* flips = shared_count();
    ASSERT_NE(flips, nullptr);
    pid_t owner = fork();
    ASSERT_GE(owner, 0);
    if (owner == 0) {
        if (chdir(host_path("/data").c_str()) != 0 ||
            setresgid(OWNER_UID, OWNER_UID, OWNER_UID) != 0 ||
            setresuid(OWNER_UID, OWNER_UID, OWNER_UID) != 0) {
            _exit(1);
        }
        for (;;) {
            unlink("misc.new");
            if (symlink("roots", "misc.new") == 0 && rename("misc.new", "misc") == 0) {
                __atomic_add_fetch(flips, 1, __ATOMIC_RELAXED);
            }
            usleep(3000);
            unlink("misc");
            usleep(3000);
        }
    }
    RunOptions root = as_root();
    root.wrapper = inject("%stat", "delay_exit=10000", "/data/misc");
    for (int i = 0; i < 100; i++) {
        EXPECT_EQ(run({"1", "ROOT" + std::to_string(i)}, root).status, 0);
    }
    long flipped = stop_and_count(owner, flips);
    EXPECT_GT(flipped, 0) << "the owner never put the link there: the race was not run";
    EXPECT_EQ(list_dir("/data/roots"), std::vector<std::string>{});
}

namespace {

const std::string KEY = SKUID_KEY_TEXT;

}  // namespace

class StoreFileForm : public Store, public ::testing::WithParamInterface<FileForm> {};

// What publication reads out of each form of identifier file. The reader takes the file in
// chunks of at most 199 characters; the last chunk with anything in it decides the value, and a
// chunk holding the key "ro.vendor.sku.skuid" gives what follows its first "=".
TEST_P(StoreFileForm, ReaderAndPublication) {
    const FileForm& c = GetParam();
    enable();
    store_file(c.content);
    Outcome r = run({"0"});
    EXPECT_EQ(prop("ro.vendor.sku.skuid"), c.published);
    std::string head = ROOT_EXISTS + DIR_EXISTS + option_type("0") + READ_CARRIERID_PRINTED;
    EXPECT_EQ(r.out, head + c.reader_out);
    EXPECT_EQ(prop("sys.vendor.sku.step"), FILE_READ);
    EXPECT_EQ(read_file(SKUID_FILE_PATH), c.content) << "reading changed the file";
}

INSTANTIATE_TEST_SUITE_P(Store, StoreFileForm, ::testing::ValuesIn(FILE_FORMS),
                         case_name<FileForm>);

TEST_F(Store, PublishWithNothingStored) {
    enable();
    Outcome r = run({"0"});
    EXPECT_EQ(prop("ro.vendor.sku.skuid"), std::nullopt);
    EXPECT_EQ(r.log.back(), (LogRecord{'E', FILE_MISSING}));
    EXPECT_EQ(prop("sys.vendor.sku.step"), FILE_UNREADABLE);
}

namespace {

// An identifier file of a given size.
struct SizedFile {
    const char* name;
    std::string content;
    off_t size;  // the file is extended (sparse) to this size
    std::optional<std::string> published;
};

void PrintTo(const SizedFile& file, std::ostream* os) {
    *os << file.name;
}

const SizedFile SIZED_FILES[] = {
        {"64 KiB exactly", std::string(65531, '\n') + "\nLAST", 65536, "LAST"},
        {"one byte more", std::string(65532, '\n') + "\nLAST", 65537, std::nullopt},
        {"a sparse 64 GiB file", "LAST", off_t{64} << 30, std::nullopt},
};

}  // namespace

class StoreFileSize : public Store, public ::testing::WithParamInterface<SizedFile> {};

// init waits for publication on every boot, so the identifier file is read only when it is no
// larger than SKUID_FILE_MAX (64 KiB, hundreds of times any identifier file). A larger file is
// not an identifier file: nothing is published, a store counts it as stored, and a removal
// removes it. A sparse 64 GiB file would take minutes to read.
TEST_P(StoreFileSize, IdentifierFileSizeBound) {
    const SizedFile& c = GetParam();
    enable();
    set_prop("ro.vendor.sku.skuid.reset.enable", "yes");
    store_file(c.content);
    ASSERT_EQ(truncate(host_path(SKUID_FILE_PATH).c_str(), c.size), 0);

    Outcome published = run({"0"});
    EXPECT_EQ(prop("ro.vendor.sku.skuid"), c.published);
    EXPECT_EQ(prop("sys.vendor.sku.step"), c.published ? "10" : "8");
    Outcome store = run({"1", "NEW"});
    ASSERT_FALSE(store.log.empty());
    EXPECT_EQ(store.log.back().text, REFUSED);
    run({"2"});
    EXPECT_FALSE(exists(SKUID_FILE_PATH));
    EXPECT_EQ(published.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Store, StoreFileSize, ::testing::ValuesIn(SIZED_FILES),
                         case_name<SizedFile>);

namespace {

// What stands in SKUID_DIR before a removal, and after it.
struct RemovedFolder {
    const char* name;
    std::vector<std::string> files;  // in SKUID_DIR before
    std::vector<std::string> left;   // in SKUID_DIR after; empty: the folder is gone
    bool folder_stays;
};

void PrintTo(const RemovedFolder& folder, std::ostream* os) {
    *os << folder.name;
}

const RemovedFolder REMOVED_FOLDERS[] = {
        {"stored identifier", {"skuid.prop"}, {}, false},
        {"nothing stored", {}, {}, true},
        {"a neighbour keeps the folder", {"skuid.prop", "other"}, {"other"}, true},
        {"a left-over temporary goes too", {"skuid.prop", "skuid.prop.tmp"}, {}, false},
        {"a temporary alone is not an identifier", {"skuid.prop.tmp"}, {"skuid.prop.tmp"}, true},
        {"a folder with something in it at the temporary's name stays, and keeps the folder",
         {"skuid.prop", "skuid.prop.tmp/a/b"},
         {"skuid.prop.tmp"},
         true},
};

}  // namespace

class StoreRemoval : public Store, public ::testing::WithParamInterface<RemovedFolder> {};

// Removal (option 2 with resetting enabled) reports nothing and leaves SKU_ROOT_DIR.
TEST_P(StoreRemoval, Removal) {
    const RemovedFolder& c = GetParam();
    prepare_for_removal();
    for (const auto& name : c.files) {
        // A name with folders in it: the folders are made first.
        for (size_t slash = name.find('/'); slash != std::string::npos;
             slash = name.find('/', slash + 1)) {
            make_dir(SKUID_DIR_PATH + "/" + name.substr(0, slash));
        }
        write_file(SKUID_DIR_PATH + "/" + name, "12345");
    }

    Outcome r = run({"2"});
    EXPECT_EQ(texts(r.log), (std::vector<std::string>{ROOT_EXISTS, DIR_EXISTS, option_type("2")}));
    EXPECT_EQ(is_dir(SKUID_DIR_PATH), c.folder_stays);
    EXPECT_EQ(list_dir(SKUID_DIR_PATH), c.left);
    EXPECT_TRUE(is_dir(SKU_ROOT));
}

INSTANTIATE_TEST_SUITE_P(Store, StoreRemoval, ::testing::ValuesIn(REMOVED_FOLDERS),
                         case_name<RemovedFolder>);

// What may stand at the identifier's path besides an identifier file, each with what every road
// does with it. A store counts whatever stands there as stored; a forced store replaces it; a
// removal removes it without opening or following it (a folder with something in it stays: a
// removal deletes no tree); publication never reads it, nor through it. Run as the store's
// owner, for whom a file of mode 0 is unreadable, as on a device, and under strace, so that the
// platform check derives from these runs what each kind of entry needs of the policy.
class StoreEntry : public Store, public ::testing::WithParamInterface<AtIdentifier> {
  protected:
    const std::string ELSEWHERE = "/data/misc/target";

    void SetUp() override {
        Store::SetUp();
        prepare_for_removal();
        write_file(ELSEWHERE, ELSEWHERE_CONTENT);
        GetParam().plant(host_path(SKUID_FILE_PATH), ELSEWHERE);
    }

    RunOptions traced_owner() {
        RunOptions owner = as_owner();
        owner.wrapper = traced();
        return owner;
    }
};

// Publication, a store and a removal.
TEST_P(StoreEntry, WhatStandsAtTheIdentifiersPath) {
    const AtIdentifier& c = GetParam();
    if (IsSkipped()) return;
    RunOptions owner = traced_owner();

    run({"0"}, owner);
    EXPECT_EQ(prop("ro.vendor.sku.skuid"), std::nullopt) << "published what is no identifier";
    Outcome blocked = run({"1", "NEW"}, owner);
    ASSERT_FALSE(blocked.log.empty()) << blocked.stray_err;
    EXPECT_EQ(blocked.log.back().text, REFUSED) << "a store counts it as stored";

    run({"2"}, owner);
    EXPECT_EQ(exists(SKUID_FILE_PATH), !c.removable);
    EXPECT_EQ(exists(SKUID_DIR_PATH), !c.removable);
    EXPECT_EQ(read_file(ELSEWHERE), ELSEWHERE_CONTENT) << "the link was followed";
    if (c.removable) {
        Outcome later = run({"1", "NEW"}, owner);
        ASSERT_FALSE(later.log.empty());
        EXPECT_EQ(later.log.back().text, STORED);
        EXPECT_EQ(read_file(SKUID_FILE_PATH), "NEW");
        // The property service lets the command set its properties, whoever it runs as.
        EXPECT_EQ(prop("sys.vendor.sku.step"), STORE_OPENED);
    }
}

// A forced store replaces it, but for a folder.
TEST_P(StoreEntry, ForcedStoreOverWhatStandsAtTheIdentifiersPath) {
    const AtIdentifier& c = GetParam();
    if (IsSkipped()) return;
    RunOptions owner = traced_owner();
    set_prop("sys.vendor.sku.force.reset", "yes");
    Outcome forced = run({"1", "NEW"}, owner);
    ASSERT_FALSE(forced.log.empty()) << forced.stray_err;
    EXPECT_EQ(forced.log.back().text, c.replaceable ? STORED : REFUSED);
    EXPECT_EQ(read_file(SKUID_FILE_PATH),
              c.replaceable ? std::optional<std::string>("NEW") : std::nullopt);
    EXPECT_EQ(read_file(ELSEWHERE), ELSEWHERE_CONTENT) << "the link was written through";
}

INSTANTIATE_TEST_SUITE_P(Store, StoreEntry, ::testing::ValuesIn(AT_IDENTIFIER),
                         case_name<AtIdentifier>);

// The identifier's life across runs (and reboots, which forget the published property).
TEST_F(Store, LifeCycle) {
    enable(false);
    set_prop("ro.vendor.sku.skuid.reset.enable", "yes");

    run({"0"});
    EXPECT_EQ(prop("ro.vendor.sku.skuid"), std::nullopt) << "nothing stored yet";

    run({"1", "FIRST"});
    run({"0"});
    EXPECT_EQ(prop("ro.vendor.sku.skuid"), "FIRST");

    run({"1", "SECOND"});
    EXPECT_EQ(read_file(SKUID_FILE_PATH), "FIRST") << "a second store is refused";
    reboot();
    run({"0"});
    EXPECT_EQ(prop("ro.vendor.sku.skuid"), "FIRST") << "published again on the next boot";

    set_prop("sys.vendor.sku.force.reset", "yes");
    run({"1", "THIRD"});
    EXPECT_EQ(read_file(SKUID_FILE_PATH), "THIRD") << "a forced store replaces it";
    clear_prop("sys.vendor.sku.force.reset");

    run({"2"});
    EXPECT_FALSE(exists(SKUID_DIR_PATH));
    EXPECT_EQ(prop("ro.vendor.sku.skuid"), "FIRST") << "removal leaves the property";

    run({"1", "FOURTH"});
    reboot();
    run({"0"});
    EXPECT_EQ(prop("ro.vendor.sku.skuid"), "FOURTH") << "stored again after removal";
}
