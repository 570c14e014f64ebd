// application.h - the application: options, language paths, the window.
#pragma once

namespace quillet {

class CQuilletApp {
public:
    // Reads the options, sets the language paths, shows the main window and
    // runs it until it closes. Returns the process exit status: 0 normally,
    // 2 for a bad option.
    int Run(int argc, char** argv);
};

}  // namespace quillet
