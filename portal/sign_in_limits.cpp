// Counting wrong sign-ins (sign_in_limits.h).
#include "portal/sign_in_limits.h"

#include <algorithm>

namespace quillet::portal {

SignInLimits::SignInLimits(SignInLimitSettings settings) : m_settings(settings) {}

// Expects m_mutex to be held, as Over and Add do. Keys whose failures have all expired are erased,
// so every deque left in the table has at least one time in it.
void SignInLimits::Drop(Failures& table, Clock::time_point now) {
    for (auto it = table.begin(); it != table.end();) {
        auto& times = it->second;
        while (!times.empty() && now - times.front() >= m_settings.window) times.pop_front();
        it = times.empty() ? table.erase(it) : std::next(it);
    }
}

// Prunes only the key asked for and may leave its deque empty in the table; a later Drop removes
// such entries. A failure exactly `window` old no longer counts.
bool SignInLimits::Over(Failures& table, std::string_view key, int limit, Clock::time_point now) {
    const auto it = table.find(key);
    if (it == table.end()) return false;
    auto& times = it->second;
    while (!times.empty() && now - times.front() >= m_settings.window) times.pop_front();
    return static_cast<int>(times.size()) >= limit;
}

void SignInLimits::Add(Failures& table, std::string_view key, Clock::time_point now) {
    // Only a new key can grow the table, so a known one skips the sweep over all entries.
    if (table.size() >= m_settings.maxKeys && table.find(key) == table.end()) {
        Drop(table, now);
        // Still full: forget the key whose latest failure is oldest.
        if (table.size() >= m_settings.maxKeys) {
            // back() needs a non-empty deque, which the Drop just above ensures.
            auto oldest = std::min_element(table.begin(), table.end(), [](const auto& a, const auto& b) {
                return a.second.back() < b.second.back();
            });
            table.erase(oldest);
        }
    }
    auto& times = table[std::string(key)];
    times.push_back(now);
    // More than the limit need not be remembered.
    const std::size_t keep = static_cast<std::size_t>(std::max(m_settings.perLogin, m_settings.perAddress));
    while (times.size() > keep) times.pop_front();
}

// Counts nothing itself: the caller reports the outcome through Failed or Succeeded. With perLogin
// 5, five failures inside the window make this false for the login from whichever address.
bool SignInLimits::Allowed(std::string_view login, std::string_view address, Clock::time_point now) {
    std::lock_guard lock(m_mutex);
    return !Over(m_logins, login, m_settings.perLogin, now) && !Over(m_addresses, address, m_settings.perAddress, now);
}

void SignInLimits::Failed(std::string_view login, std::string_view address, Clock::time_point now) {
    std::lock_guard lock(m_mutex);
    Add(m_logins, login, now);
    Add(m_addresses, address, now);
}

void SignInLimits::Succeeded(std::string_view login) {
    std::lock_guard lock(m_mutex);
    const auto it = m_logins.find(login);
    if (it != m_logins.end()) m_logins.erase(it);
}

}  // namespace quillet::portal
