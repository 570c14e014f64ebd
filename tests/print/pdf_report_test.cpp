// The report of a decoded record through the Qt surface into a PDF file,
// read back with poppler's pdftotext, pdfinfo and pdffonts.
#include "app/printing/pdf_report.h"
#include "app/printing/qt_print_surface.h"
#include "app/printing/qt_printer_chooser.h"
#include "device/frame.h"
#include "lang/language.h"
#include "lang/text_codec.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>
#include <sys/stat.h>

#include <QGuiApplication>
#include <QPrinter>
#include <QString>

namespace quillet {
namespace {

namespace fs = std::filesystem;

std::array<std::uint8_t, FRAME_SIZE> SampleFrame() {
    std::array<std::uint8_t, FRAME_SIZE> frame{};
    auto put = [&](std::size_t offset, const char* text) {
        std::memcpy(frame.data() + offset, text, std::strlen(text));
    };
    put(0, "TOVIR");
    put(5, "QT100042");
    frame[13] = 123;  // record 123
    put(16, "140324");
    put(22, "0941");
    frame[38] = 0;
    put(39, "0.12 mg/L");
    put(191, "DL-55821");
    put(210, "4471");
    return frame;
}

std::string RunTool(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

class PdfReport : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir_ / "Lang");
        fs::copy_file(fs::path(QUILLET_SOURCE_LANG) / "English.lang", dir_ / "Lang" / "English.lang");
        std::ofstream(dir_ / "Lang" / "Setting.lang") << "[Setting]\nLanguage=English.lang\n";
        SetProgramFolderOverride(dir_);
        InitLanguagePaths();
    }
    void TearDown() override {
        SetProgramFolderOverride({});
        fs::remove_all(dir_);
    }
    const fs::path dir_ = fs::temp_directory_path() / ("quillet-pdf-" + std::to_string(::getpid()));
};

TEST_F(PdfReport, DecodedRecordPrintsAsOneA4PageWithEveryLabelAndValueInOrder) {
    const auto frame = SampleFrame();
    const Record record = DecodeFrame(frame, {u"Active", u"Passive", u"Resufe"});
    const fs::path pdf = dir_ / "report.pdf";
    std::string error;
    ASSERT_TRUE(PrintReportToPdf(record, pdf, &error)) << error;

    const std::string info = RunTool("pdfinfo '" + pdf.string() + "'");
    EXPECT_TRUE(std::regex_search(info, std::regex(R"(Pages:\s+1\n)"))) << info;
    EXPECT_NE(info.find("(A4)"), std::string::npos) << info;

    const std::string fonts = RunTool("pdffonts '" + pdf.string() + "'");
    EXPECT_NE(fonts.find("LiberationSans"), std::string::npos) << fonts;
    // Columns from the right: ID, object, uni, sub, emb.
    std::istringstream fontLines(fonts);
    std::string fontLine;
    int listed = 0;
    for (int skip = 0; skip < 2 && std::getline(fontLines, fontLine); ++skip) {
    }
    while (std::getline(fontLines, fontLine)) {
        std::istringstream words(fontLine);
        std::vector<std::string> columns;
        for (std::string word; words >> word;) columns.push_back(word);
        if (columns.size() < 6) continue;
        ++listed;
        EXPECT_EQ(columns[columns.size() - 5], "yes") << "not embedded: " << fontLine;
    }
    EXPECT_EQ(listed, 2) << fonts;  // regular and bold

    // Every expected line, in order; label and value on the same line.
    const std::string text = RunTool("pdftotext -layout '" + pdf.string() + "' -");
    // The English texts and the frame's fields, as a person reads them on the page.
    struct Line { std::string label; std::string value; };
    const std::vector<Line> expected = {
        {"Breath Alcohol Test Report", ""},
        {"Quillet breath-alcohol test records", ""},
        {"Test record", ""},
        {"Instrument No.", "QT100042"},
        {"Record No.", "000123"},
        {"Date", "14/03/2024"},
        {"Time", "09:41"},
        {"Test mode", "Active"},
        {"Alcohol reading", "0.12 mg/L"},
        {"Place of test", ""},
        {"Vehicle plate", ""},
        {"Driving licence No.", "DL-55821"},
        {"Officer No.", "4471"},
        {"Department", ""},
        {"Name", ""},
        {"Address", ""},
        {"Signature of the person tested: ________________________", ""},
        {"Date: ________________________", ""},
    };
    std::istringstream lines(text);
    std::string line;
    std::size_t found = 0;
    while (found < expected.size() && std::getline(lines, line)) {
        const std::string& label = expected[found].label;
        const std::size_t at = line.find(label);
        if (at == std::string::npos) continue;
        const std::string& value = expected[found].value;
        if (!value.empty()) {
            EXPECT_NE(line.find(value, at + label.size()), std::string::npos) << line;
        }
        ++found;
    }
    EXPECT_EQ(found, expected.size()) << "missing from the page:\n"
                                      << (found < expected.size() ? expected[found].label : "")
                                      << "\n--- pdftotext ---\n" << text;
}

