// The package's statement, for the checker and for people: see statement.h.
#include "disclose/statement.h"

#include "disclose/json_text.h"

#include <cstdio>

namespace quillet::disclose {
namespace {

// Renders one PackageStatement twice: StatementJson for the checker, StatementText for people.
// Both are plain functions of the statement with no shared state, and both build one string from
// top to bottom and return its bytes. Record numbers go through Number, Range and NumberRuns,
// padded and in runs; ids go through IdList in full for the JSON and through Words as runs for the
// text. Two flags shape the output: range chooses between a request by instrument and dates and
// one by ids, and inclusionProofs decides what the text may call proved.
std::string Number(std::int64_t n) {
    char text[32];
    std::snprintf(text, sizeof text, "%06lld", static_cast<long long>(n));
    return text;
}

std::string Range(std::int64_t first, std::int64_t last) {
    return first == last ? Number(first) : Number(first) + "-" + Number(last);
}

// Unpadded and never shortened to runs, so that a program reads each id as a JSON number: 5 and 7
// give "[5, 7]", and no ids give "[]".
std::string IdList(const std::vector<std::int64_t>& ids) {
    std::string out = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) out += (i ? ", " : "") + std::to_string(ids[i]);
    return out + "]";
}

// Ids for people: runs of consecutive ids as "first-last", so that a
// package of 10,000 records says "10001-20000", not ten thousand numbers.
std::string Words(const std::vector<std::int64_t>& ids) {
    // An empty list must still read as an answer in a sentence such as "Downloads proved: none".
    if (ids.empty()) return "none";
    std::string out;
    for (std::size_t i = 0; i < ids.size();) {
        // Here j walks to the end of the run that starts at i. For 4, 5, 6, 9 it stops at 6 and
        // "4-6" is written, then i moves to 9, which stands alone: "4-6, 9". The ids must be
        // ascending for runs to be found.
        std::size_t j = i;
        while (j + 1 < ids.size() && ids[j + 1] == ids[j] + 1) ++j;
        out += (out.empty() ? "" : ", ") + std::to_string(ids[i]);
        if (j > i) out += "-" + std::to_string(ids[j]);
        i = j + 1;
    }
    return out;
}

}  // namespace

std::string NumberRuns(const std::vector<std::int64_t>& numbers) {
    std::string out;
    for (std::size_t i = 0; i < numbers.size();) {
        // Needs ascending numbers. Unlike Words, the test also accepts an equal number, so a
        // record number held twice does not break a run: 7, 7, 8, 10 gives "000007-000008,000010".
        // An empty list gives an empty string.
        std::size_t j = i;
        while (j + 1 < numbers.size() && numbers[j + 1] <= numbers[j] + 1) ++j;
        out += (out.empty() ? "" : ",") + Range(numbers[i], numbers[j]);
        i = j + 1;
    }
    return out;
}

// The JSON is put together by hand: free text passes through JsonString for quoting and escaping,
// while counts, ids and true or false are written bare.
std::vector<std::uint8_t> StatementJson(const PackageStatement& s) {
    std::string t = "{\"format\": \"quillet disclosure statement 1\",\n";
    t += " \"made_at\": " + JsonString(s.madeAt) + ",\n";
    t += " \"made_by\": {\"account\": " + JsonString(s.account) + ", \"signer\": " + JsonString(s.signer) + "},\n";
    t += " \"quillet_version\": " + JsonString(s.version) + ",\n";
    t += " \"archive_id\": " + JsonString(s.archiveId) + ",\n \"tree_head\": " + JsonString(s.treeHead) +
         ",\n \"chain_head\": " + JsonString(s.chainHead) + ",\n \"inclusion_proofs\": " +
         (s.inclusionProofs ? "true" : "false") + ",\n";
    // The request has one of two shapes, and the checker can tell them apart by their keys:
    // instrument, dates and neighbours asked for, or a list of record ids.
    if (s.range)
        t += " \"request\": {\"instrument\": " + JsonString(s.instrument) + ", \"from\": " + JsonString(s.from) +
             ", \"to\": " + JsonString(s.to) + ", \"neighbours\": " + std::to_string(s.neighboursAsked) + "},\n";
    else
        t += " \"request\": {\"records\": " + IdList(s.requestedRecords) + "},\n";
    // The three texts of each list have no keys, so their order is what tells them apart and must
    // be kept.
    t += " \"date_order\": " + JsonString(s.dateOrder) + ",\n \"redacted\": " + (s.redacted ? "true" : "false") +
         ",\n \"mode_texts\": [" + JsonString(s.modeTexts[0]) + ", " + JsonString(s.modeTexts[1]) + ", " +
         JsonString(s.modeTexts[2]) + "],\n \"report_mode_texts\": [" + JsonString(s.reportModeTexts[0]) + ", " +
         JsonString(s.reportModeTexts[1]) + ", " + JsonString(s.reportModeTexts[2]) + "],\n";
    t += " \"records\": " + IdList(s.records) + ",\n \"neighbours\": " + IdList(s.neighbours) +
         ",\n \"downloads\": " + IdList(s.downloads) + ",\n \"ledger_entries\": " + IdList(s.ledgerEntries) +
         ",\n \"details_changes\": " + IdList(s.detailsChanges) + ",\n";
    // Only a request by dates can claim completeness, so the numbers held, the gaps and what lies
    // on either side are left out for a request by ids.
    if (s.range) {
        t += " \"range\": {\"instrument\": " + JsonString(s.instrument) + ", \"numbers_held\": \"" +
             NumberRuns(s.numbersHeld) + "\", \"gaps\": [";
        for (std::size_t i = 0; i < s.gaps.size(); ++i) {
            const StatementGap& g = s.gaps[i];
            // A gap of one number is written once, as "000012", and a longer one as
            // "000012-000014". A gap that no download is known to have found gets null rather than
            // a missing key.
            t += (i ? ", " : "") + std::string("{\"numbers\": \"") + Range(g.first, g.last) +
                 "\", \"found_by_download\": " + (g.foundBy ? std::to_string(*g.foundBy) : std::string("null")) + "}";
        }
        t += std::string("], \"before\": \"") + (s.before ? "neighbour" : "none") + "\", \"after\": \"" +
             (s.after ? "neighbour" : "none") + "\"},\n";
    }
    // Only the number of earlier heads is given here; the heads themselves, with their proofs, are
    // in proofs.json.
    t += " \"earlier_heads\": " + std::to_string(s.earlierHeads) + ",\n \"central_checkpoints\": " +
         (s.checkpoints ? "true" : "false") + ",\n \"damage\": [";
    for (std::size_t i = 0; i < s.damage.size(); ++i) t += (i ? ", " : "") + JsonString(s.damage[i]);
    t += "],\n \"reports\": " + JsonString(s.reports) + "}\n";
    return {t.begin(), t.end()};
}

