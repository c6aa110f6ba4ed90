// SPDX-License-Identifier: Apache-2.0

// The kernel stage's init: it runs the command in the guest as a device's init runs it, under the
// compiled policy, enforcing, and says what each road left behind (tools/kernel/enforcing).
//
//   init prepare ROOT   before the policy is enforced: changes its root to ROOT, labels the file
//                       systems there from /system/etc/selinux/file_contexts, and plants each
//                       road's store under /data/roads/N/data/misc, labelled as if it stood at
//                       /data/misc
//   init run ROOT       once it is enforced, started from the kernel's domain, which it leaves
//                       for init's by the policy's transition on this file's label (init_exec):
//                       changes its root to ROOT, serves the property service and runs each road
//                       in turn; exits 0 when every road left what it must. As PID 1, with no
//                       argument, it does the same in its own root and powers off.
//
// Each road runs the command as init starts a service: user and group system, no supplementary
// groups, no capabilities, umask 077, standard streams on /dev/null, by exec of the file labelled
// zel_init_sku_exec, so that it enters its domain by the policy's own transition. Before it, the
// road's store is mounted over /data/misc (it was planted and labelled before the policy was
// enforced, as a hand or an earlier run left it), and the properties are as a fresh boot's with
// the switches a build would set. After it, what the store and the properties hold is checked
// against what the README promises for the road, and one line says so on the kernel log:
//
//   sku-kernel: road ID pid=PID: ok
//   sku-kernel: road ID pid=PID: FAIL: WHAT
//
// The property service is init's, kept small: the caller's context comes from the socket, each
// set is checked (property_service set on the property's type, from property_contexts: an exact
// line first, else the longest prefix) against the loaded policy, an "ro." property is set once a
// boot, and the host property store's rules hold (host/property_rules.h). A refusal is
// logged as init logs it ("init: avc:  denied  { set } for property=..."). Each property is a
// file named after it in the tmpfs at /dev/__properties__, labelled with its type, so that the
// kernel checks every read as a device checks it.
//
// The kernel command line's sku.roads=ID,ID... runs only those roads (an ID may name a family of
// roads, as "entry" or "entry/a-fifo" does).
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <selinux/label.h>
#include <selinux/selinux.h>

#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/property_rules.h"
#include "tests/cases/contract.h"
#include "tests/cases/entries.h"
#include "tests/cases/file_forms.h"
#include "tests/kernel/property_protocol.h"

namespace {

// --- Where things are ---------------------------------------------------------------------

constexpr char COMMAND[] = "/system_ext/bin/zel_init_sku";
// The domain it runs in, entered from init by the policy's transition on its executable's label.
constexpr char COMMAND_DOMAIN[] = "u:r:zel_init_sku:s0";
constexpr char PROPERTY_CONTEXTS[] = "/system/etc/selinux/property_contexts";
constexpr char ROADS[] = "/data/roads";
constexpr char DATA_MISC[] = "/data/misc";
constexpr uid_t SYSTEM = 1000;  // AID_SYSTEM, user and group
constexpr gid_t MISC = 9998;    // AID_MISC, /data/misc's group
// Where a link planted in the store leads: a file (and a folder holding one) beside the store,
// as the command sees /data/misc during the road.
const std::string ELSEWHERE = "/data/misc/elsewhere";
const std::string ELSEWHERE_FOLDER = "/data/misc/elsewhere.d";
const std::string KEPT = ELSEWHERE_FOLDER + "/kept";
// How long a road may run: far more than a run takes, even under emulation.
constexpr int ROAD_SECONDS = 30;

// --- The kernel log -----------------------------------------------------------------------

int kmsg = -1;

// One line on the kernel log (and so on the console), at notice level; on standard output when
// there is no kernel log to write to.
void say(const char* format, ...) {
    char line[900];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    std::string text = kmsg >= 0 ? std::string("<5>") + line + "\n" : std::string(line) + "\n";
    if (write(kmsg >= 0 ? kmsg : STDOUT_FILENO, text.data(), text.size()) < 0) return;
}

// --- Files --------------------------------------------------------------------------------

bool write_file(const std::string& path, const std::string& content, mode_t mode) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return false;
    bool ok = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    return close(fd) == 0 && ok;
}

// What stands at a path, not followed: its kind ('f' 'd' 'l' 'p' 's' 'c' 'b'), inode, and for a
// file or a folder its mode and user.
//
// The kind and the inode come from the folder's entries, not from a stat of the path: init may
// look into the store's folders but may not look at a device node there (getattr), and a check
// of this stand-in must cause no denial on the store, which would fail the road it checks.
struct Entry {
    char kind = 0;  // 0: nothing
    ino_t inode = 0;
    mode_t mode = 0;
    uid_t uid = 0;
};

