#pragma once

#include <QIcon>

namespace ui {

// Icon 128 with its 32 and 16 pixel images.
QIcon AppIcon();
// The same icon with only its 16 pixel image.
QIcon AppSmallIcon();

} // namespace ui
