// SPDX-License-Identifier: Apache-2.0

#include "tests/end_to_end/device.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

#include "tests/traces/strace.h"

extern char** environ;

namespace {

// The exit status of a run in which a sanitizer (the asan test preset) or valgrind
// (tools/memcheck) found something.
constexpr int CHECKER_EXIT_STATUS = 86;

// SKU_RUN_UNDER: words that every run of the command that has no wrapper of its own runs under,
// a checker such as valgrind (tools/memcheck), so that the suite's own runs are the checker's
// roads. A traced run is left alone, since two tracers cannot follow one process, and so is a
// run that preloads an allocator of its own, which valgrind's would replace.
std::vector<std::string> run_under() {
    std::vector<std::string> words;
    const char* text = getenv("SKU_RUN_UNDER");
    std::istringstream stream(text != nullptr ? text : "");
    for (std::string word; stream >> word;) words.push_back(word);
    return words;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// The host log shows records as logcat does: a line for each line of the message, each with the
// record's header, and no empty line for a line feed that ends it. The lines of one record share
// their header, which no other record has (its time is in microseconds, and always later), so
// that a record is a run of lines with the same header. Records of other tags (the property
// store's "libc") are left among the stray text.
void parse_log(const std::string& err, Outcome& run) {
    const std::regex& header = log_header();
    std::string last_header;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (!std::regex_search(line, match, header, std::regex_constants::match_continuous) ||
            match.str(2) != "zel_init_sku") {
            run.stray_err += line + "\n";
            last_header.clear();
            continue;
        }
        std::string text = line.substr(static_cast<size_t>(match.length(0))) + "\n";
        if (match.str(0) == last_header) {
            run.log.back().text += text;
        } else {
            run.log.push_back({match.str(1)[0], text});
            last_header = match.str(0);
        }
    }
}

// Everything in a folder, whoever made it, but not the folder itself.
int remove_entry(const char* path, const struct stat*, int, struct FTW* walk) {
    return walk->level > 0 ? remove(path) : 0;
}

const char* trace_dir() {
    const char* folder = getenv("SKU_TRACE_DIR");
    return folder != nullptr && *folder != '\0' ? folder : nullptr;
}

// The SELinux class of what stands at a path, as the kernel checks it: a link, a FIFO or a
// socket is not a file.
const char* object_class(mode_t mode) {
    switch (mode & S_IFMT) {
        case S_IFDIR:
            return "dir";
        case S_IFLNK:
            return "lnk_file";
        case S_IFIFO:
            return "fifo_file";
        case S_IFSOCK:
            return "sock_file";
        case S_IFCHR:
            return "chr_file";
        case S_IFBLK:
            return "blk_file";
        default:
            return "file";
    }
}

// What stands under the device's /data, a line {"entry": CLASS, "path": PATH} each, by device
// path (see kept_calls).
std::string list_entries(const std::string& device) {
    static std::string* listing;
    static size_t prefix;
    std::string entries;
    listing = &entries;
    prefix = device.size();
    nftw((device + "/data").c_str(),
         [](const char* path, const struct stat* st, int, struct FTW*) {
             *listing += std::string("{\"entry\": ") + json_text(object_class(st->st_mode)) +
                         ", \"path\": " + json_text(path + prefix) + "}\n";
             return 0;
         },
         16, FTW_PHYS);
    return entries;
}

// With SKU_TRACE_DIR set, the calls of every trace a run recorded are also kept there, as the
// suite reads them (kept_calls), in a file of its own named after the test, for
// tools/check-platform to derive from them the permissions the command's system calls need on a
// device. The file starts with what stood under /data when the run started (list_entries), so
// that each call's object has its own class.
void keep_trace(const std::string& entries, const std::string& trace) {
    const char* folder = trace_dir();
    if (folder == nullptr || trace.empty()) return;
    std::string name = "run";
    if (const auto* test = testing::UnitTest::GetInstance()->current_test_info()) {
        name = std::string(test->test_suite_name()) + "." + test->name();
        std::replace(name.begin(), name.end(), '/', '_');
    }
    std::string path = std::string(folder) + "/" + name + ".XXXXXX";
    std::string kept = entries + kept_calls(trace);
    int fd = mkstemp(path.data());
    ssize_t written = fd >= 0 ? write(fd, kept.data(), kept.size()) : -1;
    if (fd >= 0) close(fd);
    if (written != static_cast<ssize_t>(kept.size())) {
        ADD_FAILURE() << "cannot keep the trace in " << folder;
    }
}

}  // namespace

