/*
 * Feeds a table view from two query threads without making the view wait. Reading a cell goes from
 * data() to RowAt(), which notes a missing page; FlushWanted() posts the notes together, and
 * OnPage() takes in the finished rows. Counts, newest id and ledger coverage come back through
 * OnCounts(), which sets the number of rows. Tasks work on copies of the query and texts and hand
 * results over as queued calls, so the members are touched on the model's own thread. Restart()
 * and Refresh() raise m_generation, and page, count or poll results carrying an older number are
 * ignored.
 */
#include "app/archive_window/archive_table_model.h"

#include "app/common/ui_text.h"

#include <QDateTime>
#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace quillet {
namespace {

// kPageTask goes to m_pageThread and the other three to m_countThread, so a slow count does not
// hold up the rows in view.
enum TaskKind { kPageTask, kCountTask, kLastIdTask, kInstrumentsTask };
constexpr std::size_t kQueuedPages = 6;      // older page requests are dropped: the view has moved on
constexpr qint64 kRequestAgainMs = 1000;     // a dropped request is made again after this long
const QString kPlaceholder = QStringLiteral("\u2026");

// Runs on the page thread, so it takes the texts as arguments and must not read the model. The
// wording is fixed into the cells here; changed texts show once the page is read again.
ArchiveRow MakeRow(const archive::ArchivedRecord& r, const TestModeTexts& modes, const CoveredTexts& covered,
                   const ledger::QaTexts& qa) {
    ArchiveRow row;
    row.id = r.id;
    auto& c = row.cells;
    c[kColInstrument] = ToQString(r.instrument);
    c[kColRecord] = ToQString(archive::RecordNumberText(r.recordNumber));
    c[kColDate] = ToQString(r.date);
    c[kColTime] = ToQString(r.time);
    c[kColMode] = ToQString(r.mode == 0 ? modes.mode0 : r.mode == 1 ? modes.mode1 : modes.other);
    c[kColAlcohol] = ToQString(r.alcohol);
    c[kColLicense] = ToQString(r.license);
    c[kColOfficer] = ToQString(r.officer);
    c[kColName] = ToQString(r.details.name);
    c[kColAddress] = ToQString(r.details.address);
    c[kColPlace] = ToQString(r.details.place);
    c[kColPlate] = ToQString(r.details.plate);
    c[kColDepartment] = ToQString(r.details.department);
    c[kColArchivedAt] = QString::fromStdString(r.archivedAt);
    // The first 16 hex digits, which is 8 bytes of the hash: enough to compare by eye, not the
    // full value.
    c[kColDigest] = QString::fromStdString(crypto::ToHex(r.frameSha).substr(0, 16));
    // The page came with the certificate covering each test (none: not covered).
    c[kColCovered] = r.calibration.empty() ? covered.no : covered.yes;
    // And its QA status, worked out as the page was read.
    c[kColQa] = ToQString(ledger::QaStatusText(r.qa, qa));
    return row;
}

}  // namespace

archive::SortKey SortKeyOfColumn(int column) {
    using archive::SortKey;
    switch (column) {
        case kColInstrument: return SortKey::Instrument;
        case kColRecord: return SortKey::RecordNumber;
        case kColDate: return SortKey::Date;
        case kColTime: return SortKey::Time;
        case kColMode: return SortKey::Mode;
        case kColAlcohol: return SortKey::Alcohol;
        case kColLicense: return SortKey::License;
        case kColOfficer: return SortKey::Officer;
        case kColName: return SortKey::Name;
        case kColAddress: return SortKey::Address;
        case kColPlace: return SortKey::Place;
        case kColPlate: return SortKey::Plate;
        case kColDepartment: return SortKey::Department;
        case kColArchivedAt: return SortKey::ArchivedAt;
        // Covered and QA land here too, and so would a new column that is given no case of its
        // own.
        default: return SortKey::ArchiveOrder;  // the digest: archive order
    }
}

// ---------------------------------------------------------------- the model

ArchiveTableModel::ArchiveTableModel(archive::PageSourceFactory factory, QObject* parent)
    : QAbstractTableModel(parent),
      m_pageThread(std::make_unique<SourceThread>(factory)),
      m_countThread(std::make_unique<SourceThread>(factory)) {
    m_query.sort = archive::SortKey::ArchiveOrder;
    m_query.descending = true;
    // The results are queued calls, so none can arrive before the constructor has returned and the
    // owner has connected its signals.
    Restart();
    RequestInstruments();
}

ArchiveTableModel::~ArchiveTableModel() {
    // Stop the threads before the members their queued results refer to go.
    m_pageThread.reset();
    // A result already queued is discarded by Qt along with its receiver, this model, so its
    // lambda does not run on a destroyed object.
    m_countThread.reset();
}

