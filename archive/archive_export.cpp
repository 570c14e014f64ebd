#include "archive/archive_export.h"

#include "fileio/output_file.h"
#include "fileio/utf8_path.h"
#include "export/workbook.h"
#include "lang/profile.h"

#include <xlsxwriter.h>

#include <cstdio>
#include <fstream>
#include <system_error>
#include <vector>

namespace quillet::archive {
namespace {

constexpr std::int64_t kProgressEvery = 4096;

std::u16string Ascii(std::string_view text) { return std::u16string(text.begin(), text.end()); }

std::u16string IsoDate(std::int32_t key) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", key / 10000, key / 100 % 100, key % 100);
    return Ascii(text);
}

// Calls `progress` now and then; false once the caller asked to stop.
class Pacer {
public:
    Pacer(const ExportProgress& progress, std::int64_t total) : m_progress(progress), m_total(total) {}
    bool Row(std::int64_t done) {
        if (!m_progress || done % kProgressEvery != 0) return true;
        m_go = m_progress(done, m_total);
        return m_go;
    }
    bool Final(std::int64_t done) {
        if (m_progress && m_go) m_go = m_progress(done, m_total);
        return m_go;
    }
    bool Go() const { return m_go; }

private:
    const ExportProgress& m_progress;
    std::int64_t m_total;
    bool m_go = true;
};

ListQuery Whole(const ListQuery& query) {
    ListQuery q = query;
    q.offset = 0;
    q.limit = 0;
    return q;
}

std::string FailureText(const std::filesystem::path& target, const std::string& reason) {
    return "Could not save \"" + target.string() + "\": " + reason + ".";
}

// ---------------------------------------------------------------- CSV
//
// Written straight from the source's UTF-8 texts (RecordPageSource::
// ForEachText) into one large buffer, byte for byte what the cells of
// ExportCells would give: no text is converted, nothing allocated per row.

// A UTF-8 text as one CSV field: quoted, its quotes doubled, when it holds a
// comma, a quote or a line break.
void AppendCsvField(std::string& out, std::string_view text) {
    bool quote = false;
    for (const char c : text)
        if (c == ',' || c == '"' || c == '\n' || c == '\r') {
            quote = true;
            break;
        }
    if (!quote) {
        out.append(text);
        return;
    }
    out.push_back('"');
    for (std::size_t from = 0;;) {
        const std::size_t q = text.find('"', from);
        if (q == std::string_view::npos) {
            out.append(text.substr(from));
            break;
        }
        out.append(text.substr(from, q + 1 - from));
        out.push_back('"');
        from = q + 1;
    }
    out.push_back('"');
}

// `value` in decimal, at least `width` digits (zeros in front); value >= 0.
void AppendDigits(std::string& out, std::int64_t value, int width) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    while (n < width) digits[n++] = '0';
    while (n > 0) out.push_back(digits[--n]);
}

// The date as ISO 8601 when it reads in `order`, else as the instrument sent it.
void AppendDate(std::string& out, std::string_view date, DateOrder order) {
    // A date reads only when it is ten ASCII characters (see DateKey), so a
    // byte-wise widening of a short text decides the same as the full one.
    std::optional<std::int32_t> key;
    if (date.size() <= 16) {
        char16_t wide[16];
        for (std::size_t i = 0; i < date.size(); ++i) wide[i] = static_cast<unsigned char>(date[i]);
        key = DateKey(std::u16string_view(wide, date.size()), order);
    }
    if (!key) {
        AppendCsvField(out, date);
        return;
    }
    AppendDigits(out, *key / 10000, 4);
    out.push_back('-');
    AppendDigits(out, *key / 100 % 100, 2);
    out.push_back('-');
    AppendDigits(out, *key % 100, 2);
}

class CsvWriter {
public:
    explicit CsvWriter(ByteSink& file) : m_file(file) { m_buffer.reserve(kFlushAt + 64 * 1024); }
    std::string& Buffer() { return m_buffer; }
    bool EndLine() {
        m_buffer.append("\r\n");
        return m_buffer.size() < kFlushAt || Flush();
    }
    bool Flush() {
        const bool ok = m_file.Write({reinterpret_cast<const std::uint8_t*>(m_buffer.data()), m_buffer.size()});
        m_buffer.clear();
        return ok;
    }

private:
    static constexpr std::size_t kFlushAt = 1 << 20;
    ByteSink& m_file;
    std::string m_buffer;
};

// The record number as RecordNumberText writes it ("%06d").
void AppendRecordNumber(std::string& out, std::int64_t number) {
    if (number >= 0) AppendDigits(out, number, 6);
    else out.append(ToUtf8(RecordNumberText(number)));
}

// The archive time as ExportCells reads it: stored times are ASCII, and
// anything else is widened byte by byte as there.
std::string_view ArchivedAtText(std::string_view stored, std::string& scratch) {
    for (const char c : stored) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            scratch = ToUtf8(Ascii(stored));
            return scratch;
        }
    }
    return stored;
}

