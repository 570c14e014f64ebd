#include "archive/archive_export.h"

#include "calendar/calendar.h"
#include "fileio/output_file.h"
#include "fileio/utf8_path.h"
#include "export/csv_writer.h"
#include "export/workbook.h"
#include "export/xlsx_table.h"
#include "lang/profile.h"
#include "statistics/readings.h"

#include <map>
#include <span>
#include <unordered_map>
#include <vector>

namespace quillet::archive {
namespace {

// Rows between two progress calls: the callback hears 4096, 8192 and so on, and the exact final
// count comes from Pacer::Final.
constexpr std::int64_t kProgressEvery = 4096;

// Widens each char to one UTF-16 unit without decoding UTF-8, so it suits digits, dates and hex
// but not general text.
std::u16string Ascii(std::string_view text) { return std::u16string(text.begin(), text.end()); }

std::u16string IsoDate(std::int32_t key) { return Ascii(calendar::IsoDayText(key)); }

// Calls `progress` now and then; false once the caller asked to stop.
class Pacer {
public:
    Pacer(const ExportProgress& progress, std::int64_t total) : m_progress(progress), m_total(total) {}
    // `done` counts the row just written. Between multiples of 4096 this returns true without
    // looking at m_go, so a caller has to stop at the first false.
    bool Row(std::int64_t done) {
        if (!m_progress || done % kProgressEvery != 0) return true;
        m_go = m_progress(done, m_total);
        return m_go;
    }
    // Reports a count whatever its value, and does not call back again after a cancel. It serves
    // both as the opening question (0 rows) and as the last chance to cancel before the target is
    // replaced.
    bool Final(std::int64_t done) {
        if (m_progress && m_go) m_go = m_progress(done, m_total);
        return m_go;
    }
    bool Go() const { return m_go; }

private:
    // A reference, not a copy: the callback has to outlive the Pacer, as ExportRecords' parameter
    // does.
    const ExportProgress& m_progress;
    std::int64_t m_total;
    bool m_go = true;
};

// The export covers the whole filtered list, not the page on view; filter and order stay as they
// are, and a limit of 0 stands for no limit.
ListQuery Whole(const ListQuery& query) {
    ListQuery q = query;
    q.offset = 0;
    q.limit = 0;
    return q;
}

// `reason` comes without a full stop, since one is added here.
std::string FailureText(const std::filesystem::path& target, const std::string& reason) {
    return "Could not save \"" + target.string() + "\": " + reason + ".";
}

// ---------------------------------------------------------------- CSV
//
// Written straight from the source's UTF-8 texts (RecordPageSource::
// ForEachText) into one large buffer, byte for byte what the cells of
// ExportCells would give: no text is converted, nothing allocated per row.

// `value` in decimal, at least `width` digits (zeros in front); value >= 0.
void AppendDigits(std::string& out, std::int64_t value, int width) {
    char digits[24];
    int n = 0;
    // Digits come out lowest first and are reversed at the end: 42 at width 6 is stored as 2, 4,
    // 0, 0, 0, 0 and written 000042. The do loop gives zero its one digit, and 24 places hold the
    // 19 digits of the largest 64-bit value.
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    while (n < width) digits[n++] = '0';
    while (n > 0) out.push_back(digits[--n]);
}

// The date as ISO 8601 when it reads in `order`, else as the instrument sent
// it; `scratch` holds the ISO text.
std::string_view CsvDate(std::string_view date, calendar::DateOrder order, std::string& scratch) {
    // A date reads only when it is ten ASCII characters (see DateKey), so a
    // byte-wise widening of a short text decides the same as the full one.
    std::optional<std::int32_t> key;
    if (date.size() <= 16) {
        char16_t wide[16];
        for (std::size_t i = 0; i < date.size(); ++i) wide[i] = static_cast<unsigned char>(date[i]);
        key = calendar::DateKey(std::u16string_view(wide, date.size()), order);
    }
    if (!key) return date;
    scratch.clear();
    AppendDigits(scratch, *key / 10000, 4);
    scratch.push_back('-');
    AppendDigits(scratch, *key / 100 % 100, 2);
    scratch.push_back('-');
    AppendDigits(scratch, *key % 100, 2);
    return scratch;
}

// The CSV text of a large export, written to the file a megabyte at a time.
class CsvFile {
public:
    explicit CsvFile(ByteSink& file) : m_file(file) { m_csv.Reserve(kFlushAt + 64 * 1024); }
    CsvWriter& Csv() { return m_csv; }
    bool EndRow() {
        m_csv.EndRow();
        return m_csv.Size() < kFlushAt || Flush();
    }
    bool Flush() {
        const std::string& text = m_csv.Text();
        const bool ok = m_file.Write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
        m_csv.Clear();
        return ok;
    }

private:
    static constexpr std::size_t kFlushAt = 1 << 20;
    ByteSink& m_file;
    CsvWriter m_csv;
};

// The record number as RecordNumberText writes it ("%06d").
void AppendRecordNumber(std::string& out, std::int64_t number) {
    // AppendDigits works only from zero up, as the remainder of a negative number is negative and
    // gives no digit; such numbers take the slower common path.
    if (number >= 0) AppendDigits(out, number, 6);
    else out.append(ToUtf8(RecordNumberText(number)));
}

// The archive time as ExportCells reads it: stored times are ASCII, and
// anything else is widened byte by byte as there.
std::string_view ArchivedAtText(std::string_view stored, std::string& scratch) {
    // The result points either into `stored` or into `scratch`, so it holds only until one of them
    // changes. `scratch` is reused from row to row.
    for (const char c : stored) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            scratch = ToUtf8(Ascii(stored));
            return scratch;
        }
    }
    return stored;
}

