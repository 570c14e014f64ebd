// Sessions, their ids and CSRF tokens (sessions.h).
#include "portal/sessions.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>

namespace quillet::portal {

// Makes 64 hex digits from 32 random bytes, the high half of a byte first: 0xa7 becomes "a7".
// Returns an empty string when the generator fails, which Add, Find and SameToken each turn away.
std::string RandomToken() {
    std::array<unsigned char, 32> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const unsigned char b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return out;
}

bool SameToken(std::string_view given, std::string_view expected) {
    if (given.empty() || expected.empty() || given.size() != expected.size()) return false;
    // Compares in a time that does not depend on where the first difference lies, so the timing
    // does not reveal how much of a guess was right.
    return CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

SessionStore::SessionStore(SessionLimits limits) : m_limits(limits) {}

// lastUsed moves with each Find, created never does, so steady use cannot stretch a session past
// its life. A session exactly at a limit still counts as live. For stored sessions the caller
// holds m_mutex.
bool SessionStore::Ended(const Session& s, Clock::time_point now) const {
    return now - s.lastUsed > m_limits.idle || now - s.created > m_limits.life;
}

std::shared_ptr<Session> SessionStore::Add(std::unique_ptr<central::CentralArchive> central,
                                           central::CentralArchive::LoginRoles roles, Clock::time_point now) {
    auto session = std::make_shared<Session>();
    session->id = RandomToken();
    session->csrf = RandomToken();
    if (session->id.empty() || session->csrf.empty()) return nullptr;
    session->roles = std::move(roles);
    session->central = std::move(central);
    session->created = session->lastUsed = now;
    std::lock_guard lock(m_mutex);
    // Ended sessions are cleared before the count is checked, so they take no places from new
    // ones.
    for (auto it = m_sessions.begin(); it != m_sessions.end();)
        it = Ended(*it->second, now) ? m_sessions.erase(it) : std::next(it);
    if (m_sessions.size() >= m_limits.maxSessions) return nullptr;
    m_sessions.emplace(session->id, session);
    return session;
}

std::shared_ptr<Session> SessionStore::Find(std::string_view id, Clock::time_point now) {
    if (id.empty()) return nullptr;
    std::lock_guard lock(m_mutex);
    const auto it = m_sessions.find(id);
    if (it == m_sessions.end()) return nullptr;
    if (Ended(*it->second, now)) {
        m_sessions.erase(it);
        return nullptr;
    }
    it->second->lastUsed = now;
    // The caller shares ownership, so a request in progress keeps its session even if Remove or
    // Expire drops it from the map meanwhile.
    return it->second;
}

void SessionStore::Remove(std::string_view id) {
    std::lock_guard lock(m_mutex);
    const auto it = m_sessions.find(id);
    if (it != m_sessions.end()) m_sessions.erase(it);
}

void SessionStore::Expire(Clock::time_point now) {
    std::lock_guard lock(m_mutex);
    for (auto it = m_sessions.begin(); it != m_sessions.end();)
        it = Ended(*it->second, now) ? m_sessions.erase(it) : std::next(it);
}

std::size_t SessionStore::Count() const {
    std::lock_guard lock(m_mutex);
    // May include sessions that have ended but have not been swept yet.
    return m_sessions.size();
}

}  // namespace quillet::portal
