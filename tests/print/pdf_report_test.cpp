// The report of a decoded record through the Qt surface into a PDF file,
// read back with poppler's pdftotext, pdfinfo and pdffonts.
#include "app/printing/pdf_report.h"
#include "app/printing/qt_print_surface.h"
#include "app/printing/qt_printer_chooser.h"
#include "device/frame.h"
#include "lang/language.h"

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
