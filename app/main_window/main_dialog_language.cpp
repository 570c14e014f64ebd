// The main window's Language menu (see main_dialog.h), and what a switch of
// language sets again: every text, the list's columns (keeping its rows,
// place and selection), the test modes, the status, and the archive windows.
#include "app/main_window/main_dialog.h"

#include "app/archive_window/archive_window.h"
#include "app/common/qt_translations.h"
#include "app/common/ui_text.h"
#include "app/main_window/archive_hookup.h"
#include "app/main_window/calibration_line.h"
#include "app/main_window/record_list_model.h"
#include "app/main_window/record_list_view.h"
#include "app/main_window/status_label.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>

#include <algorithm>
#include <tuple>

namespace quillet {

std::unique_ptr<QMenu> CQuilletDlg::BuildLanguageMenu(QWidget* parent) {
    // Fixed texts, each language named in its own words: a person must find
    // their language whatever is in force. The language in force is checked (the file name in force, whatever
    // its letters' case). Each is chosen by its first letter, shown underlined.
    auto menu = std::make_unique<QMenu>(parent);
    const QString inForce = QString::fromStdU16String(CurrentLanguagePaths().languageFile.filename().u16string());
    const std::tuple<const char*, const char*, int> items[] = {
        {"&English", "English.lang", ID_LANGUAGE_ENGLISH},
        {"&Polski", "Polish.lang", ID_LANGUAGE_POLISH},
        {"&Deutsch", "German.lang", ID_LANGUAGE_GERMAN},
    };
    auto* group = new QActionGroup(menu.get());
    for (const auto& [text, file, command] : items) {
        QAction* action = menu->addAction(QString::fromUtf8(text));
        action->setData(command);
        action->setCheckable(true);
        action->setChecked(inForce.compare(QLatin1String(file), Qt::CaseInsensitive) == 0);
        group->addAction(action);
    }
    return menu;
}

void CQuilletDlg::OnLanguage() {
    std::unique_ptr<QMenu> menu = BuildLanguageMenu(this);
    const QPoint corner = m_buttonLanguage->mapToGlobal(m_buttonLanguage->rect().bottomLeft());
    if (QAction* chosen = menu->exec(corner)) OnLanguageCommand(chosen->data().toInt());
}

void CQuilletDlg::OnLanguageCommand(int command) {
    switch (command) {
        case ID_LANGUAGE_ENGLISH: ApplyLanguage(u"English.lang"); break;
        case ID_LANGUAGE_POLISH: ApplyLanguage(u"Polish.lang"); break;
        case ID_LANGUAGE_GERMAN: ApplyLanguage(u"German.lang"); break;
        default: break;
    }
}

void CQuilletDlg::ApplyLanguage(std::u16string_view fileName) {
    // The choice takes effect only through what Setting.lang holds afterwards:
    // when it cannot be written anywhere, the language it still names stays in
    // force, and the user is told once.
    const LanguageSaveResult saved = WriteLanguageName(fileName);
    InitLanguagePaths();
    InstallQtTranslations();  // Qt's own dialogs follow
    RelabelDialog(*this);
    MarkButtonLetters();

    // The column set-up empties the rows; the records held are shown again
    // under the new titles, where the list was, with the same selection.
    const std::size_t rows = m_model->ShownRows();
    const std::optional<std::size_t> selected = SelectedRow();
    const int vertical = m_listRecords->verticalScrollBar()->value();
    const int horizontal = m_listRecords->horizontalScrollBar()->value();
    InitListColumns();
    m_model->ShowRows(std::min(rows, m_port.RecordCount()));
    m_listRecords->ScrollRows(0);  // lays the rows out, so that the old position exists again
    m_listRecords->verticalScrollBar()->setValue(vertical);
    m_listRecords->horizontalScrollBar()->setValue(horizontal);
    if (selected && *selected < m_model->ShownRows()) m_listRecords->selectRow(static_cast<int>(*selected));

    LoadTestModeTexts();
    ShowConnectionStatus(kFormatVCenter);
    m_archive->Relabel();
    m_calibration->Relabel();
    OnTimer();  // Export and Print as the list now allows, not at the next tick

    if (!saved.saved && !m_bLanguageSaveReported) {
        m_bLanguageSaveReported = true;
        QMessageBox::warning(this, QStringLiteral("Quillet"),
                             UiText(u"MSG_LANG_NOT_SAVED").arg(QString::fromStdString(saved.message)));
    }
    RelabelArchiveWindows();
}

void CQuilletDlg::LoadTestModeTexts() {
    m_port.SetTestModeTexts(LookupTestModeTexts());
}

}  // namespace quillet
