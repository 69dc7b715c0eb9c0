#pragma once
// plandek-cli: one command per topic ("xml", "osc", "filter" …). Each cmd_*.cpp registers its
// topic with PLANDEK_CLI_COMMAND; main dispatches on the first argument.

#include <QString>
#include <QStringList>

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
