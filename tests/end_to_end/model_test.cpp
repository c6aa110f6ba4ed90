// SPDX-License-Identifier: Apache-2.0

// The identifier's life cycle against a model, over random sequences of steps, in the world a
// device lives in.
//
// Each step is drawn at random: a store of a generated identifier, the forced-reset or debug
// switch turned on or off, a removal with resetting enabled or not, a boot followed by a
// publication, something planted at the identifier's path or at the temporary's, a run with a
// fault at one of its file-system calls, or init taking the store over (a removal and a store).
// Each run happens as a device may run it: as the store's owner (as init runs it) or as root (a
// command run by hand after adb root), under any umask, with standard descriptors closed, or
// under a file-size limit. A small model says what a device must show after each step, from the
// README's contract alone: what stands at the identifier's path and at the temporary's, the
// published value, the last report and step marker (switch on) or silence (switch off), exit
// status 0, folders of mode 0755 that belong to the store's owner, and nothing stray. Each step
// runs the real command in the sandboxed device, and after each one the device must match the
// model. A failing sequence is shrunk to the shortest one that still fails, and printed with the
// RC_PARAMS that replays it.
//
// The budget comes from RapidCheck's own parameters: RC_PARAMS, which each test preset sets
// (CMakePresets.json). A soak: RC_PARAMS="max_success=2000 max_size=30"
// build/host/tests/sku_tests --gtest_filter='Model.*'
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>
#include <rapidcheck/state.h>

#include "command/utf8.h"
#include "tests/cases/identifier_cases.h"
#include "tests/cases/identifier_file.h"
#include "tests/end_to_end/device.h"
#include "tests/traces/strace.h"

namespace {

const std::string KEY = SKUID_KEY_TEXT;
const std::string TARGET = "/data/misc/target";  // a readable file outside the store
const std::string TARGET_CONTENT = "precious";
const std::string LATER = "LATER";
// How much of a file the checks read: past the 64 KiB bound, never a whole sparse file.
constexpr size_t HEAD_MAX = IDENTIFIER_FILE_MAX + 1024;

bool root_bench() {
    return geteuid() == 0;
}

// What stands at a name: at the identifier's path or at the temporary's.
enum class Kind { NONE, FILE, FIFO, FOLDER, FULL_FOLDER, LINK, DANGLING_LINK };

struct Entry {
    Kind kind = Kind::NONE;
    std::string head;  // a file's first HEAD_MAX bytes
    off_t size = 0;    // a file's size: past its head, a sparse file's zeros
    mode_t mode = 0;   // a file's permission bits