Entry entry_at(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    std::string name = path.substr(slash + 1);
    Entry entry;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return entry;
    while (dirent* d = readdir(dir)) {
        if (name != d->d_name) continue;
        entry.inode = d->d_ino;
        switch (d->d_type) {
            case DT_REG:
                entry.kind = 'f';
                break;
            case DT_DIR:
                entry.kind = 'd';
                break;
            case DT_LNK:
                entry.kind = 'l';
                break;
            case DT_FIFO:
                entry.kind = 'p';
                break;
            case DT_SOCK:
                entry.kind = 's';
                break;
            case DT_CHR:
                entry.kind = 'c';
                break;
            case DT_BLK:
                entry.kind = 'b';
                break;
            default:
                entry.kind = '?';
                break;
        }
    }
    closedir(dir);
    struct stat st;
    if ((entry.kind == 'f' || entry.kind == 'd') && lstat(path.c_str(), &st) == 0) {
        entry.mode = static_cast<mode_t>(st.st_mode & 07777);
        entry.uid = st.st_uid;
    }
    return entry;
}

// A regular file's content; nothing for anything else, which is never opened.
std::optional<std::string> read_file(const std::string& path) {
    if (entry_at(path).kind != 'f') return std::nullopt;
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string content;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof(buffer))) > 0) content.append(buffer, n);
    close(fd);
    return content;
}

// A road's id from a table row's name: lower case, words joined by "-".
std::string slug(const std::string& name) {
    std::string out;
    for (char c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            out += c;
        } else if (!out.empty() && out.back() != '-') {
            out += '-';
        }
    }
    while (!out.empty() && out.back() == '-') out.pop_back();
    return out;
}

// Text for a line of the log: bytes outside printable ASCII as \xNN.
std::string shown(const std::optional<std::string>& text) {
    if (!text) return "(nothing)";
    std::string out = "'";
    for (unsigned char c : *text) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            snprintf(hex, sizeof(hex), "\\x%02x", c);
            out += hex;
        }
    }
    return out + "'";
}

// --- The roads ----------------------------------------------------------------------------

// Paths of the store as the command sees them.
const std::string ROOT = SKU_ROOT;
const std::string STORE_DIR = SKUID_DIR_PATH;
const std::string FILE_PATH = SKUID_FILE_PATH;
const std::string TEMP = SKUID_TEMP_PATH;

// The road's /data/misc as planted, before it is mounted where the command sees it.
using Plant = std::function<void(const std::string& misc)>;

// What a road left, read after it: `what` is appended to for each promise broken.
struct Findings {
    std::string what;
    void broken(const std::string& text) {
        what += what.empty() ? text : "; " + text;
    }
};

// What stood at the road's names before the run, for the checks that something stayed as it was.
using Before = std::map<std::string, Entry>;
using Check = std::function<void(const Before& before, Findings& found)>;

struct Road {
    std::string id;
    Plant plant;
    std::vector<std::string> arguments;
    std::vector<std::pair<std::string, std::string>> switches;  // besides the two every road has
    Check check;
};

// The store as init leaves it (mkdir /data/misc/sku 0755 system system), with a file beside it
// that a link in the store may lead to.
void plant_root(const std::string& misc) {
    plant_folder(misc + "/sku");
    lchown((misc + "/sku").c_str(), SYSTEM, SYSTEM);
    plant_file(misc + "/elsewhere", ELSEWHERE_CONTENT);
    plant_folder(misc + "/elsewhere.d");
    plant_file(misc + "/elsewhere.d/kept", ELSEWHERE_CONTENT);
}

// The store with its identifier's folder, as a run of the command made it.
void plant_folders(const std::string& misc) {
    plant_root(misc);
    plant_folder(misc + "/sku/skuid");
    lchown((misc + "/sku/skuid").c_str(), SYSTEM, SYSTEM);
}

// An identifier stored, as a store leaves it.
void plant_identifier(const std::string& misc, const std::string& content) {
    plant_folders(misc);
    plant_file(misc + "/sku/skuid/skuid.prop", content, 0755);
    lchown((misc + "/sku/skuid/skuid.prop").c_str(), SYSTEM, SYSTEM);
}

