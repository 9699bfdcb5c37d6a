#pragma once

#include "gui/DialogTemplate.h"
#include "gui/DialogUnits.h"

#include <QIcon>
#include <map>

class QWidget;

namespace ui {

// Creates a template's controls as children of dialog, placed in pixels,
// and returns them by id (controls with id -1 are not in the map). The
// dialog's own size is set from the template too.
std::map<int, QWidget*> BuildControls(QWidget* dialog, const DialogTemplate& dialogTemplate,
                                      const DialogUnits& units, const QIcon& icon = {});

} // namespace ui
