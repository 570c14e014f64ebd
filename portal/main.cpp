// quillet-portal: the discovery portal (portal.h), served over HTTPS until
// SIGINT or SIGTERM.
#include "lang/language.h"
#include "portal/options.h"
#include "portal/portal.h"
#include "portal/server.h"

#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <thread>

int main(int argc, char** argv) {
    using namespace quillet::portal;
    std::vector<std::string> args(argv + 1, argv + argc);
    PortalOptions options;
    std::string error;
    if (!ParseOptions(args, options, error)) {
        std::fprintf(stderr, "quillet-portal: %s\n%s", error.c_str(), std::string(Usage()).c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(std::string(Usage()).c_str(), stdout);
        return 0;
    }
    // The central target is checked once here (no password in it, readable).
    std::string conninfo;
    const quillet::central::CentralStatus target = quillet::central::ConnectionString(options.portal.central, conninfo);
    if (!target.Ok()) {
        std::fprintf(stderr, "quillet-portal: %s\n", target.message.c_str());
        return 2;
    }
    // SIGINT and SIGTERM are taken by a thread of their own, blocked in all others.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    const PortalTexts texts = PortalTexts::Load(quillet::FindLangFolder(quillet::GetProgramFolder()));
    Portal portal(options.portal, texts);
    auto server = HttpsServer::Start(
        options.address, options.port, options.cert, options.key,
        [&portal](Request& request) { return portal.Handle(request); }, options.server, error);
    if (!server) {
        std::fprintf(stderr, "quillet-portal: %s\n", error.c_str());
        return 3;
    }
    std::printf("quillet-portal: serving https://%s:%u/\n",
                options.address.find(':') != std::string::npos ? ("[" + options.address + "]").c_str()
                                                                : options.address.c_str(),
                static_cast<unsigned>(server->Port()));
    std::fflush(stdout);
    std::thread waiter([&] {
        int signal = 0;
        sigwait(&signals, &signal);
        server->Stop();
    });
    server->Wait();
    // Stop came from elsewhere: wake the signal thread.
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    return 0;
}
