// filter_bar.h - the row above the archive table that says which records it
// shows.
//
// From left to right: the source switch ("This desk" / "Central", shown only
// when a central archive is configured), an instrument from those in the
// archive, a date from and a date to (each counts once its box is ticked),
// the test mode, a search box, and how the instrument's dates read (day/month
// or month/day). The bar holds no records and runs no query: it turns its
// controls into an archive::RecordFilter and says when they changed.
//
// A change of the filter is announced (filterChanged) once the controls have
// been still for kFilterDelayMs, so that typing in the search box queries
// once, not once a letter. The source and the date order are commands of
// their own, announced at once (sourceChosen, dateOrderChosen); the window
// decides what follows and shows the outcome (ShowSource, ShowDateOrder).
#pragma once

#include "archive/record_page_source.h"

#include <QStringList>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QTimer;

namespace quillet {

inline constexpr int kFilterDelayMs = 150;  // typing pauses this long before the table follows

class ArchiveFilterBar : public QWidget {
    Q_OBJECT
public:
    // `centralSwitch`: whether the source switch is shown at all.
    ArchiveFilterBar(bool centralSwitch, QWidget* parent);

    // The records the controls ask for, with the instrument's dates read in
    // `order`.
    archive::RecordFilter Filter(archive::DateOrder order) const;
    // Drops a change still waiting for the typing pause (the caller applies
    // the filter now).
    void DropPendingChange();

    // The instruments to choose from, after "All instruments"; the one
    // chosen stays chosen while it is listed.
    void SetInstruments(const QStringList& instruments);
    void ShowSource(bool central);
    void ShowDateOrder(archive::DateOrder order);
    // Every text again, in the language in force; the choices stay. The
    // instruments' list is set again by SetInstruments.
    void Relabel();

    // --- the controls, for the window's tests ----------------------------
    QComboBox* SourceBox() const { return m_source; }
    QComboBox* InstrumentBox() const { return m_instrument; }
    QCheckBox* FromBox() const { return m_fromOn; }
    QCheckBox* ToBox() const { return m_toOn; }
    QDateEdit* FromDate() const { return m_from; }
    QDateEdit* ToDate() const { return m_to; }
    QComboBox* ModeBox() const { return m_mode; }
    QLineEdit* SearchBox() const { return m_search; }
    QComboBox* DateOrderBox() const { return m_dateOrder; }

signals:
    void filterChanged();
    void sourceChosen(bool central);
    void dateOrderChosen(archive::DateOrder order);

private:
    QLabel* m_sourceLabel = nullptr;
    QComboBox* m_source = nullptr;
    QLabel* m_instrumentLabel = nullptr;
    QComboBox* m_instrument = nullptr;
    QCheckBox* m_fromOn = nullptr;
    QDateEdit* m_from = nullptr;
    QCheckBox* m_toOn = nullptr;
    QDateEdit* m_to = nullptr;
    QLabel* m_modeLabel = nullptr;
    QComboBox* m_mode = nullptr;
    QLabel* m_searchLabel = nullptr;
    QLineEdit* m_search = nullptr;
    QLabel* m_dateOrderLabel = nullptr;
    QComboBox* m_dateOrder = nullptr;
    QTimer* m_pause = nullptr;  // the typing pause
};

}  // namespace quillet
