// The one-record report: content, order, fonts and placement of every line.
#include "device/frame.h"
#include "lang/language.h"
#include "print/record_report.h"
#include "print_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

namespace quillet {
namespace {

using test::BoundPrinter;

// The values all differ, so a value printed beside the wrong label fails the comparison. Fields
// not set here stay empty and print as the two blanks of the indent alone.
Record SampleRecord() {
    Record r;
    r.strDeviceID = u"QT100042";
    r.strRecordID = u"000123";
    r.strDate = u"14/03/2024";
    r.strTime = u"09:41";
    r.strTestMode = u"Active";
    r.strAlcohol = u"0.12 mg/L";
    r.strLicense = u"DL-55821";
    r.strPoliceID = u"4471";
    r.strPlate = u"KR 12|34";  // a bar in a value stays in the value's cell
    return r;
}

// A language that names every key after itself, with a few real texts.
TextLookup KeyNamedLookup() {
    // A key without a text comes back in angle brackets, so the printed label shows which key the
    // report asked for.
    return [](std::u16string_view key) {
        static const std::map<std::u16string, std::u16string> texts = {
            {u"PT_Title", u"Breath Alcohol Test Report"},
            {u"PT_SIG", u"Signature: ____"},
            {u"PT_DATE", u"Date: ____"},
        };
        const auto it = texts.find(std::u16string(key));
        return it != texts.end() ? it->second : u"<" + std::u16string(key) + u">";
    };
}

// The texts are read strictly in drawing order, and y is carried along from line to line. One line
// too many or too few therefore shifts every position after it.
TEST(RecordReport, PrintsTitleTableAndSignatureBlockInOrderOnOnePage) {
    BoundPrinter p;
    PrintRecordReport(p.printer, SampleRecord(), KeyNamedLookup());

    std::vector<DrawnText> texts = p.surface->Texts();
    // Title, address line, blank line and caption make 4; 13 rows of two cells make 26; the
    // signature block adds 6 blanks, the signature, 2 blanks and the date. That is 40 texts, blank
    // lines included.
    ASSERT_EQ(texts.size(), 2u + 1u + 1u + 13u * 2u + 6u + 1u + 2u + 1u);
    std::size_t i = 0;
    // Hands out the texts one by one. Reading past the end throws through at() instead of touching
    // memory outside the vector.
    auto next = [&]() -> const DrawnText& { return texts.at(i++); };

    const int titleWidth = 26 * RecordingSurface::CharWidth(-183);
    const DrawnText& title = next();
    EXPECT_EQ(title.text, u"Breath Alcohol Test Report");
    EXPECT_EQ(title.font.height, -183);
    EXPECT_EQ(title.font.weight, 700);
    // The middle of the usable width: the margin of 200 plus half of 4400.
    EXPECT_EQ(title.x, 200 + 2200 - titleWidth / 2);
    EXPECT_EQ(title.y, 417);

    const DrawnText& url = next();
    EXPECT_EQ(url.text, u"<PT_url>");
    EXPECT_EQ(url.font.height, -117);
    EXPECT_EQ(url.font.weight, 400);
    // A plain line moves down by its font's cell height plus 50. The title's cell is 220 high,
    // hence 687; body lines take 141 + 50 = 191.
    EXPECT_EQ(url.y, 417 + 50 + RecordingSurface::CellHeight(-183));  // 687

    const DrawnText& blank = next();
    EXPECT_EQ(blank.text, u"");
    EXPECT_EQ(blank.y, 687 + 191);
    EXPECT_EQ(blank.font.height, -117);  // the body set is current

    const DrawnText& caption = next();
    EXPECT_EQ(caption.text, u"<PT_TALBE>");
    EXPECT_EQ(caption.font.weight, 700);
    EXPECT_EQ(caption.y, 878 + 191);
    EXPECT_EQ(caption.x, 212);

    const Record record = SampleRecord();
    int y = 1069;
    // Each row names its field by a pointer to member, so label and value are checked as a pair in
    // the order of the table.
    for (const ReportRow& row : kReportRows) {
        // Rows advance by 141 + 100 = 241, starting from the caption at 1069: the first row stands
        // at 1310 and the thirteenth at 4202.
        y += 241;
        const DrawnText& label = next();
        const DrawnText& value = next();
        EXPECT_EQ(label.text, u"<" + std::u16string(row.labelKey) + u">");
        EXPECT_EQ(value.text, u"  " + record.*row.field);
        EXPECT_EQ(label.y, y);
        EXPECT_EQ(value.y, y);
        EXPECT_EQ(label.x, 212);
        EXPECT_EQ(value.x, 1462);
        EXPECT_EQ(value.font.weight, 400);
        EXPECT_EQ(value.font.height, -117);
    }

    y += 241;  // below the last row
    // Six blank lines from 4443 put the signature at 4443 + 6 * 191 = 5589.
    for (int b = 0; b < 6; ++b, y += 191) EXPECT_EQ(next().y, y);
    const DrawnText& signature = next();
    EXPECT_EQ(signature.text, u"Signature: ____");
    EXPECT_EQ(signature.y, y);
    // The text is 15 characters of 59, 885 wide, and ends on the right margin, 4800 - 200.
    EXPECT_EQ(signature.x + 15 * test::kBodyCharWidth, 4600);  // right-aligned
    y += 191;
    for (int b = 0; b < 2; ++b, y += 191) EXPECT_EQ(next().y, y);
    const DrawnText& date = next();
    EXPECT_EQ(date.text, u"Date: ____");
    EXPECT_EQ(date.y, y);
    EXPECT_EQ(date.x + 10 * test::kBodyCharWidth, 4600);

    for (const DrawnText& t : texts) EXPECT_EQ(t.page, 1);
    // The table is back to its defaults once the report is done.
    EXPECT_FALSE(p.printer.Table().horizontalRules);
    EXPECT_FALSE(p.printer.Table().verticalRules);
}

// The surface asks for two drawn copies. Both belong to one document, and the second starts on a
// new page at the top margin.
TEST(RecordReport, EveryCopyIsDrawnOnItsOwnPagesWhenThePrinterCannotCopy) {
    BoundPrinter p({.pageWidth = 4800, .pageHeight = 6800, .dpi = 600, .copiesToDraw = 2});
    PrintRecordReport(p.printer, SampleRecord(), KeyNamedLookup());
    int titles = 0, documents = 0;
    for (const DrawnText& t : p.surface->Texts())
        if (t.text == u"Breath Alcohol Test Report") {
            ++titles;
            // The count is raised first, so copy 1 is expected on page 1 and copy 2 on page 2.
            EXPECT_EQ(t.page, titles);
            EXPECT_EQ(t.y, 417);
        }
    for (const SurfaceCall& call : p.surface->Calls())
        documents += call.kind == SurfaceCall::Kind::StartDocument;
    EXPECT_EQ(titles, 2);
    EXPECT_EQ(documents, 1);
}

// A program folder of its own, with a Lang/ folder written by the test.
class RecordReportLanguage : public ::testing::Test {
protected:
    // The override has to be in place before InitLanguagePaths runs, so that the language files
    // are looked for in this folder.
    void SetUp() override {
        std::filesystem::create_directories(folder_ / "Lang");
        SetProgramFolderOverride(folder_);
    }
    // The override is process-wide state: it is cleared here so that later tests do not look in a
    // folder that is gone.
    void TearDown() override {
        SetProgramFolderOverride({});
        std::filesystem::remove_all(folder_);
    }
    void Write(const char* name, const std::string& text) {
        std::ofstream(folder_ / "Lang" / name, std::ios::binary) << text;
    }
    // The process id keeps test processes running at the same time out of each other's folder.
    const std::filesystem::path folder_ = std::filesystem::temp_directory_path() /
                                          ("quillet-print-lang-" + std::to_string(::getpid()));
};

TEST_F(RecordReportLanguage, LabelsComeFromTheLanguageInForceAndMissingKeysShowNotFound) {
    Write("Setting.lang", "[Setting]\nLanguage=German.lang\n");
    // The literal is split because a hex escape takes in every hex digit that follows, and "fbe"
    // would be read as part of it. The two bytes are the UTF-8 form of U+00FC.
    Write("German.lang", "[String]\nPT_Title=Pr\xC3\xBC" "fbericht\nGD_DATE=Datum\n");
    InitLanguagePaths();

    BoundPrinter p;
    PrintRecordReport(p.printer, SampleRecord(), LanguageTextLookup());
    const auto texts = p.surface->Texts();
    ASSERT_GT(texts.size(), 10u);
    EXPECT_EQ(texts[0].text, u"Pr\u00FCfbericht");
    EXPECT_EQ(texts[1].text, u"Not found");
    // Four texts come before the table's rows and each row adds two, so the label of row 3 is at 4
    // + 2 * 2 = 8.
    EXPECT_EQ(texts[8].text, u"Datum");  // row 3: the date
    EXPECT_EQ(texts.back().text, u"Not found");
}

}  // namespace
}  // namespace quillet
