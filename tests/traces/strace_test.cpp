// SPDX-License-Identifier: Apache-2.0

// The strace reader (strace.h) on traces written here as strace -f -y -xx -s 4096 prints them:
// what it makes of each call a store makes, of the lines that are not calls, of a call that -f
// split in two, of a path relative to a folder's descriptor, and the kept form of what it read.
// No run and no strace: a fault in the reader shows here before it hides one in a store.
#include <sys/types.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cases/contract.h"
#include "tests/cases/test_name.h"
#include "tests/traces/strace.h"
#include "tests/traces/trace_text.h"

using namespace std::string_literals;

namespace {

// What the reader must make of an argument, and of a call.
struct Arg {
    // Compared against TraceArgument::text, which holds the argument as strace printed it but with
    // its strings and descriptor paths already decoded. Rows therefore spell raw bytes here, not
    // escapes.
    std::string text;
    // Defaults to empty so that a row can give only the text. A word such as a flag has no
    // strings, path or number.
    std::vector<std::string> strings = {};
    // Compared against TraceArgument::descriptor_path.
    std::string path = {};
    // Compared against TraceArgument::number(), which is computed, not stored. It is nullopt when
    // the text does not start with a number, as for AT_FDCWD<...> or a flag.
    std::optional<long> number = std::nullopt;

    // Defaulted equality compares every field, so EXPECT_EQ on vectors of Arg fails when any
    // single field differs.
    bool operator==(const Arg&) const = default;
};

// Googletest finds this overload by argument-dependent lookup to print an Arg in a failure
// message. The text goes through quoted with \x escapes so that a NUL or a byte past ASCII shows
// as, say, \xe9 instead of raw.
void PrintTo(const Arg& arg, std::ostream* os) {
    *os << "{" << quoted(arg.text, "\\x%02x") << ", strings " << testing::PrintToString(arg.strings)
        << ", path " << arg.path << ", number "
        << (arg.number ? std::to_string(*arg.number) : "none") << "}";
}

// The expected form of a TracedCall. Its field order differs from TracedCall's, with line before
// result, because the TRACES rows fill it positionally; reordering the fields would shift every
// row's values.
struct Call {
    // Compared with the number strace printed before the call, or 0 for a trace written without
    // -f.
    pid_t pid;
    std::string name;
    std::vector<Arg> arguments;
    // Compared with TracedCall::line, which parse_trace rebuilds with single spaces around " = "
    // whatever padding strace used.
    std::string line;  // decoded
    // nullopt only where strace printed "= ?", as for exit_group.
    std::optional<long> result;
    // These defaults let the row for a successful call stop after result.
    std::string error = {};
    std::string result_path = {};
    // True only when a whole word after the result is "(INJECTED)"; "(DELAYED)" leaves it false.
    bool injected = false;