// Everything planted in the identifier's folder becomes its owner's, as if a run of the
// command, or the owner's hand, had left it.
void own_planted(const std::string& misc) {
    nftw((misc + "/sku/skuid").c_str(),
         [](const char* path, const struct stat*, int, FTW*) {
             lchown(path, SYSTEM, SYSTEM);
             return 0;
         },
         8, FTW_PHYS);
}

std::optional<std::string> property(const std::string& name) {
    return read_file(std::string(PROPERTY_DIR) + "/" + name);
}

void expect_published(Findings& found, const std::optional<std::string>& value) {
    std::optional<std::string> published = property(SKUID_KEY_TEXT);
    if (published != value) {
        found.broken("published " + shown(published) + ", not " + shown(value));
    }
}

void expect_step(Findings& found, const std::string& step) {
    std::optional<std::string> marker = property("sys.vendor.sku.step");
    if (marker != step) found.broken("step " + shown(marker) + ", not " + shown(step));
}

// The identifier file holds `content`, as a store leaves it: the owner's, mode 0755.
void expect_identifier(Findings& found, const std::string& content) {
    std::optional<std::string> stored = read_file(FILE_PATH);
    if (stored != content) {
        found.broken("stored " + shown(stored) + ", not " + shown(content));
        return;
    }
    Entry file = entry_at(FILE_PATH);
    if (file.mode != 0755 || file.uid != SYSTEM) {
        found.broken("the identifier file has mode " + std::to_string(file.mode) + " and user " +
                     std::to_string(file.uid));
    }
}

void expect_nothing_at(Findings& found, const std::string& path) {
    if (entry_at(path).kind != 0) found.broken("something is left at " + path);
}

void expect_there(Findings& found, const std::string& path) {
    if (entry_at(path).kind == 0) found.broken("nothing is at " + path);
}

// What stood at `path` before the run stands there still: the same entry, not another.
void expect_unchanged(Findings& found, const Before& before, const std::string& path) {
    Entry then = before.at(path);
    Entry now = entry_at(path);
    if (now.kind != then.kind || now.inode != then.inode) {
        found.broken(path + " changed: " + std::string(1, then.kind ? then.kind : '-') + " to " +
                     std::string(1, now.kind ? now.kind : '-'));
    }
}

// Nothing outside the store was written through a link in it.
void expect_elsewhere_kept(Findings& found) {
    if (read_file(ELSEWHERE) != ELSEWHERE_CONTENT || read_file(KEPT) != ELSEWHERE_CONTENT) {
        found.broken("a file outside the store changed");
    }
}

const std::string ID = "ABC123";
const std::string OLD = "OLD789";
const std::string NEW = "NEW456";

const std::vector<std::pair<std::string, std::string>> FORCED = {
        {"sys.vendor.sku.force.reset", "yes"}};
const std::vector<std::pair<std::string, std::string>> RESET_ENABLED = {
        {"ro.vendor.sku.skuid.reset.enable", "yes"}};

