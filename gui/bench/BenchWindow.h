// The bench beside the dialog: plugs emulated bridges in and out, adds new
// ones, shows what each XKV device holds now, and lets a device stream lines
// of its own so that the raw-traffic view has something to show.
#pragma once

#include "sim/Bench.h"
#include "sim/LineStreamer.h"

#include <QTimer>
#include <QWidget>

#include <array>
#include <memory>
#include <vector>

class QCheckBox;
class QGridLayout;
class QLabel;
class QScrollArea;

namespace gui::bench {

class BenchWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRefreshIntervalMs = 200;

    // The bench must outlive the window. Row widgets are named
    // "BenchRow_<serial>" (the serial number's label) and
    // "BenchRow_<serial>_<Product|Plugged|Ip|Mac|Mask|Gateway|Dhcp|Stream>";
    // the button is "AddBridge".
    explicit BenchWindow(sim::Bench& bench, QWidget* parent = nullptr);

    // Adds rows for bridges new on the bench and rewrites every row from
    // its bridge and device. Runs on a timer; callable at any time.
    void refresh();

    // The whole table, for as long as the screen has room for it.
    QSize sizeHint() const override;
    // Sizes the window to fit `area` (the screen's available area) with a
    // frame of the given extra width and height around it, scrolling what
    // does not fit, and puts it in the area's top right corner.
    void placeInArea(const QRect& area, int frameWidth, int frameHeight);

private:
    struct Row {
        std::shared_ptr<sim::EmulatedBridge> bridge;
        QCheckBox* plugged = nullptr;
        // IP, MAC, mask, gateway, DHCP; null for a bridge without a device.
        std::array<QLabel*, sim::XkvDevice::kSettingCount> settings{};
        // Set while the device streams.
        std::unique_ptr<sim::LineStreamer> streamer;
    };

    void addRow(std::shared_ptr<sim::EmulatedBridge> bridge);
    void setPlugged(const sim::EmulatedBridge& bridge, bool plugged);
    void setStreaming(const sim::EmulatedBridge& bridge, bool streaming);

    sim::Bench& m_bench;
    QScrollArea* m_scroll = nullptr;
    QGridLayout* m_grid = nullptr;
    std::vector<Row> m_rows;
    QTimer m_refreshTimer;
};

} // namespace gui::bench