void ArchiveTableModel::SetTitles(const std::array<QString, kArchiveColumns>& titles) {
    m_titles = titles;
    emit headerDataChanged(Qt::Horizontal, 0, kArchiveColumns - 1);
}

void ArchiveTableModel::SetModeTexts(const TestModeTexts& modes) { m_modes = modes; }

void ArchiveTableModel::SetCoveredTexts(const CoveredTexts& texts) { m_covered = texts; }
void ArchiveTableModel::SetQaTexts(const ledger::QaTexts& texts) { m_qaTexts = texts; }

void ArchiveTableModel::SetFilter(const archive::RecordFilter& filter) {
    m_query.filter = filter;
    Restart();
}

void ArchiveTableModel::sort(int column, Qt::SortOrder order) {
    // A column below 0 means no sorted column: newest first, whatever `order` says. Choosing the
    // digest column in descending order then gives the same key and direction, so the rows stay as
    // they are instead of being read anew.
    const archive::SortKey key = column < 0 ? archive::SortKey::ArchiveOrder : SortKeyOfColumn(column);
    const bool descending = column < 0 || order == Qt::DescendingOrder;
    if (key == m_query.sort && descending == m_query.descending) return;
    m_query.sort = key;
    m_query.descending = descending;
    Restart();
}

// For a changed filter or order, where the old rows no longer answer the query: the table is
// emptied, stale rows included. Clearing m_matchCount lets the first page set a provisional row
// count in OnPage().
void ArchiveTableModel::Restart() {
    beginResetModel();
    ++m_generation;
    m_rows = 0;
    m_matchCount.reset();
    m_pages.clear();
    m_stale.clear();
    m_pageUse.clear();
    m_requested.clear();
    m_wanted.clear();
    endResetModel();
    // With no rows the view reads no cells, so nothing else would ask for the first page.
    RequestPage(0);
    RequestCounts();
    emit countsChanged();
}

// For the same query over changed data. The row count stays and no reset is signalled, so the view
// can keep its selection and scroll position, while RowAt() falls back on m_stale.
void ArchiveTableModel::Refresh() {
    ++m_generation;
    m_stale.clear();  // only the latest rows are worth showing meanwhile
    for (auto& [page, rows] : m_pages) m_stale[page] = std::move(rows);
    m_pages.clear();
    m_pageUse.clear();
    m_requested.clear();
    RequestCounts();
    RequestInstruments();  // new records may bring a new instrument
    // The view answers by reading its visible cells again, and those reads request the pages.
    // Pages out of view wait until they are scrolled to.
    if (m_rows > 0) emit dataChanged(index(0, 0), index(m_rows - 1, kArchiveColumns - 1));
    else RequestPage(0);
}

void ArchiveTableModel::KeepListed(std::int64_t id) {
    // Set in the query itself, so later refreshes keep the record too. SetFilter() replaces the
    // whole filter and with it this id.
    m_query.filter.alsoId = id;
    Refresh();
}

void ArchiveTableModel::RequestCounts() {
    m_countPending = true;
    const unsigned generation = m_generation;
    const archive::RecordFilter filter = m_query.filter;
    m_countThread->Post(kCountTask, 1, [this, generation, filter](archive::RecordPageSource* source,
                                                                  const archive::ArchiveStatus& opened) {
        std::int64_t matching = 0, total = 0, last = 0;
        bool held = false;
        QString error;
        // The first step to fail skips the rest, and its message is the one reported. Without a
        // source, the status from opening it stands in.
        archive::ArchiveStatus s = source ? source->Count(filter, matching) : opened;
        if (s.Ok()) s = source->Count({}, total);
        if (s.Ok()) s = source->LastId(last);
        if (s.Ok()) {
            ledger::CoverageIndex ledgers;  // a few rows per instrument: cheap beside the counts
            s = source->Coverage(ledgers, held);
        }
        if (!s.Ok()) error = QString::fromStdString(s.message);
        QMetaObject::invokeMethod(this, [this, generation, matching, total, last, held, error] {
            OnCounts(generation, matching, total, last, held, error);
        }, Qt::QueuedConnection);
    });
}

// The instruments are asked for when the window opens and when records come,
// never for a new filter: a filter's count must not wait behind them.
void ArchiveTableModel::RequestInstruments() {
    m_countThread->Post(kInstrumentsTask, 1, [this](archive::RecordPageSource* source,
                                                    const archive::ArchiveStatus&) {
        std::vector<archive::InstrumentSummary> instruments;
        if (!source || !source->Instruments(instruments).Ok()) return;
        QStringList names;
        for (const auto& i : instruments) names << ToQString(i.identifier);
        QMetaObject::invokeMethod(this, [this, names] {
            // No generation check, as the list does not depend on the filter. An unchanged list is
            // not announced, which spares the listeners a refill at each refresh.
            if (names == m_instruments) return;
            m_instruments = names;
            emit instrumentsChanged();
        }, Qt::QueuedConnection);
    });
}