std::vector<Road> roads() {
    std::vector<Road> all;
    // The main roads: the contract's life cycle.
    all.push_back({"main/publication-of-nothing",
                   plant_root,
                   {"0"},
                   {},
                   [](const Before&, Findings& found) {
                       expect_published(found, std::nullopt);
                       expect_step(found, FILE_UNREADABLE);
                       expect_there(found, STORE_DIR);
                   }});
    all.push_back(
            {"main/first-store", plant_root, {"1", ID}, {}, [](const Before&, Findings& found) {
                 expect_identifier(found, ID);
                 expect_nothing_at(found, TEMP);
                 expect_step(found, STORE_OPENED);
             }});
    all.push_back({"main/publication",
                   [](const std::string& misc) { plant_identifier(misc, ID); },
                   {"0"},
                   {},
                   [](const Before&, Findings& found) {
                       expect_published(found, ID);
                       expect_step(found, FILE_READ);
                   }});
    all.push_back({"main/refused-store",
                   [](const std::string& misc) { plant_identifier(misc, OLD); },
                   {"1", NEW},
                   {},
                   [](const Before&, Findings& found) {
                       expect_identifier(found, OLD);
                       expect_nothing_at(found, TEMP);
                       expect_step(found, FILE_READ);
                   }});
    all.push_back({"main/forced-store",
                   [](const std::string& misc) { plant_identifier(misc, OLD); },
                   {"1", NEW},
                   FORCED,
                   [](const Before&, Findings& found) {
                       expect_identifier(found, NEW);
                       expect_nothing_at(found, TEMP);
                       expect_step(found, STORE_OPENED);
                   }});
    all.push_back({"main/removal",
                   [](const std::string& misc) { plant_identifier(misc, OLD); },
                   {"2"},
                   RESET_ENABLED,
                   [](const Before&, Findings& found) {
                       expect_nothing_at(found, FILE_PATH);
                       expect_nothing_at(found, STORE_DIR);
                       expect_there(found, ROOT);
                       expect_step(found, FOLDER_FOUND);
                   }});
    all.push_back({"main/removal-not-enabled",
                   [](const std::string& misc) { plant_identifier(misc, OLD); },
                   {"2"},
                   {},
                   [](const Before&, Findings& found) {
                       expect_identifier(found, OLD);
                       expect_step(found, FOLDER_FOUND);
                   }});

    // Every form of the identifier file, published.
    for (const FileForm& form : FILE_FORMS) {
        all.push_back({"form/" + slug(form.name),
                       [content = form.content](const std::string& misc) {
                           plant_identifier(misc, content);
                       },
                       {"0"},
                       {},
                       [published = form.published, content = form.content](const Before&,
                                                                            Findings& found) {
                           expect_published(found, published);
                           expect_step(found, FILE_READ);
                           if (read_file(FILE_PATH) != content) {
                               found.broken("the identifier file changed");
                           }
                       }});
    }

    // Whatever stands at the identifier's path: published (nothing), stored over (forced),
    // removed.
    for (const AtIdentifier& entry : AT_IDENTIFIER) {
        std::string id = "entry/" + slug(entry.name);
        Plant plant = [plant = entry.plant](const std::string& misc) {
            plant_folders(misc);
            plant(misc + "/sku/skuid/skuid.prop", ELSEWHERE);
            own_planted(misc);
        };
        all.push_back({id + "/publication",
                       plant,
                       {"0"},
                       {},
                       [unreadable = entry.unreadable](const Before& before, Findings& found) {
                           expect_published(found, std::nullopt);
                           // Only a file the owner may read is read to its end.
                           bool readable = before.at(FILE_PATH).kind == 'f' && !unreadable;
                           expect_step(found, readable ? FILE_READ : FILE_UNREADABLE);
                           expect_unchanged(found, before, FILE_PATH);
                           expect_elsewhere_kept(found);
                       }});
        all.push_back({id + "/forced-store",
                       plant,
                       {"1", NEW},
                       FORCED,
                       [replaceable = entry.replaceable](const Before& before, Findings& found) {
                           if (replaceable) {
                               expect_identifier(found, NEW);
                           } else {
                               expect_unchanged(found, before, FILE_PATH);
                           }
                           expect_nothing_at(found, TEMP);
                           expect_step(found, STORE_OPENED);
                           expect_elsewhere_kept(found);
                       }});
        all.push_back({id + "/removal",
                       plant,
                       {"2"},
                       RESET_ENABLED,
                       [removable = entry.removable](const Before& before, Findings& found) {
                           if (removable) {
                               expect_nothing_at(found, FILE_PATH);
                               expect_nothing_at(found, STORE_DIR);
                           } else {
                               expect_unchanged(found, before, FILE_PATH);
                               expect_there(found, STORE_DIR);
                           }
                           expect_step(found, FOLDER_FOUND);
                           expect_elsewhere_kept(found);
                       }});
    }

    // Whatever a dead run or a hand left at the temporary's name, beside a stored identifier.
    for (const LeftAtTemporary& left : LEFT_AT_TEMPORARY) {
        std::string id = "temporary/" + slug(left.name);
        Plant plant = [leave = left.leave](const std::string& misc) {
            plant_identifier(misc, OLD);
            leave(misc + "/sku/skuid/skuid.prop.tmp", ELSEWHERE_FOLDER);
            own_planted(misc);
        };
        all.push_back(
                {id + "/publication", plant, {"0"}, {}, [](const Before& before, Findings& found) {
                     expect_published(found, OLD);
                     expect_step(found, FILE_READ);
                     expect_unchanged(found, before, TEMP);
                     expect_elsewhere_kept(found);
                 }});
        all.push_back({id + "/forced-store",
                       plant,
                       {"1", NEW},
                       FORCED,
                       [cleared = left.cleared](const Before& before, Findings& found) {
                           if (cleared) {
                               expect_identifier(found, NEW);
                               expect_nothing_at(found, TEMP);
                           } else {
                               expect_identifier(found, OLD);
                               expect_unchanged(found, before, TEMP);
                           }
                           expect_step(found, STORE_OPENED);
                           expect_elsewhere_kept(found);
                       }});
        all.push_back({id + "/removal",
                       plant,
                       {"2"},
                       RESET_ENABLED,
                       [cleared = left.cleared](const Before& before, Findings& found) {
                           expect_nothing_at(found, FILE_PATH);
                           if (cleared) {
                               expect_nothing_at(found, TEMP);
                               expect_nothing_at(found, STORE_DIR);
                           } else {
                               expect_unchanged(found, before, TEMP);
                               if (read_file(TEMP + "/inside") != "x") {
                                   found.broken("a removal deleted a tree");
                               }
                           }
                           expect_step(found, FOLDER_FOUND);
                           expect_elsewhere_kept(found);
                       }});
    }
    return all;
}

