// What every page shares (pages.h): its frame and how a failed read answers.
#include "portal/pages.h"

#include "portal/portal.h"

#include <cstdio>
#include <ctime>

namespace quillet::portal {

// Gives pages their shared frame, their answer to a failed read, and today's date. MakeFrame
// copies the request's query without "lang", so that a language link can add its own without
// carrying two; the frame refers to the context's texts and session and must not outlive them.
// Failure builds its error page on that same frame.
Frame PageContext::MakeFrame() const {
    Fields query;
    for (const auto& field : request.query)
        if (field.first != "lang") query.push_back(field);
    return Frame{texts, language, &session, request.path, query};
}

Response PageContext::Failure(const central::CentralStatus& status) const {
    std::fprintf(stderr, "quillet-portal: %s\n", status.message.c_str());
    switch (status.error) {
        case central::CentralError::Denied: return ErrorPage(MakeFrame(), 403, "PORTAL_NOT_READABLE");
        case central::CentralError::Unreachable: return ErrorPage(MakeFrame(), 503, "PORTAL_UNREACHABLE");
        default: return ErrorPage(MakeFrame(), 500, "PORTAL_UNREACHABLE");
    }
}

std::int32_t TodayUtc() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    // tm_year counts from 1900 and tm_mon from 0, so 5 March 2024 is 124, 2 and 5, giving
    // 20240305.
    return (utc.tm_year + 1900) * 10000 + (utc.tm_mon + 1) * 100 + utc.tm_mday;
}

}  // namespace quillet::portal
