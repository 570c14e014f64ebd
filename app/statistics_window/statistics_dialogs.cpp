#include "app/statistics_window/statistics_dialogs.h"

#include "app/common/ui_text.h"
#include "fileio/utf8_path.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>

#include <array>

namespace quillet {

std::optional<std::vector<statistics::Threshold>> AskForThresholds(
    QWidget* parent, const std::vector<statistics::Threshold>& current) {
    QDialog dialog(parent);
    dialog.setWindowTitle(TitleText(u"ST_THRESHOLDS"));
    auto* form = new QFormLayout(&dialog);
    form->addRow(new QLabel(UiText(u"ST_THRESHOLDS_HINT")));
    std::array<QLineEdit*, statistics::kMaxThresholds> edits{};
    for (std::size_t k = 0; k < edits.size(); ++k) {
        edits[k] = new QLineEdit(k < current.size() ? ToQString(current[k].text) : QString());
        form->addRow(UiText(u"ST_THRESHOLD").arg(k + 1), edits[k]);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    form->addRow(buttons);
    std::vector<statistics::Threshold> chosen;
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
        chosen.clear();
        for (QLineEdit* edit : edits) {
            const QString text = edit->text().trimmed();
            if (text.isEmpty()) continue;
            const auto t = statistics::ParseThreshold(text.toStdU16String());
            if (!t) {
                QMessageBox::warning(&dialog, TitleText(u"ST_THRESHOLDS"), UiText(u"ST_THRESHOLD_BAD").arg(text));
                edit->setFocus();
                return;
            }
            chosen.push_back(*t);
        }
        dialog.accept();
    });
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return chosen;
}

std::optional<std::filesystem::path> AskForChartFile(QWidget* parent) {
    QString filter;
    const QString png = UiText(u"ST_FILTER_PNG") + QStringLiteral(" (*.png)");
    const QString svg = UiText(u"ST_FILTER_SVG") + QStringLiteral(" (*.svg)");
    const QString pdf = UiText(u"ST_FILTER_PDF") + QStringLiteral(" (*.pdf)");
    const QString name = QFileDialog::getSaveFileName(parent, TitleText(u"ST_SAVE_CHART"), QString(),
                                                      QStringList{png, svg, pdf}.join(QStringLiteral(";;")), &filter);
    if (name.isEmpty()) return std::nullopt;
    std::filesystem::path file = PathFromUtf8(name.toStdString());
    if (!file.has_extension()) file += filter == svg ? ".svg" : filter == pdf ? ".pdf" : ".png";
    return file;
}

std::optional<TableFile> AskForTableFile(QWidget* parent) {
    QString filter;
    const QString xlsx = UiText(u"AW_FILTER_XLSX") + QStringLiteral(" (*.xlsx)");
    const QString csvType = UiText(u"AW_FILTER_CSV") + QStringLiteral(" (*.csv)");
    const QString name = QFileDialog::getSaveFileName(parent, TitleText(u"ST_EXPORT_TABLE"), QString(),
                                                      xlsx + QStringLiteral(";;") + csvType, &filter);
    if (name.isEmpty()) return std::nullopt;
    TableFile out;
    out.file = PathFromUtf8(name.toStdString());
    const bool csv =
        out.file.extension() == ".csv" || (!out.file.has_extension() && filter == csvType);
    if (!out.file.has_extension()) out.file += csv ? ".csv" : ".xlsx";
    out.format = csv ? archive::TableFormat::Csv : archive::TableFormat::Xlsx;
    return out;
}

}  // namespace quillet
