#include "gui/bench/BenchWindow.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace gui::bench {

namespace {

enum Column { SerialColumn, ProductColumn, PluggedColumn, FirstSettingColumn };
constexpr int kStreamColumn = FirstSettingColumn + sim::XkvDevice::kSettingCount;

constexpr std::array<const char*, sim::XkvDevice::kSettingCount> kSettingNames{"Ip", "Mac", "Mask",
                                                                               "Gateway", "Dhcp"};
constexpr std::array<const char*, kStreamColumn + 1> kHeadings{
    "Serial number", "Product", "Plugged", "IP address", "MAC address",
    "Subnet mask",   "Gateway", "DHCP",    "Streaming"};

// Every text on the bench may come from a device or a bridge, so none is
// ever read as rich text.
QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QString settingText(const sim::XkvDevice& device, sim::XkvDevice::Setting which) {
    const std::string& value = device.setting(which);
    if (which == sim::XkvDevice::Dhcp && value == protocol::kDhcpOn) {
        return QStringLiteral("Enabled");
    }
    if (which == sim::XkvDevice::Dhcp && value == protocol::kDhcpOff) {
        return QStringLiteral("Disabled");
    }
    return QString::fromStdString(value);
}

// A plain QWidget reaches accessibility clients as a client area (a
// "filler"), which screen readers do not list among the windows; the bench
// is a window of its own.
QAccessibleInterface* benchWindowAccessible(const QString& className, QObject* object) {
    if (className == QLatin1String(BenchWindow::staticMetaObject.className()) &&
        object != nullptr && object->isWidgetType()) {
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
    }
    // Null tells Qt that this factory does not handle the class, so it goes on to look elsewhere.
    return nullptr;
}

} // namespace

BenchWindow::BenchWindow(sim::Bench& bench, QWidget* parent)
    : QWidget(parent, Qt::Window), m_bench(bench) {
    static const bool accessibleAsWindow = [] {
        QAccessible::installFactory(&benchWindowAccessible);
        return true;
    }();
    Q_UNUSED(accessibleAsWindow);
    setObjectName(QStringLiteral("BenchWindow"));
    setWindowTitle(QStringLiteral("Ondaro bench"));

    // The rows sit in a scroll area, so that on a screen narrower than the
    // table (at a large scale) every column can still be reached.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("BenchScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    auto* table = new QWidget(m_scroll);
    m_scroll->setWidget(table);
    outer->addWidget(m_scroll);

    auto* layout = new QVBoxLayout(table);
    m_grid = new QGridLayout;
    m_grid->setHorizontalSpacing(16);
    for (int column = 0; column < static_cast<int>(kHeadings.size()); ++column) {
        QLabel* heading = plainLabel(QString::fromLatin1(kHeadings[column]), this);
        QFont bold = heading->font();
        bold.setBold(true);
        heading->setFont(bold);
        m_grid->addWidget(heading, 0, column);
    }
    layout->addLayout(m_grid);
    layout->addStretch(1);

    auto* buttons = new QHBoxLayout;
    auto* add = new QPushButton(QStringLiteral("Add bridge"), this);
    add->setObjectName(QStringLiteral("AddBridge"));
    connect(add, &QPushButton::clicked, this, [this] {
        m_bench.addBridgeWithNextSerial(true);
        refresh();
    });
    buttons->addWidget(add);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    refresh();
    // The dialog changes a device's settings through the bridge, and tests
    // or the bench may set them directly; neither tells us, so poll.
    connect(&m_refreshTimer, &QTimer::timeout, this, &BenchWindow::refresh);
    m_refreshTimer.start(kRefreshIntervalMs);
}

QSize BenchWindow::sizeHint() const {
    // A scroll area's own hint stops well short of a wide table.
    const QWidget* table = m_scroll->widget();
    const QSize inner = table->sizeHint();
    const int scrollBar = m_scroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    return {inner.width(), inner.height() + scrollBar};
}

void BenchWindow::placeInArea(const QRect& area, int frameWidth, int frameHeight) {
    const QSize wanted = sizeHint();
    const QSize room(area.width() - frameWidth, area.height() - frameHeight);
    resize(wanted.boundedTo(room));
    // The top right corner keeps the bench clear of the dialog, which
    // centres itself, on any usual screen size.
    constexpr int kGap = 16;
    const int outerWidth = width() + frameWidth;
    move(std::max(area.left(), area.right() + 1 - outerWidth - kGap),
         std::min(area.top() + kGap,
                  std::max(area.top(), area.bottom() + 1 - height() - frameHeight)));
}

