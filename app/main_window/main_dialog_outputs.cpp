// The main window's Export, Print and Archive (see main_dialog.h): the list
// to a workbook, the selected record to a printer, the archive window.
#include "app/main_window/main_dialog.h"

#include "app/archive_window/archive_window.h"
#include "app/main_window/archive_hookup.h"
#include "app/main_window/export_file_dialog.h"
#include "app/main_window/list_view_source.h"
#include "app/main_window/record_list_model.h"
#include "app/printing/qt_printer_chooser.h"

#include <QFileInfo>
#include <QMessageBox>

#include <filesystem>

namespace quillet {

void CQuilletDlg::OnExport() {
    if (m_model->ShownRows() == 0) {
        // A fixed text, like the menu's: not looked up.
        QMessageBox::warning(this, QStringLiteral("Quillet"), QStringLiteral("No data"));
        return;
    }
    const std::optional<QString> path = AskForWorkbookFile(this, m_strDeviceText);
    if (path && ExportTo(*path).saved) RememberExportFolder(QFileInfo(*path).absolutePath());
}

ExportResult CQuilletDlg::ExportTo(const QString& path) {
    const ListViewSource source(*m_model);
    const ExportResult result =
        ExportListToWorkbook(source, std::filesystem::path(path.toStdU16String()));
    if (!result.saved) {
        QMessageBox::critical(this, QStringLiteral("Quillet"), QString::fromStdString(result.message));
    } else if (result.rowsLeftOut > 0) {
        // A sheet of this format ends at 65,536 rows; say what is missing.
        QMessageBox::warning(
            this, QStringLiteral("Quillet"),
            QStringLiteral("The workbook holds the first %1 rows. %2 further rows did not fit "
                           "on one sheet and were left out.")
                .arg(result.rowsWritten)
                .arg(result.rowsLeftOut));
    }
    return result;
}

void CQuilletDlg::OnPrint() {
    const std::optional<std::size_t> row = SelectedRow();
    if (!row) return;
    // A copy taken under the records' lock: the reader may append meanwhile.
    std::optional<Record> record = m_port.RecordAt(*row);
    if (!record) return;  // emptied by a Read since the row was selected
    m_archive->FillDetails(*record);
    std::string error;
    if (PrintRecordWithDialog(this, *record, &error) == PrintOutcome::Failed)
        QMessageBox::critical(this, QStringLiteral("Quillet"), QString::fromStdString(error));
}

ArchiveWindow* CQuilletDlg::ArchiveView() const { return m_archiveWindow.data(); }

ArchiveWindow* CQuilletDlg::OpenArchiveWindow() const { return m_archiveWindow.data(); }

void CQuilletDlg::OnArchive() {
    if (!m_archiveWindow) {
        ArchiveWindowOptions options;
        options.archiveFile = m_options.archiveFile;
        m_archiveWindow = new ArchiveWindow(std::move(options));
        m_archiveWindow->setAttribute(Qt::WA_DeleteOnClose);
        connect(m_archiveWindow, &ArchiveWindow::ledgerChanged, this, &CQuilletDlg::ShowCalibration);
    }
    m_archiveWindow->show();
    m_archiveWindow->raise();
    m_archiveWindow->activateWindow();
}

}  // namespace quillet
