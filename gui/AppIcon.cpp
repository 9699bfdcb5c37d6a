#include "gui/AppIcon.h"

// Resources linked from a static library need registering by hand.
static void InitResources() {
    Q_INIT_RESOURCE(tamsel);
}

namespace ui {

QIcon AppIcon() {
    InitResources();
    QIcon icon;
    icon.addFile(QStringLiteral(":/res/tamsel-32.png"), QSize(32, 32));
    icon.addFile(QStringLiteral(":/res/tamsel-16.png"), QSize(16, 16));
    return icon;
}

QIcon AppSmallIcon() {
    InitResources();
    QIcon icon;
    icon.addFile(QStringLiteral(":/res/tamsel-16.png"), QSize(16, 16));
    return icon;
}

} // namespace ui
