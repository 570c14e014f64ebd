// details_dialogs.h - the subject's details of one record: the dialog that
// enters them and the one that shows how they changed.
//
// The details (name, address, place of test, plate, department) are kept
// beside the record, never in its frame. These dialogs only ask and show:
// saving, and keeping who changed what and when, is the archive's (or the
// central archive's) work, through the window's page source.
#pragma once

#include "archive/record_page_source.h"

#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace quillet {

// Asks for the details over `parent`, starting from `current`; each field is
// trimmed. None when the person cancels.
std::optional<archive::SubjectDetails> AskForDetails(QWidget* parent, const archive::SubjectDetails& current);

// Shows `changes`, in the order given, over `parent`
// until the person closes it.
void ShowDetailsHistory(QWidget* parent, const std::vector<archive::DetailsChange>& changes);

// The name of the person using the program, for the details' history: the
// system's user name, "unknown" when the environment names none.
std::u16string SystemUserName();

}  // namespace quillet
