// central_connection.h - how the central archive is reached, and how every
// call of it says it failed.
//
// Connections: `target` is a libpq service name (from pg_service.conf or
// ~/.pg_service.conf, e.g. "quillet") or a connection string
// ("host=db.example port=5432 dbname=quillet user=desk7 sslmode=verify-full"
// or a postgresql:// URI, its scheme in any case). Whatever reaches the
// program as a target (the command line, quillet.ini) goes through
// ConnectionString:
//   - a target that carries a password (password=, sslpassword=, or
//     user:password@ in a URI) is refused: passwords come from the password
//     file (~/.pgpass or PGPASSFILE) or the environment libpq reads
//     (PGPASSWORD), never from a command line, a settings file or a log;
//   - the target itself is never repeated in a message (it may hold a
//     secret however it is written, or be mistyped around one): messages
//     name the server as host:port/database, from the connection libpq made,
//     with no user information;
//   - a server that is not on this machine (a host that is neither a socket
//     folder nor loopback) is reached with sslmode=require at least, unless
//     the target, its service or PGSSLMODE states a mode (MustRequireTls);
//     libpq's own default, prefer, would fall back to clear text unseen.
// Every connection then pins the formats results come in (bytea as hex,
// ISO dates in UTC, UTF-8, standard strings): a role or database whose
// defaults differ reads the same.
//
// Errors are values (CentralStatus); nothing throws. A failure the server
// reports is mapped once (central_connection.cpp): a lost connection is
// Unreachable, a missing right Denied, a missing schema NoSchema, the rest
// Server with the server's own message.
#pragma once

#include <string>
#include <string_view>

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
// URI (the URI's scheme in lower case, as libpq reads it). Refuses
// (BadTarget) an empty target, one that is none of these, and one with a
// password; the message never quotes the target.
CentralStatus ConnectionString(const std::string& target, std::string& conninfo);

// Whether a connection must be raised to sslmode=require: the resolved
// `hosts` and `hostaddrs` (libpq's comma-separated lists after the service
// file and the environment) name a server off this machine, `sslmode` is
// libpq's default (prefer) and nobody stated a mode (`sslmodeStated`: the
// target or PGSSLMODE). A host is on this machine when it is empty (the
// default socket), a socket folder ("/..." or "@..."), "localhost", or a
// loopback address (127.0.0.0/8, ::1); a host's address, where given,
// decides for it.
bool MustRequireTls(std::string_view hosts, std::string_view hostaddrs, std::string_view sslmode,
                    bool sslmodeStated);

// The sslmode a connection to `conninfo` (ConnectionString's) is raised to,
// "require", or empty when it keeps its own: MustRequireTls over what libpq
// resolves of it (its service file and the environment applied; nothing is
// sent to the server to learn that).
std::string RaisedSslMode(const std::string& conninfo);

}  // namespace quillet::central
