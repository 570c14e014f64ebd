/*
 * Builds the two modal dialogs about a record's details, and the label that names the record in
 * both. Each dialog lives on the stack and blocks in exec(), so its child widgets go with it when
 * the call returns. Neither one stores anything: entered details go back to the caller as a value,
 * and the history only reads the changes handed in. One table of label keys, indexed by field
 * number, serves the rows of the first and the field column of the second.
 */
#include "app/archive_window/details_dialogs.h"

#include "app/common/focus_frame.h"
#include "app/common/mnemonics.h"
#include "app/common/ui_text.h"
#include "lang/user_account.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace quillet {
namespace {

// Fields go by number, 0 to 4: the number picks the label key, the line edit and, through
// DetailsFieldOf, the member. A further field needs this count raised and its key put at the
// matching place below.
constexpr int kDetailsFields = 5;

// The fields' labels, in DetailsField order.
constexpr std::u16string_view kDetailsKeys[kDetailsFields] = {u"GD_NAME", u"GD_ADDRESS", u"GD_POSTION", u"GD_PLATE",
                                                               u"GD_DEPARMENT"};

}  // namespace

// A single arg() call fills the places in one pass, so a "%1" inside an instrument's name is left
// as it stands. In the text, %1 is the number, %2 the instrument and %3 the date.
QString RecordLabel(const QString& instrument, const QString& number, const QString& date) {
    return UiText(u"AW_RECORD_LABEL").arg(number, instrument, date);
}

namespace {

// The caption "<dialog's title> - <record>" and the record above the fields.
QLabel* NameTheRecord(QDialog& dialog, std::u16string_view titleKey, const QString& record) {
    dialog.setWindowTitle(UiText(titleKey) + QStringLiteral(" - ") + record);
    auto* label = new QLabel(record, &dialog);
    label->setObjectName(QStringLiteral("recordLabel"));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    return label;
}

}  // namespace

// Fills the lines from a copy of `current` and reads them back into a fresh SubjectDetails, so
// `current` itself stays unchanged. Save returns a value even when no line was altered.
std::optional<archive::SubjectDetails> AskForDetails(QWidget* parent, const QString& record,
                                                     const archive::SubjectDetails& current) {
    archive::SubjectDetails details = current;
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("detailsDialog"));
    auto* form = new QFormLayout(&dialog);
    form->addRow(NameTheRecord(dialog, u"AW_DETAILS_TITLE", record));
    QLineEdit* edits[kDetailsFields];
    for (int i = 0; i < kDetailsFields; ++i) {
        edits[i] = new QLineEdit(ToQString(*archive::DetailsFieldOf(details, i)), &dialog);
        edits[i]->setMinimumWidth(320);
        form->addRow(UiText(kDetailsKeys[i]), edits[i]);
    }
    auto* box = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, &dialog);
    box->button(QDialogButtonBox::Save)->setText(UiText(u"AW_SAVE"));
    box->button(QDialogButtonBox::Cancel)->setText(UiText(u"AW_CANCEL"));
    form->addRow(box);
    QObject::connect(box, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // Both helpers take the whole dialog, so they run once all controls and their texts are in
    // place.
    AssignMnemonics(&dialog);
    FrameKeyboardFocus(&dialog);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    // Trimming turns " Lane 4 " into "Lane 4", and a line of blanks into an empty field.
    archive::SubjectDetails entered;
    for (int i = 0; i < kDetailsFields; ++i)
        *archive::DetailsFieldOf(entered, i) = edits[i]->text().trimmed().toStdU16String();
    return entered;
}

void ShowDetailsHistory(QWidget* parent, const QString& record, const std::vector<archive::DetailsChange>& changes) {
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("historyDialog"));
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(NameTheRecord(dialog, u"AW_HISTORY_TITLE", record));
    if (changes.empty()) {
        auto* none = new QLabel(UiText(u"AW_HISTORY_EMPTY"), &dialog);
        none->setObjectName(QStringLiteral("historyEmpty"));
        none->setWordWrap(true);
        layout->addWidget(none);
    }
    auto* table = new QTableWidget(static_cast<int>(changes.size()), 5, &dialog);
    table->setHorizontalHeaderLabels(
        {UiText(u"AW_H_WHEN"), UiText(u"AW_H_WHO"), UiText(u"AW_H_FIELD"), UiText(u"AW_H_OLD"), UiText(u"AW_H_NEW")});
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setAccessibleName(UiText(u"AX_CHANGES"));
    // Tab goes on to the next control, as everywhere else; the arrows move between cells.
    table->setTabKeyNavigation(false);
    for (int r = 0; r < static_cast<int>(changes.size()); ++r) {
        const auto& c = changes[static_cast<std::size_t>(r)];
        // The cells follow the order of the headers above. The field's enum value indexes the
        // label keys, so value 3 shows the text of GD_PLATE; a value outside 0 to 4 would read
        // past that table.
        const QString cells[5] = {QString::fromStdString(c.changedAt), ToQString(c.changedBy),
                                  UiText(kDetailsKeys[static_cast<int>(c.field)]), ToQString(c.oldValue),
                                  ToQString(c.newValue)};
        // The table takes ownership of the items.
        for (int k = 0; k < 5; ++k) table->setItem(r, k, new QTableWidgetItem(cells[k]));
    }
    table->resizeColumnsToContents();
    // Without changes the table has no rows and stays hidden, which leaves the note alone in the
    // dialog.
    table->setVisible(!changes.empty());
    layout->addWidget(table);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
    box->button(QDialogButtonBox::Close)->setText(UiText(u"AW_CLOSE"));
    // Close carries Qt's reject role, so `rejected` is the signal to connect here.
    QObject::connect(box, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(box);
    if (!changes.empty()) dialog.resize(720, 360);
    AssignMnemonics(&dialog);
    FrameKeyboardFocus(&dialog);
    dialog.exec();
}

// The fallback word keeps a blank name out of the history when the account name is empty.
std::u16string SystemUserName() {
    std::u16string name = UserAccountName();
    return name.empty() ? LookupText(u"AW_UNKNOWN") : name;
}

}  // namespace quillet
