// The window's making, its controls' states, the listing of the bridges and
// their reads, and hot-plug.
#include "gui/allbridges/AllBridgesWindow.h"

#include "core/DeviceList.h"
#include "gui/allbridges/BridgeTable.h"
#include "gui/allbridges/FilePrompt.h"
#include "gui/allbridges/WindowRemedies.h"
#include "gui/platform/ScreenArea.h"
#include "tray/SharedSerial.h"
#include "tray/Shown.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace allbridges {

namespace {

// "1 bridge", "2 bridges".
QString bridgeCount(std::size_t count) {
    return count == 1 ? QStringLiteral("1 bridge") : QStringLiteral("%1 bridges").arg(count);
}

QPushButton* button(QWidget* owner, const char* name, const QString& text,
                    const QString& accessible) {
    auto* b = new QPushButton(text, owner);
    b->setObjectName(QLatin1String(name));
    b->setAccessibleName(accessible);
    b->setAutoDefault(false);
    return b;
}

// A label that names its buddy, for the keyboard and for screen readers.
QLabel* labelFor(QWidget* owner, const QString& text, QWidget* buddy, const QString& accessible) {
    auto* label = new QLabel(text, owner);
    label->setBuddy(buddy);
    buddy->setAccessibleName(accessible);
    return label;
}

} // namespace

AllBridgesWindow::AllBridgesWindow(std::function<QString()> inUsePath, QWidget* parent)
    : QWidget(parent, Qt::Window), m_inUsePath(std::move(inUsePath)) {
    setObjectName(QStringLiteral("AllBridgesWindow"));
    setWindowTitle(QStringLiteral("All Bridges"));
    setAccessibleName(QStringLiteral("All Bridges"));
    buildControls();

    connect(&m_runner, &TrayRunner::bridgeRead, this, &AllBridgesWindow::onBridgeRead);
    connect(&m_runner, &TrayRunner::readsFinished, this, [this] {
        fitColumns();
        if (m_readAnnounced && !m_runner.isReading()) {
            m_readAnnounced = false;
            sayReadEnded();
        }
        updateControls();
    });
    connect(&m_runner, &TrayRunner::rowStep, this, &AllBridgesWindow::onRowStep);
    connect(&m_runner, &TrayRunner::rowEnded, this, &AllBridgesWindow::onRowEnded);
    connect(&m_runner, &TrayRunner::rowDoneBefore, this, [this](int line) {
        const auto at = static_cast<std::size_t>(line - 2);
        if (at < m_model.rows().size()) {
            m_model.update(at, [](BridgeRow& row) { row.state = RowState::Ended; });
        }
    });
    connect(&m_runner, &TrayRunner::note, this,
            [this](const QString& text) { m_problems->addItem(text), m_problems->show(); });
    connect(&m_runner, &TrayRunner::applyFinished, this, &AllBridgesWindow::onApplyFinished);
    connect(&m_model, &BridgeTableModel::cellChecked, this,
            [this](const QModelIndex&, const QString& problem) { say(problem); });

    HidUartGuid hidClass{};
    HidUart_GetHidGuid(&hidClass);
    m_notifications = platform::RegisterDeviceNotification(
        this, hidClass,
        [this](unsigned eventCode, const platform::DeviceBroadcast*) { onDeviceEvent(eventCode); });
    refresh();
}

AllBridgesWindow::~AllBridgesWindow() = default;

