// The dialogs as data: every control with its id, kind, text, place, size,
// state and styles, in template order (which is also the tab order).
#pragma once

#include <span>

namespace ui {

enum class ControlKind {
    GroupBox,
    ComboBox,      // drop-down list
    PushCheckBox,  // check box drawn as a push button
    Edit,          // single line
    MultiLineEdit, // keeps Enter as a new line
    HexEdit,       // the receive view
    PushButton,
    RadioButton,
    ValueDisplay, // sunken static text, left-aligned, vertically centred
    Label,        // static text, 8 units high
    Separator,    // sunken line
    Icon,
};

enum ControlFlags : unsigned {
    kHidden = 1u << 0,
    kDisabled = 1u << 1,
    kAlignRight = 1u << 2,
    kTabStop = 1u << 3,
    kGroupStart = 1u << 4,
    kDefaultButton = 1u << 5,
};

struct ControlTemplate {
    int number; // position in the template, labels included
    int id;
    const char* name; // objectName; nullptr for controls without an id
    ControlKind kind;
    const char* text;
    int x, y, width, height; // dialog units
    unsigned flags;
    int buddyId; // for labels: the control they name
};

struct DialogTemplate {
    int id;
    const char* caption;
    int width, height; // dialog units
    std::span<const ControlTemplate> controls;
};

// Another place and size for a template's control, named by its number.
struct ControlPlace {
    int number;
    int x, y, width, height; // dialog units
};

// A second arrangement of a dialog: its size, and the controls that move.
// Controls not listed keep their template places.
struct DialogLayout {
    int width, height; // dialog units
    std::span<const ControlPlace> places;
    // The control, by number, that gives up height where the screen is
    // too short for the whole layout; it sits at the bottom.
    int shortenedNumber;
};

struct ComboItems {
    int id;
    std::span<const char* const> items;
};

const DialogTemplate& MainDialogTemplate();
const DialogTemplate& AboutDialogTemplate();
// The main dialog with its hidden controls shown: the transmit box and the
// receive view sit where the default layout has other controls, so they go
// into a band below them and the dialog grows.
const DialogLayout& RawTrafficLayout();
// Initial items of the main dialog's combo boxes, added in this order.
std::span<const ComboItems> MainDialogComboItems();

// The string table.
const char* LoadString(int id);

} // namespace ui
