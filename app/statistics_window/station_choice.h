// station_choice.h - the Central view's choice of station: every station,
// or one by its name, picked from the stations offered or typed (any name
// may be typed: the server knows the stations, this desk need not).
// A choice is announced (chosen) after the filter bar's pause, so that
// picking from the list, which also ends the editing, counts once.
#pragma once

#include <QWidget>

#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QTimer;

namespace quillet {

class StationChoice : public QWidget {
    Q_OBJECT
public:
    StationChoice(std::vector<std::u16string> stations, QWidget* parent);

    // The station chosen; empty for every station.
    std::u16string Station() const;
    // Drops a choice still waiting for the pause (the caller counts now).
    void DropPendingChoice();
    void Relabel();  // the texts again, in the language in force; the choice stays
    QComboBox* Box() const { return m_box; }

signals:
    void chosen();

private:
    std::vector<std::u16string> m_stations;
    QLabel* m_label = nullptr;
    QComboBox* m_box = nullptr;
    QTimer* m_pause = nullptr;
};

}  // namespace quillet
