// main_dialog.h - the main window.
//
// app/main_window/ holds this window and its parts, each with one job:
//   main_dialog           the window: owns the controls, the fonts and the
//                         serial link, and wires them (this file); its
//                         calls sit by concern in main_dialog.cpp (making
//                         the window, the list, the timer, closing),
//                         main_dialog_link.cpp (Connect, Read, the status),
//                         main_dialog_language.cpp (the Language menu and a
//                         switch) and main_dialog_outputs.cpp (Export,
//                         Print, Archive)
//   main_dialog_template  the controls as data: numbers, texts, places,
//                         fonts, anchors; dialog_units turns the places
//                         into pixels, anchor_layout keeps them as the
//                         window is resized, window_fonts makes the fonts
//   record_list_model, record_list_view   the record list, read on demand
//   status_label          the coloured status label (CTovirStatic)
//   multiline_button      buttons whose texts wrap
//   button_rule           which buttons may be pressed, as a pure rule
//   connect_details       why no instrument was found, in words to act on
//   device_arrival_notifier   a signal when a serial device is plugged in
//   list_view_source, export_file_dialog   Export: the list as the workbook
//                         writer reads it, and where the file goes
//   archive_hookup        every downloaded frame into the archive
//
// CQuilletDlg is the program's main window. It owns its controls, the four
// fonts and the SerialPort (with the downloaded records), and wires the
// buttons to the layers below: Connect device and Read to the device layer,
// the list to the records, Export to the workbook writer, Print to the report,
// the Language menu to the language files, Archive to the archive window
// (app/archive_window/). It decides little itself: which buttons are enabled
// comes from ComputeButtonStates (button_rule.h).
//
// Threads. Everything here runs on the user-interface thread, except
// RecordsArrived and LinkLost, which the SerialPort's reader thread calls;
// they only post queued calls back to the window. Arrivals are coalesced:
// while one arrival call is pending, later announcements only raise the
// count it will show, so a burst of records costs a few row insertions, not
// one per record.
//
// Closing. Esc, Enter while no push button has the focus, and the close box
// end the window; the serial link is closed as the window closes (and again,
// harmlessly, when the object is destroyed).
#pragma once

#include "app/main_window/connect_details.h"
#include "app/main_window/device_arrival_notifier.h"
#include "app/main_window/main_dialog_template.h"
#include "device/serial_port.h"
#include "export/list_export.h"
#include "lang/language.h"

#include <QColor>
#include <QDialog>
#include <QFont>
#include <QTimer>

#include <QPointer>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QGroupBox;
class QLabel;
class QString;
class QMenu;
class QPushButton;

namespace quillet {

class ArchiveWindow;
class ArchiveHookup;
class CalibrationStatusLine;
class CTovirStatic;
class RecordListModel;
class RecordListView;

// A millisecond tick counter that wraps at 2^32, like the system's.
using TickSource = std::function<std::uint32_t()>;
std::uint32_t SystemTickCount();

struct DialogOptions {
    std::vector<std::string> portOverrides;  // --port values; empty: discover
    TickSource tickCount = SystemTickCount;  // tests inject their own clock
    bool startTimer = true;                  // tests call OnTimer themselves
    // Where new serial devices appear; empty: not watched. While not
    // connected, a new one makes Connect run once by itself.
    std::filesystem::path deviceFolder = "/dev";
    int arrivalSettleMs = 1000;              // let the device settle (udev sets its group)
    std::filesystem::path archiveFile;       // empty: the default archive
    // The clock by which a download that fell quiet for a second is judged
    // complete in the archive; tests set their own.
    std::function<std::chrono::steady_clock::time_point()> archiveClock = std::chrono::steady_clock::now;
    // How long a write waits for another program holding the archive before
    // the archive line says the records wait; none: the writer's own.
    std::optional<std::chrono::milliseconds> archiveBusyTimeout;
};

class CQuilletDlg : public QDialog, public RelabelTarget, public RecordSink {
    Q_OBJECT
public:
    explicit CQuilletDlg(DialogOptions options = {}, QWidget* parent = nullptr);
    ~CQuilletDlg() override;

    // --- commands (the buttons, the menu and the timer call these) ------
    void OnConnect();                     // probe the ports, start the reader
    void OnRead();                        // empty the list, ask for the records
    // Save the list as a workbook: the dialog opens in the folder of the last
    // export (remembered in the user's Setting.lang), else in Documents;
    // ".xls" is added to a name without an extension, and replacing an
    // existing file is asked about here, after that.
    void OnExport();
    // Writes the list to `path` and tells the user of a failure or of rows
    // left out; silent on success. OnExport calls it after the save dialog.
    ExportResult ExportTo(const QString& path);
    void OnPrint();                       // print the selected record
    void OnArchive();                     // open (or raise) the archive window
    ArchiveWindow* ArchiveView() const;   // the open archive window, or null
    void OnLanguage();                    // open the language menu under its button
    void OnLanguageCommand(int command);  // 32771..32773; other numbers do nothing
    void ApplyLanguage(std::u16string_view fileName);
    void OnTimer();                       // enable and disable the buttons
    void OnRecordsArrived(std::size_t count);  // show `count` rows
    // The link went away: the records stay; the status label says how many,
    // in the failure colour, and the Details say what to check.
    void OnLinkLost();
    // Shows why no instrument was found (or why the link was lost), per port
    // and what to do; the Details link beside the status label calls it.
    void OnDetails();
    // A serial device appeared: while not connected, Connect runs once after
    // the settle time, however many devices appear meanwhile.
    void OnDeviceArrived();