    bool operator==(const Entry& other) const {
        if (kind != other.kind) return false;
        return kind != Kind::FILE ||
               (head == other.head && size == other.size && mode == other.mode);
    }
};

Entry file(const std::string& content, mode_t mode, off_t size = -1) {
    Entry e{Kind::FILE, content, size < 0 ? static_cast<off_t>(content.size()) : size, mode};
    e.head.resize(std::min<size_t>(HEAD_MAX, static_cast<size_t>(e.size)), '\0');
    return e;
}

Entry entry_of(Kind kind) {
    Entry e;
    e.kind = kind;
    return e;
}

std::ostream& operator<<(std::ostream& os, const Entry& e) {
    static const char* const NAMES[] = {
            "nothing",        "file",         "FIFO", "empty folder", "folder with something in it",
            "link to a file", "dangling link"};
    os << NAMES[static_cast<int>(e.kind)];
    if (e.kind == Kind::FILE) {
        char mode[8];
        snprintf(mode, sizeof mode, "%04o", e.mode);
        os << " " << mode << " of " << e.size << " bytes "
           << testing::PrintToString(e.head.substr(0, 120));
    }
    return os;
}

struct Model {
    bool folders = false;  // both store folders exist (the store's root stays once made)
    Entry entry;           // at the identifier's path
    Entry temporary;       // at the temporary's name
    std::optional<std::string> published;
    bool debug = false;
    bool force = false;
};

// How a run is started: by whom, under which umask, with which standard descriptors closed, and
// under which file-size limit.
struct Conditions {
    bool root = false;
    std::string umask;                 // empty: the bench's own
    std::string closed;                // redirections that close standard descriptors
    std::optional<size_t> size_limit;  // ulimit -f, in bytes
};

bool closes(const Conditions& c, const std::string& redirection) {
    size_t at = c.closed.find(redirection);
    // "2>&-" holds ">&-": standard output is closed by a ">&-" that is not part of "2>&-".
    while (at != std::string::npos && redirection == ">&-" && at > 0 && c.closed[at - 1] == '2') {
        at = c.closed.find(redirection, at + 1);
    }
    return at != std::string::npos;
}

std::ostream& operator<<(std::ostream& os, const Conditions& c) {
    os << (c.root ? "as root" : "as the owner");
    if (!c.umask.empty()) os << ", umask " << c.umask;
    if (!c.closed.empty()) os << ", " << c.closed;
    if (c.size_limit) os << ", file-size limit " << *c.size_limit;
    return os;
}

// What the README's contract says a device shows.

// Publication reads only a regular file of at most 64 KiB that the store's owner may read, and
// never through a link. A run as root reads no more: it has become the owner.
bool readable(const Entry& e) {
    return e.kind == Kind::FILE && static_cast<size_t>(e.size) <= IDENTIFIER_FILE_MAX &&
           (e.mode & 0400) != 0;
}

// A run's expected ending, with the switch on: its last log record and step marker.
struct Ending {
    std::string report;
    std::string marker;
};

std::string probed(const Model& m) {
    return m.folders ? FOLDER_FOUND : FOLDER_MISSING;
}

// A store of `id`, which the front end refuses with `refusal` (none: it is stored), as the case
// that made the identifier says.
Ending store(Model& m, const std::string& id, const std::optional<std::string>& refusal,
             const Conditions& c) {
    std::string marker = probed(m);
    m.folders = true;
    if (refusal) return {*refusal, marker};
    if (m.entry.kind != Kind::NONE && !m.force) {
        return {REFUSED, readable(m.entry) ? FILE_READ : FILE_UNREADABLE};
    }
    // The store's own name: whatever can go at once goes. A folder with something in it stays,
    // and no temporary can be made: the store fails.
    if (m.temporary.kind == Kind::FULL_FOLDER) return {REFUSED, STORE_OPENED};
    m.temporary = {};
    if (c.size_limit && id.size() > *c.size_limit) return {REFUSED, STORE_OPENED};
    // A file is never renamed over a folder.
    if (m.entry.kind == Kind::FOLDER || m.entry.kind == Kind::FULL_FOLDER) {
        return {REFUSED, STORE_OPENED};
    }
    m.entry = file(id, 0755);
    return {STORED, STORE_OPENED};
}

Ending publish(Model& m) {
    m.folders = true;
    if (!readable(m.entry)) return {FILE_MISSING, FILE_UNREADABLE};
    std::string value = cut_to_property(file_value(m.entry.head));
    // The property service takes UTF-8 only; nothing, or the sentinel, is never published.
    if (!m.published && !value.empty() && value != SENTINEL && is_utf8(value)) {
        m.published = value;
    }
    return {read_value(value), FILE_READ};
}

Ending remove(Model& m, bool reset_enabled) {
    std::string marker = probed(m);
    m.folders = true;
    if (!reset_enabled) return {RESET_OFF, marker};
    // A removal removes whatever stands at the path, and at the temporary's name, but deletes no
    // tree; the identifier's folder goes with them when nothing is left in it. The store's root
    // stays.
    if (m.entry.kind != Kind::NONE && m.entry.kind != Kind::FULL_FOLDER) {
        m.entry = {};
        if (m.temporary.kind != Kind::FULL_FOLDER) {
            m.temporary = {};
            m.folders = false;
        }
    }
    return {option_type("2"), marker};
}

// The device a sequence runs on: a fresh one per sequence, whose /data/misc belongs to the
// store's owner, as on a device.
class Device : public DeviceTest {
  public:
    Device() {
        SetUp();
        enable(false);
        as_owner();
    }
    ~Device() override {
        TearDown();
    }
    void TestBody() override {
    }

