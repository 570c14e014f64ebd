// The shipped language files: every text the program looks up is there, in
// every language, and reads as a person would want it.
#include "lang/language.h"
#include "lang/profile.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace quillet {
namespace {

const char16_t* const kKeys[] = {
    u"GD_NO", u"GD_DEVICEID", u"GD_RECORDID", u"GD_DATE", u"GD_TIME", u"GD_TESTMODE", u"GD_ALC",
    u"GD_POSTION", u"GD_PLATE", u"GD_LISENCE", u"GD_POLICEID", u"GD_DEPARMENT", u"GD_NAME",
    u"GD_ADDRESS", u"GD_ACTIVE", u"GD_PASSIVE", u"TIP_CON_OK", u"TIP_CON_FAILED", u"PT_Title",
    u"PT_url", u"PT_TALBE", u"PT_SIG", u"PT_DATE", u"IDD102_Title", u"IDD102_1001", u"IDD102_1003",
    u"IDD102_1006", u"IDD102_1007", u"IDD102_1009",
};

const std::filesystem::path kLang = QUILLET_SOURCE_LANG;

TEST(LanguageFiles, EveryKeyIsTranslated) {
    for (const char* file : {"English.lang", "Polish.lang", "German.lang"}) {
        for (const char16_t* key : kKeys) {
            const std::u16string text = ReadProfileString(u"String", key, u"<missing>", kTextCapacity, kLang / file);
            EXPECT_NE(text, u"<missing>") << file << " " << ToUtf8(key);
            EXPECT_FALSE(text.empty()) << file << " " << ToUtf8(key);
        }
    }
}

TEST(LanguageFiles, TranslationsDiffer) {
    // A key copied untranslated into another language is a slip, except for
    // words that are the same in both languages.
    int same = 0;
    for (const char16_t* key : kKeys) {
        const auto en = ReadProfileString(u"String", key, u"", kTextCapacity, kLang / "English.lang");
        const auto de = ReadProfileString(u"String", key, u"", kTextCapacity, kLang / "German.lang");
        const auto pl = ReadProfileString(u"String", key, u"", kTextCapacity, kLang / "Polish.lang");
        same += (en == de) + (en == pl);
    }
    EXPECT_LE(same, 3);  // "Name", "Data"/"Date" differ; allow a few true cognates
}

TEST(LanguageFiles, ConnectedTextEndsWithABlankBeforeTheIdentifier) {
    for (const char* file : {"English.lang", "Polish.lang", "German.lang"}) {
        const auto text = ReadProfileString(u"String", u"TIP_CON_OK", u"", kTextCapacity, kLang / file);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), u' ') << file;
    }
}

TEST(LanguageFiles, SettingNamesEnglish) {
    EXPECT_EQ(ReadProfileString(u"Setting", u"Language", u"", kFileNameCapacity, kLang / "Setting.lang"),
              u"English.lang");
}

}  // namespace
}  // namespace quillet