void AppendHex(std::string& out, const crypto::Sha256Digest& digest) {
    static constexpr char kHex[] = "0123456789abcdef";
    const std::size_t at = out.size();
    out.resize(at + 2 * digest.size());
    char* p = out.data() + at;
    for (const std::uint8_t b : digest) {
        *p++ = kHex[b >> 4];
        *p++ = kHex[b & 0x0F];
    }
}

// The mode's cell: 0, 1, anything else.
std::size_t ModeIndex(std::uint8_t mode) { return mode == 0 ? 0 : mode == 1 ? 1 : 2; }

// The QA statuses' texts in UTF-8, each made once: a listing holds a few
// sets of reasons over and over.
class QaCells {
public:
    explicit QaCells(const ledger::QaTexts& texts) : m_texts(texts) {}
    const std::string& Of(std::uint32_t reasons) {
        auto [at, added] = m_cells.try_emplace(reasons);
        if (added) at->second = ToUtf8(ledger::QaStatusText(reasons, m_texts));
        return at->second;
    }

private:
    const ledger::QaTexts& m_texts;
    std::unordered_map<std::uint32_t, std::string> m_cells;
};

// One record's fields as a CSV row, without its line end; `modes` are the
// three mode texts in UTF-8.
void CsvRow(CsvWriter& csv, const RecordTextView& r, const std::array<std::string, 3>& modes, calendar::DateOrder order,
            QaCells& qa, std::string& scratch) {
    csv.Field(r.instrument);
    scratch.clear();
    AppendRecordNumber(scratch, r.recordNumber);
    csv.Field(scratch);
    csv.Field(CsvDate(r.date, order, scratch));
    csv.Field(r.time);
    csv.Field(modes[ModeIndex(r.mode)]);
    for (const std::string_view text : {r.alcohol, r.license, r.officer, r.name, r.address, r.place, r.plate,
                                        r.department})
        csv.Field(text);
    csv.Field(ArchivedAtText(r.archivedAt, scratch));
    scratch.clear();
    AppendHex(scratch, r.frameSha);
    csv.Field(scratch);
    csv.Field(r.calibration);
    csv.Field(qa.Of(r.qa));
}