std::string road_misc(size_t index) {
    return std::string(ROADS) + "/" + std::to_string(index) + DATA_MISC;
}

// --- Preparing, before the policy is enforced ---------------------------------------------

selabel_handle* labels = nullptr;
std::string strip;  // the prefix a path loses before it is looked up
int labelled = 0;
int unlabelled = 0;

int label_one(const char* path, const struct stat* st, int, FTW*) {
    std::string lookup = path + strip.size();
    if (lookup.empty()) lookup = "/";
    char* context = nullptr;
    if (selabel_lookup(labels, &context, lookup.c_str(), st->st_mode) != 0) {
        unlabelled++;
        return 0;
    }
    if (lsetfilecon(path, context) == 0) {
        labelled++;
    } else {
        say("prepare: cannot label %s %s: %s", path, context, strerror(errno));
        unlabelled++;
    }
    freecon(context);
    return 0;
}

// Labels the tree at `path` (not crossing into other file systems) as setfiles would label it
// at the path it has without `prefix`.
void label_tree(const std::string& path, const std::string& prefix = "") {
    strip = prefix;
    nftw(path.c_str(), label_one, 16, FTW_PHYS | FTW_MOUNT);
}

constexpr char FILE_CONTEXTS[] = "/system/etc/selinux/file_contexts";

int prepare() {
    selinux_opt option = {SELABEL_OPT_PATH, FILE_CONTEXTS};
    labels = selabel_open(SELABEL_CTX_FILE, &option, 1);
    if (labels == nullptr) {
        say("prepare: cannot read %s: %s", FILE_CONTEXTS, strerror(errno));
        return 1;
    }
    std::vector<Road> all = roads();
    mkdir(ROADS, 0700);
    for (size_t i = 0; i < all.size(); i++) {
        std::string misc = road_misc(i);
        std::string parent = misc.substr(0, misc.rfind('/'));
        mkdir(parent.substr(0, parent.rfind('/')).c_str(), 0700);
        mkdir(parent.c_str(), 0771);
        mkdir(misc.c_str(), 01771);
        chown(misc.c_str(), SYSTEM, MISC);
        chmod(misc.c_str(), 01771);
        all[i].plant(misc);
    }
    // The tables' helpers assert, or skip what they cannot plant, with GoogleTest: outside a
    // test, either is recorded on the run's own result.
    if (::testing::UnitTest::GetInstance()->ad_hoc_test_result().total_part_count() > 0) {
        say("prepare: FAIL: a road's store could not be planted");
        return 1;
    }
    // Every file system the roads touch, each labelled where it is mounted; the roads' trees as
    // if each stood at /data/misc.
    std::set<dev_t> done;
    for (const char* mount : {"/", "/dev", PROPERTY_DIR, "/data"}) {
        struct stat st;
        if (stat(mount, &st) == 0 && done.insert(st.st_dev).second) label_tree(mount);
    }
    for (size_t i = 0; i < all.size(); i++) {
        std::string root = std::string(ROADS) + "/" + std::to_string(i);
        label_tree(root + "/data", root);
    }
    say("prepare: %zu roads planted; %d entries labelled, %d with no label", all.size(), labelled,
        unlabelled);
    return 0;
}

// --- The property service -----------------------------------------------------------------

struct PropertyContext {
    std::string name;
    std::string context;
    bool exact;
};

std::vector<PropertyContext> property_contexts;
std::set<std::string> set_once;  // the "ro." properties set since the last boot

bool load_property_contexts() {
    std::ifstream in(PROPERTY_CONTEXTS);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string name, context, kind;
        if (!(words >> name >> context) || name[0] == '#') continue;
        bool exact = (words >> kind) && kind == "exact";
        property_contexts.push_back({name, context, exact});
    }
    return !property_contexts.empty();
}

