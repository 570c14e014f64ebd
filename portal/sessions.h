// sessions.h - who is signed in: one session per sign-in, each holding the
// login's own connection to the central archive.
//
// A session is made when a sign-in succeeds: the password opened the
// login's connection (central::CentralArchive::SignIn) and is gone; the
// session keeps that connection, so every page reads with the login's own
// rights and nothing else (the server's grants and row-level security are
// the only permission system). Its id (32 random bytes, hex) goes to the
// browser in a cookie that is HttpOnly, Secure and SameSite=Strict, with the
// __Host- prefix (no domain, path /), and is never logged. Each session
// also has a CSRF token of its own (32 random bytes, hex), which every form
// carries and every POST must return; it is compared in constant time and
// is worth nothing in another session or after sign-out.
//
// A session ends at sign-out, after `idle` without a request, after `life`
// however busy, or when its connection is lost; its connection closes with
// it. At most `maxSessions` live at once (a sign-in beyond that is refused
// until one ends), so sign-ins cannot take every connection the server has.
//
// Threads: the store is safe from any thread. A session's connection is
// used by one request at a time (Session::mutex); a second request of the
// same session waits for the first.
#pragma once

#include "central/central.h"

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace quillet::portal {

using Clock = std::chrono::steady_clock;

struct Session {
    std::string id;    // the cookie's value
    std::string csrf;  // the token every form of this session carries
    central::CentralArchive::LoginRoles roles;
    std::mutex mutex;  // held while a request uses `central`
    std::unique_ptr<central::CentralArchive> central;
    Clock::time_point created, lastUsed;
};

struct SessionLimits {
    std::chrono::seconds idle{30 * 60};
    std::chrono::seconds life{12 * 60 * 60};
    std::size_t maxSessions = 500;
};

// 32 random bytes from OpenSSL as 64 hex digits; empty when the system's
// random source fails (the caller then refuses to make a session).
std::string RandomToken();
// Whether `given` is `expected`, in time that does not depend on where they
// differ; false when either is empty.
bool SameToken(std::string_view given, std::string_view expected);

class SessionStore {
public:
    explicit SessionStore(SessionLimits limits = {});

    // A new session for `central`; null when the store is full or no random
    // id could be made (the connection is then closed).
    std::shared_ptr<Session> Add(std::unique_ptr<central::CentralArchive> central,
                                 central::CentralArchive::LoginRoles roles, Clock::time_point now = Clock::now());
    // The live session of `id`, its last use set to `now`; null when there is
    // none or it has ended (it is then removed).
    std::shared_ptr<Session> Find(std::string_view id, Clock::time_point now = Clock::now());
    void Remove(std::string_view id);
    // Removes every session that has ended by `now`.
    void Expire(Clock::time_point now = Clock::now());
    std::size_t Count() const;

private:
    bool Ended(const Session& s, Clock::time_point now) const;
    SessionLimits m_limits;
    mutable std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<Session>, std::less<>> m_sessions;
};

}  // namespace quillet::portal
