// central_schema.h - the central archive's tables on the server, the
// numbered steps that make them, and who may do what; not for other layers.
//
// The tables live in the schema "quillet" (central.h lists them). The owner
// makes and upgrades them with `quillet-cli central init`
// (CentralArchive::Migrate): one numbered step at a time, each in its own
// transaction together with its row in quillet.schema_version, under an
// advisory lock so that two runs at once wait for each other. A released
// step is never edited: a change is a new step at the end. Every other call
// first checks that the server's version is this program's (CheckCurrent):
// an older schema is refused until the owner upgrades it, a newer one
// because this program would not know its rules.
//   1  stations, instruments, records once per (instrument, frame SHA-256)
//      with the server checking each frame against its SHA-256, and every
//      station's provenance of each record;
//   2  a first table of subject details (replaced by 3; never written);
//   3  the subject's details as changes per field and what holds now for
//      each record (kept by a trigger with the owner's rights), and the date
//      read month/day/year;
//   4  an index that counts a period's records for the statistics without
//      reading them;
//   5  stations bound to logins, row-level security, the frame decoded and
//      checked by the server, the earliest archiving as a record's time,
//      details in the server's order of receipt, push marks per archive
//      file, and the checkpoints (the heads of each desk's file);
//   6  the instrument ledgers, station-owned, each entry's chain value
//      computed again by the server, and the certificates' scans once each;
//   7  the tests of each day and instrument, counted as records arrive, so
//      that the statistics sum a row a day instead of counting records;
//   8  each archive file bound to the station that first pushed it, every
//      row a desk adds checked against what its station holds (records and
//      provenance only through the server's own push, which decodes each
//      frame; details only for its own records; ledger entries only for
//      instruments in its custody, or by quillet_qa; checkpoints only of its
//      own archives), the desks' own times checked, and a station's reads
//      bound to its own records.
//   9  the ledgers' standards, operators and instrument register, and each
//      entry's chain layout.
//  10  what the discovery portal reads: the records a login may read,
//      redacted as it must (readable_record), discovery grants, the
//      append-only access log, and the discovery role's row-level security.
//  11  the tree heads of each desk's log, each checked by the server against
//      the newest it holds of that archive with the consistency proof the
//      desk sends (RFC 9162, in PL/pgSQL over sha256()), only of the
//      station's own archives.
// Each step is a file of its own, central/schema_steps/N.sql, opening with
// what it adds and why; the build compiles them in (central/CMakeLists.txt),
// and central_schema.cpp runs them.
//
// Roles and rights are set by the database's administrator, not by this
// program: central/sql/roles.sql (a superuser, once) makes the owner, the
// station and the analyst roles; central/sql/grants.sql (the owner, after
// every init) lets a station insert what a push and an edit of details
// need and read only the columns a push needs, and an analyst read
// everything. No role but the owner may update, delete or truncate. What a
// station login may do beyond its role is the schema's (version 5): the
// owner binds each login to one station (CentralArchive::AddStation), and
// row-level security lets that login add and read only its own station's
// provenance, details changes and checkpoints (and from version 6 its
// ledger entries); the server checks every record against its frame. The policies name the roles of roles.sql.
#pragma once

namespace quillet::central {

inline constexpr int kCurrentVersion = 11;

}  // namespace quillet::central