void AllBridgesWindow::buildControls() {
    m_refresh = button(this, "refreshButton", QStringLiteral("&Refresh"),
                       QStringLiteral("Refresh: read every bridge again"));
    m_apply = button(this, "applyButton", QStringLiteral("&Apply"),
                     QStringLiteral("Apply the planned settings"));
    m_stop = button(this, "stopButton", QStringLiteral("S&top"),
                    QStringLiteral("Stop: finish the rows in progress, start no more"));
    m_resume = button(this, "resumeButton", QStringLiteral("Res&ume"),
                      QStringLiteral("Resume: run again the rows that did not end ok"));
    m_filter = new QLineEdit(this);
    m_filter->setObjectName(QStringLiteral("filterEdit"));
    m_filter->setClearButtonEnabled(true);
    m_filter->setPlaceholderText(QStringLiteral("serial, address or result"));
    m_jobs = new QSpinBox(this);
    m_jobs->setObjectName(QStringLiteral("jobsSpin"));
    m_jobs->setRange(0, 1024);
    m_jobs->setSpecialValueText(QStringLiteral("all"));

    m_fillStart = new QLineEdit(this);
    m_fillStart->setObjectName(QStringLiteral("fillStartEdit"));
    m_fillStart->setPlaceholderText(QStringLiteral("first IP address"));
    m_number = button(this, "numberButton", QStringLiteral("&Number IPs"),
                      QStringLiteral("Number the selected rows' IP addresses up from the first"));
    m_copyDown =
        button(this, "copyDownButton", QStringLiteral("&Copy Down"),
               QStringLiteral("Copy the first selected row's mask, gateway and DHCP down"));
    m_import = button(this, "importButton", QStringLiteral("&Import Plan..."),
                      QStringLiteral("Import a plan file"));
    m_exportInventory =
        button(this, "exportInventoryButton", QStringLiteral("Export In&ventory..."),
               QStringLiteral("Export the settings read as a plan file"));
    m_exportPlan = button(this, "exportPlanButton", QStringLiteral("Export &Plan..."),
                          QStringLiteral("Export the planned settings as a plan file"));
    m_exportResults = button(this, "exportResultsButton", QStringLiteral("Export R&esults..."),
                             QStringLiteral("Export the results as CSV"));
    m_reportFile = new QLineEdit(this);
    m_reportFile->setObjectName(QStringLiteral("reportEdit"));
    m_reportFile->setPlaceholderText(QStringLiteral("none"));
    m_browseReport = button(this, "reportBrowseButton", QStringLiteral("&Browse..."),
                            QStringLiteral("Choose the report file"));

    m_proxy = new RowFilter(this);
    m_proxy->setSourceModel(&m_model);
    m_proxy->setSortRole(Qt::DisplayRole);
    m_table = new BridgeTable(kMessage, this);
    m_table->setObjectName(QStringLiteral("bridgeTable"));
    m_table->setAccessibleName(QStringLiteral("Bridges"));
    m_table->setModel(m_proxy);
    m_table->setSortingEnabled(true);
    m_table->sortByColumn(-1, Qt::AscendingOrder);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                             QAbstractItemView::AnyKeyPressed);
    m_table->setTabKeyNavigation(false);
    // The Message column takes the width the others leave, and a long
    // message wraps onto lines of its row, so that it shows whole; the
    // cell's tool tip holds it too.
    m_table->horizontalHeader()->setStretchLastSection(true);
    connect(m_table->horizontalHeader(), &QHeaderView::sectionResized, this, [this](int column) {
        if (column == kMessage) {
            fitRowsSoon();
        }
    });
    // A sort or a filter moves the rows under the heights fitted to others.
    connect(m_proxy, &QAbstractItemModel::layoutChanged, this, [this] { fitRowsSoon(); });
    connect(m_proxy, &QAbstractItemModel::rowsInserted, this, [this] { fitRowsSoon(); });
    connect(m_proxy, &QAbstractItemModel::rowsRemoved, this, [this] { fitRowsSoon(); });
    m_table->verticalHeader()->setToolTip(QStringLiteral("the row's line in the plan"));

    m_problems = new QListWidget(this);
    m_problems->setObjectName(QStringLiteral("problemList"));
    m_problems->setAccessibleName(QStringLiteral("Problems"));
    m_problems->setMaximumHeight(m_problems->fontMetrics().height() * 6);
    m_problems->hide();
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("progressBar"));
    m_progress->setAccessibleName(QStringLiteral("Progress of the apply"));
    // No count to show before the first apply sets the range.
    m_progress->setRange(0, 1);
    m_progress->setValue(0);
    m_progress->setTextVisible(false);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("statusLine"));
    m_status->setAccessibleName(QStringLiteral("Status"));
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

    auto* top = new QHBoxLayout;
    for (QPushButton* b : {m_refresh, m_apply, m_stop, m_resume}) {
        top->addWidget(b);
    }
    top->addWidget(labelFor(this, QStringLiteral("At &once:"), m_jobs,
                            QStringLiteral("Bridges worked at once")));
    top->addWidget(m_jobs);
    top->addStretch();
    top->addWidget(labelFor(this, QStringLiteral("&Filter:"), m_filter,
                            QStringLiteral("Filter by serial, address or result")));
    top->addWidget(m_filter, 1);
    auto* fill = new QHBoxLayout;
    fill->addWidget(labelFor(this, QStringLiteral("Number &from:"), m_fillStart,
                             QStringLiteral("First IP address to number from")));
    fill->addWidget(m_fillStart);
    fill->addWidget(m_number);
    fill->addWidget(m_copyDown);
    fill->addStretch();
    for (QPushButton* b : {m_import, m_exportInventory, m_exportPlan, m_exportResults}) {
        fill->addWidget(b);
    }
    auto* report = new QHBoxLayout;
    report->addWidget(labelFor(this, QStringLiteral("Re&port file:"), m_reportFile,
                               QStringLiteral("Report file, JSON Lines; empty for none")));
    report->addWidget(m_reportFile, 1);
    report->addWidget(m_browseReport);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(fill);
    layout->addLayout(report);
    layout->addWidget(m_table, 1);
    layout->addWidget(m_problems);
    layout->addWidget(m_progress);
    layout->addWidget(m_status);

    connect(m_refresh, &QPushButton::clicked, this, &AllBridgesWindow::refresh);
    connect(m_apply, &QPushButton::clicked, this, &AllBridgesWindow::apply);
    connect(m_stop, &QPushButton::clicked, this, &AllBridgesWindow::stop);
    connect(m_resume, &QPushButton::clicked, this, &AllBridgesWindow::resume);
    connect(m_number, &QPushButton::clicked, this, &AllBridgesWindow::numberAddresses);
    connect(m_copyDown, &QPushButton::clicked, this, &AllBridgesWindow::copyDown);
    connect(m_import, &QPushButton::clicked, this, &AllBridgesWindow::importPlan);
    connect(m_exportInventory, &QPushButton::clicked, this, &AllBridgesWindow::exportInventory);
    connect(m_exportPlan, &QPushButton::clicked, this, &AllBridgesWindow::exportPlan);
    connect(m_exportResults, &QPushButton::clicked, this, &AllBridgesWindow::exportResults);
    connect(m_browseReport, &QPushButton::clicked, this, [this] {
        const QString path = askForFile(this, QStringLiteral("Report File"), FileUse::Save,
                                        QStringLiteral("JSON Lines (*.jsonl);;All files (*)"));
        if (!path.isEmpty()) {
            m_reportFile->setText(path);
        }
    });
    connect(m_filter, &QLineEdit::textChanged, m_proxy, &RowFilter::setTyped);
    // The cell under the keyboard tells its problem in the status line.
    connect(m_table->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                const QString problem = current.data(Qt::ToolTipRole).toString();
                if (!problem.isEmpty()) {
                    say(problem);
                }
            });
    resize(defaultSize());
    updateControls();
}