ExportOutcome ExportCsv(RecordPageSource& source, const ListQuery& query, const std::filesystem::path& target,
                        OutputFile& file, const ExportTexts& texts, Pacer& pacer) {
    ExportOutcome out;
    CsvFile csv(file);
    for (const std::u16string& title : texts.titles) csv.Csv().Field(ToUtf8(title));
    bool writeOk = csv.EndRow();
    const std::array<std::string, 3> modes = {ToUtf8(texts.modes.mode0), ToUtf8(texts.modes.mode1),
                                              ToUtf8(texts.modes.other)};
    std::string scratch;
    QaCells qa(texts.qa);
    const ArchiveStatus read = source.ForEachText(Whole(query), [&](const RecordTextView& r) {
        CsvRow(csv.Csv(), r, modes, texts.dateOrder, qa, scratch);
        writeOk = csv.EndRow();
        ++out.rows;
        return writeOk && pacer.Row(out.rows);
    });
    if (!read.Ok()) {
        out.message = read.message;
        return out;
    }
    if (!pacer.Go() || !pacer.Final(out.rows)) {
        out.cancelled = true;
        return out;  // the temporary file goes with `file`
    }
    if (writeOk) writeOk = csv.Flush();
    const SaveStatus saved = file.Commit();
    if (!writeOk || !saved.Ok()) {
        out.message = saved.Ok() ? FailureText(target, "the file could not be written") : saved.message;
        return out;
    }
    out.ok = true;
    return out;
}

// ---------------------------------------------------------------- typed cells
//
// The workbooks' cells that are numbers (see the header), from the texts the
// record holds; none where a text does not read, and the cell keeps it.

struct Typed {
    double value;
    CellFormat format;
};

// Digits at `at` of `text` as a number; none when any is not a digit.
std::optional<int> Digits(std::u16string_view text, std::size_t at, std::size_t count) {
    if (at + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < u'0' || text[i] > u'9') return std::nullopt;
        value = value * 10 + (text[i] - u'0');
    }
    return value;
}

std::optional<Typed> DateCell(std::u16string_view date, calendar::DateOrder order) {
    const auto key = calendar::DateKey(date, order);
    if (!key) return std::nullopt;
    return Typed{static_cast<double>(calendar::SpreadsheetDay(*key)), CellFormat::Date};
}

// "hh:mm", 00:00 to 23:59.
std::optional<Typed> TimeCell(std::u16string_view time) {
    const auto h = Digits(time, 0, 2), m = Digits(time, 3, 2);
    if (time.size() != 5 || time[2] != u':' || !h || !m || *h > 23 || *m > 59) return std::nullopt;
    return Typed{(*h * 60 + *m) / 1440.0, CellFormat::Time};
}

// The archive time as stored: "yyyy-mm-ddThh:mm:ss.mmmZ" (the milliseconds
// may be missing).
std::optional<Typed> ArchivedAtCell(std::u16string_view at) {
    const auto y = Digits(at, 0, 4), mo = Digits(at, 5, 2), d = Digits(at, 8, 2), h = Digits(at, 11, 2),
               mi = Digits(at, 14, 2), s = Digits(at, 17, 2);
    if (!y || !mo || !d || !h || !mi || !s || at[4] != u'-' || at[7] != u'-' || at[10] != u'T' || at[13] != u':' ||
        at[16] != u':' || !calendar::IsDay(*y, *mo, *d) || *h > 23 || *mi > 59 || *s > 59)
        return std::nullopt;
    int ms = 0;
    std::size_t end = 19;
    if (at.size() > 19 && at[19] == u'.') {
        const auto fraction = Digits(at, 20, 3);
        if (!fraction) return std::nullopt;
        ms = *fraction;
        end = 23;
    }
    if (at.size() != end + 1 || at[end] != u'Z') return std::nullopt;
    const double day = static_cast<double>(calendar::SpreadsheetDay(*y * 10000 + *mo * 100 + *d));
    return Typed{day + ((*h * 60 + *mi) * 60 + *s + ms / 1000.0) / 86400.0, CellFormat::DateTime};
}