std::vector<std::uint8_t> StatementText(const PackageStatement& s) {
    std::string t = "Statement of this disclosure package\n====================================\n\n";
    // An empty signer is what marks the package as unsigned.
    t += "Made at " + s.madeAt + " (UTC) by the account '" + s.account + "' with Quillet " + s.version + (s.signer.empty() ? ", not signed.\n" : ", signed by " + s.signer + ".\n");
    if (s.inclusionProofs)
        t += "From the archive " + s.archiveId + ", whose log then stood at the tree head\n    " + s.treeHead +
             "\nand whose chain ended at the head\n    " + s.chainHead + "\n\n";
    else
        t += "From the central archive's copy of the archive " + s.archiveId +
             ", whose newest disclosed record's chain head is\n    " + s.chainHead +
             "\n\nTHIS PACKAGE CARRIES NO INCLUSION PROOFS (no proofs.json): the central archive keeps no\n"
             "transparency log. Its records are held against their frames and their chain alone. It cannot show\n"
             "that the archive's log held them, that no test of a range was left out, that its ledger files,\n"
             "downloads and details are the archive's, or that it is the archive a receipt's tree head saw.\n\n";
    // Placed before the request and the results, so that a reader meets the damage first; nothing
    // is printed when there is none.
    if (!s.damage.empty()) {
        t += "THE ARCHIVE WAS DAMAGED when this package was made (it was made all the same, as asked):\n";
        for (const std::string& d : s.damage) t += "  - " + d + "\n";
        t += "\n";
    }
    t += "What was asked: ";
    if (s.range)
        t += "every test of instrument " + s.instrument + " dated " + s.from + " to " + s.to + " (dates read " +
             s.dateOrder + ")" +
             (s.inclusionProofs ? ", with " + std::to_string(s.neighboursAsked) +
                                      " test(s) before and after the range shown with all but their place, number, "
                                      "date and time withheld.\n"
                                : std::string(".\n"));
    else
        t += "the records with ids " + Words(s.requestedRecords) + ".\n";
    t += std::string("Redacted: ") +
         (s.redacted ? "yes: names, addresses, vehicle plates and licence numbers are left out everywhere.\n"
                     : "no.\n");
    t += "\nRecords disclosed (" + std::to_string(s.records.size()) + "): " + Words(s.records) + "\n";
    if (s.range) {
        // NumberRuns gives an empty string for no numbers, so the word "none" has to be supplied
        // here.
        t += "Their record numbers: " + (s.numbersHeld.empty() ? std::string("none") : NumberRuns(s.numbersHeld)) + "\n";
        if (s.gaps.empty()) {
            t += "No record number between the first and the last of them is missing.\n";
        } else {
            t += "Record numbers the archive never received between them:\n";
            for (const StatementGap& g : s.gaps)
                t += "  " + Range(g.first, g.last) +
                     (g.foundBy ? ", first found missing by download " + std::to_string(*g.foundBy) : std::string()) + "\n";
        }
        // Tests around the range are spoken of only when there are inclusion proofs, in keeping
        // with the request sentence above, which leaves out the neighbours in the other case.
        if (s.inclusionProofs) {
            t += std::string("Tests before the range: ") + (s.before ? "shown (withheld)" : "none in the archive") +
                 "; after it: " + (s.after ? "shown (withheld)" : "none in the archive when the package was made") +
                 ".\n";
            t += "Tests shown withheld (ids): " + Words(s.neighbours) + "\n";
        }
    }
    // The same lists are worded by what backs them: "proved" with inclusion proofs, "shown (not
    // proved)" without. Details changes and earlier tree heads appear only in the first case.
    if (s.inclusionProofs) {
        t += "Downloads proved: " + Words(s.downloads) + "\nLedger entries proved: " + Words(s.ledgerEntries) +
             "\nDetails changes proved: " + Words(s.detailsChanges) + "\n";
        t += "Earlier tree heads the archive knew (receipts, checkpoints), each proved consistent with this one: " +
             std::to_string(s.earlierHeads) + "\n";
    } else {
        t += "Downloads shown (not proved): " + Words(s.downloads) +
             "\nLedger entries shown (not proved): " + Words(s.ledgerEntries) + "\n";
    }
    t += "Reports: " + s.reports + "\n\nVERIFY.txt says how to check all of this; verify_chain.py does.\n";
    return {t.begin(), t.end()};
}

}  // namespace quillet::disclose
