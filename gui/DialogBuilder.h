#pragma once

#include "gui/DialogTemplate.h"
#include "gui/DialogUnits.h"

#include <QIcon>
#include <QString>
#include <map>
#include <span>

class QWidget;

namespace ui {

// A text that a control will show besides its template text, such as the
// widest value a display can get.
struct TextSample {
    int id;
    QString text;
};

// Creates a template's controls as children of dialog, placed in pixels,
// and returns them by id (controls with id -1 are not in the map). The
// dialog's own size is set from the template too. Where a button's text or
// a sample would not fit its control at these units, the units are widened
// until every one fits: `units` holds the ones used.
std::map<int, QWidget*> BuildControls(QWidget* dialog, const DialogTemplate& dialogTemplate,
                                      DialogUnits& units, const QIcon& icon = {},
                                      std::span<const TextSample> samples = {});

// Shows or hides the controls that the template hides. Shown, the controls
// that layout names take its places and the dialog its size; hidden, every
// one of them is back at its template place and the dialog at its template
// size. Enabled states and contents are left as they are. `shortenBy`
// pixels come off the layout's height, and off the control it names to
// give them up (never below a fifth of its own height).
void ShowHiddenControls(QWidget* dialog, const DialogTemplate& dialogTemplate,
                        const DialogLayout& layout, const DialogUnits& units, bool show,
                        int shortenBy = 0);

} // namespace ui
