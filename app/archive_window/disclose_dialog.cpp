/*
 * Lays out the disclosure options and turns the state of the controls into a DiscloseChoice. The
 * controls are the only state: Choice() reads them afresh each time, both for the check in
 * accept() and for the caller afterwards, so what was checked is built the same way as what is
 * used. The signing box drives the key and certificate rows, which are greyed out while it is off.
 */
#include "app/archive_window/disclose_dialog.h"

#include "app/common/focus_frame.h"
#include "app/common/mnemonics.h"
#include "app/common/ui_text.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace quillet {

// Builds the controls from top to bottom, then brings the signing rows into step with the unticked
// box. An absent `filtered` shows "..." in place of the number, since the count is not known yet.
DiscloseDialog::DiscloseDialog(QWidget* parent, std::size_t selected, std::optional<std::int64_t> filtered,
                               bool central, const QString& suggestedFile)
    : QDialog(parent) {
    setObjectName(QStringLiteral("discloseDialog"));
    setWindowTitle(UiText(u"DC_TITLE"));
    auto* layout = new QVBoxLayout(this);
    m_selected = new QRadioButton(UiText(u"DC_SELECTED").arg(selected), this);
    const QString count = filtered ? QString::number(*filtered) : QStringLiteral("...");
    m_filtered = new QRadioButton(UiText(u"DC_FILTERED").arg(count), this);
    // With 0 selected this button is disabled and the filter's is checked, so SelectedOnly()
    // cannot then be true and send an empty selection. With 3 selected both can be chosen and this
    // one starts checked. Sharing a parent makes the two exclude each other.
    m_selected->setEnabled(selected > 0);
    (selected > 0 ? m_selected : m_filtered)->setChecked(true);
    layout->addWidget(m_selected);
    layout->addWidget(m_filtered);
    m_redact = new QCheckBox(UiText(u"DC_REDACT"), this);
    layout->addWidget(m_redact);
    m_sign = new QCheckBox(UiText(u"DC_SIGN"), this);
    layout->addWidget(m_sign);

    auto* grid = new QGridLayout;
    m_key = FileRow(grid, 0, u"DC_KEY", false);
    m_cert = FileRow(grid, 1, u"DC_CERT", false);
    m_file = FileRow(grid, 2, u"DC_FILE", true);
    m_file->setText(suggestedFile);
    layout->addLayout(grid);
    if (central) {
        auto* note = new QLabel(UiText(u"DC_CENTRAL"), this);
        note->setWordWrap(true);
        layout->addWidget(note);
    }
    m_problem = new QLabel(this);
    m_problem->setObjectName(QStringLiteral("discloseProblem"));
    m_problem->setWordWrap(true);
    layout->addWidget(m_problem);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(UiText(u"DC_WRITE"));
    connect(buttons, &QDialogButtonBox::accepted, this, &DiscloseDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &DiscloseDialog::reject);
    layout->addWidget(buttons);
    connect(m_sign, &QCheckBox::toggled, this, &DiscloseDialog::UpdateSigning);
    // `toggled` comes only on a change, so the first state has to be set by hand.
    UpdateSigning();
    AssignMnemonics(this);
    FrameKeyboardFocus(this);
}

// A label, a line for a file's path and a button that chooses one (to read,
// or with `save` to write a package); the line.
QLineEdit* DiscloseDialog::FileRow(QGridLayout* grid, int row, const char16_t* label, bool save) {
    auto* text = new QLabel(UiText(label), this);
    auto* line = new QLineEdit(this);
    line->setMinimumWidth(fontMetrics().averageCharWidth() * 40);
    auto* browse = new QPushButton(UiText(u"DC_BROWSE"), this);
    text->setBuddy(line);
    grid->addWidget(text, row, 0);
    grid->addWidget(line, row, 1);
    grid->addWidget(browse, row, 2);
    // Only the rows for files to read belong to signing. The two of them put six widgets in the
    // list; the package's own row stays enabled.
    if (!save) m_signRow.insert(m_signRow.end(), {text, line, browse});
    connect(browse, &QPushButton::clicked, this, [this, line, save] {
        const QString chosen =
            save ? QFileDialog::getSaveFileName(this, UiText(u"DC_TITLE"), line->text(),
                                                UiText(u"DC_FILTER_ZIP") + QStringLiteral(" (*.zip)"))
                 : QFileDialog::getOpenFileName(this, UiText(u"DC_TITLE"), line->text(),
                                                UiText(u"DC_FILTER_PEM") + QStringLiteral(" (*.pem);;") +
                                                    UiText(u"DC_FILTER_ALL") + QStringLiteral(" (*)"));
        // A cancelled chooser returns an empty string, and the path typed before is kept.
        if (!chosen.isEmpty()) line->setText(chosen);
    });
    return line;
}

void DiscloseDialog::UpdateSigning() {
    for (QWidget* w : m_signRow) w->setEnabled(m_sign->isChecked());
}

bool DiscloseDialog::SelectedOnly() const { return m_selected->isChecked(); }

// Fills in all but recordIds and query. Key and certificate are taken only while signing is
// ticked, so paths left in the disabled lines do not cause the package to be signed.
DiscloseChoice DiscloseDialog::Choice() const {
    DiscloseChoice choice;
    choice.redact = m_redact->isChecked();
    if (m_sign->isChecked()) {
        choice.key = std::filesystem::path(m_key->text().trimmed().toStdU16String());
        choice.cert = std::filesystem::path(m_cert->text().trimmed().toStdU16String());
    }
    QString file = m_file->text().trimmed();
    // "disclosure_A" becomes "disclosure_A.zip", while "disclosure_A.dat" keeps its name. An empty
    // line stays empty, so that accept() can tell that no file was named; with ".zip" added it
    // would pass.
    if (!file.isEmpty() && QFileInfo(file).suffix().isEmpty()) file += QStringLiteral(".zip");
    choice.file = std::filesystem::path(file.toStdU16String());
    return choice;
}

// Returning without QDialog::accept() keeps the dialog open with the reason shown. The file is
// checked first, so when both file and key are wanting, only the file is mentioned.
void DiscloseDialog::accept() {
    const DiscloseChoice choice = Choice();
    if (choice.file.empty()) {
        m_problem->setText(UiText(u"DC_NEED_FILE"));
        return;
    }
    // Half a pair is refused here, because the job is given both paths as they are.
    if (m_sign->isChecked() && (choice.key.empty() || choice.cert.empty())) {
        m_problem->setText(UiText(u"DC_NEED_KEY"));
        return;
    }
    QDialog::accept();
}

}  // namespace quillet
