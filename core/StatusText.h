// The English text that failure messages show for a bridge status.
#pragma once

#include "bridge/HidUart.h"

#include <QString>

QString GetStatusText(HID_UART_STATUS status);