    Entry entry_at(const std::string& device_path) const {
        Entry e;
        struct stat st;
        std::string path = host_path(device_path);
        if (lstat(path.c_str(), &st) != 0) return e;
        if (S_ISREG(st.st_mode)) {
            e.kind = Kind::FILE;
            e.size = st.st_size;
            e.mode = st.st_mode & 07777;
            FILE* f = fopen(path.c_str(), "rb");
            e.head.resize(std::min<size_t>(HEAD_MAX, static_cast<size_t>(st.st_size)));
            if (f == nullptr || fread(e.head.data(), 1, e.head.size(), f) != e.head.size()) {
                e.head = "(unreadable)";
            }
            if (f != nullptr) fclose(f);
        } else if (S_ISFIFO(st.st_mode)) {
            e.kind = Kind::FIFO;
        } else if (S_ISDIR(st.st_mode)) {
            e.kind = list_dir(device_path).empty() ? Kind::FOLDER : Kind::FULL_FOLDER;
        } else if (S_ISLNK(st.st_mode)) {
            e.kind = exists(TARGET) ? Kind::LINK : Kind::DANGLING_LINK;
        }
        return e;
    }

    void plant(const std::string& device_path, const Entry& e) {
        std::string path = host_path(device_path);
        switch (e.kind) {
            case Kind::NONE:
                break;
            case Kind::FILE:
                write_file(device_path, e.head, e.mode);
                if (truncate(path.c_str(), e.size) != 0) RC_FAIL("cannot size " + path);
                break;
            case Kind::FIFO:
                mkfifo(path.c_str(), 0644);
                break;
            case Kind::FOLDER:
                make_dir(device_path);
                break;
            case Kind::FULL_FOLDER:
                // A small tree: a file, a FIFO, a link out of the store, a folder in a folder.
                make_dir(device_path);
                write_file(device_path + "/file", "x");
                mkfifo(host_path(device_path + "/fifo").c_str(), 0644);
                symlink_at(TARGET, device_path + "/link");
                make_dir(device_path + "/a");
                make_dir(device_path + "/a/b");
                write_file(device_path + "/a/b/deep", "y");
                break;
            case Kind::LINK:
            case Kind::DANGLING_LINK:
                symlink_at(TARGET, device_path);
                break;
        }
    }

    // Lays out what the model says is there: after a planted entry, or to undo a faulted run.
    // What it plants belongs to the store's owner, as the command's own would.
    void lay_out(const Model& m) {
        std::filesystem::remove_all(host_path(SKUID_DIR_PATH));
        if (m.folders) {
            if (!is_dir(SKU_ROOT)) make_dir(SKU_ROOT);
            make_dir(SKUID_DIR_PATH);
        }
        unlink(host_path(TARGET).c_str());
        bool linked = m.entry.kind == Kind::LINK || m.temporary.kind == Kind::LINK ||
                      m.entry.kind == Kind::FULL_FOLDER || m.temporary.kind == Kind::FULL_FOLDER;
        if (linked && m.entry.kind != Kind::DANGLING_LINK) write_file(TARGET, TARGET_CONTENT);
        if (m.folders) {
            plant(SKUID_FILE_PATH, m.entry);
            plant(SKUID_TEMP_PATH, m.temporary);
        }
        if (root_bench()) {
            std::error_code error;
            for (const auto& entry :
                 std::filesystem::recursive_directory_iterator(host_path("/data/misc"), error)) {
                lchown(entry.path().c_str(), OWNER_UID, OWNER_UID);
            }
        }
        if (m.published) {
            set_prop("ro.vendor.sku.skuid", *m.published);
        } else {
            clear_prop("ro.vendor.sku.skuid");
        }
    }