    // --- set-up steps, re-run by a language switch -----------------------
    void InitListColumns();
    void LoadTestModeTexts();

    // --- RelabelTarget ---------------------------------------------------
    int DialogId() const override { return kMainDialogTemplate; }
    std::vector<int> ChildIds() const override;
    void SetCaption(const std::u16string& text) override;
    void SetChildText(int id, const std::u16string& text) override;

    // --- RecordSink (reader thread) ----------------------------------------
    void RecordsArrived(std::size_t count) override;
    void LinkLost() override;

    // --- state, for the window's own tests and tools ---------------------
    QWidget* Control(int id) const;  // null for an unknown number
    RecordListView* List() const { return m_listRecords; }
    CTovirStatic* Status() const { return m_staticStatus; }
    QLabel* DetailsLink() const { return m_detailsLink; }
    CalibrationStatusLine* Calibration() const { return m_calibration; }
    ArchiveWindow* OpenArchiveWindow() const;  // the archive window Archive opened; null when none is open
    const QString& DetailsText() const { return m_strDetails; }
    RecordListModel& Model() const { return *m_model; }
    SerialPort& Port() { return m_port; }
    ArchiveHookup& Archive() { return *m_archive; }
    bool IsConnected() const { return m_bConnected; }
    const std::u16string& DeviceText() const { return m_strDeviceText; }
    std::uint32_t LastArrival() const { return m_dwLastArrival; }
    // The selected row of the list (the selection, not the current index).
    std::optional<std::size_t> SelectedRow() const;
    const QFont& ButtonFont() const { return m_fontButton; }
    const QFont& ListFont() const { return m_fontList; }
    const QFont& StatusFont() const { return m_fontStatus; }
    const QFont& ConnectFont() const { return m_fontConnect; }

    // The language menu: "English", "Polski", "Deutsch", each carrying its
    // command number as data. The caller owns the menu.
    static std::unique_ptr<QMenu> BuildLanguageMenu(QWidget* parent);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void done(int result) override;

private:
    void CreateControls();
    void OnInitDialog();
    // Alt and a letter for each button, none shared, chosen anew in the
    // texts a relabel brought (their stored texts stay as they are).
    void MarkButtonLetters();
    void ShowConnectionStatus(std::uint32_t format);
    // The calibration line of the instrument connected, read again (after a
    // Connect, a download into the archive, a ledger entry added); hidden
    // while none is connected.
    void ShowCalibration();
    // Widens the window when the calibration line's text needs more room.
    void WidenForCalibration();
    void SetStatus(const QString& text, QColor colour, std::uint32_t format);
    void HandleArrival();

    DialogOptions m_options;

    // Controls, in template order; the window owns them.
    std::vector<std::pair<int, QWidget*>> m_controls;
    QGroupBox* m_groupBox = nullptr;
    CTovirStatic* m_staticStatus = nullptr;
    RecordListView* m_listRecords = nullptr;
    QPushButton* m_buttonRead = nullptr;
    QPushButton* m_buttonExport = nullptr;
    QPushButton* m_buttonConnect = nullptr;
    QPushButton* m_buttonPrint = nullptr;
    QPushButton* m_buttonLanguage = nullptr;
    QLabel* m_detailsLink = nullptr;  // "Details", shown while not connected
    CalibrationStatusLine* m_calibration = nullptr;  // the instrument's calibration, shown while connected
    QPushButton* m_buttonArchive = nullptr;
    QPointer<ArchiveWindow> m_archiveWindow;

    SerialPort m_port;
    ArchiveHookup* m_archive = nullptr;  // every frame is archived (owned by the window)
    RecordListModel* m_model = nullptr;  // owned by the window (QObject parent)

    QFont m_fontButton;
    QFont m_fontList;
    QFont m_fontStatus;
    QFont m_fontConnect;

    bool m_bConnected = false;
    std::uint32_t m_dwLastArrival = 0;
    std::u16string m_strDeviceText;
    bool m_bLanguageSaveReported = false;  // a failed language save is told once
    bool m_bLinkLost = false;               // not connected because the link went away
    std::optional<PortCandidate> m_linkPort;  // the port of the last link
    std::vector<PortReport> m_portReports;  // why each port failed at the last Connect
    QString m_strDetails;                   // what the Details show

    QTimer m_timer;  // the button timer, 1000 ms
    std::unique_ptr<DeviceArrivalNotifier> m_arrivals;  // new serial devices
    QTimer m_arrivalConnect;  // one Connect, a settle time after the first arrival

    // Shared with the reader thread.
    std::atomic<std::size_t> m_announced{0};     // latest count announced
    std::atomic<bool> m_arrivalPending{false};   // a queued arrival call is on its way
    std::atomic<unsigned> m_linkGeneration{0};   // bumped by every Connect
};

}  // namespace quillet