// The reading as a number when it reads as one in the column's unit.
std::optional<Typed> ReadingCell(std::u16string_view alcohol, const std::optional<std::u16string>& unitKey) {
    if (!unitKey) return std::nullopt;
    const auto reading = statistics::ReadReading(alcohol);
    if (!reading || statistics::UnitKey(reading->unit) != *unitKey) return std::nullopt;
    return Typed{reading->value, CellFormat::General};
}

// The title row of a workbook: the reading's column names its unit.
std::vector<std::u16string> WorkbookTitles(const ExportTexts& texts, const std::optional<std::u16string>& unit) {
    std::vector<std::u16string> titles(texts.titles.begin(), texts.titles.end());
    if (unit && !unit->empty()) titles[5] += u" (" + *unit + u")";
    return titles;
}

// The four typed columns of a row, in column order: date, time, alcohol,
// archived at.
constexpr std::size_t kTypedColumns[] = {2, 3, 5, 13};

std::array<std::optional<Typed>, 4> TypedCells(std::u16string_view date, std::u16string_view time,
                                               std::u16string_view alcohol, std::u16string_view archivedAt,
                                               const ExportTexts& texts,
                                               const std::optional<std::u16string>& unitKey) {
    return {DateCell(date, texts.dateOrder), TimeCell(time), ReadingCell(alcohol, unitKey), ArchivedAtCell(archivedAt)};
}

// ---------------------------------------------------------------- XLS

std::u16string SheetName(int index) {
    // Index 0 is "Records", index 1 "Records 2"; both workbook formats use these names.
    return index == 0 ? std::u16string(u"Records") : u"Records " + Ascii(std::to_string(index + 1));
}

ExportOutcome ExportXls(RecordPageSource& source, const ListQuery& query, const std::filesystem::path& target,
                        const ExportTexts& texts, const std::optional<std::u16string>& unit, std::int64_t total,
                        Pacer& pacer) {
    ExportOutcome out;
    const int sheets = static_cast<int>(std::max<std::int64_t>(1, (total + kXlsRowsPerSheet - 1) / kXlsRowsPerSheet));
    Workbook book(sheets);
    std::vector<Worksheet*> pages;
    for (int s = 0; s < sheets; ++s) {
        book.RenameSheet(u"Sheet" + Ascii(std::to_string(s + 1)), SheetName(s));
        pages.push_back(book.SheetAt(s));
        const std::vector<std::u16string> titles = WorkbookTitles(texts, unit);
        for (std::size_t c = 0; c < kExportColumns; ++c)
            if (auto cell = pages.back()->Cell(0, static_cast<int>(c))) cell->SetText(titles[c]);
    }
    const std::optional<std::u16string> unitKey = unit ? std::optional(statistics::UnitKey(*unit)) : std::nullopt;
    const ArchiveStatus read = source.ForEach(Whole(query), [&](const ArchivedRecord& r) {
        const std::int64_t sheet = out.rows / kXlsRowsPerSheet;
        if (sheet >= sheets) return false;  // more rows than counted: the rest were added meanwhile
        const int row = static_cast<int>(out.rows % kXlsRowsPerSheet) + 1;
        const auto cells = ExportCells(r, texts, false);
        const auto typed = TypedCells(r.date, r.time, r.alcohol, cells[13], texts, unitKey);
        Worksheet& page = *pages[static_cast<std::size_t>(sheet)];
        for (std::size_t c = 0, t = 0; c < kExportColumns; ++c) {
            auto cell = page.Cell(row, static_cast<int>(c));
            if (!cell) continue;
            const bool isTyped = t < 4 && kTypedColumns[t] == c;
            if (isTyped && typed[t]) cell->SetNumber(typed[t]->value, typed[t]->format);
            else cell->SetText(cells[c]);
            if (isTyped) ++t;
        }
        ++out.rows;
        return pacer.Row(out.rows);
    });
    if (!read.Ok()) {
        out.message = read.message;
        return out;
    }
    if (!pacer.Go() || !pacer.Final(out.rows)) {
        out.cancelled = true;
        return out;
    }
    const SaveStatus saved = book.Save(target);
    if (!saved.Ok()) {
        out.message = saved.message;
        return out;
    }
    out.worksheets = sheets;
    out.ok = true;
    return out;
}