const std::regex& log_header() {
    static const std::regex header = [] {
        std::ifstream file(LOG_HEADER_FILE);
        std::string pattern;
        for (std::string line; std::getline(file, line);) {
            if (!line.empty() && line[0] != '#') pattern = line;
        }
        if (pattern.empty()) ADD_FAILURE() << "no pattern in " << LOG_HEADER_FILE;
        return std::regex(pattern);
    }();
    return header;
}

void PrintTo(const LogRecord& record, std::ostream* os) {
    *os << record.priority << " \"" << testing::PrintToString(record.text) << "\"";
}

std::vector<std::string> built(const std::string& program) {
    std::vector<std::string> words;
    if (*COMMAND_EMULATOR != '\0') words.push_back(COMMAND_EMULATOR);
    words.push_back(program);
    return words;
}

std::vector<std::string> texts(const std::vector<LogRecord>& log) {
    std::vector<std::string> result;
    for (const auto& record : log) result.push_back(record.text);
    return result;
}

void DeviceTest::SetUp() {
    folder_ = std::make_unique<TemporaryDir>();
    device_ = folder_->path;
    ASSERT_TRUE(is_dir("")) << device_;
    ASSERT_EQ(mkdir((device_ + "/data").c_str(), 0755), 0);
    // /data/misc as a device has it: system:misc 01771.
    std::string misc = device_ + "/data/misc";
    ASSERT_EQ(mkdir(misc.c_str(), 0771), 0);
    ASSERT_EQ(chmod(misc.c_str(), 01771), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(misc.c_str(), OWNER_UID, MISC_GID), 0);
    }
    ASSERT_EQ(mkdir((device_ + "/properties").c_str(), 0755), 0);
}