void ArchiveTableModel::PollForNewRecords() {
    const unsigned generation = m_generation;
    m_countThread->Post(kLastIdTask, 1, [this, generation](archive::RecordPageSource* source,
                                                           const archive::ArchiveStatus&) {
        std::int64_t last = 0;
        if (!source || !source->LastId(last).Ok()) return;
        QMetaObject::invokeMethod(this, [this, generation, last] {
            // Counts on their way bring the newest id themselves, so a poll result is ignored
            // meanwhile. If the counts failed at the start, m_lastId is still -1 and a poll that
            // finds any id from 0 up tries again.
            if (generation == m_generation && !m_countPending && last > m_lastId) Refresh();
        }, Qt::QueuedConnection);
    });
}

// Called while the view paints, once per cell read, hence const with mutable members. m_requested
// reduces the many reads of one page to a single request, and the zero timer gathers the pages of
// one paint into one FlushWanted().
void ArchiveTableModel::RequestPage(int page) const {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    auto it = m_requested.find(page);
    if (it != m_requested.end() && now - it->second < kRequestAgainMs) return;
    m_requested[page] = now;
    m_wanted.push_back(page);
    if (m_flushScheduled) return;
    m_flushScheduled = true;
    QTimer::singleShot(0, const_cast<ArchiveTableModel*>(this), &ArchiveTableModel::FlushWanted);
}

void ArchiveTableModel::FlushWanted() {
    m_flushScheduled = false;
    // Generation and query are read now, not when the page was asked for, so a page wanted just
    // before a Refresh() is fetched as part of the new generation.
    const unsigned generation = m_generation;
    // The last asked for are the rows in view: post those last, so they are kept.
    if (m_wanted.size() > kQueuedPages) m_wanted.erase(m_wanted.begin(), m_wanted.end() - kQueuedPages);
    for (int page : m_wanted) {
        archive::ListQuery query = m_query;
        // Page 3 starts at offset 600. RowAt() divides by the same kPageSize, so the two must
        // agree.
        query.offset = static_cast<std::size_t>(page) * kPageSize;
        query.limit = kPageSize;
        const TestModeTexts modes = m_modes;
        const CoveredTexts covered = m_covered;
        const ledger::QaTexts qa = m_qaTexts;
        m_pageThread->Post(kPageTask, kQueuedPages, [this, generation, page, query, modes, covered, qa](
                                                        archive::RecordPageSource* source,
                                                        const archive::ArchiveStatus& opened) {
            std::vector<archive::ArchivedRecord> records;
            const archive::ArchiveStatus s = source ? source->Page(query, records) : opened;
            std::vector<ArchiveRow> rows;
            rows.reserve(records.size());
            for (const auto& r : records) rows.push_back(MakeRow(r, modes, covered, qa));
            const QString error = s.Ok() ? QString() : QString::fromStdString(s.message);
            QMetaObject::invokeMethod(this, [this, generation, page, rows = std::move(rows), error]() mutable {
                OnPage(generation, page, std::move(rows), error);
            }, Qt::QueuedConnection);
        });
    }
    m_wanted.clear();
}

void ArchiveTableModel::OnPage(unsigned generation, int page, std::vector<ArchiveRow> rows, const QString& error) {
    if (generation != m_generation) return;
    if (!error.isEmpty()) {
        // Forgotten, so the next read of a missing row may ask at once, and Settled() does not
        // wait for a page that failed. Stale rows stay on show.
        m_requested.erase(page);
        emit failed(error);
        return;
    }
    const int first = page * kPageSize;
    const int count = static_cast<int>(rows.size());
    m_stale.erase(page);
    m_pages[page] = std::move(rows);
    // A page can arrive twice when it was asked for again; taking out the old entry keeps it
    // listed once.
    m_pageUse.erase(std::remove(m_pageUse.begin(), m_pageUse.end(), page), m_pageUse.end());
    m_pageUse.push_back(page);
    // At most 40 pages of 200, or 8000 rows, are held. An evicted page must leave m_requested as
    // well: otherwise Settled() would count it as still on its way, and scrolling back soon could
    // be refused a new request.
    while (m_pageUse.size() > kMaxPages) {
        m_pages.erase(m_pageUse.front());
        m_requested.erase(m_pageUse.front());
        m_pageUse.pop_front();
    }
    // Before the count is known, the first page says how many rows there are at least.
    if (!m_matchCount && first + count > m_rows) SetRows(first + count);
    // Clamped to the rows the view knows of. An empty first page gives last = -1, below first, and
    // no signal.
    const int last = std::min(first + count, m_rows) - 1;
    if (last >= first) emit dataChanged(index(first, 0), index(last, kArchiveColumns - 1));
    emit pageArrived();
}

