/*
 * Asks for an export file and writes the query's records to it on a worker thread. The choice and
 * the texts are gathered first, then ExportJob::Start copies them into the thread's function,
 * which leaves its result in m_outcome for Finish to announce. The progress helper at the end
 * works for any SourceJob, and the disclosure job uses it too.
 */
#include "app/archive_window/export_job.h"

#include "app/archive_window/archive_table_model.h"
#include "app/common/export_file.h"
#include "app/common/ui_text.h"
#include "calendar/calendar.h"

#include <QFileDialog>
#include <QWidget>

namespace quillet {

// kFormats and `types` run in parallel: the chooser returns an index into `types`, and the same
// index picks the format, so index 2 gives csv in both. A new format has to go into both at the
// same place.
std::optional<ExportChoice> AskForExportChoice(QWidget* parent, std::u16string_view instrument) {
    static constexpr archive::ExportFormat kFormats[] = {archive::ExportFormat::Xlsx, archive::ExportFormat::Xls,
                                                         archive::ExportFormat::Csv};
    const std::vector<ExportFileType> types = {
        {UiText(u"AW_FILTER_XLSX") + QStringLiteral(" (*.xlsx)"), QStringLiteral("xlsx")},
        {UiText(u"AW_FILTER_XLS") + QStringLiteral(" (*.xls)"), QStringLiteral("xls")},
        {UiText(u"AW_FILTER_CSV") + QStringLiteral(" (*.csv)"), QStringLiteral("csv")},
    };
    const std::optional<ExportFileChoice> chosen =
        AskForExportFile(parent, TitleText(u"AW_EXPORT"), types, SuggestedExportName(instrument, types[0].suffix),
                         /*keepOtherExtension=*/false);
    if (!chosen) return std::nullopt;
    ExportChoice choice;
    choice.file = std::filesystem::path(chosen->path.toStdU16String());
    choice.format = kFormats[chosen->type];
    return choice;
}

// Collects every text the export needs in the language now in force. The job gets a copy, so a
// later change of language does not reach an export already running.
archive::ExportTexts ExportTextsNow(calendar::DateOrder order) {
    archive::ExportTexts texts;
    for (int c = 0; c < kArchiveRecordColumns; ++c)
        texts.titles[static_cast<std::size_t>(c)] = LookupText(kArchiveColumnTitleKeys[c]);
    // The export's own last columns, after the window's record columns.
    texts.titles[archive::kExportColumns - 2] = LookupText(u"AW_COL_CALIBRATION");
    texts.titles[archive::kExportColumns - 1] = LookupText(u"AW_COL_QA");
    texts.modes = LookupListingModeTexts();
    texts.qa = ledger::LookUpQaTexts([](std::u16string_view key) { return LookupText(key); });
    texts.dateOrder = order;
    return texts;
}

ExportJob::ExportJob(QWidget* window)
    : QObject(window), m_progress(new JobProgress(window, QStringLiteral("exportProgress"))) {
    m_progress->setParent(this);
    connect(&m_job, &SourceJob::finished, this, &ExportJob::Finish);
}

// The running function holds `this`, so the thread has to end before the object does.
ExportJob::~ExportJob() {
    m_job.Cancel();
    m_job.Wait();
}

void ExportJob::Start(const archive::PageSourceFactory& factory, const archive::ListQuery& query,
                      archive::ExportFormat format, const std::filesystem::path& file,
                      const archive::ExportTexts& texts) {
    if (Running()) return;
    m_file = file;
    // Captures by value what it needs, since the caller's references may be gone while the thread
    // still runs.
    m_job.Start(factory, [this, query, texts, file, format](archive::RecordPageSource* source,
                                                            const archive::ArchiveStatus& opened,
                                                            const SourceJob::Progress& progress) {
        archive::ExportOutcome outcome;
        // A null source means the archive did not open; the reason becomes the outcome's message
        // and no export is tried.
        if (!source)
            outcome.message = opened.message;
        else
            outcome = archive::ExportRecords(*source, query, format, file, texts, progress);
        m_outcome = std::move(outcome);
    });
    BeginSourceJobProgress(*m_progress, m_job, UiText(u"AW_EXPORTING").arg(ToQString(file.filename().u16string())));
}

void ExportJob::Finish() {
    m_progress->End();
    emit finished();
}

// Both functions keep a reference to `job`, which therefore has to outlive its use by the progress
// box. One gives the share done, the other cancels.
void BeginSourceJobProgress(JobProgress& progress, SourceJob& job, const QString& label) {
    progress.Begin(label, [&job] { return JobFraction(job.Done(), job.Total()); }, [&job] { job.Cancel(); });
}

}  // namespace quillet
