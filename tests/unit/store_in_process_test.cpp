// SPDX-License-Identifier: Apache-2.0

// The store's operations called in the test's own process, on a store under a folder of the
// test's (the device's paths under it: tests/unit/test_paths.cpp), with the platform's properties
// kept in the process (tests/unit/fake_platform.cpp). They run wherever the test module runs, a
// device included: on its file system and its C library, never touching its real store or
// properties. What needs a process of its own (users, umask, standard descriptors, signals, limits,
// races, the calls a run makes) is the end-to-end suite's.
#include <ftw.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <android-base/file.h>
#include <gtest/gtest.h>

#include "diag/diag.h"
#include "store/sku_store.h"
#include "tests/cases/entries.h"
#include "tests/cases/file_forms.h"
#include "tests/cases/test_name.h"
#include "tests/unit/fake_platform.h"
#include "tests/unit/test_paths.h"

namespace {

int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
    chmod(path, 0700);  // a folder the test planted closed
    return remove(path);
}

// Everything in a folder, but not the folder itself.
int remove_inside(const char* path, const struct stat* st, int type, struct FTW* walk) {
    return walk->level > 0 ? remove_entry(path, st, type, walk) : 0;
}

}  // namespace

class InProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = temporary_.path;
        ASSERT_EQ(mkdir(path("/data").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(path(DATA_MISC_DIR).c_str(), 0771), 0);
        place_store_under(folder_);
        fake_properties().clear();
        sku_debug = false;
    }

    // What the test left in its folder goes before the folder, whatever the test made of it;
    // the folder goes with temporary_.
    void TearDown() override {
        nftw(folder_.c_str(), remove_inside, 16, FTW_DEPTH | FTW_PHYS);
    }

    // A device path, under the test's folder.
    std::string path(const std::string& device_path) const {
        return folder_ + device_path;
    }

    std::optional<std::string> file(const std::string& device_path) const {
        struct stat st;
        if (lstat(path(device_path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
        std::ifstream in(path(device_path), std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }

    bool exists(const std::string& device_path) const {
        struct stat st;
        return lstat(path(device_path).c_str(), &st) == 0;
    }

    mode_t mode(const std::string& device_path) const {
        struct stat st;
        return lstat(path(device_path).c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }

    std::optional<std::string> published() const {
        auto found = fake_properties().find(SKUID_KEY);
        if (found == fake_properties().end()) return {};
        return found->second;
    }

    void force(bool on) {
        fake_properties()["sys.vendor.sku.force.reset"] = on ? "yes" : "no";
    }

    void make_store() {
        ASSERT_TRUE(init_sku_skuid_dir());
    }

    TemporaryDir temporary_;
    std::string folder_;
};

TEST_F(InProcess, FirstStore) {
    EXPECT_TRUE(w_sku_id("12345"));
    EXPECT_EQ(file(SKUID_FILE), "12345");
    EXPECT_EQ(mode(SKUID_FILE), 0755u);
    EXPECT_EQ(mode(SKU_ROOT_DIR), 0755u);
    EXPECT_EQ(mode(SKUID_DIR), 0755u);
    EXPECT_FALSE(exists(SKUID_TEMP_FILE));
}

TEST_F(InProcess, AStoredIdentifierIsKeptUnlessForced) {
    ASSERT_TRUE(w_sku_id("FIRST-AND-LONGER"));
    EXPECT_FALSE(w_sku_id("SECOND"));
    EXPECT_EQ(file(SKUID_FILE), "FIRST-AND-LONGER");
    force(false);
    EXPECT_FALSE(w_sku_id("SECOND"));
    force(true);
    EXPECT_TRUE(w_sku_id("THIRD"));
    EXPECT_EQ(file(SKUID_FILE), "THIRD") << "a shorter identifier left a trace of the longer";
}

TEST_F(InProcess, RemovalThenAStoreWithoutTheForcedReset) {
    ASSERT_TRUE(w_sku_id("12345"));
    EXPECT_TRUE(d_skuid_dir());
    EXPECT_FALSE(exists(SKUID_FILE));
    EXPECT_FALSE(exists(SKUID_DIR));
    EXPECT_TRUE(exists(SKU_ROOT_DIR));
    EXPECT_FALSE(d_skuid_dir()) << "nothing was left to remove";
    EXPECT_TRUE(w_sku_id("67890"));
    EXPECT_EQ(file(SKUID_FILE), "67890");
}

TEST_F(InProcess, PublicationPublishesOnce) {
    EXPECT_FALSE(init_skuid_prop()) << "nothing stored";
    EXPECT_EQ(published(), std::nullopt);
    ASSERT_TRUE(w_sku_id("12345"));
    EXPECT_TRUE(init_skuid_prop());
    EXPECT_EQ(published(), "12345");
    force(true);
    ASSERT_TRUE(w_sku_id("67890"));
    EXPECT_TRUE(init_skuid_prop());
    EXPECT_EQ(published(), "12345") << "ro.vendor.sku.skuid is set once per boot";
}

class InProcessFileForm : public InProcess, public ::testing::WithParamInterface<FileForm> {};

// What publication makes of each form of identifier file.
TEST_P(InProcessFileForm, Publication) {
    const FileForm& c = GetParam();
    make_store();
    plant_file(path(SKUID_FILE), c.content, 0755);
    EXPECT_TRUE(init_skuid_prop());
    EXPECT_EQ(published(), c.published);
    EXPECT_EQ(file(SKUID_FILE), c.content) << "reading changed the file";
}

INSTANTIATE_TEST_SUITE_P(Files, InProcessFileForm, ::testing::ValuesIn(FILE_FORMS),
                         case_name<FileForm>);

class InProcessEntry : public InProcess, public ::testing::WithParamInterface<AtIdentifier> {
  protected:
    void SetUp() override {
        InProcess::SetUp();
        make_store();
        plant_file(path(ELSEWHERE), ELSEWHERE_CONTENT);
    }

    // The entry, planted afresh.
    void plant() {
        std::string at = path(SKUID_FILE);
        nftw(at.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
        GetParam().plant(at, path(ELSEWHERE));
    }

    const std::string ELSEWHERE = "/data/misc/target";
};

// What may stand at the identifier's path besides an identifier file: publication never reads
// it, nor through it; a store counts it as stored; a forced store replaces it, but for a folder;
// a removal removes it, but for a folder with something in it, without opening or following it.
TEST_P(InProcessEntry, WhatStandsAtTheIdentifiersPath) {
    const AtIdentifier& c = GetParam();
    if (c.unreadable && geteuid() == 0) GTEST_SKIP() << "root reads any file";
    plant();
    if (IsSkipped()) return;
    init_skuid_prop();
    EXPECT_EQ(published(), std::nullopt) << "published what is no identifier";
    EXPECT_FALSE(w_sku_id("NEW")) << "a store did not count it as stored";

    force(true);
    EXPECT_EQ(w_sku_id("NEW"), c.replaceable);
    EXPECT_EQ(file(SKUID_FILE), c.replaceable ? std::optional<std::string>("NEW") : std::nullopt);
    EXPECT_EQ(file(ELSEWHERE), ELSEWHERE_CONTENT) << "the link was written through";

    force(false);
    plant();
    EXPECT_EQ(d_skuid_dir(), c.removable);
    EXPECT_EQ(exists(SKUID_FILE), !c.removable);
    EXPECT_EQ(exists(SKUID_DIR), !c.removable);
    EXPECT_EQ(file(ELSEWHERE), ELSEWHERE_CONTENT) << "the link was followed";
}

INSTANTIATE_TEST_SUITE_P(Entries, InProcessEntry, ::testing::ValuesIn(AT_IDENTIFIER),
                         case_name<AtIdentifier>);

class InProcessTemporary : public InProcess,
                           public ::testing::WithParamInterface<LeftAtTemporary> {};

// The temporary's name is the store's own: whatever stands there and can go at once is cleared
// by the next store, and by a removal, and never written through. A folder with something in it can
// only have been made by hand: it is left to that hand, as it is, and the store fails; a removal
// leaves it too, and the identifier's folder with it.
TEST_P(InProcessTemporary, WhatStandsAtTheTemporarysName) {
    const LeftAtTemporary& c = GetParam();
    make_store();
    std::string elsewhere = path("/data/misc/elsewhere");
    plant_folder(elsewhere);
    plant_file(elsewhere + "/kept", ELSEWHERE_CONTENT);
    c.leave(path(SKUID_TEMP_FILE), elsewhere);
    if (IsSkipped()) return;

    EXPECT_EQ(w_sku_id("12345"), c.cleared);
    EXPECT_EQ(file(SKUID_FILE), c.cleared ? std::optional<std::string>("12345") : std::nullopt);
    EXPECT_EQ(exists(SKUID_TEMP_FILE), !c.cleared);
    EXPECT_EQ(file("/data/misc/elsewhere/kept"), ELSEWHERE_CONTENT);

    // A removal, with the same left at the temporary's name again.
    if (c.cleared) c.leave(path(SKUID_TEMP_FILE), elsewhere);
    plant_file(path(SKUID_FILE), "12345", 0755);
    EXPECT_TRUE(d_skuid_dir());
    EXPECT_EQ(exists(SKUID_DIR), !c.cleared);
    if (!c.cleared) {
        EXPECT_EQ(file(SKUID_TEMP_FILE + std::string("/inside")), "x")
                << "a removal deleted a tree";
    }
}

INSTANTIATE_TEST_SUITE_P(Temporary, InProcessTemporary, ::testing::ValuesIn(LEFT_AT_TEMPORARY),
                         case_name<LeftAtTemporary>);
