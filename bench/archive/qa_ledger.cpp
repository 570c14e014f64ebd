/*
 * Builds a deterministic QA ledger in memory and adds it to an archive, and keeps on disk a pair
 * of sample archives, one without that ledger and one with it. KeptQaArchives writes the records,
 * copies the file, derives the ledger's instruments and days from the same sample rules, and calls
 * AddQaLedger on the copy. AddQaLedger gathers the instruments' entries first, then the officers',
 * and hands them over in batches. Dates are yyyymmdd integers throughout, so whole years and
 * months are reached by dividing by 10000 or 100.
 */
#include "bench/archive/qa_ledger.h"

#include "archive/archive_writer.h"
#include "bench/archive/sample_archive.h"
#include "calendar/calendar.h"

#include <chrono>
#include <cstdio>

namespace quillet::bench {
namespace {

using ledger::LedgerEntry;
using ledger::LedgerKind;

// Widens char by char, which is right for ASCII only; the callers here pass digits and ids built
// by snprintf.
std::u16string Text(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// The instrument entries of one instrument, in the order of their days.
void InstrumentEntries(const std::u16string& instrument, std::size_t index, const QaLedgerShape& shape,
                       std::vector<LedgerEntry>& out) {
    LedgerEntry reg;
    reg.kind = LedgerKind::Register;
    reg.instrument = instrument;
    reg.date = shape.firstDay;
    reg.model = u"Model 9";
    reg.serial = u"ARZ-" + instrument;
    reg.firmware = u"2.1";
    reg.location = u"Station " + Text(std::to_string(index % 17));
    reg.inServiceSince = shape.firstDay;
    out.push_back(reg);
    const int firstYear = shape.firstDay / 10000, lastYear = shape.lastDay / 10000;
    // Whole calendar years, whatever day the span starts or ends on: a span ending 20220310 still
    // gets the 2022 calibration, valid to 20221130. The kind is left at LedgerEntry's default.
    for (int year = firstYear; year <= lastYear; ++year) {
        LedgerEntry cal;
        cal.instrument = instrument;
        cal.certificate = u"CAL-" + instrument + u"-" + Text(std::to_string(year));
        cal.date = year * 10000 + 101;
        cal.until = year * 10000 + 1130;
        out.push_back(cal);
        // Indexes 3, 13, 23 and so on, so five of fifty instruments are out from 1 June to 15 June
        // each year.
        if (index % 10 == 3) {
            LedgerEntry outOf;
            outOf.kind = LedgerKind::Check;
            outOf.instrument = instrument;
            outOf.check = ledger::CheckKind::OutOfService;
            outOf.date = year * 10000 + 601;
            // Copied before either entry is pushed, so the pair differs only in check kind and
            // date.
            LedgerEntry back = outOf;
            back.check = ledger::CheckKind::BackInService;
            back.date = year * 10000 + 615;
            out.push_back(outOf);
            out.push_back(back);
        }
    }
    // A standard a quarter, its checks every seven days from the quarter's first day.
    int check = 0;
    // Position in a four-quarter cycle that picks the odd lots: remainder 1 has few uses,
    // remainder 2 expires early.
    int quarters = 0;
    // Starts on day 1 of the first day's month, so a span from 20200215 has quarters from
    // 20200201, 20200501 and so on. Day 1 exists in every month, which keeps the three-month steps
    // exact.
    for (std::int32_t quarter = shape.firstDay / 100 * 100 + 1; quarter <= shape.lastDay;
         quarter = calendar::MonthsAfter(quarter, 3), ++quarters) {
        // The day before the next quarter, so lots neither overlap nor leave a gap: 20200101 gives
        // 20200331. The last quarter runs to its own end, even past lastDay.
        const std::int32_t end = calendar::AddDays(calendar::MonthsAfter(quarter, 3), -1);
        LedgerEntry standard;
        standard.kind = LedgerKind::Standard;
        standard.instrument = instrument;
        // The reference carries year and month, as in L-AL000001-202004, so it differs between the
        // quarters of an instrument; the checks below name their lot by it.
        standard.reference = u"L-" + instrument + u"-" + Text(std::to_string(quarter / 100));
        standard.certificate = u"COA-" + standard.reference;
        standard.target = "0.400";
        standard.unit = u"mg/L";
        standard.tolerance = "5%";
        // Now and then a lot that runs out before the quarter ends: one
        // allowed ten uses, one expiring twenty days early.
        standard.referenceExpiry = calendar::AddDays(end, quarters % 4 == 2 ? -20 : 10);
        standard.date = quarter;
        standard.until = end;
        // A quarter has 13 or 14 weekly checks, so ten uses run out before its end while 60 never
        // do. From 20200101 the ten-use lot is the April one, with 13 checks.
        standard.usesAllowed = quarters % 4 == 1 ? 10 : 60;
        out.push_back(standard);
        for (std::int32_t day = quarter; day <= end; day = calendar::AddDays(day, 7)) {
            LedgerEntry c;
            c.kind = LedgerKind::Check;
            c.instrument = instrument;
            c.check = ledger::CheckKind::AccuracyCheck;
            c.reference = standard.reference;
            // Against a target of 0.400 with 5% tolerance the passing range is 0.380 to 0.420, so
            // 0.405 passes and 0.500 fails. The count is raised before the test, so the first
            // failure is the 13th check, on 20200325 for a span from 20200101.
            c.found = ++check % 13 == 0 ? "0.500" : "0.405";
            c.date = day;
            c.party = u"Sgt Nowak";
            out.push_back(c);
        }
    }
}

void OperatorEntries(int officer, const QaLedgerShape& shape, std::vector<LedgerEntry>& out) {
    char number[16];
    std::snprintf(number, sizeof number, "P%04d", officer);
    LedgerEntry first;
    first.kind = LedgerKind::Operator;
    first.officer = Text(number);
    first.party = u"Officer " + first.officer;
    first.certificate = u"OC-" + first.officer + u"-1";
    first.date = shape.firstDay;
    // Ends the day before the renewal starts: from 20200101 the first certificate runs to 20210630
    // and the second from 20210701.
    first.until = calendar::AddDays(calendar::MonthsAfter(shape.firstDay, 18), -1);
    out.push_back(first);
    if (officer % 10 != 7) {
        LedgerEntry renewed = first;
        renewed.certificate = u"OC-" + first.officer + u"-2";
        renewed.date = calendar::MonthsAfter(shape.firstDay, 18);
        renewed.until = calendar::MonthsAfter(shape.lastDay, 12);
        out.push_back(renewed);
    }
    // Officers 11, 61, 111 and so on. None of these numbers ends in 7, so a suspended officer also
    // has the renewed certificate, and the two cases stay apart.
    if (officer % 50 == 11) {
        for (int year = shape.firstDay / 10000; year <= shape.lastDay / 10000; ++year) {
            // The copy keeps officer and party but must drop the certificate and its end date,
            // which belong to a certificate entry and not to a suspension.
            LedgerEntry suspended = first;
            suspended.operatorEvent = ledger::OperatorEvent::Suspended;
            suspended.certificate.clear();
            suspended.until.reset();
            suspended.date = year * 10000 + 301;
            LedgerEntry reinstated = suspended;
            reinstated.operatorEvent = ledger::OperatorEvent::Reinstated;
            reinstated.date = year * 10000 + 401;
            out.push_back(suspended);
            out.push_back(reinstated);
        }
    }
}

}  // namespace

bool AddQaLedger(archive::Archive& archive, const QaLedgerShape& shape, std::int64_t& entries, std::string& error) {
    entries = 0;
    std::vector<LedgerEntry> all;
    for (std::size_t i = 0; i < shape.instruments.size(); ++i) InstrumentEntries(shape.instruments[i], i, shape, all);
    for (int officer = 0; officer < shape.officers; ++officer) OperatorEntries(officer, shape, all);
    constexpr std::size_t kBatch = 2000;
    for (std::size_t at = 0; at < all.size(); at += kBatch) {
        std::vector<archive::LedgerAddition> batch;
        for (std::size_t k = at; k < std::min(all.size(), at + kBatch); ++k) {
            archive::LedgerAddition a;
            // Moves the entry out, so `all` is not read again for this position; only its size is
            // used afterwards.
            a.entry = std::move(all[k]);
            a.entry.enteredBy = u"bench";
            batch.push_back(std::move(a));
        }
        std::vector<archive::LedgerAdditionResult> results;
        // A refusal drops the whole batch, but batches accepted before it are not undone here, and
        // `entries` counts just those.
        const archive::ArchiveStatus s = archive.AddLedgerEntries(batch, archive::LedgerBatch::AllOrNothing, results);
        if (!s.Ok()) {
            error = s.message;
            // Reports the first refused entry by its position in the whole ledger: the 13th of the
            // batch starting at 4000 is entry 4012.
            for (std::size_t k = 0; k < results.size(); ++k)
                if (!results[k].refused.Ok()) {
                    error += " (entry " + std::to_string(at + k) + ": " + results[k].refused.message + ")";
                    break;
                }
            return false;
        }
        entries += static_cast<std::int64_t>(batch.size());
    }
    return true;
}

bool KeptQaArchives(std::size_t records, std::filesystem::path& plain, std::filesystem::path& withLedger) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path();
    plain = folder / ("quillet-bench-qa-" + std::to_string(records) + ".sqlite");
    withLedger = folder / ("quillet-bench-qa-" + std::to_string(records) + "-ledger.sqlite");
    std::error_code ec;
    // The division drops the remainder, so 1020 records make 20 for each instrument and 1000 in
    // all, while the file name keeps 1020.
    const std::size_t perInstrument = records / kQaInstruments;
    // A file already there is used as it stands. After a change to the sample records or the
    // ledger rules, delete the kept files, or the old contents are measured.
    if (!std::filesystem::exists(plain, ec)) {
        std::printf("making an archive of %zu records of %d instruments in %s ...\n", perInstrument * kQaInstruments,
                    kQaInstruments, plain.string().c_str());
        std::fflush(stdout);
        const auto began = std::chrono::steady_clock::now();
        // Written under another name and renamed at the end, so an interrupted run never leaves a
        // partial archive under the name tested above. A leftover from such a run is removed
        // first.
        const std::filesystem::path part = plain.string() + ".part";
        std::filesystem::remove(part, ec);
        {
            // The inner block destroys the writer before the file is renamed.
            archive::ArchiveWriter writer(part);
            WriteSampleRecords(writer, kQaInstruments, perInstrument);
            if (const archive::ArchiveStatus s = writer.Flush(); !s.Ok()) {
                std::fprintf(stderr, "%s\n", s.message.c_str());
                return false;
            }
        }
        std::filesystem::rename(part, plain, ec);
        if (ec) return false;
        std::printf("made in %.0f s\n",
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    }
    if (!std::filesystem::exists(withLedger, ec)) {
        const auto began = std::chrono::steady_clock::now();
        const std::filesystem::path part = withLedger.string() + ".part";
        std::filesystem::copy_file(plain, part, std::filesystem::copy_options::overwrite_existing, ec);
        if (ec) {
            std::fprintf(stderr, "%s: %s\n", part.string().c_str(), ec.message().c_str());
            return false;
        }
        QaLedgerShape shape;
        for (int k = 1; k <= kQaInstruments; ++k) {
            char id[16];
            // Must give the same ids as WriteSampleRecords, or the ledger would describe
            // instruments that have no records.
            std::snprintf(id, sizeof id, "AL%06d", k);
            shape.instruments.push_back(Text(id));
        }
        // Record positions are 0-based, so the last record's day is that of perInstrument - 1. The
        // officer count stays at the shape's default.
        const auto first = SampleDay(0), last = SampleDay(perInstrument - 1);
        auto key = [](const std::chrono::year_month_day& d) {
            return static_cast<int>(d.year()) * 10000 + static_cast<int>(static_cast<unsigned>(d.month())) * 100 +
                   static_cast<int>(static_cast<unsigned>(d.day()));
        };
        shape.firstDay = key(first);
        shape.lastDay = key(last);
        std::int64_t entries = 0;
        std::string error;
        {
            archive::ArchiveStatus status;
            // Scoped like the writer above: the archive handle is gone before the rename.
            auto archive = archive::Archive::Open(part, archive::OpenMode::ReadWrite, status);
            if (!archive || !AddQaLedger(*archive, shape, entries, error)) {
                std::fprintf(stderr, "the QA ledger: %s%s\n", status.message.c_str(), error.c_str());
                return false;
            }
        }
        std::filesystem::rename(part, withLedger, ec);
        if (ec) return false;
        std::printf("a QA ledger of %lld entries (%d instruments, %d officers, %s to %s) added in %.0f s\n",
                    static_cast<long long>(entries), kQaInstruments, shape.officers,
                    calendar::IsoDayText(shape.firstDay).c_str(), calendar::IsoDayText(shape.lastDay).c_str(),
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    }
    return true;
}

}  // namespace quillet::bench
