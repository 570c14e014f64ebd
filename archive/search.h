// search.h - how a record is searched: the text a person types in the
// search box (RecordFilter::search) against the record's texts.
//
// A record matches when the typed text, case-blind, is part of its
// instrument identifier, its record number as the list shows it ("%06d"),
// its licence or officer, or the subject's name or plate. In three steps:
//   1. Folding. The typed text and every text it is compared with are folded
//      by FoldForSearch: ASCII letters, the Latin-1 letters and the letters
//      Windows-1252 adds (the instrument's 8-bit texts are widened through
//      it) become lower case; nothing else changes. The central archive
//      folds with the same function (and its table, SearchFoldingTable), so
//      a search finds the same records on both.
//   2. Narrowing. From schema version 3 the file keeps a full-text index of
//      three-character pieces (trigrams) of each record's number, licence
//      and officer. TrigramQuery asks it for the records that hold every
//      piece of the typed text, in any order; a text of one or two
//      characters cannot be narrowed so.
//   3. Deciding. The SQL function quillet_contains(needle, value...) folds
//      each value and says whether it holds the folded needle. Of the
//      records' own texts it reads only those step 2 left (every record's
//      when there was no narrowing); it also reads every instrument's
//      identifier and the details of every record that has some.
// SearchTerm puts the three together as one WHERE term of a listing
// (listing.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace quillet::archive {

// `text` folded for search (step 1 above), code unit by code unit.
std::u16string FoldForSearch(std::u16string_view text);

// Every character FoldForSearch changes and what it becomes, as two UTF-8
// texts that pair character by character: how a server that cannot call
// FoldForSearch folds its columns alike (the central archive passes them to
// PostgreSQL's translate()).
struct SearchFolding {
    std::string from;
    std::string to;
};
const SearchFolding& SearchFoldingTable();

// The full-text index's query for a folded needle: every three-character
// piece of it, each quoted, all required (step 2). Empty when the needle is
// shorter than three characters.
std::string TrigramQuery(std::u16string_view needle);

// The WHERE term of a search over the records as alias r (with the
// instrument table and subject_details reached by subqueries), and the
// texts it binds, in order.
struct SearchClause {
    std::string sql;
    std::vector<std::string> values;
};
// `needle` is folded already; `schemaVersion` is the file's (without
// version 3 there is no index to narrow by, without version 2 no details).
SearchClause SearchTerm(std::u16string_view needle, int schemaVersion);

// Adds quillet_contains to a connection (step 3). Only a lack of memory can
// keep it out; every search then fails as a statement SQLite cannot prepare.
void AddSearchFunctions(sqlite3* db);

}  // namespace quillet::archive
