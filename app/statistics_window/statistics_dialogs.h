// statistics_dialogs.h - what the Statistics window asks the user: the
// thresholds, and the file a chart or a table is saved to.
#pragma once

#include "archive/statistics_export.h"
#include "statistics/readings.h"

#include <filesystem>
#include <optional>
#include <vector>

class QWidget;

namespace quillet {

// Up to kMaxThresholds thresholds, each typed as a reading ("0.5 mg/L"),
// starting from `current`; a text that does not read as one is refused with
// a message and the box keeps the focus. None when the user cancels.
std::optional<std::vector<statistics::Threshold>> AskForThresholds(
    QWidget* parent, const std::vector<statistics::Threshold>& current);

// The file a chart is saved to, its extension (.png, .svg, .pdf) added from
// the type chosen when the name has none. None when the user cancels.
std::optional<std::filesystem::path> AskForChartFile(QWidget* parent);

// The file a table is exported to and its format (CSV or .xlsx, by the
// extension, else the type chosen). None when the user cancels.
struct TableFile {
    std::filesystem::path file;
    archive::TableFormat format = archive::TableFormat::Xlsx;
};
std::optional<TableFile> AskForTableFile(QWidget* parent);

}  // namespace quillet
