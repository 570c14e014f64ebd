// app_fixture.h - a program folder of the test's own, with a Lang/ folder the
// test writes, so the window never reads or writes the build's language
// files, and a user settings folder ($XDG_CONFIG_HOME) and home ($HOME, with
// Documents/) of its own, so that no test touches the real user's settings.
// Removed, and the language paths and environment restored, when it goes.
#pragma once

#include "lang/language.h"
#include "tests/support/temp_folder.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

namespace quillet::test {

// The repository's language files (Lang/).
inline constexpr const char* kRealLanguages[] = {"English.lang", "Polish.lang", "German.lang"};

class ProgramFolder {
public:
    ProgramFolder() : m_path(testing::MakeFreshFolder("quillet-app-")) {
        std::filesystem::create_directories(LangFolder());
        std::filesystem::create_directories(Home() / "Documents");
        Swap("XDG_CONFIG_HOME", (m_path / "config").string(), m_oldConfig);
        Swap("HOME", Home().string(), m_oldHome);
        SetProgramFolderOverride(m_path);
    }
    ~ProgramFolder() {
        SetProgramFolderOverride({});
        Restore("XDG_CONFIG_HOME", m_oldConfig);
        Restore("HOME", m_oldHome);
        testing::RemoveFolder(m_path);
    }
    ProgramFolder(const ProgramFolder&) = delete;
    ProgramFolder& operator=(const ProgramFolder&) = delete;

    std::filesystem::path LangFolder() const { return m_path / "Lang"; }
    std::filesystem::path Home() const { return m_path / "home"; }
    std::filesystem::path UserSetting() const { return m_path / "config" / "quillet" / "Setting.lang"; }

    // Writes Lang/<name> (UTF-8) and makes it the language in force.
    void UseLanguage(const std::string& name, std::string_view contents) {
        Write(name, contents);
        Write("Setting.lang", "[Setting]\nLanguage=" + name + "\n");
        InitLanguagePaths();
    }
    // Copies the real English, Polish and German files from `source` (the
    // repository's Lang/) and makes English the language in force.
    void UseRealLanguages(const std::filesystem::path& source) {
        for (const char* name : kRealLanguages) {
            std::ifstream in(source / name, std::ios::binary);
            Write(name, std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
        }
        UseLanguage("English.lang", Read("English.lang"));
    }
    void Write(const std::string& name, std::string_view contents) const {
        std::ofstream(LangFolder() / name, std::ios::binary)
            .write(contents.data(), static_cast<std::streamsize>(contents.size()));
    }
    std::string Read(const std::string& name) const {
        std::ifstream in(LangFolder() / name, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

private:
    static void Swap(const char* name, const std::string& value, std::optional<std::string>& old) {
        if (const char* was = std::getenv(name)) old = was;
        ::setenv(name, value.c_str(), 1);
    }
    static void Restore(const char* name, const std::optional<std::string>& old) {
        if (old) ::setenv(name, old->c_str(), 1);
        else ::unsetenv(name);
    }

    std::filesystem::path m_path;
    std::optional<std::string> m_oldConfig, m_oldHome;
};

// A device that does not exist: Connect fails at once, and no test probes
// the serial ports of the machine it runs on.
inline const char* kNoSuchPort = "/nonexistent/quillet-test-port";

inline constexpr std::string_view kEnglishFixture =
    "[String]\n"
    "IDD102_Title=Quillet test window\n"
    "IDD102_1001=Read\n"
    "IDD102_1003=Export\n"
    "IDD102_1006=Connect device\n"
    "IDD102_1007=Print\n"
    "IDD102_1009=Language\n"
    "GD_NO=No.\nGD_DEVICEID=Instrument\nGD_RECORDID=Record\nGD_DATE=Date\nGD_TIME=Time\n"
    "GD_TESTMODE=Mode\nGD_ALC=Reading\nGD_POSTION=Place\nGD_PLATE=Plate\n"
    "GD_LISENCE=Licence\nGD_POLICEID=Officer\nGD_DEPARMENT=Department\nGD_NAME=Name\n"
    "GD_ADDRESS=Address\n"
    "GD_ACTIVE=Active\nGD_PASSIVE=Passive\n"
    "TIP_CON_OK=\"Connected: \"\n"
    "TIP_CON_FAILED=No instrument found\n"
    "MSG_LANG_NOT_SAVED=Language not saved. %1\n"
    "MSG_REPLACE=%1 exists. Replace?\n"
    "DETAILS=Details\nDETAILS_TITLE=Why\nPORT_LINE=%1 (%2): %3\nPORT_NONE=Plug in the adapter.\n"
    "PORT_ABSENT=absent\nPORT_NO_PERMISSION=sudo usermod -aG dialout $USER, then log in again\n"
    "PORT_BUSY=busy\nPORT_BUSY_BY=busy: %1 (%2)\nPORT_NOT_SERIAL=not serial\n"
    "PORT_NO_REPLY=silent: switch the instrument on\nPORT_BAD_REPLY=wrong reply\nPORT_OTHER=other (%1)\n"
    "PORT_LOST=lost\nLINK_LOST=Link lost: %1 records kept\n";

inline constexpr std::string_view kGermanFixture =
    "[String]\n"
    "IDD102_Title=Quillet Testfenster\n"
    "IDD102_1001=Auslesen\n"
    "IDD102_1003=Exportieren\n"
    "IDD102_1006=Ger\xC3\xA4t verbinden\n"
    "IDD102_1007=Drucken\n"
    "IDD102_1009=Sprache\n"
    "GD_NO=Nr.\nGD_DEVICEID=Ger\xC3\xA4t\nGD_RECORDID=Messung\nGD_DATE=Datum\nGD_TIME=Zeit\n"
    "GD_TESTMODE=Modus\nGD_ALC=Messwert\nGD_POSTION=Ort\nGD_PLATE=Kennzeichen\n"
    "GD_LISENCE=F\xC3\xBChrerschein\nGD_POLICEID=Beamter\nGD_DEPARMENT=Dienststelle\n"
    "GD_NAME=Name\nGD_ADDRESS=Anschrift\n"
    "GD_ACTIVE=Aktiv\nGD_PASSIVE=Passiv\n"
    "TIP_CON_OK=\"Verbunden: \"\n"
    "TIP_CON_FAILED=Kein Ger\xC3\xA4t gefunden\n"
    "MSG_LANG_NOT_SAVED=Sprache nicht gespeichert. %1\n"
    "MSG_REPLACE=%1 vorhanden. Ersetzen?\n"
    "DETAILS=Einzelheiten\nPORT_LINE=%1 (%2): %3\nPORT_LOST=abgerissen\n"
    "LINK_LOST=Verbindung verloren: %1 behalten\n";

}  // namespace quillet::test
