// quillet_app.h - the application: options, language paths, the window.
#pragma once

namespace quillet {

class CQuilletDlg;

// Shows the main window and runs the application's event loop until the
// window closes (Esc, Enter, the close box); returns the exit status, 0.
// The window is not modal: the windows it opens, the archive window first,
// take clicks and keys beside it while it downloads.
int RunMainWindow(CQuilletDlg& dialog);

class CQuilletApp {
public:
    // Reads the options, sets the language paths, shows the main window and
    // runs it until it closes. Returns the process exit status: 0 normally,
    // 2 for a bad option.
    int Run(int argc, char** argv);
};

}  // namespace quillet