    // As for Arg, every field takes part, including each argument through Arg's own equality.
    bool operator==(const Call&) const = default;
};

// Prints each call on its own indented lines, so that a failing EXPECT_EQ over a vector of calls
// shows which one differs. A missing result prints as none.
void PrintTo(const Call& call, std::ostream* os) {
    *os << "\n  pid " << call.pid << " " << call.name << " "
        << testing::PrintToString(call.arguments) << " = "
        << (call.result ? std::to_string(*call.result) : "none") << " error " << call.error
        << " result_path " << call.result_path << (call.injected ? " injected" : "") << "\n  line "
        << quoted(call.line, "\\x%02x");
}

// Converts what parse_trace returned into a comparable Call. Each argument's number goes through
// number(), so its octal, hexadecimal and decimal reading is checked too. The braces list fields
// in Call's order, not TracedCall's.
Call seen(const TracedCall& traced) {
    Call call{traced.pid,         traced.name,    {}, traced.line, traced.result, traced.error,
              traced.result_path, traced.injected};
    for (const auto& argument : traced.arguments) {
        call.arguments.push_back(
                {argument.text, argument.strings, argument.descriptor_path, argument.number()});
    }
    return call;
}

// The arguments as the reader decodes them: a descriptor and its path, AT_FDCWD and the working
// folder's, a string, and a word of strace's own (a flag, a number).
Arg fd_arg(int number, const std::string& path) {
    // For example, fd_arg(5, "/tmp/a") expects the text "5</tmp/a>", the path "/tmp/a" and the
    // number 5. number() reads the digits before '<'.
    return {std::to_string(number) + "<" + path + ">", {}, path, number};
}
// Defaults to the root, which rows use where the working folder does not matter.
Arg cwd_arg(const std::string& path = "/") {
    // No number is expected, because AT_FDCWD does not start with a digit and number() finds none.
    return {"AT_FDCWD<" + path + ">", {}, path};
}
Arg str_arg(const std::string& bytes) {
    // The expected text holds the decoded bytes between plain quotes, because the reader writes
    // decoded bytes into text and does not escape them again.
    return {'"' + bytes + '"', {bytes}};
}
Arg word(const std::string& text, std::optional<long> number = std::nullopt) {
    // For a flag, a structure or an address: text only, plus a number when the row names one.
    return {text, {}, {}, number};
}

// Both match the "41" and "42" that the trace lines in TRACES start with.
const pid_t RUN = 41;    // the command
const pid_t CHILD = 42;  // a process it started

const std::string TEMP = SKUID_TEMP_PATH;
const std::string FILE_PATH = SKUID_FILE_PATH;
const std::string DIR = SKUID_DIR_PATH;
// The s suffix makes a std::string that keeps the NUL; a plain literal would stop there. Its seven
// bytes (I, D, 0xe9, newline, quote, backslash, NUL) are why the write row passes 7 as the count
// and expects 7.
const std::string WRITTEN = "ID\xe9\n\"\\\0"s;  // a quote, a backslash, a NUL, bytes past ASCII

// One reader case: a name for the test, a trace of one or more lines, and the calls parse_trace
// must return, in order.
struct Traced {
    const char* name;
    std::string trace;
    std::vector<Call> calls;
};

// Prints only the row's name, so googletest does not dump the whole trace when it names a
// parameter.
void PrintTo(const Traced& row, std::ostream* os) {
    *os << row.name;
}

// Each row builds its trace through fd, str and cwd in the form strace -xx writes, while its
// expected calls hold decoded bytes. In split rows the calls are expected in the order their
// results appear, so a resumed call comes after the one that returned while it waited. A call
// whose process died before resuming yields nothing. Rows with literal escapes cover traces
// written without -xx.
const Traced TRACES[] = {
        {.name = "openat that makes the temporary beside the identifier",
         .trace = "41  openat(" + fd(4, DIR) + ", " + str("skuid.prop.tmp") +
                  ", O_WRONLY|O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC, 0600) = " + fd(5, TEMP) + "\n",
         .calls = {{RUN,
                    "openat",
                    {fd_arg(4, DIR), str_arg("skuid.prop.tmp"),
                     word("O_WRONLY|O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC"), word("0600", 0600)},
                    "openat(4<" + DIR +
                            ">, \"skuid.prop.tmp\", O_WRONLY|O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC, "
                            "0600) = 5<" +
                            TEMP + ">",
                    5,
                    "",
                    TEMP}}},
        {.name = "write of bytes a string cannot show as they are",
         .trace = "41  write(" + fd(5, TEMP) + ", " + str(WRITTEN) + ", 7) = 7\n",
         .calls = {{RUN,
                    "write",
                    {fd_arg(5, TEMP), str_arg(WRITTEN), word("7", 7)},
                    "write(5<" + TEMP + ">, \"" + WRITTEN + "\", 7) = 7",
                    7}}},
        {.name = "fchmod to the identifier's mode",
         .trace = "41  fchmod(" + fd(5, TEMP) + ", 0755) = 0\n",
         .calls = {{RUN,
                    "fchmod",
                    {fd_arg(5, TEMP), word("0755", 0755)},
                    "fchmod(5<" + TEMP + ">, 0755) = 0",
                    0}}},
        {.name = "fsync",
         .trace = "41  fsync(" + fd(5, TEMP) + ") = 0\n",
         .calls = {{RUN, "fsync", {fd_arg(5, TEMP)}, "fsync(5<" + TEMP + ">) = 0", 0}}},
        {.name = "close",
         .trace = "41  close(" + fd(5, TEMP) + ") = 0\n",
         .calls = {{RUN, "close", {fd_arg(5, TEMP)}, "close(5<" + TEMP + ">) = 0", 0}}},
        {.name = "renameat over the identifier",
         .trace = "41  renameat(" + cwd() + ", " + str(TEMP) + ", " + cwd() + ", " +
                  str(FILE_PATH) + ") = 0\n",
         .calls = {{RUN,
                    "renameat",
                    {cwd_arg(), str_arg(TEMP), cwd_arg(), str_arg(FILE_PATH)},
                    "renameat(AT_FDCWD</>, \"" + TEMP + "\", AT_FDCWD</>, \"" + FILE_PATH +
                            "\") = 0",
                    0}}},
        {.name = "renameat2 with its flags",
         .trace = "41  renameat2(" + cwd() + ", " + str(TEMP) + ", " + cwd() + ", " +
                  str(FILE_PATH) + ", RENAME_NOREPLACE) = 0\n",
         .calls = {{RUN,
                    "renameat2",
                    {cwd_arg(), str_arg(TEMP), cwd_arg(), str_arg(FILE_PATH),
                     word("RENAME_NOREPLACE")},
                    "renameat2(AT_FDCWD</>, \"" + TEMP + "\", AT_FDCWD</>, \"" + FILE_PATH +
                            "\", RENAME_NOREPLACE) = 0",
                    0}}},
        {.name = "unlinkat of a file",
         .trace = "41  unlinkat(" + cwd() + ", " + str(TEMP) + ", 0) = 0\n",
         .calls = {{RUN,
                    "unlinkat",
                    {cwd_arg(), str_arg(TEMP), word("0", 0)},
                    "unlinkat(AT_FDCWD</>, \"" + TEMP + "\", 0) = 0",
                    0}}},
        {.name = "unlinkat of a folder",
         .trace = "41  unlinkat(" + cwd() + ", " + str(DIR) + ", AT_REMOVEDIR) = 0\n",
         .calls = {{RUN,
                    "unlinkat",
                    {cwd_arg(), str_arg(DIR), word("AT_REMOVEDIR")},
                    "unlinkat(AT_FDCWD</>, \"" + DIR + "\", AT_REMOVEDIR) = 0",
                    0}}},
        {.name = "mkdir",
         .trace = "41  mkdir(" + str(DIR) + ", 0755) = 0\n",
         .calls = {{RUN,
                    "mkdir",
                    {str_arg(DIR), word("0755", 0755)},
                    "mkdir(\"" + DIR + "\", 0755) = 0",
                    0}}},
        {.name = "mkdirat, mkdir on AArch64",
         .trace = "41  mkdirat(" + cwd("/data/misc") + ", " + str("sku") + ", 0755) = 0\n",
         .calls = {{RUN,
                    "mkdirat",
                    {cwd_arg("/data/misc"), str_arg("sku"), word("0755", 0755)},
                    "mkdirat(AT_FDCWD</data/misc>, \"sku\", 0755) = 0",
                    0}}},
        {.name = "flock on the store's root",
         .trace = "41  flock(" + fd(3, SKU_ROOT) + ", LOCK_EX|LOCK_NB) = 0\n",
         .calls = {{RUN,
                    "flock",
                    {fd_arg(3, SKU_ROOT), word("LOCK_EX|LOCK_NB")},
                    "flock(3<" + SKU_ROOT + ">, LOCK_EX|LOCK_NB) = 0",
                    0}}},
        {.name = "a failed call and its error's name",
         .trace = "41  flock(" + fd(3, SKU_ROOT) +
                  ", LOCK_EX|LOCK_NB) = -1 EAGAIN (Resource temporarily unavailable)\n",
         .calls = {{RUN,
                    "flock",
                    {fd_arg(3, SKU_ROOT), word("LOCK_EX|LOCK_NB")},
                    "flock(3<" + SKU_ROOT +
                            ">, LOCK_EX|LOCK_NB) = -1 EAGAIN (Resource temporarily unavailable)",
                    -1,
                    "EAGAIN"}}},
        {.name = "openat that finds the temporary there",
         .trace = "41  openat(" + cwd() + ", " + str(TEMP) +
                  ", O_WRONLY|O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC, 0600) = -1 EEXIST (File "
                  "exists)\n",
         .calls = {{RUN,
                    "openat",
                    {cwd_arg(), str_arg(TEMP), word("O_WRONLY|O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC"),
                     word("0600", 0600)},
                    "openat(AT_FDCWD</>, \"" + TEMP +
                            "\", O_WRONLY|O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC, 0600) = -1 EEXIST "
                            "(File exists)",
                    -1,
                    "EEXIST"}}},
        {.name = "newfstatat, its structure one argument",
         .trace = "41  newfstatat(" + cwd() + ", " + str(DIR) +
                  ", {st_mode=S_IFDIR|0755, st_size=4096, ...}, 0) = 0\n",
         .calls = {{RUN,
                    "newfstatat",
                    {cwd_arg(), str_arg(DIR), word("{st_mode=S_IFDIR|0755, st_size=4096, ...}"),
                     word("0", 0)},
                    "newfstatat(AT_FDCWD</>, \"" + DIR +
                            "\", {st_mode=S_IFDIR|0755, st_size=4096, ...}, 0) = 0",
                    0}}},
        {.name = "newfstatat of a missing name, its buffer an address",
         .trace = "41  newfstatat(" + cwd() + ", " + str(FILE_PATH) +
                  ", 0x7ffd70557950, AT_SYMLINK_NOFOLLOW) = -1 ENOENT (No such file or "
                  "directory)\n",
         .calls = {{RUN,
                    "newfstatat",
                    {cwd_arg(), str_arg(FILE_PATH), word("0x7ffd70557950", 0x7ffd70557950),
                     word("AT_SYMLINK_NOFOLLOW")},
                    "newfstatat(AT_FDCWD</>, \"" + FILE_PATH +
                            "\", 0x7ffd70557950, AT_SYMLINK_NOFOLLOW) = -1 ENOENT (No such file "
                            "or directory)",
                    -1,
                    "ENOENT"}}},
        {.name = "syncfs",
         .trace = "41  syncfs(" + fd(3, SKU_ROOT) + ") = 0\n",
         .calls = {{RUN, "syncfs", {fd_arg(3, SKU_ROOT)}, "syncfs(3<" + SKU_ROOT + ">) = 0", 0}}},
        {.name = "read of the identifier",
         .trace = "41  read(" + fd(4, FILE_PATH) + ", " + str("OLD") + ", 92) = 3\n",
         .calls = {{RUN,
                    "read",
                    {fd_arg(4, FILE_PATH), str_arg("OLD"), word("92", 92)},
                    "read(4<" + FILE_PATH + ">, \"OLD\", 92) = 3",
                    3}}},
        {.name = "exit_group, which never returns",
         .trace = "41  exit_group(0)                     = ?\n",
         .calls = {{RUN, "exit_group", {word("0", 0)}, "exit_group(0) = ?", std::nullopt}}},
        // As recorded: the first process's call is split around the second's, and joined
        // again where it resumes; the calls come in the order they returned.
        {.name = "a write split around another process's call",
         .trace = "41  write(" + fd(5, TEMP) + ", " + str("xy") + ", 2 <unfinished ...>\n" +
                  "42  write(" + fd(1, "/dev/null") + ", " + str(STORED) + ", 16) = 16\n" +
                  "41  <... write resumed>)              = 2\n",
         .calls = {{CHILD,
                    "write",
                    {fd_arg(1, "/dev/null"), str_arg(STORED), word("16", 16)},
                    "write(1</dev/null>, \"" + STORED + "\", 16) = 16",
                    16},
                   {RUN,
                    "write",
                    {fd_arg(5, TEMP), str_arg("xy"), word("2", 2)},
                    "write(5<" + TEMP + ">, \"xy\", 2) = 2",
                    2}}},
        // A read's buffer is printed when it returns, after the split.
        {.name = "a read whose buffer comes after the split",
         .trace = "41  read(" + fd(3, "pipe:[1712956]") + ",  <unfinished ...>\n" + "42  write(" +
                  fd(4, "pipe:[1712956]") + ", " + str("\xff\x01") + ", 2) = 2\n" +
                  "41  <... read resumed>" + str("\xff\x01") + ", 8)  = 2\n",
         .calls = {{CHILD,
                    "write",
                    {fd_arg(4, "pipe:[1712956]"), str_arg("\xff\x01"), word("2", 2)},
                    "write(4<pipe:[1712956]>, \"\xff\x01\", 2) = 2",
                    2},
                   {RUN,
                    "read",
                    {fd_arg(3, "pipe:[1712956]"), str_arg("\xff\x01"), word("8", 8)},
                    "read(3<pipe:[1712956]>, \"\xff\x01\", 8) = 2",
                    2}}},
        {.name = "two processes split at once",
         .trace = "41  write(" + fd(4, TEMP) + ", " + str("xy") + ", 2 <unfinished ...>\n" +
                  "42  write(" + fd(4, TEMP) + ", " + str("AB") + ", 2 <unfinished ...>\n" +
                  "41  <... write resumed>)              = 2 (DELAYED)\n" + "42  <... write " +
                  "resumed>)              = 2 (DELAYED)\n",
         .calls = {{RUN,
                    "write",
                    {fd_arg(4, TEMP), str_arg("xy"), word("2", 2)},
                    "write(4<" + TEMP + ">, \"xy\", 2) = 2 (DELAYED)",
                    2},
                   {CHILD,
                    "write",
                    {fd_arg(4, TEMP), str_arg("AB"), word("2", 2)},
                    "write(4<" + TEMP + ">, \"AB\", 2) = 2 (DELAYED)",
                    2}}},
        // A signal injected on entry kills the process inside the call: it never returned.
        {.name = "a call its process died in is no call",
         .trace = "41  fsync(" + fd(5, TEMP) + " <unfinished ...>\n" +
                  "41  +++ killed by SIGKILL +++\n",
         .calls = {}},
        {.name = "an injected failure",
         .trace = "41  fsync(" + fd(5, TEMP) + ") = -1 EIO (Input/output error) (INJECTED)\n",
         .calls = {{RUN,
                    "fsync",
                    {fd_arg(5, TEMP)},
                    "fsync(5<" + TEMP + ">) = -1 EIO (Input/output error) (INJECTED)",
                    -1,
                    "EIO",
                    "",
                    true}}},
        {.name = "an injected result",
         .trace = "41  fsync(" + fd(5, TEMP) + ") = 0 (INJECTED)\n",
         .calls = {{RUN,
                    "fsync",
                    {fd_arg(5, TEMP)},
                    "fsync(5<" + TEMP + ">) = 0 (INJECTED)",
                    0,
                    "",
                    "",
                    true}}},
        {.name = "a delayed call is not an injected one",
         .trace = "41  fsync(" + fd(5, TEMP) + ") = 0 (DELAYED)\n",
         .calls = {{RUN, "fsync", {fd_arg(5, TEMP)}, "fsync(5<" + TEMP + ">) = 0 (DELAYED)", 0}}},
        // Without -xx a path is printed as it is, and may hold strace's own mark.
        {.name = "a returned path that holds the injection mark",
         .trace = "41  openat(AT_FDCWD</tmp>, \"a (INJECTED)\", O_RDONLY) = 3</tmp/a (INJECTED)>\n",
         .calls = {{RUN,
                    "openat",
                    {cwd_arg("/tmp"), str_arg("a (INJECTED)"), word("O_RDONLY")},
                    "openat(AT_FDCWD</tmp>, \"a (INJECTED)\", O_RDONLY) = 3</tmp/a (INJECTED)>",
                    3,
                    "",
                    "/tmp/a (INJECTED)"}}},
        {.name = "signals and exits are no calls",
         .trace = "41  --- SIGCHLD {si_signo=SIGCHLD, si_code=CLD_EXITED, si_pid=42, si_uid=0, "
                  "si_status=0, si_utime=0, si_stime=0} ---\n"
                  "42  +++ exited with 0 +++\n"
                  "41  --- SIGUSR1 {si_signo=SIGUSR1, si_code=SI_TKILL, si_pid=41, si_uid=0} ---\n"
                  "41  +++ killed by SIGSEGV (core dumped) +++\n",
         .calls = {}},
        // strace writing to standard error, not to a file, marks processes so.
        {.name = "process ids in brackets",
         .trace = "[pid    42] fsync(" + fd(5, TEMP) + ") = 0\n",
         .calls = {{CHILD, "fsync", {fd_arg(5, TEMP)}, "fsync(5<" + TEMP + ">) = 0", 0}}},
        {.name = "a trace without process ids (no -f)",
         .trace = "fsync(" + fd(5, TEMP) + ") = 0\n",
         .calls = {{0, "fsync", {fd_arg(5, TEMP)}, "fsync(5<" + TEMP + ">) = 0", 0}}},
        // Without -xx strace writes the C escapes and octal ones.
        {.name = "a string without -xx",
         .trace = "41  write(1</dev/null>, \"a\\tb\\n\\\"\\\\\\0\\351\", 8) = 8\n",
         .calls = {{RUN,
                    "write",
                    {fd_arg(1, "/dev/null"), str_arg("a\tb\n\"\\\0\xe9"s), word("8", 8)},
                    "write(1</dev/null>, \"a\tb\n\"\\\0\xe9\", 8) = 8"s,
                    8}}},
        {.name = "execve, its strings in an array",
         .trace = "41  execve(" + str("/system/bin/zel_init_sku") + ", [" + str("zel_init_sku") +
                  ", " + str("1") + ", " + str("NEW") + "], 0x7ffc1214a260 /* 37 vars */) = 0\n",
         .calls = {{RUN,
                    "execve",
                    {str_arg("/system/bin/zel_init_sku"),
                     {"[\"zel_init_sku\", \"1\", \"NEW\"]", {"zel_init_sku", "1", "NEW"}},
                     word("0x7ffc1214a260 /* 37 vars */", 0x7ffc1214a260)},
                    "execve(\"/system/bin/zel_init_sku\", [\"zel_init_sku\", \"1\", "
                    "\"NEW\"], 0x7ffc1214a260 /* 37 vars */) = 0",
                    0}}},
        // -s cuts a long buffer, and says so after the string.
        {.name = "a buffer cut short",
         .trace = "41  write(" + fd(5, TEMP) + ", " + str("AB") + "..., 4096) = 4096\n",
         .calls = {{RUN,
                    "write",
                    {fd_arg(5, TEMP), {"\"AB\"...", {"AB"}}, word("4096", 4096)},
                    "write(5<" + TEMP + ">, \"AB\"..., 4096) = 4096",
                    4096}}},
};

}  // namespace

