// statistics_screenshot - pictures of the Statistics window and of the first
// page of its printed report for the documentation, in English, Polish and
// German (docs/statistics.png, statistics-pl.png, statistics-de.png,
// monthly-report.png, monthly-report-pl.png, monthly-report-de.png), over
// the demo data: the simulator's sample records of three instruments (as
// `./run --demo` serves them), a department entered for some of them, two
// thresholds, and certificates for two of the instruments (the first's
// ending halfway through its tests), so that the shares of tests not covered
// differ. The window shows March 2025 (the quick period "Last month" on
// 15 April 2025) beside February.
//
//   QT_QPA_PLATFORM=offscreen build/test/bin/statistics_screenshot docs    (after ./test)
//
// The archive and the settings go to a temporary folder; the language files
// are the build's own (Lang/ beside the executable), copied there so that
// the build's Setting.lang is left as it is. The report's page is made a
// picture with pdftoppm (poppler-utils).
#include "app/statistics_window/statistics_window.h"
#include "archive/archive.h"
#include "bench/app/demo_archive.h"
#include "lang/language.h"
#include "settings/user_settings.h"

#include <QApplication>
#include <QPixmap>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <fstream>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <tuple>
#include <vector>

using namespace quillet;
using namespace quillet::archive;

namespace {

// A department entered for some records; certificates for two of the
// instruments, the first's ending halfway through its tests.
bool AddDepartmentsAndLedgers(Archive& archive) {
    const char16_t* departments[] = {u"KMP Gdańsk", u"KPP Sopot", u"WRD Gdynia"};
    for (std::int64_t id = 3; id <= 360; id += 7) {
        SubjectDetails d;
        d.department = departments[id % 3];
        bool changed = false;
        archive.SaveDetails(id, d, u"asia", changed);
    }
    std::vector<ArchivedRecord> records;
    if (!archive.List({}, records).Ok()) return false;
    std::map<std::u16string, std::vector<std::int32_t>> days;
    for (const ArchivedRecord& r : records)
        if (r.dateKey) days[r.instrument].push_back(*r.dateKey);
    for (const auto& [instrument, certificate, half] :
         {std::tuple{u"AL000417", u"GUM/2025/0417", true}, std::tuple{u"AL000952", u"GUM/2025/0952", false}}) {
        std::vector<std::int32_t>& d = days[instrument];
        if (d.empty()) return false;
        std::sort(d.begin(), d.end());
        ledger::LedgerEntry e;
        e.instrument = instrument;
        e.certificate = certificate;
        e.party = u"Okręgowy Urząd Miar";
        e.date = d.front();
        e.until = half ? d[d.size() / 2] : d.back();
        std::int64_t id = 0;
        if (!archive.AddLedgerEntry(e, {}, id).Ok()) return false;
    }
    return true;
}

// The first page of the report `pdf` as the PNG `png`, by pdftoppm.
bool SavePageOf(const std::filesystem::path& pdf, const std::filesystem::path& png) {
    QProcess p;
    std::filesystem::path stem = png;
    stem.replace_extension();
    p.start(QStringLiteral("pdftoppm"), {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("80"),
                                         QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                                         QStringLiteral("1"), QStringLiteral("-singlefile"),
                                         QString::fromStdString(pdf.string()), QString::fromStdString(stem.string())});
    const bool ok = p.waitForFinished(60000) && p.exitCode() == 0 && std::filesystem::exists(png);
    std::printf("%s %s\n", ok ? "wrote" : "could not write (is poppler-utils' pdftoppm installed?)",
                png.string().c_str());
    return ok;
}

bool Shoot(const bench::DemoFolder& demo, const std::filesystem::path& out) {
    {
        auto archive = demo.MakeArchive();
        if (!archive || !AddDepartmentsAndLedgers(*archive)) return false;
    }
    const std::filesystem::path& dir = demo.dir;
    // The build's language files in a program folder of the picture's own.
    const std::filesystem::path program = dir / "program";
    std::filesystem::create_directories(program / "Lang");
    for (const char* name : {"English.lang", "Polish.lang", "German.lang"})
        std::filesystem::copy_file(GetProgramFolder() / "Lang" / name, program / "Lang" / name);
    SetProgramFolderOverride(program);
    const auto file = demo.File();
    StatisticsWindowOptions options;
    options.archiveFile = file;
    options.settingsFile = dir / "quillet.ini";
    options.today = 20250415;
    WriteThresholds({*statistics::ParseThreshold(u"0.25 mg/L"), *statistics::ParseThreshold(u"0.5 mg/L")},
                    options.settingsFile);
    bool ok = true;
    const std::pair<const char*, const char*> languages[] = {
        {"English.lang", ""}, {"Polish.lang", "-pl"}, {"German.lang", "-de"}};
    for (const auto& [language, suffix] : languages) {
        std::ofstream(program / "Lang" / "Setting.lang") << "[Setting]\nLanguage=" << language << "\n";
        InitLanguagePaths();
        StatisticsWindow window(options);
        window.show();
        // At its opening size: the offscreen screen (800 x 800) is smaller
        // than a desk's, and the window is fitted to it as it is shown (and
        // again once framed).
        QTest::qWait(500);
        window.resize(1200, 900);
        QSignalSpy counted(&window, &StatisticsWindow::counted);
        if (window.Counting() && !counted.wait(30000)) return false;
        window.SetQuickPeriod(statistics::QuickPeriod::LastMonth);
        if (window.Counting() && !counted.wait(30000)) return false;
        QTest::qWait(200);  // the page laid out again for the figures shown
        ok = bench::SavePictureOf(window, out / (std::string("statistics") + suffix + ".png")) && ok;
        const auto pdf = dir / "report.pdf";
        const SaveStatus saved = window.SaveReport(pdf);
        if (!saved.Ok()) {
            std::fprintf(stderr, "%s\n", saved.message.c_str());
            return false;
        }
        ok = SavePageOf(pdf, out / (std::string("monthly-report") + suffix + ".png")) && ok;
    }
    SetProgramFolderOverride({});
    return ok;
}

}  // namespace

int main(int argc, char** argv) { return bench::RunPictureProgram(argc, argv, "statistics_screenshot", Shoot); }
