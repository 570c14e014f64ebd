// The instruments and one instrument's page: today's calibration, custody,
// how complete its records are, and its whole ledger (pages.h).
#include "calendar/calendar.h"
#include "ledger/calibration_status.h"
#include "ledger/ledger.h"
#include "portal/html.h"
#include "portal/pages.h"
#include "portal/portal.h"

#include <map>

namespace quillet::portal {
namespace {

// Builds the list of instruments and the page of a single one from two reads over the session's
// connection: figures about the test records, and ledger entries. Calibration and custody are not
// read as such but worked out from the ledger entries for today's UTC date. The small helpers turn
// days, states and kinds into text or links, and the two page functions escape that text as they
// put it into cells and lists, because Table and the page body take HTML.
std::string Day(const std::optional<std::int32_t>& day) { return day ? calendar::IsoDayText(*day) : std::string(); }

// Today's calibration in words, from the ledger's rules.
std::string CalibrationText(const PageContext& c, const ledger::CalibrationStatus& s) {
    // A day of 0 stands for no day and gives an empty text.
    const std::string day = s.day ? calendar::IsoDayText(s.day) : std::string();
    const std::string certificate = ToUtf8(s.certificate);
    switch (s.state) {
        case ledger::CalibrationState::Valid: return c.texts.Format(c.language, "LD_STATUS_VALID", {day, certificate});
        case ledger::CalibrationState::Due: return c.texts.Format(c.language, "LD_STATUS_DUE", {day, certificate});
        case ledger::CalibrationState::Expired:
            return c.texts.Format(c.language, "LD_STATUS_EXPIRED", {day, certificate});
        case ledger::CalibrationState::OutOfService: return c.texts.Format(c.language, "LD_STATUS_OUT", {day});
        case ledger::CalibrationState::Unknown: break;
    }
    // Reached for Unknown. The result is plain text in the page's language, so callers escape it.
    return c.Text("LD_STATUS_UNKNOWN");
}

// Returns finished HTML, so unlike the other helpers' results it must not be escaped again.
std::string InstrumentLink(std::u16string_view identifier) {
    return "<a href=\"/instrument" + QueryString({{"id", ToUtf8(identifier)}}) + "\">" + Escape(identifier) + "</a>";
}

// Kinds other than Check have one text each; a Check falls out of the first switch and is named by
// its check kind in the second.
std::string KindText(const PageContext& c, const ledger::LedgerEntry& e) {
    switch (e.kind) {
        case ledger::LedgerKind::Calibration: return c.Text("LD_KIND_CALIBRATION");
        case ledger::LedgerKind::Custody: return c.Text("LD_KIND_CUSTODY");
        case ledger::LedgerKind::Standard: return c.Text("LD_KIND_STANDARD");
        case ledger::LedgerKind::Operator: return c.Text("LD_KIND_OPERATOR");
        case ledger::LedgerKind::Register: return c.Text("LD_KIND_REGISTER");
        case ledger::LedgerKind::Check: break;
    }
    switch (e.check) {
        case ledger::CheckKind::AccuracyCheck: return c.Text("LD_CHECK_ACCURACY");
        case ledger::CheckKind::Service: return c.Text("LD_CHECK_SERVICE");
        case ledger::CheckKind::Repair: return c.Text("LD_CHECK_REPAIR");
        case ledger::CheckKind::OutOfService: return c.Text("LD_CHECK_OUT");
        case ledger::CheckKind::BackInService: return c.Text("LD_CHECK_BACK");
    }
    // The general text for a check whose kind matches no case above.
    return c.Text("LD_KIND_CHECK");
}

}  // namespace

// The instruments at a glance: their tests and days from the counts a day
// (no record is read, whatever the archive's size), today's calibration and
// custody from every desk's ledger. Numbers and gaps are on each
// instrument's own page.
Response InstrumentsPage(PageContext& c) {
    std::vector<central::CentralArchive::InstrumentTally> rows;
    central::CentralStatus status = c.central.InstrumentTallies(c.settings.dateOrder, rows);
    if (!status.Ok()) return c.Failure(status);
    std::vector<central::CentralArchive::LedgerRow> ledger;
    status = c.central.LedgerEntries({}, ledger);
    if (!status.Ok()) return c.Failure(status);
    std::map<std::u16string, std::vector<ledger::LedgerEntry>> entries;
    // The instrument's list is looked up before push_back moves the entry out, so the key is still
    // intact when it is used.
    for (auto& row : ledger) entries[row.entry.instrument].push_back(std::move(row.entry));
    const std::int32_t today = TodayUtc();
    std::vector<std::vector<std::string>> cells;
    for (const auto& row : rows) {
        // An instrument without ledger entries gets an empty list here, and its calibration and
        // custody are worked out from that.
        const auto& own = entries[row.instrument];
        // Cells are HTML: the link is ready made, the count is only digits, and the rest is
        // escaped.
        cells.push_back({InstrumentLink(row.instrument), std::to_string(row.tests), Escape(Day(row.firstDay)),
                         Escape(Day(row.lastDay)),
                         Escape(CalibrationText(c, ledger::CalibrationStatusOn(own, today, c.settings.dueDays))),
                         Escape(ledger::CustodyOn(own, today))});
    }
    const std::string body = Table({}, {c.Text("GD_DEVICEID"), c.Text("LD_COL_RECORDS"), c.Text("LD_COL_FIRST_TEST"),
                                        c.Text("LD_COL_LAST_TEST"), c.Text("LD_COL_CALIBRATION"),
                                        c.Text("LD_COL_CUSTODY")},
                                   cells);
    return HtmlResponse(200, Page(c.MakeFrame(), c.Text("PORTAL_INSTRUMENTS"), body));
}

// Checks the identifier, reads the record figures and then the ledger, and puts the page together
// from top to bottom: summary list, link to the tests, gaps, ledger table. Being denied the ledger
// does not end the page; its places then say it is not readable.
Response InstrumentPage(PageContext& c) {
    const std::u16string identifier = FromUtf8(FieldOf(c.request.query, "id"));
    // The size counts UTF-16 units. Refusing here saves both reads for an identifier that is empty
    // or too long.
    if (identifier.empty() || identifier.size() > 64) return ErrorPage(c.MakeFrame(), 404, "PORTAL_NOT_FOUND");
    central::CentralArchive::Completeness counts;
    central::CentralStatus status = c.central.ReadableCompleteness(identifier, c.settings.dateOrder, 200, counts);
    if (!status.Ok()) return c.Failure(status);
    // The ledger as the login may read it: a station login reads only the
    // columns a push needs, so it is shown none.
    std::vector<central::CentralArchive::LedgerRow> ledger;
    status = c.central.LedgerEntries(identifier, ledger);
    const bool ledgerReadable = status.Ok();
    // Only Denied is let through; an unreachable server or another error still ends the page.
    if (!status.Ok() && status.error != central::CentralError::Denied) return c.Failure(status);
    // Either test records or ledger entries are enough for an instrument to have a page.
    if (counts.records == 0 && ledger.empty()) return ErrorPage(c.MakeFrame(), 404, "PORTAL_NOT_FOUND");

    std::vector<ledger::LedgerEntry> entries;
    // The entries are copied, not moved, because the rows are read again for the ledger table
    // below.
    for (const auto& row : ledger) entries.push_back(row.entry);
    const std::int32_t today = TodayUtc();
    const ledger::CalibrationStatus calibration = ledger::CalibrationStatusOn(entries, today, c.settings.dueDays);
    std::string body = "<dl>";
    // The term is escaped here but the value goes in as it is, so callers must hand over HTML;
    // that lets notReadable bring its own span.
    auto item = [&](std::string_view term, const std::string& value) {
        body += "<dt>" + Escape(term) + "</dt><dd>" + value + "</dd>";
    };
    const std::string notReadable = "<span class=\"redacted\">" + Escape(c.Text("PORTAL_NOT_READABLE")) + "</span>";
    // Without the flag, a ledger the login may not read would be shown as a calibration state
    // worked out from no entries.
    item(c.Text("LD_COL_CALIBRATION"), ledgerReadable ? Escape(CalibrationText(c, calibration)) : notReadable);
    item(c.Text("LD_COL_CUSTODY"), ledgerReadable ? Escape(ledger::CustodyOn(entries, today)) : notReadable);
    item(c.Text("LD_COL_RECORDS"), std::to_string(counts.records));
    // With no lowest number the entry stays but its value is empty; the highest is treated alike.
    item(c.Text("LD_COL_LOWEST"), counts.lowest ? std::to_string(*counts.lowest) : "");
    item(c.Text("LD_COL_HIGHEST"), counts.highest ? std::to_string(*counts.highest) : "");
    item(c.Text("LD_COL_MISSING"), std::to_string(counts.missingCount));
    item(c.Text("LD_COL_FIRST_TEST"), Escape(Day(counts.firstDay)));
    item(c.Text("LD_COL_LAST_TEST"), Escape(Day(counts.lastDay)));
    body += "</dl>";
    body += "<p><a href=\"/tests" + QueryString({{"instrument", ToUtf8(identifier)}}) + "\">" +
            Escape(c.Text("PORTAL_TESTS")) + "</a></p>";

    body += "<h2>" + Escape(c.Text("PORTAL_GAPS")) + "</h2>";
    if (counts.gaps.empty()) {
        body += "<p>" + Escape(c.Text("PORTAL_NO_GAPS")) + "</p>";
    } else {
        body += "<ul>";
        // A gap of one number prints once: 7 to 7 reads "7", while 7 to 9 reads as a range with a
        // dash.
        for (const auto& [first, last] : counts.gaps)
            body += "<li>" + std::to_string(first) + (last > first ? "&ndash;" + std::to_string(last) : "") + "</li>";
        body += "</ul>";
    }

    body += "<h2>" + Escape(c.Text("PORTAL_LEDGER")) + "</h2>";
    if (!ledgerReadable) body += "<p>" + notReadable + "</p>";
    // Which entry supersedes which, to say it beside each.
    std::map<std::int64_t, std::int64_t> supersededBy;
    // The whole ledger is gone through first, since a correction may stand before or after the
    // entry it replaces. If entry 12 supersedes 9, the map holds 9 with 12, so row 9 names 12 as
    // its successor and row 12 says it corrects 9. If two entries supersede the same one, the
    // later in reading order is kept.
    for (const auto& row : ledger)
        if (row.entry.supersedes) supersededBy[*row.entry.supersedes] = row.entry.id;
    std::vector<std::vector<std::string>> cells;
    for (const auto& row : ledger) {
        const ledger::LedgerEntry& e = row.entry;
        // The main column depends on the kind: the certificate for a calibration, the party for
        // custody, the result for the others.
        std::string what = Escape(e.kind == ledger::LedgerKind::Calibration ? e.certificate
                                  : e.kind == ledger::LedgerKind::Custody   ? e.party
                                                                             : e.result);
        if (!e.reference.empty()) what += "<br>" + Escape(c.Text("LD_REFERENCE")) + ": " + Escape(e.reference);
        if (!e.notes.empty()) what += "<br>" + Escape(e.notes);
        std::string state;
        if (e.supersedes) state = Escape(c.texts.Format(c.language, "LD_CORRECTS", {std::to_string(*e.supersedes)}));
        // An entry in the middle of a chain both corrects and is superseded, so the two texts are
        // joined by a line break.
        if (const auto it = supersededBy.find(e.id); it != supersededBy.end())
            state += (state.empty() ? "" : "<br>") +
                     Escape(c.texts.Format(c.language, "LD_SUPERSEDED_BY", {std::to_string(it->second)}));
        // For custody the party column is left blank, because the party already stands in the main
        // column.
        cells.push_back({std::to_string(e.id), Escape(KindText(c, e)), what, Escape(calendar::IsoDayText(e.date)),
                         Escape(Day(e.until)),
                         Escape(e.kind == ledger::LedgerKind::Custody ? std::u16string() : e.party),
                         Escape(e.enteredAt), Escape(e.enteredBy), Escape(row.station), state});
    }
    body += Table({}, {c.Text("LD_COL_NUMBER"), c.Text("LD_COL_KIND"), c.Text("LD_COL_WHAT"), c.Text("LD_DATE"),
                       c.Text("LD_COL_UNTIL"), c.Text("LD_COL_PARTY"), c.Text("LD_COL_ENTERED"), c.Text("LD_COL_BY"),
                       c.Text("PORTAL_STATION"), c.Text("LD_COL_STATE")},
                  cells);
    // The title goes in unescaped because Page takes it as text.
    return HtmlResponse(200, Page(c.MakeFrame(), ToUtf8(identifier), body));
}

}  // namespace quillet::portal
