#include "core/CommandLink.h"

#include "core/BridgeSession.h"
#include "core/HexText.h"
#include "protocol/DeviceProtocol.h"

namespace core {

unsigned pacingFor(const QString& command) {
    return protocol::pacingFor(static_cast<std::size_t>(command.size()));
}

TransmitBytes transmitBytesFor(const QString& text, bool ascii) {
    if (ascii) {
        return {protocol::ToAsciiBytes(text), std::nullopt};
    }
    const QString cleaned = protocol::NormalizeHexText(text);
    if (cleaned.isEmpty()) {
        // shownText stays unset here, unlike after a successful cleaning.
        return {};
    }
    return {protocol::HexPairsToBytes(cleaned), protocol::SpaceHexPairs(cleaned)};
}

HID_UART_STATUS writeBytes(HID_UART_DEVICE handle, const QByteArray& bytes) {
    uint32_t written = 0;
    return HidUart_Write(handle, reinterpret_cast<const uint8_t*>(bytes.constData()),
                         static_cast<uint32_t>(bytes.size()), &written);
}

CommandLink::CommandLink(HID_UART_DEVICE handle, Pacer pacer, FailureHandler onFailure)
    : m_handle(handle), m_pacer(std::move(pacer)), m_onFailure(std::move(onFailure)) {}

bool CommandLink::sendCommand(const QString& command, bool pace) {
    const bool open = isBridgeOpen(m_handle);
    if (open) {
        const HID_UART_STATUS status = writeBytes(
            m_handle, protocol::ToAsciiBytes(command + QLatin1Char(protocol::kCommandEnd)));
        if (status != HID_UART_SUCCESS && m_onFailure) {
            m_onFailure(status);
        }
    }
    if (pace && m_pacer) {
        m_pacer(pacingFor(command));
    }
    return open;
}

} // namespace core
