#pragma once
// The record serializer of the older units' binary protocol. A record type declares one static
// list of field descriptors (base fields first); one generic walker writes and reads every
// record from that list in either byte order, with natural alignment counted from the start of
// the image. Reading is bounded: a short buffer fails and leaves no partial garbage behind the
// caller's back (the record is only trusted when the read succeeds).

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

enum TEndianNessType : uint8_t { enLittleEndian = 0, enBigEndian = 1 };

class TEndianNess;

enum class TEndianFieldKind : uint8_t {
    Number, // fixed width, 1/2/4/8 bytes
    Text, // 8-bit text (Latin-1), stored as QString
    Bytes, // dynamic byte array, stored as QByteArray
    Nested, // a nested record, stored as std::unique_ptr<TEndianNess>
};

// The two annotations of a field.
enum TEndianFieldFlags : uint8_t {
    ENNotIncludeProp = 1, // never written, read or sized
    ENMaxLen = 2, // text: fixed width on the wire; array: length given at construction
    ENSigned = 4, // a number read as signed (not an annotation: how tools show it)
};

// How tools show and take a field's value.
enum TEndianFieldHint : uint8_t { fhPlain = 0, fhIPv4 = 1, fhMAC = 2 };

struct TEndianLayout;

struct TEndianField {
    const char* Name;
    TEndianFieldKind Kind;
    uint8_t Width; // numbers only
    uint8_t Flags;
    uint16_t MaxLen; // with ENMaxLen
    void* (*Address)(TEndianNess*); // the member inside a record of the declaring type
    const TEndianLayout* NestedLayout = nullptr; // Nested: the type a default record gets
    uint8_t Hint = fhPlain;
    uint32_t ImageOffset = 0; // in a layout without variable parts: where the field sits
};

// The field list of one record type, with its factory and fixed size (computed once).
struct TEndianLayout {
    const char* TypeName;
    std::vector<TEndianField> Fields; // base fields first
    TEndianNess* (*Create)();
    int Size = -1; // the default record's image length
    // No unbounded text, no array without a fixed length, no nested record: every field has
    // its place in the image, so records are written and read without walking alignment.
    bool Fixed = false;
    // Per field: the zeroed array a default record shares (fields with ENMaxLen arrays).
    std::vector<QByteArray> DefaultArrays;

    const TEndianField* Find(const QString& name) const;
};

// Field descriptors from members: the member address is reached through a function made for
// that member, so the walker never builds anything per packet.
namespace endian_detail {
template <class R, class T, T R::*M>
void* addressOf(TEndianNess* r)
{
    return &(static_cast<R*>(r)->*M);
}
template <class R>
TEndianNess* create()
{
    return new R();
}
} // namespace endian_detail

#define EN_NUMBER(R, f) \
    TEndianField{#f, TEndianFieldKind::Number, uint8_t(sizeof(R::f)), 0, 0, &endian_detail::addressOf<R, decltype(R::f), &R::f>}
#define EN_INTEGER(R, f) \
    TEndianField{#f, TEndianFieldKind::Number, uint8_t(sizeof(R::f)), ENSigned, 0, &endian_detail::addressOf<R, decltype(R::f), &R::f>}
#define EN_TEXT(R, f, maxLen) \
    TEndianField{#f, TEndianFieldKind::Text, 0, uint8_t((maxLen) > 0 ? ENMaxLen : 0), uint16_t(maxLen), \
                 &endian_detail::addressOf<R, decltype(R::f), &R::f>}
#define EN_BYTES(R, f, maxLen) \
    TEndianField{#f, TEndianFieldKind::Bytes, 1, uint8_t((maxLen) > 0 ? ENMaxLen : 0), uint16_t(maxLen), \
                 &endian_detail::addressOf<R, decltype(R::f), &R::f>}
#define EN_NOT_INCLUDED_BYTES(R, f) \
    TEndianField{#f, TEndianFieldKind::Bytes, 1, ENNotIncludeProp, 0, &endian_detail::addressOf<R, decltype(R::f), &R::f>}
#define EN_NESTED(R, f, layout) \
    TEndianField{#f, TEndianFieldKind::Nested, 0, 0, 0, &endian_detail::addressOf<R, decltype(R::f), &R::f>, &(layout)}

// A layout made of the base's fields followed by the type's own ones; Size is the length of a
// default record's image (the walk of the descriptors a default record's write would make).
TEndianLayout MakeLayout(const char* typeName, const TEndianLayout* base, std::vector<TEndianField> own,
                         TEndianNess* (*create)());

// Base of every serializable record.
class TEndianNess {
public:
    TEndianNess() = default;
    virtual ~TEndianNess() = default;
    TEndianNess(const TEndianNess&) = delete;
    TEndianNess& operator=(const TEndianNess&) = delete;

    virtual const TEndianLayout& Layout() const = 0;

    TEndianNessType Endian() const { return fEndian; }

    // Appends the image to stream; alignment counts from the stream's start. False with
    // "Error on Field: NAME" or "Nested objects MUST be TNewEndianNess" in *error.
    bool SaveToStream(QByteArray& stream, TEndianNessType AEndian, QString* error = nullptr);
    QByteArray SaveToBytes(TEndianNessType AEndian);
    // Reads from data at *pos (advanced); alignment counts from data's start. False when the
    // data ends early; the fields read so far keep their new values.
    bool LoadFromStream(const char* data, size_t size, size_t* pos, TEndianNessType AEndian, QString* error = nullptr);
    bool LoadFromStream(const QByteArray& bytes, TEndianNessType AEndian, QString* error = nullptr);

    // Reverses count bytes from input into output (which may be the same buffer).
    static void endianChange(const void* BufInput, void* BufOutput, size_t ASize);

protected:
    // Gives every ENMaxLen array its length and every nested field a default record; called by
    // each concrete type's constructor.
    void InitDefaults();

private:
    TEndianNessType fEndian = enLittleEndian;
};

// The fixed size of a record type.
template <class R>
int RecordSize()
{
    return R::StaticLayout().Size;
}
