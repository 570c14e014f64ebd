// application.h - the application: options, language paths, which window.
//
// app/program/ holds the program around the windows, what no one window owns:
//   main.cpp      main(): an application object, run
//   application   CQuilletApp: reads the options, sets the language paths,
//                 opens the main window (or the archive window alone) and
//                 runs it; joins the main window's archive to the background
//                 push, and the push's state to the archive windows (this file)
//   command_line  the options of the quillet program and its --help
//   central_sync  the background push of this desk's archive to the central
//                 archive, where the user's settings name one
// The windows live in app/main_window/ and app/archive_window/; what every
// window uses, in app/common/ and app/printing/.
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
    // Reads the options, sets the language paths, shows the main window (or,
    // with --archive-window, the archive window alone) and runs it until it
    // closes. Returns the process exit status: 0 normally, 2 for a bad option.
    int Run(int argc, char** argv);
};

}  // namespace quillet
