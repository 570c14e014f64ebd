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
#include "bench/app/demo_archive.h"
#include "lang/language.h"
#include "settings/user_settings.h"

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

bool Shoot(const bench::DemoFolder& demo, const std::filesystem::path& out) {
    {
        auto archive = demo.MakeArchive();
        if (!archive || !AddDepartmentsAndLedgers(*archive)) return false;
    }
    const std::filesystem::path& dir = demo.dir;
    const auto file = demo.File();
    StatisticsWindowOptions options;
    options.archiveFile = file;
    options.settingsFile = dir / "quillet.ini";
    WriteThresholds({*statistics::ParseThreshold(u"0.25 mg/L"), *statistics::ParseThreshold(u"0.5 mg/L")},
                    options.settingsFile);
    StatisticsWindow window(options);
    window.resize(1280, 1400);
    window.show();
    QSignalSpy counted(&window, &StatisticsWindow::counted);
    if (window.Counting() && !counted.wait(30000)) return false;
    QCoreApplication::processEvents();
    return bench::SavePictureOf(window, out / "statistics.png");
}

}  // namespace

int main(int argc, char** argv) { return bench::RunPictureProgram(argc, argv, "statistics_screenshot", Shoot); }