// A fixture with no state of its own; each TRACES row becomes its own test.
class TraceReader : public ::testing::TestWithParam<Traced> {};

TEST_P(TraceReader, ReadsEachCall) {
    const Traced& row = GetParam();
    std::vector<Call> calls;
    // Comparing the whole vector checks that no line yields an extra call and that the calls come
    // in the right order.
    for (const auto& call : parse_trace(row.trace)) calls.push_back(seen(call));
    EXPECT_EQ(calls, row.calls);
}

// case_name<Traced> is passed as the generator of each row's test name, and Strace prefixes them
// all.
INSTANTIATE_TEST_SUITE_P(Strace, TraceReader, ::testing::ValuesIn(TRACES), case_name<Traced>);

namespace {

// The path that an argument of a call names.
struct Named {
    const char* name;
    std::string call;  // one line of a trace
    // The argument that named_path reads, counting from zero. One past the last is a valid row and
    // expects an empty path.
    size_t index;
    // The expected result: absolute and without "." or ".." where a folder is known, or the string
    // as it stands otherwise.
    std::string path;
};

void PrintTo(const Named& row, std::ostream* os) {
    *os << row.name;
}

// Rows cover a relative string joined to the descriptor path of the argument before it, an
// absolute string that ignores that folder, and removal of dots, including ".." at the root. They
// also cover the empty result when an argument has no string or the index is past the end. In the
// first renameat row, index 3 picks the target, whose folder is argument 2.
const Named NAMED[] = {
        {"relative to a folder's descriptor",
         "41  openat(" + fd(4, DIR) + ", " + str("skuid.prop.tmp") + ", O_RDONLY) = 5<" + xx(TEMP) +
                 ">",
         1, TEMP},
        {"relative to the working folder",
         "41  mkdirat(" + cwd("/data/misc") + ", " + str("sku") + ", 0755) = 0", 1, SKU_ROOT},
        {"absolute, whatever the folder",
         "41  unlinkat(" + cwd("/tmp") + ", " + str(TEMP) + ", 0) = 0", 1, TEMP},
        // renameat's target is relative to its own folder, the argument before it.
        {"renameat's target against its own folder",
         "41  renameat(" + fd(3, "/tmp") + ", " + str("a") + ", " + fd(4, DIR) + ", " +
                 str("skuid.prop") + ") = 0",
         3, FILE_PATH},
        {"renameat's source against its own folder",
         "41  renameat(" + fd(3, "/tmp") + ", " + str("a") + ", " + fd(4, DIR) + ", " +
                 str("skuid.prop") + ") = 0",
         1, "/tmp/a"},
        {"dots taken out",
         "41  openat(" + fd(4, DIR) + ", " + str(".././skuid//skuid.prop") + ", O_RDONLY) = 5<" +
                 xx(FILE_PATH) + ">",
         1, FILE_PATH},
        {"dots past the root", "41  mkdir(" + str("/../data/./misc/..") + ", 0755) = 0", 0,
         "/data"},
        {"the root", "41  mkdir(" + str("/") + ", 0755) = -1 EEXIST (File exists)", 0, "/"},
        // Without a folder's descriptor before it, a relative path stays as it is.
        {"relative, no folder", "41  mkdir(" + str("sku") + ", 0755) = 0", 0, "sku"},
        {"an argument with no string", "41  fsync(" + fd(5, TEMP) + ") = 0", 0, ""},
        {"past the last argument", "41  fsync(" + fd(5, TEMP) + ") = 0", 1, ""},
};

}  // namespace

