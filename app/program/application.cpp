#include "app/program/application.h"

#include "app/archive_window/archive_window.h"
#include "app/common/qt_translations.h"
#include "app/common/text_colours.h"
#include "app/main_window/main_dialog.h"
#include "app/program/command_line.h"
#include "app/statistics_window/statistics_window.h"
#include "lang/language.h"
#if QUILLET_WITH_CENTRAL
#include "app/main_window/archive_hookup.h"
#include "app/program/central_sync.h"
#include "archive/archive.h"
#include "settings/user_settings.h"
#endif

#include <QApplication>

#include <cstdio>
#include <string>
#include <vector>

namespace quillet {

int RunMainWindow(CQuilletDlg& dialog) {
    // Not dialog.exec(): that makes the window application-modal, and every
    // other window of the program would ignore the person.
    const QMetaObject::Connection ending =
        QObject::connect(&dialog, &QDialog::finished, qApp, [] { QCoreApplication::exit(0); });
    dialog.show();
    const int status = QApplication::exec();
    QObject::disconnect(ending);
    return status;
}

int CQuilletApp::Run(int argc, char** argv) {
    // --help must work where no display is at hand, before Qt wants one.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(UsageText().c_str(), stdout);
            return 0;
        }
    }
    QApplication application(argc, argv);  // takes Qt's own options out of argv
    QApplication::setApplicationName(QStringLiteral("Quillet"));
    UseReadableColours();

    std::vector<std::string> args;
    const QStringList arguments = QApplication::arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i) args.push_back(arguments[i].toStdString());
    const CommandLine options = ParseCommandLine(args);
    if (!options.error.empty()) {
        std::fprintf(stderr, "quillet: %s\n\n%s", options.error.c_str(), UsageText().c_str());
        return 2;
    }

    InitLanguagePaths();
    InstallQtTranslations();
    // A setting that does not read is said where a person started the
    // program from, once, as quillet-cli says it.
    for (const std::string& warning : CheckSettings()) std::fprintf(stderr, "quillet: warning: %s\n", warning.c_str());
    if (options.archiveWindow) {
        ArchiveWindowOptions windowOptions;
        windowOptions.archiveFile = options.archiveFile;
        ArchiveWindow window(std::move(windowOptions));
        window.show();
        return application.exec();
    }
    if (options.statistics) {
        StatisticsWindowOptions windowOptions;
        windowOptions.archiveFile = options.archiveFile;
        StatisticsWindow window(std::move(windowOptions));
        window.show();
        return application.exec();
    }
    DialogOptions dialogOptions;
    dialogOptions.archiveFile = options.archiveFile;
    dialogOptions.portOverrides = options.ports;
#if QUILLET_WITH_CENTRAL
    // Pushes the archive to the central archive in the background when the
    // user's settings name one, after each commit of the window's archive
    // writer has settled; the archive window shows its StatusChanged.
    CentralSync central({.archive = archive::DefaultArchivePath(), .settings = UserSettingsFile()});
#endif
    CQuilletDlg dialog(std::move(dialogOptions));
#if QUILLET_WITH_CENTRAL
    QObject::connect(&dialog.Archive(), &ArchiveHookup::Committed, &central, &CentralSync::Archived);
    ShowCentralStatus(central.Status());
    QObject::connect(&central, &CentralSync::StatusChanged, &ShowCentralStatus);
#endif
    return RunMainWindow(dialog);
}

}  // namespace quillet