// The runs leave files in the device's folder, some of them of other users: they go first, and
// then the folder with them.
void DeviceTest::TearDown() {
    nftw(device_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    folder_.reset();
}

void DeviceTest::renew() {
    TearDown();
    SetUp();
}

void DeviceTest::make_store_dirs() {
    make_dir(SKU_ROOT);
    make_dir(SKUID_DIR_PATH);
}

void DeviceTest::store_file(const std::string& content) {
    make_store_dirs();
    write_file(SKUID_FILE_PATH, content, 0755);
}

Started DeviceTest::spawn(const std::vector<std::string>& command, const RunOptions& options) {
    std::vector<std::string> words = {SANDBOX};
    words.insert(words.end(), options.sandbox.begin(), options.sandbox.end());
    words.push_back(device_);
    words.push_back("--");
    words.insert(words.end(), command.begin(), command.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    Started run;
    std::string number = std::to_string(runs_++);
    run.out = device_ + "/stdout." + number;
    run.err = device_ + "/stderr." + number;
    run.trace = device_ + "/trace." + number;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    int broken_pipe[2] = {-1, -1};
    if (options.broken_stdout && pipe(broken_pipe) == 0) {
        close(broken_pipe[0]);  // the reader is gone before the run starts
        posix_spawn_file_actions_adddup2(&actions, broken_pipe[1], 1);
        posix_spawn_file_actions_addclose(&actions, broken_pipe[1]);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, run.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    }
    bool traced = std::find(command.begin(), command.end(), TRACE_PATH) != command.end();
    if (traced) {
        // The tracer opens it again by its /proc path, as whichever user the run is: anyone may
        // write it.
        int trace_fd = open(run.trace.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (trace_fd >= 0) {
            fchmod(trace_fd, 0666);
            close(trace_fd);
        }
        posix_spawn_file_actions_addopen(&actions, 3, run.trace.c_str(), O_WRONLY, 0);
        if (trace_dir() != nullptr) {
            run.entries = list_entries(device_);
            // A tracer told to record only the calls on some paths leaves out the others: the
            // trace says so, for a reader not to take what it misses as never done.
            for (size_t i = 0; i + 1 < command.size(); i++) {
                if (command[i] == "-P")
                    run.entries += "{\"only_calls_on\": " + json_text(command[i + 1]) + "}\n";
            }
        }
    }
    if (options.merged_output) {
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, run.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    }
    // LeakSanitizer cannot work under strace; the runs that are not traced check for leaks.
    // A preloaded library comes before AddressSanitizer's runtime, which it must be told.
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; variable++) {
        environment.push_back(*variable);
        if (environment.back().rfind("ASAN_OPTIONS=", 0) == 0) {
            if (!options.wrapper.empty()) environment.back() += ":detect_leaks=0";
            if (!options.preload.empty()) environment.back() += ":verify_asan_link_order=0";
        }
    }
    std::vector<char*> envp;
    for (auto& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);

    int spawned = posix_spawn(&run.pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (broken_pipe[1] >= 0) close(broken_pipe[1]);
    EXPECT_EQ(spawned, 0) << "cannot start " << argv[0];
    if (spawned != 0) run.pid = -1;
    return run;
}

Started DeviceTest::start(const std::vector<std::string>& args, const RunOptions& options) {
    RunOptions effective = options;
    const auto& words = options.sandbox;
    if (std::find(words.begin(), words.end(), "--uid") == words.end() &&
        std::find(words.begin(), words.end(), "--root") == words.end()) {
        RunOptions owner = as_owner();
        effective.sandbox.insert(effective.sandbox.begin(), owner.sandbox.begin(),
                                 owner.sandbox.end());
    }
    std::vector<std::string> command = options.wrapper;
    if (!options.preload.empty()) {
        // Mounted in the sandbox; under the emulator it is the emulated program's to load.
        std::string library =
                "/system_ext/lib64/" + options.preload.substr(options.preload.rfind('/') + 1);
        effective.sandbox.insert(effective.sandbox.end(), {"--lib", options.preload});
        std::string preload = "LD_PRELOAD=" + library;
        command.insert(command.end(),
                       {"env", *COMMAND_EMULATOR != '\0' ? "QEMU_SET_ENV=" + preload : preload});
    }
    if (options.wrapper.empty() && options.preload.empty()) {
        static const std::vector<std::string> checker = run_under();
        command.insert(command.end(), checker.begin(), checker.end());
    }
    for (auto& word : built(ZEL_INIT_SKU)) command.push_back(word);
    command.insert(command.end(), args.begin(), args.end());
    return spawn(command, effective);
}

Outcome DeviceTest::finish(const Started& run) {
    Outcome result;
    if (run.pid > 0) {
        // The sandbox takes the whole run with it when it is killed (bwrap --die-with-parent).
        int status = 0;
        pid_t waited = 0;
        for (int ms = 0; ms < RUN_TIMEOUT_SECONDS * 1000 && waited == 0; ms += 10) {
            waited = waitpid(run.pid, &status, WNOHANG);
            if (waited == 0) usleep(10000);
        }
        if (waited == 0) {
            kill(run.pid, SIGKILL);
            waitpid(run.pid, &status, 0);
            result.hung = true;
            ADD_FAILURE() << "the run hung: killed after " << RUN_TIMEOUT_SECONDS << " s";
        } else if (waited == run.pid) {
            result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
    }
    result.out = slurp(run.out);
    result.trace = slurp(run.trace);
    keep_trace(run.entries, result.trace);
    std::string err_text = slurp(run.err);
    parse_log(err_text, result);
    unlink(run.out.c_str());
    unlink(run.err.c_str());
    unlink(run.trace.c_str());
    EXPECT_NE(result.status, CHECKER_EXIT_STATUS) << err_text << result.out;
    return result;
}

Outcome DeviceTest::run(const std::vector<std::string>& args, const RunOptions& options) {
    return finish(start(args, options));
}

Outcome DeviceTest::run_program(const std::vector<std::string>& command,
                                const RunOptions& options) {
    return finish(spawn(command, options));
}

namespace {

// Writes a fixture file; a fixture that cannot be written fails the test, since every check
// after it would be checking something else.
void write_fixture(const std::string& path, const std::string& content) {
    std::ofstream file(path, std::ios::binary);
    file << content;
    file.close();
    if (!file) ADD_FAILURE() << "cannot write the fixture " << path;
}

}  // namespace

void DeviceTest::set_prop(const std::string& name, const std::string& value) {
    write_fixture(device_ + "/properties/" + name, value);
}

std::optional<std::string> DeviceTest::prop(const std::string& name) const {
    std::string path = device_ + "/properties/" + name;
    if (access(path.c_str(), F_OK) != 0) return std::nullopt;
    return slurp(path);
}

void DeviceTest::clear_prop(const std::string& name) {
    unlink((device_ + "/properties/" + name).c_str());
}

void DeviceTest::enable(bool debug) {
    set_prop("ro.vendor.sku.enable", "yes");
    if (debug) set_prop("sys.vendor.sku.debug", "yes");
}

void DeviceTest::reboot() {
    clear_prop("ro.vendor.sku.skuid");
    clear_prop("sys.vendor.sku.step");
}

std::string DeviceTest::host_path(const std::string& device_path) const {
    return device_ + device_path;
}

void DeviceTest::write_file(const std::string& device_path, const std::string& content,
                            mode_t mode) {
    std::string path = host_path(device_path);
    write_fixture(path, content);
    if (chmod(path.c_str(), mode) != 0) ADD_FAILURE() << "cannot set the mode of " << path;
}

std::optional<std::string> DeviceTest::read_file(const std::string& device_path) const {
    struct stat st;
    std::string path = host_path(device_path);
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return slurp(path);
}

bool DeviceTest::exists(const std::string& device_path) const {
    struct stat st;
    return lstat(host_path(device_path).c_str(), &st) == 0;
}

bool DeviceTest::is_dir(const std::string& device_path) const {
    struct stat st;
    return stat(host_path(device_path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

mode_t DeviceTest::mode_of(const std::string& device_path) const {
    struct stat st;
    if (lstat(host_path(device_path).c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

std::vector<std::string> DeviceTest::list_dir(const std::string& device_path) const {
    std::vector<std::string> names;
    DIR* dir = opendir(host_path(device_path).c_str());
    if (dir == nullptr) return names;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

void DeviceTest::make_dir(const std::string& device_path, mode_t mode) {
    std::string path = host_path(device_path);
    ASSERT_EQ(mkdir(path.c_str(), mode), 0) << path;
    chmod(path.c_str(), mode);
}

RunOptions DeviceTest::as_owner() {
    if (geteuid() == 0) {
        // Another run may be changing the store meanwhile: an entry that went is skipped.
        static const auto give = [](const char* path, const struct stat*, int, struct FTW* at) {
            lchown(path, OWNER_UID, at->level == 0 ? MISC_GID : OWNER_UID);
            return 0;
        };
        nftw(host_path("/data/misc").c_str(), give, 16, FTW_PHYS);
    }
    return as_user(OWNER_UID);
}

RunOptions DeviceTest::as_user(uid_t uid) {
    RunOptions options;
    options.sandbox = {"--uid", std::to_string(uid)};
    return options;
}

RunOptions DeviceTest::as_root() {
    RunOptions options;
    options.sandbox = {"--root"};
    return options;
}

void DeviceTest::symlink_at(const std::string& target, const std::string& device_path) {
    ASSERT_EQ(symlink(target.c_str(), host_path(device_path).c_str()), 0);
}
