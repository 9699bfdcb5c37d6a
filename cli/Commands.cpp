// The commands the program knows, in the order its help lists them.
#include "cli/CommandSpec.h"
#include "cli/GetCommand.h"
#include "cli/ListCommand.h"
#include "cli/MonitorCommand.h"
#include "cli/SendCommand.h"
#include "cli/SetCommand.h"
#include "cli/doctor/DoctorCommand.h"
#include "cli/tray/ApplyCommand.h"
#include "cli/tray/InventoryCommand.h"

#include <algorithm>

namespace cli {

const std::vector<const CommandSpec*>& commandSpecs() {
    static const std::vector<const CommandSpec*> specs = {
        &listCommand(),      &getCommand(),     &setCommand(),  &applyCommand(),
        &inventoryCommand(), &monitorCommand(), &sendCommand(), &doctorCommand()};
    return specs;
}

const CommandSpec* findCommand(const QString& name) {
    for (const CommandSpec* spec : commandSpecs()) {
        if (name == QLatin1String(spec->name)) {
            return spec;
        }
    }
    return nullptr;
}

const CommandSpec* specOf(Command command) {
    for (const CommandSpec* spec : commandSpecs()) {
        if (spec->command == command) {
            return spec;
        }
    }
    return nullptr;
}

bool takes(const CommandSpec& spec, Option option) {
    return std::any_of(spec.options.begin(), spec.options.end(),
                       [option](const OptionUse& use) { return use.option == option; });
}

} // namespace cli
