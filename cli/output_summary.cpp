/*
 * Settles, before the target is written, which stream takes the closing line and whether it
 * mentions a replaced file.
 */
#include "cli/output_summary.h"

#include "fileio/output_target.h"

namespace quillet::cli {
namespace {

std::ostream& Choose(const OutputTarget& kind, std::ostream& out, std::ostream& err) {
    return kind.kind == OutputKind::Descriptor && kind.descriptor == 1 ? err : out;
}

}  // namespace

OutputSummary::OutputSummary(const std::filesystem::path& target, std::ostream& out, std::ostream& err)
    : m_stream(Choose(ClassifyOutput(target), out, err)) {
    // The error_code overload does not throw; a failed lookup counts as no file and leaves the
    // note empty.
    std::error_code ec;
    if (ClassifyOutput(target).kind == OutputKind::Replace && std::filesystem::is_regular_file(target, ec))
        m_note = " (it replaced the file that was there)";
}

}  // namespace quillet::cli