QSize AllBridgesWindow::defaultSize() const {
    // Wide enough for the columns and a message of a line or two, but no
    // wider than nine tenths of the screen, so that the dialog it was opened
    // from stays in sight beside it.
    QSize wanted(fontMetrics().averageCharWidth() * kDefaultWidthChars,
                 fontMetrics().height() * 24);
    const QRect area = platform::AvailableArea(*this);
    if (!area.isEmpty()) {
        wanted = wanted.boundedTo(QSize(area.width() * 9 / 10, area.height()));
    }
    return wanted.expandedTo(minimumSizeHint());
}

void AllBridgesWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!std::exchange(m_fittedToScreen, true)) {
        // The frame is known only once the window is on the screen (on
        // Wayland the program draws it, on X11 the window manager adds it).
        QTimer::singleShot(0, this, &AllBridgesWindow::fitFrameToScreen);
    }
}

void AllBridgesWindow::fitFrameToScreen() {
    // A window as wide as the screen with its frame on top sticks out by
    // the frame: its title bar's boxes end off the screen.
    const QRect area = platform::AvailableArea(*this);
    const QSize frame = frameGeometry().size() - size();
    if (area.isEmpty() || frame.isEmpty()) {
        return;
    }
    const QSize room = (area.size() - frame).expandedTo(minimumSizeHint());
    if (width() > room.width() || height() > room.height()) {
        resize(size().boundedTo(room));
    }
}

