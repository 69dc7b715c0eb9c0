#pragma once
// plandek-cli: one command per topic ("xml", "osc", "filter" …). Each cmd_*.cpp registers its
// topic with PLANDEK_CLI_COMMAND; main dispatches on the first argument.

#include <QString>
#include <QStringList>

#include <algorithm>
#include <functional>
#include <optional>

namespace cli {

// Exit codes shared by every command.
enum ExitCode { Ok = 0, Failed = 1, Usage = 2 };

using Command = std::function<int(const QStringList& args)>;

struct Registrar {
    Registrar(const char* topic, const char* usage, Command run);
};

// Standard streams with UTF-8 text; binary writes go through outBytes.
void out(const QString& text);
void err(const QString& text);
void outBytes(const QByteArray& bytes);

// Prints "plandek-cli: <message>" to stderr and returns code.
int fail(const QString& message, int code = Failed);

// Text that came from outside (unit names, discovery records) for a terminal: as it is when it
// holds no control character; otherwise in the quoted form "osc decode" prints ("..." with $$,
// $" and $XX escapes), so that no escape sequence or line break reaches the terminal.
inline QString printable(const QString& text)
{
    auto control = [](QChar c) { return c.category() == QChar::Other_Control; };
    if (std::none_of(text.begin(), text.end(), control))
        return text;
    QString q = QStringLiteral("\"");
    for (QChar c : text) {
        if (c == QLatin1Char('$') || c == QLatin1Char('"'))
            q += QLatin1Char('$') + QString(c);
        else if (control(c))
            q += QStringLiteral("$%1").arg(c.unicode(), 2, 16, QLatin1Char('0')).toUpper();
        else
            q += c;
    }
    return q + QLatin1Char('"');
}

// Small argument helpers: "--name value" options and flags.
struct Args {
    explicit Args(QStringList a) : rest(std::move(a)) {}
    // Removes "--name VALUE" and returns VALUE; throws UsageError when the value is missing.
    std::optional<QString> option(const QString& name);
    QStringList options(const QString& name); // repeated option
    bool flag(const QString& name);
    QStringList rest;
};

struct UsageError {
    QString message;
};

} // namespace cli

#define PLANDEK_CLI_CAT2(a, b) a##b
#define PLANDEK_CLI_CAT(a, b) PLANDEK_CLI_CAT2(a, b)
#define PLANDEK_CLI_COMMAND(topic, usage, fn) \
    static ::cli::Registrar PLANDEK_CLI_CAT(cliRegistrar_, __LINE__)(topic, usage, fn)
