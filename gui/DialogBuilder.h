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

// Shows or hides the controls that the template hides. Shown, the controls
// that layout names take its places and the dialog its size; hidden, every
// one of them is back at its template place and the dialog at its template
// size. Enabled states and contents are left as they are.
void ShowHiddenControls(QWidget* dialog, const DialogTemplate& dialogTemplate,
                        const DialogLayout& layout, const DialogUnits& units, bool show);

} // namespace ui
