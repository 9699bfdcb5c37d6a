// The All Bridges window: every attached bridge in a table, read when the
// window opens and on Refresh; a plan typed or imported into it, checked
// as it is typed; applied, stopped and resumed by the tray's engine, with
// each row's state as it goes. Non-modal, beside the dialog. The bridges
// are worked on threads of their own (TrayRunner): this window's thread
// never waits on one.
#pragma once

#include "gui/allbridges/BridgeTableModel.h"
#include "gui/allbridges/RowFilter.h"
#include "gui/allbridges/TrayRunner.h"
#include "gui/platform/DeviceNotification.h"

#include <QSet>
#include <QWidget>
#include <functional>

class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableView;

namespace allbridges {

// The rows an apply cannot send, counted so that it says so: attached
// bridges whose read failed, and unplugged ones with a change planned.
struct PassedOver {
    int notRead = 0;
    int unplugged = 0;
    bool any() const { return notRead > 0 || unplugged > 0; }
};

class AllBridgesWindow : public QWidget {
    Q_OBJECT
public:
    // `inUsePath` gives the device path of the bridge the dialog is
    // connected to, empty for none: that bridge is never opened here.
    explicit AllBridgesWindow(std::function<QString()> inUsePath, QWidget* parent = nullptr);
    ~AllBridgesWindow() override;

    // The plan's name in its notes and the report: "All Bridges plan line 3: ...".
    static constexpr const char* kPlanName = "All Bridges plan";
    // How long a device may take to answer, as tamsel-cli's default.
    static constexpr int kTimeoutMs = 3000;
    // The window's width at first, in average characters of its font:
    // every column, and room for a message of a line or two.
    static constexpr int kDefaultWidthChars = 300;

    BridgeTableModel& model() { return m_model; }
    bool isBusy() const { return m_runner.isApplying() || m_runner.isReading(); }

    void refresh();
    void apply();
    void resume();
    void stop();
    void numberAddresses();
    void copyDown();
    void importPlan();
    void exportInventory();
    void exportPlan();
    void exportResults();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildControls();
    QSize defaultSize() const;
    void fitFrameToScreen();
    // Fits the columns to what they show, then the rows.
    void fitColumns();
    // Fits each row's height to its message, wrapped in the Message column.
    void fitRowsSoon();
    void updateControls();
    void say(const QString& text);
    void listProblems(const QStringList& problems);
    // Lists the bridges attached now: new ones get a row (an unplugged row
    // of the same serial number comes back), gone ones are greyed. Gives
    // the rows to read: every one, or only those new to this listing.
    std::vector<std::size_t> relist(bool newOnly);
    void readRows(const std::vector<std::size_t>& rows);
    // Tells in the status line how the reads now over ended, in place of
    // "Reading N bridges".
    void sayReadEnded();
    // Sends the rows `include` picks, with the former report for a resume.
    void run(const std::function<bool(const BridgeRow&)>& include, const tray::FormerReport& former,
             const QString& what);
    std::vector<std::size_t> selectedRows() const;
    bool saveText(const QString& caption, const QString& text);
    void onDeviceEvent(unsigned eventCode);

    void onBridgeRead(const QString& path, const tray::Outcome& outcome);
    void onRowStep(int line, tray::RowPhase phase);
    void onRowEnded(int line, const tray::Outcome& outcome, const QJsonObject& reportLine, int done,
                    int total);
    void onApplyFinished(const tray::ApplySummary& summary);

    std::function<QString()> m_inUsePath;
    BridgeTableModel m_model;
    RowFilter* m_proxy = nullptr;
    TrayRunner m_runner;
    platform::DeviceNotifyHandle m_notifications;
    // The last run's rows by plan line, and its report lines, for Resume.
    QSet<int> m_lastRun;
    tray::FormerReport m_former;
    // Hot-plugged bridges wait for the apply's end: an open while rows run
    // would take hidraw's lock from them.
    bool m_relistAfterApply = false;
    // The first show fits the frame, once the window system has one, into
    // the screen's available area.
    bool m_fittedToScreen = false;
    // A Refresh said "Reading N bridges": its end is said too. A hot-plug's
    // read says nothing, so as not to cover an apply's count.
    bool m_readAnnounced = false;
    // The rows the apply passed over when it began, told at its start and end.
    PassedOver m_passedOver;
    // The count and the last row ended, shown once per turn of the loop.
    QString m_progressText;
    int m_progressDone = 0;
    int m_progressTotal = 0;
    bool m_progressPending = false;
    bool m_fitPending = false;

    QTableView* m_table = nullptr;
    QLineEdit* m_filter = nullptr;
    QLineEdit* m_fillStart = nullptr;
    QLineEdit* m_reportFile = nullptr;
    QSpinBox* m_jobs = nullptr;
    QPushButton* m_refresh = nullptr;
    QPushButton* m_apply = nullptr;
    QPushButton* m_stop = nullptr;
    QPushButton* m_resume = nullptr;
    QPushButton* m_number = nullptr;
    QPushButton* m_copyDown = nullptr;
    QPushButton* m_import = nullptr;
    QPushButton* m_exportInventory = nullptr;
    QPushButton* m_exportPlan = nullptr;
    QPushButton* m_exportResults = nullptr;
    QPushButton* m_browseReport = nullptr;
    QListWidget* m_problems = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_status = nullptr;
};

// Shows the window beside `dialog`, made once and raised after.
AllBridgesWindow* showAllBridges(QWidget* dialog, std::function<QString()> inUsePath);

} // namespace allbridges