// ---------------------------------------------------------------- XLSX

ExportOutcome ExportXlsx(RecordPageSource& source, const ListQuery& query, const std::filesystem::path& target,
                         OutputFile& file, const ExportTexts& texts, const std::optional<std::u16string>& unit,
                         Pacer& pacer) {
    ExportOutcome out;
    // The workbook is made beside the target (a million rows may not fit in
    // the temporary folder), then copied into the target's temporary file:
    // the target gets fileio's rules for a save (its mode kept, links
    // followed, a read-only file refused). For a target written in place (a
    // pipe, a device) it is made in the temporary folder (output_file.h).
    const std::filesystem::path folder = PathFromUtf8(file.ScratchPath("")).parent_path();
    XlsxTableOptions options;
    options.sheetName = ToUtf8(SheetName(0));
    for (const auto& t : WorkbookTitles(texts, unit)) options.titles.push_back(ToUtf8(t));
    const std::optional<std::u16string> unitKey = unit ? std::optional(statistics::UnitKey(*unit)) : std::nullopt;
    options.folder = folder.empty() ? std::filesystem::path(".") : folder;
    XlsxTable table(options);
    if (table.Status().error == XlsxError::NoScratch || table.Status().error == XlsxError::CannotBegin) {
        out.message = FailureText(target, "the folder cannot be written");
        return out;
    }
    const std::array<std::string, 3> modes = {ToUtf8(texts.modes.mode0), ToUtf8(texts.modes.mode1),
                                              ToUtf8(texts.modes.other)};
    // The cells of ExportCells (dates as sent) from the archive's UTF-8
    // texts, the four typed columns as numbers where they read.
    std::string cell, scratch;
    QaCells qa(texts.qa);
    auto typedOrText = [&](const std::optional<Typed>& typed, std::string_view text) {
        if (typed) table.Number(typed->value, typed->format);
        else table.Text(text);
    };
    const ArchiveStatus read = source.ForEachText(Whole(query), [&](const RecordTextView& r) {
        table.Text(r.instrument);
        cell.clear();
        AppendRecordNumber(cell, r.recordNumber);
        table.Text(cell);
        const std::string_view archivedAt = ArchivedAtText(r.archivedAt, scratch);
        const auto typed =
            TypedCells(Utf16Text(r.date), Utf16Text(r.time), Utf16Text(r.alcohol),
                       Utf16Text(archivedAt), texts, unitKey);
        typedOrText(typed[0], r.date);
        typedOrText(typed[1], r.time);
        table.Text(modes[ModeIndex(r.mode)]);
        typedOrText(typed[2], r.alcohol);
        for (const std::string_view text : {r.license, r.officer, r.name, r.address, r.place, r.plate, r.department})
            table.Text(text);
        typedOrText(typed[3], archivedAt);
        cell.clear();
        AppendHex(cell, r.frameSha);
        table.Text(cell);
        table.Text(r.calibration);
        table.Text(qa.Of(r.qa));
        table.EndRow();
        ++out.rows;
        return table.Status().Ok() && pacer.Row(out.rows);
    });
    const bool cancelled = read.Ok() && table.Status().Ok() && (!pacer.Go() || !pacer.Final(out.rows));
    const XlsxStatus closed = table.Close();
    if (!read.Ok() || cancelled || !closed.Ok()) {
        out.cancelled = cancelled;
        if (!read.Ok()) out.message = read.message;
        else if (!cancelled) out.message = FailureText(target, closed.reason);
        return out;
    }
    // A workbook that could not be read back whole is never committed: the
    // target keeps what it had.
    const bool copied = table.ReadBack([&](std::span<const std::uint8_t> piece) { return file.Write(piece); });
    const SaveStatus saved = copied ? file.Commit() : file.Status();
    if (!copied || !saved.Ok()) {
        out.message = saved.Ok() ? FailureText(target, "the file could not be written") : saved.message;
        return out;
    }
    out.worksheets = table.Sheets();
    out.ok = true;
    return out;
}

}  // namespace

