#include "app/archive_window/export_job.h"

#include "app/archive_window/archive_table_model.h"
#include "app/common/export_file.h"
#include "app/common/ui_text.h"
#include "calendar/calendar.h"

#include <QFileDialog>
#include <QPointer>
#include <QProgressDialog>
#include <QTimer>
#include <QWidget>

namespace quillet {

std::optional<ExportChoice> AskForExportChoice(QWidget* parent, std::u16string_view instrument) {
    static constexpr archive::ExportFormat kFormats[] = {archive::ExportFormat::Xlsx, archive::ExportFormat::Xls,
                                                         archive::ExportFormat::Csv};
    const std::vector<ExportFileType> types = {
        {UiText(u"AW_FILTER_XLSX") + QStringLiteral(" (*.xlsx)"), QStringLiteral("xlsx")},
        {UiText(u"AW_FILTER_XLS") + QStringLiteral(" (*.xls)"), QStringLiteral("xls")},
        {UiText(u"AW_FILTER_CSV") + QStringLiteral(" (*.csv)"), QStringLiteral("csv")},
    };
    const std::optional<ExportFileChoice> chosen =
        AskForExportFile(parent, UiText(u"AW_EXPORT"), types, SuggestedExportName(instrument, types[0].suffix),
                         /*keepOtherExtension=*/false);
    if (!chosen) return std::nullopt;
    ExportChoice choice;
    choice.file = std::filesystem::path(chosen->path.toStdU16String());
    choice.format = kFormats[chosen->type];
    return choice;
}

archive::ExportTexts ExportTextsNow(calendar::DateOrder order) {
    archive::ExportTexts texts;
    for (int c = 0; c < kArchiveRecordColumns; ++c)
        texts.titles[static_cast<std::size_t>(c)] = LookupText(kArchiveColumnTitleKeys[c]);
    // The export's own last column, after the window's.
    texts.titles[archive::kExportColumns - 1] = LookupText(u"AW_COL_CALIBRATION");
    texts.modes = LookupTestModeTexts();
    texts.dateOrder = order;
    return texts;
}

ExportJob::ExportJob(QWidget* window) : QObject(window), m_window(window) {
    connect(&m_job, &SourceJob::finished, this, &ExportJob::Finish);
}

ExportJob::~ExportJob() {
    m_job.Cancel();
    m_job.Wait();
}

void ExportJob::Start(const archive::PageSourceFactory& factory, const archive::ListQuery& query,
                      archive::ExportFormat format, const std::filesystem::path& file,
                      const archive::ExportTexts& texts) {
    if (Running()) return;
    m_file = file;
    m_job.Start(factory, [this, query, texts, file, format](archive::RecordPageSource* source,
                                                            const archive::ArchiveStatus& opened,
                                                            const SourceJob::Progress& progress) {
        archive::ExportOutcome outcome;
        if (!source)
            outcome.message = opened.message;
        else
            outcome = archive::ExportRecords(*source, query, format, file, texts, progress);
        m_outcome = std::move(outcome);
    });
    m_progress = StartJobProgress(m_window, this, m_job,
                                  UiText(u"AW_EXPORTING").arg(ToQString(file.filename().u16string())),
                                  QStringLiteral("exportProgress"), m_progressTimer);
}

void ExportJob::Finish() {
    EndJobProgress(m_progress, m_progressTimer);
    emit finished();
}

QProgressDialog* StartJobProgress(QWidget* window, QObject* owner, SourceJob& job, const QString& label,
                                  const QString& objectName, QTimer*& timer) {
    auto* progress = new QProgressDialog(window);
    progress->setObjectName(objectName);
    progress->setWindowModality(Qt::WindowModal);
    progress->setLabelText(label);
    progress->setCancelButtonText(UiText(u"AW_CANCEL"));
    progress->setMinimumDuration(kProgressAfterMs);
    progress->setRange(0, 1000);
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    progress->setValue(0);
    QObject::connect(progress, &QProgressDialog::canceled, owner, [&job] { job.Cancel(); });
    timer = new QTimer(owner);
    QPointer<QProgressDialog> shown(progress);
    QObject::connect(timer, &QTimer::timeout, owner, [shown, &job] {
        if (!shown) return;
        const std::int64_t total = job.Total();
        shown->setValue(total > 0 ? static_cast<int>(1000 * job.Done() / total) : 0);
    });
    timer->start(50);
    return progress;
}

void EndJobProgress(QProgressDialog*& progress, QTimer*& timer) {
    if (timer) timer->deleteLater();
    timer = nullptr;
    if (progress) {
        progress->hide();
        progress->deleteLater();
        progress = nullptr;
    }
}

}  // namespace quillet
