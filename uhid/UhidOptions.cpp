/*
 * Turns the command line into a ParsedOptions value without printing or exiting, so the caller
 * decides what to do with an error, a help request or a version request. A Parser object holds
 * both the Qt parser and the option definitions, and the same definitions drive the parsing and
 * the help text. Parsing stops at the first bad value and leaves its message in error, with
 * options filled only as far as it got. A caller must therefore check error before it relies on
 * the serials, the layout or the behaviour.
 */
#include "uhid/UhidOptions.h"

#include <QCommandLineParser>
#include <QMap>

namespace uhid {

namespace {

// The option members are initialised before the constructor body runs, which lets the body
// register them all. They stay members because parseUhidOptions later passes the same objects to
// isSet and values.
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
    QCommandLineOption fifoSwapped{"fifo-counts-swapped",
                                   "Report 0x42 gives the FIFO counts in the other byte order "
                                   "than the library assumes."};
    QCommandLineOption unpadded{"unpadded-input",
                                "Input reports come as long as their bytes, not padded."};
    QCommandLineOption baudReadBack{"baud-read-back",
                                    "Report 0x50 reads back RATE after a baud rate outside "
                                    "300..1000000 was set (default: the rate as set).",
                                    "RATE"};
    QCommandLineOption reportSize{"report-size",
                                  "Declare a report of another size in the descriptor: "
                                  "input, output or feature, its id, and 1 to 63 bytes, as "
                                  "feature:0x42:8 (repeatable).",
                                  "TYPE:ID:BYTES"};
    QCommandLineOption noDevice{"no-device", "Nothing on the bridges' UART: no device answers."};
    QCommandLineOption stream{"stream", "Every device sends numbered lines as fast as the line "
                                        "carries them."};
    QCommandLineOption help{{"h", "help"}, "Show this help."};
    QCommandLineOption version{"version", "Show the version."};

    Parser() {
        parser.setApplicationDescription(
            "Serves emulated bridges, each wired to an emulated XKV device, as real hidraw\n"
            "devices through /dev/uhid. Commands on standard input, one a line:\n"
            "  unplug N, plug N, stall-writes N on|off, stream N on|off,\n"
            "  loopback N on|off, settings N, stats N, list, quit\n"
            "(N counts the bridges from 1 in the order they were set up).");
        // Makes "-stream" mean "--stream"; by default Qt would read it as a cluster of one-letter
        // options.
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        parser.addOptions({bridges, serial, collections, fifoSwapped, unpadded, baudReadBack,
                           reportSize, noDevice, stream, help, version});
    }
};

// The length is counted in UTF-16 units, as QString stores text, not in UTF-8 bytes. A space
// counts as printable, a tab or line break does not.
bool validSerial(const QString& serial) {
    if (serial.isEmpty() || serial.size() > kMaxSerialLength) {
        return false;
    }
    return std::none_of(serial.begin(), serial.end(), [](QChar c) { return !c.isPrint(); });
}

// "feature:0x42:8" into the layout; false when it is no such thing.
bool applyReportSize(const QString& text, bridge::report::ReportLayout& layout) {
    using bridge::report::ReportType;
    const QStringList parts = text.split(':');
    if (parts.size() != 3) {
        return false;
    }
    static const QMap<QString, ReportType> kTypes = {{"input", ReportType::Input},
                                                     {"output", ReportType::Output},
                                                     {"feature", ReportType::Feature}};
    bool idOk = false;
    bool sizeOk = false;
    // Base 0 accepts the C prefixes, so "0x42" and "66" name the same id, while the size is plain
    // decimal. "feature:0x42:8" thus sets feature report 66 to 8 bytes.
    const uint id = parts[1].toUInt(&idOk, 0);
    const uint size = parts[2].toUInt(&sizeOk, 10);
    // The type must match in lower case. Id 0 is refused, since HID reserves it for reports
    // without an id. The size limit is exclusive because kFeatureReportSize also counts the id
    // byte.
    if (!kTypes.contains(parts[0]) || !idOk || id < 1 || id > 0xFF || !sizeOk || size < 1 ||
        size >= bridge::report::kFeatureReportSize) {
        return false;
    }
    layout.of(kTypes.value(parts[0]))[static_cast<uint8_t>(id)] = size;
    return true;
}

} // namespace

QString uhidHelpText() {
    Parser p;
    return p.parser.helpText();
}

ParsedOptions parseUhidOptions(const QStringList& arguments) {
    Parser p;
    ParsedOptions result;
    // parse only reports a failure, where QCommandLineParser::process would print a message and
    // end the program.
    if (!p.parser.parse(arguments)) {
        result.error = p.parser.errorText();
        return result;
    }
    UhidOptions& options = result.options;
    // Read before the values are checked, so a help or version request is still visible to the
    // caller when a later option is refused.
    options.help = p.parser.isSet(p.help);
    options.version = p.parser.isSet(p.version);
    options.stream = p.parser.isSet(p.stream);
    if (!p.parser.positionalArguments().isEmpty()) {
        result.error = "unexpected argument: " + p.parser.positionalArguments().first();
        return result;
    }
    const QStringList serials = p.parser.values(p.serial);
    // Generated serials are the default only when none is named. No options give 1001 and 1002;
    // "--serial A" alone gives just A; "--bridges 2 --serial A" gives 1001, 1002 and A.
    int bridges = serials.isEmpty() ? kDefaultBridges : 0;
    if (p.parser.isSet(p.bridges)) {
        bool ok = false;
        // When the option is repeated the last value wins, as for the other options that take a
        // single value.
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
    options.layout.topLevelCollections = options.collections;
    for (const QString& size : p.parser.values(p.reportSize)) {
        if (!applyReportSize(size, options.layout)) {
            result.error = "--report-size takes TYPE:ID:BYTES (input, output or feature, an id "
                           "from 1 to 0xFF, 1 to 63 bytes), not \"" +
                           size + "\"";
            return result;
        }
    }
    // With != the option flips the library's constant, whichever value that has: without it the
    // chip agrees with the library, with it the chip does the opposite.
    options.behaviour.fifoCountsMsbFirst =
        bridge::report::kFifoCountsMsbFirst != p.parser.isSet(p.fifoSwapped);
    // This option can only take the padding away, never add it where the constant is false.
    options.behaviour.inputReportsPadded =
        bridge::report::kInputReportsPadded && !p.parser.isSet(p.unpadded);
    if (p.parser.isSet(p.baudReadBack)) {
        const QString value = p.parser.values(p.baudReadBack).last();
        bool ok = false;
        const uint rate = value.toUInt(&ok, 10);
        if (!ok) {
            result.error = "--baud-read-back takes a baud rate, not \"" + value + "\"";
            return result;
        }
        options.behaviour.outOfRangeBaudReadBack = rate;
    }
    options.withDevice = !p.parser.isSet(p.noDevice);
    // Runs zero times when only named serials were asked for. Generated serials come first, which
    // settles the numbers the control channel uses.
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
    // The earlier check covers only the --bridges number; this one covers the sum, so "--bridges
    // 256 --serial A" makes 257 and is refused.
    if (options.serials.size() > static_cast<std::size_t>(kMaxBridges)) {
        result.error = QString("at most %1 bridges").arg(kMaxBridges);
    }
    return result;
}

} // namespace uhid
