// texts.h - the package's own texts: DICTIONARY.txt, VERIFY.txt and the
// checker verify_chain.py (Python 3, standard library only). They are in
// English whatever the language in force: a court's expert reads them with
// the standard tools they name.
#pragma once

#include <cstdint>
#include <string>

namespace quillet::disclose {

inline constexpr char kManifestName[] = "MANIFEST.sha256";
inline constexpr char kSignatureName[] = "MANIFEST.sha256.p7s";

struct PackageFacts {
    std::string archiveId;  // 32 hex digits
    std::int64_t records = 0;
    bool redacted = false;
    std::string reportsNote;  // one sentence on reports/: there, or why not
    bool xlsx = false;        // records.xlsx is there
    bool checkpoints = false; // checkpoints.csv is there
};

std::string DictionaryText(const PackageFacts& facts);
std::string VerifyText(const PackageFacts& facts);
// The checker. It recomputes every frame's SHA-256 and the chain link into
// every record exactly as the archive does (chain.h), checks chain.csv's
// links one to the next, the downloads' heads and the central checkpoints
// (checkpoints.csv, when the package has it) against it, and prints
// "N records, chain intact" (exit 0) or the first record that fails (exit 1).
// In a redacted package it checks what it still can and says which checks
// it cannot make.
std::string VerifyScript(const PackageFacts& facts);

}  // namespace quillet::disclose
