// export_file_dialog.h - where the main window's Export saves the list.
//
// The dialog is the one every window's Export uses (app/common/export_file.h:
// the last export's folder, a suggested name, the question before replacing
// a file). The main window writes one format, the .xls workbook: a name typed
// without an extension gets ".xls", and a name typed with another is kept as
// typed.
#pragma once

#include "app/common/export_file.h"

#include <QString>

#include <optional>
#include <string>

class QWidget;

namespace quillet {

// Asks over `parent` for the workbook's file; `instrument` names the default
// file. None when the person cancels.
std::optional<QString> AskForWorkbookFile(QWidget* parent, const std::u16string& instrument);

}  // namespace quillet
