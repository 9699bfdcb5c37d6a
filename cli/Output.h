// Where the command line prints: data on standard output, talk on standard
// error with the program's name. A failed write to standard output is
// kept, so that the exit status can say the data did not all arrive.
#pragma once

#include <QString>

namespace cli {

// Data, as it is.
void out(const QString& text);
// A message for a person: "tamsel-cli: " + text, and a newline.
void err(const QString& message);
// err(message), and the status to exit with.
int fail(int status, const QString& message);

// The status to exit with once everything is printed: `status`, or 74 with
// a message when standard output lost some of it.
int finishOutput(int status);

} // namespace cli