class NamedPath : public ::testing::TestWithParam<Named> {};

TEST_P(NamedPath, IsAbsoluteAndPlain) {
    const Named& row = GetParam();
    // The row's line has no newline at its end, and getline still yields it as one line.
    std::vector<TracedCall> calls = parse_trace(row.call);
    // ASSERT rather than EXPECT, because calls[0] is read next and must exist.
    ASSERT_EQ(calls.size(), 1u) << row.call;
    // Only the argument at the row's index is resolved. The other arguments matter only as the
    // folder before it.
    EXPECT_EQ(named_path(calls[0], row.index), row.path);
}

INSTANTIATE_TEST_SUITE_P(Strace, NamedPath, ::testing::ValuesIn(NAMED), case_name<Named>);

namespace {

// A path and whether is_within counts it as /data or inside it.
struct Within {
    const char* name;
    std::string path;
    bool within;
};

void PrintTo(const Within& row, std::ostream* os) {
    *os << row.name;
}

// "/database/misc" is the case a plain prefix test would get wrong; is_within needs "/data/" with
// the slash. A relative or empty path never starts with "/data", so both count as outside.
const Within WITHIN[] = {
        {"the folder itself", "/data", true},
        {"a name in it", "/data/misc", true},
        {"a name deeper in it", SKUID_FILE_PATH, true},
        {"a folder whose name starts with it", "/database/misc", false},
        {"a folder whose name it starts with", "/dat", false},
        {"a relative path", "data/misc", false},
        {"no path", "", false},
};

}  // namespace

