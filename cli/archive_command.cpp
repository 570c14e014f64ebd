/*
 * Runs the command line's archive commands: listing, export to a workbook or CSV file,
 * verification, and proofs from the archive's log. Listing and export read through a
 * ListingSource, a set of callbacks, so WriteListing and ExportListing work on whatever fills one;
 * LocalSource fills it from an archive opened read-only. QueryFor gives both the same filter and
 * order, and the title and cell functions give both the same columns, so a change to one column
 * has to be made in the titles, in ArchiveListCells and in AppendListingLine together.
 * Verification and proofs call the opened Archive directly. Failures are told on `err`, and the
 * exit code is returned.
 */
#include "cli/archive_command.h"

#include "cli/nearest_word.h"
#include "device/record_cells.h"
#include "cli/output_summary.h"
#include "fileio/output_file.h"
#include "export/list_export.h"
#include "lang/language.h"
#include "lang/profile.h"
#include "settings/user_settings.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <memory>
#include <span>
#include <unordered_map>

namespace quillet::cli {
namespace {

// A threshold, not a limit: WriteListing sends its buffer out once it has reached this size, so a
// piece can be longer by part of its last line.
constexpr std::size_t kListingPiece = 64 * 1024;

using archive::Archive;
using archive::ArchivedRecord;
using archive::ArchiveStatus;

}  // namespace

// `options.notCovered` has no place in the query. The listing and the export each drop covered
// records themselves while reading, so a count made with this filter can be higher than the number
// of rows shown.
archive::ListQuery QueryFor(const CliOptions& options) {
    archive::ListQuery query;
    for (const std::string& id : options.instruments) query.filter.instruments.push_back(FromUtf8(id));
    query.filter.fromDate = options.fromDate;
    query.filter.toDate = options.toDate;
    query.filter.search = FromUtf8(options.search);
    query.filter.mode = options.mode;
    query.filter.above = options.above;
    // The record's date is read in the date order of quillet.ini, for the
    // filters and for the calibration covering the test alike.
    query.filter.dateOrder = ReadDateOrder();
    query.filter.quality = ReadQualitySettings();
    query.filter.qaProblems = options.qaProblems;
    query.sort = archive::SortKey::Standard;
    return query;
}

namespace {

// Null means that the reason is already on `err`; the callers only return kExitArchive.
std::unique_ptr<Archive> OpenForReading(const CliOptions& options, std::ostream& err) {
    ArchiveStatus status;
    auto opened = Archive::Open(ArchivePathFor(options), archive::OpenMode::ReadOnly, status);
    if (!opened) err << "quillet-cli: " << status.message << "\n";
    return opened;
}

// The callbacks hold the archive by reference, so it must outlive the source. `name` and `qa` are
// not set here and keep ListingSource's defaults.
ListingSource LocalSource(Archive& archive) {
    ListingSource source;
    source.count = [&archive](const archive::RecordFilter& filter, std::int64_t& count, std::string& error) {
        const ArchiveStatus s = archive.Count(filter, count);
        // The message is copied on success as well, so callers must go by the returned bool and
        // not by whether `error` is empty.
        error = s.message;
        return s.Ok();
    };
    source.forEach = [&archive](const archive::ListQuery& query,
                                const std::function<bool(const ArchivedRecord&)>& each, std::string& error) {
        const ArchiveStatus s = archive.ForEach(query, each);
        error = s.message;
        return s.Ok();
    };
    source.forEachText = [&archive](const archive::ListQuery& query,
                                    const std::function<bool(const archive::RecordTextView&)>& each,
                                    std::string& error) {
        const ArchiveStatus s = archive.ForEachText(query, each);
        error = s.message;
        return s.Ok();
    };
    source.instruments = [&archive](std::vector<std::u16string>& out, std::string& error) {
        const ArchiveStatus s = archive.InstrumentIdentifiers(out);
        error = s.message;
        return s.Ok();
    };
    return source;
}

// WarnOfUnknownInstruments, when the source can say what it holds.
void WarnIfNotHeld(const CliOptions& options, const ListingSource& source, std::ostream& err) {
    // Only a warning for a likely slip in typing: the listing or export goes on, and its exit code
    // does not change.
    if (options.instruments.empty() || !source.instruments) return;
    std::vector<std::u16string> held;
    std::string error;
    // A source that cannot list its instruments cannot list its records
    // either: the listing that follows says why.
    if (source.instruments(held, error)) WarnOfUnknownInstruments(options, held, source.name, err);
}

}  // namespace

void WarnOfUnknownInstruments(const CliOptions& options, const std::vector<std::u16string>& held,
                              std::string_view where, std::ostream& err) {
    std::vector<std::string> identifiers;
    for (const std::u16string& identifier : held) identifiers.push_back(ToUtf8(identifier));
    for (const std::string& named : options.instruments) {
        // The comparison is exact, byte for byte in UTF-8, so an identifier that differs only in
        // case counts as not held and gets the nearest one offered instead.
        if (std::find(identifiers.begin(), identifiers.end(), named) != identifiers.end()) continue;
        err << "quillet-cli: " << where << " holds no records of instrument " << named;
        if (const std::string nearest = NearestWord(named, identifiers); !nearest.empty())
            err << " (did you mean " << nearest << "?)";
        err << "\n";
    }
}

namespace {

// The listing's titles and the mode texts, from one reading of the
// language file.
struct ListingTexts {
    // As LookupListingTexts returns them, these are kListColumnCount + 4 titles, in the order in
    // which ArchiveListCells builds its cells.
    std::vector<std::u16string> titles;
    TestModeTexts modes;
};

// The mode keys are put behind the column keys so that one lookup serves both. With 14 columns the
// mode texts come back at 14, 15 and 16; after they are taken, the list is cut to 14 and the four
// archive titles go in at 14 to 17.
ListingTexts LookupListingTexts() {
    std::vector<std::u16string_view> keys;
    for (const ListColumn& column : kListColumns) keys.push_back(column.titleKey);
    keys.insert(keys.end(), std::begin(kListingModeKeys), std::end(kListingModeKeys));
    ListingTexts texts;
    texts.titles = LookupTexts(keys);
    // Must come before the resize below, which drops these three entries from `titles`.
    texts.modes = {texts.titles[kListColumnCount], texts.titles[kListColumnCount + 1],
                   texts.titles[kListColumnCount + 2]};
    texts.titles.resize(kListColumnCount);
    texts.titles.emplace_back(u"Archived");
    texts.titles.emplace_back(u"SHA-256");
    texts.titles.emplace_back(u"Calibration");
    texts.titles.emplace_back(u"QA");
    return texts;
}

}  // namespace

std::vector<std::u16string> ArchiveListTitles() { return LookupListingTexts().titles; }

std::u16string QaText(std::uint32_t reasons) {
    // The texts are read from the language file once in the program's run
    // (a listing may hold a million statuses).
    static const ledger::QaTexts texts = ledger::LookUpQaTexts([](std::u16string_view key) { return LookupText(key); });
    return ledger::QaStatusText(reasons, texts);
}

// Gives 18 cells whatever the record holds: a missing value is an empty cell, never a left out
// one, since the titles are matched to cells by position alone.
std::vector<std::u16string> ArchiveListCells(const ArchivedRecord& record, std::size_t row,
                                             const TestModeTexts& modes, bool qaKnown) {
    const Record shown = archive::ToRecord(record, modes);
    std::vector<std::u16string> cells;
    cells.reserve(kListColumnCount + 4);
    // All 14 cells are made first, because the loop further down assigns to cells 7 to 13 by index
    // and needs them to exist.
    for (std::size_t c = 0; c < kListColumnCount; ++c) cells.push_back(RecordCellText(shown, row, static_cast<int>(c)));
    // The record list keeps its columns 7 to 13 empty; a listing of the
    // archive shows every field the archive holds under those titles.
    const archive::SubjectDetails& d = record.details;
    // The order is that of the titles of columns 7 to 13; AppendListingLine repeats it and has to
    // be changed with it.
    const std::u16string* filled[] = {&d.place,       &d.plate, &record.license, &record.officer,
                                      &d.department, &d.name,  &d.address};
    // Stops the build when a column is added to or taken from the record list, before the fields
    // could slide under the wrong titles or be written past the end.
    static_assert(std::size(filled) == kListColumnCount - 7);
    for (std::size_t i = 0; i < std::size(filled); ++i) cells[7 + i] = *filled[i];
    // Each char is widened to one UTF-16 unit, which is right for ASCII text such as the
    // hexadecimal digits below.
    cells.emplace_back(record.archivedAt.begin(), record.archivedAt.end());
    const std::string sha = crypto::ToHex(record.frameSha);
    cells.emplace_back(sha.begin(), sha.end());
    cells.push_back(record.calibration);
    cells.push_back(qaKnown ? QaText(record.qa) : std::u16string());
    return cells;
}

std::string CsvLine(const std::vector<std::u16string>& cells) {
    CsvWriter line(CsvWriter::Start::Bare);
    for (const std::u16string& cell : cells) line.Field(ToUtf8(cell));
    return line.EndRow().Take();
}

// WriteListing uses this for the titles in every case, but for the rows only when the source has
// no forEachText. Separators and line ends therefore have to agree with AppendListingLine's, or
// titles and rows would differ in form.
std::string ListingLine(const std::vector<std::u16string>& cells, bool csv) {
    if (csv) return CsvLine(cells);
    std::u16string text;
    for (std::size_t c = 0; c < cells.size(); ++c) {
        if (c) text += u'\t';
        text += cells[c];
    }
    text += u'\n';
    return ToUtf8(text);
}

// The mode texts are converted once for a whole listing. AppendListingLine only takes views of
// these strings, so this object must live as long as the rows are being written.
ListingModeTexts::ListingModeTexts(const TestModeTexts& modes)
    : mode0(ToUtf8(modes.mode0)), mode1(ToUtf8(modes.mode1)), other(ToUtf8(modes.other)) {}

namespace {

// `n` in decimal, at least `width` digits (zeros in front), as "%0*lld"
// prints it, into the end of `buffer`; the digits.
std::string_view Decimal(std::int64_t n, int width, std::span<char, 24> buffer) {
    const bool negative = n < 0;
    // The sign is removed in unsigned arithmetic, because negating the smallest int64 as a signed
    // number would overflow. For that value this gives 9223372036854775808, as it should.
    std::uint64_t v = negative ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
    std::size_t at = buffer.size();
    // Digits are written from the end of the buffer backwards. The loop runs at least once, so
    // that 0 gives "0" and not an empty text.
    do {
        buffer[--at] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (buffer.size() - at < static_cast<std::size_t>(width) - (negative ? 1 : 0)) buffer[--at] = '0';
    // The sign counts towards the width, as in printf: with width 6, 42 gives "000042" and -5
    // gives "-00005". The width must be from 1 to 24: a larger one would run off the front of the
    // buffer, and 0 with a negative number would wrap round in the padding loop.
    if (negative) buffer[--at] = '-';
    return {buffer.data() + at, buffer.size() - at};
}

}  // namespace

// Builds the same row as ArchiveListCells followed by ListingLine, but straight from the record's
// UTF-8 views, without a string for each cell. It adds to `out` and never clears it, so the caller
// can gather many lines before writing.
void AppendListingLine(const archive::RecordTextView& r, std::size_t row, const ListingModeTexts& modes,
                       std::string_view qa, bool csv, std::string& out) {
    // Two buffers, because Decimal returns a view into the one it is given and both numbers are
    // still needed when the cells are joined.
    std::array<char, 24> number, recordNumber;
    static constexpr char kHex[] = "0123456789abcdef";
    std::array<char, 64> sha;
    // Each byte becomes two digits, the high half first: 0xA7 gives "a7". The 64 characters are
    // exactly enough for the 32 bytes of a SHA-256.
    for (std::size_t i = 0; i < r.frameSha.size(); ++i) {
        sha[2 * i] = kHex[r.frameSha[i] >> 4];
        sha[2 * i + 1] = kHex[r.frameSha[i] & 15];
    }
    const std::string_view mode = r.mode == 0 ? modes.mode0 : r.mode == 1 ? modes.mode1 : modes.other;
    // ArchiveListCells' order: the record list's 14 columns with every field
    // under the titles of columns 7 to 13, then archived, SHA-256, calibration, QA.
    const std::string_view cells[] = {
        Decimal(static_cast<std::int64_t>(row + 1), 1, number), r.instrument, Decimal(r.recordNumber, 6, recordNumber),
        r.date, r.time, mode, r.alcohol, r.place, r.plate, r.license, r.officer, r.department, r.name, r.address,
        r.archivedAt, {sha.data(), sha.size()}, r.calibration, qa};
    for (std::size_t c = 0; c < std::size(cells); ++c) {
        if (c) out += csv ? ',' : '\t';
        // Only CSV fields pass through the CSV writer's rules; in the tabbed form a cell is added
        // as it stands.
        if (csv) AppendCsvField(out, cells[c]);
        else out += cells[c];
    }
    out += csv ? kCsvLineEnd : std::string_view("\n");
}

int RunArchiveList(const CliOptions& options, std::ostream& out, std::ostream& err) {
    auto opened = OpenForReading(options, err);
    if (!opened) return kExitArchive;
    // `opened` stays alive until WriteListing has returned, as the references inside the source
    // require.
    return WriteListing(options, LocalSource(*opened), out, err);
}

int WriteListing(const CliOptions& options, const ListingSource& source, std::ostream& out, std::ostream& err) {
    WarnIfNotHeld(options, source, err);
    auto line = [&](const std::vector<std::u16string>& cells) { return ListingLine(cells, options.csv); };
    // The byte order mark has to be the very first output, before the titles; the tabbed form gets
    // none.
    if (options.csv) out << kUtf8Bom;
    const ListingTexts texts = LookupListingTexts();
    out << line(texts.titles);
    const TestModeTexts& modes = texts.modes;
    std::size_t row = 0;
    std::string error;
    bool ok = true;
    if (source.forEachText) {
        // The lines go out in pieces of some 64 KiB.
        const ListingModeTexts utf8Modes(modes);
        // A listing holds a million statuses but only a few kinds of them.
        std::unordered_map<std::uint32_t, std::string> qaTexts;
        std::string pending;
        pending.reserve(kListingPiece + 4096);
        ok = source.forEachText(QueryFor(options), [&](const archive::RecordTextView& r) {
            // Returning true passes over the record and reads on. `row` is not advanced, so the
            // numbers shown have no gaps: of three records with the second covered, the others are
            // numbered 1 and 2.
            if (options.notCovered && !r.calibration.empty()) return true;
            std::string_view qa;
            if (source.qa) {
                // The text is made only when a status is first met. `qa` then views the string
                // inside the map, which stays where it is when the map grows, since an
                // unordered_map does not move its elements.
                auto [at, added] = qaTexts.try_emplace(r.qa);
                if (added) at->second = ToUtf8(QaText(r.qa));
                qa = at->second;
            }
            AppendListingLine(r, row++, utf8Modes, qa, options.csv, pending);
            if (pending.size() < kListingPiece) return true;
            out.write(pending.data(), static_cast<std::streamsize>(pending.size()));
            pending.clear();
            // False once the stream has failed, for instance on a closed pipe, so that the rest of
            // the archive is not read for nothing.
            return static_cast<bool>(out);
        }, error);
        // Sends the last lines, which did not fill a piece. This happens after a failed read too,
        // so the rows read before the error still appear.
        out.write(pending.data(), static_cast<std::streamsize>(pending.size()));
    } else {
        // The way for sources that give only whole records: each line is built from UTF-16 cells
        // and written at once.
        ok = source.forEach(QueryFor(options), [&](const ArchivedRecord& r) {
            if (options.notCovered && !r.calibration.empty()) return true;
            out << line(ArchiveListCells(r, row++, modes, source.qa));
            return static_cast<bool>(out);
        }, error);
    }
    out.flush();
    // Rows may already be on `out` by now, so a partial listing is told from a full one by the
    // message and the exit code.
    if (!ok) {
        err << "quillet-cli: " << error << "\n";
        return kExitArchive;
    }
    return kExitSuccess;
}

int RunArchiveVerify(const CliOptions& options, std::ostream& out, std::ostream& err) {
    archive::VerifyOptions verify;
    // Each --head is a chain head or a tree head; `given` keeps which, and
    // where it went, in the order given.
    std::vector<std::pair<bool, std::size_t>> given;
    // The heads are parsed before the archive is opened, so a wrong one ends as a usage error
    // without any file being read. For a chain head, a tree head and another chain head, `given`
    // becomes (false, 0), (true, 0), (false, 1).
    for (const std::string& text : options.heads) {
        archive::HeadToCheck h;
        archive::TreeHeadToCheck tree;
        if (archive::ParseHeadText(text, h.head, h.hexDigits)) {
            given.emplace_back(false, verify.heads.size());
            verify.heads.push_back(h);
        } else if (archive::ParseTreeHeadText(text, tree)) {
            given.emplace_back(true, verify.treeHeads.size());
            verify.treeHeads.push_back(tree);
        } else {  // the parser let only heads through
            err << "quillet-cli: not a head: " << text << "\n";
            return kExitUsage;
        }
    }
    auto opened = OpenForReading(options, err);
    if (!opened) return kExitArchive;
    const archive::VerifyResult result = opened->Verify(verify);
    if (!result.status.Ok()) {
        err << "quillet-cli: " << result.status.message << "\n";
        return kExitArchive;
    }
    const std::string file = "the archive \"" + opened->File().string() + "\"";
    if (result.archiveId) out << "archive id " << archive::ArchiveIdText(*result.archiveId) << "\n";
    else out << "archive id none yet (the file was made by an earlier version)\n";
    if (result.firstDamagedId) {
        // The number counts the intact records before the damage, while the position and id on
        // `err` name the damaged record itself; the id need not equal the position.
        out << result.checked << " records intact before the first damaged one\n";
        err << "quillet-cli: " << file << " is damaged at record " << result.firstDamagedPosition
            << " in archive order (id " << *result.firstDamagedId << "): " << result.reason << "\n";
        std::optional<ArchivedRecord> record;
        // Only an aid to finding the record: if it cannot be read back, the lines above stand
        // alone and the result is the same.
        if (opened->RecordById(*result.firstDamagedId, record).Ok() && record)
            err << "quillet-cli: that record says instrument " << ToUtf8(record->instrument) << ", record "
                << ToUtf8(archive::RecordNumberText(record->recordNumber)) << ", archived " << record->archivedAt
                << "\n";
    } else {
        out << result.checked << " records intact\n";
        // An archive without records has no last chain value, so no head is printed for it.
        if (result.checked > 0) out << "head " << archive::HeadText(result.head) << "\n";
    }
    if (result.treeHead) out << "tree head " << archive::TreeHeadText(*result.treeHead) << "\n";
    // Problems are printed whether or not a damaged record was found, because the records can all
    // be intact while something else in the file is wrong.
    for (const std::string& problem : result.problems) err << "quillet-cli: " << file << ": " << problem << "\n";
    if (result.intact)
        out << result.downloadsChecked << (result.downloadsChecked == 1 ? " download and " : " downloads and ")
            << result.changesChecked << (result.changesChecked == 1 ? " details change" : " details changes")
            << " intact\n";
    // Stays true when no heads were given, so the exit code then depends on the archive alone.
    bool reached = true;
    for (std::size_t i = 0; i < given.size(); ++i) {
        const auto [tree, at] = given[i];
        // `at` counts within the head's own kind, whereas `i` counts over all heads as typed.
        // Using `i` here would pick the wrong check as soon as the two kinds are mixed.
        const archive::HeadCheck& check = tree ? result.treeHeadChecks[at] : result.headChecks[at];
        const std::string& text = options.heads[i];
        if (check.reached) {
            out << "head " << text << " reached\n";
        } else {
            err << "quillet-cli: " << file << " does not reach head " << text << ": " << check.why << "\n";
            reached = false;
        }
    }
    // One head that is not reached fails the command even when every record is intact.
    return result.intact && reached ? kExitSuccess : kExitArchive;
}

int RunArchiveExport(const CliOptions& options, std::ostream& out, std::ostream& err) {
    auto opened = OpenForReading(options, err);
    if (!opened) return kExitArchive;
    return ExportListing(options, LocalSource(*opened), out, err);
}

// Writes a workbook when `xlsFile` is set, else a CSV file. Both go through the same query and
// cells; they differ in when a failure can be noticed, the workbook being saved in one step after
// reading and the CSV file being written row by row.
int ExportListing(const CliOptions& options, const ListingSource& source, std::ostream& out, std::ostream& err) {
    WarnIfNotHeld(options, source, err);
    const archive::ListQuery query = QueryFor(options);
    std::int64_t count = 0;
    std::string error;
    if (!source.count(query.filter, count, error)) {
        err << "quillet-cli: " << error << "\n";
        return kExitArchive;
    }

    const TestModeTexts modes = LookupListingModeTexts();
    std::size_t row = 0;
    const OutputSummary summary(options.xlsFile.empty() ? options.csvFile : options.xlsFile, out, err);
    if (!options.xlsFile.empty()) {
        // `count` is taken before covered records are dropped, so with `notCovered` it is an upper
        // bound on the rows added.
        MultiSheetExport book(ArchiveListTitles(), static_cast<std::size_t>(count));
        const bool read = source.forEach(query, [&](const ArchivedRecord& r) {
            if (options.notCovered && !r.calibration.empty()) return true;
            book.AddRow(ArchiveListCells(r, row++, modes, source.qa));
            return true;
        }, error);
        // Save has not been called yet, so a read that fails half way writes no workbook.
        if (!read) {
            err << "quillet-cli: " << error << "\n";
            return kExitArchive;
        }
        const ExportResult result = book.Save(options.xlsFile);
        if (!result.saved) {
            err << "quillet-cli: " << result.message << "\n";
            return kExitOutputFailed;
        }
        // Rows that do not fit are a warning, not a failure: the workbook is saved and the command
        // still succeeds.
        if (result.rowsLeftOut > 0)
            err << "quillet-cli: the workbook holds the first " << result.rowsWritten << " records; "
                << result.rowsLeftOut << " did not fit and were left out\n";
        summary.Stream() << result.rowsWritten << " record(s) saved to " << options.xlsFile.string() << summary.Note()
                         << "\n";
        return kExitSuccess;
    }

    OutputFile file(options.csvFile);
    auto write = [&](std::string_view text) {
        return file.Write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    };
    // The && chain stops at the first failure, so no titles are tried on a file that could not be
    // opened.
    bool ok = file.Status().Ok() && write(kUtf8Bom) && write(CsvLine(ArchiveListTitles()));
    bool read = true;
    if (ok)
        read = source.forEach(query, [&](const ArchivedRecord& r) {
            if (options.notCovered && !r.calibration.empty()) return true;
            // Keeping the result in `ok` and returning it ends the reading at the first failed
            // write.
            ok = write(CsvLine(ArchiveListCells(r, row++, modes, source.qa)));
            return ok;
        }, error);
    if (!read) {  // the file is not committed: nothing half-written appears
        err << "quillet-cli: " << error << "\n";
        return kExitArchive;
    }
    // Called even when `ok` is false: a failed open or write has printed nothing so far, and the
    // status returned here decides between the error and the summary.
    const SaveStatus saved = file.Commit();
    if (!saved.Ok()) {
        err << "quillet-cli: " << saved.message << "\n";
        return kExitOutputFailed;
    }
    // `row` counts only the records passed to the file, without the title line and without those
    // dropped as covered.
    summary.Stream() << row << " record(s) saved to " << options.csvFile.string() << summary.Note() << "\n";
    return kExitSuccess;
}

namespace {

// A tree head as given, held against the archive's log: the log's head at
// that size when the file still gives it, else why not on `err`.
bool LogGives(archive::Archive& archive, const std::string& text, archive::TreeHead& out, std::ostream& err) {
    archive::TreeHeadToCheck wanted;
    archive::ParseTreeHeadText(text, wanted);  // the parser let only tree heads through
    const std::string file = "the archive \"" + archive.File().string() + "\"";
    // The checks run from the general to the particular: whether the log has a head at this size,
    // whether it is the same archive, then whether the root agrees. Comparing roots first would
    // report a head of another archive as a changed file.
    if (const ArchiveStatus s = archive.TreeHeadAt(wanted.size, out); !s.Ok()) {
        err << "quillet-cli: " << s.message << "\n";
        return false;
    }
    if (!archive::TreeArchiveMatches(wanted, out.archiveId)) {
        err << "quillet-cli: " << text << " is a tree head of another archive (" << file << " is "
            << archive::ArchiveIdText(out.archiveId) << ")\n";
        return false;
    }
    if (!archive::TreeRootMatches(wanted, out.root)) {
        err << "quillet-cli: " << file << " does not give the tree head " << text << ": its log's root at "
            << wanted.size << " leaves is " << crypto::ToHex(out.root)
            << " (the file was changed or rewritten within them since, or it is another archive)\n";
        return false;
    }
    return true;
}

}  // namespace

// Gives an inclusion proof when a record id is named, else a consistency proof between two heads.
// Any head given is first held against this archive's log by LogGives, so no proof is printed
// towards a head that the file does not reproduce.
int RunArchiveProve(const CliOptions& options, std::ostream& out, std::ostream& err) {
    auto opened = OpenForReading(options, err);
    if (!opened) return kExitArchive;
    archive::TreeHead to;
    // Without `proveTo`, `to` stays as constructed and its size is handed on unchanged to the
    // proof calls below.
    if (!options.proveTo.empty() && !LogGives(*opened, options.proveTo, to, err)) return kExitArchive;
    if (!options.recordIds.empty()) {
        archive::InclusionProof proof;
        if (const ArchiveStatus s = opened->ProveInclusion(archive::LeafKind::Record, options.recordIds.front(),
                                                           to.size, proof);
            !s.Ok()) {
            err << "quillet-cli: " << s.message << "\n";
            return kExitArchive;
        }
        archive::ArchiveId id{};
        opened->Id(id);
        out << archive::InclusionProofJson(id, proof);
        return kExitSuccess;
    }
    archive::TreeHead from;
    // Only the consistency proof needs a starting head, so `proveFrom` is not looked at when a
    // record is being proved.
    if (!LogGives(*opened, options.proveFrom, from, err)) return kExitArchive;
    archive::ConsistencyProof proof;
    if (const ArchiveStatus s = opened->ProveConsistency(from.size, to.size, proof); !s.Ok()) {
        err << "quillet-cli: " << s.message << "\n";
        return kExitArchive;
    }
    // LogGives filled `from` out of the log itself, so the archive id printed is the opened file's
    // and not one copied from the command line.
    out << archive::ConsistencyProofJson(from.archiveId, proof);
    return kExitSuccess;
}

}  // namespace quillet::cli
