#pragma once
// One typed OSC argument value with its conversions, text forms and wire form.

#include "osc/intf_osc.h"
#include "osc/osc_packet.h"

#include <QtEndian>

#include <cstring>

#include <QByteArray>
#include <QString>

struct TOSCArgView;

class TOSCParameter final : public TKanduObject, public IOSCParameter {
    KANDU_OBJECT("TOSCParameter")

    TOSCParameterType ParamType() const override { return FParamType; }
    void SetParamType(TOSCParameterType type) override;
    int EncodedSize(bool padBlobs = false) const override
    {
        switch (FParamType) {
        case opInteger:
        case opFloat:
        case opPointer:
        case opUInteger:
            return 4;
        case opBlob:
            return int(OSCWrite::blobSize(FData.size(), padBlobs));
        case opString:
            return int(OSCWrite::stringSize(stringLength()));
        default:
            return 0;
        }
    }

    qint32 AsInt() const override;
    quint32 AsUInt() const override;
    bool AsBool() const override;
    float AsFloat() const override;
    QByteArray AsAnsiString() const override;
    QString AsString() const override;
    QByteArray AsBlob() const override { return FData; }
    quintptr AsPointer() const override { return FParamType == opPointer ? FPointer : 0; }

    void SetAsInt(qint32 v) override;
    void SetAsUInt(quint32 v) override;
    void SetAsBool(bool v) override;
    void SetAsFloat(float v) override;
    void SetAsAnsiString(QByteArrayView v) override;
    void SetAsString(const QString& v) override;
    void SetAsBlob(QByteArrayView v) override;
    void SetAsPointer(quintptr v) override;

    void* Solver() const override { return FSolver; }
    void SetSolver(void* solver) override { FSolver = solver; }
    QString Name() const override { return FParamName; }
    void SetName(const QString& name) override { FParamName = name; }
    QString Description() const override { return FDescription; }
    void SetDescription(const QString& d) override { FDescription = d; }
    TOSCParameterVisibility Visibility() const override { return FVisibility; }
    void SetVisibility(TOSCParameterVisibility v) override { FVisibility = v; }

    bool IsCompatible(const IOSCParameter& other) const override;

    QString Value() const override;
    void SetValue(const QString& text) override;
    QString ToString() const override;

    QByteArray AsOSCBytes(bool padBlobs) const override;
    void AppendOSCBytes(QByteArray& out, bool padBlobs) const override;
    bool FromOSCBytes(char type, TOSCReader& bytes) override;

    void AsInfinitum() override { FParamType = opInfinitum; }

    void SaveToXML(const Ref<IXMLNode>& ANode) const override;
    void LoadFromXML(const Ref<IXMLNode>& ANode) override;

    // Writes the data, padding included, into a buffer of at least EncodedSize(padBlobs) bytes
    // and returns the end. Raises for a pointer.
    char* WriteOSCBytes(char* w, bool padBlobs) const
    {
        switch (FParamType) {
        case opInteger:
        case opUInteger:
        case opFloat:
            qToBigEndian(raw32(), w);
            return w + 4;
        case opString: {
            const qsizetype n = stringLength(), size = OSCWrite::stringSize(n);
            std::memcpy(w, FData.constData(), size_t(n));
            std::memset(w + n, 0, size_t(size - n));
            return w + size;
        }
        case opBlob: {
            const qsizetype n = FData.size(), size = OSCWrite::blobSize(n, padBlobs);
            qToBigEndian(quint32(n), w);
            if (n)
                std::memcpy(w + 4, FData.constData(), size_t(n));
            std::memset(w + 4 + n, 0, size_t(size - 4 - n));
            return w + size;
        }
        case opPointer:
            throwUnknownDataType();
        default:
            return w;
        }
    }

    // Takes type and value from an argument already read off the wire.
    void FromArgView(const TOSCArgView& arg);

    // The raw value bytes (4 little-endian bytes for the numbers), as files store them.
    const QByteArray& Data() const { return FData; }

    // An independent copy of everything, solver included (texts and data are shared until written).
    Ref<TOSCParameter> Clone() const;
    // Makes this parameter what Clone() of o gives, keeping its own data buffer where it can.
    void ResetTo(const TOSCParameter& o);

protected:
    TOSCParameter() = default;
    // A copy of every field (the Kandu object's own state starts afresh), for Clone.
    struct TCopy {};
    TOSCParameter(const TOSCParameter& o, TCopy)
        : FParamType(o.FParamType), FData(o.FData), FParamName(o.FParamName), FSolver(o.FSolver),
          FDescription(o.FDescription), FVisibility(o.FVisibility), FPointer(o.FPointer)
    {
    }

private:
    void setRaw32(TOSCParameterType type, quint32 bits);
    quint32 raw32() const { return FData.size() < 4 ? 0 : qFromLittleEndian<quint32>(FData.constData()); }
    // A string goes on the wire up to its first zero byte, as any receiver reads it.
    qsizetype stringLength() const
    {
        const void* z = std::memchr(FData.constData(), 0, size_t(FData.size()));
        return z ? static_cast<const char*>(z) - FData.constData() : FData.size();
    }
    [[noreturn]] static void throwUnknownDataType();

    TOSCParameterType FParamType = opInvalid;
    QByteArray FData;
    QString FParamName;
    void* FSolver = nullptr;
    QString FDescription;
    TOSCParameterVisibility FVisibility = opvMandatory;
    // A pointer only has meaning inside this process and is wider than the 4 data bytes.
    quintptr FPointer = 0;
};

// Quoted form of bytes: "..." with $$, $" and $XX escapes.
QString OSCQuoteBytes(QByteArrayView bytes);
// False when text is not a valid quoted form.
bool OSCUnquoteBytes(const QString& text, QByteArray& bytes);

// 8-bit text of the wire is Latin-1.
inline QByteArray OSCToAnsi(const QString& s) { return s.toLatin1(); }
inline QString OSCFromAnsi(QByteArrayView b) { return QString::fromLatin1(b); }

// The text name shown to users for a type.
QString OSCParameterTypeName(TOSCParameterType type);

// Index lists: see OSCParseIndexList.
std::vector<int> OSCParseIndexListImpl(const QString& text, int lowest, int highest, TOSCIndexListMode mode);
