// window_screenshot - pictures of the main window for the documentation: as
// it opens, connected (docs/window-start.png), and after a download in
// English, Polish and German (docs/window-en.png, docs/window-pl.png,
// docs/window-de.png): a simulated instrument whose
// memory lost the record numbers 000010-000012, so the line under the list
// says so, and a calibration in the ledger that is due, so the line above
// the status says that.
//
//   xvfb-run -a -s "-screen 0 1280x1000x24" build/bin/window_screenshot Lang docs
//
// The first argument is the folder of the language files to show (copied to
// a temporary program folder, so the real Setting.lang is not touched), the
// second the folder the pictures go to. The archive and the settings are in
// that temporary folder too.
#include "app/main_window/archive_hookup.h"
#include "app/main_window/main_dialog.h"
#include "app/main_window/record_list_model.h"
#include "app/main_window/record_list_view.h"
#include "archive/archive.h"
#include "lang/language.h"
#include "tools/instrument_sim.h"
#include "tools/sample_frames.h"

#include <QApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QPixmap>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace quillet;
namespace fs = std::filesystem;

namespace {

bool WaitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}

void Settle(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

std::int32_t Day(const QDate& d) { return d.year() * 10000 + d.month() * 100 + d.day(); }

// An archive holding `first` and a calibration of its instrument valid for
// five more days: due.
bool SeedArchive(const fs::path& file, const FrameBytes& first, const std::u16string& instrument) {
    archive::ArchiveStatus status;
    auto archive = archive::Archive::Open(file, archive::OpenMode::ReadWrite, status);
    std::int64_t download = 0, added = 0;
    if (!archive || !archive->BeginDownload(u"COM1", instrument, download).Ok() ||
        !archive->AddFrames(download, std::span<const FrameBytes>(&first, 1), added).Ok())
        return false;
    ledger::LedgerEntry e;
    e.instrument = instrument;
    e.certificate = u"GUM/2026/0902";
    e.party = u"Okręgowy Urząd Miar";
    e.until = Day(QDate::currentDate().addDays(5));
    e.date = Day(QDate::currentDate().addDays(5).addMonths(-6));
    std::int64_t id = 0;
    return archive->AddLedgerEntry(e, {}, id).Ok();
}

bool Shoot(CQuilletDlg& dialog, std::size_t records, const fs::path& file) {
    dialog.OnRead();
    if (!WaitFor([&] { return dialog.Model().ShownRows() == records && dialog.Archive().Receipt(); }, 15000))
        return false;
    dialog.List()->selectRow(2);
    dialog.List()->scrollToTop();
    Settle(300);
    dialog.OnTimer();  // the buttons as they are once the download is over
    Settle(100);
    const bool ok = dialog.grab().save(QString::fromStdString(file.string()));
    std::printf("%s %s\n", ok ? "wrote" : "could not write", file.string().c_str());
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: window_screenshot LANG_FOLDER OUTPUT_FOLDER\n");
        return 2;
    }
    const fs::path langSource = argv[1];
    const fs::path output = argv[2];

    char pattern[] = "/tmp/quillet-shot-XXXXXX";
    const fs::path folder = ::mkdtemp(pattern);
    fs::create_directories(folder / "Lang");
    for (const char* name : {"English.lang", "Polish.lang", "German.lang"})
        fs::copy_file(langSource / name, folder / "Lang" / name);
    std::ofstream(folder / "Lang" / "Setting.lang") << "[Setting]\nLanguage=English.lang\n";
    ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);  // the window's place: not the person's
    SetProgramFolderOverride(folder);
    InitLanguagePaths();

    SimOptions options;
    for (std::uint32_t n = 1; n <= 40; ++n)
        if (n < 10 || n > 12) options.frames.push_back(MakeSampleFrame(n, options.identifier));
    InstrumentSimulator sim(options);
    std::string error;
    if (!sim.Start(error)) {
        std::fprintf(stderr, "no pseudo-terminal: %s\n", error.c_str());
        return 1;
    }
    DialogOptions dialogOptions;
    dialogOptions.portOverrides = {sim.DevicePath()};
    dialogOptions.startTimer = false;
    dialogOptions.archiveFile = folder / "archive.sqlite";
    dialogOptions.deviceFolder.clear();
    const std::u16string instrument(options.identifier.begin(), options.identifier.end());
    const struct {
        const char* file;
        const char16_t* language;
    } shots[] = {{"window-en.png", u"English.lang"}, {"window-pl.png", u"Polish.lang"}, {"window-de.png", u"German.lang"}};
    bool ok = true;
    std::error_code ec;
    {
        // As ./run --demo opens: the instrument found, no archive yet.
        CQuilletDlg dialog(dialogOptions);
        dialog.show();
        Settle(500);
        dialog.OnTimer();
        const fs::path start = output / "window-start.png";
        ok = dialog.grab().save(QString::fromStdString(start.string()));
        std::printf("%s %s\n", ok ? "wrote" : "could not write", start.string().c_str());
        dialog.close();
    }
    for (const auto& shot : shots) {
        // Each picture from a fresh archive that holds the instrument's first
        // record and a calibration that is due: the download then brings 36
        // new records and says which numbers are missing.
        for (const char* end : {"", "-wal", "-shm"}) fs::remove(dialogOptions.archiveFile.string() + end, ec);
        if (!SeedArchive(dialogOptions.archiveFile, options.frames.front(), instrument)) return 1;
        CQuilletDlg dialog(dialogOptions);
        dialog.ApplyLanguage(shot.language);
        dialog.show();
        Settle(300);
        ok = Shoot(dialog, options.frames.size(), output / shot.file) && ok;
        dialog.close();
    }

    fs::remove_all(folder, ec);
    SetProgramFolderOverride({});
    return ok ? 0 : 1;
}
