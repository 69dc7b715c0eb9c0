// plandek-cli osc: the subcommand dispatcher of the topic, and "encode" / "decode".

#include "tools/cli/osc_subcommands.h"

#include "osc/intf_osc.h"
#include "osc/osc_packet.h"
#include "osc/osc_parameter.h"

#include <charconv>
#include <limits>
#include <map>

namespace cli::osc {

namespace {

// One registered osc subcommand: the usage text shown in help and errors, and the function run
// with the arguments that follow its name.
struct Subcommand {
    QString usage;
    Command run;
};

// A function-local static is built on first call, so registrars running during static
// initialisation in other files can add entries before anything else uses the map.
std::map<QString, Subcommand>& subcommands()
{
    static std::map<QString, Subcommand> r;
    return r;
}

// std::map keeps its keys sorted, so subcommands are listed in name order, one "plandek-cli osc
// ..." line each.
QString usageText()
{
    QString text;
    for (const auto& [name, s] : subcommands())
        text += QStringLiteral("       plandek-cli osc %1\n").arg(s.usage);
    return text;
}

// With no arguments the usage goes to the error stream with the Usage status; an explicit "help"
// or "--help" prints it to standard output and succeeds.
int run(const QStringList& args)
{
    if (args.isEmpty() || args.first() == QLatin1String("help") || args.first() == QLatin1String("--help")) {
        if (args.isEmpty()) {
            err(QStringLiteral("usage:\n") + usageText());
            return Usage;
        }
        out(QStringLiteral("usage:\n") + usageText());
        return Ok;
    }
    auto it = subcommands().find(args.first());
    if (it == subcommands().end())
        throw UsageError{QStringLiteral("unknown osc subcommand \"%1\"; known:\n%2").arg(args.first(), usageText())};
    // A "--help" anywhere after the subcommand name prints that subcommand's usage instead of
    // running it, even where it would have been an argument value.
    if (args.mid(1).contains(QLatin1String("--help"))) {
        out(QStringLiteral("usage: plandek-cli osc %1\n").arg(it->second.usage));
        return Ok;
    }
    // A usage error from the subcommand is rethrown with that subcommand's own usage line
    // appended, so the message names the form that was expected.
    try {
        return it->second.run(args.mid(1));
    } catch (const UsageError& e) {
        throw UsageError{QStringLiteral("%1\nusage: plandek-cli osc %2").arg(e.message, it->second.usage)};
    }
}

// ---------------------------------------------------------------------------------------------

QByteArray latin1Arg(const QString& s, const char* what)
{
    // Characters above 255 are rejected rather than passed to toLatin1, so no character of an
    // address or string is silently altered in the conversion.
    for (QChar c : s)
        if (c.unicode() > 255)
            throw UsageError{QStringLiteral("%1 \"%2\" has characters outside Latin-1").arg(QLatin1String(what), s)};
    return s.toLatin1();
}

// Whitespace anywhere is ignored, so "0a 1B" gives the two bytes 0x0a and 0x1b; an odd number of
// digits or any non-hex character returns false and leaves out untouched.
bool parseHex(const QString& text, QByteArray& out)
{
    QByteArray digits;
    for (QChar c : text)
        if (!c.isSpace())
            digits += char(c.unicode() > 127 ? '?' : c.unicode());
    if (digits.size() % 2)
        return false;
    for (char c : digits)
        if (!std::isxdigit(uchar(c)))
            return false;
    out = QByteArray::fromHex(digits);
    return true;
}

} // namespace

Ref<IOSCMethod> buildMessage(const QStringList& argList)
{
    if (argList.size() < 2)
        throw UsageError{QStringLiteral("an address and the type tags are needed")};
    QByteArray address = latin1Arg(argList.at(0), "address");
    QString tags = argList.at(1);
    if (tags.startsWith(QLatin1Char(',')))
        tags.remove(0, 1);
    Ref<IOSCMethod> m = NewOSCMethod();
    m->SetOSCMethodAddressUnresolved(address);
    qsizetype next = 2;
    // Each call takes the next argument and moves next on, so after the loop next is the count of
    // arguments used.
    auto value = [&](QChar tag) -> QString {
        if (next >= argList.size())
            throw UsageError{QStringLiteral("missing argument for type tag '%1'").arg(tag)};
        return argList.at(next++);
    };
    for (QChar tag : tags) {
        switch (tag.unicode()) {
        case 'i': {
            QByteArray v = value(tag).trimmed().toLatin1();
            qint64 n = 0;
            auto [p, ec] = std::from_chars(v.constData(), v.constData() + v.size(), n);
            // The whole trimmed text must parse, so "12abc" is refused. Values from the qint32
            // minimum up to the quint32 maximum are accepted: "3000000000" is above the qint32
            // maximum and is stored unsigned, while "-1" stays signed.
            if (v.isEmpty() || ec != std::errc() || p != v.constData() + v.size() ||
                n < std::numeric_limits<qint32>::min() || n > std::numeric_limits<quint32>::max())
                throw UsageError{QStringLiteral("'%1' is not a 32-bit integer").arg(QString::fromLatin1(v))};
            if (n > std::numeric_limits<qint32>::max())
                m->OSCCreateParameter()->SetAsUInt(quint32(n));
            else
                m->OSCCreateParameter()->SetAsInt(qint32(n));
            break;
        }
        case 'f': {
            QByteArray v = value(tag).trimmed().toLatin1();
            float f = 0;
            // std::from_chars does not depend on the locale and accepts no leading '+', so "+1.5"
            // is refused just as "1,5" is.
            auto [p, ec] = std::from_chars(v.constData(), v.constData() + v.size(), f);
            if (v.isEmpty() || ec != std::errc() || p != v.constData() + v.size())
                throw UsageError{QStringLiteral("'%1' is not a number").arg(QString::fromLatin1(v))};
            m->OSCCreateParameter()->SetAsFloat(f);
            break;
        }
        case 's': {
            QString v = value(tag);
            QByteArray bytes;
            // The quoted form decode prints is taken back; any other text stands as itself.
            if (!OSCUnquoteBytes(v, bytes))
                bytes = latin1Arg(v, "string");
            m->OSCCreateParameter()->SetAsAnsiString(bytes);
            break;
        }
        case 'b': {
            QString v = value(tag);
            QByteArray bytes;
            if (!parseHex(v, bytes))
                throw UsageError{QStringLiteral("blob '%1' is not hexadecimal").arg(v)};
            m->OSCCreateParameter()->SetAsBlob(bytes);
            break;
        }
        case 'T':
            m->OSCCreateParameter()->SetAsBool(true);
            break;
        case 'F':
            m->OSCCreateParameter()->SetAsBool(false);
            break;
        case 'I':
            m->OSCCreateParameter()->AsInfinitum();
            break;
        default:
            throw UsageError{QStringLiteral("type tag '%1' is not one of ifsbTFI").arg(tag)};
        }
    }
    // Arguments left over after every tag has taken its value are an error, e.g. two tags with
    // three values reports "1 argument(s)".
    if (next < argList.size())
        throw UsageError{QStringLiteral("%1 argument(s) more than the type tags take").arg(argList.size() - next)};
    return m;
}

namespace {

// The encoded message is printed as one line of lowercase hexadecimal.
int encode(const QStringList& argList)
{
    Ref<IOSCMethod> m = buildMessage(argList);
    out(QString::fromLatin1(m->AsOSCBytes().toHex()) + QLatin1Char('\n'));
    return Ok;
}

int decode(const QStringList& argList)
{
    if (argList.isEmpty())
        throw UsageError{QStringLiteral("decode needs the packet in hexadecimal")};
    QByteArray packet;
    // All arguments are joined before parsing, so a packet may be given in several pieces.
    if (!parseHex(argList.join(QString()), packet))
        throw UsageError{QStringLiteral("the packet is not hexadecimal")};
    QStringList lines;
    // Lines are printed even when formatting fails, so messages read before a bad one still show
    // before the failure status.
    bool ok = formatPacket(packet, lines);
    for (const QString& l : lines)
        out(l + QLatin1Char('\n'));
    if (!ok)
        return fail(QStringLiteral("malformed OSC packet"));
    return Ok;
}

// Bytes are printed bare only when the view is non-empty and every byte is 33..126 other than '"';
// an empty value or one with spaces, control or high bytes or a quote is quoted, so the
// space-separated output stays unambiguous.
QString printableOrQuoted(QByteArrayView bytes)
{
    for (char c : bytes)
        if (uchar(c) <= 32 || uchar(c) >= 127 || c == '"')
            return OSCQuoteBytes(bytes);
    return bytes.isEmpty() ? OSCQuoteBytes(bytes) : QString::fromLatin1(bytes);
}

// std::to_chars without a format gives the shortest text that reads back to the same float; if it
// fails, an empty string is returned.
QString shortestFloat(float f)
{
    char buf[64];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, f);
    return QString::fromLatin1(buf, ec == std::errc() ? p - buf : 0);
}

} // namespace

