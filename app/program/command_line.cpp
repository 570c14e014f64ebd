/*
 * Turns the program's arguments into a CommandLine by walking them once from left to right. Each
 * recognised option fills its field and the walk goes on; the first argument that is not
 * understood, or lacks its value, fills the error text and ends the walk, with what was read
 * before left in place. Nothing is opened or printed here: the caller acts on the result.
 */
#include "app/program/command_line.h"

namespace quillet {

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
    CommandLine result;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            result.help = true;
        } else if (arg == "--port") {
            // A missing or empty device is refused, so the list of ports holds no empty names.
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                result.error = "--port needs a device, e.g. --port /dev/ttyUSB0";
                return result;
            }
            // The increment steps over the device, or the loop would read it next as an option.
            result.ports.push_back(args[++i]);
        } else if (arg.rfind("--port=", 0) == 0) {
            // "--port=" has seven characters, so "--port=/dev/ttyUSB0" leaves "/dev/ttyUSB0".
            const std::string device = arg.substr(7);
            if (device.empty()) {
                result.error = "--port needs a device, e.g. --port=/dev/ttyUSB0";
                return result;
            }
            result.ports.push_back(device);
        } else if (arg == "--archive-window") {
            result.archiveWindow = true;
        } else if (arg == "--archive" || arg.rfind("--archive=", 0) == 0) {
            // Both spellings meet here. "--archive" as the last argument gives an empty name,
            // refused below; a repeated option replaces the earlier file, where --port adds to its
            // list.
            const std::string file = arg == "--archive" ? (i + 1 < args.size() ? args[++i] : "") : arg.substr(10);
            if (file.empty()) {
                result.error = "--archive needs a file, e.g. --archive ~/records.sqlite";
                return result;
            }
            result.archiveFile = file;
        } else {
            result.error = "unknown option: " + arg;
            return result;
        }
    }
    return result;
}

std::string UsageText() {
    return "Usage: quillet [--port DEVICE]... [--archive FILE] [--archive-window] [--help]\n"
           "\n"
           "Downloads the test records of a breath-alcohol test instrument over a\n"
           "serial line, shows them, saves them as an Excel workbook and prints them.\n"
           "\n"
           "  --port DEVICE  probe DEVICE (e.g. /dev/ttyUSB0) instead of the serial\n"
           "                 ports found on this computer; repeat to probe several,\n"
           "                 in the order given\n"
           "  --archive FILE the record archive to use instead of the default one\n"
           "                 (~/.local/share/quillet/archive.sqlite)\n"
           "  --archive-window\n"
           "                 open only the archive window: find, complete, print\n"
           "                 and export archived records\n"
           "  --help         show this text and exit\n";
}

}  // namespace quillet
