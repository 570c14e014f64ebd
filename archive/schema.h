// schema.h - the archive file's tables and how an older file is upgraded;
// not for other folders.
//
// A file is ours when its header says so: SQLite's application id is
// kApplicationId ("QULT") and its user version the schema version, 0 for an
// empty file. A file that holds tables but is not ours is refused as
// damaged rather than given our tables too; a version above
// kCurrentSchemaVersion was made by a later program and is refused as too new
// (reading it could show wrong rows, writing it could break it).
//
// Version N is what the numbered steps 1 to N make (schema.cpp has them, each
// with what it adds and why):
//   1  instruments, downloads and records (frame, SHA-256, decoded fields,
//      chain), each record once per instrument and frame SHA-256;
//   2  the subject's details and their history, the date read month/day;
//   3  one index of the listed columns, the trigram search index, and the
//      mark that archived-at times follow archive order;
//   4  the file's identity, each download's record numbers, head, chain and
//      seal, the details chain, and the side files already taken in;
//   5  the instrument ledger (ledger/) and the scans its entries keep;
//   6  the ledger's standards, operators and instrument register, each
//      entry's chain layout.
//   7  the transparency log (log.h): its secret, leaves, subtrees and tree
//      heads, each download's new gaps and its receipt's tree size.
// A file is upgraded one step at a time, all in one write transaction that
// also sets the new version, so a file is always at one version whatever
// happens; a program reading it meanwhile goes on reading the old form. A
// released step is never edited: a change is a new step at the end.
#pragma once

#include "archive/archive_status.h"
#include "archive/sqlite_connection.h"

#include <cstdint>

namespace quillet::archive {

inline constexpr int kApplicationId = 0x51554C54;  // "QULT"
inline constexpr int kCurrentSchemaVersion = 7;

// Reads the file's header: its version in `version`, or why it is not an
// archive this program may use (Damaged, TooNew, or the read's failure).
ArchiveStatus CheckHeader(SqliteConnection& db, std::int64_t& version);

// Upgrades the file to kCurrentSchemaVersion in one write transaction (the
// header is read again inside it: another program may have upgraded the
// file meanwhile). `version` is the file's version afterwards; on failure
// the file is as it was.
ArchiveStatus MigrateSchema(SqliteConnection& db, int& version);

}  // namespace quillet::archive
