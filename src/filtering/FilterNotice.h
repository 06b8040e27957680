#pragma once

#include <QString>
#include <functional>

namespace postwarden {

// What the filter chain and the researcher's check have to tell the user; the application
// decides what the user sees.
struct FilterNotice {
    enum class Kind {
        // A spool file without a header block (`spoolPath`).
        MessageHeaderError,
        // The researcher's check could not reach the POP3 server to learn its address.
        MailServerAddressUnknown,
        // The machine has no host name, so no blocklist could be asked.
        HostNameUnknown,
        // The researcher's "Go!" is done.
        ResearchDone,
        // A blocklist (`zone`) refused the queries of the user's resolver with an error code
        // (`answer`); its answers count as no listing.
        ZoneRefusesResolver,
    };
    Kind kind = Kind::MessageHeaderError;
    QString spoolPath;
    QString zone = {};
    QString answer = {};
};

using FilterNotices = std::function<void(const FilterNotice&)>;

} // namespace postwarden
