#pragma once
// The clipboard as bytes under a format name, so models and tests copy and paste without a
// window system. The program puts its clipboard service behind it; tests use the memory one.

#include <QByteArray>
#include <QString>

#include <map>

struct IClipboard {
    virtual bool HasFormat(const QString& format) const = 0;
    // Empty when the format is not there.
    virtual QByteArray Data(const QString& format) const = 0;
    // Replaces the whole clipboard with these bytes under that one format.
    virtual void SetBytes(const QString& format, const QByteArray& bytes) = 0;

protected:
    ~IClipboard() = default;
};

class TMemoryClipboard final : public IClipboard {
public:
    bool HasFormat(const QString& format) const override { return FData.count(format) > 0; }
    QByteArray Data(const QString& format) const override
    {
        auto it = FData.find(format);
        return it == FData.end() ? QByteArray() : it->second;
    }
    void SetBytes(const QString& format, const QByteArray& bytes) override
    {
        FData.clear();
        FData[format] = bytes;
    }

private:
    std::map<QString, QByteArray> FData;
};
