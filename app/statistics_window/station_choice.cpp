#include "app/statistics_window/station_choice.h"

#include "app/common/accessible_names.h"
#include "app/common/filter_bar.h"
#include "app/common/ui_text.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include <algorithm>

namespace quillet {

StationChoice::StationChoice(std::vector<std::u16string> stations, QWidget* parent)
    : QWidget(parent), m_stations(std::move(stations)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    m_label = new QLabel(this);
    m_box = new QComboBox(this);
    m_label->setBuddy(m_box);
    m_box->setEditable(true);
    m_box->setInsertPolicy(QComboBox::NoInsert);
    m_box->setMinimumContentsLength(12);
    row->addWidget(m_label);
    row->addWidget(m_box);
    m_pause = new QTimer(this);
    m_pause->setSingleShot(true);
    m_pause->setInterval(kFilterDelayMs);
    connect(m_pause, &QTimer::timeout, this, &StationChoice::chosen);
    auto later = [this] { m_pause->start(); };
    connect(m_box, &QComboBox::activated, this, later);
    connect(m_box->lineEdit(), &QLineEdit::editingFinished, this, later);
}

std::u16string StationChoice::Station() const {
    // The first item is every station.
    const QString station = m_box->currentText().trimmed();
    if (station.isEmpty() || station == m_box->itemText(0)) return {};
    return station.toStdU16String();
}

void StationChoice::DropPendingChoice() { m_pause->stop(); }

void StationChoice::Relabel() {
    m_label->setText(UiText(u"ST_STATION"));
    // The box's own line is what takes the typing: named as the box is.
    m_box->lineEdit()->setAccessibleName(SpokenText(m_label->text()));
    const int station = m_box->currentIndex();
    m_box->clear();
    m_box->addItem(UiText(u"ST_ALL_STATIONS"));
    for (const std::u16string& s : m_stations) m_box->addItem(ToQString(s));
    m_box->setCurrentIndex(std::max(0, station));
}

}  // namespace quillet