// init's lookup: a line for exactly this name, else the longest prefix that is no exact line.
std::string context_of(const std::string& name) {
    const PropertyContext* best = nullptr;
    for (const PropertyContext& c : property_contexts) {
        if (c.exact && c.name == name) return c.context;
    }
    for (const PropertyContext& c : property_contexts) {
        bool matches = !c.exact && (c.name == "*" || name.rfind(c.name, 0) == 0);
        size_t length = c.name == "*" ? 0 : c.name.size();
        if (matches && (best == nullptr || length > (best->name == "*" ? 0 : best->name.size()))) {
            best = &c;
        }
    }
    return best != nullptr ? best->context : "u:object_r:default_prop:s0";
}

// Writes the property's file, labelled with its type, whole: a reader sees the old value or the
// new one.
bool write_property(const std::string& name, const std::string& value) {
    std::string context = context_of(name);
    std::string path = std::string(PROPERTY_DIR) + "/" + name;
    std::string temporary = std::string(PROPERTY_DIR) + "/.set";
    if (setfscreatecon(context.c_str()) != 0) return false;
    unlink(temporary.c_str());
    bool written = write_file(temporary, value, 0444);
    setfscreatecon(nullptr);
    if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

// A set by init itself (its own, a build's): no caller to check, but the same rules.
uint32_t set_property(const std::string& name, const std::string& value) {
    if (!is_legal_name(name)) return PROPERTY_INVALID_NAME;
    if (!is_settable(name, value)) return PROPERTY_INVALID_VALUE;
    if (is_read_only_name(name) && set_once.count(name) > 0) return PROPERTY_READ_ONLY_ALREADY_SET;
    if (!write_property(name, value)) return PROPERTY_SET_FAILED;
    if (is_read_only_name(name)) set_once.insert(name);
    return PROPERTY_SET_DONE;
}

// A fresh boot's properties: none, then the switches a build and the device's init scripts set.
void boot_properties(const std::vector<std::pair<std::string, std::string>>& switches) {
    DIR* folder = opendir(PROPERTY_DIR);
    if (folder != nullptr) {
        while (dirent* d = readdir(folder)) {
            if (strcmp(d->d_name, ".") != 0 && strcmp(d->d_name, "..") != 0) {
                unlinkat(dirfd(folder), d->d_name, 0);
            }
        }
        closedir(folder);
    }
    set_once.clear();
    std::vector<std::pair<std::string, std::string>> all = {{"ro.vendor.sku.enable", "yes"},
                                                            {"sys.vendor.sku.debug", "yes"}};
    all.insert(all.end(), switches.begin(), switches.end());
    for (const auto& [name, value] : all) {
        if (set_property(name, value) != PROPERTY_SET_DONE) {
            say("sku-kernel: cannot set %s", name.c_str());
        }
    }
}

// Whether the policy lets `caller` (pid, user, group, context) set a property of type `target`:
// the kernel's answer for property_service set, as init asks it. A refusal is logged as init logs
// it, unless the policy says not to audit it; a grant, when the policy says to audit it (the
// kernel stage's coverage run). (libselinux's selinux_check_access would say yes to everything
// here: it asks nothing of a system without /etc/selinux/config.)
bool may_set(const ucred& caller, const char* context, const std::string& target,
             const std::string& name) {
    security_class_t service = string_to_security_class("property_service");
    access_vector_t set = service != 0 ? string_to_av_perm(service, "set") : 0;
    av_decision decision = {};
    if (set == 0 || security_compute_av(context, target.c_str(), service, set, &decision) != 0) {
        say("init: cannot ask the policy whether %s may set %s: %s", context, name.c_str(),
            strerror(errno));
        return false;
    }
    bool allowed = (decision.allowed & set) != 0;
    bool permissive = (decision.flags & SELINUX_AVD_FLAGS_PERMISSIVE) != 0;
    // A refusal is logged unless the policy says not to audit it; a grant, when it says to.
    bool logged = allowed ? (decision.auditallow & set) != 0 : (decision.auditdeny & set) != 0;
    if (logged) {
        say("init: avc:  %s  { set } for property=%s pid=%d uid=%u gid=%u scontext=%s "
            "tcontext=%s tclass=property_service permissive=%d",
            allowed ? "granted" : "denied", name.c_str(), caller.pid, caller.uid, caller.gid,
            context, target.c_str(), permissive ? 1 : 0);
    }
    return allowed || permissive;
}

bool receive_all(int fd, void* data, size_t size) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        pollfd wait = {fd, POLLIN, 0};
        if (poll(&wait, 1, PROPERTY_REPLY_WAIT_MS) != 1) return false;
        ssize_t n = recv(fd, p, size, 0);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool receive_string(int fd, std::string* text) {
    uint32_t length;
    if (!receive_all(fd, &length, sizeof(length)) || length > 65536) return false;
    text->resize(length);
    return length == 0 || receive_all(fd, text->data(), length);
}

// Who asked the service for a set during the road: pid and context, one entry a set.
std::vector<std::pair<pid_t, std::string>> callers;

// One caller's set: who asks, whether the policy lets it set the property's type, and the set.
void serve(int listener) {
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    ucred credentials = {};
    socklen_t size = sizeof(credentials);
    char* caller_context = nullptr;
    uint32_t command = 0;
    std::string name, value;
    uint32_t result = PROPERTY_READ_DATA_FAILED;
    bool known = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
                 getpeercon(fd, &caller_context) == 0;
    if (!known) {
        result = PROPERTY_SET_FAILED;
    } else {
        callers.emplace_back(credentials.pid, caller_context);
        if (!receive_all(fd, &command, sizeof(command))) {
        } else if (command != PROPERTY_SET_COMMAND) {
            result = PROPERTY_INVALID_COMMAND;
        } else if (receive_string(fd, &name) && receive_string(fd, &value)) {
            std::string context = context_of(name);
            if (!is_legal_name(name)) {
                result = PROPERTY_INVALID_NAME;
            } else if (!may_set(credentials, caller_context, context, name)) {
                result = PROPERTY_PERMISSION_DENIED;
            } else {
                result = set_property(name, value);
            }
            if (result != PROPERTY_SET_DONE) {
                say("init: Unable to set property '%s' from uid:%u gid:%u pid:%d: error 0x%x",
                    name.c_str(), credentials.uid, credentials.gid, credentials.pid, result);
            }
        }
    }
    send(fd, &result, sizeof(result), MSG_NOSIGNAL);
    freecon(caller_context);
    close(fd);
}

int listen_for_sets() {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, PROPERTY_SERVICE_SOCKET, sizeof(address.sun_path) - 1);
    unlink(PROPERTY_SERVICE_SOCKET);
    // Labelled as init's: property_socket, from file_contexts.
    char* context = nullptr;
    if (fd < 0 || selabel_lookup(labels, &context, PROPERTY_SERVICE_SOCKET, S_IFSOCK) != 0 ||
        setfscreatecon(context) != 0) {
        freecon(context);
        return -1;
    }
    bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    setfscreatecon(nullptr);
    freecon(context);
    if (!bound || chmod(PROPERTY_SERVICE_SOCKET, 0666) != 0 || listen(fd, 8) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// --- A road -------------------------------------------------------------------------------

// Runs the command as init starts a service, serving its sets until it exits. Its pid, or -1.
pid_t run_command(int listener, const std::vector<std::string>& arguments, bool* finished) {
    pid_t pid = fork();
    if (pid == 0) {
        int null_fd = open("/dev/null", O_RDWR);
        if (null_fd < 0 || dup2(null_fd, 0) < 0 || dup2(null_fd, 1) < 0 || dup2(null_fd, 2) < 0) {
            _exit(126);
        }
        if (null_fd > 2) close(null_fd);
        umask(077);
        if (setgroups(0, nullptr) != 0 || setresgid(SYSTEM, SYSTEM, SYSTEM) != 0 ||
            setresuid(SYSTEM, SYSTEM, SYSTEM) != 0) {
            _exit(126);
        }
        std::vector<char*> argv = {const_cast<char*>(COMMAND)};
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        char path[] = "PATH=/system/bin:/system_ext/bin";
        char* env[] = {path, nullptr};
        execve(COMMAND, argv.data(), env);
        _exit(127);
    }
    *finished = false;
    if (pid < 0) return -1;
    time_t deadline = time(nullptr) + ROAD_SECONDS;
    int status = 0;
    while (time(nullptr) < deadline) {
        pollfd wait = {listener, POLLIN, 0};
        if (poll(&wait, 1, 20) == 1) serve(listener);
        if (waitpid(pid, &status, WNOHANG) == pid) {
            *finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            if (!*finished) say("sku-kernel: the command ended with status 0x%x", status);
            return pid;
        }
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    say("sku-kernel: the command ran for more than %d s", ROAD_SECONDS);
    return pid;
}

bool run_road(int listener, size_t index, const Road& road) {
    boot_properties(road.switches);
    std::string misc = road_misc(index);
    if (mount(misc.c_str(), DATA_MISC, nullptr, MS_BIND, nullptr) != 0) {
        say("sku-kernel: road %s: FAIL: cannot mount its store: %s", road.id.c_str(),
            strerror(errno));
        return false;
    }
    Before before;
    for (const std::string& path : {FILE_PATH, TEMP, STORE_DIR}) before[path] = entry_at(path);
    bool finished = false;
    callers.clear();
    pid_t pid = run_command(listener, road.arguments, &finished);
    Findings found;
    if (pid < 0) found.broken("the command could not be started");
    if (pid >= 0 && !finished) found.broken("the command did not exit with status 0");
    // The command ran in its own domain: with the debug switch on, every road sets a step
    // marker, and the service saw who asked.
    if (callers.empty()) found.broken("no set reached the property service");
    for (const auto& [caller, context] : callers) {
        if (caller != pid || context != COMMAND_DOMAIN) {
            found.broken("a set came from " + context + " (pid " + std::to_string(caller) + ")");
        }
    }
    road.check(before, found);
    if (umount2(DATA_MISC, MNT_DETACH) != 0) found.broken("its store could not be unmounted");
    if (found.what.empty()) {
        say("sku-kernel: road %s pid=%d: ok", road.id.c_str(), pid);
    } else {
        say("sku-kernel: road %s pid=%d: FAIL: %s", road.id.c_str(), pid, found.what.c_str());
    }
    return found.what.empty();
}

// The roads the kernel command line asks for (sku.roads=ID,ID...); all without it.
std::vector<std::string> chosen_roads() {
    std::ifstream in("/proc/cmdline");
    std::string word;
    std::vector<std::string> prefixes;
    while (in >> word) {
        if (word.rfind("sku.roads=", 0) != 0) continue;
        std::istringstream list(word.substr(strlen("sku.roads=")));
        std::string prefix;
        while (std::getline(list, prefix, ',')) prefixes.push_back(prefix);
    }
    return prefixes;
}

bool chosen(const std::vector<std::string>& prefixes, const std::string& id) {
    if (prefixes.empty()) return true;
    for (const std::string& p : prefixes) {
        if (id == p || id.rfind(p + "/", 0) == 0) return true;
    }
    return false;
}

// The end of the run: as PID 1, the guest's; else, back to the script that started it.
int finish(int status) {
    sync();
    if (getpid() != 1) return status;
    reboot(RB_POWER_OFF);
    // Should init lack the right, its exit stops the kernel, and the emulator with it.
    _exit(status);
}

int run() {
    kmsg = open("/dev/kmsg", O_WRONLY | O_CLOEXEC);
    char* context = nullptr;
    getcon(&context);
    int enforcing = security_getenforce();
    say("sku-kernel: init runs in %s, enforcing %d", context != nullptr ? context : "?", enforcing);
    bool in_init = context != nullptr && strcmp(context, "u:r:init:s0") == 0;
    freecon(context);
    if (!in_init || enforcing != 1) {
        say("sku-kernel: FAIL: not in init's domain under an enforced policy");
        return finish(1);
    }
    selinux_opt option = {SELABEL_OPT_PATH, FILE_CONTEXTS};
    labels = selabel_open(SELABEL_CTX_FILE, &option, 1);
    int listener = labels != nullptr && load_property_contexts() ? listen_for_sets() : -1;
    if (listener < 0) {
        say("sku-kernel: FAIL: no property service: %s", strerror(errno));
        return finish(1);
    }
    std::vector<std::string> prefixes = chosen_roads();
    std::vector<Road> all = roads();
    int ran = 0;
    int failed = 0;
    for (size_t i = 0; i < all.size(); i++) {
        if (!chosen(prefixes, all[i].id)) continue;
        ran++;
        if (!run_road(listener, i, all[i])) failed++;
    }
    // The kernel's audit records are printed by a thread of their own: the last road's are given
    // time to show before the line that ends the run.
    sleep(2);
    say("sku-kernel: done: %d roads, %d failed", ran, failed);
    return finish(failed == 0 && ran > 0 ? 0 : 1);
}

}  // namespace

int main(int argc, char** argv) {
    bool prepared = argc == 3 && strcmp(argv[1], "prepare") == 0;
    bool running = (argc == 3 && strcmp(argv[1], "run") == 0) || (argc == 1 && getpid() == 1);
    if (!prepared && !running) {
        fprintf(stderr, "usage: %s prepare|run ROOT (or, as PID 1, no argument)\n", argv[0]);
        return 2;
    }
    if (argc == 3 && (chroot(argv[2]) != 0 || chdir("/") != 0)) {
        fprintf(stderr, "init: cannot change root to %s: %s\n", argv[2], strerror(errno));
        return 1;
    }
    return prepared ? prepare() : run();
}
