/*
 * Converts single OSC parameter values between their stored form, numbers, text, wire bytes and
 * XML, and parses index lists. A TOSCParameter holds a type and FData: 4 bytes for integer,
 * unsigned and float (setRaw32 writes them little-endian), the characters or bytes for strings and
 * blobs, while a pointer keeps its value in FPointer beside 4 zero bytes. The As getters convert
 * across the numeric kinds; Value and SetValue give the text form, quoting strings and blobs with
 * OSCQuoteBytes and OSCUnquoteBytes; AppendOSCBytes and FromArgView go through the packet codec.
 */
#include "osc/osc_parameter.h"

#include "osc/osc_packet.h"

#include "core/resstrings.h"
#include "core/xml_intf.h"

#include <QtEndian>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

const QString UnknownDataType = QStringLiteral("Unknown data type!");

// T and F count as numbers, so IsCompatible lets booleans, integers and floats stand for each
// other.
bool isNumericFamily(TOSCParameterType t)
{
    return t == opInteger || t == opFloat || t == opTrue || t == opFalse || t == opUInteger;
}

// Round half to even, saturating to [lo, hi]; NaN gives 0.
qint64 roundSaturated(float f, qint64 lo, qint64 hi)
{
    // Compared in double, where the int32 and uint32 bounds used here are exact; with the default
    // rounding mode 2.5 gives 2, 3.5 gives 4, and 1e10 against a top of 2147483647 gives
    // 2147483647.
    if (std::isnan(f))
        return 0;
    double r = std::nearbyint(double(f));
    if (r <= double(lo))
        return lo;
    if (r >= double(hi))
        return hi;
    return qint64(r);
}

QByteArray trimmedLatin1(const QString& text) { return text.trimmed().toLatin1(); }

[[noreturn]] void notInteger(const QString& text)
{
    throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
}

// The number must fill the trimmed text; from_chars rejects a '+', so one is skipped first. " +12
// " gives 12, while "12a", "0x10", an empty text or a value outside [lo, hi] throws EConvertError.
qint64 parseInteger(const QString& text, qint64 lo, qint64 hi)
{
    QByteArray b = trimmedLatin1(text);
    const char* p = b.constData();
    const char* e = p + b.size();
    if (p != e && *p == '+')
        ++p;
    qint64 v = 0;
    auto [ptr, ec] = std::from_chars(p, e, v);
    if (p == e || ec != std::errc() || ptr != e || v < lo || v > hi)
        notInteger(text);
    return v;
}

// Parsed as double and narrowed to float; from_chars also reads "inf", "-INF" and "nan" in any
// case, so the texts Value writes for those floats read back.
float parseFloat(const QString& text)
{
    QByteArray b = trimmedLatin1(text);
    const char* p = b.constData();
    const char* e = p + b.size();
    if (p != e && *p == '+')
        ++p;
    double v = 0;
    auto [ptr, ec] = std::from_chars(p, e, v);
    if (p == e || ec != std::errc() || ptr != e)
        throw EConvertError(QStringLiteral("'%1' is not a valid floating point value").arg(text));
    return float(v);
}

bool isEmptyNumber(const QString& text)
{
    QString t = text.trimmed();
    return t.isEmpty() || t == QLatin1String("-");
}

