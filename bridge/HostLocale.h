// The locale that the device strings need.
#pragma once

namespace bridge {

// hidapi converts the strings that udev gives (serial number, product,
// manufacturer) with mbstowcs in the process's LC_CTYPE, and hands out an
// empty string for any name it cannot convert: a program that lists bridges
// must run with a UTF-8 LC_CTYPE to see a name such as "1009-Säge" whole.
// Takes the user's LC_CTYPE when it is UTF-8, and C.UTF-8 otherwise. Call
// once at start-up, after anything else that sets the locale (a Qt
// application object does), before the first listing. False when no UTF-8
// LC_CTYPE is available.
bool selectUtf8Ctype();

} // namespace bridge
