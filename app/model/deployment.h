#pragma once
// Deployment values of the maker: servers and mailboxes. These placeholders sit under ".invalid"
// so that a build without real values can reach nobody; options.ini's "UpdateServer" and
// "MailRelay" override the server and the mail route.

namespace deployment {
inline constexpr char UpdateServer[] = "https://update.plandek.invalid";
inline constexpr char UpdateDocumentPath[] = "/productos/Docs/Software/version.xml";
inline constexpr char DownloadPath[] = "/productos/Docs/Software/PlandekSetup.exe";
inline constexpr char SupportMailbox[] = "support@plandek.invalid";
inline constexpr char SenderPrefix[] = "plandek";
inline constexpr char SenderDomain[] = "plandek.invalid";
} // namespace deployment
