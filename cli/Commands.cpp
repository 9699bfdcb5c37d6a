// The commands the program knows, in the order its help lists them.
#include "cli/CommandDefinition.h"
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

const std::vector<const CommandDefinition*>& commandDefinitions() {
    static const std::vector<const CommandDefinition*> definitions = {
        &listCommand(),      &getCommand(),     &setCommand(),  &applyCommand(),
        &inventoryCommand(), &monitorCommand(), &sendCommand(), &doctorCommand()};
    return definitions;
}

const CommandDefinition* findCommand(const QString& name) {
    for (const CommandDefinition* definition : commandDefinitions()) {
        if (name == QLatin1String(definition->name)) {
            return definition;
        }
    }
    return nullptr;
}

const CommandDefinition* definitionOf(Command command) {
    for (const CommandDefinition* definition : commandDefinitions()) {
        if (definition->command == command) {
            return definition;
        }
    }
    return nullptr;
}

bool takes(const CommandDefinition& definition, Option option) {
    return std::any_of(definition.options.begin(), definition.options.end(),
                       [option](const OptionUse& use) { return use.option == option; });
}

} // namespace cli
