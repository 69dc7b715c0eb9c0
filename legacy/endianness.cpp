#include "legacy/endianness.h"

#include <cstring>

namespace {

// Alignment of a w-byte number at offset pos: multiples of 4 go to the next multiple of 4,
// other even widths to the next even offset.
inline size_t aligned(size_t pos, unsigned w)
{
    if (w % 4 == 0)
        return (pos + 3) & ~size_t(3);
    if (w % 2 == 0)
        return (pos + 1) & ~size_t(1);
    return pos;
}

size_t defaultImageEnd(const TEndianLayout& layout, size_t pos)
{
    for (const TEndianField& f : layout.Fields) {
        if (f.Flags & ENNotIncludeProp)
            continue;
        switch (f.Kind) {
        case TEndianFieldKind::Number:
            pos = aligned(pos, f.Width) + f.Width;
            break;
        case TEndianFieldKind::Text:
            pos += (f.Flags & ENMaxLen) ? f.MaxLen : 1;
            break;
        case TEndianFieldKind::Bytes:
            pos += (f.Flags & ENMaxLen) ? f.MaxLen : 0;
            break;
        case TEndianFieldKind::Nested:
            pos = defaultImageEnd(*f.NestedLayout, pos);
            break;
        }
    }
    return pos;
}

inline void putNumber(QByteArray& s, const void* value, unsigned w, TEndianNessType order)
{
    const size_t start = aligned(size_t(s.size()), w);
    s.resize(qsizetype(start + w), '\0');
    char* out = s.data() + start;
    if (order == enBigEndian)
        TEndianNess::endianChange(value, out, w);
    else
        std::memcpy(out, value, w);
}

bool saveFields(TEndianNess* r, const TEndianLayout& layout, QByteArray& s, TEndianNessType order, QString* error)
{
    for (const TEndianField& f : layout.Fields) {
        if (f.Flags & ENNotIncludeProp)
            continue;
        void* a = f.Address(r);
        switch (f.Kind) {
        case TEndianFieldKind::Number:
            putNumber(s, a, f.Width, order);
            break;
        case TEndianFieldKind::Text: {
            const QString& text = *static_cast<const QString*>(a);
            const QByteArray bytes = text.toLatin1();
            const qsizetype n = (f.Flags & ENMaxLen) ? f.MaxLen : bytes.size() + 1;
            const qsizetype start = s.size();
            s.resize(start + n, '\0');
            std::memcpy(s.data() + start, bytes.constData(), size_t(std::min(n, bytes.size())));
            break;
        }
        case TEndianFieldKind::Bytes:
            s.append(*static_cast<const QByteArray*>(a));
            break;
        case TEndianFieldKind::Nested: {
            auto& nested = *static_cast<std::unique_ptr<TEndianNess>*>(a);
            if (!nested) {
                if (error)
                    *error = QStringLiteral("Nested objects MUST be TNewEndianNess");
                return false;
            }
            QString inner;
            if (!nested->SaveToStream(s, order, &inner)) {
                if (error)
                    *error = QStringLiteral("Error on Field: ") + QLatin1String(f.Name);
                return false;
            }
            break;
        }
        }
    }
    return true;
}

bool loadFields(TEndianNess* r, const TEndianLayout& layout, const char* data, size_t size, size_t& pos,
                TEndianNessType order, QString* error)
{
    auto shortData = [&] {
        if (error)
            *error = QStringLiteral("Stream read error");
        return false;
    };
    for (const TEndianField& f : layout.Fields) {
        if (f.Flags & ENNotIncludeProp)
            continue;
        void* a = f.Address(r);
        switch (f.Kind) {
        case TEndianFieldKind::Number: {
            const size_t at = aligned(pos, f.Width);
            if (at > size || size - at < f.Width)
                return shortData();
            if (order == enBigEndian)
                TEndianNess::endianChange(data + at, a, f.Width);
            else
                std::memcpy(a, data + at, f.Width);
            pos = at + f.Width;
            break;
        }
        case TEndianFieldKind::Text: {
            QString& text = *static_cast<QString*>(a);
            if (f.Flags & ENMaxLen) {
                if (size - pos < f.MaxLen)
                    return shortData();
                const char* p = data + pos;
                const void* zero = std::memchr(p, 0, f.MaxLen);
                const size_t len = zero ? size_t(static_cast<const char*>(zero) - p) : f.MaxLen;
                text = QString::fromLatin1(p, qsizetype(len));
                pos += f.MaxLen;
            } else {
                const void* zero = std::memchr(data + pos, 0, size - pos);
                if (!zero)
                    return shortData();
                const size_t len = size_t(static_cast<const char*>(zero) - (data + pos));
                text = QString::fromLatin1(data + pos, qsizetype(len));
                pos += len + 1;
            }
            break;
        }
        case TEndianFieldKind::Bytes: {
            QByteArray& bytes = *static_cast<QByteArray*>(a);
            const size_t n = size_t(bytes.size());
            if (size - pos < n)
                return shortData();
            if (n)
                std::memcpy(bytes.data(), data + pos, n);
            pos += n;
            break;
        }
        case TEndianFieldKind::Nested: {
            auto& nested = *static_cast<std::unique_ptr<TEndianNess>*>(a);
            if (!nested) {
                if (error)
                    *error = QStringLiteral("Nested objects MUST be TNewEndianNess");
                return false;
            }
            if (!nested->LoadFromStream(data, size, &pos, order, error))
                return false;
            break;
        }
        }
    }
    return true;
}

} // namespace