    RunOptions options(const Conditions& c) {
        RunOptions o = c.root ? as_root() : as_user(OWNER_UID);
        if (!c.umask.empty() || !c.closed.empty()) {
            std::string script = c.umask.empty() ? "" : "umask " + c.umask + " && ";
            o.wrapper = {"sh", "-c", script + "exec \"$@\" " + c.closed, "sh"};
        }
        if (c.size_limit) {
            o.wrapper.insert(o.wrapper.end(),
                             {"prlimit", "--fsize=" + std::to_string(*c.size_limit), "--"});
        }
        return o;
    }

    // A run of the command, checked against the model's ending (switch on) or for silence, as
    // far as its conditions let it show: a closed descriptor, or a file-size limit, loses lines.
    void run_checked(const Model& m, const std::vector<std::string>& args, const Ending& ending,
                     const Conditions& c) {
        std::optional<std::string> marker_before = prop("sys.vendor.sku.step");
        Outcome r = run(args, options(c));
        RC_LOG() << "printed: " << testing::PrintToString(r.out) << "\n";
        RC_ASSERT(r.status == 0);
        bool out_shown = !closes(c, ">&-") && !c.size_limit;
        bool log_shown = !closes(c, "2>&-") && !c.size_limit;
        if (m.debug) {
            if (log_shown) {
                RC_ASSERT(!r.log.empty());
                RC_ASSERT(r.log.back().text == shown(ending.report));
            }
            if (!c.size_limit) {
                RC_ASSERT(prop("sys.vendor.sku.step") == std::optional<std::string>(ending.marker));
            }
        } else {
            if (out_shown) RC_ASSERT(r.out.empty());
            if (log_shown) RC_ASSERT(r.log.empty());
            RC_ASSERT(prop("sys.vendor.sku.step") == marker_before);
        }
    }

    // After every step: the device holds what the model says.
    void check(const Model& m) {
        RC_ASSERT(entry_at(SKUID_FILE_PATH) == m.entry);
        RC_ASSERT(entry_at(SKUID_TEMP_PATH) == m.temporary);
        RC_ASSERT(prop("ro.vendor.sku.skuid") == m.published);
        RC_ASSERT(is_dir(SKUID_DIR_PATH) == m.folders);
        if (m.folders) {
            RC_ASSERT(mode_of(SKU_ROOT) == 0755u);
            RC_ASSERT(mode_of(SKUID_DIR_PATH) == 0755u);
        }
        for (const auto& name : list_dir(SKUID_DIR_PATH)) {
            RC_ASSERT(name == "skuid.prop" || name == "skuid.prop.tmp");
        }
        if (exists(TARGET)) RC_ASSERT(read_file(TARGET) == TARGET_CONTENT);
        check_owners();
    }

