// The archive window's Disclose in a build without libzip: see disclose_action.h.
#include "app/archive_window/disclose_action.h"
#include "calendar/calendar.h"

#include "app/common/ui_text.h"

#include <QWidget>

namespace quillet {

// No job is made here, so m_job stays null and the methods below must not use it.
DiscloseAction::DiscloseAction(QWidget* window, std::filesystem::path archiveFile, archive::PageSourceFactory factory,
                               CentralCheckpointReader checkpoints)
    : QObject(window),
      m_window(window),
      m_archiveFile(std::move(archiveFile)),
      m_factory(std::move(factory)),
      m_checkpoints(std::move(checkpoints)) {}

bool DiscloseAction::Available() { return false; }

bool DiscloseAction::Running() const { return false; }

void DiscloseAction::Cancel() {}

// Asks nothing and goes straight to the failure, with an empty choice and so an empty file path in
// the outcome.
void DiscloseAction::Ask(std::vector<std::int64_t>, const archive::ListQuery&, std::optional<std::int64_t>,
                         calendar::DateOrder order) {
    Start({}, order);
}

// Emits `finished` before it returns. m_last is set first, so a slot that calls Last() finds this
// outcome, with `ok` still false.
void DiscloseAction::Start(DiscloseChoice choice, calendar::DateOrder) {
    DiscloseOutcome outcome;
    outcome.file = choice.file;
    outcome.message = "this build cannot write disclosure packages (it was built without libzip)";
    m_last = outcome;
    emit finished(UiText(u"DC_FAILED").arg(QString::fromStdString(outcome.message)));
}

// Defined because the class declares it; nothing is connected to it here.
void DiscloseAction::Finish() {}

}  // namespace quillet
