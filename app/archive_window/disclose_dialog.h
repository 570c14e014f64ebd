// disclose_dialog.h - what the archive window's Disclose... asks: which
// records (the selected ones, or every record the filter shows), whether to
// redact, whether to sign (key and certificate, with file choosers), and the
// package file. The options of quillet-cli archive disclose; the job itself
// is disclose_job.h.
//
// OK stays until the choice holds: a package file named (".zip" added when
// it has no extension), and to sign, both the key and the certificate.
#pragma once

#include "app/archive_window/disclose_job.h"

#include <QDialog>

class QCheckBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace quillet {

class DiscloseDialog : public QDialog {
    Q_OBJECT
public:
    // `selected`: how many records are selected (0: the choice of the
    // filter's records alone); `filtered`: how many the filter shows, when
    // counted. `central`: the central archive's checkpoints will come in.
    DiscloseDialog(QWidget* parent, std::size_t selected, std::optional<std::int64_t> filtered, bool central,
                   const QString& suggestedFile);

    // The person's choice, once accepted: recordIds and query are left to
    // the caller; `selectedOnly` says which.
    DiscloseChoice Choice() const;
    bool SelectedOnly() const;

    // The controls, for the tests.
    QRadioButton* SelectedButton() const { return m_selected; }
    QRadioButton* FilterButton() const { return m_filtered; }
    QCheckBox* RedactBox() const { return m_redact; }
    QCheckBox* SignBox() const { return m_sign; }
    QLineEdit* KeyEdit() const { return m_key; }
    QLineEdit* CertEdit() const { return m_cert; }
    QLineEdit* FileEdit() const { return m_file; }
    QLabel* Problem() const { return m_problem; }

    void accept() override;

private:
    QLineEdit* FileRow(QGridLayout* grid, int row, const char16_t* label, bool save);
    void UpdateSigning();

    QRadioButton* m_selected = nullptr;
    QRadioButton* m_filtered = nullptr;
    QCheckBox* m_redact = nullptr;
    QCheckBox* m_sign = nullptr;
    QLineEdit* m_key = nullptr;
    QLineEdit* m_cert = nullptr;
    QLineEdit* m_file = nullptr;
    std::vector<QWidget*> m_signRow;  // the key's and certificate's rows
    QLabel* m_problem = nullptr;
};

}  // namespace quillet
