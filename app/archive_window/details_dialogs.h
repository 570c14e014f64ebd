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

class QString;
class QWidget;

namespace quillet {

// Both dialogs name the record they belong to (`record`, as RecordLabel
// gives it) in their caption and above their fields, so that a person who
// opened several cannot mistake one for another.

// "Record 000123 of AL000001, 12/03/2026": the record of a row of the
// archive's table (its instrument, number and date cells as shown).
QString RecordLabel(const QString& instrument, const QString& number, const QString& date);

// Asks for the details over `parent`, starting from `current`; each field is
// trimmed. None when the person cancels.
std::optional<archive::SubjectDetails> AskForDetails(QWidget* parent, const QString& record,
                                                     const archive::SubjectDetails& current);

// Shows `changes`, in the order given, over `parent` until the person closes
// it; a record without changes says so instead of showing an empty table.
void ShowDetailsHistory(QWidget* parent, const QString& record, const std::vector<archive::DetailsChange>& changes);

// The name of the person using the program, for the details' history: the
// operating-system account (lang/user_account.h), never what the
// environment claims; the language's word for "unknown" when the system
// cannot tell.
std::u16string SystemUserName();

}  // namespace quillet
