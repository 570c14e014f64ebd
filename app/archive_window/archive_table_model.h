// archive_table_model.h - the archive as a table that reads only what is shown.
//
// ArchiveTableModel is a virtual model over a RecordPageSource: it knows how
// many rows match (a count query) and holds only the pages of rows that the
// view has asked for (kPageSize rows each, at most kMaxPages of them). Pages
// and counts are fetched on two threads of its own, each with its own source
// made by the factory, so the user-interface thread never waits for the
// archive: a row whose page has not arrived shows "…" until it does.
//
// Order: newest first (archive order, descending) until a column is sorted;
// every column sorts (SortKey), ties by id. Filters replace the whole row set.
// Refresh() re-reads the count and the pages (new records, changed details)
// and keeps showing the old rows until their replacements arrive, so the
// table does not flicker while a download goes on.
//
// Threads: every member runs on the thread that owns the model; results come
// back as queued calls. A result of an older query (see generation) is
// dropped.
#pragma once

#include "app/archive_window/source_threads.h"
#include "archive/record_page_source.h"

#include <QAbstractTableModel>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

namespace quillet {

inline constexpr int kArchiveColumns = 17;

// The columns, in order; the sort key each column sorts by. Covered (yes or
// no: a valid calibration covered the test on its day, from the ledger as
// the page was read) and QA (the test's QA status, ledger/quality.h: ok, or
// its reasons) sort by archive order, as the digest does.
enum ArchiveColumn : int {
    kColInstrument, kColRecord, kColDate, kColTime, kColMode, kColAlcohol, kColLicense, kColOfficer,
    kColName, kColAddress, kColPlace, kColPlate, kColDepartment, kColArchivedAt, kColDigest, kColCovered, kColQa,
};
archive::SortKey SortKeyOfColumn(int column);
// The columns the record itself fills, which an export shares (it ends with
// its own Calibration column instead of Covered).
inline constexpr int kArchiveRecordColumns = kColCovered;

// The language key of each column's title, in column order: the table's
// titles and an export's are the same texts.
inline constexpr std::u16string_view kArchiveColumnTitleKeys[kArchiveColumns] = {
    u"GD_DEVICEID", u"GD_RECORDID", u"GD_DATE", u"GD_TIME", u"GD_TESTMODE", u"GD_ALC", u"GD_LISENCE",
    u"GD_POLICEID", u"GD_NAME", u"GD_ADDRESS", u"GD_POSTION", u"GD_PLATE", u"GD_DEPARMENT",
    u"AW_COL_ARCHIVED", u"AW_COL_DIGEST", u"AW_COL_COVERED", u"AW_COL_QA",
};

// What the Covered column says of a covered test and of one not covered.
struct CoveredTexts {
    QString yes, no;
};

// One displayed row, made on a query thread.
struct ArchiveRow {
    std::int64_t id = 0;
    std::array<QString, kArchiveColumns> cells;
};

class ArchiveTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int kPageSize = 200;
    static constexpr std::size_t kMaxPages = 40;

    explicit ArchiveTableModel(archive::PageSourceFactory factory, QObject* parent = nullptr);
    ~ArchiveTableModel() override;

    void SetTitles(const std::array<QString, kArchiveColumns>& titles);
    void SetModeTexts(const TestModeTexts& modes);  // takes effect at the next Refresh
    void SetCoveredTexts(const CoveredTexts& texts);  // likewise
    void SetQaTexts(const ledger::QaTexts& texts);    // likewise
    void SetFilter(const archive::RecordFilter& filter);
    const archive::ListQuery& Query() const { return m_query; }
    // Re-reads the counts, the instruments and every page (see the top).
    void Refresh();
    // Keeps record `id` listed, at its place in the order, whatever the
    // filter says (its details were just saved and may no longer match the
    // search), and reads the rows again. The next filter drops it.
    void KeepListed(std::int64_t id);
    // Asks for the newest record id; a higher one than last seen refreshes.
    void PollForNewRecords();

    std::optional<std::int64_t> MatchCount() const { return m_matchCount; }
    std::int64_t TotalCount() const { return m_totalCount; }
    std::int64_t LastSeenId() const { return m_lastId; }
    // The record id of a row, when its page has arrived.
    std::optional<std::int64_t> IdAt(int row) const;
    // The row of record `id` among the pages of the current query that
    // have arrived; none when it is not among them.
    std::optional<int> RowOf(std::int64_t id) const;
    // True when no page or count of the current query is on its way.
    bool Settled() const;
    const QStringList& Instruments() const { return m_instruments; }
    // Whether the source keeps instrument ledgers (this desk's archive does,
    // a central one not): without them the Covered and QA columns stay
    // empty and a "not covered" or "QA problems" filter cannot be answered.
    // Known with the counts.
    bool LedgerHeld() const { return m_ledgerHeld; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    void sort(int column, Qt::SortOrder order) override;

signals:
    void countsChanged();
    void pageArrived();
    void instrumentsChanged();
    void failed(const QString& message);

private:
    void Restart();
    void RequestCounts();
    void RequestInstruments();
    void RequestPage(int page) const;
    void FlushWanted();
    void OnPage(unsigned generation, int page, std::vector<ArchiveRow> rows, const QString& error);
    void OnCounts(unsigned generation, std::int64_t matching, std::int64_t total, std::int64_t lastId,
                  bool ledgerHeld, const QString& error);
    void SetRows(int rows);
    const ArchiveRow* RowAt(int row) const;

    std::unique_ptr<SourceThread> m_pageThread;
    std::unique_ptr<SourceThread> m_countThread;
    archive::ListQuery m_query;
    TestModeTexts m_modes;
    CoveredTexts m_covered;
    ledger::QaTexts m_qaTexts;
    bool m_ledgerHeld = false;
    std::array<QString, kArchiveColumns> m_titles;
    unsigned m_generation = 0;
    int m_rows = 0;
    std::optional<std::int64_t> m_matchCount;
    std::int64_t m_totalCount = 0;
    std::int64_t m_lastId = -1;
    bool m_countPending = false;
    QStringList m_instruments;

    // Pages of the current generation, and of the one before (shown until replaced).
    mutable std::map<int, std::vector<ArchiveRow>> m_pages;
    std::map<int, std::vector<ArchiveRow>> m_stale;
    mutable std::deque<int> m_pageUse;       // least recently arrived first
    mutable std::map<int, qint64> m_requested;  // asked for in this generation, and when
    mutable std::vector<int> m_wanted;       // to be posted
    mutable bool m_flushScheduled = false;
};

}  // namespace quillet