// Texts a person types are printed whole on the signed report: a value
// wider than its cell wraps within it, the row grows, and the report goes on
// to a second page when it must. Each value (long Polish and German names
// without a blank for a whole line, Hebrew and Arabic written right to
// left) is looked for in what pdftotext reads off the pages, with the line
// breaks and blanks of both taken out (a wrapped line breaks where a blank
// was, or inside a word too long for a line).
TEST_F(PdfReport, LongAndRightToLeftValuesPrintWholeOverAsManyLinesAndPagesAsTheyNeed) {
    auto repeat = [](std::u16string_view piece, int times) {
        std::u16string s;
        for (int i = 0; i < times; ++i) s += piece;
        return s;
    };
    Record record = DecodeFrame(SampleFrame(), {u"Active", u"Passive", u"Resufe"});
    struct Field {
        const char* what;
        std::u16string* field;
        std::u16string value;
    };
    const Field fields[] = {
        {"a 507-character Polish name", &record.strName,
         (repeat(u"Wolfeschlegelsteinhausenbergerdorff-Zażółć-Gęślą ", 10) + u"Jaźń").substr(0, 507)},
        {"a Hebrew address", &record.strAddress, repeat(u"רחוב הרצל פינת שדרות רוטשילד תל אביב יפו ", 6)},
        {"an Arabic place", &record.strPosition, repeat(u"شارع الملك فيصل مدينة الرياض ", 5)},
        {"a German department without blanks", &record.strDepartment,
         repeat(u"Verkehrsüberwachungsbereitschaftspolizeidirektion", 4)},
        {"a plate that fits", &record.strPlate, u"KR 4711X"},
    };
    for (const Field& f : fields) *f.field = f.value;
    const fs::path pdf = dir_ / "long.pdf";
    std::string error;
    ASSERT_TRUE(PrintReportToPdf(record, pdf, &error)) << error;

    // pdftotext gives right-to-left runs in their reading order between
    // embedding marks, and Arabic in its shaped presentation forms: both
    // sides compatibility-normalised, without blanks and direction marks.
    auto squeezed = [](const std::string& utf8) {
        const QString text = QString::fromStdString(utf8).normalized(QString::NormalizationForm_KC);
        QString out;
        for (QChar c : text) {
            const char16_t u = c.unicode();
            const bool mark = u == 0x200E || u == 0x200F || (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
            if (!c.isSpace() && !mark) out += c;
        }
        return out.toStdString();
    };
    const std::string text = squeezed(RunTool("pdftotext '" + pdf.string() + "' -"));
    for (const Field& f : fields)
        EXPECT_NE(text.find(squeezed(ToUtf8(f.value))), std::string::npos) << f.what << "\n--- pdftotext ---\n"
                                                                         << RunTool("pdftotext '" + pdf.string() + "' -");
    // Nothing cut: the fields before and after the long ones are there too,
    // and the signature lines close the report on a later page.
    EXPECT_NE(text.find("DL-55821"), std::string::npos);
    const std::string info = RunTool("pdfinfo '" + pdf.string() + "'");
    std::smatch pages;
    ASSERT_TRUE(std::regex_search(info, pages, std::regex(R"(Pages:\s+(\d+)\n)"))) << info;
    EXPECT_GE(std::stoi(pages[1]), 2) << "the grown rows did not reach a second page";
    EXPECT_NE(text.find(squeezed("Signature of the person tested")), std::string::npos);
}

// An archive's reprint adds the calibration covering the test under the
// table, in the language in force, and says so when none covered it.
TEST_F(PdfReport, CalibrationLineInEveryLanguage) {
    struct Case {
        const char* file;
        const char* covered;     // the line for certificate C-2026/17, 2026-03-01 to 2026-08-31
        const char* notCovered;
        const char* signature;   // the text the line comes before
    };
    const Case cases[] = {
        {"English.lang", "Calibration certificate C-2026/17, valid 2026-03-01 to 2026-08-31",
         "Not covered by a valid calibration", "Signature of the person tested"},
        {"Polish.lang", "Świadectwo wzorcowania C-2026/17, ważne od 2026-03-01 do 2026-08-31",
         "Bez ważnego wzorcowania w dniu badania", "Podpis osoby badanej"},
        {"German.lang", "Kalibrierschein C-2026/17, gültig vom 2026-03-01 bis 2026-08-31",
         "Nicht durch eine gültige Kalibrierung gedeckt", "Unterschrift der getesteten Person"},
    };
    const Record record = DecodeFrame(SampleFrame(), {u"Active", u"Passive", u"Refused"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        fs::copy_file(fs::path(QUILLET_SOURCE_LANG) / c.file, dir_ / "Lang" / c.file,
                      fs::copy_options::overwrite_existing);
        std::ofstream(dir_ / "Lang" / "Setting.lang") << "[Setting]\nLanguage=" << c.file << "\n";
        InitLanguagePaths();
        const TextLookup lookup = LanguageTextLookup();
        for (const bool covered : {true, false}) {
            const std::u16string line =
                CalibrationLine({covered, u"C-2026/17", u"2026-03-01", u"2026-08-31"}, lookup);
            EXPECT_EQ(ToUtf8(line), covered ? c.covered : c.notCovered);
            const fs::path pdf = dir_ / "calibration.pdf";
            std::string error;
            ASSERT_TRUE(PrintReportToPdf(record, pdf, &error, lookup, u"Archive copy", line)) << error;
            const std::string text = RunTool("pdftotext '" + pdf.string() + "' -");
            const std::size_t at = text.find(ToUtf8(line));
            ASSERT_NE(at, std::string::npos) << text;
            // Under the table (its last value, the licence's row, comes
            // before it), above the signature and the footer.
            EXPECT_LT(text.find("DL-55821"), at) << text;
            EXPECT_GT(text.find(c.signature), at) << text;
            EXPECT_GT(text.find("Archive copy"), at) << text;
        }
    }
}

// Under the calibration line, the test's QA status line, in the language in
// force: "ok", or its reasons (worked out by the ledger; here as its texts).
TEST_F(PdfReport, QaStatusLineFollowsTheCalibrationLineInEveryLanguage) {
    struct Case {
        const char* file;
        const char16_t* ok;       // the language's "ok"
        const char16_t* reasons;  // no calibration; operator suspended
        const char* okLine;
        const char* reasonsLine;
        const char* signature;
    };
    const Case cases[] = {
        {"English.lang", u"ok", u"no calibration on record; operator suspended", "QA status: ok",
         "QA status: no calibration on record; operator suspended", "Signature of the person tested"},
        {"Polish.lang", u"w porządku", u"brak wzorcowania w rejestrze; operator zawieszony",
         "Status kontroli jakości: w porządku",
         "Status kontroli jakości: brak wzorcowania w rejestrze; operator zawieszony", "Podpis osoby badanej"},
        {"German.lang", u"in Ordnung", u"keine Kalibrierung verzeichnet; Bediener gesperrt", "QS-Status: in Ordnung",
         "QS-Status: keine Kalibrierung verzeichnet; Bediener gesperrt", "Unterschrift der getesteten Person"},
    };
    const Record record = DecodeFrame(SampleFrame(), {u"Active", u"Passive", u"Refused"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        fs::copy_file(fs::path(QUILLET_SOURCE_LANG) / c.file, dir_ / "Lang" / c.file,
                      fs::copy_options::overwrite_existing);
        std::ofstream(dir_ / "Lang" / "Setting.lang") << "[Setting]\nLanguage=" << c.file << "\n";
        InitLanguagePaths();
        const TextLookup lookup = LanguageTextLookup();
        const std::u16string calibration = CalibrationLine({false, u"", u"", u""}, lookup);
        for (const bool ok : {true, false}) {
            const std::u16string qa = QaLine(ok ? c.ok : c.reasons, lookup);
            EXPECT_EQ(ToUtf8(qa), ok ? c.okLine : c.reasonsLine);
            const std::u16string lines = StatusLines(calibration, qa);
            const fs::path pdf = dir_ / "qa.pdf";
            std::string error;
            ASSERT_TRUE(PrintReportToPdf(record, pdf, &error, lookup, u"Archive copy", lines)) << error;
            const std::string text = RunTool("pdftotext '" + pdf.string() + "' -");
            const std::size_t calibrationAt = text.find(ToUtf8(calibration));
            const std::size_t qaAt = text.find(ToUtf8(qa));
            ASSERT_NE(calibrationAt, std::string::npos) << text;
            ASSERT_NE(qaAt, std::string::npos) << text;
            // Each a line of its own, the QA line after the calibration's,
            // both before the signature.
            EXPECT_LT(calibrationAt + ToUtf8(calibration).size(), qaAt) << text;
            EXPECT_EQ(text.substr(qaAt - 1, 1), "\n") << text;
            EXPECT_GT(text.find(c.signature), qaAt) << text;
        }
    }
}

TEST_F(PdfReport, UnwritableFileIsReportedNotClaimedAsDone) {
    const fs::path pdf = dir_ / "no such folder" / "report.pdf";
    std::string error;
    EXPECT_FALSE(PrintReportToPdf(Record{}, pdf, &error));
    EXPECT_NE(error.find("report.pdf"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(pdf));
}

// What the print dialog hands back when a person picks "print to file".
class PdfFileChooser final : public PrinterChooser {
public:
    explicit PdfFileChooser(fs::path file) : file_(std::move(file)) {}
    std::unique_ptr<PrintSurface> ChoosePrinter() override {
        auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(QString::fromStdString(file_.string()));
        printer->setResolution(kPrintResolution);
        return std::make_unique<QtPrintSurface>(std::move(printer));
    }

private:
    fs::path file_;
};

// The window's Print to a file that cannot be written says so, naming the
// file and the reason, and leaves a read-only file as it was.
TEST_F(PdfReport, PrintToAnUnwritableFileSaysWhichAndWhy) {
    static int argc = 3;
    static char arg0[] = "test", arg1[] = "-platform", arg2[] = "offscreen";
    static char* argv[] = {arg0, arg1, arg2, nullptr};
    QGuiApplication app(argc, argv);

    const fs::path locked = dir_ / "locked.pdf";
    std::ofstream(locked) << "old";
    ::chmod(locked.c_str(), 0444);
    struct Case {
        fs::path file;
        const char* reason;
    };
    const Case cases[] = {
        {dir_ / "no such folder" / "report.pdf", "folder does not exist"},
        {locked, "read-only"},
    };
    for (const Case& c : cases) {
        PdfFileChooser chooser(c.file);
        std::string error;
        EXPECT_EQ(PrintRecordOn(chooser, Record{}, LanguageTextLookup(), &error), PrintOutcome::Failed) << c.file;
        EXPECT_NE(error.find("\"" + c.file.string() + "\""), std::string::npos) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    std::ifstream in(locked);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "old");

    PdfFileChooser good(dir_ / "report.pdf");
    std::string error;
    EXPECT_EQ(PrintRecordOn(good, Record{}, LanguageTextLookup(), &error), PrintOutcome::Printed) << error;
    EXPECT_GT(fs::file_size(dir_ / "report.pdf"), 1000u);
}

}  // namespace
}  // namespace quillet
