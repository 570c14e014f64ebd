/*
 * Chooses the file an export is saved to and remembers its folder. AskForWorkbookFile starts from
 * ExportStartFolder and a default name built from LocalTimeNow, then repeats the dialog until a
 * name is accepted or the person cancels. RememberExportFolder writes the setting that
 * ExportStartFolder reads the next time.
 */
#include "app/main_window/export_file_dialog.h"

#include "app/common/ui_text.h"
#include "export/list_export.h"
#include "lang/profile.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStandardPaths>

#include <ctime>
#include <filesystem>

namespace quillet {
namespace {

// Where the user's Setting.lang remembers the folder of the last export.
constexpr std::u16string_view kExportSection = u"Export";
constexpr std::u16string_view kExportFolderKey = u"Folder";

// Each remembered or standard folder is used only if it still exists, so one deleted since the
// last export falls through to Documents, then home.
QString ExportStartFolder() {
    const std::filesystem::path& user = CurrentLanguagePaths().userSettingsFile;
    if (!user.empty()) {
        const std::u16string last = ReadProfileString(kExportSection, kExportFolderKey, u"", kTextCapacity, user);
        if (!last.empty() && QFileInfo(ToQString(last)).isDir()) return ToQString(last);
    }
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QFileInfo(documents).isDir()) return documents;
    return QDir::homePath();
}

std::tm LocalTimeNow() {
    const QDateTime now = QDateTime::currentDateTime();
    std::tm local{};
    // std::tm counts years from 1900 and months from 0: March 2027 is stored as 127 and 2. The
    // weekday, day of the year and daylight saving fields stay zero.
    local.tm_year = now.date().year() - 1900;
    local.tm_mon = now.date().month() - 1;
    local.tm_mday = now.date().day();
    local.tm_hour = now.time().hour();
    local.tm_min = now.time().minute();
    local.tm_sec = now.time().second();
    return local;
}

}  // namespace

std::optional<QString> AskForWorkbookFile(QWidget* parent, const std::u16string& instrument) {
    const std::tm local = LocalTimeNow();
    QFileDialog dialog(parent, QStringLiteral("Save As"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(QStringLiteral("WorkSheet Files(*.xls)"));
    dialog.setDefaultSuffix(QStringLiteral("xls"));
    // A desktop's own dialog may check the name before the extension is
    // added; the question is asked here, about the name that is saved.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setDirectory(ExportStartFolder());
    dialog.selectFile(ToQString(DefaultExportFileName(instrument, local)));
    for (;;) {
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
        QString path = dialog.selectedFiles().front();
        // "list" becomes "list.xls", while "list.txt" keeps its own extension. This must come
        // before the existence check, which has to see the final name.
        if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".xls");
        const QFileInfo target(path);
        // exists() follows links and is false for one whose target is gone, so links are tested
        // separately.
        if (target.exists() || target.isSymLink()) {
            const auto answer = QMessageBox::question(
                parent, QStringLiteral("Quillet"), UiText(u"MSG_REPLACE").arg(QDir::toNativeSeparators(path)),
                QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
            if (answer != QMessageBox::Yes) {
                // The same dialog is shown again, with the full name put back for editing.
                dialog.selectFile(path);
                continue;  // back to the choice of a name, as a desktop's own dialog does
            }
        }
        return path;
    }
}

void RememberExportFolder(const QString& folder) {
    const std::filesystem::path& user = CurrentLanguagePaths().userSettingsFile;
    if (user.empty()) return;
    // The error code keeps a failed creation from throwing; the write is attempted regardless and
    // its result is not used.
    std::error_code ec;
    std::filesystem::create_directories(user.parent_path(), ec);
    WriteProfileString(kExportSection, kExportFolderKey, folder.toStdU16String(), user);
}

}  // namespace quillet
