/*
 * Keeps a set of controls and an archive::RecordFilter in step, both ways. An edit by the user
 * restarts the m_pause timer; when it runs out and Fault finds nothing wrong, filterChanged goes
 * out, and a listener can read the controls through Filter. The other way, SetFilter writes a
 * filter into the controls with their signals blocked. The constructor leaves the lists empty:
 * Relabel fills source, mode, QA problems and date order, SetInstruments and SetThresholds the
 * other two, and they have to run before a choice from those lists can be shown.
 */
#include "app/common/filter_bar.h"
#include "app/common/accessible_names.h"
#include "app/common/flow_layout.h"

#include "app/common/ui_text.h"
#include "calendar/calendar.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <tuple>

namespace quillet {
namespace {

// The digits read year, month, day: 7 March 2024 gives 2024 * 10000 + 3 * 100 + 7 = 20240307.
// DateOf undoes it: 20240307 / 100 is 202403, whose remainder by 100 is month 3.
std::int32_t DateKeyOf(const QDate& date) { return date.year() * 10000 + date.month() * 100 + date.day(); }
QDate DateOf(std::int32_t key) { return QDate(key / 10000, key / 100 % 100, key % 100); }

}  // namespace

ArchiveFilterBar::ArchiveFilterBar(bool centralSwitch, QWidget* parent) : QWidget(parent) {
    // Three rows, so that each control has the room its texts need in every
    // language: what narrows the records (source, instrument, dates, mode)
    // above, the search box and the date order below, the search box taking
    // what is left of the width, and the QA problems under them. Each row
    // wraps where a large font or a long language makes it wider than the
    // window (FlowLayout), a label staying on the line of the box it names.
    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(0, 0, 0, 0);  // lines up with the table below, as a row of the window's own
    auto* bar = new FlowLayout;
    auto* searchRow = new FlowLayout;
    auto* qaRow = new FlowLayout;  // the QA reasons are long texts: a row of their own
    rows->addLayout(bar);
    rows->addLayout(searchRow);
    rows->addLayout(qaRow);
    auto pair = [](FlowLayout* row, QWidget* label, QWidget* box) {
        auto* together = new QHBoxLayout;
        together->addWidget(label);
        together->addWidget(box, 1);
        row->AddLayout(together);
    };
    m_sourceLabel = new QLabel(this);
    m_source = new QComboBox(this);
    m_sourceLabel->setBuddy(m_source);
    // With both hidden their pair counts as empty, and FlowLayout leaves it out along with its
    // gap.
    m_sourceLabel->setVisible(centralSwitch);
    m_source->setVisible(centralSwitch);
    // activated comes only from a choice by the user, so setCurrentIndex in ShowSource and Relabel
    // announces nothing. Item 1 is the central archive, as Relabel adds them.
    connect(m_source, &QComboBox::activated, this, [this](int index) { emit sourceChosen(index == 1); });
    m_instrumentLabel = new QLabel(this);
    m_instrument = new QComboBox(this);
    m_instrument->setMinimumContentsLength(10);
    m_instrument->setSizeAdjustPolicy(QComboBox::AdjustToContents);  // "All instruments" whole in every language
    m_fromOn = new QCheckBox(this);
    m_from = new DateBox(QDate::currentDate().addMonths(-1), this);
    m_toOn = new QCheckBox(this);
    m_to = new DateBox(QDate::currentDate(), this);
    for (DateBox* edit : {m_from, m_to}) {
        edit->setEnabled(false);
        edit->setSizePolicy(QSizePolicy::Preferred, edit->sizePolicy().verticalPolicy());  // a day's width, no more
    }
    m_modeLabel = new QLabel(this);
    m_mode = new QComboBox(this);
    m_notCovered = new QCheckBox(this);
    m_searchLabel = new QLabel(this);
    m_search = new QLineEdit(this);
    m_search->setClearButtonEnabled(true);
    m_search->setSizePolicy(QSizePolicy::Expanding, m_search->sizePolicy().verticalPolicy());
    m_qaLabel = new QLabel(this);
    m_qa = new QComboBox(this);
    m_qaLabel->setBuddy(m_qa);
    m_aboveLabel = new QLabel(this);
    m_aboveLabel->setObjectName(QStringLiteral("aboveLabel"));
    m_above = new QComboBox(this);
    m_above->setObjectName(QStringLiteral("aboveThreshold"));
    // Has to be set before Relabel runs: lineEdit() is null for a combo box that is not editable.
    m_above->setEditable(true);
    m_above->setInsertPolicy(QComboBox::NoInsert);  // a typed threshold is not added to the list
    m_above->setMinimumContentsLength(10);          // "0.250 mg/L"
    m_above->setSizePolicy(QSizePolicy::Preferred, m_above->sizePolicy().verticalPolicy());
    m_dateOrderLabel = new QLabel(this);
    m_dateOrder = new QComboBox(this);
    for (QComboBox* box : {m_source, m_mode, m_qa, m_dateOrder}) box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_instrumentLabel->setBuddy(m_instrument);
    m_modeLabel->setBuddy(m_mode);
    m_searchLabel->setBuddy(m_search);
    m_dateOrderLabel->setBuddy(m_dateOrder);
    m_aboveLabel->setBuddy(m_above);
    pair(bar, m_sourceLabel, m_source);
    pair(bar, m_instrumentLabel, m_instrument);
    pair(bar, m_fromOn, m_from);
    pair(bar, m_toOn, m_to);
    pair(bar, m_modeLabel, m_mode);
    bar->addWidget(m_notCovered);
    pair(searchRow, m_searchLabel, m_search);
    pair(searchRow, m_aboveLabel, m_above);
    pair(searchRow, m_dateOrderLabel, m_dateOrder);
    pair(qaRow, m_qaLabel, m_qa);

    m_pause = new QTimer(this);
    m_pause->setSingleShot(true);
    m_pause->setInterval(kFilterDelayMs);
    connect(m_pause, &QTimer::timeout, this, [this] {
        // The fault is looked for when the pause ends, not at the edit, so the text as it then
        // stands decides. On a fault nothing is retried; the next edit starts the timer again.
        if (Fault().isEmpty()) emit filterChanged();
    });
    // start() on a running timer begins the count anew: edits at 0, 100 and 200 ms lead to one
    // timeout, at 350 ms.
    auto later = [this] { m_pause->start(); };
    // The lists report through activated, which a refill does not emit. toggled and textChanged
    // also fire on changes made by code, which is why SetFilter has to block them.
    connect(m_instrument, &QComboBox::activated, this, later);
    connect(m_mode, &QComboBox::activated, this, later);
    connect(m_notCovered, &QCheckBox::toggled, this, later);
    connect(m_qa, &QComboBox::activated, this, later);
    connect(m_search, &QLineEdit::textChanged, this, later);
    auto dateEdited = [this, later] {
        emit dateFaultChanged();
        later();
    };
    connect(m_from, &QLineEdit::textChanged, this, dateEdited);
    connect(m_to, &QLineEdit::textChanged, this, dateEdited);
    connect(m_above, &QComboBox::editTextChanged, this, [this, dateEdited] {
        // Red while it is not a reading, as a date box that is not a day.
        m_above->setStyleSheet(AboveFault().isEmpty() ? QString() : QStringLiteral("QComboBox { color: #b00000; }"));
        dateEdited();
    });
    connect(m_fromOn, &QCheckBox::toggled, this, [this, dateEdited](bool on) { m_from->setEnabled(on); dateEdited(); });
    connect(m_toOn, &QCheckBox::toggled, this, [this, dateEdited](bool on) { m_to->setEnabled(on); dateEdited(); });
    connect(m_dateOrder, &QComboBox::activated, this, [this](int index) {
        emit dateOrderChosen(index == 1 ? calendar::DateOrder::MonthDay : calendar::DateOrder::DayMonth);
    });
}

// Reads the controls as they stand without asking Fault: a threshold that does not parse leaves
// f.above empty, the same as a blank box. A caller that must tell the two apart asks Fault first.
archive::RecordFilter ArchiveFilterBar::Filter(calendar::DateOrder order) const {
    archive::RecordFilter f;
    if (m_instrument->currentIndex() > 0) f.instruments = {m_instrument->currentText().toStdU16String()};
    if (m_fromOn->isChecked()) f.fromDate = DateKeyOf(m_from->date());
    if (m_toOn->isChecked()) f.toDate = DateKeyOf(m_to->date());
    if (m_mode->currentIndex() > 0) f.mode = static_cast<archive::TestMode>(m_mode->currentData().toInt());
    f.above = statistics::ParseThreshold(m_above->currentText().toStdU16String());
    // A box disabled by AllowNotCovered keeps its tick, so the tick alone is not enough; once
    // enabled again it counts without a new click. The QA list below follows the same rule.
    f.notCovered = m_notCovered->isEnabled() && m_notCovered->isChecked();
    if (m_qa->isEnabled() && m_qa->currentIndex() > 0)
        f.qaProblems = static_cast<ledger::QaReasons>(m_qa->currentData().toUInt());
    f.search = m_search->text().trimmed().toStdU16String();
    f.dateOrder = order;
    return f;
}

void ArchiveFilterBar::SetFilter(const archive::RecordFilter& filter) {
    // The blockers hold until the function returns. They silence this class's own handlers too, so
    // what those would do, enabling the date boxes and clearing the threshold's red, is done by
    // hand below.
    const QSignalBlocker blockers[] = {QSignalBlocker(m_instrument), QSignalBlocker(m_fromOn),
                                       QSignalBlocker(m_toOn),       QSignalBlocker(m_from),
                                       QSignalBlocker(m_to),         QSignalBlocker(m_mode),
                                       QSignalBlocker(m_notCovered), QSignalBlocker(m_search),
                                       QSignalBlocker(m_qa),         QSignalBlocker(m_above)};
    if (!filter.instruments.empty()) {
        const QString id = ToQString(filter.instruments.front());
        // The list must already hold "All instruments": in an empty list the item added here would
        // be item 0, which Filter takes for no choice.
        if (m_instrument->findText(id) < 0) m_instrument->addItem(id);
        m_instrument->setCurrentIndex(m_instrument->findText(id));
    } else {
        m_instrument->setCurrentIndex(0);
    }
    for (auto [on, box, day] : {std::tuple{m_fromOn, m_from, filter.fromDate}, std::tuple{m_toOn, m_to, filter.toDate}}) {
        on->setChecked(day.has_value());
        box->setEnabled(day.has_value());
        if (day) box->setDate(DateOf(*day));
    }
    m_mode->setCurrentIndex(filter.mode ? m_mode->findData(static_cast<int>(*filter.mode)) : 0);
    m_above->setEditText(filter.above ? ToQString(filter.above->text) : QString());
    m_above->setStyleSheet(QString());
    m_notCovered->setChecked(filter.notCovered);
    // findData gives -1 for a set of reasons that no single item carries; max turns that into item
    // 0, any status. The uint matches the type Relabel stored.
    m_qa->setCurrentIndex(filter.qaProblems ? std::max(0, m_qa->findData(static_cast<uint>(*filter.qaProblems))) : 0);
    m_search->setText(ToQString(filter.search));
    // An edit made before this call may still be waiting, and its timeout would announce the
    // filter just set as a change.
    m_pause->stop();
}

void ArchiveFilterBar::DropPendingChange() { m_pause->stop(); }

// The from date is looked at first, so with both wrong its message is the one given. An unticked
// box is passed over, as Filter does not read it.
QString ArchiveFilterBar::DateFault() const {
    for (auto [on, box] : {std::pair{m_fromOn, m_from}, std::pair{m_toOn, m_to}})
        if (on->isChecked() && !box->HasDate()) return box->Fault();
    return {};
}

QString ArchiveFilterBar::AboveFault() const {
    const QString typed = m_above->currentText().trimmed();
    if (typed.isEmpty() || statistics::ParseThreshold(typed.toStdU16String())) return {};
    return UiText(u"ST_THRESHOLD_BAD").arg(typed);
}

QString ArchiveFilterBar::Fault() const {
    const QString date = DateFault();
    return date.isEmpty() ? AboveFault() : date;
}

void ArchiveFilterBar::SetThresholds(const std::vector<statistics::Threshold>& thresholds) {
    const QSignalBlocker blocker(m_above);
    // clear() wipes the edit line along with the items, and the first item added to an empty list
    // becomes current. So the text is saved first and put back last; the blocker keeps the steps
    // between from starting the timer.
    const QString typed = m_above->currentText();
    m_above->clear();
    m_above->addItem(QString());  // any reading
    for (const statistics::Threshold& t : thresholds) m_above->addItem(ToQString(t.text));
    m_above->setEditText(typed);
}

void ArchiveFilterBar::SetInstruments(const QStringList& instruments) {
    const QString current = m_instrument->currentIndex() > 0 ? m_instrument->currentText() : QString();
    m_instrument->clear();
    m_instrument->addItem(UiText(u"AW_ALL_INSTRUMENTS"));
    m_instrument->addItems(instruments);
    const int at = current.isEmpty() ? 0 : m_instrument->findText(current);
    // findText gives -1 when the instrument is gone, and the choice falls back to all. No
    // filterChanged follows, so a caller whose records should change has to ask Filter itself.
    m_instrument->setCurrentIndex(std::max(0, at));
}

void ArchiveFilterBar::ShowSource(bool central) { m_source->setCurrentIndex(central ? 1 : 0); }

void ArchiveFilterBar::ShowDateOrder(calendar::DateOrder order) {
    m_dateOrder->setCurrentIndex(order == calendar::DateOrder::MonthDay ? 1 : 0);
}

// Emits no filterChanged, though disabling a ticked box changes what Filter returns; the same goes
// for AllowQa.
void ArchiveFilterBar::AllowNotCovered(bool allowed) { m_notCovered->setEnabled(allowed); }

void ArchiveFilterBar::AllowQa(bool allowed) { m_qa->setEnabled(allowed); }

// The lists are emptied and refilled, and each choice is put back by index, which works because
// the items are added in the same order each time. On the first call the index is -1, and max
// makes it 0.
void ArchiveFilterBar::Relabel() {
    m_sourceLabel->setText(UiText(u"AW_SOURCE"));
    const int source = m_source->currentIndex();
    m_source->clear();
    m_source->addItem(UiText(u"AW_SOURCE_LOCAL"));
    m_source->addItem(UiText(u"AW_SOURCE_CENTRAL"));
    m_source->setCurrentIndex(std::max(0, source));
    m_instrumentLabel->setText(UiText(u"AW_INSTRUMENT"));
    m_fromOn->setText(UiText(u"AW_FROM"));
    m_toOn->setText(UiText(u"AW_TO"));
    // The day boxes stand beside check boxes, not labels: named by them.
    m_from->setAccessibleName(SpokenText(m_fromOn->text()));
    m_to->setAccessibleName(SpokenText(m_toOn->text()));
    m_from->Relabel();
    m_to->Relabel();
    m_modeLabel->setText(UiText(u"AW_MODE"));
    m_notCovered->setText(UiText(u"AW_NOT_COVERED"));
    m_notCovered->setToolTip(UiText(u"AW_NOT_COVERED_HINT"));
    m_searchLabel->setText(UiText(u"AW_SEARCH"));
    m_search->setPlaceholderText(UiText(u"AW_SEARCH_HINT"));
    // Never narrower than kSearchMinimumCharacters nor than its hint in the
    // language in force, beside the frame and the clear button.
    const QFontMetrics searchFont = m_search->fontMetrics();
    // With a 7 px average character, a 150 px hint and a font height of 16: the larger of 20 * 7 =
    // 140 and 150 + 7 = 157, plus 2 * 16, is 189. The placeholder has to be set before it is
    // measured.
    m_search->setMinimumWidth(std::max(kSearchMinimumCharacters * searchFont.averageCharWidth(),
                                       searchFont.horizontalAdvance(m_search->placeholderText()) +
                                           searchFont.averageCharWidth()) +
                              searchFont.height() * 2);
    m_search->setToolTip(UiText(u"AW_SEARCH_HINT"));
    NameClearButton(m_search);
    m_dateOrderLabel->setText(UiText(u"AW_DATE_ORDER"));
    m_aboveLabel->setText(UiText(u"AW_ABOVE"));
    m_above->setAccessibleName(UiText(u"AW_ABOVE"));
    m_above->lineEdit()->setAccessibleName(UiText(u"AW_ABOVE"));  // the box's own line is read apart
    m_above->setAccessibleDescription(UiText(u"AW_ABOVE_HINT"));
    m_above->setToolTip(UiText(u"AW_ABOVE_HINT"));
    m_above->lineEdit()->setPlaceholderText(UiText(u"AW_ABOVE_ANY"));
    // The box is as wide as "0.250 mg/L" or its empty-box hint in the language
    // in force, whichever is wider ("jeder Messwert"), with room for the edit's
    // own margins.
    const QFontMetrics aboveFont = m_above->lineEdit()->fontMetrics();
    // The hint's width counted in letters x, two added for the margins and one for the division
    // rounding down: a 90 px hint and a 6 px x give (90 + 12) / 6 + 1 = 18. The max avoids
    // dividing by zero.
    const int hintCharacters = (aboveFont.horizontalAdvance(m_above->lineEdit()->placeholderText()) +
                                aboveFont.horizontalAdvance(QLatin1Char('x')) * 2) /
                                   std::max(1, aboveFont.horizontalAdvance(QLatin1Char('x'))) + 1;
    m_above->setMinimumContentsLength(std::max(10, hintCharacters));

    const int mode = m_mode->currentIndex();
    m_mode->clear();
    const TestModeTexts modes = LookupListingModeTexts();
    m_mode->addItem(UiText(u"AW_ALL_MODES"));
    // Filter and SetFilter go by this data, not by the item's place or text. "All modes" has none;
    // Filter knows it by index 0.
    m_mode->addItem(ToQString(modes.mode0), static_cast<int>(archive::TestMode::Active));
    m_mode->addItem(ToQString(modes.mode1), static_cast<int>(archive::TestMode::Passive));
    m_mode->addItem(ToQString(modes.other), static_cast<int>(archive::TestMode::Refusal));
    m_mode->setCurrentIndex(std::max(0, mode));
    m_qaLabel->setText(UiText(u"AW_QA"));
    m_qa->setToolTip(UiText(u"AW_QA_HINT"));
    const int qa = m_qa->currentIndex();
    m_qa->clear();
    m_qa->addItem(UiText(u"AW_QA_ANY"));
    m_qa->addItem(UiText(u"AW_QA_PROBLEMS"), static_cast<uint>(ledger::kEveryQaReason));
    for (const ledger::QaReasonName& n : ledger::QaReasonNames())
        m_qa->addItem(UiText(QString::fromLatin1(n.key).toStdU16String()), static_cast<uint>(ledger::QaBit(n.reason)));
    m_qa->setCurrentIndex(std::max(0, qa));
    const int order = m_dateOrder->currentIndex();
    m_dateOrder->clear();
    // Index 1 means month first in ShowDateOrder and in the constructor's handler, so these two
    // items must keep their order.
    m_dateOrder->addItem(UiText(u"AW_DAY_MONTH"));
    m_dateOrder->addItem(UiText(u"AW_MONTH_DAY"));
    m_dateOrder->setCurrentIndex(std::max(0, order));
}

}  // namespace quillet
