/*
 * Converts records between their in-memory fields and byte images in a chosen byte order, driven
 * by a TEndianLayout. A layout lists each field's kind, width, flags, maximum length and accessor.
 * MakeLayout appends a type's own fields after its base's fields and computes the default image
 * size. It also records whether every field has a fixed place, and precomputes offsets and zeroed
 * default arrays. InitDefaults must give a record its nested records and default arrays before
 * saving or loading. SaveToStream and LoadFromStream take a fixed-offset fast path when the layout
 * allows it and the stream starts empty or at 0. Otherwise they use a general field walk that
 * aligns numbers and recurses into nested records.
 */
#include "legacy/endianness.h"

#include <cstring>

namespace {

// Alignment of a w-byte number at offset pos: multiples of 4 go to the next multiple of 4,
// other even widths to the next even offset.
inline size_t aligned(size_t pos, unsigned w)
{
    // At pos 5: width 4 goes to 8, width 8 also goes to 8 because only multiples of 4 are
    // required, width 2 goes to 6, and widths 1 and 3 stay at 5.
    if (w % 4 == 0)
        return (pos + 3) & ~size_t(3);
    if (w % 2 == 0)
        return (pos + 1) & ~size_t(1);
    return pos;
}

// Gives the image size of a default record without one existing. Text without ENMaxLen counts 1
// byte, the terminator of an empty string, and Bytes without ENMaxLen count 0. MakeLayout stores
// this value as Size.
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

// A number of w bytes from host order into the image's order, and back.
inline void storeNumber(char* out, const void* value, unsigned w, TEndianNessType order)
{
    // For enLittleEndian the bytes are copied as they lie in memory. Every other order reverses
    // them.
    if (order == enLittleEndian) {
        std::memcpy(out, value, w);
        return;
    }
    switch (w) {
    case 1:
        *out = *static_cast<const char*>(value);
        break;
    case 2: {
        uint16_t v;
        std::memcpy(&v, value, 2);
        v = __builtin_bswap16(v);
        std::memcpy(out, &v, 2);
        break;
    }
    case 4: {
        uint32_t v;
        std::memcpy(&v, value, 4);
        v = __builtin_bswap32(v);
        std::memcpy(out, &v, 4);
        break;
    }
    case 8: {
        uint64_t v;
        std::memcpy(&v, value, 8);
        v = __builtin_bswap64(v);
        std::memcpy(out, &v, 8);
        break;
    }
    // Other widths, such as 3 or 10 bytes, are reversed byte by byte.
    default:
        TEndianNess::endianChange(value, out, w);
    }
}

inline void loadNumber(void* value, const char* in, unsigned w, TEndianNessType order)
{
    // Reversal is its own inverse.
    storeNumber(static_cast<char*>(value), in, w, order);
}

// Where the image of r's current values ends when it starts at pos; false for a nested field
// without a record.
bool imageEnd(TEndianNess* r, const TEndianLayout& layout, size_t& pos, QString* error)
{
    for (const TEndianField& f : layout.Fields) {
        if (f.Flags & ENNotIncludeProp)
            continue;
        switch (f.Kind) {
        case TEndianFieldKind::Number:
            pos = aligned(pos, f.Width) + f.Width;
            break;
        case TEndianFieldKind::Text:
            // Unbounded text takes its length plus a terminator, so "abc" takes 4 bytes.
            pos += (f.Flags & ENMaxLen) ? f.MaxLen : size_t(static_cast<const QString*>(f.Address(r))->size()) + 1;
            break;
        case TEndianFieldKind::Bytes:
            // Bytes take the array's current size, not MaxLen, so an array resized by hand changes
            // the image length.
            pos += size_t(static_cast<const QByteArray*>(f.Address(r))->size());
            break;
        case TEndianFieldKind::Nested: {
            auto& nested = *static_cast<std::unique_ptr<TEndianNess>*>(f.Address(r));
            if (!nested) {
                if (error)
                    *error = QStringLiteral("Nested objects MUST be TNewEndianNess");
                return false;
            }
            // The nested walk continues from the same position, so its numbers align to stream
            // offsets, not to offsets within the nested record.
            if (!imageEnd(nested.get(), nested->Layout(), pos, error)) {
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

// Writes into an image already sized and zeroed (padding stays zero).
void writeFields(TEndianNess* r, const TEndianLayout& layout, char* base, size_t& pos, TEndianNessType order)
{
    for (const TEndianField& f : layout.Fields) {
        if (f.Flags & ENNotIncludeProp)
            continue;
        void* a = f.Address(r);
        switch (f.Kind) {
        case TEndianFieldKind::Number:
            pos = aligned(pos, f.Width);
            storeNumber(base + pos, a, f.Width, order);
            pos += f.Width;
            break;
        case TEndianFieldKind::Text: {
            const QString& text = *static_cast<const QString*>(a);
            // With MaxLen 8, "abc" writes 3 characters and leaves 5 zero bytes. "abcdefghij"
            // writes 8 characters and leaves no terminator. Unbounded text writes its characters
            // plus one zero byte.
            const size_t n = (f.Flags & ENMaxLen) ? f.MaxLen : size_t(text.size()) + 1;
            const size_t copy = std::min(n, size_t(text.size()));
            const QChar* c = text.constData();
            for (size_t i = 0; i < copy; ++i)
                base[pos + i] = c[i].unicode() > 0xFF ? '?' : char(c[i].unicode());
            pos += n;
            break;
        }
        case TEndianFieldKind::Bytes: {
            const QByteArray& b = *static_cast<const QByteArray*>(a);
            if (!b.isEmpty())
                std::memcpy(base + pos, b.constData(), size_t(b.size()));
            pos += size_t(b.size());
            break;
        }
        case TEndianFieldKind::Nested: {
            auto& nested = *static_cast<std::unique_ptr<TEndianNess>*>(a);
            // There is no null check here because SaveToStream runs imageEnd first, and imageEnd
            // fails on a missing nested record before anything is written.
            writeFields(nested.get(), nested->Layout(), base, pos, order);
            break;
        }
        }
    }
}

// Reads the fields at pos and advances pos. On failure, fields read before the failing one keep
// their new values, and pos stays at the start of the failing field.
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
            // at > size is tested first so that size - at cannot wrap.
            if (at > size || size - at < f.Width)
                return shortData();
            loadNumber(a, data + at, f.Width, order);
            pos = at + f.Width;
            break;
        }
        case TEndianFieldKind::Text: {
            QString& text = *static_cast<QString*>(a);
            if (f.Flags & ENMaxLen) {
                if (size - pos < f.MaxLen)
                    return shortData();
                const char* p = data + pos;
                // Text ends at the first zero within MaxLen, or takes all MaxLen bytes when there
                // is none. The full MaxLen is consumed either way.
                const void* zero = std::memchr(p, 0, f.MaxLen);
                const size_t len = zero ? size_t(static_cast<const char*>(zero) - p) : f.MaxLen;
                text = QString::fromLatin1(p, qsizetype(len));
                pos += f.MaxLen;
            } else {
                // Unbounded text needs a terminator before the end of the data, and the terminator
                // is consumed.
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
            // The length comes from the array's current size: InitDefaults sets it for ENMaxLen
            // arrays, and the caller sets it otherwise. An empty array reads nothing.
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
            // Shares pos with the nested record. The nested load sees a non-zero position and so
            // uses the general walk, unless it starts at offset 0.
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
    // The match ignores case and the first match wins. Base fields come first, so a base field
    // hides an own field of the same name.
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
    // Size is the default image length, which also bounds the fixed paths.
    l.Size = int(defaultImageEnd(l, 0));
    l.Fixed = true;
    // DefaultArrays runs parallel to Fields. Only ENMaxLen byte fields get a zero-filled array of
    // MaxLen bytes, and the others stay empty.
    l.DefaultArrays.resize(l.Fields.size());
    for (size_t i = 0; i < l.Fields.size(); ++i)
        if (l.Fields[i].Kind == TEndianFieldKind::Bytes && (l.Fields[i].Flags & ENMaxLen))
            l.DefaultArrays[i] = QByteArray(l.Fields[i].MaxLen, '\0');
    size_t pos = 0;
    // Offsets are used only when the layout stays Fixed. Any Nested field, or Text or Bytes
    // without ENMaxLen, clears Fixed.
    for (TEndianField& f : l.Fields) {
        if (f.Flags & ENNotIncludeProp)
            continue;
        switch (f.Kind) {
        case TEndianFieldKind::Number:
            pos = aligned(pos, f.Width);
            f.ImageOffset = uint32_t(pos);
            pos += f.Width;
            break;
        case TEndianFieldKind::Text:
        case TEndianFieldKind::Bytes:
            f.ImageOffset = uint32_t(pos);
            pos += f.MaxLen;
            if (!(f.Flags & ENMaxLen))
                l.Fixed = false;
            break;
        case TEndianFieldKind::Nested:
            l.Fixed = false;
            break;
        }
    }
    return l;
}

void TEndianNess::endianChange(const void* BufInput, void* BufOutput, size_t ASize)
{
    const auto* in = static_cast<const uint8_t*>(BufInput);
    auto* out = static_cast<uint8_t*>(BufOutput);
    // When input and output are the same buffer, swapping mirrored pairs reverses it in place. A
    // middle byte of an odd length stays where it is.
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
    // Bounded arrays take the layout's shared default, and nested records are created from their
    // own layout, replacing any that already exist. Saving and loading depend on both.
    const TEndianLayout& layout = Layout();
    for (size_t i = 0; i < layout.Fields.size(); ++i) {
        const TEndianField& f = layout.Fields[i];
        if (f.Kind == TEndianFieldKind::Bytes && (f.Flags & ENMaxLen))
            *static_cast<QByteArray*>(f.Address(this)) = layout.DefaultArrays[i]; // shared until written
        else if (f.Kind == TEndianFieldKind::Nested)
            static_cast<std::unique_ptr<TEndianNess>*>(f.Address(this))->reset(f.NestedLayout->Create());
    }
}

namespace {

// The fixed-layout write into an empty stream; false (nothing kept) when an array does not
// have its declared length, so the general walk writes what is there.
bool writeFixed(TEndianNess* r, const TEndianLayout& layout, QByteArray& stream, TEndianNessType order)
{
    // The caller guarantees the stream is empty, so each ImageOffset is relative to offset 0.
    // Padding and the unused text tails stay zero.
    stream.resize(layout.Size, '\0');
    char* base = stream.data();
    for (const TEndianField& f : layout.Fields) {
        if (f.Flags & ENNotIncludeProp)
            continue;
        const void* a = f.Address(r);
        char* out = base + f.ImageOffset;
        switch (f.Kind) {
        case TEndianFieldKind::Number:
            storeNumber(out, a, f.Width, order);
            break;
        case TEndianFieldKind::Text: {
            const QString& text = *static_cast<const QString*>(a);
            const size_t copy = std::min(size_t(f.MaxLen), size_t(text.size()));
            const QChar* c = text.constData();
            for (size_t i = 0; i < copy; ++i)
                out[i] = c[i].unicode() > 0xFF ? '?' : char(c[i].unicode());
            break;
        }
        case TEndianFieldKind::Bytes: {
            const QByteArray& b = *static_cast<const QByteArray*>(a);
            // Clearing the stream lets the general walk in SaveToStream start again from offset 0,
            // as if this path had not run.
            if (b.size() != f.MaxLen) {
                stream.clear();
                return false;
            }
            std::memcpy(out, b.constData(), f.MaxLen);
            break;
        }
        // Fixed layouts contain no nested fields.
        case TEndianFieldKind::Nested:
            break;
        }
    }
    return true;
}

// The caller guarantees the data holds at least layout.Size bytes, so reads at every ImageOffset
// stay in bounds.
void readFixed(TEndianNess* r, const TEndianLayout& layout, const char* data, TEndianNessType order)
{
    for (const TEndianField& f : layout.Fields) {
        if (f.Flags & ENNotIncludeProp)
            continue;
        void* a = f.Address(r);
        const char* in = data + f.ImageOffset;
        switch (f.Kind) {
        case TEndianFieldKind::Number:
            loadNumber(a, in, f.Width, order);
            break;
        case TEndianFieldKind::Text: {
            const void* zero = std::memchr(in, 0, f.MaxLen);
            const size_t len = zero ? size_t(static_cast<const char*>(zero) - in) : f.MaxLen;
            *static_cast<QString*>(a) = QString::fromLatin1(in, qsizetype(len));
            break;
        }
        case TEndianFieldKind::Bytes: {
            QByteArray& b = *static_cast<QByteArray*>(a);
            // An unshared array of the declared length is overwritten in place. An array still
            // sharing data, such as a layout default, is replaced by one built from the image.
            if (b.isDetached() && b.size() == f.MaxLen)
                std::memcpy(b.data(), in, f.MaxLen);
            else
                b = QByteArray(in, f.MaxLen);
            break;
        }
        case TEndianFieldKind::Nested:
            break;
        }
    }
}

} // namespace

bool TEndianNess::SaveToStream(QByteArray& stream, TEndianNessType AEndian, QString* error)
{
    // The chosen order is stored in fEndian before any write, including on failure.
    fEndian = AEndian;
    const TEndianLayout& layout = Layout();
    // The fast path needs an empty stream. When it declines, the general walk runs instead.
    if (layout.Fixed && stream.isEmpty() && writeFixed(this, layout, stream, AEndian))
        return true;
    // Bytes already in the stream are kept and the record is appended after them. Alignment uses
    // stream offsets, so after 3 existing bytes a 4-byte number lands at offset 4.
    size_t start = size_t(stream.size());
    size_t end = start;
    // On failure the stream is left at its old size.
    if (!imageEnd(this, Layout(), end, error))
        return false;
    stream.resize(qsizetype(end), '\0');
    writeFields(this, Layout(), stream.data(), start, AEndian);
    return true;
}

QByteArray TEndianNess::SaveToBytes(TEndianNessType AEndian)
{
    QByteArray s;
    // Reserves the default size, which the fixed path fills exactly. Failure yields an empty
    // array.
    s.reserve(Layout().Size);
    if (!SaveToStream(s, AEndian))
        return QByteArray();
    return s;
}

bool TEndianNess::LoadFromStream(const char* data, size_t size, size_t* pos, TEndianNessType AEndian, QString* error)
{
    fEndian = AEndian;
    size_t p = pos ? *pos : 0;
    // A position past the end fails without setting an error message.
    if (p > size)
        return false;
    const TEndianLayout& layout = Layout();
    // The fast path needs a fixed layout, a start at offset 0 and enough bytes. The loop below
    // adds a further condition: every array must still have its declared length.
    if (layout.Fixed && p == 0 && size >= size_t(layout.Size)) {
        // An array read into its declared length; one resized by hand reads what it holds
        // in the general walk, so only take this path when they agree.
        bool arraysAsDeclared = true;
        for (const TEndianField& f : layout.Fields)
            if (f.Kind == TEndianFieldKind::Bytes && !(f.Flags & ENNotIncludeProp)
                && static_cast<const QByteArray*>(f.Address(this))->size() != f.MaxLen)
                arraysAsDeclared = false;
        if (arraysAsDeclared) {
            readFixed(this, layout, data, AEndian);
            if (pos)
                *pos = size_t(layout.Size);
            return true;
        }
    }
    // The general walk advances p field by field. pos is written back even on failure, pointing at
    // the field that could not be read.
    const bool ok = loadFields(this, Layout(), data, size, p, AEndian, error);
    if (pos)
        *pos = p;
    return ok;
}

bool TEndianNess::LoadFromStream(const QByteArray& bytes, TEndianNessType AEndian, QString* error)
{
    size_t pos = 0;
    // Starting at 0 lets a fixed layout take the fast path.
    return LoadFromStream(bytes.constData(), size_t(bytes.size()), &pos, AEndian, error);
}
