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
    bool proofs = true;       // proofs.json is there (the desk's own archive, with its log)
};

std::string DictionaryText(const PackageFacts& facts);
std::string VerifyText(const PackageFacts& facts);
// The checker, verify_chain.py (disclose/verify_chain.py, compiled in): the
// same script in every package, which reads what it checks from the
// package's own files (VERIFY.txt says what it checks and what that proves).
std::string VerifyScript();

}  // namespace quillet::disclose
