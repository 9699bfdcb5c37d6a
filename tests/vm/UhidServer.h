// A tamsel-uhid of a test's own, driven through its control channel: the
// bench of emulated bridges that the kernel serves as /dev/hidrawN.
#pragma once

#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>

namespace vm {

// Where the programs under test are: ONDARO_VM_BIN, or next to the checks.
QString programPath(const QString& name);

// The VM runs every check twice: with the bridges served through uhid, then
// as USB devices on dummy_hcd (ONDARO_VM_STAGE=usb), where usbcore and
// usbhid are on the way.
bool usbStage();
// "vm-figure: " and, in the USB stage, "usb ": so that the figures of the
// two stages stay apart in the console log.
QString figurePrefix();
// A check that means one stage only says so and is skipped in the other.
#define VM_ONLY_IN_USB_STAGE()                                                                     \
    if (!vm::usbStage())                                                                           \
    GTEST_SKIP() << "a check of the USB stage"
#define VM_NOT_IN_USB_STAGE(why)                                                                   \
    if (vm::usbStage())                                                                            \
    GTEST_SKIP() << why

class UhidServer {
public:
    // Starts tamsel-uhid with `arguments` (and --usb in the USB stage) and
    // waits for its "ready".
    explicit UhidServer(const QStringList& arguments);
    // Ends it with "quit": every device is destroyed.
    ~UhidServer();
    UhidServer(const UhidServer&) = delete;
    UhidServer& operator=(const UhidServer&) = delete;

    bool ready() const { return m_ready; }
    // Everything it printed so far, for a failure message.
    QString transcript() const { return m_transcript; }
    QString serial(int bridge) const { return m_serials.value(bridge); }
    QString node(int bridge) const { return m_nodes.value(bridge); }

    // Sends one control line and returns its answer line ("ok ..." or
    // "error: ..."), or an empty string when none came in time.
    QString command(const QString& line,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // The key=value pairs of an "ok stats N" or "ok settings N" answer.
    QMap<QString, QString> values(const QString& line);

    // Unplugs and plugs the bridge in again; its new node.
    QString replug(int bridge);

private:
    QString readLine(std::chrono::milliseconds timeout);

    QProcess m_process;
    bool m_ready = false;
    QString m_transcript;
    QMap<int, QString> m_serials;
    QMap<int, QString> m_nodes;
};

} // namespace vm