    // Whoever ran, and wherever a run died, everything in the store is its owner's, so that
    // init's runs can use it: in the owner's group, or in /data/misc's when a run as root made
    // it before there was a store root.
    void check_owners() {
        if (!root_bench()) return;
        std::vector<std::string> paths = {host_path(SKU_ROOT)};
        std::error_code error;
        for (const auto& entry :
             std::filesystem::recursive_directory_iterator(host_path(SKU_ROOT), error)) {
            paths.push_back(entry.path());
        }
        for (const auto& path : paths) {
            struct stat st;
            if (lstat(path.c_str(), &st) != 0) continue;  // no store root yet
            RC_ASSERT(st.st_uid == OWNER_UID);
            RC_ASSERT(st.st_gid == OWNER_UID || st.st_gid == MISC_GID);
        }
    }
};

using Step = rc::state::Command<Model, Device>;

// A number anywhere in [low, high), whatever the sequence's size: RapidCheck scales inRange with
// the size, which the budget caps, and would otherwise keep to the low end of every range.
rc::Gen<int> anywhere_in(int low, int high) {
    return rc::gen::resize(rc::kNominalSize, rc::gen::inRange(low, high));
}

rc::Gen<char> any_byte() {
    return rc::gen::map(anywhere_in(0, 256), [](int c) { return static_cast<char>(c); });
}

// Bytes of any value, of a length that does not follow RapidCheck's size (which the budget
// caps): up to well past what a property value holds.
rc::Gen<std::string> any_bytes(int longest) {
    return rc::gen::mapcat(anywhere_in(0, longest + 1), [](int n) {
        return rc::gen::container<std::string>(static_cast<size_t>(n), any_byte());
    });
}

// Text of characters of every width, around a property value's length: a cut there may fall
// inside a character.
rc::Gen<std::string> long_text() {
    return rc::gen::apply(
            [](int ascii, int width, int count) {
                static const char* const CHARACTERS[] = {"a", "\xc3\xa9", "\xe2\x82\xac",
                                                         "\xf0\x9f\x98\x80"};
                std::string s(static_cast<size_t>(ascii), 'a');
                for (int i = 0; i < count; i++) s += CHARACTERS[width];
                return s;
            },
            rc::gen::oneOf(anywhere_in(0, 92), anywhere_in(84, 92), anywhere_in(84, 92)),
            anywhere_in(0, 4), anywhere_in(0, 40));
}

// Values whose cut at 91 bytes falls inside a character of each width, or in a run of
// continuation bytes that is no character (CUT_ROWS says where it falls).
rc::Gen<std::string> split_by_the_cut() {
    return rc::gen::element(std::string(90, 'a') + "\xc3\xa9",
                            std::string(89, 'a') + "\xe2\x82\xac",
                            std::string(88, 'a') + "\xf0\x9f\x98\x80x",
                            std::string(87, 'a') + "\x80\x80\x80\x80\x80");
}

// An identifier to store, with the report the front end gives for it (none: stored).
struct Identifier {
    std::string text;
    std::optional<std::string> refusal;
    std::string what;
};

// Identifiers made with their report: one fault planted in a valid identifier (identifier_cases.h;
// valid ones as often as all the faults together), or a literal row where faults meet
// (contract.h). RapidCheck draws each choice of the generator, and so shrinks the identifier.
rc::Gen<Identifier> identifiers() {
    auto generated = rc::gen::exec([] {
        auto pick = [](size_t n) {
            return *rc::gen::resize(rc::kNominalSize, rc::gen::inRange<size_t>(0, n));
        };
        size_t which = *rc::gen::resize(rc::kNominalSize, rc::gen::inRange<size_t>(0, 12));
        size_t faults = std::size(IDENTIFIER_FAULTS) - 1;  // all but VALID, the first
        const IdentifierFault& fault =
                which < faults ? VALID : *IDENTIFIER_FAULTS[which - faults + 1];
        IdentifierCase c = identifier_case(fault, pick);
        return Identifier{c.identifier, c.fault->refusal, c.fault->name};
    });
    auto rows = rc::gen::map(rc::gen::inRange<size_t>(0, std::size(IDENTIFIER_ROWS)), [](size_t i) {
        const IdentifierRow& row = IDENTIFIER_ROWS[i];
        return Identifier{row.identifier, row.refusal, row.name};
    });
    return rc::gen::oneOf(generated, generated, generated, rows);
}

rc::Gen<Conditions> conditions() {
    return rc::gen::apply(
            [](bool root, int umask, int closed) {
                static const char* const UMASKS[] = {"", "", "022", "077", "0277", "0222"};
                static const char* const CLOSED[] = {"",     "<&-",      ">&-",
                                                     "2>&-", ">&- 2>&-", "<&- >&- 2>&-"};
                Conditions c;
                c.root = root && root_bench();
                c.umask = UMASKS[umask];
                c.closed = CLOSED[closed];
                return c;
            },
            rc::gen::arbitrary<bool>(), anywhere_in(0, 6), anywhere_in(0, 6));
}

// A store's conditions may add a file-size limit, where the identifier is what is written: no
// room at all, a byte, or one byte short of the identifier.
struct Store : Step {
    Identifier id = *identifiers();
    Conditions c = *rc::gen::apply(
            [](Conditions c, int limit, size_t length) {
                if (limit > 0) c.size_limit = limit == 3 && length > 0 ? length - 1 : limit - 1;
                return c;
            },
            conditions(), rc::gen::weightedElement<int>({{8, 0}, {1, 1}, {1, 2}, {1, 3}}),
            rc::gen::just(id.text.size()));