void ArchiveTableModel::OnCounts(unsigned generation, std::int64_t matching, std::int64_t total, std::int64_t lastId,
                                 bool ledgerHeld, const QString& error) {
    if (generation != m_generation) return;
    m_countPending = false;
    if (!error.isEmpty()) {
        emit failed(error);
        return;
    }
    if (ledgerHeld != m_ledgerHeld) {
        m_ledgerHeld = ledgerHeld;
        // data() blanks these two columns while no ledger is held, so their cells change even
        // though the rows do not.
        if (m_rows > 0) emit dataChanged(index(0, kColCovered), index(m_rows - 1, kColQa));
    }
    m_matchCount = matching;
    m_totalCount = total;
    m_lastId = std::max(m_lastId, lastId);
    // Qt counts rows in int, so a larger match count is capped. This also corrects the provisional
    // count, up or down.
    SetRows(static_cast<int>(std::min<std::int64_t>(matching, std::numeric_limits<int>::max())));
    emit countsChanged();
}

// Views rely on the begin and end calls enclosing the change of m_rows. Going from 200 to 340
// inserts rows 200 to 339, and existing rows keep their place.
void ArchiveTableModel::SetRows(int rows) {
    if (rows > m_rows) {
        beginInsertRows({}, m_rows, rows - 1);
        m_rows = rows;
        endInsertRows();
    } else if (rows < m_rows) {
        beginRemoveRows({}, rows, m_rows - 1);
        m_rows = rows;
        endRemoveRows();
    }
}

// Row 450 is entry 50 of page 2. A page of the current generation decides alone: where it is too
// short, the answer is null and not an older row. The pointer lasts until the pages next change,
// so use it at once.
const ArchiveRow* ArchiveTableModel::RowAt(int row) const {
    const int page = row / kPageSize;
    const std::size_t at = static_cast<std::size_t>(row % kPageSize);
    if (auto it = m_pages.find(page); it != m_pages.end()) {
        if (at < it->second.size()) return &it->second[at];
        return nullptr;
    }
    RequestPage(page);
    if (auto it = m_stale.find(page); it != m_stale.end() && at < it->second.size()) return &it->second[at];
    return nullptr;
}

// Stale rows are left out, although they may be on show: after a refresh a row can hold another
// record. No page is requested from here.
std::optional<std::int64_t> ArchiveTableModel::IdAt(int row) const {
    if (row < 0 || row >= m_rows) return std::nullopt;
    auto it = m_pages.find(row / kPageSize);
    if (it == m_pages.end() || static_cast<std::size_t>(row % kPageSize) >= it->second.size()) return std::nullopt;
    return it->second[static_cast<std::size_t>(row % kPageSize)].id;
}

// Searches the pages held and requests none, so an empty result does not mean that the record
// fails to match.
std::optional<int> ArchiveTableModel::RowOf(std::int64_t id) const {
    for (const auto& [page, rows] : m_pages)
        for (std::size_t at = 0; at < rows.size(); ++at)
            if (rows[at].id == id) return page * kPageSize + static_cast<int>(at);
    return std::nullopt;
}

bool ArchiveTableModel::Settled() const {
    if (m_countPending || m_flushScheduled) return false;
    for (const auto& [page, when] : m_requested)
        if (!m_pages.count(page)) return false;
    return true;
}

int ArchiveTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_rows; }
int ArchiveTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kArchiveColumns; }

QVariant ArchiveTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows) return {};
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
    // Checked before RowAt(), so these blank cells do not cause a page request.
    if ((index.column() == kColCovered || index.column() == kColQa) && !m_ledgerHeld) return {};
    const ArchiveRow* row = RowAt(index.row());
    // A tooltip stays empty until the page arrives, rather than showing the placeholder.
    if (!row) return role == Qt::DisplayRole ? QVariant(kPlaceholder) : QVariant();
    return row->cells[static_cast<std::size_t>(index.column())];
}

QVariant ArchiveTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    // Row numbers count from 1 and follow the current order; they are not record ids.
    if (orientation == Qt::Vertical) return section + 1;
    if (section < 0 || section >= kArchiveColumns) return {};
    return m_titles[static_cast<std::size_t>(section)];
}

}  // namespace quillet
