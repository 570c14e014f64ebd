// statistics_screenshot - a picture of the Statistics window for the
// documentation (docs/statistics.png), over the demo data: the simulator's
// sample records of three instruments (as `./run --demo` serves them), a
// department entered for some of them, two thresholds, and certificates for
// two of the instruments (the first's ending halfway through its tests), so
// that the shares of tests not covered differ.
//
//   QT_QPA_PLATFORM=offscreen build/bin/statistics_screenshot docs
//
// The archive and the settings go to a temporary folder; the language files
// are the build's own (Lang/ beside the executable).
#include "app/statistics_window/statistics_window.h"
#include "archive/archive.h"
#include "lang/language.h"
#include "settings/user_settings.h"
#include "tools/sample_frames.h"

#include <QApplication>
#include <QPixmap>
#include <QSignalSpy>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <tuple>
#include <vector>

using namespace quillet;
using namespace quillet::archive;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: statistics_screenshot OUTPUT_FOLDER\n");
        return 2;
    }
    InitLanguagePaths();
    std::string pattern = (std::filesystem::temp_directory_path() / "quillet-shot-XXXXXX").string();
    const std::filesystem::path dir = ::mkdtemp(pattern.data());
    const auto file = dir / "archive.sqlite";
    {
        ArchiveStatus status;
        auto archive = Archive::Open(file, OpenMode::ReadWrite, status);
        if (!archive) return 1;
        for (const char* id : {"AL000417", "AL000952", "AL001088"}) {
            std::int64_t download = 0, added = 0;
            archive->BeginDownload(u"COM1 /dev/ttyUSB0", u"", download);
            archive->AddFrames(download, MakeSampleFrames(120, id, 1), added);
        }
        const char16_t* departments[] = {u"KMP Gdańsk", u"KPP Sopot", u"WRD Gdynia"};
        for (std::int64_t id = 3; id <= 360; id += 7) {
            SubjectDetails d;
            d.department = departments[id % 3];
            bool changed = false;
            archive->SaveDetails(id, d, u"asia", changed);
        }
        std::vector<ArchivedRecord> records;
        if (!archive->List({}, records).Ok()) return 1;
        std::map<std::u16string, std::vector<std::int32_t>> days;
        for (const ArchivedRecord& r : records)
            if (r.dateKey) days[r.instrument].push_back(*r.dateKey);
        for (const auto& [instrument, certificate, half] :
             {std::tuple{u"AL000417", u"GUM/2025/0417", true}, std::tuple{u"AL000952", u"GUM/2025/0952", false}}) {
            std::vector<std::int32_t>& d = days[instrument];
            if (d.empty()) return 1;
            std::sort(d.begin(), d.end());
            ledger::LedgerEntry e;
            e.instrument = instrument;
            e.certificate = certificate;
            e.party = u"Okręgowy Urząd Miar";
            e.date = d.front();
            e.until = half ? d[d.size() / 2] : d.back();
            std::int64_t id = 0;
            if (!archive->AddLedgerEntry(e, {}, id).Ok()) return 1;
        }
    }
    StatisticsWindowOptions options;
    options.archiveFile = file;
    options.settingsFile = dir / "quillet.ini";
    WriteThresholds({*statistics::ParseThreshold(u"0.25 mg/L"), *statistics::ParseThreshold(u"0.5 mg/L")},
                    options.settingsFile);
    StatisticsWindow window(options);
    window.resize(1280, 1400);
    window.show();
    QSignalSpy counted(&window, &StatisticsWindow::counted);
    if (window.Counting() && !counted.wait(30000)) return 1;
    QCoreApplication::processEvents();
    const auto out = std::filesystem::path(argv[1]) / "statistics.png";
    const bool ok = window.grab().save(QString::fromStdString(out.string()));
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::printf("%s %s\n", ok ? "wrote" : "could not write", out.string().c_str());
    return ok ? 0 : 1;
}
