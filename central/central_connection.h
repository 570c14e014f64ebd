// central_connection.h - how the central archive is reached, and how every
// call of it says it failed.
//
// Connections: `target` is a libpq service name (from pg_service.conf or
// ~/.pg_service.conf, e.g. "quillet") or a connection string
// ("host=db.example port=5432 dbname=quillet user=desk7 sslmode=verify-full"
// or a postgresql:// URI). A target that carries a password is refused:
// passwords come from the password file (~/.pgpass or PGPASSFILE) or the
// environment libpq reads (PGPASSWORD), never from a command line, a
// settings file or a log. Messages name the server by host, port and
// database, never by the connection string.
//
// Errors are values (CentralStatus); nothing throws. A failure the server
// reports is mapped once (central_connection.cpp): a lost connection is
// Unreachable, a missing right Denied, a missing schema NoSchema, the rest
// Server with the server's own message.
#pragma once

#include <string>

namespace quillet::central {

enum class CentralError {
    None,
    BadTarget,     // the --central text cannot be used (not parsable, or it carries a password)
    Unreachable,   // no server answered (host down, wrong port, network, server shut down)
    Refused,       // the server answered but would not let us in (password, role, database)
    NoSchema,      // the database has no central archive yet (run `central init`)
    TooOld,        // the schema is older than this program (run `central init`)
    TooNew,        // the schema was made by a later version of the program
    Denied,        // the role may not do this (e.g. an analyst pushing)
    Server,        // any other failure reported by the server
    LocalArchive,  // the local archive could not be read
    Damaged,       // the local archive's chain does not verify; nothing was pushed
};

struct CentralStatus {
    CentralError error = CentralError::None;
    std::string message;   // UTF-8, for a person; never holds a password
    bool Ok() const { return error == CentralError::None; }
};

// The libpq connection string for `target` (see the top of this file):
// "service=NAME" for a bare name, the text itself for a connection string or
// URI. Refuses (BadTarget) an empty target and one with a password.
CentralStatus ConnectionString(const std::string& target, std::string& conninfo);

}  // namespace quillet::central
