#include "app/main_window/export_file_dialog.h"

namespace quillet {

std::optional<QString> AskForWorkbookFile(QWidget* parent, const std::u16string& instrument) {
    const std::vector<ExportFileType> types = {{QStringLiteral("WorkSheet Files(*.xls)"), QStringLiteral("xls")}};
    const std::optional<ExportFileChoice> choice =
        AskForExportFile(parent, QStringLiteral("Save As"), types, SuggestedExportName(instrument, QStringLiteral("xls")),
                         /*keepOtherExtension=*/true);
    if (!choice) return std::nullopt;
    return choice->path;
}

}  // namespace quillet