std::array<std::u16string, kExportColumns> ExportCells(const ArchivedRecord& r, const ExportTexts& texts,
                                                       bool isoDate) {
    std::array<std::u16string, kExportColumns> cells;
    cells[0] = r.instrument;
    cells[1] = RecordNumberText(r.recordNumber);
    const auto key = isoDate ? calendar::DateKey(r.date, texts.dateOrder) : std::nullopt;
    cells[2] = key ? IsoDate(*key) : r.date;
    cells[3] = r.time;
    cells[4] = r.mode == 0 ? texts.modes.mode0 : r.mode == 1 ? texts.modes.mode1 : texts.modes.other;
    cells[5] = r.alcohol;
    cells[6] = r.license;
    cells[7] = r.officer;
    cells[8] = r.details.name;
    cells[9] = r.details.address;
    cells[10] = r.details.place;
    cells[11] = r.details.plate;
    cells[12] = r.details.department;
    cells[13] = Ascii(r.archivedAt);
    cells[14] = Ascii(crypto::ToHex(r.frameSha));
    cells[15] = r.calibration;
    cells[16] = ledger::QaStatusText(r.qa, texts.qa);
    return cells;
}

ExportOutcome ExportRecords(RecordPageSource& source, const ListQuery& query, ExportFormat format,
                            const std::filesystem::path& target, const ExportTexts& texts,
                            const ExportProgress& progress) {
    std::int64_t total = 0;
    if (const ArchiveStatus counted = source.Count(query.filter, total); !counted.Ok()) {
        ExportOutcome out;
        out.message = counted.message;
        return out;
    }
    Pacer pacer(progress, total);
    if (!pacer.Final(0)) {
        ExportOutcome out;
        out.cancelled = true;
        return out;
    }
    // The readings' unit for a workbook's title, from its first rows.
    const std::optional<std::u16string> unit =
        format == ExportFormat::Csv ? std::nullopt : ReadingUnitOf(source, query);
    if (format == ExportFormat::Xls) return ExportXls(source, query, target, texts, unit, total, pacer);
    // CSV and .xlsx go into the target's temporary file (or into the pipe or
    // device it is): refused here, before a minute of writing, when the
    // target may not be written.
    OutputFile file(target);
    if (!file.Status().Ok()) {
        ExportOutcome out;
        out.message = file.Status().message;
        return out;
    }
    return format == ExportFormat::Csv ? ExportCsv(source, query, target, file, texts, pacer)
                                       : ExportXlsx(source, query, target, file, texts, unit, pacer);
}

std::optional<std::u16string> ReadingUnitOf(RecordPageSource& source, const ListQuery& query) {
    // Counted by key (units in any case are one), kept as first written.
    std::map<std::u16string, std::pair<std::int64_t, std::u16string>> units;
    std::vector<std::u16string> order;  // keys as first met
    std::int64_t rows = 0;
    source.ForEachText(Whole(query), [&](const RecordTextView& r) {
        if (const auto reading = statistics::ReadReading(Utf16Text(r.alcohol))) {
            const std::u16string key = statistics::UnitKey(reading->unit);
            auto [it, added] = units.try_emplace(key, 0, reading->unit);
            if (added) order.push_back(key);
            ++it->second.first;
        }
        return ++rows < kUnitRows;
    });
    std::optional<std::u16string> most;
    std::int64_t count = 0;
    for (const std::u16string& key : order) {
        if (units[key].first > count) {
            count = units[key].first;
            most = units[key].second;
        }
    }
    return most;
}

}  // namespace quillet::archive