void AllBridgesWindow::fitColumns() {
    // Every column but the message's, which takes the width they leave:
    // sized to its contents, it would push itself past the view's edge.
    for (int column = 0; column < kColumnCount; ++column) {
        if (column != kMessage) {
            m_table->resizeColumnToContents(column);
        }
    }
    fitRowsSoon();
}

void AllBridgesWindow::fitRowsSoon() {
    // Once per turn of the loop, however many rows changed in it.
    if (m_fitPending) {
        return;
    }
    m_fitPending = true;
    QTimer::singleShot(0, this, [this] {
        m_fitPending = false;
        m_table->resizeRowsToContents();
    });
}

void AllBridgesWindow::updateControls() {
    const bool applying = m_runner.isApplying();
    const bool idle = !applying && !m_runner.isReading();
    m_refresh->setEnabled(idle);
    m_apply->setEnabled(idle);
    m_resume->setEnabled(idle && !m_lastRun.isEmpty());
    m_stop->setEnabled(applying);
    for (QWidget* w : std::initializer_list<QWidget*>{m_number, m_copyDown, m_import, m_jobs,
                                                      m_reportFile, m_browseReport}) {
        w->setEnabled(!applying);
    }
    m_model.setLocked(applying);
}

void AllBridgesWindow::say(const QString& text) {
    m_status->setText(text);
}

void AllBridgesWindow::listProblems(const QStringList& problems) {
    m_problems->clear();
    m_problems->addItems(problems);
    m_problems->setVisible(!problems.isEmpty());
}

std::vector<std::size_t> AllBridgesWindow::relist(bool newOnly) {
    const QString inUse = m_inUsePath ? m_inUsePath() : QString();
    QSet<QString> listed;
    QSet<QString> serialsToRead;
    std::vector<std::size_t> toRead;
    QStringList notes;
    const std::vector<core::BridgeListing> listing = core::listBridges();
    for (const core::BridgeListing& bridge : listing) {
        if (listed.contains(bridge.path)) {
            continue;
        }
        listed.insert(bridge.path);
        std::optional<std::size_t> at = m_model.findPath(bridge.path);
        const bool known = at.has_value();
        if (!at) {
            at = m_model.findUnplugged(bridge.serialNumber);
        }
        if (!at) {
            BridgeRow row;
            row.serial = bridge.serialNumber;
            at = m_model.append(row);
        }
        const bool busy = bridge.path == inUse;
        m_model.update(*at, [&](BridgeRow& row) {
            row.path = bridge.path;
            row.product = bridge.product;
            row.present = true;
            row.inUse = busy;
        });
        if (busy) {
            continue;
        }
        // As inventory does, a serial number listed for a second bridge is
        // read once: a plan cannot tell the two apart.
        if (serialsToRead.contains(bridge.serialNumber)) {
            notes.append(
                QStringLiteral("%1 has the serial number %2 of another bridge: only one "
                               "of them is read, and a plan cannot tell them apart; "
                               "give each bridge a serial number of its own")
                    .arg(tray::printable(bridge.path), tray::printable(bridge.serialNumber)));
            // Its row tells the same, rather than "reading" for ever.
            m_model.update(*at, [&](BridgeRow& row) {
                row.read = tray::sharedSerialRefusal(bridge.serialNumber, QStringLiteral("reading"),
                                                     listing, windowRemedies(WindowStep::Reading))
                               .value_or(tray::Outcome{});
                row.wasRead = false;
                row.state = RowState::ReadFailed;
            });
            continue;
        }
        serialsToRead.insert(bridge.serialNumber);
        if (!newOnly || !known) {
            toRead.push_back(*at);
        }
    }
    for (std::size_t i = 0; i < m_model.rows().size(); ++i) {
        if (!listed.contains(m_model.row(i).path) && m_model.row(i).present) {
            m_model.update(i, [](BridgeRow& row) { row.present = false; });
        }
    }
    if (!notes.isEmpty()) {
        listProblems(notes);
    }
    return toRead;
}