class IsWithin : public ::testing::TestWithParam<Within> {};

TEST_P(IsWithin, Data) {
    // The folder is "/data" for every row.
    EXPECT_EQ(is_within(GetParam().path, "/data"), GetParam().within) << GetParam().path;
}

INSTANTIATE_TEST_SUITE_P(Strace, IsWithin, ::testing::ValuesIn(WITHIN), case_name<Within>);

namespace {

// Bytes in a kept trace: a JSON string whose code points are the bytes.
struct Json {
    const char* name;
    std::string bytes;
    // The expected JSON string, quotes included.
    std::string json;
};

void PrintTo(const Json& row, std::ostream* os) {
    *os << row.name;
}

const Json JSON[] = {
        {"printable ASCII as it is", "skuid.prop ~!", "\"skuid.prop ~!\""},
        {"a quote and a backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        {"control bytes", "\n\t\x1f", "\"\\u000a\\u0009\\u001f\""},
        {"NUL", "a\0b"s, "\"a\\u0000b\""},
        {"DEL", "\x7f", "\"\\u007f\""},
        {"bytes past ASCII, each its own code point", "\xc3\xa9\x80\xff",
         "\"\\u00c3\\u00a9\\u0080\\u00ff\""},
        {"nothing", "", "\"\""},
};

}  // namespace

