#include "cli/SendCommand.h"

#include "cli/Output.h"
#include "cli/RawTraffic.h"
#include "tray/ExitCodes.h"
#include "tray/Shown.h"

namespace cli {

namespace {

int runSend(const Invocation& inv, const RunContext& context) {
    const std::optional<QByteArray> bytes = bytesToSend(inv.text, inv.hex, inv.noCr);
    if (!bytes) {
        const QString why = inv.hex ? QStringLiteral("\"%1\" is not hex bytes (bytes of one or two "
                                                     "digits 0-9, A-F, or runs of pairs, "
                                                     "separated by spaces or commas)")
                                          .arg(tray::printable(inv.text))
                                    : QStringLiteral("the text is empty and --no-cr leaves out "
                                                     "the carriage return");
        return fail(tray::kExitBadValue, why + QStringLiteral("; nothing was sent"));
    }
    // Each --demo call has a bench of its own, which no monitor can watch:
    // the answer is shown here, or it is not seen at all.
    std::optional<TrafficShown> shown;
    std::function<void(const std::vector<uint8_t>&)> heard;
    if (context.demo) {
        shown.emplace(inv.hex, out);
        heard = [&shown](const std::vector<uint8_t>& received) { shown->feed(received); };
    }
    const tray::Outcome outcome =
        sendRaw(inv.serial, *bytes, sendPacingMs(inv.text, inv.hex, *bytes), heard);
    if (shown) {
        shown->finish();
    }
    return outcome.exitCode == tray::kExitOk ? tray::kExitOk
                                             : fail(outcome.exitCode, outcome.message);
}

} // namespace

const CommandDefinition& sendCommand() {
    static const CommandDefinition definition{
        .command = Command::Send,
        .name = "send",
        .words = {&Invocation::serial, &Invocation::text},
        .usage = "send SERIAL TEXT [--hex] [--no-cr]",
        .about = "Sends one line to the device: the text and a carriage return, then waits 25 ms\n"
                 "per character as the device needs. With --demo, prints what the device\n"
                 "answered meanwhile, as 'monitor' shows it (with --hex, as its hex dump);\n"
                 "with a real bridge, run 'tamsel-cli monitor SERIAL' beside it to see that.\n",
        .helpColumn = 12,
        .options = {{Option::Hex, "TEXT is hex bytes: each group between spaces or commas is one\n"
                                  "byte of one or two digits (1,2,3 or 0A FF), or whole pairs "
                                  "(0AFF)"},
                    {Option::NoCr, "no carriage return after the text"}},
        .run = runSend,
    };
    return definition;
}

} // namespace cli
