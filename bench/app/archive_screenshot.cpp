// archive_screenshot - pictures of the archive window for the documentation,
// in English, Polish and German (docs/archive-window.png,
// docs/archive-window-pl.png, docs/archive-window-de.png), and of its
// instruments' ledgers (docs/instrument-ledger.png): a small archive of three
// instruments (one missing a few record numbers), one
// record with the subject's details, a ledger for two of the instruments
// (one certificate covering part of the tests, one expired, custody), the
// chain checked.
//
//   QT_QPA_PLATFORM=offscreen build/bin/archive_screenshot docs
//
// The archive and the settings go to a temporary folder; the language files
// are the build's own (Lang/ beside the executable).
#include "app/archive_window/archive_window.h"
#include "archive/archive.h"
#include "bench/app/demo_archive.h"
#include "lang/language.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPixmap>
#include <QTableView>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

using namespace quillet;
using namespace quillet::archive;

namespace {

// One record with the subject's details; a ledger for two of the
// instruments: one certificate covering part of the tests, one expired,
// custody.
bool AddDetailsAndLedgers(Archive& archive) {
    bool changed = false;
    archive.SaveDetails(358, {u"Jan Kowalski", u"ul. Długa 12, 80-831 Gdańsk", u"DK 91, km 12",
                               u"GD 4821K", u"KMP Gdańsk"}, u"asia", changed);
    ledger::LedgerEntry first;
    first.instrument = u"AL000417";
    first.certificate = u"GUM/2025/0311";
    first.party = u"Okręgowy Urząd Miar";
    first.date = 20250301;
    first.until = 20250831;
    first.scanName = u"GUM-2025-0311.pdf";
    ledger::LedgerEntry second = first;
    second.certificate = u"GUM/2026/0902";
    second.date = 20260902;
    second.until = 20270301;
    second.scanName = u"GUM-2026-0902.pdf";
    ledger::LedgerEntry expired = first;
    expired.instrument = u"AL000952";
    expired.certificate = u"GUM/2024/1177";
    expired.date = 20240615;
    expired.until = 20241214;
    expired.scanName.clear();
    ledger::LedgerEntry custody;
    custody.instrument = u"AL000417";
    custody.kind = ledger::LedgerKind::Custody;
    custody.party = u"KMP Gdańsk, WRD patrol 3";
    custody.date = 20250101;
    const std::string pdf = "%PDF-1.4\n%%EOF\n";
    const std::vector<std::uint8_t> scan(pdf.begin(), pdf.end());
    std::int64_t id = 0;
    for (ledger::LedgerEntry e : {first, second, expired, custody}) {
        e.enteredBy = u"asia";
        if (!archive.AddLedgerEntry(e, e.scanName.empty() ? std::span<const std::uint8_t>() : scan, id).Ok())
            return false;
    }
    return true;
}

bool Shoot(const bench::DemoFolder& demo, const std::filesystem::path& out) {
    {
        auto archive = demo.MakeArchive();
        if (!archive || !AddDetailsAndLedgers(*archive)) return false;
        // AL001088's memory lost four numbers: the ledger's overview names them.
        std::vector<FrameBytes> later;
        for (std::uint32_t n = 121; n <= 130; ++n)
            if (n < 124 || n > 127) later.push_back(MakeSampleFrame(n, "AL001088"));
        std::int64_t download = 0, added = 0;
        if (!archive->BeginDownload(u"COM1 /dev/ttyUSB0", u"AL001088", download).Ok() ||
            !archive->AddFrames(download, later, added).Ok())
            return false;
    }
    const std::filesystem::path& dir = demo.dir;
    bool ok = true;
    const struct {
        const char* language;
        const char* picture;
    } languages[] = {{"English.lang", "archive-window.png"}, {"Polish.lang", "archive-window-pl.png"},
                     {"German.lang", "archive-window-de.png"}};
    for (const auto& l : languages) {
        if (!demo.UseLanguage(l.language)) return false;
        ArchiveWindowOptions options;
        options.archiveFile = demo.File();
        options.settingsFile = dir / "quillet.ini";
        std::error_code ec;
        std::filesystem::remove(options.settingsFile, ec);  // each at the window's opening size
        ArchiveWindow window(options);
        window.show();
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 10000 && !(window.Model().IdAt(0) && window.LastVerify()))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        window.Table()->selectRow(2);
        QCoreApplication::processEvents();
        ok = bench::SavePictureOf(window, out / l.picture) && ok;
        if (std::string(l.language) != "English.lang") continue;
        LedgerView* ledger = window.OpenLedger(QStringLiteral("AL000417"));
        t.restart();
        while (t.elapsed() < 10000 && !ledger->OverviewRead())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::processEvents();
        ok = bench::SavePictureOf(*ledger, out / "instrument-ledger.png") && ok;
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) { return bench::RunPictureProgram(argc, argv, "archive_screenshot", Shoot); }
