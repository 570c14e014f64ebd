// archive_cli_fixture.h - a small archive for the tests of quillet-cli's
// archive commands: five records (AL000002's numbers 40 to 42, then
// AL000001's 7 and 8, ids 1 to 5 in that order), English texts from the
// source tree's Lang/, and settings of the test's own (XDG_CONFIG_HOME).
#pragma once

#include "cli/cli_options.h"
#include "lang/language.h"
#include "lang/program_folder.h"
#include "tests/archive/archive_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace quillet::cli {

using archive::test::TempFolder;

class ArchiveCliTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetProgramFolderOverride(QUILLET_SOURCE_DIR);  // its Lang/ chooses English
        InitLanguagePaths();
        // The settings (date order, days before due) are the test's own.
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) oldConfig = old;
        ::setenv("XDG_CONFIG_HOME", (tmp.path() / "config").c_str(), 1);
        options.archiveFile = tmp.path() / "a.sqlite";
        auto archive = archive::test::OpenOrFail(options.archiveFile);
        ASSERT_TRUE(archive);
        frames = MakeSampleFrames(3, "AL000002", 40);
        const auto other = MakeSampleFrames(2, "AL000001", 7);
        frames.insert(frames.end(), other.begin(), other.end());
        archive::test::AddAll(*archive, frames);
    }
    void TearDown() override {
        SetProgramFolderOverride({});
        if (oldConfig.empty()) ::unsetenv("XDG_CONFIG_HOME");
        else ::setenv("XDG_CONFIG_HOME", oldConfig.c_str(), 1);
    }
    TempFolder tmp;
    std::string oldConfig;
    CliOptions options;
    std::vector<FrameBytes> frames;
};

}  // namespace quillet::cli
