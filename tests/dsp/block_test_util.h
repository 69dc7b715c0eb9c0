#pragma once
// Shared by the block tests: messages as a unit sends them and XML fixtures.

#include "core/xml_impl.h"
#include "core/xml_intf.h"
#include "osc/osc_method.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

namespace blocktest {

inline QString Hex(const Ref<IOSCMethod>& m)
{
    return QString::fromLatin1(m->AsOSCBytes().toHex());
}

// A message as a unit sends it, with any address: a literal "*" would be taken for a wildcard
// to fill, so it is written as another byte and put back, only in the address (arguments may
// hold that byte).
inline QByteArray UnitPacket(const char* address, const char* types, const std::vector<TOSCArg>& args)
{
    QByteArray a(address);
    a.replace('*', '\x01');
    TOSCMethodFootprint f{a.constData(), types};
    QByteArray bytes = BuildOSCMethod(f, args)->AsOSCBytes();
    for (qsizetype i = 0; i < bytes.size() && bytes[i] != '\0'; ++i)
        if (bytes[i] == '\x01')
            bytes[i] = '*';
    return bytes;
}

// The same message, decoded as the receiving side sees it.
inline Ref<IOSCMethod> Rx(const char* address, const char* types, const std::vector<TOSCArg>& args)
{
    std::vector<Ref<IOSCMethod>> out;
    OSCDecodePacket(UnitPacket(address, types, args), out);
    return out.at(0);
}

inline Ref<IXMLNode> Save(TKanduObject* o)
{
    Ref<IXMLNode> n = NewXMLNode();
    n->SetNodeName(QStringLiteral("Block"));
    SaveObjectToXML(n, o);
    return n;
}

// Hand-written fixtures: one tag per line or several on one line; the empty value line that
// follows every opening tag in the stored form is added here.
inline Ref<IXMLNode> Parse(const QString& text)
{
    QString spaced = text;
    spaced.replace(QStringLiteral("><"), QStringLiteral(">\n<"));
    QStringList lines;
    for (const QString& l : spaced.split(QLatin1Char('\n'))) {
        lines << l;
        if (l.startsWith(QLatin1Char('<')) && !l.startsWith(QLatin1String("</")) && !l.endsWith(QLatin1String("/>")))
            lines << QString();
    }
    Ref<IXMLNode> n = NewXMLNode();
    n->LoadFromLines(lines);
    return n;
}

} // namespace blocktest
