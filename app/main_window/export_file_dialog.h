// export_file_dialog.h - where the main window's Export saves the list.
//
// The save dialog opens in the folder of the last export, remembered per user
// in their own Setting.lang ([Export] Folder=), else in Documents, else in
// the home folder, with the list's default file name (the instrument and the
// local time, export/list_export.h). A name typed without an extension gets
// ".xls". Replacing an existing file, or a link, is asked about here, after
// the extension was added: a desktop's own dialog would ask about the name
// typed, not the name saved. "No" goes back to the choice of a name.
#pragma once

#include <QString>

#include <optional>
#include <string>

class QWidget;

namespace quillet {

// Asks over `parent` for the workbook's file; `instrument` names the default
// file. None when the person cancels.
std::optional<QString> AskForWorkbookFile(QWidget* parent, const std::u16string& instrument);

// Makes `folder` the next export's start, after a save there succeeded. A
// convenience: where the user's settings cannot be written, the next export
// simply starts in Documents again.
void RememberExportFolder(const QString& folder);

}  // namespace quillet
