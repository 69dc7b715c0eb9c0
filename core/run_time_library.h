#pragma once
// A library opened when it is first needed instead of at every start of the program. It stays
// loaded for the rest of the run: whatever the library keeps globally lives in it.

#include <QLibrary>
#include <QString>

class TRunTimeLibrary {
public:
    explicit TRunTimeLibrary(const QString& fileName) : FLib(fileName)
    {
        if (!FLib.load())
            FError = FLib.errorString();
    }

    // Sets f to the function NAME; the first one missing is named by Error().
    template <class F>
    bool Resolve(const char* name, F& f)
    {
        f = FError.isEmpty() ? reinterpret_cast<F>(FLib.resolve(name)) : nullptr;
        if (!f && FError.isEmpty())
            FError = QStringLiteral("%1 lacks %2").arg(FLib.fileName(), QLatin1String(name));
        return f != nullptr;
    }

    // Why the library or one of its functions is not there; empty when all were found.
    const QString& Error() const { return FError; }

private:
    QLibrary FLib;
    QString FError;
};
