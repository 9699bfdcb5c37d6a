#include "benchserver/UhidOptions.h"

#include <QCommandLineParser>

namespace benchserver {

using served::BridgeQuirk;
using served::bridgeQuirkNames;
using served::parseBridgeQuirk;

namespace {

struct Parser {
    QCommandLineParser parser;
    QCommandLineOption bridges{"bridges",
                               QString("Serve N bridges with serial numbers %1 upward "
                                       "(default %2, at most %3).")
                                   .arg(kFirstSerialNumber)
                                   .arg(kDefaultBridges)
                                   .arg(kMaxBridges),
                               "N"};
    QCommandLineOption serial{"serial",
                              "Serve a bridge with serial number S (repeatable; up to 30 "
                              "characters, any script).",
                              "S"};
    QCommandLineOption collections{
        "collections",
        "Top-level collections in each bridge's report descriptor: 1 or 2 (default 2).", "N"};
    QCommandLineOption stream{"stream", "Every device sends numbered lines as fast as the line "
                                        "carries them."};
    QCommandLineOption usb{"usb", "Serve each bridge as a USB device through configfs and "
                                  "FunctionFS, one per free USB device controller (dummy_hcd, "
                                  "or a board's device port), instead of through /dev/uhid."};
    QCommandLineOption quirk{"quirk",
                             QString::fromStdString("Serve bridge N with a fault that tamsel-cli "
                                                    "doctor names (repeatable): " +
                                                    bridgeQuirkNames() + "."),
                             "N:NAME"};
    QCommandLineOption help{{"h", "help"}, "Show this help."};
    QCommandLineOption version{"version", "Show the version."};

    Parser() {
        parser.setApplicationDescription(
            "Serves emulated bridges, each wired to an emulated XKV device, as real hidraw\n"
            "devices through /dev/uhid, or with --usb as USB devices. Commands on standard\n"
            "input, one a line:\n"
            "  unplug N, plug N, stall-writes N on|off, nak-writes N on|off,\n"
            "  stall-feature N ID|off, hold-feature N ID|off, stream N on|off,\n"
            "  loopback N on|off, settings N, stats N, list, quit\n"
            "(N counts the bridges from 1 in the order they were set up).");
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        parser.addOptions({bridges, serial, collections, stream, usb, quirk, help, version});
    }
};

bool validSerial(const QString& serial) {
    if (serial.isEmpty() || serial.size() > kMaxSerialLength) {
        return false;
    }
    return std::none_of(serial.begin(), serial.end(), [](QChar c) { return !c.isPrint(); });
}

} // namespace

QString uhidHelpText() {
    Parser p;
    return p.parser.helpText();
}

ParsedOptions parseUhidOptions(const QStringList& arguments) {
    Parser p;
    ParsedOptions result;
    if (!p.parser.parse(arguments)) {
        result.error = p.parser.errorText();
        return result;
    }
    UhidOptions& options = result.options;
    options.help = p.parser.isSet(p.help);
    options.version = p.parser.isSet(p.version);
    options.stream = p.parser.isSet(p.stream);
    options.usb = p.parser.isSet(p.usb);
    if (!p.parser.positionalArguments().isEmpty()) {
        result.error = "unexpected argument: " + p.parser.positionalArguments().first();
        return result;
    }
    const QStringList serials = p.parser.values(p.serial);
    int bridges = serials.isEmpty() ? kDefaultBridges : 0;
    if (p.parser.isSet(p.bridges)) {
        bool ok = false;
        bridges = p.parser.values(p.bridges).last().toInt(&ok);
        if (!ok || bridges < 1 || bridges > kMaxBridges) {
            result.error = QString("--bridges takes a number from 1 to %1, not \"%2\"")
                               .arg(kMaxBridges)
                               .arg(p.parser.values(p.bridges).last());
            return result;
        }
    }
    if (p.parser.isSet(p.collections)) {
        const QString value = p.parser.values(p.collections).last();
        if (value != "1" && value != "2") {
            result.error = "--collections takes 1 or 2, not \"" + value + "\"";
            return result;
        }
        options.collections = value.toInt();
    }
    for (int i = 0; i < bridges; ++i) {
        options.serials.push_back(std::to_string(kFirstSerialNumber + i));
    }
    for (const QString& serial : serials) {
        if (!validSerial(serial)) {
            result.error = QString("--serial takes 1 to %1 printable characters, not \"%2\"")
                               .arg(kMaxSerialLength)
                               .arg(serial);
            return result;
        }
        options.serials.push_back(serial.toStdString());
    }
    if (options.serials.size() > static_cast<std::size_t>(kMaxBridges)) {
        result.error = QString("at most %1 bridges").arg(kMaxBridges);
        return result;
    }
    for (const QString& value : p.parser.values(p.quirk)) {
        bool ok = false;
        const int bridge = value.section(':', 0, 0).toInt(&ok);
        const std::optional<BridgeQuirk> quirk =
            parseBridgeQuirk(value.section(':', 1).toStdString());
        if (!ok || bridge < 1 || bridge > static_cast<int>(options.serials.size()) || !quirk) {
            result.error = QString("--quirk takes N:NAME, N a bridge from 1 to %1 and NAME one "
                                   "of %2, not \"%3\"")
                               .arg(options.serials.size())
                               .arg(QString::fromStdString(bridgeQuirkNames()))
                               .arg(value);
            return result;
        }
        options.quirks[bridge].insert(*quirk);
    }
    return result;
}

} // namespace benchserver