    void apply(Model& m) const override {
        store(m, id.text, id.refusal, c);
    }
    void run(const Model& m0, Device& d) const override {
        Model m = m0;
        Ending ending = store(m, id.text, id.refusal, c);
        d.run_checked(m0, {"1", id.text}, ending, c);
        d.check(m);
    }
    void show(std::ostream& os) const override {
        os << "store " << testing::PrintToString(id.text) << " (" << id.what << "), " << c;
    }
};

struct BootAndPublish : Step {
    Conditions c = *conditions();

    void apply(Model& m) const override {
        m.published.reset();
        publish(m);
    }
    void run(const Model& m0, Device& d) const override {
        Model m = m0;
        m.published.reset();
        Ending ending = publish(m);
        d.reboot();
        d.run_checked(m0, {"0"}, ending, c);
        d.check(m);
    }
    void show(std::ostream& os) const override {
        os << "boot, publish, " << c;
    }
};

struct Remove : Step {
    bool reset_enabled = *rc::gen::arbitrary<bool>();
    Conditions c = *conditions();

    void apply(Model& m) const override {
        remove(m, reset_enabled);
    }
    void run(const Model& m0, Device& d) const override {
        Model m = m0;
        Ending ending = remove(m, reset_enabled);
        d.set_prop("ro.vendor.sku.skuid.reset.enable", reset_enabled ? "yes" : "no");
        d.run_checked(m0, {"2"}, ending, c);
        d.check(m);
    }
    void show(std::ostream& os) const override {
        os << "remove, resetting " << (reset_enabled ? "enabled" : "not enabled") << ", " << c;
    }
};

struct Switch : Step {
    bool debug = *rc::gen::arbitrary<bool>();  // else the forced reset
    bool on = *rc::gen::arbitrary<bool>();

    void apply(Model& m) const override {
        (debug ? m.debug : m.force) = on;
    }
    void run(const Model&, Device& d) const override {
        d.set_prop(debug ? "sys.vendor.sku.debug" : "sys.vendor.sku.force.reset",
                   on ? "yes" : "no");
    }
    void show(std::ostream& os) const override {
        os << (debug ? "debug" : "forced reset") << (on ? " on" : " off");
    }
};

// A file's content in each form the reader takes, of any bytes and any length, and files around
// the 64 KiB bound.
rc::Gen<Entry> planted_file() {
    return rc::gen::apply(
            [](int form, const std::string& v, int mode) {
                // Mode 0: a file its owner may not read, nor a run as root, which becomes the
                // owner; only a root bench can plant it and read it back.
                static const mode_t MODES[] = {0644, 0755, 0};
                mode_t m = root_bench() ? MODES[mode] : MODES[mode % 2];
                std::string filler(IDENTIFIER_FILE_MAX - 1 - std::min<size_t>(v.size(), 100), '\n');
                switch (form) {
                    case 0:
                        return file(v, m);
                    case 1:
                        return file(KEY + "=" + v + "\n", m);
                    case 2:
                        return file("old\n" + v, m);
                    case 3:
                        return file(KEY + "=" + v + "\n\n", m);
                    case 4:  // 64 KiB exactly: read
                        return file(filler + "\n" + v.substr(0, 100), m);
                    case 5:  // a byte past 64 KiB: never read
                        return file(filler + "\n\n" + v.substr(0, 100), m);
                    default:  // a sparse 64 GiB file
                        return file(v, m, off_t{64} << 30);
                }
            },
            rc::gen::weightedElement<int>({{3, 0}, {2, 1}, {1, 2}, {1, 3}, {2, 4}, {2, 5}, {2, 6}}),
            rc::gen::oneOf(any_bytes(300), long_text(), long_text(), split_by_the_cut(),
                           rc::gen::just(SENTINEL), rc::gen::just(KEY + "=" + SENTINEL)),
            rc::gen::weightedElement<int>({{4, 0}, {1, 1}, {1, 2}}));
}

// Something put at the identifier's path, or at the temporary's name, by hand: what a store
// counts as stored, and what a store must clear from its own name.
struct Plant : Step {
    bool at_temporary = *rc::gen::arbitrary<bool>();
    Entry planted =
            at_temporary
                    ? *rc::gen::element(file("half", 0600), entry_of(Kind::LINK),
                                        entry_of(Kind::FIFO), entry_of(Kind::FOLDER),
                                        entry_of(Kind::FULL_FOLDER), entry_of(Kind::FULL_FOLDER))
                    : *rc::gen::oneOf(planted_file(), planted_file(),
                                      rc::gen::element(
                                              Entry(), entry_of(Kind::FIFO), entry_of(Kind::FOLDER),
                                              entry_of(Kind::FULL_FOLDER), entry_of(Kind::LINK),
                                              entry_of(Kind::LINK), entry_of(Kind::DANGLING_LINK)));