void AllBridgesWindow::readRows(const std::vector<std::size_t>& rows) {
    QStringList serials;
    QStringList paths;
    for (const std::size_t at : rows) {
        m_model.update(at, [](BridgeRow& row) { row.state = RowState::Reading; });
        serials.append(m_model.row(at).serial);
        paths.append(m_model.row(at).path);
    }
    m_runner.read(serials, paths, kTimeoutMs, windowRemedies(WindowStep::Reading));
    updateControls();
}

void AllBridgesWindow::refresh() {
    if (isBusy()) {
        return;
    }
    listProblems({});
    const std::vector<std::size_t> rows = relist(false);
    m_model.recheck();
    say(m_model.rows().empty()
            ? QStringLiteral("No bridge is attached; plug the bridges in, then Refresh")
            : QStringLiteral("Reading %1").arg(bridgeCount(rows.size())));
    m_readAnnounced = !rows.empty();
    readRows(rows);
}

void AllBridgesWindow::onDeviceEvent(unsigned eventCode) {
    if (eventCode != platform::DBT_DEVICEARRIVAL &&
        eventCode != platform::DBT_DEVICEREMOVECOMPLETE) {
        return;
    }
    if (m_runner.isApplying()) {
        // A removal greys its row now (the row's own result tells the rest);
        // an arrival is read once the apply ends.
        m_relistAfterApply = true;
        if (eventCode == platform::DBT_DEVICEARRIVAL) {
            return;
        }
        QSet<QString> listed;
        for (const core::BridgeListing& bridge : core::listBridges()) {
            listed.insert(bridge.path);
        }
        for (std::size_t i = 0; i < m_model.rows().size(); ++i) {
            if (m_model.row(i).present && !listed.contains(m_model.row(i).path)) {
                m_model.update(i, [](BridgeRow& row) { row.present = false; });
            }
        }
        return;
    }
    // Only the bridges new since the last listing are read.
    readRows(relist(true));
}

void AllBridgesWindow::sayReadEnded() {
    // Else "Reading N bridges" would stand on in the status line.
    int ready = 0;
    int failed = 0;
    for (const BridgeRow& row : m_model.rows()) {
        ready += row.present && row.state == RowState::Ready;
        failed += row.present && row.state == RowState::ReadFailed;
    }
    say(QStringLiteral("Read %1: %2 ready, %3 failed (each row's message says why)")
            .arg(bridgeCount(static_cast<std::size_t>(ready + failed)))
            .arg(ready)
            .arg(failed));
}

void AllBridgesWindow::onBridgeRead(const QString& path, const tray::Outcome& outcome) {
    const std::optional<std::size_t> at = m_model.findPath(path);
    if (!at) {
        return;
    }
    m_model.update(*at, [&](BridgeRow& row) {
        row.read = outcome;
        // As inventory takes it: every answer came, if not all readable.
        row.wasRead = outcome.exitCode == 0 || outcome.result == tray::Result::Unconfirmed;
        row.state = row.wasRead ? RowState::Ready : RowState::ReadFailed;
    });
    m_model.recheck();
    fitRowsSoon();
    if (!m_runner.isReading()) {
        updateControls();
    }
}

AllBridgesWindow* showAllBridges(QWidget* dialog, std::function<QString()> inUsePath) {
    auto* window = dialog->findChild<AllBridgesWindow*>(QStringLiteral("AllBridgesWindow"),
                                                        Qt::FindDirectChildrenOnly);
    if (!window) {
        window = new AllBridgesWindow(std::move(inUsePath), dialog);
    }
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

} // namespace allbridges
