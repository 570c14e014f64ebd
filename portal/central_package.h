// central_package.h - a disclosure package made by the portal from the
// central archive: the same package disclose/ makes at a desk (package.h),
// from the central archive's copy of one desk's file (package_source.h),
// read over the signed-in login's own connection.
//
// The selection is one instrument's tests of some days. They may have come
// from several desks' files; a package proves one file's chain, so it is
// made of the file that holds the most of them (its archive id, station and
// count say which), with every head the server holds of that file as its
// checkpoints.csv. What the login may not read unredacted makes the whole
// package redacted (no licence, names, addresses or plates; the frames'
// licence bytes zero), as `archive disclose --redact` does. The central
// archive keeps no downloads (only their heads, as checkpoints), so
// downloads.csv names each download without its row; and the portal draws no
// reports (VERIFY.txt says so): each record's report is printed at a desk.
#pragma once

#include "central/central.h"
#include "portal/texts.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quillet::portal {

struct PortalPackage {
    std::vector<std::uint8_t> zip;
    std::string fileName;   // "disclosure_DEMO0001_2025-01-01_2025-01-31.zip"
    std::int64_t records = 0;
    bool redacted = false;
};

// Makes the package; false with why in `error` (UTF-8; `denied` set when
// the server refused the login something, `none` when no readable test
// matches).
bool MakeCentralPackage(central::CentralArchive& central, std::u16string_view instrument, std::int32_t fromDay,
                        std::int32_t toDay, calendar::DateOrder order, const PortalTexts& texts, Language language,
                        PortalPackage& out, std::string& error, bool& denied, bool& none);

}  // namespace quillet::portal