    void apply(Model& m) const override {
        m.folders = true;
        (at_temporary ? m.temporary : m.entry) = planted;
        // A link and a tree point at the same target, which a dangling link needs absent.
        if (planted.kind == Kind::DANGLING_LINK && m.temporary.kind == Kind::LINK) m.temporary = {};
        if (planted.kind == Kind::DANGLING_LINK && m.temporary.kind == Kind::FULL_FOLDER) {
            m.temporary = {};
        }
        if (m.entry.kind == Kind::DANGLING_LINK &&
            (planted.kind == Kind::LINK || planted.kind == Kind::FULL_FOLDER)) {
            m.entry = {};
        }
    }
    void run(const Model& m0, Device& d) const override {
        Model m = m0;
        apply(m);
        d.lay_out(m);
        d.check(m);
    }
    void show(std::ostream& os) const override {
        os << "plant " << planted << (at_temporary ? " at the temporary's name" : "");
    }
};

// A run, as the owner or as root, with a fault at the k-th call of one name on one path (or of
// the calls that change a root run's user, which name none): an I/O error, a full partition, a
// file-size limit or a kill there. Whether and where it strikes depends on the road, so the model
// does not say what the run did; the run must keep the promises every fault keeps: the entry is
// the old one or the new one, whole; "write skuid: 1." only with the new one; the published
// value is the old one or the new one; nothing stray but, after a kill, the temporary; exit
// status 0 unless killed. The device is then put back as the model left it.
struct FaultedRun : Step {
    int road = *rc::gen::element(0, 1, 2);  // store, publication, removal
    std::string id = *rc::gen::element<std::string>("NEW", KEY + "=NEW");
    std::string calls = *rc::gen::element<std::string>(
            "openat", "write", "fchmod", "fsync", "syncfs", "close", RENAME, "read",
            "unlink,unlinkat", "rmdir,unlinkat", "mkdir,mkdirat", "flock", IDENTITY_CALLS);
    std::string path = calls == IDENTITY_CALLS ? std::string()
                                               : *rc::gen::element(SKUID_TEMP_PATH, SKUID_FILE_PATH,
                                                                   SKUID_DIR_PATH, SKU_ROOT);
    bool root = *rc::gen::arbitrary<bool>() && root_bench();
    int when = *rc::gen::element(1, 2);
    // Only a write meets a file-size limit: EFBIG, with SIGXFSZ.
    std::string action =
            calls == "write"
                    ? *rc::gen::element<std::string>("error=EIO", "error=ENOSPC",
                                                     "error=EFBIG:signal=XFSZ", "signal=KILL")
                    : *rc::gen::element<std::string>("error=EIO", "error=ENOSPC", "signal=KILL");

