// export_file.h - where an export is saved, the same for every window.
//
// Both windows' Export ask for the file alike: the save dialog opens in the
// folder of the last export, remembered per user in their own Setting.lang
// ([Export] Folder=), else in Documents, else in the home folder, with a
// suggested name (the instrument, or the archive, and the local time: see
// export/list_export.h). Replacing an existing file, or a link, is asked
// about here, after the name is complete: a desktop's own dialog would ask
// about the name typed, not the name saved; "No" goes back to the choice of
// a name. The folder is remembered only after a save there succeeded.
//
// The file's type: each window offers the formats it writes. A name typed
// with the extension of one of them chooses that format whatever type is
// selected in the dialog ("name.csv" with the Excel type selected writes
// CSV to name.csv); a name without an extension gets the selected type's.
#pragma once

#include "app/common/ui_text.h"
#include "export/list_export.h"
#include "lang/profile.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStandardPaths>
#include <QStringList>

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quillet {

// One format a window writes: the dialog's filter text ("CSV, UTF-8
// (*.csv)") and its extension without the dot ("csv").
struct ExportFileType {
    QString filter;
    QString suffix;
};

// The name chosen and the index of its type in the list offered.
struct ExportFileChoice {
    QString path;
    std::size_t type = 0;
};

namespace export_file_detail {

inline constexpr std::u16string_view kSection = u"Export";
inline constexpr std::u16string_view kFolderKey = u"Folder";

inline std::tm LocalTimeNow() {
    const QDateTime now = QDateTime::currentDateTime();
    std::tm local{};
    local.tm_year = now.date().year() - 1900;
    local.tm_mon = now.date().month() - 1;
    local.tm_mday = now.date().day();
    local.tm_hour = now.time().hour();
    local.tm_min = now.time().minute();
    local.tm_sec = now.time().second();
    return local;
}

}  // namespace export_file_detail

// The folder the next export's dialog opens in.
inline QString ExportStartFolder() {
    const std::filesystem::path& user = CurrentLanguagePaths().userSettingsFile;
    if (!user.empty()) {
        const std::u16string last = ReadProfileString(export_file_detail::kSection, export_file_detail::kFolderKey,
                                                      u"", kTextCapacity, user);
        if (!last.empty() && QFileInfo(ToQString(last)).isDir()) return ToQString(last);
    }
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QFileInfo(documents).isDir()) return documents;
    return QDir::homePath();
}

// Makes `folder` the next export's start, after a save there succeeded. A
// convenience: where the user's settings cannot be written, the next export
// simply starts in Documents again.
inline void RememberExportFolder(const QString& folder) {
    const std::filesystem::path& user = CurrentLanguagePaths().userSettingsFile;
    if (user.empty()) return;
    std::error_code ec;
    std::filesystem::create_directories(user.parent_path(), ec);
    WriteProfileString(export_file_detail::kSection, export_file_detail::kFolderKey, folder.toStdU16String(), user);
}

// "<device text>_YYYYMMDD_HHMM.<suffix>" at the local time now.
inline QString SuggestedExportName(std::u16string_view deviceText, const QString& suffix) {
    QString name = ToQString(DefaultExportFileName(deviceText, export_file_detail::LocalTimeNow()));
    return name.left(name.lastIndexOf(u'.') + 1) + suffix;
}

// The name `typed` completed, and its type: the type its extension names
// when it names one of `types`, else `selected`, whose extension a name
// without one gets. With `keepOtherExtension` a name with an extension of
// none of the types is kept as typed (in the selected type); otherwise it
// gets the selected type's extension after its own.
inline ExportFileChoice CompleteExportName(QString typed, const std::vector<ExportFileType>& types,
                                           std::size_t selected, bool keepOtherExtension) {
    const QString suffix = QFileInfo(typed).suffix();
    for (std::size_t i = 0; i < types.size(); ++i)
        if (!suffix.isEmpty() && suffix.compare(types[i].suffix, Qt::CaseInsensitive) == 0) return {typed, i};
    if (suffix.isEmpty() || !keepOtherExtension) typed += QLatin1Char('.') + types[selected].suffix;
    return {typed, selected};
}

// Asks over `parent` for an export's file among `types`, starting with
// `suggestedName` in the start folder. None when the person cancels.
inline std::optional<ExportFileChoice> AskForExportFile(QWidget* parent, const QString& title,
                                                        const std::vector<ExportFileType>& types,
                                                        const QString& suggestedName, bool keepOtherExtension) {
    QFileDialog dialog(parent, title);
    dialog.setObjectName(QStringLiteral("exportFileDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    QStringList filters;
    for (const ExportFileType& type : types) filters << type.filter;
    dialog.setNameFilters(filters);
    // Qt's own dialog completes a name without an extension with the type
    // selected; CompleteExportName does the same for any dialog.
    dialog.setDefaultSuffix(types.front().suffix);
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog, &types, filters](const QString& filter) {
        const qsizetype i = filters.indexOf(filter);
        if (i >= 0) dialog.setDefaultSuffix(types[static_cast<std::size_t>(i)].suffix);
    });
    // A desktop's own dialog may check the name before the extension is
    // added; the question is asked here, about the name that is saved.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setDirectory(ExportStartFolder());
    dialog.selectFile(suggestedName);
    for (;;) {
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
        const auto selected = static_cast<std::size_t>(std::max<qsizetype>(0, filters.indexOf(dialog.selectedNameFilter())));
        const ExportFileChoice choice =
            CompleteExportName(dialog.selectedFiles().front(), types, selected, keepOtherExtension);
        const QFileInfo target(choice.path);
        if (target.exists() || target.isSymLink()) {
            const auto answer = QMessageBox::question(
                parent, QStringLiteral("Quillet"), UiText(u"MSG_REPLACE").arg(QDir::toNativeSeparators(choice.path)),
                QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
            if (answer != QMessageBox::Yes) {
                dialog.selectFile(choice.path);
                continue;  // back to the choice of a name, as a desktop's own dialog does
            }
        }
        return choice;
    }
}

}  // namespace quillet
