// sign_in_limits.h - how many wrong sign-ins the portal takes before it
// stops trying: per login and per client address, counted over a window.
//
// A login with `perLogin` failures within `window`, or an address with
// `perAddress`, is refused at once (no connection is tried, so the server's
// own authentication is not a guessing oracle either) until the oldest
// failure leaves the window. A success clears the login's count (not the
// address's, so one good password does not reopen guessing of others from
// the same address). Both counts are kept for at most `maxKeys` logins and
// addresses each; past that the oldest are dropped, so a flood of made-up
// names cannot grow the tables without bound.
//
// A locked login also locks its owner out for the window: that is the
// price of the limit, and the reason the window is short. Threads: safe
// from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace quillet::portal {

struct SignInLimitSettings {
    int perLogin = 5;
    int perAddress = 20;
    std::chrono::seconds window{15 * 60};
    std::size_t maxKeys = 10000;
};

class SignInLimits {
public:
    using Clock = std::chrono::steady_clock;
    explicit SignInLimits(SignInLimitSettings settings = {});

    // Whether a sign-in of `login` from `address` may be tried at `now`.
    bool Allowed(std::string_view login, std::string_view address, Clock::time_point now = Clock::now());
    void Failed(std::string_view login, std::string_view address, Clock::time_point now = Clock::now());
    void Succeeded(std::string_view login);

private:
    using Failures = std::map<std::string, std::deque<Clock::time_point>, std::less<>>;
    void Drop(Failures& table, Clock::time_point now);
    bool Over(Failures& table, std::string_view key, int limit, Clock::time_point now);
    void Add(Failures& table, std::string_view key, Clock::time_point now);

    SignInLimitSettings m_settings;
    std::mutex m_mutex;
    Failures m_logins, m_addresses;
};

}  // namespace quillet::portal
