// What the parts of a push share: their marks and their staging tables
// (see push_steps.h).
#include "central/push_steps.h"

namespace quillet::central {
namespace {

std::string Names(std::span<const StagedColumn> columns, std::string_view prefix, bool asIsOnly) {
    std::string out;
    for (const StagedColumn& column : columns) {
        if (asIsOnly && !column.asIs) continue;
        if (!out.empty()) out += ", ";
        out += prefix;
        out += column.name;
    }
    return out;
}

// The search goes on after the text just put in, so a replacement that itself held the mark would
// not be expanded again or loop for ever.
void ReplaceAll(std::string& text, std::string_view mark, const std::string& with) {
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + with.size()))
        text.replace(at, mark.size(), with);
}

}  // namespace

std::string StagingTable::Create() const {
    std::string out = "CREATE TEMPORARY TABLE IF NOT EXISTS " + std::string(name) + " (";
    for (std::size_t k = 0; k < columns.size(); ++k) {
        if (k) out += ", ";
        out += std::string(columns[k].name) + " " + std::string(columns[k].type);
    }
    return out + ") ON COMMIT DELETE ROWS";
}

std::string StagingTable::Copy(bool binary) const {
    // Every staged column is named here, including those that WithColumns leaves out, so the rows
    // sent must carry all of them in the order of `columns`.
    return "COPY " + std::string(name) + " (" + Names(columns, "", false) + ") FROM STDIN" +
           (binary ? " (FORMAT binary)" : "");
}

std::string StagingTable::WithColumns(std::string_view statement) const {
    std::string out(statement);
    // With columns a, b (not asIs) and c, "{columns}" becomes "a, c" and "{staged}" becomes "b.a,
    // b.c". Both lists come from the same walk over the columns, so the insert's targets and its
    // values stay in step.
    ReplaceAll(out, "{columns}", Names(columns, "", true));
    ReplaceAll(out, "{staged}", Names(columns, "b.", true));
    return out;
}

CentralStatus ReadMark(CentralArchive::Impl& c, const MarkReads& reads, const std::string& stationId,
                       const std::string& archiveId, pq::Result& mark, MarkFrom& from) {
    // Set before the first query, so that a failed read leaves None and the caller does not take
    // `mark` for a row.
    from = MarkFrom::None;
    mark = c.conn->Exec(reads.file, {stationId, archiveId});
    if (!mark.Ok()) return c.FromResult(mark, "reading what the server holds of " + std::string(reads.what));
    if (mark.Rows() > 0) {
        from = MarkFrom::File;
        return {};
    }
    // Reached only when the file has no mark of its own. A part without a legacy statement ends
    // here with success and None, which means that it starts from its first row.
    if (reads.legacy.empty()) return {};
    mark = c.conn->Exec(reads.legacy, {stationId});
    if (!mark.Ok()) return c.FromResult(mark, "reading what the server holds of " + std::string(reads.legacyWhat));
    if (mark.Rows() > 0) from = MarkFrom::Legacy;
    return {};
}

}  // namespace quillet::central
