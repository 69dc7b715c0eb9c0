// plandek-cli xml: reads a document with the program's own reader and writes it back in the
// program's own text form (UTF-16LE with a byte-order mark).
#include "tools/cli/cli.h"

#include "core/safe_file.h"
#include "core/xml_intf.h"

namespace {

int runXml(const QStringList& argv)
{
    cli::Args args(argv);
    if (args.rest.isEmpty())
        throw cli::UsageError{QStringLiteral("missing sub-command")};
    // The first remaining argument is the sub-command, and "cat" is the only one accepted.
    const QString sub = args.rest.takeFirst();
    if (sub != QLatin1String("cat"))
        throw cli::UsageError{QStringLiteral("unknown sub-command \"%1\"").arg(sub)};
    // --out and its value are removed before the checks below, so its value is never taken for the
    // input file and any other "--" word is rejected.
    const std::optional<QString> out = args.option(QStringLiteral("--out"));
    for (const QString& a : args.rest)
        if (a.startsWith(QLatin1String("--")))
            throw cli::UsageError{QStringLiteral("unknown option \"%1\"").arg(a)};
    // Exactly one word must be left, and it names the input file.
    if (args.rest.size() != 1)
        throw cli::UsageError{args.rest.isEmpty() ? QStringLiteral("no file named")
                                                  : QStringLiteral("one file only")};
    const QString path = args.rest.first();
    // A read failure, including a file over MaxDocumentBytes, is reported as "PATH: CAUSE".
    const TReadFileResult in = ReadRegularFile(path, MaxDocumentBytes);
    if (!in.Ok)
        return cli::fail(QStringLiteral("%1: %2").arg(path, in.Cause));
    const QByteArray& bytes = in.Bytes;
    // An EXMLError from loading or from saving is reported with the input path; with --out the
    // text goes to that file, otherwise the bytes go to stdout.
    try {
        Ref<IXMLNode> root = NewXMLNode();
        root->LoadFromBytes(bytes);
        if (out)
            root->SaveToFile(*out);
        else
            cli::outBytes(root->SaveToBytes());
    } catch (const EXMLError& e) {
        return cli::fail(QStringLiteral("%1: %2").arg(path, e.Message()));
    }
    return cli::Ok;
}

} // namespace

PLANDEK_CLI_COMMAND("xml", "xml cat FILE [--out OUT]", runXml);
