// filter_bar.h - the rows that say which records a window shows: above the
// archive window's table, and above the Statistics window's panels (which
// count what the archive window would list).
//
// In three rows, from left to right: the source switch ("This desk" /
// "Central", shown only when a central archive is configured), an instrument
// from those in the archive, a date from and a date to (each counts once its
// box is ticked), the test mode (active, passive or the refusals: every mode
// byte but those two), "not covered" (only tests no valid
// calibration covered, from the instruments' ledgers; offered only while the
// archive shown keeps them, AllowNotCovered); below them a search box (never narrower than
// kSearchMinimumCharacters), "above" (only tests whose reading lies above a
// threshold typed as a reading is, "0.25 mg/L", or chosen from those set for
// the statistics, SetThresholds; empty: any) and how the instrument's dates
// read (day/month or month/day); below those "QA problems" (any status, any
// problem, or one reason of ledger/quality.h; offered only while the archive
// shown works QA statuses out, AllowQa). Every list is as wide as its longest text in the language in
// force, so none is cut. The bar holds no records and runs no query: it turns its
// controls into an archive::RecordFilter and says when they changed.
//
// A change of the filter is announced (filterChanged) once the controls have
// been still for kFilterDelayMs, so that typing in the search box queries
// once, not once a letter, and only while every ticked date is a real day
// (DateBox says why not) and the threshold reads (Fault says why not). The source and the date order are commands of
// their own, announced at once (sourceChosen, dateOrderChosen); the window
// decides what follows and shows the outcome (ShowSource, ShowDateOrder).
// SetFilter sets the controls to a filter without announcing anything (a
// window opened over another's filter).
#pragma once

#include "app/common/date_box.h"
#include "archive/record_page_source.h"
#include "calendar/calendar.h"
#include "statistics/readings.h"

#include <QStringList>
#include <QWidget>

#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QTimer;

namespace quillet {

inline constexpr int kFilterDelayMs = 150;  // typing pauses this long before the table follows
inline constexpr int kSearchMinimumCharacters = 20;  // the search box is never narrower

class ArchiveFilterBar : public QWidget {
    Q_OBJECT
public:
    // `centralSwitch`: whether the source switch is shown at all.
    ArchiveFilterBar(bool centralSwitch, QWidget* parent);

    // The records the controls ask for, with the instrument's dates read in
    // `order`.
    archive::RecordFilter Filter(calendar::DateOrder order) const;
    // Drops a change still waiting for the typing pause (the caller applies
    // the filter now).
    void DropPendingChange();
    // What is wrong with a ticked date box whose text is not a day (said
    // in the language in force); empty when both read. While one does not
    // read, no change is announced: the records stay filtered as before.
    QString DateFault() const;
    // DateFault, else what is wrong with the threshold typed in "above"
    // (not a reading); empty when the whole filter reads. While it does not,
    // no change is announced either.
    QString Fault() const;

    // The controls set to `filter` (its first instrument, added to the list
    // when missing; its dates, mode, "not covered" and search); nothing is
    // announced. The date order is the window's: ShowDateOrder.
    void SetFilter(const archive::RecordFilter& filter);

    // The instruments to choose from, after "All instruments"; the one
    // chosen stays chosen while it is listed.
    void SetInstruments(const QStringList& instruments);
    // The thresholds "above" offers (any other may be typed); what is typed
    // or chosen stays.
    void SetThresholds(const std::vector<statistics::Threshold>& thresholds);
    void ShowSource(bool central);
    void ShowDateOrder(calendar::DateOrder order);
    // Whether the archive shown keeps ledgers, so that "not covered" can be
    // asked; while not, the box is disabled and asks nothing.
    void AllowNotCovered(bool allowed);
    // Whether the archive shown works QA statuses out, so that "QA problems"
    // can be asked; while not, the list is disabled and asks nothing.
    void AllowQa(bool allowed);
    // Every text again, in the language in force; the choices stay. The
    // instruments' list is set again by SetInstruments.
    void Relabel();

    // --- the controls, for the window's tests ----------------------------
    QComboBox* SourceBox() const { return m_source; }
    QComboBox* InstrumentBox() const { return m_instrument; }
    QCheckBox* FromBox() const { return m_fromOn; }
    QCheckBox* ToBox() const { return m_toOn; }
    DateBox* FromDate() const { return m_from; }
    DateBox* ToDate() const { return m_to; }
    QComboBox* ModeBox() const { return m_mode; }
    QCheckBox* NotCoveredBox() const { return m_notCovered; }
    // Its items: any status (no data), any problem (ledger::kEveryQaReason),
    // then each reason in the order of ledger::QaReason (its bit).
    QComboBox* QaBox() const { return m_qa; }
    QLineEdit* SearchBox() const { return m_search; }
    QComboBox* DateOrderBox() const { return m_dateOrder; }
    QComboBox* AboveBox() const { return m_above; }

signals:
    void filterChanged();
    // A ticked date box, or the threshold, began or stopped reading (Fault).
    void dateFaultChanged();
    void sourceChosen(bool central);
    void dateOrderChosen(calendar::DateOrder order);

private:
    QString AboveFault() const;

    QLabel* m_sourceLabel = nullptr;
    QComboBox* m_source = nullptr;
    QLabel* m_instrumentLabel = nullptr;
    QComboBox* m_instrument = nullptr;
    QCheckBox* m_fromOn = nullptr;
    DateBox* m_from = nullptr;
    QCheckBox* m_toOn = nullptr;
    DateBox* m_to = nullptr;
    QLabel* m_modeLabel = nullptr;
    QComboBox* m_mode = nullptr;
    QCheckBox* m_notCovered = nullptr;
    QLabel* m_qaLabel = nullptr;
    QComboBox* m_qa = nullptr;
    QLabel* m_searchLabel = nullptr;
    QLineEdit* m_search = nullptr;
    QLabel* m_aboveLabel = nullptr;
    QComboBox* m_above = nullptr;
    QLabel* m_dateOrderLabel = nullptr;
    QComboBox* m_dateOrder = nullptr;
    QTimer* m_pause = nullptr;  // the typing pause
};

}  // namespace quillet