const TEndianField* TEndianLayout::Find(const QString& name) const
{
    for (const TEndianField& f : Fields)
        if (name.compare(QLatin1String(f.Name), Qt::CaseInsensitive) == 0)
            return &f;
    return nullptr;
}

TEndianLayout MakeLayout(const char* typeName, const TEndianLayout* base, std::vector<TEndianField> own,
                         TEndianNess* (*create)())
{
    TEndianLayout l;
    l.TypeName = typeName;
    if (base)
        l.Fields = base->Fields;
    l.Fields.insert(l.Fields.end(), own.begin(), own.end());
    l.Create = create;
    l.Size = int(defaultImageEnd(l, 0));
    return l;
}

void TEndianNess::endianChange(const void* BufInput, void* BufOutput, size_t ASize)
{
    const auto* in = static_cast<const uint8_t*>(BufInput);
    auto* out = static_cast<uint8_t*>(BufOutput);
    if (in == out) {
        for (size_t i = 0; i < ASize / 2; ++i)
            std::swap(out[i], out[ASize - 1 - i]);
        return;
    }
    for (size_t i = 0; i < ASize; ++i)
        out[i] = in[ASize - 1 - i];
}

void TEndianNess::InitDefaults()
{
    for (const TEndianField& f : Layout().Fields) {
        if (f.Kind == TEndianFieldKind::Bytes && (f.Flags & ENMaxLen))
            static_cast<QByteArray*>(f.Address(this))->resize(f.MaxLen, '\0');
        else if (f.Kind == TEndianFieldKind::Nested)
            static_cast<std::unique_ptr<TEndianNess>*>(f.Address(this))->reset(f.NestedLayout->Create());
    }
}

bool TEndianNess::SaveToStream(QByteArray& stream, TEndianNessType AEndian, QString* error)
{
    fEndian = AEndian;
    return saveFields(this, Layout(), stream, AEndian, error);
}

QByteArray TEndianNess::SaveToBytes(TEndianNessType AEndian)
{
    QByteArray s;
    s.reserve(Layout().Size);
    if (!SaveToStream(s, AEndian))
        return QByteArray();
    return s;
}

bool TEndianNess::LoadFromStream(const char* data, size_t size, size_t* pos, TEndianNessType AEndian, QString* error)
{
    fEndian = AEndian;
    size_t p = pos ? *pos : 0;
    if (p > size)
        return false;
    const bool ok = loadFields(this, Layout(), data, size, p, AEndian, error);
    if (pos)
        *pos = p;
    return ok;
}

bool TEndianNess::LoadFromStream(const QByteArray& bytes, TEndianNessType AEndian, QString* error)
{
    size_t pos = 0;
    return LoadFromStream(bytes.constData(), size_t(bytes.size()), &pos, AEndian, error);
}
