// quillet-cli's PDF plug-in as the program finds and loads it: beside the
// executable, then in the installed folder; refused with a reason when it is
// missing, not a library, not the plug-in, or from another build. The
// stand-in plug-ins (fake_pdf_plugin.cpp) are real modules, so the platform's
// loader (dlopen; LoadLibraryExW under Wine) does the loading.
#include "cli/pdf_writer.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace quillet::cli {
namespace {

using quillet::testing::TempFolder;

std::string ReadAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

enum class Put { Nothing, Good, OtherBuild, NoEntry, NotALibrary };

void Place(Put what, const std::filesystem::path& file) {
    if (what == Put::Nothing) return;
    std::filesystem::create_directories(file.parent_path());
    if (what == Put::NotALibrary) {
        std::ofstream(file, std::ios::binary) << "not a library";
        return;
    }
    const char* from = what == Put::Good ? FAKE_PLUGIN_GOOD : what == Put::OtherBuild ? FAKE_PLUGIN_OTHER_BUILD
                                                                                       : FAKE_PLUGIN_NO_ENTRY;
    std::filesystem::copy_file(from, file);
}

TEST(PdfPlugin, IsLookedForBesideTheProgramThenInTheInstalledFolder) {
    const std::filesystem::path bin = std::filesystem::path("prefix") / "bin";
    const std::vector<std::filesystem::path> places = PdfPluginPlaces(bin);
    ASSERT_FALSE(places.empty());
    EXPECT_EQ(places.front(), bin / kPdfPluginFile);
    EXPECT_EQ(places.back(), (bin / kPdfPluginInstalledDir / kPdfPluginFile).lexically_normal());
    EXPECT_EQ(places.back().filename(), kPdfPluginFile);
}

TEST(PdfPlugin, LoadsTheFirstFoundOrSaysWhyNot) {
    struct Case {
        const char* name;
        Put beside;
        Put installed;
        const char* errorHas;  // nullptr: loads, and the beside/installed copy answers
    };
    const Case cases[] = {
        {"beside the program", Put::Good, Put::Nothing, nullptr},
        {"installed", Put::Nothing, Put::Good, nullptr},
        {"both: the one beside wins", Put::Good, Put::OtherBuild, nullptr},
        {"missing", Put::Nothing, Put::Nothing, "is missing (looked for "},
        {"not a library", Put::NotALibrary, Put::Nothing, "cannot be loaded: "},
        {"a broken one is not passed over", Put::NotALibrary, Put::Good, "cannot be loaded: "},
        {"not the plug-in", Put::NoEntry, Put::Nothing, "is not a PDF plug-in of quillet-cli"},
        {"another build", Put::OtherBuild, Put::Nothing, "belongs to another build of Quillet (0.0.1 Other 1, this is "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder tmp;
        const std::filesystem::path bin = tmp.path() / "bin";
        std::filesystem::create_directories(bin);
        const std::vector<std::filesystem::path> places = PdfPluginPlaces(bin);
        if (c.installed != Put::Nothing && places.size() < 2) {
            // Installed beside the program (Windows): there is one place only.
            continue;
        }
        Place(c.beside, places.front());
        Place(c.installed, places.back());

        const LoadedPdfPlugin loaded = LoadPdfPlugin(bin);
        if (c.errorHas) {
            EXPECT_EQ(loaded.plugin, nullptr);
            EXPECT_NE(loaded.error.find(c.errorHas), std::string::npos) << loaded.error;
            // The user is told which file, or which places.
            const std::filesystem::path named = c.beside == Put::Nothing ? places.back() : places.front();
            EXPECT_NE(loaded.error.find(named.string()), std::string::npos) << loaded.error;
            if (c.beside == Put::Nothing) {
                EXPECT_NE(loaded.error.find(places.front().string()), std::string::npos) << loaded.error;
            }
            continue;
        }
        ASSERT_NE(loaded.plugin, nullptr) << loaded.error;
        EXPECT_STREQ(loaded.plugin->stamp, kPdfPluginStamp);
        Record record;
        record.strRecordID = u"000042";
        const std::filesystem::path out = tmp.path() / "report.txt";
        std::string error;
        ASSERT_TRUE(loaded.plugin->writeReport(record, out, [](std::u16string_view key) {
            return u"text of " + std::u16string(key);
        }, &error)) << error;
        EXPECT_EQ(ReadAll(out), "000042|text of PT_Title");
    }
}

}  // namespace
}  // namespace quillet::cli
