// subject_details.h - what the instrument does not carry about a test and a
// person enters later: the tested person's name and address, the place of
// the test, the vehicle's plate and the department.
//
// Details are kept beside the record, never in its frame, so they are no
// part of the records' chain and entering them changes no record; their
// history has a chain of its own (chain.h), which Verify checks with the
// latest details against it. Every change is
// kept: one history row per changed field with who saved it (the system user
// name), when (UTC) and the old and new value; the latest value of each field
// is what a listing, a report and a search see. A file older than schema
// version 2 has no details: reading gives none, saving upgrades it first
// (Archive::Open for writing does).
//
// Archive::Details, DetailsHistory, DetailsChangesAfter and SaveDetails
// (archive.h) read and write them; subject_details.cpp holds those calls
// and their statements. The central archive keeps the same fields and the
// same history per desk (central/central_details.cpp).
#pragma once

#include "crypto/sha256.h"

#include <cstdint>
#include <string>

namespace quillet::archive {

struct SubjectDetails {
    std::u16string name;        // the tested person's name
    std::u16string address;     // the tested person's address
    std::u16string place;       // the place of the test
    std::u16string plate;       // the vehicle's plate
    std::u16string department;

    bool Empty() const { return name.empty() && address.empty() && place.empty() && plate.empty() && department.empty(); }
    friend bool operator==(const SubjectDetails&, const SubjectDetails&) = default;
};

// The fields by number, as the history stores them.
enum class DetailsField { Name = 0, Address = 1, Place = 2, Plate = 3, Department = 4 };
inline constexpr int kDetailsFieldCount = 5;

// The field of `details` at `index` (a DetailsField's value, 0 to 4; any
// other index gives the department).
std::u16string* DetailsFieldOf(SubjectDetails& details, int index);

// The field a stored number names: 0 to 4 as DetailsField; any other number
// (a file or a server written by someone else) reads as the department, as
// DetailsFieldOf does.
DetailsField DetailsFieldFromNumber(std::int64_t number);

// One changed field of a record's details.
struct DetailsChange {
    std::int64_t recordId = 0;
    std::string changedAt;        // UTC, ISO 8601
    std::u16string changedBy;     // the system user name of whoever saved it
    DetailsField field = DetailsField::Name;
    std::u16string oldValue;      // empty when it had none
    std::u16string newValue;
    std::int64_t id = 0;          // the change's id in this archive (DetailsHistory gives it)
};

// One change of a record's details with what names its record in any
// archive (instrument and frame SHA-256): what a push sends elsewhere.
struct NamedDetailsChange {
    std::int64_t id = 0;            // the change's id in this archive; ascending in the order saved
    DetailsChange change;           // change.recordId is this archive's record id
    std::u16string instrument;      // the record's instrument identifier
    crypto::Sha256Digest frameSha{};        // the record's frame SHA-256
};

}  // namespace quillet::archive