int hexValue(char16_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

// ---------------------------------------------------------------------------------------------

QString OSCParameterTypeName(TOSCParameterType type)
{
    switch (type) {
    case opInvalid: return QStringLiteral("Invalid");
    case opInteger: return QStringLiteral("Integer (number)");
    case opFloat: return QStringLiteral("Float (float number)");
    case opBlob: return QStringLiteral("Blob");
    case opTrue:
    case opFalse: return QStringLiteral("Boolean (T, F)");
    case opInfinitum: return QStringLiteral("Infinitum (I)");
    case opString: return QStringLiteral("String");
    case opPointer: return QStringLiteral("Pointer");
    case opUInteger: return QStringLiteral("Unsigned Integer");
    }
    return QString();
}

// '$' doubles, a quote becomes $ and the quote, printable ASCII stays, and any other byte becomes
// $ with two upper-case hex digits: the bytes A, 0x00 and a quote give A$00$" inside the outer
// quotes.
QString OSCQuoteBytes(QByteArrayView bytes)
{
    static const char hex[] = "0123456789ABCDEF";
    QString s;
    s.reserve(bytes.size() + 2);
    s += QLatin1Char('"');
    for (char ch : bytes) {
        uchar c = uchar(ch);
        if (c == '$')
            s += QLatin1String("$$");
        else if (c == '"')
            s += QLatin1String("$\"");
        else if (c >= 32 && c <= 126)
            s += QLatin1Char(char(c));
        else {
            s += QLatin1Char('$');
            s += QLatin1Char(hex[c >> 4]);
            s += QLatin1Char(hex[c & 15]);
        }
    }
    s += QLatin1Char('"');
    return s;
}

// The inverse of OSCQuoteBytes: outer quotes required, $$ and $" give one character, $ with two
// hex digits of either case gives a byte. A bare inner quote, a character above 255 or an
// incomplete $ gives false with bytes empty; "$41b" in quotes gives Ab.
bool OSCUnquoteBytes(const QString& text, QByteArray& bytes)
{
    bytes.clear();
    const qsizetype n = text.size();
    if (n < 2 || text.front() != QLatin1Char('"') || text.back() != QLatin1Char('"'))
        return false;
    const qsizetype last = n - 2; // index of the last character inside the quotes
    QByteArray out;
    out.reserve(n);
    for (qsizetype i = 1; i <= last;) {
        char16_t c = text[i].unicode();
        if (c == '$') {
            if (i + 1 > last)
                return false;
            char16_t d = text[i + 1].unicode();
            if (d == '$' || d == '"') {
                out += char(d);
                i += 2;
                continue;
            }
            if (i + 2 > last)
                return false;
            int h = hexValue(d), l = hexValue(text[i + 2].unicode());
            if (h < 0 || l < 0)
                return false;
            out += char(h * 16 + l);
            i += 3;
            continue;
        }
        if (c == '"' || c > 255)
            return false;
        out += char(c);
        ++i;
    }
    bytes = out;
    return true;
}

// ---------------------------------------------------------------------------------------------

void TOSCParameter::throwUnknownDataType() { throw EOSCParameter(UnknownDataType); }

Ref<TOSCParameter> TOSCParameter::Clone() const
{
    return Make<TOSCParameter>(*this, TCopy{});
}

// Makes this parameter equal to o while keeping its own buffers. Bytes are copied in place only
// when FData is unshared, so another holder of the same data never sees the change; names are
// reassigned only when they do not already share o's data.
void TOSCParameter::ResetTo(const TOSCParameter& o)
{
    FParamType = o.FParamType;
    // A buffer of its own and the same size is overwritten, so a number set next costs nothing.
    if (!FData.isEmpty() && FData.size() == o.FData.size() && FData.isDetached())
        std::memcpy(FData.data(), o.FData.constData(), size_t(FData.size()));
    else
        FData = o.FData;
    if (!FParamName.isSharedWith(o.FParamName))
        FParamName = o.FParamName;
    if (!FDescription.isSharedWith(o.FDescription))
        FDescription = o.FDescription;
    FSolver = o.FSolver;
    FVisibility = o.FVisibility;
    FPointer = o.FPointer;
}

// Whatever FData held, such as a string's characters, becomes exactly 4 bytes holding the bits.
void TOSCParameter::setRaw32(TOSCParameterType type, quint32 bits)
{
    FParamType = type;
    FData.resize(4);
    qToLittleEndian(bits, FData.data());
}


// Entering opPointer from another type clears FPointer. The 4-byte kinds keep the bytes already
// there and zero any new ones, so integer to float keeps the bit pattern, not the number; every
// other type, string and blob included, empties FData.
void TOSCParameter::SetParamType(TOSCParameterType type)
{
    if (type == opPointer && FParamType != opPointer)
        FPointer = 0;
    FParamType = type;
    switch (type) {
    case opInteger:
    case opFloat:
    case opPointer:
    case opUInteger: {
        qsizetype old = FData.size();
        FData.resize(4);
        for (qsizetype i = old; i < 4; ++i)
            FData[i] = 0;
        break;
    }
    default:
        FData.clear();
        break;
    }
}


quint32 TOSCParameter::AsUInt() const
{
    switch (FParamType) {
    case opInteger:
    case opUInteger:
        return raw32();
    // So -3.0 gives 0xFFFFFFFD, 4e9 stays 4000000000, and -3e9 stops at the int32 minimum.
    case opFloat:
        // Negative values keep their two's complement, as AsInt reads them back.
        return quint32(roundSaturated(AsFloat(), std::numeric_limits<qint32>::min(),
                                      std::numeric_limits<quint32>::max()));
    case opTrue:
        return 1;
    default:
        return 0;
    }
}

// A float saturates to the int32 range, so 3e9 gives 2147483647 where AsUInt's bits would wrap;
// other types reinterpret AsUInt's bits, so an unsigned 0xFFFFFFFF gives -1.
qint32 TOSCParameter::AsInt() const
{
    if (FParamType == opFloat)
        return qint32(roundSaturated(AsFloat(), std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max()));
    return qint32(AsUInt());
}

float TOSCParameter::AsFloat() const
{
    switch (FParamType) {
    case opFloat: {
        quint32 bits = raw32();
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
    case opInteger:
        return float(qint32(raw32()));
    case opTrue:
    case opFalse:
    case opUInteger:
        return float(AsUInt());
    default:
        return 0.0f;
    }
}

bool TOSCParameter::AsBool() const
{
    switch (FParamType) {
    case opTrue:
        return true;
    // -0.0 equals zero and gives false; a NaN is unequal to zero and gives true.
    case opFloat:
        return AsFloat() != 0.0f;
    case opInteger:
    case opUInteger:
        return raw32() != 0;
    default:
        return false;
    }
}

QByteArray TOSCParameter::AsAnsiString() const
{
    return FParamType == opString ? FData : QByteArray();
}

QString TOSCParameter::AsString() const { return OSCFromAnsi(AsAnsiString()); }

void TOSCParameter::SetAsInt(qint32 v) { setRaw32(opInteger, quint32(v)); }
void TOSCParameter::SetAsUInt(quint32 v) { setRaw32(opUInteger, v); }
void TOSCParameter::SetAsBool(bool v)
{
    FParamType = v ? opTrue : opFalse;
    FData.clear();
}
void TOSCParameter::SetAsFloat(float v)
{
    quint32 bits;
    std::memcpy(&bits, &v, 4);
    setRaw32(opFloat, bits);
}
void TOSCParameter::SetAsAnsiString(QByteArrayView v)
{
    FParamType = opString;
    FData = v.toByteArray();
}
void TOSCParameter::SetAsString(const QString& v) { SetAsAnsiString(OSCToAnsi(v)); }
void TOSCParameter::SetAsBlob(QByteArrayView v)
{
    FParamType = opBlob;
    FData = v.toByteArray();
}
// FData gets the 4 zero bytes of a fixed-size type; the value itself lives in FPointer.
void TOSCParameter::SetAsPointer(quintptr v)
{
    setRaw32(opPointer, 0);
    FPointer = v;
}

bool TOSCParameter::IsCompatible(const IOSCParameter& other) const
{
    TOSCParameterType o = other.ParamType();
    return o == FParamType || (isNumericFamily(o) && isNumericFamily(FParamType));
}

QString TOSCParameter::Value() const
{
    switch (FParamType) {
    case opInteger:
        return QString::number(qint32(raw32()));
    case opUInteger:
        return QString::number(raw32());
    case opPointer:
        return QString::number(quint64(FPointer));
    case opFloat: {
        float f = AsFloat();
        if (std::isnan(f))
            return QStringLiteral("NAN");
        if (std::isinf(f))
            return f > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
        // Two decimals, so a float set to 0.333 gives "0.33", and SetValue of that text does not
        // restore it exactly.
        return QString::number(double(f), 'f', 2);
    }
    case opTrue:
        return QStringLiteral("T");
    case opFalse:
        return QStringLiteral("F");
    case opInfinitum:
        return QStringLiteral("I");
    case opBlob:
    case opString:
        return OSCQuoteBytes(FData);
    case opInvalid:
        break;
    }
    throw EOSCParameter(UnknownDataType);
}

void TOSCParameter::SetValue(const QString& text)
{
    switch (FParamType) {
    case opInteger:
    // A pointer parameter takes this path too, so after SetAsInt its type is opInteger and
    // FPointer keeps its old value.
    case opPointer:
        SetAsInt(isEmptyNumber(text) ? 0 : qint32(parseInteger(text, std::numeric_limits<qint32>::min(),
                                                                   std::numeric_limits<qint32>::max())));
        break;
    case opFloat:
        SetAsFloat(isEmptyNumber(text) ? 0.0f : parseFloat(text));
        break;
    case opUInteger:
        // Parsed as a 64-bit value and cut to its low 32 bits, so "-1" gives 0xFFFFFFFF and
        // "4294967296" gives 0, with no error for either.
        SetAsUInt(isEmptyNumber(text) ? 0u
                                      : quint32(quint64(parseInteger(text, std::numeric_limits<qint64>::min(),
                                                                     std::numeric_limits<qint64>::max()))));
        break;
    case opTrue:
    case opFalse: {
        // Lower-cased but not trimmed: "T", "True" and "1" give true, while "yes" or " t" give
        // false rather than an error.
        QString t = text.toLower();
        SetAsBool(t == QLatin1String("t") || t == QLatin1String("true") || t == QLatin1String("1"));
        break;
    }
    case opInfinitum:
        AsInfinitum();
        break;
    case opBlob:
    case opString: {
        QByteArray b;
        OSCUnquoteBytes(text, b); // an invalid text gives an empty value
        FData = b;
        break;
    }
    case opInvalid:
        break;
    }
}

QString TOSCParameter::ToString() const
{
    // Unlike Value, names booleans in words, shows infinitum as the infinity sign and returns a
    // text for opInvalid instead of throwing.
    switch (FParamType) {
    case opInvalid: return QStringLiteral("Invalid");
    case opTrue: return QStringLiteral("True");
    case opFalse: return QStringLiteral("False");
    case opInfinitum: return QString(QChar(0x221E));
    default: return Value();
    }
}

QByteArray TOSCParameter::AsOSCBytes(bool padBlobs) const
{
    QByteArray out;
    out.reserve(EncodedSize(padBlobs));
    AppendOSCBytes(out, padBlobs);
    return out;
}

void TOSCParameter::AppendOSCBytes(QByteArray& out, bool padBlobs) const
{
    switch (FParamType) {
    case opInteger:
    case opUInteger:
    case opFloat:
        OSCWrite::u32(out, raw32());
        break;
    case opString:
        OSCWrite::string(out, FData);
        break;
    case opBlob:
        OSCWrite::blob(out, FData, padBlobs);
        break;
    case opPointer:
        throw EOSCParameter(UnknownDataType);
    default:
        break;
    }
}


// The cursor advances only when the argument was read; on an unknown tag or short input false is
// returned and the parameter is untouched.
bool TOSCParameter::FromOSCBytes(char type, TOSCReader& bytes)
{
    TOSCArgView a;
    if (!OSCReadArgument(type, bytes, a))
        return false;
    FromArgView(a);
    return true;
}

void TOSCParameter::FromArgView(const TOSCArgView& a)
{
    switch (a.type) {
    case opInteger:
    case opFloat:
        // asInt decodes the wire's big-endian word and setRaw32 stores it in FData's own order, so
        // a float's bits pass unchanged.
        setRaw32(a.type, quint32(a.asInt()));
        break;
    case opString:
    case opBlob:
        FParamType = a.type;
        // Reuses the buffer of a reused argument.
        FData.resize(a.data.size());
        if (!a.data.isEmpty())
            std::memcpy(FData.data(), a.data.data(), size_t(a.data.size()));
        break;
    case opPointer:
        SetAsPointer(0);
        break;
    default: // z T F I, and the skipped standard tags: no value of ours
        FParamType = a.type;
        FData.clear();
        break;
    }
}

// FData is written raw; the pointer value is not saved, and LoadFromXML restores it as 0.
void TOSCParameter::SaveToXML(const Ref<IXMLNode>& ANode) const
{
    ANode->AddAttribute(QStringLiteral("OSCParam_Type"))->SetAsInt(int(FParamType));
    ANode->AddAttribute(QStringLiteral("OSCParam_Visibility"))->SetAsInt(int(FVisibility));
    ANode->AddAttribute(QStringLiteral("OSCParam_Value"))->SetAsBytes(FData);
    ANode->AddAttribute(QStringLiteral("OSCParam_Name"))->SetAsStr(FParamName);
    ANode->AddAttribute(QStringLiteral("OSCParam_Desc"))->SetAsStr(FDescription);
}

void TOSCParameter::LoadFromXML(const Ref<IXMLNode>& ANode)
{
    auto attr = [&](const char* name) { return ANode->Attribute(QString::fromLatin1(name)); };
    int type = 0, visibility = 0;
    if (auto a = attr("OSCParam_Type"))
        type = a->AsInt();
    if (auto a = attr("OSCParam_Visibility"))
        visibility = a->AsInt();
    // Absent attributes count as 0; an out-of-range type becomes opInvalid and an out-of-range
    // visibility opvMandatory.
    FParamType = type >= 0 && type < OSCParameterTypeCount ? TOSCParameterType(type) : opInvalid;
    FVisibility = visibility >= 0 && visibility <= opvOptionalVisible ? TOSCParameterVisibility(visibility) : opvMandatory;
    auto value = attr("OSCParam_Value");
    FData = value ? value->AsBytes() : QByteArray();
    FPointer = 0;
    switch (FParamType) {
    case opInteger:
    case opFloat:
    case opUInteger:
        // Exactly 4 bytes: a 2-byte value gets two zero bytes after it and a 6-byte value is cut
        // to its first 4.
        FData = FData.leftJustified(4, '\0', true);
        break;
    case opPointer:
        FData = QByteArray(4, '\0');
        break;
    case opBlob:
    case opString:
        break;
    default:
        FData.clear();
        break;
    }
    auto name = attr("OSCParam_Name");
    FParamName = name ? name->AsStr() : QString();
    auto desc = attr("OSCParam_Desc");
    FDescription = desc ? desc->AsStr() : QString();
}

// ---------------------------------------------------------------------------------------------

std::vector<int> OSCParseIndexListImpl(const QString& text, int lowest, int highest, TOSCIndexListMode mode)
{
    // Turns "*", a bracketed list or a single number into indices within [lowest, highest]. With 0
    // and 7, "[1,3-5]" gives 1 3 4 5, "[-2-3]" gives 0 1 2 3, "[5-2]" and "9" give nothing without
    // failing, and "x" fails. A failure also returns an empty list.
    std::vector<int> out;
    auto failed = [&] {
        if (mode == ilUser && OSCSlots().ShowMessage)
            OSCSlots().ShowMessage(FormatText(rs("Detected invalid OSC parameter: %s"), {text}));
        return std::vector<int>();
    };
    auto number = [](QStringView s, bool& ok) -> qint64 {
        QByteArray b = s.trimmed().toLatin1();
        const char* p = b.constData();
        const char* e = p + b.size();
        qint64 v = 0;
        auto [ptr, ec] = std::from_chars(p, e, v);
        // The trimmed piece must be wholly a base-10 number; a '+' or an empty piece is refused,
        // so "[]" and "[1,,2]" fail.
        ok = p != e && ec == std::errc() && ptr == e;
        return v;
    };
    auto inRange = [](qint64 v) {
        return v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max();
    };
    auto appendRange = [&](qint64 a, qint64 b) {
        // Clipped before expansion; reversed ranges are empty.
        a = std::max<qint64>(a, lowest);
        b = std::min<qint64>(b, highest);
        // So "[-1000000-2]" with lowest 0 pushes three entries only.
        for (qint64 i = a; i <= b; ++i)
            out.push_back(int(i));
    };

    if (text == QLatin1String("*")) {
        appendRange(lowest, highest);
        return out;
    }
    qsizetype open = text.indexOf(QLatin1Char('['));
    // Only the first bracket pair is read and text around it is ignored; a '[' without a later ']'
    // sends the whole text to the single-number parse, so "[1" fails.
    qsizetype close = open >= 0 ? text.indexOf(QLatin1Char(']'), open + 1) : -1;
    bool ok = true;
    if (close >= 0) {
        const QStringView inner = QStringView(text).mid(open + 1, close - open - 1);
        for (QStringView piece : inner.split(QLatin1Char(','))) {
            piece = piece.trimmed();
            // A leading minus belongs to the first number, so the next '-' is the range dash:
            // "-3-2" gives -3 to 2 and "-3--1" gives -3 to -1.
            bool negative = piece.startsWith(QLatin1Char('-'));
            QStringView rest = negative ? piece.mid(1) : piece;
            qsizetype dash = rest.indexOf(QLatin1Char('-'));
            if (dash < 0) {
                qint64 v = number(piece, ok);
                if (!ok || !inRange(v))
                    return failed();
                appendRange(v, v);
            } else {
                qint64 a = number(rest.left(dash), ok);
                if (!ok)
                    return failed();
                qint64 b = number(rest.mid(dash + 1), ok);
                if (!ok || !inRange(negative ? -a : a) || !inRange(b))
                    return failed();
                appendRange(negative ? -a : a, b);
            }
        }
        return out;
    }
    qint64 v = number(text, ok);
    if (!ok || !inRange(v))
        return failed();
    appendRange(v, v);
    return out;
}
