// An instrument's tests by period with the archive window's filters, search
// and sorts, paged and sorted by the server; and one test's page with its
// fields as the login may read them, its frame's SHA-256, the desks that
// archived it and the newest checkpoint of each desk's file (pages.h).
#include "archive/heads.h"
#include "calendar/calendar.h"
#include "ledger/calibration_status.h"
#include "ledger/ledger.h"
#include "crypto/sha256.h"
#include "central/checkpoints.h"
#include "portal/html.h"
#include "portal/pages.h"
#include "portal/portal.h"
#include "portal/sessions.h"

#include <charconv>

namespace quillet::portal {
namespace {

// The sorts a page may ask for, by the name in its link.
constexpr std::pair<std::string_view, archive::SortKey> kSorts[] = {
    {"date", archive::SortKey::Date},         {"number", archive::SortKey::RecordNumber},
    {"instrument", archive::SortKey::Instrument}, {"time", archive::SortKey::Time},
    {"mode", archive::SortKey::Mode},         {"alcohol", archive::SortKey::Alcohol},
    {"officer", archive::SortKey::Officer},   {"licence", archive::SortKey::License},
    {"name", archive::SortKey::Name},         {"place", archive::SortKey::Place},
    {"department", archive::SortKey::Department}, {"archived", archive::SortKey::ArchivedAt},
};

// Reads the whole text as a number or gives none: 12a, an empty text and a value beyond 64 bits
// are all refused. A minus sign is accepted, so the callers check the range themselves.
std::optional<std::int64_t> Number(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Anything but 0 and 1 counts as a refusal, the same rule the mode filter of the tests page
// follows.
std::string ModeText(const PageContext& c, int mode) {
    return mode == 0 ? c.Text("GD_ACTIVE") : mode == 1 ? c.Text("GD_PASSIVE") : c.Text("MODE_REFUSAL");
}

// A field the login may not see: said so, never shown empty as if blank.
std::string Hidden(const PageContext& c, bool unredacted, const std::u16string& value) {
    // Both branches return finished HTML, so callers put the result into a cell as it is; escaping
    // it again would show the markup as text.
    if (unredacted) return Escape(value);
    return "<span class=\"redacted\">" + Escape(c.Text("PORTAL_REDACTED")) + "</span>";
}

// The first day of this month and its last, as yyyymmdd.
std::pair<std::int32_t, std::int32_t> ThisMonth() {
    // In December the year has to roll: 20241217 gives 20241201 as the first day and 20250101 as
    // the next month's first, and one day back from that is 20241231.
    const std::int32_t today = TodayUtc();
    const std::int32_t first = today / 100 * 100 + 1;
    const std::int32_t next = (today / 100 % 100 == 12) ? (today / 10000 + 1) * 10000 + 101 : first + 100;
    return {first, calendar::AddDays(next, -1)};
}

}  // namespace

// Works in a fixed order: read the query into a filter, build the form, stop with 400 if a date
// was wrong, then count, list and link the neighbouring pages. The texts of the query are kept
// beside the parsed filter because the form, the page links and the package form send them back.
Response TestsPage(PageContext& c) {
    const Fields& q = c.request.query;
    const std::string instrument(FieldOf(q, "instrument"));
    std::string from(FieldOf(q, "from")), to(FieldOf(q, "to"));
    const std::string mode(FieldOf(q, "mode")), search(FieldOf(q, "search")), sortName(FieldOf(q, "sort"));
    const bool descending = FieldOf(q, "desc") == "1";
    // A page that is missing, unreadable, zero or negative becomes page 1, so the offset computed
    // from it does not fall below zero.
    const std::int64_t page = std::max<std::int64_t>(1, Number(FieldOf(q, "page")).value_or(1));

    central::CentralQuery query;
    // A reference, so what is set on f below goes straight into the query that is counted and
    // listed.
    archive::RecordFilter& f = query.query.filter;
    f.dateOrder = c.settings.dateOrder;
    if (!instrument.empty()) f.instruments.push_back(FromUtf8(instrument));
    std::string problem;
    // No period given: this month.
    if (from.empty() && to.empty()) {
        // The default is written into the texts rather than the filter, so that it is parsed like
        // typed dates and shows in the form and the links.
        const auto [first, last] = ThisMonth();
        from = calendar::IsoDayText(first);
        to = calendar::IsoDayText(last);
    }
    // Each text is paired with the filter day it fills, by pointer, so that one loop serves both
    // ends. An end left blank while the other is given stays unset and leaves the period open on
    // that side.
    for (auto [text, day] : {std::pair{&from, &f.fromDate}, {&to, &f.toDate}}) {
        if (text->empty()) continue;
        *day = calendar::ParseIsoDay(*text);
        if (!*day) problem = c.texts.Format(c.language, "AW_NOT_A_DAY", {*text});
    }
    // Compared only when both ends are set; yyyymmdd integers order like dates, and the same day
    // twice is a valid period.
    if (f.fromDate && f.toDate && *f.fromDate > *f.toDate) problem = c.Text("AW_DATES_REVERSED");
    // The archive window's modes: active, passive, refusal (any other byte).
    if (mode == "0" || mode == "1" || mode == "2") f.mode = archive::TestModeOf(static_cast<std::uint8_t>(mode[0] - '0'));
    f.search = FromUtf8(search.substr(0, 200));
    // The default stands before the lookup, so a sort name that is not in kSorts sorts by date.
    query.query.sort = archive::SortKey::Date;
    for (const auto& [name, key] : kSorts)
        if (name == sortName) query.query.sort = key;
    query.query.descending = descending;
    query.query.limit = static_cast<std::size_t>(c.settings.pageSize);
    query.query.offset = static_cast<std::size_t>((page - 1) * c.settings.pageSize);

    // The filter form: the archive window's filters.
    std::vector<std::u16string> identifiers;
    // The form is needed even for the 400 answer below, so its instrument list is read before a
    // date problem ends the page.
    central::CentralStatus status = c.central.InstrumentIdentifiers(identifiers);
    if (!status.Ok()) return c.Failure(status);
    // The empty value at the head stands for no instrument filter, matching the test for an empty
    // instrument above.
    std::vector<std::pair<std::string, std::string>> instruments = {{"", c.Text("AW_ALL_INSTRUMENTS")}};
    for (const auto& id : identifiers) instruments.emplace_back(ToUtf8(id), ToUtf8(id));
    std::vector<std::pair<std::string, std::string>> sorts;
    for (const auto& [name, key] : kSorts) sorts.emplace_back(std::string(name), std::string());
    // The titles are matched to kSorts by position alone: entry 5 is alcohol in both. A sort added
    // to or moved in kSorts needs the same change in this list.
    for (std::size_t k = 0; k < std::size(kSorts); ++k) {
        constexpr std::string_view titles[] = {"GD_DATE", "GD_RECORDID", "GD_DEVICEID", "GD_TIME", "GD_TESTMODE",
                                               "GD_ALC", "GD_POLICEID", "GD_LISENCE", "GD_NAME", "GD_POSTION",
                                               "GD_DEPARMENT", "AW_COL_ARCHIVED"};
        sorts[k].second = c.Text(titles[k]);
    }
    std::string body = "<form class=\"filters\" method=\"get\" action=\"/tests\">";
    body += SelectField("instrument", c.Text("AW_INSTRUMENT"), instruments, instrument);
    body += InputField("from", c.Text("AW_FROM"), from, "date");
    body += InputField("to", c.Text("AW_TO"), to, "date");
    body += SelectField("mode", c.Text("AW_MODE"),
                        {{"", c.Text("AW_ALL_MODES")}, {"0", c.Text("GD_ACTIVE")}, {"1", c.Text("GD_PASSIVE")}, {"2", c.Text("MODE_REFUSAL")}}, mode);
    body += InputField("search", c.Text("AW_SEARCH"), search, "search",
                       "maxlength=\"200\" placeholder=\"" + Escape(c.Text("AW_SEARCH_HINT")) + "\"");
    // The select shows date when no sort was asked for, which is also the sort the query falls
    // back to.
    body += SelectField("sort", c.Text("PORTAL_SORT"), sorts, sortName.empty() ? "date" : sortName);
    body += "<div><label for=\"desc\">" + Escape(c.Text("PORTAL_DESCENDING")) +
            "</label><input id=\"desc\" name=\"desc\" type=\"checkbox\" value=\"1\"" + (descending ? " checked" : "") +
            "></div>";
    body += "<div><button class=\"primary\" type=\"submit\">" + Escape(c.Text("PORTAL_SHOW")) + "</button></div></form>";
    // Returns the form with the visitor's own entries and the message, before any test is counted
    // or listed.
    if (!problem.empty()) {
        body += "<p class=\"message\" role=\"alert\">" + Escape(problem) + "</p>";
        return HtmlResponse(400, Page(c.MakeFrame(), c.Text("PORTAL_TESTS"), body));
    }

    std::int64_t total = 0;
    // The count comes from the same query as the list, so the page total follows the filters; the
    // rows alone cannot tell how many pages there are.
    status = c.central.CountReadable(query, total);
    if (!status.Ok()) return c.Failure(status);
    std::vector<central::CentralArchive::ReadableRecord> rows;
    status = c.central.ListReadable(query, rows);
    if (!status.Ok()) return c.Failure(status);

    // Rounds up: with 50 to a page, 101 tests give (101 + 49) / 50 = 3 pages. No tests would give
    // 0, so at least one page is reported.
    const std::int64_t pages = std::max<std::int64_t>(1, (total + c.settings.pageSize - 1) / c.settings.pageSize);
    body += "<p role=\"status\">" +
            Escape(c.texts.Plural(c.language, "AW_STATUS", total, {std::to_string(rows.size()), std::to_string(total)})) +
            " " + Escape(c.texts.Format(c.language, "PORTAL_PAGE", {std::to_string(page), std::to_string(pages)})) +
            "</p>";
    std::vector<std::vector<std::string>> cells;
    for (const auto& row : rows) {
        const archive::ArchivedRecord& r = row.record;
        // The cells must keep the order of the column titles passed to Table below. The licence,
        // name, address and plate go through Hidden, whose choice is made for each row, so one
        // list can mix open and redacted tests.
        cells.push_back({Escape(r.instrument),
                         "<a href=\"/test?id=" + std::to_string(r.id) + "\">" +
                             Escape(archive::RecordNumberText(r.recordNumber)) + "</a>",
                         Escape(r.date), Escape(r.time), Escape(ModeText(c, r.mode)), Escape(r.alcohol),
                         Hidden(c, row.unredacted, r.license), Escape(r.officer),
                         Hidden(c, row.unredacted, r.details.name), Hidden(c, row.unredacted, r.details.address),
                         Escape(r.details.place), Hidden(c, row.unredacted, r.details.plate),
                         Escape(r.details.department), Escape(r.archivedAt), Escape(r.calibration)});
    }
    body += Table(c.Text("PORTAL_TESTS"),
                  {c.Text("GD_DEVICEID"), c.Text("GD_RECORDID"), c.Text("GD_DATE"), c.Text("GD_TIME"),
                   c.Text("GD_TESTMODE"), c.Text("GD_ALC"), c.Text("GD_LISENCE"), c.Text("GD_POLICEID"),
                   c.Text("GD_NAME"), c.Text("GD_ADDRESS"), c.Text("GD_POSTION"), c.Text("GD_PLATE"),
                   c.Text("GD_DEPARMENT"), c.Text("AW_COL_ARCHIVED"), c.Text("AW_COL_CALIBRATION")},
                  cells);
    // Pages: the same query with another page number.
    auto pageLink = [&](std::int64_t n, std::string_view key) {
        Fields link;
        for (const auto& field : q)
            if (field.first != "page" && field.first != "lang") link.push_back(field);
        // Appended after the query's own fields so that the pass below lets these values win over
        // them.
        link.emplace_back("from", from);
        link.emplace_back("to", to);
        link.emplace_back("page", std::to_string(n));
        // The period as shown (a default month too), once.
        Fields unique;
        // A name met again overwrites the value already kept, so the last one wins at the first
        // one's place: from=A, mode=1, from=B becomes from=B, mode=1.
        for (const auto& field : link) {
            bool seen = false;
            for (auto& u : unique)
                if (u.first == field.first) u.second = field.second, seen = true;
            if (!seen) unique.push_back(field);
        }
        return "<a href=\"/tests" + QueryString(unique) + "\" rel=\"" + (n < page ? "prev" : "next") + "\">" +
               Escape(c.Text(key)) + "</a>";
    };
    // The package of these tests: one instrument's days, made by the portal.
    if (!instrument.empty() && total > 0) {
        // A form that is posted, because the router runs the package page for POST alone. The
        // token from CsrfField is what Portal::Handle compares with the session's before
        // PackageDownload is called.
        body += "<form method=\"post\" action=\"/package\"><h2>" + Escape(c.Text("PORTAL_PACKAGE")) + "</h2><p>" +
                Escape(c.Text("PORTAL_PACKAGE_HINT")) + "</p>" + CsrfField(c.session.csrf) +
                "<input type=\"hidden\" name=\"instrument\" value=\"" + Escape(instrument) + "\">" +
                "<input type=\"hidden\" name=\"from\" value=\"" + Escape(from) + "\">" +
                "<input type=\"hidden\" name=\"to\" value=\"" + Escape(to) + "\">" +
                "<button class=\"primary\" type=\"submit\">" + Escape(c.Text("PORTAL_PACKAGE")) + "</button></form>";
    }
    body += "<nav class=\"pager\" aria-label=\"" + Escape(c.Text("PORTAL_TESTS")) + "\">";
    // The first page has no link back and the last has none forward.
    if (page > 1) body += pageLink(page - 1, "PORTAL_PREVIOUS");
    if (page < pages) body += pageLink(page + 1, "PORTAL_NEXT");
    body += "</nav>";
    return HtmlResponse(200, Page(c.MakeFrame(), c.Text("PORTAL_TESTS"), body));
}

// Shows one record, then where it was archived. Everything is gathered into one body, so a failure
// on the way replaces the whole page; only a denied provenance is treated as a normal outcome.
Response TestPage(PageContext& c) {
    const std::optional<std::int64_t> id = Number(FieldOf(c.request.query, "id"));
    // An id that does not read gets the same answer as one for which no record comes back below.
    if (!id || *id <= 0) return ErrorPage(c.MakeFrame(), 404, "PORTAL_NOT_FOUND");
    std::optional<central::CentralArchive::ReadableRecord> found;
    central::CentralStatus status = c.central.ReadableById(*id, found);
    if (!status.Ok()) return c.Failure(status);
    if (!found) return ErrorPage(c.MakeFrame(), 404, "PORTAL_NOT_FOUND");
    const archive::ArchivedRecord& r = found->record;
    // The one switch for the redacted fields of this page; it comes with the record from the
    // archive and is not worked out here.
    const bool open = found->unredacted;

    std::string body = "<dl>";
    // The label is escaped here but the value is not, so each caller passes HTML that is already
    // escaped or comes from Hidden.
    auto item = [&](std::string_view key, const std::string& html) {
        body += "<dt>" + Escape(c.Text(key)) + "</dt><dd>" + html + "</dd>";
    };
    item("GD_DEVICEID", Escape(r.instrument));
    item("GD_RECORDID", Escape(archive::RecordNumberText(r.recordNumber)));
    item("GD_DATE", Escape(r.date));
    item("GD_TIME", Escape(r.time));
    item("GD_TESTMODE", Escape(ModeText(c, r.mode)));
    item("GD_ALC", Escape(r.alcohol));
    item("GD_LISENCE", Hidden(c, open, r.license));
    item("GD_POLICEID", Escape(r.officer));
    item("GD_NAME", Hidden(c, open, r.details.name));
    item("GD_ADDRESS", Hidden(c, open, r.details.address));
    item("GD_POSTION", Escape(r.details.place));
    item("GD_PLATE", Hidden(c, open, r.details.plate));
    item("GD_DEPARMENT", Escape(r.details.department));
    item("AW_COL_ARCHIVED", Escape(r.archivedAt));
    item("AW_COL_CALIBRATION", Escape(r.calibration));
    // The digest is written as hexadecimal digits, which need no escaping.
    item("PORTAL_FRAME_SHA", "<span class=\"digest\">" + crypto::ToHex(r.frameSha) + "</span>");
    body += "</dl>";
    if (open) body += "<p>" + Escape(c.Text("PORTAL_UNREDACTED")) + "</p>";

    // Which desks archived it, and the newest checkpoint of each desk's file.
    // As the login may read them: a station login reads only the columns of
    // its provenance a push needs, and is shown none here.
    std::vector<central::Provenance> provenance;
    // The status is not checked at once: Denied has to be told apart first, or the general failure
    // check below would throw away a record the login may read.
    status = c.central.ProvenanceOf(r.id, provenance);
    body += "<h2>" + Escape(c.Text("PORTAL_ARCHIVED_BY")) + "</h2>";
    if (status.error == central::CentralError::Denied) {
        body += "<p><span class=\"redacted\">" + Escape(c.Text("PORTAL_NOT_READABLE")) + "</span></p>";
        // Ends with 200 and the record's fields, with a note in place of the table of desks.
        return HtmlResponse(200, Page(c.MakeFrame(),
                                      c.texts.Format(c.language, "PORTAL_TEST",
                                                     {ToUtf8(archive::RecordNumberText(r.recordNumber)),
                                                      ToUtf8(r.instrument)}),
                                      body));
    }
    if (!status.Ok()) return c.Failure(status);
    std::vector<std::vector<std::string>> cells;
    // One table row for each provenance entry. The heads are read anew for each entry that has an
    // archive id, so a record archived by three such desks costs three further reads.
    for (const central::Provenance& p : provenance) {
        std::string checkpoint = Escape(c.Text("PORTAL_NO_CHECKPOINT"));
        // Without an archive id there is no file to look up, so the row keeps the text for no
        // checkpoint and its id cell stays blank.
        if (p.archiveId) {
            std::vector<central::ServerHead> heads;
            status = central::HeadsOf(*p.archiveId, c.central, heads);
            if (!status.Ok()) return c.Failure(status);
            // Points into heads and is valid only while that vector lives, so the text is built
            // inside this block.
            const central::ServerHead* newest = nullptr;
            // Heads of another kind are skipped. Among checkpoints the highest record id wins,
            // whatever order the list has; on a tie the first one stays.
            for (const auto& head : heads)
                if (head.kind == central::ServerHead::Kind::Checkpoint &&
                    (!newest || head.head.recordId > newest->head.recordId))
                    newest = &head;
            if (newest) {
                // The checkpoint covers this record once its record id reaches the desk's local
                // id: a checkpoint at 120 covers local id 118 and also 120, while 121 is shown as
                // not yet covered.
                checkpoint = "<span class=\"digest\">" + Escape(archive::HeadText(newest->head)) + "</span><br>" +
                             Escape(newest->receivedAt) + "<br>" +
                             Escape(newest->head.recordId >= p.localId
                                        ? c.texts.Format(c.language, "PORTAL_COVERED_BY",
                                                         {std::to_string(newest->head.recordId)})
                                        : c.Text("PORTAL_NOT_YET_COVERED"));
            }
        }
        // The checkpoint goes in unescaped because it was put together above from escaped parts
        // and markup.
        cells.push_back({Escape(p.station),
                         p.archiveId ? "<span class=\"digest\">" + archive::ArchiveIdText(*p.archiveId) + "</span>"
                                     : std::string(),
                         std::to_string(p.localId), Escape(p.archivedAt), Escape(p.pushedAt),
                         "<span class=\"digest\">" + crypto::ToHex(p.chain) + "</span>", checkpoint});
    }
    body += Table({}, {c.Text("PORTAL_STATION"), c.Text("PORTAL_ARCHIVE_ID"), c.Text("PORTAL_LOCAL_ID"),
                       c.Text("AW_COL_ARCHIVED"), c.Text("PORTAL_PUSHED"), c.Text("PORTAL_CHAIN"),
                       c.Text("PORTAL_CHECKPOINT")},
                  cells);
    return HtmlResponse(200, Page(c.MakeFrame(),
                                  c.texts.Format(c.language, "PORTAL_TEST",
                                                 {ToUtf8(archive::RecordNumberText(r.recordNumber)),
                                                  ToUtf8(r.instrument)}),
                                  body));
}

}  // namespace quillet::portal