// Registering a name a second time replaces the earlier entry.
SubcommandRegistrar::SubcommandRegistrar(const char* name, const char* usage, Command run)
{
    subcommands()[QString::fromUtf8(name)] = Subcommand{QString::fromUtf8(usage), std::move(run)};
}

// If the packet cannot be split, it returns false with no lines. A message that cannot be read is
// skipped and makes the result false, while the other messages still get a line each.
bool formatPacket(QByteArrayView packet, QStringList& lines)
{
    std::vector<QByteArrayView> messages;
    if (!OSCSplitPacket(packet, messages))
        return false;
    bool ok = true;
    TOSCMessageView m;
    for (QByteArrayView bytes : messages) {
        if (!OSCReadMessage(bytes, m)) {
            ok = false;
            continue;
        }
        // Each line starts with the address and the type tags after a comma, then one field per
        // argument.
        QString line = printableOrQuoted(m.address) + QStringLiteral(" ,") + QString::fromLatin1(m.tags);
        for (const TOSCArgView& a : m.args) {
            switch (a.tag) {
            case 'i':
                line += QLatin1Char(' ') + QString::number(a.asInt());
                break;
            case 'f':
                line += QLatin1Char(' ') + shortestFloat(a.asFloat());
                break;
            case 's':
                line += QLatin1Char(' ') + OSCQuoteBytes(a.data);
                break;
            case 'b':
                line += QLatin1Char(' ') + QString::fromLatin1(a.data.toByteArray().toHex());
                break;
            // Any other tag prints "?" and its raw bytes in hex, and only when it took bytes; tags
            // that carry no data add nothing.
            default:
                // Skipped standard tags show the bytes they took.
                if (!a.data.isEmpty())
                    line += QStringLiteral(" ?") + QString::fromLatin1(a.data.toByteArray().toHex());
                break;
            }
        }
        lines << line;
    }
    return ok;
}

} // namespace cli::osc

PLANDEK_CLI_COMMAND("osc", "osc SUBCOMMAND ... (plandek-cli osc help lists them)", cli::osc::run);
PLANDEK_OSC_SUBCOMMAND("encode",
                       "encode ADDRESS TYPETAGS [ARG...]  (tags of ifsbTFI without the comma; an argument for "
                       "each of i f s b; strings as text or in the quoted form, blobs in hex)",
                       cli::osc::encode);
PLANDEK_OSC_SUBCOMMAND("decode", "decode HEX  (prints ADDRESS ,TAGS ARG... per message)", cli::osc::decode);