    bool killing() const {
        return action == "signal=KILL";
    }

    void apply(Model& m) const override {
        m.folders = true;
    }
    void run(const Model& m0, Device& d) const override {
        Model unfaulted = m0;
        std::vector<std::string> args;
        Conditions c;
        c.root = root;
        if (road == 0) {
            store(unfaulted, id, std::nullopt, c);
            args = {"1", id};
        } else if (road == 1) {
            publish(unfaulted);
            args = {"0"};
        } else {
            d.set_prop("ro.vendor.sku.skuid.reset.enable", "yes");
            remove(unfaulted, true);
            args = {"2"};
        }
        RunOptions options = d.options(c);
        options.wrapper = inject(calls, action, path, when);
        Outcome r = d.run(args, options);
        RC_ASSERT(r.status == 0 || (killing() && r.status == 128 + 9));
        Entry on_disk = d.entry_at(SKUID_FILE_PATH);
        RC_ASSERT(on_disk == m0.entry || on_disk == unfaulted.entry);
        if (!r.log.empty() && r.log.back().text == STORED) {
            RC_ASSERT(on_disk == unfaulted.entry);
        }
        std::optional<std::string> published = d.prop("ro.vendor.sku.skuid");
        RC_ASSERT(published == m0.published || published == unfaulted.published);
        for (const auto& name : d.list_dir(SKUID_DIR_PATH)) {
            RC_ASSERT(name == "skuid.prop" || name == "skuid.prop.tmp");
        }
        if (d.exists(TARGET)) RC_ASSERT(d.read_file(TARGET) == TARGET_CONTENT);
        d.check_owners();
        Model m = m0;
        apply(m);
        d.lay_out(m);
        d.check(m);
    }
    void show(std::ostream& os) const override {
        static const char* const ROADS[] = {"store", "publish", "remove"};
        os << ROADS[road] << (road == 0 ? " " + testing::PrintToString(id) : "")
           << (root ? " as root" : "") << " with " << calls << " #" << when
           << (path.empty() ? "" : " on " + path) << ": " << action;
    }
};

// init takes the store over, as a factory tool's lines would: a removal, then a store, each run
// as the store's owner under init's umask, whatever runs came before and whoever ran them. Both
// succeed, unless a folder with something in it stands at the identifier's path or at the
// temporary's name, which only a hand can put there and neither a removal nor a store deletes.
struct InitTakesOver : Step {
    void apply(Model& m) const override {
        bool forced = m.force;
        m.force = false;
        remove(m, true);
        store(m, LATER, std::nullopt, Conditions{});
        m.force = forced;
    }
    void run(const Model& m0, Device& d) const override {
        Model m = m0;
        apply(m);
        Conditions init;
        init.umask = "077";
        d.set_prop("ro.vendor.sku.skuid.reset.enable", "yes");
        d.clear_prop("sys.vendor.sku.force.reset");
        RC_ASSERT(d.run({"2"}, d.options(init)).status == 0);
        RC_ASSERT(d.run({"1", LATER}, d.options(init)).status == 0);
        d.set_prop("sys.vendor.sku.force.reset", m0.force ? "yes" : "no");
        d.check(m);
    }
    void show(std::ostream& os) const override {
        os << "init removes, then stores " << LATER;
    }
};

}  // namespace

RC_GTEST_PROP(Model, LifeCycle, ()) {
    Device device;
    // Half the sequences start with the debug switch on, so that what a run prints and logs, and
    // where it lands, is checked from the first step.
    Model start;
    start.debug = *rc::gen::arbitrary<bool>();
    if (start.debug) device.set_prop("sys.vendor.sku.debug", "yes");
    rc::state::check(
            start, device,
            rc::state::gen::execOneOfWithArgs<Store, Store, Store, BootAndPublish, BootAndPublish,
                                              BootAndPublish, Remove, Switch, Switch, Plant, Plant,
                                              Plant, FaultedRun, InitTakesOver>());
}