void AppendHex(std::string& out, const Sha256Digest& digest) {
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

// One record as a CSV line without its line end; `modes` are the three mode
// cells, already as fields.
void AppendCsvRow(std::string& out, const RecordTextView& r, const std::array<std::string, 3>& modes,
                  DateOrder order, std::string& scratch) {
    AppendCsvField(out, r.instrument);
    out.push_back(',');
    AppendRecordNumber(out, r.recordNumber);
    out.push_back(',');
    AppendDate(out, r.date, order);
    out.push_back(',');
    AppendCsvField(out, r.time);
    out.push_back(',');
    out.append(modes[ModeIndex(r.mode)]);
    for (const std::string_view text : {r.alcohol, r.license, r.officer, r.name, r.address, r.place, r.plate,
                                        r.department}) {
        out.push_back(',');
        AppendCsvField(out, text);
    }
    out.push_back(',');
    AppendCsvField(out, ArchivedAtText(r.archivedAt, scratch));
    out.push_back(',');
    AppendHex(out, r.frameSha);
    out.push_back(',');
    AppendCsvField(out, r.calibration);
}

ExportOutcome ExportCsv(RecordPageSource& source, const ListQuery& query, const std::filesystem::path& target,
                        const ExportTexts& texts, Pacer& pacer) {
    ExportOutcome out;
    OutputFile file(target);
    if (!file.Status().Ok()) {
        out.message = file.Status().message;
        return out;
    }
    CsvWriter csv(file);
    std::string& line = csv.Buffer();
    line.append("\xEF\xBB\xBF");
    for (std::size_t c = 0; c < kExportColumns; ++c) {
        if (c > 0) line.push_back(',');
        AppendCsvField(line, ToUtf8(texts.titles[c]));
    }
    bool writeOk = csv.EndLine();
    std::array<std::string, 3> modes;
    AppendCsvField(modes[0], ToUtf8(texts.modes.mode0));
    AppendCsvField(modes[1], ToUtf8(texts.modes.mode1));
    AppendCsvField(modes[2], ToUtf8(texts.modes.other));
    std::string scratch;
    const ArchiveStatus read = source.ForEachText(Whole(query), [&](const RecordTextView& r) {
        AppendCsvRow(line, r, modes, texts.dateOrder, scratch);
        writeOk = csv.EndLine();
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

// ---------------------------------------------------------------- XLS

std::u16string SheetName(int index) {
    return index == 0 ? std::u16string(u"Records") : u"Records " + Ascii(std::to_string(index + 1));
}

ExportOutcome ExportXls(RecordPageSource& source, const ListQuery& query, const std::filesystem::path& target,
                        const ExportTexts& texts, std::int64_t total, Pacer& pacer) {
    ExportOutcome out;
    const int sheets = static_cast<int>(std::max<std::int64_t>(1, (total + kXlsRowsPerSheet - 1) / kXlsRowsPerSheet));
    Workbook book(sheets);
    std::vector<Worksheet*> pages;
    for (int s = 0; s < sheets; ++s) {
        book.RenameSheet(u"Sheet" + Ascii(std::to_string(s + 1)), SheetName(s));
        pages.push_back(book.SheetAt(s));
        for (std::size_t c = 0; c < kExportColumns; ++c)
            if (auto cell = pages.back()->Cell(0, static_cast<int>(c))) cell->SetText(texts.titles[c]);
    }
    const ArchiveStatus read = source.ForEach(Whole(query), [&](const ArchivedRecord& r) {
        const std::int64_t sheet = out.rows / kXlsRowsPerSheet;
        if (sheet >= sheets) return false;  // more rows than counted: the rest were added meanwhile
        const int row = static_cast<int>(out.rows % kXlsRowsPerSheet) + 1;
        const auto cells = ExportCells(r, texts, false);
        for (std::size_t c = 0; c < kExportColumns; ++c)
            if (auto cell = pages[static_cast<std::size_t>(sheet)]->Cell(row, static_cast<int>(c)))
                cell->SetText(cells[c]);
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

// libxlsxwriter writes its file itself, by name: it gets a private file of
// ours (made 0600 here, so that nobody reads a half-made export), and the
// finished workbook is then copied into the target through fileio/ like
// every other save (its mode kept, links followed, a read-only file
// refused). The file goes when this does.
class LibraryScratch {
public:
    explicit LibraryScratch(std::string path) : m_path(std::move(path)) {
        FileHandle handle = -1;
        FileSystem& fs = RealFileSystem();
        m_made = fs.CreateNew(m_path, handle) == 0;
        if (m_made) {
            fs.SetMode(handle, 0600);
            fs.Close(handle);
        }
    }
    ~LibraryScratch() {
        if (m_made) RealFileSystem().Remove(m_path);
    }
    LibraryScratch(const LibraryScratch&) = delete;
    LibraryScratch& operator=(const LibraryScratch&) = delete;
    bool Made() const { return m_made; }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    bool m_made = false;
};

ExportOutcome ExportXlsx(RecordPageSource& source, const ListQuery& query, const std::filesystem::path& target,
                         const ExportTexts& texts, Pacer& pacer) {
    ExportOutcome out;
    // Refused here, before a minute of writing, when the target may not be
    // replaced.
    OutputFile file(target);
    if (!file.Status().Ok()) {
        out.message = file.Status().message;
        return out;
    }
    const LibraryScratch scratchFile(file.ScratchPath(".xlsx"));
    if (!scratchFile.Made()) {
        out.message = FailureText(target, "the folder cannot be written");
        return out;
    }
    const std::filesystem::path folder = PathFromUtf8(scratchFile.Path()).parent_path();
    const std::string tmpdir = folder.empty() ? std::string(".") : folder.string();
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.tmpdir = const_cast<char*>(tmpdir.c_str());
    lxw_workbook* book = workbook_new_opt(scratchFile.Path().c_str(), &options);
    if (!book) {
        out.message = FailureText(target, "the folder cannot be written");
        return out;
    }
    std::vector<std::string> titles;
    for (const auto& t : texts.titles) titles.push_back(ToUtf8(t));
    lxw_worksheet* sheet = nullptr;
    int sheets = 0;
    lxw_error failed = LXW_NO_ERROR;
    auto newSheet = [&] {
        const std::string name = ToUtf8(SheetName(sheets++));
        sheet = workbook_add_worksheet(book, name.c_str());
        for (std::size_t c = 0; c < kExportColumns; ++c)
            worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(c), titles[c].c_str(), nullptr);
    };
    newSheet();
    const std::array<std::string, 3> modes = {ToUtf8(texts.modes.mode0), ToUtf8(texts.modes.mode1),
                                              ToUtf8(texts.modes.other)};
    // The cells of ExportCells (dates as sent) from the archive's UTF-8
    // texts; an empty cell is left out. `cell` ends each text with the zero
    // libxlsxwriter wants.
    std::string cell, scratch;
    const ArchiveStatus read = source.ForEachText(Whole(query), [&](const RecordTextView& r) {
        if (out.rows > 0 && out.rows % kXlsxRowsPerSheet == 0) newSheet();
        const auto row = static_cast<lxw_row_t>(out.rows % kXlsxRowsPerSheet + 1);
        lxw_col_t column = 0;
        auto put = [&](std::string_view text) {
            if (!text.empty()) {
                if (text.data() != cell.data()) cell.assign(text);
                const lxw_error e = worksheet_write_string(sheet, row, column, cell.c_str(), nullptr);
                if (e != LXW_NO_ERROR && failed == LXW_NO_ERROR) failed = e;
            }
            ++column;
        };
        put(r.instrument);
        cell.clear();
        AppendRecordNumber(cell, r.recordNumber);
        put(cell);
        for (const std::string_view text : {r.date, r.time, std::string_view(modes[ModeIndex(r.mode)]), r.alcohol,
                                            r.license, r.officer, r.name, r.address, r.place, r.plate, r.department,
                                            ArchivedAtText(r.archivedAt, scratch)})
            put(text);
        cell.clear();
        AppendHex(cell, r.frameSha);
        put(cell);
        put(r.calibration);
        ++out.rows;
        return failed == LXW_NO_ERROR && pacer.Row(out.rows);
    });
    const bool cancelled = read.Ok() && failed == LXW_NO_ERROR && (!pacer.Go() || !pacer.Final(out.rows));
    const lxw_error closed = workbook_close(book);
    if (!read.Ok() || cancelled || failed != LXW_NO_ERROR || closed != LXW_NO_ERROR) {
        out.cancelled = cancelled;
        if (!read.Ok()) out.message = read.message;
        else if (!cancelled)
            out.message = FailureText(target, lxw_strerror(failed != LXW_NO_ERROR ? failed : closed));
        return out;
    }
    // A scratch file that could not be read back is never committed: the
    // target keeps what it had.
    const bool copied = CopyFileInto(PathFromUtf8(scratchFile.Path()), file);
    const SaveStatus saved = copied ? file.Commit() : file.Status();
    if (!copied || !saved.Ok()) {
        out.message = saved.Ok() ? FailureText(target, "the file could not be written") : saved.message;
        return out;
    }
    out.worksheets = sheets;
    out.ok = true;
    return out;
}

}  // namespace

std::array<std::u16string, kExportColumns> ExportCells(const ArchivedRecord& r, const ExportTexts& texts,
                                                       bool isoDate) {
    std::array<std::u16string, kExportColumns> cells;
    cells[0] = r.instrument;
    cells[1] = RecordNumberText(r.recordNumber);
    const auto key = isoDate ? DateKey(r.date, texts.dateOrder) : std::nullopt;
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
    cells[14] = Ascii(ToHex(r.frameSha));
    cells[15] = r.calibration;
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
    switch (format) {
        case ExportFormat::Csv: return ExportCsv(source, query, target, texts, pacer);
        case ExportFormat::Xls: return ExportXls(source, query, target, texts, total, pacer);
        case ExportFormat::Xlsx: return ExportXlsx(source, query, target, texts, pacer);
    }
    return {};
}

}  // namespace quillet::archive