class JsonText : public ::testing::TestWithParam<Json> {};

TEST_P(JsonText, WritesEachByte) {
    EXPECT_EQ(json_text(GetParam().bytes), GetParam().json);
}

INSTANTIATE_TEST_SUITE_P(Strace, JsonText, ::testing::ValuesIn(JSON), case_name<Json>);

namespace {

// A trace, and the lines a kept trace holds for it.
struct Kept {
    const char* name;
    std::string trace;
    // The exact output of kept_calls for the trace, one line per call.
    std::string kept;
};

void PrintTo(const Kept& row, std::ostream* os) {
    *os << row.name;
}

// Fields appear in a fixed order, separated by ", ", with one object per call ending in a newline.
// The second row shows an injected failure with its error name, then exit_group with a null
// result. It has no line for "+++ exited with 0 +++" because that is not a call.
const Kept KEPT[] = {
        {"a write of bytes past ASCII",
         "41  write(" + fd(5, TEMP) + ", " + str("ID\xe9\n") + ", 4) = 4\n",
         "{\"pid\": 41, \"name\": \"write\", \"arguments\": [{\"text\": \"5<" + TEMP +
                 ">\", \"strings\": [], \"path\": \"" + TEMP +
                 "\", \"number\": 5}, {\"text\": \"\\\"ID\\u00e9\\u000a\\\"\", \"strings\": "
                 "[\"ID\\u00e9\\u000a\"], \"path\": \"\", \"number\": null}, {\"text\": \"4\", "
                 "\"strings\": [], \"path\": \"\", \"number\": 4}], \"result\": 4, \"error\": "
                 "\"\", "
                 "\"result_path\": \"\", \"injected\": false, \"line\": \"write(5<" +
                 TEMP + ">, \\\"ID\\u00e9\\u000a\\\", 4) = 4\"}\n"},
        {"a path past ASCII, an injected failure and the exit",
         "41  openat(" + cwd("/d\xff") + ", " + str("\x80") +
                 ", O_RDONLY) = -1 EIO (Input/output error) (INJECTED)\n"
                 "41  exit_group(0)                     = ?\n"
                 "41  +++ exited with 0 +++\n",
         "{\"pid\": 41, \"name\": \"openat\", \"arguments\": [{\"text\": \"AT_FDCWD</d\\u00ff>\", "
         "\"strings\": [], \"path\": \"/d\\u00ff\", \"number\": null}, {\"text\": "
         "\"\\\"\\u0080\\\"\", \"strings\": [\"\\u0080\"], \"path\": \"\", \"number\": null}, "
         "{\"text\": \"O_RDONLY\", \"strings\": [], \"path\": \"\", \"number\": null}], "
         "\"result\": -1, \"error\": \"EIO\", \"result_path\": \"\", \"injected\": true, "
         "\"line\": \"openat(AT_FDCWD</d\\u00ff>, \\\"\\u0080\\\", O_RDONLY) = -1 EIO "
         "(Input/output error) (INJECTED)\"}\n"
         "{\"pid\": 41, \"name\": \"exit_group\", \"arguments\": [{\"text\": \"0\", \"strings\": "
         "[], \"path\": \"\", \"number\": 0}], \"result\": null, \"error\": \"\", "
         "\"result_path\": \"\", \"injected\": false, \"line\": \"exit_group(0) = ?\"}\n"},
};

}  // namespace

class KeptCalls : public ::testing::TestWithParam<Kept> {};

TEST_P(KeptCalls, HoldEveryByte) {
    // Compared as one string, so any change to field order, spacing or escaping fails.
    EXPECT_EQ(kept_calls(GetParam().trace), GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(Strace, KeptCalls, ::testing::ValuesIn(KEPT), case_name<Kept>);
