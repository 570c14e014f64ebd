// archive_screenshot - a picture of the archive window for the documentation
// (docs/archive-window.png) and of its instruments' ledgers
// (docs/instrument-ledger.png): a small archive of three instruments, one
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
#include "lang/language.h"
#include "tools/instrument_sim.h"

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

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: archive_screenshot OUTPUT_FOLDER\n");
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
        bool changed = false;
        archive->SaveDetails(358, {u"Jan Kowalski", u"ul. Długa 12, 80-831 Gdańsk", u"DK 91, km 12",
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
            archive->AddLedgerEntry(e, e.scanName.empty() ? std::span<const std::uint8_t>() : scan, id);
        }
    }
    ArchiveWindowOptions options;
    options.archiveFile = file;
    options.settingsFile = dir / "quillet.ini";
    ArchiveWindow window(options);
    window.resize(1180, 560);
    window.show();
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 10000 && !(window.Model().IdAt(0) && window.LastVerify()))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    window.Table()->selectRow(2);
    QCoreApplication::processEvents();
    const auto out = std::filesystem::path(argv[1]) / "archive-window.png";
    bool ok = window.grab().save(QString::fromStdString(out.string()));
    std::printf("%s %s\n", ok ? "wrote" : "could not write", out.string().c_str());
    LedgerView* ledger = window.OpenLedger(QStringLiteral("AL000417"));
    ledger->resize(1180, 420);
    t.restart();
    while (t.elapsed() < 10000 && !ledger->OverviewRead()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QCoreApplication::processEvents();
    const auto ledgerOut = std::filesystem::path(argv[1]) / "instrument-ledger.png";
    const bool ledgerOk = ledger->grab().save(QString::fromStdString(ledgerOut.string()));
    std::printf("%s %s\n", ledgerOk ? "wrote" : "could not write", ledgerOut.string().c_str());
    ok = ok && ledgerOk;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return ok ? 0 : 1;
}
