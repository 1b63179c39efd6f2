#pragma once
// The site of a page's origin: its registrable domain by the Public Suffix List
// ("https://a.b.example.co.uk" -> "example.co.uk"), so that one site's many subdomains count
// as one where consent and fairness are counted. Hosts without a registrable domain (an IP
// address, "localhost", a public suffix itself) are their own site. The scheme and port are
// left out: http and https pages of one host are one site.

#include <string>
#include <string_view>

namespace agent {

// `origin` as browsers send it (`scheme://host[:port]`). Anything without "://" (the "null"
// origin, a malformed value) is returned unchanged, as a site of its own.
std::string siteOfOrigin(std::string_view origin);

}  // namespace agent
