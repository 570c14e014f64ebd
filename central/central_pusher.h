// central_pusher.h - pushes the local archive to the central archive in the
// background, for a program with a window.
//
//   CentralPusher pusher({.archive = file, .target = "quillet", .station = u"desk-7",
//                         .onState = [](const CentralState& s) { ...post to the window... }});
//   ... after each download:  pusher.Kick();
//
// The pusher owns one thread. Kick() asks for a push soon and returns at once.
// Each push opens the local archive read-only, connects, and runs Push()
// (verify, then send what the server lacks); afterwards the state says "up to
// date", how many records still wait, or why the server could not be used.
// While records wait or the server is unreachable, the pusher tries again on
// its own every `retry`. Kicks that come during a push make one more push
// after it, not one per kick.
//
// Threads: Kick() and State() from any thread; onState runs on the pusher's
// thread and must return promptly (a window posts a queued call). The
// destructor stops between two batches and waits for the thread (at most the
// connection time-out when a server does not answer).
#pragma once

#include "central/central.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace quillet::central {

struct CentralState {
    enum class Kind {
        Idle,         // nothing known yet (no push has run)
        Pushing,      // a push is running
        UpToDate,     // the server holds every local record and change of details
        Waiting,      // `waiting` local records and changes of details are not on the server yet
        Unreachable,  // the server could not be used; `reason` says why
        Failed,       // no push can succeed until someone acts (the file damaged, unreadable or
                      // short of what the server holds; the login bound to no station or
                      // to another); `reason`
    };
    Kind kind = Kind::Idle;
    std::int64_t waiting = 0;
    std::string reason;  // UTF-8
};

// "central: up to date", "central: 12 waiting", "central: unreachable (reason)",
// "central: not pushed (reason)", "central: pushing", "central: not checked yet".
std::string DescribeState(const CentralState& state);

struct PusherOptions {
    std::filesystem::path archive;                  // the local archive
    std::string target;                             // service name or connection string
    std::u16string station;                         // the station the desk means to push as; empty: its login's
    std::chrono::milliseconds retry{60000};         // next try while records wait or the server is away
    std::size_t batchSize = 20000;
    std::function<void(const CentralState&)> onState;  // every change of state
};

class CentralPusher {
public:
    explicit CentralPusher(PusherOptions options);
    ~CentralPusher();
    CentralPusher(const CentralPusher&) = delete;
    CentralPusher& operator=(const CentralPusher&) = delete;

    void Kick();
    CentralState State() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace quillet::central
