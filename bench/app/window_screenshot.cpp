// window_screenshot - pictures of the main window after a download, in
// English and in German, for the documentation (docs/window-en.png,
// docs/window-de.png).
//
//   xvfb-run -s "-screen 0 1024x768x24" build/bin/window_screenshot Lang docs
//
// The first argument is the folder of the language files to show (copied to
// a temporary program folder, so the real Setting.lang is not touched), the
// second the folder the pictures go to. A simulated instrument supplies the
// records.
#include "app/main_window/main_dialog.h"
#include "app/main_window/record_list_model.h"
#include "app/main_window/record_list_view.h"
#include "lang/language.h"
#include "tools/instrument_sim.h"

#include <QApplication>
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

bool Shoot(CQuilletDlg& dialog, std::size_t records, const fs::path& file) {
    dialog.OnRead();
    if (!WaitFor([&] { return dialog.Model().ShownRows() == records; }, 10000)) return false;
    dialog.List()->selectRow(2);
    dialog.List()->scrollToTop();
    Settle(300);
    dialog.OnTimer();  // the buttons as they are once the download is over
    Settle(100);
    return dialog.grab().save(QString::fromStdString(file.string()));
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
    SetProgramFolderOverride(folder);
    InitLanguagePaths();

    SimOptions options;
    options.frames = MakeSampleFrames(40, options.identifier);
    InstrumentSimulator sim(options);
    std::string error;
    if (!sim.Start(error)) {
        std::fprintf(stderr, "no pseudo-terminal: %s\n", error.c_str());
        return 1;
    }
    DialogOptions dialogOptions;
    dialogOptions.portOverrides = {sim.DevicePath()};
    dialogOptions.startTimer = false;
    CQuilletDlg dialog(dialogOptions);
    dialog.show();
    Settle(300);

    bool ok = Shoot(dialog, options.frames.size(), output / "window-en.png");
    dialog.ApplyLanguage(u"German.lang");
    ok = Shoot(dialog, options.frames.size(), output / "window-de.png") && ok;

    dialog.close();
    std::error_code ec;
    fs::remove_all(folder, ec);
    SetProgramFolderOverride({});
    return ok ? 0 : 1;
}