void BenchWindow::addRow(std::shared_ptr<sim::EmulatedBridge> bridge) {
    const int gridRow = static_cast<int>(m_rows.size()) + 1;
    const QString serial = QString::fromStdString(bridge->identity().serialNumber);
    const QString name = QStringLiteral("BenchRow_") + serial;
    Row row;

    QLabel* serialLabel = plainLabel(serial, this);
    serialLabel->setObjectName(name);
    m_grid->addWidget(serialLabel, gridRow, SerialColumn);
    QLabel* product = plainLabel(QString::fromStdString(bridge->identity().product), this);
    product->setObjectName(name + QStringLiteral("_Product"));
    m_grid->addWidget(product, gridRow, ProductColumn);

    row.plugged = new QCheckBox(QStringLiteral("Plugged"), this);
    row.plugged->setObjectName(name + QStringLiteral("_Plugged"));
    row.plugged->setAccessibleName(QStringLiteral("Plug ") + serial);
    sim::EmulatedBridge* target = bridge.get();
    connect(row.plugged, &QCheckBox::toggled, this,
            [this, target](bool checked) { setPlugged(*target, checked); });
    m_grid->addWidget(row.plugged, gridRow, PluggedColumn);

    if (sim::Bench::xkvDevice(*bridge)) {
        for (int i = 0; i < sim::XkvDevice::kSettingCount; ++i) {
            row.settings[i] = plainLabel(QString(), this);
            row.settings[i]->setObjectName(name + QLatin1Char('_') +
                                           QString::fromLatin1(kSettingNames[i]));
            row.settings[i]->setTextInteractionFlags(Qt::TextSelectableByMouse);
            m_grid->addWidget(row.settings[i], gridRow, FirstSettingColumn + i);
        }
        auto* stream = new QCheckBox(QStringLiteral("Streaming"), this);
        stream->setObjectName(name + QStringLiteral("_Stream"));
        stream->setAccessibleName(QStringLiteral("Stream lines from ") + serial);
        connect(stream, &QCheckBox::toggled, this,
                [this, target](bool checked) { setStreaming(*target, checked); });
        m_grid->addWidget(stream, gridRow, kStreamColumn);
    } else {
        QLabel* none = plainLabel(QStringLiteral("no XKV device"), this);
        none->setObjectName(name + QStringLiteral("_NoDevice"));
        none->setEnabled(false);
        m_grid->addWidget(none, gridRow, FirstSettingColumn, 1, sim::XkvDevice::kSettingCount);
    }

    row.bridge = std::move(bridge);
    m_rows.push_back(std::move(row));
}

void BenchWindow::setPlugged(const sim::EmulatedBridge& bridge, bool plugged) {
    // By position on the bench as it is now: bridges before this one may
    // have been removed since its row was made.
    const auto& bridges = m_bench.bridges();
    const auto it = std::find_if(bridges.begin(), bridges.end(),
                                 [&](const auto& candidate) { return candidate.get() == &bridge; });
    if (it != bridges.end()) {
        const auto index = static_cast<std::size_t>(it - bridges.begin());
        if (plugged) {
            m_bench.plugAt(index);
        } else {
            m_bench.unplugAt(index);
        }
    }
    refresh();
}

void BenchWindow::setStreaming(const sim::EmulatedBridge& bridge, bool streaming) {
    const auto row = std::find_if(m_rows.begin(), m_rows.end(), [&](const Row& candidate) {
        return candidate.bridge.get() == &bridge;
    });
    if (row == m_rows.end()) {
        return;
    }
    if (!streaming) {
        row->streamer.reset();
    } else if (!row->streamer) {
        row->streamer = std::make_unique<sim::LineStreamer>(row->bridge);
    }
}

void BenchWindow::refresh() {
    for (const auto& bridge : m_bench.bridges()) {
        const bool shown = std::any_of(m_rows.begin(), m_rows.end(),
                                       [&](const Row& row) { return row.bridge == bridge; });
        if (!shown) {
            addRow(bridge);
        }
    }
    for (const Row& row : m_rows) {
        const bool onBench = std::find(m_bench.bridges().begin(), m_bench.bridges().end(),
                                       row.bridge) != m_bench.bridges().end();
        row.plugged->setEnabled(onBench);
        {
            const QSignalBlocker quiet(row.plugged);
            row.plugged->setChecked(row.bridge->plugged());
        }
        const auto device = sim::Bench::xkvDevice(*row.bridge);
        if (!device || row.settings[0] == nullptr) {
            continue;
        }
        for (int i = 0; i < sim::XkvDevice::kSettingCount; ++i) {
            const QString text =
                settingText(*device, protocol::kSettings[static_cast<std::size_t>(i)]);
            if (row.settings[i]->text() != text) {
                row.settings[i]->setText(text);
            }
        }
    }
}

} // namespace gui::bench
