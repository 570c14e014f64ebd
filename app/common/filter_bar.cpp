#include "app/common/filter_bar.h"

#include "app/common/ui_text.h"
#include "calendar/calendar.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <tuple>

namespace quillet {
namespace {

std::int32_t DateKeyOf(const QDate& date) { return date.year() * 10000 + date.month() * 100 + date.day(); }
QDate DateOf(std::int32_t key) { return QDate(key / 10000, key / 100 % 100, key % 100); }

}  // namespace

ArchiveFilterBar::ArchiveFilterBar(bool centralSwitch, QWidget* parent) : QWidget(parent) {
    // Two rows, so that each control has the room its texts need in every
    // language: what narrows the records (source, instrument, dates, mode)
    // above, the search box and the date order below, the search box taking
    // what is left of the width.
    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(0, 0, 0, 0);  // lines up with the table below, as a row of the window's own
    auto* bar = new QHBoxLayout;
    auto* searchRow = new QHBoxLayout;
    rows->addLayout(bar);
    rows->addLayout(searchRow);
    m_sourceLabel = new QLabel(this);
    m_source = new QComboBox(this);
    m_sourceLabel->setBuddy(m_source);
    bar->addWidget(m_sourceLabel);
    bar->addWidget(m_source);
    m_sourceLabel->setVisible(centralSwitch);
    m_source->setVisible(centralSwitch);
    connect(m_source, &QComboBox::activated, this, [this](int index) { emit sourceChosen(index == 1); });
    m_instrumentLabel = new QLabel(this);
    m_instrument = new QComboBox(this);
    m_instrument->setMinimumContentsLength(10);
    m_instrument->setSizeAdjustPolicy(QComboBox::AdjustToContents);  // "All instruments" whole in every language
    m_fromOn = new QCheckBox(this);
    m_from = new DateBox(QDate::currentDate().addMonths(-1), this);
    m_toOn = new QCheckBox(this);
    m_to = new DateBox(QDate::currentDate(), this);
    for (DateBox* edit : {m_from, m_to}) edit->setEnabled(false);
    m_modeLabel = new QLabel(this);
    m_mode = new QComboBox(this);
    m_notCovered = new QCheckBox(this);
    m_searchLabel = new QLabel(this);
    m_search = new QLineEdit(this);
    m_search->setClearButtonEnabled(true);
    m_search->setMinimumWidth(kSearchMinimumCharacters * m_search->fontMetrics().averageCharWidth() +
                              m_search->fontMetrics().height() * 2);  // the frame and the clear button
    m_dateOrderLabel = new QLabel(this);
    m_dateOrder = new QComboBox(this);
    for (QComboBox* box : {m_source, m_mode, m_dateOrder}) box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_instrumentLabel->setBuddy(m_instrument);
    m_modeLabel->setBuddy(m_mode);
    m_searchLabel->setBuddy(m_search);
    m_dateOrderLabel->setBuddy(m_dateOrder);
    bar->addWidget(m_instrumentLabel);
    bar->addWidget(m_instrument);
    bar->addWidget(m_fromOn);
    bar->addWidget(m_from);
    bar->addWidget(m_toOn);
    bar->addWidget(m_to);
    bar->addWidget(m_modeLabel);
    bar->addWidget(m_mode);
    bar->addWidget(m_notCovered);
    bar->addStretch(1);
    searchRow->addWidget(m_searchLabel);
    searchRow->addWidget(m_search, 1);
    searchRow->addWidget(m_dateOrderLabel);
    searchRow->addWidget(m_dateOrder);

    m_pause = new QTimer(this);
    m_pause->setSingleShot(true);
    m_pause->setInterval(kFilterDelayMs);
    connect(m_pause, &QTimer::timeout, this, [this] {
        if (DateFault().isEmpty()) emit filterChanged();
    });
    auto later = [this] { m_pause->start(); };
    connect(m_instrument, &QComboBox::activated, this, later);
    connect(m_mode, &QComboBox::activated, this, later);
    connect(m_notCovered, &QCheckBox::toggled, this, later);
    connect(m_search, &QLineEdit::textChanged, this, later);
    auto dateEdited = [this, later] {
        emit dateFaultChanged();
        later();
    };
    connect(m_from, &QLineEdit::textChanged, this, dateEdited);
    connect(m_to, &QLineEdit::textChanged, this, dateEdited);
    connect(m_fromOn, &QCheckBox::toggled, this, [this, dateEdited](bool on) { m_from->setEnabled(on); dateEdited(); });
    connect(m_toOn, &QCheckBox::toggled, this, [this, dateEdited](bool on) { m_to->setEnabled(on); dateEdited(); });
    connect(m_dateOrder, &QComboBox::activated, this, [this](int index) {
        emit dateOrderChosen(index == 1 ? calendar::DateOrder::MonthDay : calendar::DateOrder::DayMonth);
    });
}

archive::RecordFilter ArchiveFilterBar::Filter(calendar::DateOrder order) const {
    archive::RecordFilter f;
    if (m_instrument->currentIndex() > 0) f.instruments = {m_instrument->currentText().toStdU16String()};
    if (m_fromOn->isChecked()) f.fromDate = DateKeyOf(m_from->date());
    if (m_toOn->isChecked()) f.toDate = DateKeyOf(m_to->date());
    if (m_mode->currentIndex() > 0) f.mode = static_cast<std::uint8_t>(m_mode->currentData().toInt());
    f.notCovered = m_notCovered->isEnabled() && m_notCovered->isChecked();
    f.search = m_search->text().trimmed().toStdU16String();
    f.dateOrder = order;
    return f;
}

void ArchiveFilterBar::SetFilter(const archive::RecordFilter& filter) {
    const QSignalBlocker blockers[] = {QSignalBlocker(m_instrument), QSignalBlocker(m_fromOn),
                                       QSignalBlocker(m_toOn),       QSignalBlocker(m_from),
                                       QSignalBlocker(m_to),         QSignalBlocker(m_mode),
                                       QSignalBlocker(m_notCovered), QSignalBlocker(m_search)};
    if (!filter.instruments.empty()) {
        const QString id = ToQString(filter.instruments.front());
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
    m_notCovered->setChecked(filter.notCovered);
    m_search->setText(ToQString(filter.search));
    m_pause->stop();
}

void ArchiveFilterBar::DropPendingChange() { m_pause->stop(); }

QString ArchiveFilterBar::DateFault() const {
    for (auto [on, box] : {std::pair{m_fromOn, m_from}, std::pair{m_toOn, m_to}})
        if (on->isChecked() && !box->HasDate()) return box->Fault();
    return {};
}

void ArchiveFilterBar::SetInstruments(const QStringList& instruments) {
    const QString current = m_instrument->currentIndex() > 0 ? m_instrument->currentText() : QString();
    m_instrument->clear();
    m_instrument->addItem(UiText(u"AW_ALL_INSTRUMENTS"));
    m_instrument->addItems(instruments);
    const int at = current.isEmpty() ? 0 : m_instrument->findText(current);
    m_instrument->setCurrentIndex(std::max(0, at));
}

void ArchiveFilterBar::ShowSource(bool central) { m_source->setCurrentIndex(central ? 1 : 0); }

void ArchiveFilterBar::ShowDateOrder(calendar::DateOrder order) {
    m_dateOrder->setCurrentIndex(order == calendar::DateOrder::MonthDay ? 1 : 0);
}

void ArchiveFilterBar::AllowNotCovered(bool allowed) { m_notCovered->setEnabled(allowed); }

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
    m_modeLabel->setText(UiText(u"AW_MODE"));
    m_notCovered->setText(UiText(u"AW_NOT_COVERED"));
    m_notCovered->setToolTip(UiText(u"AW_NOT_COVERED_HINT"));
    m_searchLabel->setText(UiText(u"AW_SEARCH"));
    m_search->setPlaceholderText(UiText(u"AW_SEARCH_HINT"));
    m_search->setToolTip(UiText(u"AW_SEARCH_HINT"));
    m_dateOrderLabel->setText(UiText(u"AW_DATE_ORDER"));

    const int mode = m_mode->currentIndex();
    m_mode->clear();
    const TestModeTexts modes = LookupListingModeTexts();
    m_mode->addItem(UiText(u"AW_ALL_MODES"));
    m_mode->addItem(ToQString(modes.mode0), 0);
    m_mode->addItem(ToQString(modes.mode1), 1);
    m_mode->setCurrentIndex(std::max(0, mode));
    const int order = m_dateOrder->currentIndex();
    m_dateOrder->clear();
    m_dateOrder->addItem(UiText(u"AW_DAY_MONTH"));
    m_dateOrder->addItem(UiText(u"AW_MONTH_DAY"));
    m_dateOrder->setCurrentIndex(std::max(0, order));
}

}  // namespace quillet
