/*
 * Runs two modal dialogs over a record's subject details, one to enter them and one to list their
 * changes, and finds the user name from the environment. Both dialogs take their field labels from
 * one table indexed by field number, so that table, the field accessor and the field enum must
 * agree in order. Nothing is stored here: entered values go back to the caller.
 */
#include "app/archive_window/details_dialogs.h"

#include "app/common/ui_text.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace quillet {
namespace {

// Also the bound for the loops over the accessor, so a new field needs this count, a label and an
// accessor index together.
constexpr int kDetailsFields = 5;

// The fields' labels, in DetailsField order.
constexpr std::u16string_view kDetailsKeys[kDetailsFields] = {u"GD_NAME", u"GD_ADDRESS", u"GD_POSTION", u"GD_PLATE",
                                                               u"GD_DEPARMENT"};

}  // namespace

std::optional<archive::SubjectDetails> AskForDetails(QWidget* parent, const archive::SubjectDetails& current) {
    archive::SubjectDetails details = current;
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("detailsDialog"));
    dialog.setWindowTitle(UiText(u"AW_DETAILS_TITLE"));
    auto* form = new QFormLayout(&dialog);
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
    // exec() blocks until the dialog closes. Cancel returns none, which differs from details that
    // are all empty: those come back as a value.
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    // Built from the edits alone, not from the current details: a field left blank comes back
    // empty, and "  AB 12 " comes back as "AB 12".
    archive::SubjectDetails entered;
    for (int i = 0; i < kDetailsFields; ++i)
        *archive::DetailsFieldOf(entered, i) = edits[i]->text().trimmed().toStdU16String();
    return entered;
}

void ShowDetailsHistory(QWidget* parent, const std::vector<archive::DetailsChange>& changes) {
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("historyDialog"));
    dialog.setWindowTitle(UiText(u"AW_HISTORY_TITLE"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* table = new QTableWidget(static_cast<int>(changes.size()), 5, &dialog);
    table->setHorizontalHeaderLabels(
        {UiText(u"AW_H_WHEN"), UiText(u"AW_H_WHO"), UiText(u"AW_H_FIELD"), UiText(u"AW_H_OLD"), UiText(u"AW_H_NEW")});
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    for (int r = 0; r < static_cast<int>(changes.size()); ++r) {
        const auto& c = changes[static_cast<std::size_t>(r)];
        // The change's field number indexes the label table directly and unchecked, so it must lie
        // between 0 and 4.
        const QString cells[5] = {QString::fromStdString(c.changedAt), ToQString(c.changedBy),
                                  UiText(kDetailsKeys[static_cast<int>(c.field)]), ToQString(c.oldValue),
                                  ToQString(c.newValue)};
        for (int k = 0; k < 5; ++k) table->setItem(r, k, new QTableWidgetItem(cells[k]));
    }
    table->resizeColumnsToContents();
    layout->addWidget(table);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
    // Close has the reject role in a button box, so it arrives as rejected, never as accepted.
    QObject::connect(box, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(box);
    dialog.resize(720, 360);
    dialog.exec();
}

std::u16string SystemUserName() {
    // The first variable that is not empty wins: with USER unset and USERNAME "desk1", the result
    // is "desk1".
    QString name = qEnvironmentVariable("USER");
    if (name.isEmpty()) name = qEnvironmentVariable("USERNAME");
    if (name.isEmpty()) name = qEnvironmentVariable("LOGNAME");
    return name.isEmpty() ? std::u16string(u"unknown") : name.toStdU16String();
}

}  // namespace quillet
